// Helpers of the stream tests under Wine: a recorder for the transport's callbacks, the log
// of the test, and waiting with a bound.
#pragma once
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "TcpClient.h"
#include "file_util.h"

// Polls cond every 5 ms for at most timeoutMs; true as soon as it holds.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return cond();
        Sleep(5);
    }
    return true;
}

// What the transport handed to its callbacks.
struct Recorder {
    struct Item {
        std::string payload;
        uint32_t size;
        int kind;
    };
    std::mutex lock;
    std::vector<Item> items;
    std::vector<int> states;
    std::function<void(Recorder&)> onData;  // runs on the I/O thread after recording

    static void __stdcall OnData(const unsigned char* p, uint32_t size, int kind, void* user)
    {
        Recorder* r = static_cast<Recorder*>(user);
        {
            std::lock_guard<std::mutex> g(r->lock);
            r->items.push_back({std::string(reinterpret_cast<const char*>(p), size), size, kind});
        }
        if (r->onData) r->onData(*r);
    }
    static void __stdcall OnState(uint8_t state, void* user)
    {
        Recorder* r = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> g(r->lock);
        r->states.push_back(state);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return items.size();
    }
    Item At(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        return items.at(i);
    }
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> g(lock);
        return states;
    }
};

// The library's log for one test: "LOG\Quellor.log" in the test's own working folder.
class TestLog {
public:
    TestLog() : m_log(new CLogFile("LOG", "Quellor.log", 10000)) { g_logFile = m_log.get(); }
    ~TestLog() { g_logFile = nullptr; }
    std::string Text() const { return ReadFileBytes(m_log->Path()); }
    bool WaitFor(const std::string& text, int timeoutMs) const
    {
        return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeoutMs);
    }

private:
    std::unique_ptr<CLogFile> m_log;
};

// A clock that tests move by hand.
struct ManualClock {
    std::atomic<uint32_t> now{1000000};
    TickClock Fn()
    {
        return [this] { return now.load(); };
    }
};

// Short timers for the behaviour tests (one test keeps the real values).
inline TcpTimings ShortTimings()
{
    TcpTimings t;
    t.watchdogMs = 100;
    t.silenceMs = 300;
    t.connectWaitMs = 5000;
    t.closeWaitMs = 5000;
    return t;
}
