// Frame-rate limiter: lets at most a set number of decoded pictures per second through to the
// host. Used through four plain functions on an opaque handle (a pointer to the limiter).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// The millisecond clock of a limiter; timeGetTime by default.
typedef DWORD(WINAPI* FrameClockFn)(void);

class CFrameRateControl {
public:
    static const uint32_t kDefaultRate = 15;
    static const uint32_t kMaxRate = 30;

    explicit CFrameRateControl(FrameClockFn clock = NULL);
    virtual ~CFrameRateControl();
    CFrameRateControl(const CFrameRateControl&) = delete;
    CFrameRateControl& operator=(const CFrameRateControl&) = delete;

    // Rates of 0 or less are ignored, rates above 30 are stored as 30.
    void SetFrameRate(int rate);
    // Called once per offered frame: 1 when it may pass, 0 when it is to be dropped.
    int CanPass();

    uint32_t GetFrameRate() const { return m_maxRate.load(std::memory_order_relaxed); }
    uint32_t GetWindowStart() const { return m_windowStart; }
    uint32_t GetFramesInWindow() const { return m_framesInWindow; }

private:
    FrameClockFn m_clock;
    uint32_t m_windowStart;     // 0: no window opened yet
    uint32_t m_framesInWindow;  // frames let through since the window start
    // Set from a host thread while the delivering thread reads it.
    std::atomic<uint32_t> m_maxRate;
};

extern "C" {
// A new limiter (rate 15, no window); null when memory runs out.
void* CreateFrameCtl(void);
// Sets the limiter's rate; nothing for a null handle.
void SetFrameCtlRate(void* handle, int rate);
// 1 when the current frame may pass, 0 when it is dropped or the handle is null.
int CheckFrameCtl(void* handle);
// Destroys the limiter; nothing for a null handle.
void DestroyFrameCtl(void* handle);
}
