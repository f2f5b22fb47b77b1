#include "CallerThread.h"

#include <exception>
#include <new>

#include "LogFile.h"

struct CallerThread::Shared {
    enum : int {
        kIdle = 0,      // the thread is in the library's own code
        kInCaller = 1,  // the thread is in the caller's code
        kClosing = 2,   // a teardown waits for the thread: no further caller calls
        kLeft = 3,      // the owner left the thread: it ends by itself, touching nothing of it
        kEnded = 4,     // the body returned (or threw)
    };
    std::atomic<int> state{kIdle};
    HANDLE stopEvent = nullptr;  // manual-reset
    HANDLE idleEvent = nullptr;  // manual-reset, set while no caller call is in flight
    HANDLE readyEvent = nullptr;  // start-up hand-over; owned by Start
    Body body = nullptr;
    void* context = nullptr;
    const char* name = "";

    ~Shared()
    {
        if (stopEvent != nullptr) CloseHandle(stopEvent);
        if (idleEvent != nullptr) CloseHandle(idleEvent);
    }
};

namespace {
thread_local CallerThread::Shared* t_current = nullptr;
thread_local int t_depth = 0;  // nested caller calls on this thread

struct StartParam {
    std::shared_ptr<CallerThread::Shared> shared;
};
}  // namespace

CallerThread::CallerThread(const char* name, ThreadMaker maker)
    : m_name(name ? name : ""), m_maker(maker ? maker : &CreateThread)
{
}

CallerThread::~CallerThread()
{
    Stop(kStopBoundMs);
}

DWORD WINAPI CallerThread::Trampoline(LPVOID param)
{
    std::shared_ptr<Shared> shared;
    {
        StartParam* start = static_cast<StartParam*>(param);
        shared = std::move(start->shared);
        delete start;
    }
    t_current = shared.get();
    t_depth = 0;
    // A thread gets its message queue on its first call into the window manager; make it now,
    // before Start returns, so that posted messages find it.
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(shared->readyEvent);  // after this the event belongs to Start again

    try {
        shared->body(shared->context);
    } catch (const std::exception& e) {
        WriteLog("CallerThread %s: thread %lu ended by an exception: %s", shared->name,
                 static_cast<unsigned long>(GetCurrentThreadId()), e.what());
    } catch (...) {
        WriteLog("CallerThread %s: thread %lu ended by an exception", shared->name,
                 static_cast<unsigned long>(GetCurrentThreadId()));
    }

    // A call out that threw leaves the mark set: clear it, so that no waiter is kept.
    for (;;) {
        int s = shared->state.load();
        if (s == Shared::kLeft || s == Shared::kEnded) break;
        if (shared->state.compare_exchange_weak(s, Shared::kEnded)) break;
    }
    SetEvent(shared->idleEvent);
    t_current = nullptr;
    t_depth = 0;
    return 0;  // shared goes last: it may be the final reference
}

