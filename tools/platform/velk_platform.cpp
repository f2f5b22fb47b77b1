// The simulated VELK platform as a program of its own, on 127.0.0.1 only: a master server, a
// control server with a tree of nodes and cameras, and a media server that streams a real
// H.264 clip (coded at start with the codec library's encoder), sends listen audio and answers
// talk requests. Built from the test peers.
//
//   velk_platform --port-file <file> [--stop-file <file>] [--max-seconds <n>] [--media-port <n>]
//
// When the servers listen it writes "master=<port>", "control=<port>" and "media=<port>" lines
// to the port file (complete when it appears), then runs until the stop file exists or the
// time is up, and prints what it served.
//
// Deployment settings, from the environment:
//   BRANNOCK_ACCESS_TEXT  the codec library's access text (needed to code the clip);
//   VELK_STREAM_OPEN_KEY  the open key that a viewer's hello must carry (unset: any key).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clip_encoder.h"
#include "live_platform.h"

namespace {

struct Options {
    std::string portFile;
    std::string stopFile;
    int maxSeconds = 300;
    int mediaPort = 0;
};

bool ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--port-file") o.portFile = v;
        else if (a == "--stop-file") o.stopFile = v;
        else if (a == "--max-seconds") o.maxSeconds = std::atoi(v);
        else if (a == "--media-port") o.mediaPort = std::atoi(v);
        else return false;
    }
    return argc % 2 == 1 && !o.portFile.empty() && o.maxSeconds > 0 && o.maxSeconds <= 3600 && o.mediaPort >= 0 &&
           o.mediaPort < 65536;
}

std::string Env(const char* name)
{
    char buf[1100];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Writes the file whole under a temporary name first, so that a reader never sees half of it.
bool WritePortFile(const std::string& path, const peers::LivePlatform& p)
{
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "master=%d\ncontrol=%d\nmedia=%d\n", p.MasterPort(), p.ControlPort(), p.MediaPort());
    if (std::fclose(f) != 0) return false;
    return MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void BuildTree(peers::LivePlatform& p)
{
    using peers::TreeCamera;
    using peers::TreeNode;
    p.Control().SetLoginAnswer({{"result", "1"}, {"userid", "demo-user"}, {"clubname", "演示平台"},
                                {"updateip", "127.0.0.1"}, {"usertype", "1"}, {"versionid", "1"},
                                {"versionname", "2.1.1"}});
    TreeNode east{"1", "华东区", "0"};
    east.subnodecount = 1;
    TreeNode south{"2", "华南区", "0"};
    south.subcameracount = 1;
    TreeNode park{"11", "杭州园区", "1"};
    park.subcameracount = 2;
    p.AddNode(east);
    p.AddNode(south);
    p.AddNode(park);
    TreeCamera gate;
    gate.id = "cam-0001";
    gate.name = "大门口";
    gate.parent = "11";
    gate.ptzflag = 1;
    gate.audioswitch = 1;
    TreeCamera parking = gate;
    parking.id = "cam-0002";
    parking.name = "停车场";
    TreeCamera store = gate;
    store.id = "cam-0003";
    store.name = "仓库";
    store.parent = "2";
    store.ptzflag = 0;
    p.AddCamera(gate);
    p.AddCamera(parking);
    p.AddCamera(store);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fprintf(stderr, "usage: velk_platform --port-file <file> [--stop-file <file>] [--max-seconds <n>] "
                             "[--media-port <n>]\n");
        return 1;
    }
    const std::string access = Env(BRANNOCK_ACCESS_VARIABLE);
    if (access.empty()) {
        std::fprintf(stderr, "velk_platform: %s is not set; the clip cannot be coded\n", BRANNOCK_ACCESS_VARIABLE);
        return 1;
    }
    const DWORD codeStart = GetTickCount();
    std::vector<peers::ClipFrame> clip = peers::EncodeCardClip(access, 352, 288, 100, 25);
    if (clip.empty() || !clip.front().key) {
        std::fprintf(stderr, "velk_platform: the encoder refused the access text or coded no key frame\n");
        return 1;
    }
    size_t bytes = 0;
    for (const peers::ClipFrame& f : clip) bytes += f.data.size();
    std::printf("platform: coded a clip of %u frames, 352 x 288, %u bytes, in %lu ms\n",
                static_cast<unsigned>(clip.size()), static_cast<unsigned>(bytes),
                static_cast<unsigned long>(GetTickCount() - codeStart));

    peers::LivePlatform platform;
    // Size code 3 is 352 x 288; 25 frames a second.
    platform.SetClip(std::move(clip), peers::VideoInfoWord(3, 25), 40);
    platform.SetListenAudio(peers::LivePlatform::GsmToneBlocks(440.0, 25), peers::LivePlatform::kGsmFormat, 200);
    platform.SetOpenKey(Env("VELK_STREAM_OPEN_KEY"));
    if (!platform.Start(static_cast<uint16_t>(o.mediaPort))) {
        std::fprintf(stderr, "velk_platform: the servers could not start\n");
        return 1;
    }
    BuildTree(platform);
    if (!WritePortFile(o.portFile, platform)) {
        std::fprintf(stderr, "velk_platform: cannot write %s\n", o.portFile.c_str());
        return 1;
    }
    std::printf("platform: master 127.0.0.1:%d, control 127.0.0.1:%d, media 127.0.0.1:%d\n", platform.MasterPort(),
                platform.ControlPort(), platform.MediaPort());
    std::fflush(stdout);

    const DWORD start = GetTickCount();
    while (GetTickCount() - start < DWORD(o.maxSeconds) * 1000) {
        if (!o.stopFile.empty() && GetFileAttributesA(o.stopFile.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(100);
    }
    platform.Stop();
    const std::vector<std::string> cameras = platform.HelloCameras();
    std::printf("platform: %u stream connection(s)", static_cast<unsigned>(cameras.size()));
    for (size_t i = 0; i < cameras.size(); ++i)
        std::printf("%s %s: %d video frames sent", i ? "," : ";", cameras[i].c_str(), platform.VideoFramesSent(i));
    std::printf("; %d hello(s) refused\n", platform.RefusedHellos());
    return 0;
}
