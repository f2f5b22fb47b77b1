#include "ThreadBase.h"

#include <process.h>

#include <cerrno>

#include "CommonLog.h"

CThreadBase::CThreadBase(DWORD startWaitMs, ThreadCreateFn create)
    : m_autoDelete(0),
      m_exitCode(0),
      m_threadId(0),
      m_thread(NULL),
      m_startEvent(NULL),
      m_starting(false),
      m_deletePending(false),
      m_startWaitMs(startWaitMs),
      m_create(create ? create : &_beginthreadex)
{
}

CThreadBase::~CThreadBase()
{
}

bool CThreadBase::Start(int waitForStart, CThreadBase* target)
{
    if (m_thread) return true;

    {
        CSyncLockGuard guard(m_startLock);
        m_starting = true;
        if (waitForStart) m_startEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    }
    CThreadBase* run = target ? target : this;
    uintptr_t h = m_create(NULL, 0, &CThreadBase::ThreadProc, run, 0, &m_threadId);
    m_thread = reinterpret_cast<HANDLE>(h);
    if (!m_thread) {
        m_threadId = 0;
        CommonLog(L"CThreadBase::Start: thread creation failed (errno %d)\n", errno);
    }

    // No thread: nothing will ever signal the handshake.
    if (waitForStart && m_thread) {
        HANDLE ev;
        {
            CSyncLockGuard guard(m_startLock);
            ev = m_startEvent;
        }
        if (ev && WaitForSingleObject(ev, m_startWaitMs) != WAIT_OBJECT_0)
            CommonLog(L"CThreadBase::Start: no start handshake within %lu ms\n",
                      static_cast<unsigned long>(m_startWaitMs));
    }

    bool held;
    bool deleteNow;
    {
        CSyncLockGuard guard(m_startLock);
        if (m_startEvent) CloseHandle(m_startEvent);
        m_startEvent = NULL;
        held = m_thread != NULL;
        m_starting = false;
        deleteNow = m_deletePending;
    }
    // An auto-delete object whose body ended while Start was still using it is freed here, after
    // the last use, instead of on its thread.
    if (deleteNow) {
        if (m_thread) CloseHandle(m_thread);
        delete this;
    }
    return held;
}

unsigned __stdcall CThreadBase::ThreadProc(void* object)
{
    CThreadBase* self = static_cast<CThreadBase*>(object);
    {
        CSyncLockGuard guard(self->m_startLock);
        if (self->m_startEvent) {
            MSG msg;
            PeekMessageW(&msg, NULL, WM_USER, WM_USER, PM_NOREMOVE);
            SetEvent(self->m_startEvent);
        }
    }
    uint32_t result = self->ThreadProcEx();
    self->m_exitCode = result;
    if (self->m_autoDelete) {
        bool deleteNow;
        {
            CSyncLockGuard guard(self->m_startLock);
            deleteNow = !self->m_starting;
            if (!deleteNow) self->m_deletePending = true;
        }
        if (deleteNow) {
            // Nobody can Join a deleted object: its thread handle is closed here.
            if (self->m_thread) CloseHandle(self->m_thread);
            delete self;
        }
    }
    return result;
}

void CThreadBase::SetAutoDelete(int flag)
{
    m_autoDelete = flag;
}

DWORD CThreadBase::Suspend()
{
    return SuspendThread(m_thread);
}

DWORD CThreadBase::Resume()
{
    return ResumeThread(m_thread);
}

BOOL CThreadBase::SetPriority(int priority)
{
    return SetThreadPriority(m_thread, priority);
}

BOOL CThreadBase::GetExitCode(uint32_t* out)
{
    DWORD code = 0;
    BOOL ok = GetExitCodeThread(m_thread, &code);
    if (out) *out = code;
    return ok;
}

void CThreadBase::Join()
{
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        InterlockedExchangePointer(&m_thread, NULL);
    }
    m_threadId = 0;
    m_thread = NULL;
}

uint32_t CThreadBase::ThreadProcEx()
{
    return 0;
}

uint32_t CThreadBase::GetThreadId()
{
    return m_threadId;
}

bool CThreadBase::IsRunning()
{
    return m_thread != NULL;
}
