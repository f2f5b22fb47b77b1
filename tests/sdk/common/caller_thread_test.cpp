// Caller-safe thread: start with its hand-over, stop with its wait-or-leave teardown, the caller
// code mark with its order, calls nested and skipped, the bound of a teardown and the exception
// barrier.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include "CallerThread.h"
#include "sdk_capture.h"

namespace {

using sdktest::LogCapture;

const DWORD kGuardMs = 10000;  // failure guard of every wait in these tests

// What a test's thread body reports; owned by the test, so it outlives every owner.
struct Report {
    std::atomic<DWORD> threadId{0};
    std::atomic<int> passes{0};
    std::atomic<int> returned{0};
    std::atomic<int> isCurrent{-1};
    std::atomic<int> enterAfterStop{-1};
    std::atomic<int> leave{-1};
    std::atomic<int> touchedAfterLeave{0};
    std::atomic<int> stopRequested{-1};
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);       // lets a blocked body on
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // the body is in caller code
    ~Report()
    {
        CloseHandle(go);
        CloseHandle(entered);
    }
};

// An owner the way the library has them: the thread and what its body reads.
struct Owner {
    CallerThread thread{"test"};
    Report* report = nullptr;
    int alive = 0x600df00d;
    void (*callback)(Owner* self, void* user) = nullptr;
    void* user = nullptr;
};

HANDLE OpenById(DWORD id) { return OpenThread(SYNCHRONIZE, FALSE, id); }

bool Ended(HANDLE thread) { return WaitForSingleObject(thread, kGuardMs) == WAIT_OBJECT_0; }

void LoopBody(void* context)
{
    Owner* o = static_cast<Owner*>(context);
    Report* r = o->report;
    r->threadId = GetCurrentThreadId();
    r->isCurrent = o->thread.IsCurrent() ? 1 : 0;
    while (CallerThread::Wait(2)) ++r->passes;
    r->enterAfterStop = CallerThread::EnterCallerCode() ? 1 : 0;
    ++r->returned;
}

// Calls the owner's callback once, the way the library does: the pair is read and the mark set
// together, then the call; after a left owner nothing of it is touched.
void CallOnceBody(void* context)
{
    Owner* o = static_cast<Owner*>(context);
    Report* r = o->report;
    r->threadId = GetCurrentThreadId();
    void (*callback)(Owner*, void*) = o->callback;
    void* user = o->user;
    if (!CallerThread::EnterCallerCode()) {
        ++r->returned;
        return;
    }
    SetEvent(r->entered);
    callback(o, user);
    bool stays = CallerThread::LeaveCallerCode();
    r->leave = stays ? 1 : 0;
    r->stopRequested = CallerThread::StopRequested() ? 1 : 0;
    if (stays) {
        if (o->alive != 0x600df00d) r->touchedAfterLeave = 1;
        while (CallerThread::Wait(2)) {
        }
    }
    ++r->returned;
}

TEST(CallerThread, StartsStopsAndRestartsWithAFreshThread)
{
    Report r1, r2;
    Owner o;
    o.report = &r1;
    EXPECT_TRUE(o.thread.Stop());  // nothing to stop
    ASSERT_TRUE(o.thread.Start(&LoopBody, &o));
    EXPECT_TRUE(o.thread.IsRunning());
    EXPECT_FALSE(o.thread.Start(&LoopBody, &o));  // one thread at a time
    while (r1.passes.load() < 2) Sleep(1);
    EXPECT_EQ(r1.isCurrent.load(), 1);
    EXPECT_FALSE(o.thread.IsCurrent());
    EXPECT_EQ(o.thread.ThreadId(), r1.threadId.load());
    EXPECT_TRUE(o.thread.Stop());  // waits: the body returned
    EXPECT_EQ(r1.returned.load(), 1);
    EXPECT_EQ(r1.enterAfterStop.load(), 0) << "a stopping thread makes no caller call";
    EXPECT_FALSE(o.thread.IsRunning());
    EXPECT_EQ(o.thread.ThreadId(), 0u);

    o.report = &r2;
    ASSERT_TRUE(o.thread.Start(&LoopBody, &o));
    while (r2.passes.load() < 1) Sleep(1);
    EXPECT_NE(r2.threadId.load(), r1.threadId.load());
    EXPECT_TRUE(o.thread.Stop());
    EXPECT_EQ(r2.returned.load(), 1);
}

void QueueBody(void* context)
{
    Report* r = static_cast<Report*>(context);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_USER + 7) ++r->passes;
        if (msg.message == WM_USER + 8) break;
    }
    ++r->returned;
}

