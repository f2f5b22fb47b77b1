// The host's frame callback and its user value as one pair, shared by the video sources of both
// plug-ins. The pair is taken under a lock and called outside it, so a host that holds its own
// lock around entry 4 and takes it again inside its callback never meets a lock of ours. Set and
// Release wait, bounded, for a call in flight on another thread (never for one on their own
// thread: that is the host calling in from inside its callback).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "OstrelHost.h"

class CHostFrameCallback {
public:
    // How long Set and Release wait for a call in flight on another thread.
    static const DWORD kDefaultWaitMs = 2000;

    explicit CHostFrameCallback(DWORD waitMs = kDefaultWaitMs);
    // Release.
    ~CHostFrameCallback();
    CHostFrameCallback(const CHostFrameCallback&) = delete;
    CHostFrameCallback& operator=(const CHostFrameCallback&) = delete;

    // Stores the pair (null callback: none). Once it returns, no call of the old pair starts, and
    // a call of it on another thread has ended unless the wait ran out (logged).
    void Set(OstrelFrameCallback callback, void* user);
    // Clears the pair because its owner goes away: as Set, and every call still in flight
    // (on this thread, or one the wait gave up on) is told that its owner is gone.
    void Release();
    bool IsSet() const;

    // Calls the pair with the frame, when one is set. False when the owner went away during the
    // call: the caller then touches nothing of it and returns at once.
    bool Deliver(const OstrelFrame& frame);

private:
    struct Call {
        DWORD thread;
        bool ownerGone;
    };
    struct Shared {
        mutable std::mutex lock;
        std::condition_variable ended;
        OstrelFrameCallback callback = nullptr;
        void* user = nullptr;
        std::vector<Call*> inFlight;
    };
    // Waits (locked) until no call of another thread is in flight or the wait has run out; the
    // calls left then are marked gone when markGone is set. False when the wait ran out.
    bool WaitForOthers(std::unique_lock<std::mutex>& held, bool markGone);

    // Shared with every call in flight, so that a call that outlives its owner still finds it.
    std::shared_ptr<Shared> m_shared;
    DWORD m_waitMs;
};
