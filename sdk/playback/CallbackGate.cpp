#include "CallbackGate.h"

namespace {

// The gates whose calls the current thread is inside, innermost last. Callbacks nest only as
// deep as the user calls back in; deeper calls are still counted, just not remembered.
constexpr int kMaxNesting = 16;
thread_local const CallbackGate* t_calls[kMaxNesting];
thread_local int t_depth = 0;

}  // namespace

bool CallbackGate::Enter()
{
    // Counted before the state is read: a teardown that closes the gate and then reads the count
    // either sees this call or this call sees the closed gate.
    m_inFlight.fetch_add(1);
    const int state = m_state.load();
    if (state == kClosed || (state == kOwnerOnly && m_owner.load() != GetCurrentThreadId())) {
        m_inFlight.fetch_sub(1);
        return false;
    }
    if (t_depth < kMaxNesting) t_calls[t_depth] = this;
    ++t_depth;
    return true;
}

void CallbackGate::Leave()
{
    --t_depth;
    if (t_depth < kMaxNesting) t_calls[t_depth] = nullptr;
    m_inFlight.fetch_sub(1);  // the last touch of the gate
}

int CallbackGate::CallsOnThisThread() const
{
    int n = 0;
    const int depth = t_depth < kMaxNesting ? t_depth : kMaxNesting;
    for (int i = 0; i < depth; ++i)
        if (t_calls[i] == this) ++n;
    return n;
}

bool CallbackGate::InCallOnThisThread() const { return CallsOnThisThread() > 0; }

bool CallbackGate::WaitForOthers(DWORD ms) const
{
    const int mine = CallsOnThisThread();
    const DWORD start = GetTickCount();
    for (;;) {
        if (m_inFlight.load() <= mine) return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(2);
    }
}