bool CallerThread::Start(Body body, void* context)
{
    if (body == nullptr) return false;
    m_lock.Enter();
    if (m_thread != nullptr) {
        DWORD id = m_threadId;
        m_lock.Leave();
        WriteLog("CallerThread %s: thread %lu is still running", m_name, static_cast<unsigned long>(id));
        return false;
    }
    std::shared_ptr<Shared> shared(new (std::nothrow) Shared);
    StartParam* start = shared ? new (std::nothrow) StartParam{shared} : nullptr;
    if (start == nullptr) {
        m_lock.Leave();
        WriteLog("CallerThread %s: out of memory", m_name);
        return false;
    }
    shared->body = body;
    shared->context = context;
    shared->name = m_name;
    shared->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    shared->idleEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    shared->readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    DWORD id = 0;
    if (shared->stopEvent != nullptr && shared->idleEvent != nullptr && shared->readyEvent != nullptr)
        thread = m_maker(nullptr, 0, Trampoline, start, 0, &id);
    if (thread == nullptr) {
        DWORD error = GetLastError();
        delete start;
        if (shared->readyEvent != nullptr) CloseHandle(shared->readyEvent);
        m_lock.Leave();
        WriteLog("CallerThread %s: cannot create the thread (%lu)", m_name, static_cast<unsigned long>(error));
        return false;
    }
    // The new thread's first steps run no caller code: waiting for them is safe.
    HANDLE waits[2] = {shared->readyEvent, thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(shared->readyEvent);
    shared->readyEvent = nullptr;
    m_shared = std::move(shared);
    m_thread = thread;
    m_threadId = id;
    m_lock.Leave();
    return true;
}

void CallerThread::RequestStop()
{
    LockGuard lock(m_lock);
    if (m_shared) SetEvent(m_shared->stopEvent);
}

bool CallerThread::Stop(DWORD boundMs)
{
    std::shared_ptr<Shared> shared;
    HANDLE thread = nullptr;
    DWORD id = 0;
    {
        LockGuard lock(m_lock);
        shared = std::move(m_shared);
        thread = m_thread;
        id = m_threadId;
        m_shared.reset();
        m_thread = nullptr;
        m_threadId = 0;
    }
    if (thread == nullptr) return true;

    const bool onItself = GetCurrentThreadId() == id;
    bool wait = false;
    for (;;) {
        int s = shared->state.load();
        if (s == Shared::kEnded) {
            wait = true;
            break;
        }
        if (s == Shared::kIdle && !onItself) {
            if (shared->state.compare_exchange_weak(s, Shared::kClosing)) {
                wait = true;
                break;
            }
        } else if (s == Shared::kIdle || s == Shared::kInCaller) {
            // On the thread itself, or the thread runs the caller's code, which may wait for this
            // very teardown (for the API lock, or because it tears the owner down itself).
            if (shared->state.compare_exchange_weak(s, Shared::kLeft)) break;
        } else {
            break;
        }
    }
    // The mark is settled first, so that a thread that wakes on the stop event finds its
    // caller calls closed.
    SetEvent(shared->stopEvent);
    bool ended = false;
    if (wait) {
        if (WaitForSingleObject(thread, boundMs) == WAIT_OBJECT_0) {
            ended = true;
        } else {
            // Past this point the thread makes no caller call (EnterCallerCode fails).
            int s = Shared::kClosing;
            shared->state.compare_exchange_strong(s, Shared::kLeft);
            WriteLog("CallerThread %s: thread %lu did not end within %lu ms; left", m_name,
                     static_cast<unsigned long>(id), static_cast<unsigned long>(boundMs));
        }
    } else if (!onItself) {
        WriteLog("CallerThread %s: thread %lu left while it runs caller code", m_name, static_cast<unsigned long>(id));
    }
    CloseHandle(thread);
    return ended;
}

bool CallerThread::WaitCallerIdle(DWORD boundMs)
{
    std::shared_ptr<Shared> shared;
    DWORD id = 0;
    {
        LockGuard lock(m_lock);
        shared = m_shared;
        id = m_threadId;
    }
    if (!shared || GetCurrentThreadId() == id) return true;
    if (shared->state.load() != Shared::kInCaller) return true;
    if (WaitForSingleObject(shared->idleEvent, boundMs) == WAIT_OBJECT_0) return true;
    WriteLog("CallerThread %s: caller call on thread %lu still runs after %lu ms", m_name,
             static_cast<unsigned long>(id), static_cast<unsigned long>(boundMs));
    return false;
}

bool CallerThread::InCallerCall() const
{
    LockGuard lock(m_lock);
    return m_shared && m_shared->state.load() == Shared::kInCaller;
}

bool CallerThread::IsCurrent() const
{
    LockGuard lock(m_lock);
    return m_thread != nullptr && m_threadId == GetCurrentThreadId();
}

bool CallerThread::IsRunning() const
{
    LockGuard lock(m_lock);
    return m_thread != nullptr;
}

DWORD CallerThread::ThreadId() const
{
    LockGuard lock(m_lock);
    return m_threadId;
}

bool CallerThread::Wait(DWORD milliseconds)
{
    Shared* s = t_current;
    if (s == nullptr) return false;
    if (s->state.load() == Shared::kLeft) return false;
    return WaitForSingleObject(s->stopEvent, milliseconds) == WAIT_TIMEOUT;
}

HANDLE CallerThread::CurrentStopEvent()
{
    Shared* s = t_current;
    return s != nullptr ? s->stopEvent : nullptr;
}

bool CallerThread::StopRequested()
{
    Shared* s = t_current;
    if (s == nullptr) return false;
    if (s->state.load() == Shared::kLeft) return true;
    return WaitForSingleObject(s->stopEvent, 0) == WAIT_OBJECT_0;
}

bool CallerThread::EnterCallerCode()
{
    Shared* s = t_current;
    if (s == nullptr) return true;
    if (t_depth > 0) {
        // Already in the caller's code (a nested call): go on while the owner stays.
        if (s->state.load() != Shared::kInCaller) return false;
        ++t_depth;
        return true;
    }
    // The idle event goes down before the mark goes up, so that a waiter that sees the mark
    // also finds the event down.
    ResetEvent(s->idleEvent);
    int expected = Shared::kIdle;
    if (!s->state.compare_exchange_strong(expected, Shared::kInCaller)) {
        SetEvent(s->idleEvent);
        return false;
    }
    t_depth = 1;
    return true;
}

bool CallerThread::LeaveCallerCode()
{
    Shared* s = t_current;
    if (s == nullptr) return true;
    if (t_depth > 1) {
        --t_depth;
        return s->state.load() == Shared::kInCaller;
    }
    if (t_depth == 0) return s->state.load() != Shared::kLeft;  // unpaired: no mark to clear
    t_depth = 0;
    int expected = Shared::kInCaller;
    bool stays = s->state.compare_exchange_strong(expected, Shared::kIdle);
    SetEvent(s->idleEvent);
    return stays;
}

bool CallerThread::InCallerCode()
{
    return t_current != nullptr && t_depth > 0;
}

bool CallerThread::OwnerLeft()
{
    Shared* s = t_current;
    return s != nullptr && s->state.load() == Shared::kLeft;
}
