// Base of objects that run one thread: the body is the virtual ThreadProcEx, started through the
// C runtime, with an optional start handshake after which the new thread owns a message queue.
#pragma once

#include <windows.h>

#include <cstdint>

#include "SyncObjects.h"

class CThreadBase {
public:
    // How long a waited Start waits for the new thread's handshake.
    static const DWORD kDefaultStartWaitMs = 15000;

    // How a thread is made: _beginthreadex's signature (a test seam; null: _beginthreadex).
    typedef uintptr_t (*ThreadCreateFn)(void* security, unsigned stackSize, unsigned(__stdcall* body)(void*),
                                        void* argument, unsigned flags, unsigned* threadId);

    explicit CThreadBase(DWORD startWaitMs = kDefaultStartWaitMs, ThreadCreateFn create = nullptr);
    // Leaves the thread alone: a derived class that runs a thread joins it before destruction.
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Starts the thread once; it runs target's ThreadProcEx (this object's when target is null).
    // With waitForStart non-zero, returns after the thread has made its message queue or the start
    // wait has passed, and at once when no thread could be made. True when a thread handle is
    // held afterwards.
    virtual bool Start(int waitForStart, CThreadBase* target);
    // Non-zero: the thread deletes its object after the body has returned.
    virtual void SetAutoDelete(int flag);
    virtual DWORD Suspend();
    virtual DWORD Resume();
    virtual BOOL SetPriority(int priority);
    virtual BOOL GetExitCode(uint32_t* out);
    // Waits for the thread without a time-out, closes its handle and forgets it.
    virtual void Join();
    // The thread body; the base version ends at once with 0.
    virtual uint32_t ThreadProcEx();
    virtual uint32_t GetThreadId();
    // A thread handle is held (also after the body has returned, until Join).
    virtual bool IsRunning();

    // The last value returned by ThreadProcEx on this object.
    uint32_t GetLastExitCode() const { return m_exitCode; }

protected:
    static unsigned __stdcall ThreadProc(void* object);

private:
    int m_autoDelete;
    volatile uint32_t m_exitCode;
    unsigned m_threadId;
    HANDLE m_thread;
    HANDLE m_startEvent;
    // Guards m_startEvent between Start, which releases it after its wait, and the new thread,
    // which may reach its handshake late; a late thread then finds no event to signal.
    CSyncLock m_startLock;
    // Under m_startLock: Start is still using this object, so an auto-delete thread whose body
    // has already returned leaves the deletion to Start (m_deletePending).
    bool m_starting;
    bool m_deletePending;
    DWORD m_startWaitMs;
    ThreadCreateFn m_create;
};