TEST(CallerThread, MessagesPostedRightAfterStartArrive)
{
    for (int round = 0; round < 20; ++round) {
        Report r;
        CallerThread t("queue");
        ASSERT_TRUE(t.Start(&QueueBody, &r));
        ASSERT_TRUE(PostThreadMessageA(t.ThreadId(), WM_USER + 7, 0, 0));
        ASSERT_TRUE(PostThreadMessageA(t.ThreadId(), WM_USER + 8, 0, 0));
        EXPECT_TRUE(t.Stop(kGuardMs));
        EXPECT_EQ(r.passes.load(), 1);
        EXPECT_EQ(r.returned.load(), 1);
    }
}

void DestroyOwner(Owner* self, void*) { delete self; }

TEST(CallerThread, OwnerDestroyedInsideItsOwnCallbackLeavesTheThread)
{
    Report r;
    Owner* o = new Owner;
    o->report = &r;
    o->callback = &DestroyOwner;
    LogCapture log;
    ASSERT_TRUE(o->thread.Start(&CallOnceBody, o));
    ASSERT_EQ(WaitForSingleObject(r.entered, kGuardMs), WAIT_OBJECT_0);
    HANDLE h = OpenById(r.threadId.load());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Ended(h)) << "the thread never joins itself";
    CloseHandle(h);
    EXPECT_EQ(r.leave.load(), 0) << "the call learns that its owner is gone";
    EXPECT_EQ(r.stopRequested.load(), 1);
    EXPECT_EQ(r.returned.load(), 1);
    EXPECT_EQ(log.Text().find("did not end within"), std::string::npos) << log.Text();
}

// The caller's code waits for a lock that the destroying thread holds during the teardown (the
// API lock): the teardown must not wait for the call.
struct LockedTeardown {
    CRITICAL_SECTION lock;
    Owner* owner = nullptr;
    std::atomic<int> stopResult{-1};
};

void TakeTheLock(Owner*, void* user)
{
    LockedTeardown* t = static_cast<LockedTeardown*>(user);
    EnterCriticalSection(&t->lock);
    LeaveCriticalSection(&t->lock);
}

TEST(CallerThread, TeardownFromAnotherThreadLeavesACallThatWaitsForIt)
{
    Report r;
    LockedTeardown t;
    InitializeCriticalSection(&t.lock);
    Owner* o = new Owner;
    o->report = &r;
    o->callback = &TakeTheLock;
    o->user = &t;
    LogCapture log;
    EnterCriticalSection(&t.lock);
    ASSERT_TRUE(o->thread.Start(&CallOnceBody, o));
    ASSERT_EQ(WaitForSingleObject(r.entered, kGuardMs), WAIT_OBJECT_0);
    HANDLE h = OpenById(r.threadId.load());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(o->thread.Stop(kGuardMs)) << "left, not waited for";
    delete o;
    LeaveCriticalSection(&t.lock);
    ASSERT_TRUE(Ended(h));
    CloseHandle(h);
    EXPECT_EQ(r.leave.load(), 0);
    EXPECT_EQ(r.returned.load(), 1);
    EXPECT_NE(log.Text().find("CallerThread test: thread"), std::string::npos);
    EXPECT_NE(log.Text().find("left while it runs caller code"), std::string::npos);
    DeleteCriticalSection(&t.lock);
}

void StopsItselfBody(void* context)
{
    Owner* o = static_cast<Owner*>(context);
    Report* r = o->report;
    r->threadId = GetCurrentThreadId();
    // In the library's own code, not in a caller call: the teardown on the thread itself
    // leaves the thread too.
    bool stopped = o->thread.Stop(kGuardMs);
    r->stopRequested = CallerThread::StopRequested() ? 1 : 0;
    r->enterAfterStop = CallerThread::EnterCallerCode() ? 1 : 0;
    r->leave = stopped ? 1 : 0;
    ++r->returned;
}

TEST(CallerThread, StopOnTheThreadItselfNeverWaits)
{
    Report r;
    Owner o;
    o.report = &r;
    LogCapture log;
    ASSERT_TRUE(o.thread.Start(&StopsItselfBody, &o));
    while (r.returned.load() == 0) Sleep(1);
    EXPECT_EQ(r.leave.load(), 0);
    EXPECT_EQ(r.stopRequested.load(), 1);
    EXPECT_EQ(r.enterAfterStop.load(), 0);
    EXPECT_FALSE(o.thread.IsRunning());
    EXPECT_TRUE(o.thread.Stop());  // already left
    EXPECT_EQ(log.Text().find("did not end within"), std::string::npos) << log.Text();
}

