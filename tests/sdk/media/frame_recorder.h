// Collects what the caller's frame callback receives.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "VELK_VIEW_SDK.h"

namespace mediatest {

struct ReceivedFrame {
    PlayFrameInfo info;
    std::vector<uint8_t> data;  // a copy of the data (valid only during the call)
    DWORD threadId;
};

class FrameRecorder {
public:
    static void __stdcall Callback(uint32_t user, PlayFrameInfo frame)
    {
        reinterpret_cast<FrameRecorder*>(uintptr_t(user))->Add(frame);
    }
    uint32_t User() { return uint32_t(reinterpret_cast<uintptr_t>(this)); }

    // Runs inside the callback after the frame was recorded (for the re-entry tests).
    std::function<void(const PlayFrameInfo&)> onFrame;

    void Add(const PlayFrameInfo& frame)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            ReceivedFrame r;
            r.info = frame;
            if (frame.data && frame.datalen > 0) r.data.assign(frame.data, frame.data + frame.datalen);
            r.threadId = GetCurrentThreadId();
            m_frames.push_back(std::move(r));
        }
        ++m_count;
        if (onFrame) onFrame(frame);
    }
    size_t Count() const { return m_count.load(); }
    std::vector<ReceivedFrame> Frames()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::vector<ReceivedFrame> m_frames;
    std::atomic<size_t> m_count{0};
};

}  // namespace mediatest
