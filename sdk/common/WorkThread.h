// A worker thread with a stop event. The thread procedure receives the CWorkThread, reads its
// context there and loops on Wait with its own period. The thread's message queue exists
// before Start returns, so messages posted to GetThreadId right after Start are never lost.
#pragma once
#include <windows.h>

#include "Lock.h"

class CWorkThread;

// Returns the thread's exit code; returns as soon as Wait gives false.
typedef DWORD (WINAPI *WorkThreadProc)(CWorkThread* thread);

class CWorkThread {
public:
    CWorkThread();
    ~CWorkThread();  // runs Stop
    CWorkThread(const CWorkThread&) = delete;
    CWorkThread& operator=(const CWorkThread&) = delete;

    // Creates the stop event (auto-reset) and the thread running proc(this), and returns 1 once
    // the thread's message queue exists. 0 when the event or the thread cannot be created (a
    // created event is closed again), or when a thread is already running.
    int Start(WorkThreadProc proc, void* context);
    // 0 ms: false at once. Otherwise waits on the stop event: true when the time ran out (go
    // on), false when Stop signalled it (return).
    bool Wait(DWORD milliseconds);
    // Signals the stop event, waits for the thread to end (5 s at most, logged when the bound
    // runs out), closes and forgets both handles. Does nothing without a thread, or when called
    // on the worker thread itself.
    void Stop();

    DWORD GetThreadId() const { return m_threadId; }
    void* GetContext() const { return m_context; }
    bool IsRunning() const { return m_thread != nullptr; }

private:
    static DWORD WINAPI Trampoline(LPVOID param);

    void* m_context = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HANDLE m_stopEvent = nullptr;
    CLock m_lock;

    // Start-up hand-over to the new thread.
    WorkThreadProc m_proc = nullptr;
    HANDLE m_readyEvent = nullptr;
};
