#include "FrameRateControl.h"

#include <mmsystem.h>

#include <new>

CFrameRateControl::CFrameRateControl(FrameClockFn clock)
    : m_clock(clock ? clock : &timeGetTime),
      m_windowStart(0),
      m_framesInWindow(0),
      m_maxRate(kDefaultRate)
{
}

CFrameRateControl::~CFrameRateControl()
{
}

void CFrameRateControl::SetFrameRate(int rate)
{
    if (rate <= 0) return;
    uint32_t value = static_cast<uint32_t>(rate);
    if (value > kMaxRate) value = kMaxRate;
    m_maxRate.store(value, std::memory_order_relaxed);
}

int CFrameRateControl::CanPass()
{
    uint32_t now = m_clock();
    if (m_windowStart == 0) {
        // The first frame only opens the window.
        m_windowStart = now;
        return 0;
    }
    if (now == m_windowStart) return 0;

    // Unsigned arithmetic: the wrap of the millisecond counter gives the right distance.
    uint32_t elapsed = now - m_windowStart;
    uint32_t n = m_framesInWindow + 1;
    if (n * 1000u / elapsed > m_maxRate.load(std::memory_order_relaxed)) return 0;

    m_framesInWindow = n;
    if (elapsed >= 1000u) {
        // The frame that closes a window is not counted in the next one.
        m_framesInWindow = 0;
        m_windowStart = now;
    }
    return 1;
}

void* CreateFrameCtl(void)
{
    return new (std::nothrow) CFrameRateControl();
}

void SetFrameCtlRate(void* handle, int rate)
{
    if (handle) static_cast<CFrameRateControl*>(handle)->SetFrameRate(rate);
}

int CheckFrameCtl(void* handle)
{
    return handle ? static_cast<CFrameRateControl*>(handle)->CanPass() : 0;
}

void DestroyFrameCtl(void* handle)
{
    delete static_cast<CFrameRateControl*>(handle);
}
