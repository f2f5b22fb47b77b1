// Sample viewer of the VELK platform, a console program that uses only the exports of
// VELK_VIEW_SDK.dll: it connects through a master server, logs in, prints the tree of nodes and
// cameras, plays one camera for a few seconds with decoded RGB24 frames in its frame callback,
// writes the last picture as a BMP file and prints what it received.
//
//   velk_viewer --port <master port> [--master <host>] [--user <name>] [--password <text>]
//               [--seconds <n>] [--camera <camera id>] [--root <node id>] [--bmp <file>]
//
// Exit status: 0 when pictures arrived, 1 for bad arguments, 2 when connect, login or the tree
// failed, 3 when the camera could not be started or no picture arrived.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "VELK_VIEW_SDK.h"

namespace {

struct Options {
    std::string master = "127.0.0.1";
    int port = 0;
    std::string user = "demo";
    std::string password = "demo";
    int seconds = 5;
    std::string camera;
    std::string root = "0";
    std::string bmp = "last_frame.bmp";
};

// The platform's texts are GB2312 bytes; the terminal wants UTF-8.
std::string ToUtf8(const char* ansi)
{
    const int wide = MultiByteToWideChar(936, 0, ansi, -1, nullptr, 0);
    if (wide <= 0) return ansi;
    std::wstring w(size_t(wide), L'\0');
    MultiByteToWideChar(936, 0, ansi, -1, &w[0], wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return ansi;
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(size_t(bytes) - 1);
    return out;
}

void Print(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Format(const char* fmt, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// ---- what the callbacks saw ----
struct Observed {
    std::mutex lock;
    DWORD startTick = 0;       // VELK_VIEW_RealPlay called
    DWORD firstPicture = 0;    // first RGB24 picture (tick), 0 for none
    DWORD lastPicture = 0;
    long pictures = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> last;  // the last picture, rows bottom-up
};
Observed g_seen;

void VELK_CALL OnStatus(uint32_t, void* handle, int32_t event, int32_t value)
{
    DWORD since;
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        since = g_seen.startTick ? GetTickCount() - g_seen.startTick : 0;
    }
    const char* meaning = "";
    if (event == 1 && value == 0) meaning = "start accepted";
    else if (event == 1 && value == 1) meaning = "first key frame";
    else if (event == 1 && value == -1) meaning = "start failed";
    else if (event == 1 && value == -2) meaning = "too many viewers";
    else if (event == 2 && value == 0) meaning = "stopped";
    else if (event == 3 && value == 0) meaning = "no audio engine";
    Print(Format("  status event (%d, %d) %s, +%lu ms", event, value, meaning, static_cast<unsigned long>(since)));
}

void VELK_CALL OnFrame(uint32_t, PlayFrameInfo frame)
{
    if (frame.streamtype != 1 || frame.data == nullptr || frame.datalen <= 0) return;
    if (frame.width <= 0 || frame.height <= 0 || int64_t(frame.width) * frame.height * 3 != frame.datalen) return;
    std::lock_guard<std::mutex> g(g_seen.lock);
    const DWORD now = GetTickCount();
    if (g_seen.pictures == 0) g_seen.firstPicture = now;
    g_seen.lastPicture = now;
    ++g_seen.pictures;
    g_seen.width = frame.width;
    g_seen.height = frame.height;
    g_seen.last.assign(frame.data, frame.data + frame.datalen);
}

// A 24-bit BMP of a bottom-up B, G, R picture; rows padded to four bytes.
bool WriteBmp(const std::string& path, int width, int height, const std::vector<unsigned char>& picture)
{
    const size_t row = size_t(width) * 3, stride = (row + 3) & ~size_t(3);
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = DWORD(fh.bfOffBits + stride * height);
    ih.biSize = sizeof ih;
    ih.biWidth = width;
    ih.biHeight = height;  // positive: rows bottom-up, as the picture has them
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = DWORD(stride * height);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&ih, sizeof ih, 1, f) == 1;
    const unsigned char pad[3] = {0, 0, 0};
    for (int y = 0; ok && y < height; ++y) {
        ok = std::fwrite(&picture[size_t(y) * row], 1, row, f) == row;
        if (ok && stride > row) ok = std::fwrite(pad, 1, stride - row, f) == stride - row;
    }
    return std::fclose(f) == 0 && ok;
}

bool ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--master") o.master = v;
        else if (a == "--port") o.port = std::atoi(v);
        else if (a == "--user") o.user = v;
        else if (a == "--password") o.password = v;
        else if (a == "--seconds") o.seconds = std::atoi(v);
        else if (a == "--camera") o.camera = v;
        else if (a == "--root") o.root = v;
        else if (a == "--bmp") o.bmp = v;
        else return false;
    }
    return o.port > 0 && o.port < 65536 && o.seconds > 0 && o.seconds <= 600;
}

