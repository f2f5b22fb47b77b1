// Helpers of the control tests that run under Wine: the library's log in the working folder,
// bounded waits, short clocks.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LogFile.h"
#include "file_util.h"

// The library's log as the process would have it: "LOG/Quellor.log" below the working folder
// (every test case runs in a fresh one).
class LibraryLog {
public:
    LibraryLog()
    {
        m_log.reset(new CLogFile("LOG", "Quellor.log", 10000));
        g_logFile = m_log.get();
    }
    ~LibraryLog() { g_logFile = nullptr; }
    std::string Text() const { return ReadFileBytes("LOG/Quellor.log"); }
    size_t Count(const std::string& needle) const { return CountOf(Text(), needle); }
    bool Has(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
    // Position of the first line holding needle, or npos.
    size_t Find(const std::string& needle) const { return Text().find(needle); }

private:
    std::unique_ptr<CLogFile> m_log;
};

// Polls pred every 10 ms for at most ms; true as soon as it holds.
inline bool WaitUntil(const std::function<bool()>& pred, unsigned ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline void PauseMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Generous bound for events that the tests wait for.
constexpr unsigned kEventWaitMs = 10000;
