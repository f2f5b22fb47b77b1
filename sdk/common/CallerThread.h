// The library's one thread type for threads that run the caller's code (frame callbacks, status
// events, playback reports).
//
// The caller's code may call back into the library from inside a callback: stop or release the
// object whose thread runs the call, disconnect the session, start again, or block on the API
// lock while another thread tears the object down. A CallerThread makes each of these end:
//
//  - The thread marks the time it spends in the caller's code. A teardown (Stop, or the
//    destructor) that finds the mark set, or that runs on the thread itself, does not wait: it
//    leaves (detaches) the thread, which ends by itself as soon as the call returns. The code
//    that made the call learns this from LeaveCallerCode (or CallOut) and returns at once,
//    touching nothing of its owner. Otherwise the teardown signals the stop event and waits for
//    the thread with a bound; when the bound runs out it logs and leaves the thread.
//  - The callback is read before the mark is set: the code that calls out takes the callback
//    pointer and its user value together under its owner's lock, sets the mark with
//    EnterCallerCode while it still holds that lock (it never blocks), releases every lock and
//    then calls. So an owner that is freed after it saw the mark is never read again, and a
//    logical stop that took the owner's lock sees either no call or a call in flight, which
//    WaitCallerIdle waits for.
//  - The thread body runs inside an exception barrier: whatever it throws is caught and logged,
//    and the thread ends cleanly.
//
// Thread-side functions (Wait, StopRequested, EnterCallerCode, LeaveCallerCode, CallOut,
// InCallerCode) act on the CallerThread that runs the calling code; on any other thread (the
// caller's own thread, for instance) they answer as noted and never block.
//
// The owner-side functions may be called from any thread, the thread itself included.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

#include "Lock.h"

class CallerThread {
public:
    // The thread's work. Returns when Wait gives false (or when it has nothing more to do);
    // after a call out that reported kOwnerLeft it must return without touching context.
    typedef void (*Body)(void* context);

    // Default bound of a teardown's wait for the thread, in milliseconds.
    static const DWORD kStopBoundMs = 5000;

    // How the thread is made (CreateThread's signature); tests give one that fails.
    typedef HANDLE(WINAPI* ThreadMaker)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                        LPDWORD);

    // name appears in log lines only (a string literal: it is kept, not copied). A null maker
    // stands for CreateThread.
    explicit CallerThread(const char* name, ThreadMaker maker = nullptr);
    // Runs Stop(kStopBoundMs).
    ~CallerThread();
    CallerThread(const CallerThread&) = delete;
    CallerThread& operator=(const CallerThread&) = delete;

    // Creates the stop event (manual-reset) and the thread running body(context), and returns
    // true once the new thread has taken its start parameters and owns a message queue (so a
    // message posted to ThreadId() right after Start is never lost). false, with a log line,
    // when a thread is already running or the event or thread cannot be created.
    bool Start(Body body, void* context);

    // Teardown. Signals the stop event, then:
    //  - on the thread itself, or while the thread is in the caller's code: leaves the thread
    //    (it ends by itself after the call) and returns false at once;
    //  - otherwise waits up to boundMs for the thread to end: true when it ended; false when the
    //    bound ran out (logged; the thread is left and makes no further caller calls).
    // true at once without a thread. Afterwards the object is free for a new Start. Of two
    // concurrent calls one does the teardown, the other returns true at once.
    bool Stop(DWORD boundMs = kStopBoundMs);
    // Signals the stop event only; the thread keeps running until its body returns.
    void RequestStop();

    // For a logical stop of the owner (made after it stopped handing out callbacks under its
    // lock): waits up to boundMs until no caller call that began earlier is in flight. true at
    // once on the thread itself (the stop runs inside that call), without a thread, or when no
    // call is in flight; false (logged) when the bound ran out.
    bool WaitCallerIdle(DWORD boundMs);

    // True while the thread runs the caller's code (a snapshot: for deciding whether a wait for
    // the thread could wait for the caller, never for deciding whether memory may be freed).
    bool InCallerCall() const;

    // True when the calling thread is this object's thread.
    bool IsCurrent() const;
    bool IsRunning() const;
    // 0 without a thread.
    DWORD ThreadId() const;

    // ---- Thread side ----

    // Waits on the current CallerThread's stop event: true when the time ran out (go on), false
    // when a stop was requested (return). 0 ms only polls. false on other threads.
    static bool Wait(DWORD milliseconds);
    // The current CallerThread's stop event (for waits on more handles), or null.
    static HANDLE CurrentStopEvent();
    // True once a stop was requested of the current CallerThread or it was left; false on other
    // threads.
    static bool StopRequested();

    // Before a call into the caller's code (see above for the order): false when the call must
    // be skipped, because the owner is being torn down or left the thread. Calls nest: a caller
    // call made from inside another one on the same thread goes on while the owner stays.
    // Always true on threads that are no CallerThread.
    static bool EnterCallerCode();
    // After the call: false when the owner left the thread meanwhile; the code that made the
    // call must then return at once without touching its owner. Always true on other threads.
    static bool LeaveCallerCode();
    // True when the calling thread is a CallerThread inside the caller's code.
    static bool InCallerCode();
    // True when the owner of the current CallerThread left it (a teardown on the thread itself,
    // during a caller call, or after a bound ran out): the code running there must return at
    // once without touching the owner. false on other threads.
    static bool OwnerLeft();

    enum CallResult {
        kSkipped = 0,    // the owner is being torn down: call not made
        kCalled = 1,     // call made; the owner stays
        kOwnerLeft = 2,  // call made; the owner left the thread meanwhile: return at once
    };
    // EnterCallerCode, call(), LeaveCallerCode. Use it only when the callback pair was captured
    // under a lock that is already released and a call that starts after the owner's logical
    // stop does no harm; otherwise use EnterCallerCode under that lock.
    template <class Call>
    static CallResult CallOut(Call&& call)
    {
        if (!EnterCallerCode()) return kSkipped;
        call();
        return LeaveCallerCode() ? kCalled : kOwnerLeft;
    }

    struct Shared;  // the state the thread shares with its owner (CallerThread.cpp)

private:
    static DWORD WINAPI Trampoline(LPVOID param);

    const char* m_name;
    ThreadMaker m_maker;
    mutable CLock m_lock;  // guards the three fields below; never held across a wait
    std::shared_ptr<Shared> m_shared;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
};
