#include "CallerCallback.h"

namespace {
thread_local PullThreadShared* t_pullThread = nullptr;
thread_local int t_depth = 0;  // nested caller calls on this thread
}

void SetCurrentPullThread(PullThreadShared* shared)
{
    t_pullThread = shared;
    t_depth = 0;
}

bool EnterCallerCode()
{
    PullThreadShared* s = t_pullThread;
    if (s == nullptr) return true;
    if (t_depth > 0) {
        // Already in the caller's code (a nested call): go on while the source lives.
        if (s->state.load() != PullThreadShared::kInCallback) return false;
        ++t_depth;
        return true;
    }
    int expected = PullThreadShared::kIdle;
    if (!s->state.compare_exchange_strong(expected, PullThreadShared::kInCallback)) return false;
    t_depth = 1;
    return true;
}

bool LeaveCallerCode()
{
    PullThreadShared* s = t_pullThread;
    if (s == nullptr) return true;
    if (t_depth > 1) {
        --t_depth;
        return s->state.load() == PullThreadShared::kInCallback;
    }
    t_depth = 0;
    int expected = PullThreadShared::kInCallback;
    return s->state.compare_exchange_strong(expected, PullThreadShared::kIdle);
}
