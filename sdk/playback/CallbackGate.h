// Guards a player's calls into the user's playback callback against the player's teardown.
//
// The user may stop, release, disconnect or start again from inside any callback, on whichever
// of the player's threads it runs. A teardown therefore first closes the gate: from then on only
// the tearing-down thread itself (which reports the stop) may still call out, and once it is
// done nobody may. The gate counts the calls in flight, so that the teardown can wait (a bounded
// time) for the calls of other threads to end, and it knows whether the current thread is inside
// one of its calls: a teardown that runs there cannot wait for that thread and is left to the
// reaper (PlayerReaper.h).
#pragma once
#include <windows.h>

#include <atomic>

class CallbackGate {
public:
    CallbackGate() = default;
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    // Runs call() unless the gate is closed for this thread. The gate is not touched after the
    // call has returned and been counted out, so the owner may be freed as soon as InFlight is 0.
    template <class Call>
    void Run(Call call)
    {
        if (!Enter()) return;
        try {
            call();
        } catch (...) {
            // A callback that throws must not unwind through the player's thread.
            Leave();
            return;
        }
        Leave();
    }

    // Only `thread` may call out from now on.
    void CloseExcept(DWORD thread)
    {
        m_owner.store(thread);
        m_state.store(kOwnerOnly);
    }
    // Nobody may call out from now on.
    void Close() { m_state.store(kClosed); }
    bool IsOpen() const { return m_state.load() == kOpen; }

    // Waits up to ms for the calls of other threads to end; true when none is left.
    bool WaitForOthers(DWORD ms) const;
    // True while the current thread is inside a call made through this gate.
    bool InCallOnThisThread() const;
    // Calls in flight on every thread.
    int InFlight() const { return m_inFlight.load(); }

private:
    enum : int { kOpen = 0, kOwnerOnly = 1, kClosed = 2 };
    bool Enter();
    void Leave();
    int CallsOnThisThread() const;

    std::atomic<int> m_state{kOpen};
    std::atomic<DWORD> m_owner{0};
    std::atomic<int> m_inFlight{0};
};
