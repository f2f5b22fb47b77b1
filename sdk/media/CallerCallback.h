// Calls out to the library's caller (frame callbacks, status events) from a video pull thread.
//
// The caller's code may call back into the library: stop the view, or even destroy it, from
// inside a callback, or block on the API lock while another thread stops or destroys the view.
// So no source lock is held across such a call, and the pull thread marks the time it spends
// in the caller's code: a source that is destroyed meanwhile does not wait for the thread (which
// could wait for the destroyer) but leaves it, and the thread ends as soon as the call returns,
// touching nothing of the destroyed objects.
#pragma once
#include <atomic>
#include <memory>

// The state that a pull thread shares with its VideoSource; it lives as long as either needs it.
struct PullThreadShared {
    enum : int {
        kIdle = 0,        // the thread is in the library's own code
        kInCallback = 1,  // the thread is in the caller's code
        kClosing = 2,     // the source waits for the thread to end: no further caller calls
        kDetached = 3,    // the source was destroyed during a caller call: the thread ends after it
    };
    std::atomic<int> state{kIdle};
};

// Marks the calling thread as the pull thread of shared (null: not a pull thread).
void SetCurrentPullThread(PullThreadShared* shared);

// Before a call into the caller's code: false when the call must be skipped (its source is
// being destroyed). On threads that are no pull thread it always gives true.
bool EnterCallerCode();
// After the call: false when the source was destroyed meanwhile; the code that made the call
// must then return at once without touching its object.
bool LeaveCallerCode();
