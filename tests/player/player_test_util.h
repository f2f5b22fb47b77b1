// Shared set-up of the player tests: the codec access texts, message boxes taken as texts, the
// library's log and little-endian readers.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Brannock.h"
#include "CodecAccess.h"
#include "LogFile.h"
#include "UiSeam.h"
#include "file_util.h"
#include "picture_util.h"

namespace playertest {

// The value the test programs are started with (see CMakeLists.txt).
constexpr char kAccessText[] = "player-test.access-3";

inline void SetCodecAccess(const char* sdkText = kAccessText, const char* codecText = kAccessText)
{
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, codecText);
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, sdkText);
}

// Message boxes of the library, taken as texts while an instance lives.
class MessageBoxes {
public:
    MessageBoxes()
    {
        std::lock_guard<std::mutex> g(Lock());
        Texts().clear();
        VelkSetMessageBoxHook(&Hook);
    }
    ~MessageBoxes() { VelkSetMessageBoxHook(nullptr); }
    std::vector<std::string> Get() const
    {
        std::lock_guard<std::mutex> g(Lock());
        return Texts();
    }

private:
    static int WINAPI Hook(HWND, const char* text, const char*, UINT)
    {
        std::lock_guard<std::mutex> g(Lock());
        Texts().push_back(text ? text : "");
        return IDOK;
    }
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> t;
        return t;
    }
};

// What the library logs while an instance lives.
class LogCapture {
public:
    LogCapture()
    {
        if (g_logFile == nullptr) g_logFile = new CLogFile("LOG", "Quellor.log", 10000);
        m_path = g_logFile->Path();
        m_start = ReadFileBytes(m_path).size();
    }
    std::string Text() const
    {
        std::string all = ReadFileBytes(m_path);
        return all.size() > m_start ? all.substr(m_start) : std::string();
    }

private:
    std::string m_path;
    size_t m_start = 0;
};

inline uint32_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
inline uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// The working folder of the test (each test case runs in a fresh one), with a closing separator.
inline std::string WorkFolder()
{
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    std::string s(dir, n);
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

}  // namespace playertest
