// Demo host of the plug-in libraries: loads a plug-in, reads its descriptor, creates one video
// source with a settings file, switches its video on for a while, and prints the plug-in's log
// lines as they come and the frames it received.
//
//   ostrel_host <plugin.dll> <settings.xml> [seconds]
//
// With OSTREL_HOST_EXIT_LOADED=1 in the environment the process ends without unloading the
// plug-in.
//
// Exit status: 0 when frames arrived, 1 for bad arguments, 2 when the plug-in cannot be loaded
// or has no descriptor, 3 when no source was created, 4 when no frame arrived.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestHost.h"

using namespace ostrelhost;

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: ostrel_host <plugin.dll> <settings.xml> [seconds]\n");
        return 1;
    }
    int seconds = 5;
    if (argc == 4) {
        char* end = nullptr;
        long v = std::strtol(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0' || v < 0 || v > 3600) {
            std::fprintf(stderr, "seconds must be a number from 0 to 3600\n");
            return 1;
        }
        seconds = int(v);
    }

    HostObject& host = HostObject::Instance();
    host.SetEcho(true);

    PluginLibrary plugin;
    if (!plugin.Load(Widen(argv[1]))) {
        std::fprintf(stderr, "cannot load %s as a plug-in (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    uint32_t count = 0;
    HRESULT hr = plugin.GetCount(&count);
    std::printf("QDOstrelGetCount: 0x%08lX, count %u\n", static_cast<unsigned long>(hr), count);
    if (!plugin.ReadDescriptor(0)) {
        std::fprintf(stderr, "QDOstrelGetInfo(0) gave no descriptor\n");
        return 2;
    }
    const QDOstrelInfo& info = plugin.Info();
    wchar_t guid[64] = {};
    StringFromGUID2(info.guid, guid, 64);
    std::wstring name(info.name, wcsnlen(info.name, 64));
    std::printf("plug-in \"%s\" %s\n", Narrow(name).c_str(), Narrow(guid).c_str());

    const std::wstring settings = Widen(argv[2]);
    void* source = plugin.Create(&host, settings.c_str());
    if (source == nullptr) {
        std::fprintf(stderr, "entry 0 created no source\n");
        return 3;
    }
    FrameRecorder frames;
    frames.SetKeepPictures(0);
    plugin.SetFrameCallback(source, OSTREL_MEDIA_VIDEO, &FrameRecorder::Callback, &frames);
    plugin.EnableMedia(source, OSTREL_MEDIA_VIDEO, 1);
    std::printf("video on for %d s\n", seconds);
    std::fflush(stdout);
    Sleep(DWORD(seconds) * 1000);
    plugin.EnableMedia(source, OSTREL_MEDIA_VIDEO, 0);

    OstrelVideoFormat format = {};
    const int32_t got = plugin.GetFormat(source, OSTREL_MEDIA_VIDEO, &format, sizeof format);
    const size_t received = frames.Count();
    std::printf("frames received: %u\n", unsigned(received));
    if (got == 0)
        std::printf("format: fourcc 0x%08X, %d x %d, %d bits, %u bytes, %d fps\n", format.fourcc, format.width,
                    format.height, format.bitCount, format.imageSize, format.frameRate);
    if (received > 0) {
        HostFrame last = frames.Last();
        std::printf("last frame: time stamp %u, %u bytes\n", last.frame.timeStamp, last.frame.dataLength);
    }
    plugin.Destroy(source);
    // OSTREL_HOST_EXIT_LOADED=1: the process ends with the plug-in still loaded, as a host that
    // never unloads its plug-ins does.
    char exitLoaded[4] = {0};
    if (GetEnvironmentVariableA("OSTREL_HOST_EXIT_LOADED", exitLoaded, sizeof exitLoaded) == 1 &&
        exitLoaded[0] == '1') {
        std::fflush(stdout);
        ExitProcess(received > 0 ? 0 : 4);
    }
    plugin.Unload();
    std::fflush(stdout);
    return received > 0 ? 0 : 4;
}