// Prints the nodes below nodeId and their cameras, depth first; collects every camera.
bool PrintTree(void* session, const char* userId, const std::string& nodeId, int depth,
               std::vector<SDK_CameraInfo>& cameras)
{
    if (depth > 16) return true;
    const std::string indent(size_t(depth) * 2 + 2, ' ');
    int32_t count = 0;
    if (!VELK_VIEW_GetCameraInfo(session, userId, nodeId.c_str(), &count)) {
        Print(indent + "(camera list of node " + nodeId + " not answered)");
        return false;
    }
    if (count > 0) {
        std::vector<SDK_CameraInfo> list(static_cast<size_t>(count));
        VELK_VIEW_GetCameraValue(session, list.data(), uint32_t(count));
        for (const SDK_CameraInfo& c : list) {
            Print(indent + Format("camera %s \"", c.cameraid) + ToUtf8(c.cameraname) +
                  Format("\" at %s:%d, ptz %d, audio %d", c.serverip, c.serverport, c.ptzflag, c.audioswitch));
            cameras.push_back(c);
        }
    }
    count = 0;
    if (!VELK_VIEW_GetNodeInfo(session, userId, nodeId.c_str(), &count)) {
        Print(indent + "(node list of node " + nodeId + " not answered)");
        return false;
    }
    if (count <= 0) return true;
    std::vector<SDK_NodeInfo> nodes(static_cast<size_t>(count));
    VELK_VIEW_GetNodeValue(session, nodes.data(), uint32_t(count));
    for (const SDK_NodeInfo& n : nodes) {
        Print(indent + Format("node %s \"", n.nodeid) + ToUtf8(n.nodename) +
              Format("\" (%d cameras, %d child nodes)", n.subcameracount, n.subnodecount));
        if (!PrintTree(session, userId, n.nodeid, depth + 1, cameras)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: velk_viewer --port <master port> [--master <host>] [--user <name>] "
                     "[--password <text>] [--seconds <n>] [--camera <id>] [--root <node id>] [--bmp <file>]\n");
        return 1;
    }
    VELK_VIEW_Init(&OnStatus, 1);

    const char* masters[1] = {o.master.c_str()};
    Print(Format("connect to master %s:%d as %s", o.master.c_str(), o.port, o.user.c_str()));
    void* session = VELK_VIEW_Connect(masters, 1, o.port, o.user.c_str());
    if (session == nullptr) {
        Print("connect failed (see LOG\\Quellor.log)");
        return 2;
    }
    SDK_LoginInfo login;
    std::memset(&login, 0, sizeof login);
    if (!VELK_VIEW_Login(session, o.user.c_str(), o.password.c_str(), &login)) {
        Print(Format("login failed, result %d", login.result));
        VELK_VIEW_DisConnect(&session);
        return 2;
    }
    Print(Format("logged in: user id %s, club \"", login.userid) + ToUtf8(login.clubname) +
          Format("\", result %d", login.result));

    Print("tree:");
    std::vector<SDK_CameraInfo> cameras;
    if (!PrintTree(session, login.userid, o.root, 0, cameras) || cameras.empty()) {
        Print(cameras.empty() ? "no camera in the tree" : "the tree could not be read");
        VELK_VIEW_DisConnect(&session);
        return 2;
    }
    const SDK_CameraInfo* camera = &cameras.front();
    for (const SDK_CameraInfo& c : cameras)
        if (o.camera == c.cameraid) camera = &c;
    if (!o.camera.empty() && o.camera != camera->cameraid) {
        Print("camera " + o.camera + " is not in the tree");
        VELK_VIEW_DisConnect(&session);
        return 2;
    }

    Print(Format("play camera %s \"", camera->cameraid) + ToUtf8(camera->cameraname) +
          Format("\" from %s:%d for %d s", camera->serverip, camera->serverport, o.seconds));
    void* view = VELK_VIEW_InitRealPlayEX(session, &OnFrame, 1, 1);
    if (view == nullptr) {
        Print("no live view available");
        VELK_VIEW_DisConnect(&session);
        return 3;
    }
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.startTick = GetTickCount();
    }
    if (!VELK_VIEW_RealPlay(session, view, camera->serverip, camera->serverport, nullptr, camera->cameraid)) {
        Print("the live view did not start");
        VELK_VIEW_DisConnect(&session);
        return 3;
    }
    Sleep(DWORD(o.seconds) * 1000);
    VELK_VIEW_StopRealPlay(session, view);

    long pictures;
    DWORD first, last, start;
    int width, height;
    std::vector<unsigned char> picture;
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        pictures = g_seen.pictures;
        first = g_seen.firstPicture;
        last = g_seen.lastPicture;
        start = g_seen.startTick;
        width = g_seen.width;
        height = g_seen.height;
        picture = g_seen.last;
    }
    VELK_VIEW_DisConnect(&session);

    Print(Format("frames received: %ld", pictures));
    if (pictures == 0) {
        Print("no picture arrived");
        return 3;
    }
    const double span = double(last - first) / 1000.0;
    Print(Format("picture size: %d x %d", width, height));
    Print(Format("frames/s: %.1f", span > 0 ? double(pictures - 1) / span : 0.0));
    Print(Format("first picture after: %lu ms", static_cast<unsigned long>(first - start)));
    if (WriteBmp(o.bmp, width, height, picture)) {
        Print("last frame written to " + o.bmp);
    } else {
        Print("cannot write " + o.bmp);
        return 3;
    }
    return 0;
}
