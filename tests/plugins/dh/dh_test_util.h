// Shared set-up of the DVR plug-in tests: the simulated DVR with a real H.264 clip, settings
// files, the call traces of the network and player libraries, and picture checks.
#pragma once
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clip_encoder.h"
#include "dvr_peer.h"
#include "file_util.h"

namespace dhtest {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kClipInterval = 40;  // ms per access unit
constexpr uint16_t kClipRate = 25;
const char kUser[] = "operator";
const char kPassword[] = "s3cret-Pass";
const char kNetTrace[] = "dhnetsdk.trace";
const char kPlayTrace[] = "dhplay.trace";

// The deployment settings of these test programs: the codec access text of the clip encoder,
// and the call traces of the two libraries (files in the working folder of the run).
inline const bool kEnvironment = [] {
    _putenv("BRANNOCK_ACCESS_TEXT=dh-test.access-1");
    _putenv("DHNETSDK_TRACE=dhnetsdk.trace");
    _putenv("DHPLAY_TRACE=dhplay.trace");
    return true;
}();

inline std::string Env(const char* name)
{
    char buf[1100];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The clip, coded once per program: 50 pictures of the test card, a key frame every 25.
inline const std::vector<std::string>& Clip()
{
    static const std::vector<std::string> clip = [] {
        std::vector<std::string> out;
        for (const peers::ClipFrame& f : peers::EncodeCardClip(Env(BRANNOCK_ACCESS_VARIABLE), kWidth, kHeight, 50, 25))
            out.push_back(f.data);
        return out;
    }();
    return clip;
}

struct Settings {
    std::string name = "Yard";
    std::string ip = "127.0.0.1";
    int port = 0;
    std::string user = kUser;
    std::string password = kPassword;
    int channel = 1;
    int netStatus = 1;
};

inline bool WriteSettings(const std::string& path, const Settings& s)
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<config>\n<DvrName>%s</DvrName>\n"
                  "<DvrIP>%s</DvrIP>\n<DvrPort>%d</DvrPort>\n<UserName>%s</UserName>\n"
                  "<Password>%s</Password>\n<Channel>%d</Channel>\n<NetStatus>%d</NetStatus>\n</config>\n",
                  s.name.c_str(), s.ip.c_str(), s.port, s.user.c_str(), s.password.c_str(), s.channel, s.netStatus);
    return WriteFileBytes(path, text);
}

inline std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// A loopback port on which nothing listens.
inline uint16_t ClosedPort()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    WSACleanup();
    return ntohs(addr.sin_port);
}

// The lines of a call trace.
inline std::vector<std::string> TraceLines(const char* file)
{
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Trace lines that begin with prefix.
inline std::vector<std::string> TraceCalls(const char* file, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : TraceLines(file))
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

inline bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

struct Rgb {
    int r, g, b;
};

// The colour at (x, y) of a tightly packed I420 picture (BT.601, limited range).
inline Rgb I420At(const std::vector<uint8_t>& pic, int w, int h, int x, int y)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int Y = pic[size_t(y) * w + x];
    const int U = pic[size_t(w) * h + size_t(y / 2) * cw + x / 2];
    const int V = pic[size_t(w) * h + size_t(cw) * ch + size_t(y / 2) * cw + x / 2];
    const double c = 1.164 * (Y - 16), d = U - 128, e = V - 128;
    auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5); };
    return Rgb{clamp(c + 1.596 * e), clamp(c - 0.392 * d - 0.813 * e), clamp(c + 2.017 * d)};
}

inline bool Near(const Rgb& a, const peers::CardColour& b, int tolerance = 40)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Whether the picture shows the test card: the four quarters in their colours.
inline ::testing::AssertionResult ShowsTestCard(const std::vector<uint8_t>& pic, int w, int h)
{
    if (pic.size() < size_t(w) * h * 3 / 2) return ::testing::AssertionFailure() << "picture too short: " << pic.size();
    struct Probe {
        int x, y;
        peers::CardColour colour;
        const char* name;
    } probes[] = {{w / 4, h / 4, peers::kCardTopLeft, "top left"},
                  {w * 3 / 4, h / 4, peers::kCardTopRight, "top right"},
                  {w / 4, h * 3 / 4, peers::kCardBottomLeft, "bottom left"},
                  {w * 3 / 4, h * 3 / 4, peers::kCardBottomRight, "bottom right"}};
    for (const Probe& p : probes) {
        Rgb c = I420At(pic, w, h, p.x, p.y);
        if (!Near(c, p.colour))
            return ::testing::AssertionFailure() << p.name << " is (" << c.r << "," << c.g << "," << c.b
                                                 << "), expected (" << int(p.colour.r) << "," << int(p.colour.g)
                                                 << "," << int(p.colour.b) << ")";
    }
    return ::testing::AssertionSuccess();
}

// FourCC codes spelled out as the bytes they are in memory.
constexpr uint32_t kFourccI420 = 0x30323449;  // I, 4, 2, 0
constexpr uint32_t kFourccUYVY = 0x59565955;  // U, Y, V, Y

}  // namespace dhtest
