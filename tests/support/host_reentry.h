// A host that calls back into a plug-in from inside its frame callback, for both plug-ins'
// tests: on a frame it switches video off (entry 3) or destroys the source (entry 10) on the
// delivering thread, or it takes the host's own lock, which the host also holds around entry 4.
// Each case must complete in bounded time, and after the call from inside the callback has
// returned no further frame may arrive.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>

#include "TestHost.h"

namespace hostreentry {

enum class Action { kSwitchOff, kDestroy, kHostLock };

inline const char* Name(Action a)
{
    return a == Action::kSwitchOff ? "SwitchOffInside" : a == Action::kDestroy ? "DestroyInside" : "HostLockAroundEntry4";
}

// What one case needs of its source.
struct Case {
    const ostrelhost::PluginLibrary* lib = nullptr;
    void* source = nullptr;
    ostrelhost::FrameRecorder* frames = nullptr;  // the source's callback and user value
    Action action = Action::kSwitchOff;
    DWORD boundMs = 15000;  // the failure guard: a case that takes longer hangs
};

// Runs the case on a source that delivers frames. *destroyed is set when the source is gone.
inline ::testing::AssertionResult Run(const Case& c, bool* destroyed)
{
    struct State {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CRITICAL_SECTION hostLock;
        std::atomic<bool> armed{false}, fired{false};
        std::atomic<int> after{0};
        std::atomic<int> entering{0}, passed{0};  // callbacks at and past the host's lock
        State() { InitializeCriticalSection(&hostLock); }
        ~State()
        {
            DeleteCriticalSection(&hostLock);
            CloseHandle(done);
        }
    };
    // Shared with the hook, so that a frame still in it when the case ends finds its state.
    std::shared_ptr<State> st = std::make_shared<State>();
    *destroyed = false;
    const ostrelhost::PluginLibrary* lib = c.lib;
    void* source = c.source;
    const Action action = c.action;
    c.frames->SetHook([st, lib, source, action](const OstrelFrame&) {
        if (st->fired) {
            ++st->after;
            return;
        }
        switch (action) {
        case Action::kSwitchOff:
        case Action::kDestroy:
            if (!st->armed.exchange(false)) return;
            if (action == Action::kSwitchOff)
                lib->EnableMedia(source, 2, 0);
            else
                lib->Destroy(source);
            st->fired = true;
            SetEvent(st->done);
            break;
        case Action::kHostLock:
            ++st->entering;
            EnterCriticalSection(&st->hostLock);
            LeaveCriticalSection(&st->hostLock);
            ++st->passed;
            break;
        }
    });

    const size_t before = c.frames->Count();
    if (!c.frames->WaitCount(before + 1, c.boundMs)) return ::testing::AssertionFailure() << "no frame arrived";
    if (action != Action::kHostLock) {
        st->armed = true;
        if (WaitForSingleObject(st->done, c.boundMs) != WAIT_OBJECT_0) {
            c.frames->SetHook(nullptr);
            return ::testing::AssertionFailure() << Name(action) << ": the call from inside the callback never returned";
        }
        *destroyed = action == Action::kDestroy;
        Sleep(500);
        c.frames->SetHook(nullptr);
        if (st->after != 0)
            return ::testing::AssertionFailure() << st->after << " frames arrived after the call from inside returned";
        return ::testing::AssertionSuccess();
    }

    // The host holds its lock around entry 4 while a callback waits for that lock.
    // Once this thread holds the lock, a callback that has come to it and not past it waits.
    EnterCriticalSection(&st->hostLock);
    bool sawBlocked = false;
    for (const DWORD began = GetTickCount(); GetTickCount() - began < c.boundMs; Sleep(1))
        if (st->entering > st->passed) {
            sawBlocked = true;
            break;
        }
    HANDLE caller = nullptr;
    struct Entry4 {
        const ostrelhost::PluginLibrary* lib;
        void* source;
        ostrelhost::FrameRecorder* frames;
    } entry{lib, source, c.frames};
    // Entry 4 on a thread of its own, so that a deadlock shows as a time-out here, not a hang.
    // The host lock is a critical section owned by this thread: the other thread may not take
    // it, so this thread holds it while the other calls entry 4 "under" it.
    struct Thread {
        static DWORD WINAPI Body(void* p)
        {
            Entry4* e = static_cast<Entry4*>(p);
            e->lib->SetFrameCallback(e->source, 2, &ostrelhost::FrameRecorder::Callback, e->frames);
            return 0;
        }
    };
    caller = CreateThread(nullptr, 0, &Thread::Body, &entry, 0, nullptr);
    const bool returned = caller != nullptr && WaitForSingleObject(caller, c.boundMs) == WAIT_OBJECT_0;
    LeaveCriticalSection(&st->hostLock);
    if (caller != nullptr) {
        WaitForSingleObject(caller, INFINITE);  // after the lock was let go it ends
        CloseHandle(caller);
    }
    if (!sawBlocked) {
        c.frames->SetHook(nullptr);
        return ::testing::AssertionFailure() << "no callback came to wait for the host's lock";
    }
    if (!returned) {
        c.frames->SetHook(nullptr);
        return ::testing::AssertionFailure() << "entry 4 under the host's lock did not return while a callback waited for it";
    }
    const size_t now = c.frames->Count();
    const bool goesOn = c.frames->WaitCount(now + 2, c.boundMs);
    c.frames->SetHook(nullptr);
    if (!goesOn) return ::testing::AssertionFailure() << "frames did not go on after the host let its lock go";
    return ::testing::AssertionSuccess();
}

}  // namespace hostreentry
