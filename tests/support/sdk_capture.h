// What the SDK's code shows and logs while a test runs: the message boxes it shows, and the log
// lines written since a point.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "LogFile.h"
#include "file_util.h"
#include "message_box_watcher.h"

namespace sdktest {

// Message boxes of the process, seen and answered OK while an instance lives.
class MessageBoxes {
public:
    // The texts of the boxes seen so far, in the ANSI code page.
    std::vector<std::string> Get() const { return m_watcher.Texts(); }
    bool WaitForCount(size_t n, DWORD timeoutMs = 15000) const { return m_watcher.WaitForCount(n, timeoutMs); }

private:
    boxwatch::MessageBoxWatcher m_watcher;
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