void BlockBody(void* context)
{
    Owner* o = static_cast<Owner*>(context);
    Report* r = o->report;
    r->threadId = GetCurrentThreadId();
    SetEvent(r->entered);
    WaitForSingleObject(r->go, kGuardMs);  // ignores the stop event
    r->enterAfterStop = CallerThread::EnterCallerCode() ? 1 : 0;
    ++r->returned;
}

TEST(CallerThread, ABoundThatRunsOutIsLoggedAndTheThreadMakesNoFurtherCall)
{
    Report r;
    Owner* o = new Owner;
    o->report = &r;
    LogCapture log;
    ASSERT_TRUE(o->thread.Start(&BlockBody, o));
    ASSERT_EQ(WaitForSingleObject(r.entered, kGuardMs), WAIT_OBJECT_0);
    HANDLE h = OpenById(r.threadId.load());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(o->thread.Stop(30));
    EXPECT_NE(log.Text().find("CallerThread test: thread " + std::to_string(r.threadId.load()) +
                              " did not end within 30 ms; left"),
              std::string::npos)
        << log.Text();
    delete o;
    SetEvent(r.go);
    ASSERT_TRUE(Ended(h));
    CloseHandle(h);
    EXPECT_EQ(r.enterAfterStop.load(), 0);
}

void BlockInCallback(Owner* self, void*) { WaitForSingleObject(self->report->go, kGuardMs); }

TEST(CallerThread, WaitCallerIdleWaitsForACallInFlightWithABound)
{
    Report r;
    Owner o;
    o.report = &r;
    o.callback = &BlockInCallback;
    EXPECT_TRUE(o.thread.WaitCallerIdle(10));  // no thread
    LogCapture log;
    ASSERT_TRUE(o.thread.Start(&CallOnceBody, &o));
    ASSERT_EQ(WaitForSingleObject(r.entered, kGuardMs), WAIT_OBJECT_0);
    EXPECT_TRUE(o.thread.InCallerCall());
    EXPECT_FALSE(o.thread.WaitCallerIdle(20));
    EXPECT_NE(log.Text().find("caller call on thread"), std::string::npos);
    SetEvent(r.go);
    EXPECT_TRUE(o.thread.WaitCallerIdle(kGuardMs));
    EXPECT_FALSE(o.thread.InCallerCall());
    for (int i = 0; i < 1000 && r.leave.load() == -1; ++i) Sleep(5);  // the body records it next
    EXPECT_EQ(r.leave.load(), 1);
    EXPECT_TRUE(o.thread.Stop());
    EXPECT_EQ(r.returned.load(), 1);
    EXPECT_EQ(r.touchedAfterLeave.load(), 0);
}

void WaitIdleInside(Owner* self, void*)
{
    // A logical stop made inside the call itself cannot wait for it.
    self->report->passes = self->thread.WaitCallerIdle(kGuardMs) ? 1 : 0;
    self->report->isCurrent = self->thread.IsCurrent() ? 1 : 0;
    self->report->stopRequested = CallerThread::InCallerCode() ? 1 : 0;
}

TEST(CallerThread, WaitCallerIdleOnItsOwnThreadReturnsAtOnce)
{
    Report r;
    Owner o;
    o.report = &r;
    o.callback = &WaitIdleInside;
    ASSERT_TRUE(o.thread.Start(&CallOnceBody, &o));
    while (r.leave.load() == -1) Sleep(1);
    EXPECT_EQ(r.passes.load(), 1);
    EXPECT_EQ(r.isCurrent.load(), 1);
    EXPECT_TRUE(o.thread.Stop());
}

struct Nesting {
    std::atomic<int> inner{-1};
    std::atomic<int> innerLeave{-1};
    std::atomic<int> innerAfterLeft{-1};
    std::atomic<int> outerLeave{-1};
};

void NestedBody(void* context)
{
    Owner* o = static_cast<Owner*>(context);
    Nesting* n = static_cast<Nesting*>(o->user);
    Report* r = o->report;
    if (!CallerThread::EnterCallerCode()) return;
    // A caller call made from inside another one (the caller called into the library).
    n->inner = CallerThread::EnterCallerCode() ? 1 : 0;
    n->innerLeave = CallerThread::LeaveCallerCode() ? 1 : 0;
    delete o;  // the caller tears the owner down inside its call
    n->innerAfterLeft = CallerThread::EnterCallerCode() ? 1 : 0;
    n->outerLeave = CallerThread::LeaveCallerCode() ? 1 : 0;
    ++r->returned;
}

