// What the SDK's code shows and logs while a test runs: message boxes taken as texts through the
// library's seam, and the log lines written since a point.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "LogFile.h"
#include "UiSeam.h"
#include "file_util.h"

namespace sdktest {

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

}  // namespace sdktest
