#include "WorkThread.h"

#include <exception>

#include "LogFile.h"

CWorkThread::CWorkThread() = default;

CWorkThread::~CWorkThread()
{
    Stop();
}

DWORD WINAPI CWorkThread::Trampoline(LPVOID param)
{
    CWorkThread* self = static_cast<CWorkThread*>(param);
    WorkThreadProc proc = self->m_proc;
    // A thread gets its message queue on its first call into the window manager; make it
    // now, before Start returns, so that posted messages find it.
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(self->m_readyEvent);
    try {
        return proc(self);
    } catch (const std::exception& e) {
        WriteLog("CWorkThread: thread %lu ended by an exception: %s", static_cast<unsigned long>(GetCurrentThreadId()),
                 e.what());
    } catch (...) {
        WriteLog("CWorkThread: thread %lu ended by an exception", static_cast<unsigned long>(GetCurrentThreadId()));
    }
    return 1;
}

int CWorkThread::Start(WorkThreadProc proc, void* context)
{
    if (proc == nullptr) return 0;
    LockGuard lock(m_lock);
    if (m_thread != nullptr) {
        WriteLog("CWorkThread::Start: thread %lu is still running", static_cast<unsigned long>(m_threadId));
        return 0;
    }
    m_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_stopEvent == nullptr || m_readyEvent == nullptr) {
        if (m_stopEvent) CloseHandle(m_stopEvent);
        if (m_readyEvent) CloseHandle(m_readyEvent);
        m_stopEvent = m_readyEvent = nullptr;
        return 0;
    }
    m_context = context;
    m_proc = proc;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Trampoline, this, 0, &id);
    if (thread == nullptr) {
        CloseHandle(m_stopEvent);
        CloseHandle(m_readyEvent);
        m_stopEvent = m_readyEvent = nullptr;
        return 0;
    }
    m_threadId = id;
    m_thread = thread;
    // Wait until the queue exists, or the thread ended some other way.
    HANDLE waits[2] = {m_readyEvent, thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(m_readyEvent);
    m_readyEvent = nullptr;
    return 1;
}

bool CWorkThread::Wait(DWORD milliseconds)
{
    if (milliseconds == 0) return false;
    HANDLE stop = m_stopEvent;
    if (stop == nullptr) return false;
    return WaitForSingleObject(stop, milliseconds) == WAIT_TIMEOUT;
}

void CWorkThread::Stop()
{
    LockGuard lock(m_lock);
    if (m_thread == nullptr) return;
    if (GetCurrentThreadId() == m_threadId) {
        WriteLog("CWorkThread::Stop called on its own thread %lu; ignored", static_cast<unsigned long>(m_threadId));
        return;
    }
    SetEvent(m_stopEvent);
    // The procedures of this thread type run no caller code; the bound is a guard.
    const DWORD bound = 5000;
    if (WaitForSingleObject(m_thread, bound) != WAIT_OBJECT_0) {
        // The thread goes on (its owner may still be in use by it): it keeps counting as running,
        // with its handles, so that nobody frees what it uses; a later Stop waits for it again.
        WriteLog("CWorkThread::Stop: thread %lu did not end within %lu ms; it still runs",
                 static_cast<unsigned long>(m_threadId), static_cast<unsigned long>(bound));
        return;
    }
    CloseHandle(m_thread);
    CloseHandle(m_stopEvent);
    m_thread = nullptr;
    m_stopEvent = nullptr;
    m_threadId = 0;
}