TEST(CallerThread, NestedCallsGoOnWhileTheOwnerStays)
{
    Report r;
    Nesting n;
    Owner* o = new Owner;
    o->report = &r;
    o->user = &n;
    ASSERT_TRUE(o->thread.Start(&NestedBody, o));
    while (r.returned.load() == 0) Sleep(1);
    EXPECT_EQ(n.inner.load(), 1);
    EXPECT_EQ(n.innerLeave.load(), 1);
    EXPECT_EQ(n.innerAfterLeft.load(), 0);
    EXPECT_EQ(n.outerLeave.load(), 0);
}

template <class E>
void ThrowBody(void* context)
{
    static_cast<Report*>(context)->threadId = GetCurrentThreadId();
    throw E();
}
void ThrowIntBody(void* context)
{
    static_cast<Report*>(context)->threadId = GetCurrentThreadId();
    throw 7;
}
void ThrowInCallerCodeBody(void* context)
{
    static_cast<Report*>(context)->threadId = GetCurrentThreadId();
    if (CallerThread::EnterCallerCode()) throw std::runtime_error("from the caller");
}

TEST(CallerThread, TheExceptionBarrierLogsAndEndsTheThreadCleanly)
{
    struct Case {
        CallerThread::Body body;
        const char* logged;
    } cases[] = {
        {&ThrowBody<std::bad_alloc>, "ended by an exception: std::bad_alloc"},
        {&ThrowIntBody, "ended by an exception"},
        {&ThrowInCallerCodeBody, "ended by an exception: from the caller"},
    };
    for (const Case& c : cases) {
        Report r;
        LogCapture log;
        CallerThread t("thrower");
        ASSERT_TRUE(t.Start(c.body, &r));
        while (r.threadId.load() == 0) Sleep(1);
        HANDLE h = OpenById(r.threadId.load());
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(Ended(h));
        CloseHandle(h);
        EXPECT_TRUE(t.Stop()) << c.logged;
        EXPECT_TRUE(t.WaitCallerIdle(10));
        EXPECT_NE(log.Text().find("CallerThread thrower: thread " + std::to_string(r.threadId.load()) + " " +
                                  c.logged),
                  std::string::npos)
            << log.Text();
    }
}

TEST(CallerThread, OtherThreadsAreNoCallerThread)
{
    EXPECT_TRUE(CallerThread::EnterCallerCode());
    EXPECT_FALSE(CallerThread::InCallerCode());
    EXPECT_TRUE(CallerThread::LeaveCallerCode());
    EXPECT_FALSE(CallerThread::Wait(1));
    EXPECT_FALSE(CallerThread::StopRequested());
    EXPECT_EQ(CallerThread::CurrentStopEvent(), nullptr);
    int calls = 0;
    EXPECT_EQ(CallerThread::CallOut([&] { ++calls; }), CallerThread::kCalled);
    EXPECT_EQ(calls, 1);
}

// Teardowns racing a thread that calls out without a pause: every one ends, never touches a
// freed owner and never waits for a call that waits for it.
void SpinBody(void* context)
{
    Owner* o = static_cast<Owner*>(context);
    Report* r = o->report;
    for (;;) {
        if (!CallerThread::Wait(0) && CallerThread::StopRequested()) break;
        void (*callback)(Owner*, void*) = o->callback;
        void* user = o->user;
        if (!CallerThread::EnterCallerCode()) break;
        callback(o, user);
        if (!CallerThread::LeaveCallerCode()) break;
        if (o->alive != 0x600df00d) r->touchedAfterLeave = 1;
    }
    ++r->returned;
}

void Count(Owner*, void* user) { ++static_cast<Report*>(user)->passes; }

TEST(CallerThread, TeardownsRacingCallsAllEnd)
{
    Report r;
    for (int round = 0; round < 200; ++round) {
        Owner* o = new Owner;
        o->report = &r;
        o->callback = &Count;
        o->user = &r;
        ASSERT_TRUE(o->thread.Start(&SpinBody, o));
        int before = r.passes.load();
        while (r.passes.load() == before) Sleep(0);
        o->thread.Stop(kGuardMs);
        o->alive = 0;
        delete o;
    }
    // Left threads end by themselves; give them their moment before the counts are read.
    for (int i = 0; i < 1000 && r.returned.load() < 200; ++i) Sleep(5);
    EXPECT_EQ(r.returned.load(), 200);
    EXPECT_EQ(r.touchedAfterLeave.load(), 0);
}

}  // namespace
