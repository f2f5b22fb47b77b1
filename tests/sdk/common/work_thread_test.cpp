// Worker thread: start and stop, a fresh event and thread per start, Wait's answers, and a
// message queue that exists as soon as Start returns.
#include <gtest/gtest.h>

#include <atomic>

#include <new>
#include <string>

#include "WorkThread.h"
#include "sdk_capture.h"

namespace {

struct Counter {
    std::atomic<int> passes{0};
    std::atomic<int> waitFalse{0};
    std::atomic<int> waitZero{-1};
    std::atomic<DWORD> ranOn{0};
    DWORD period = 5;
};

DWORD WINAPI LoopProc(CWorkThread* t)
{
    Counter* c = static_cast<Counter*>(t->GetContext());
    c->ranOn = GetCurrentThreadId();
    while (t->Wait(c->period)) ++c->passes;
    ++c->waitFalse;
    return 7;
}

TEST(WorkThread, StopBeforeStartAndTwiceDoesNothing)
{
    CWorkThread t;
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.GetThreadId(), 0u);
    Counter c;
    ASSERT_EQ(t.Start(LoopProc, &c), 1);
    t.Stop();
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(c.waitFalse.load(), 1);
}

TEST(WorkThread, ProcedureEndsAtItsNextWaitAfterStop)
{
    CWorkThread t;
    Counter c;
    c.period = 60000;  // only the stop event can end this wait
    ASSERT_EQ(t.Start(LoopProc, &c), 1);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_EQ(t.GetContext(), &c);
    t.Stop();  // returns only after the thread ended
    EXPECT_EQ(c.waitFalse.load(), 1);
    EXPECT_EQ(c.passes.load(), 0);
}

TEST(WorkThread, RestartMakesAFreshThreadAndEvent)
{
    CWorkThread t;
    Counter a, b;
    ASSERT_EQ(t.Start(LoopProc, &a), 1);
    const DWORD first = t.GetThreadId();
    // An open handle keeps the first thread's id from being given to a new thread.
    HANDLE firstThread = OpenThread(SYNCHRONIZE, FALSE, first);
    ASSERT_NE(firstThread, nullptr);
    while (a.passes.load() < 2) Sleep(1);
    t.Stop();
    EXPECT_EQ(WaitForSingleObject(firstThread, 0), WAIT_OBJECT_0) << "the first thread has ended";
    ASSERT_EQ(t.Start(LoopProc, &b), 1);
    EXPECT_EQ(t.GetContext(), &b);
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_NE(t.GetThreadId(), first) << "a new thread runs the second start";
    // The new event is not signalled: the procedure keeps running until the next Stop.
    while (b.passes.load() < 3) Sleep(1);
    EXPECT_EQ(b.waitFalse.load(), 0);
    EXPECT_EQ(b.ranOn.load(), t.GetThreadId());
    EXPECT_EQ(a.ranOn.load(), first);
    t.Stop();
    CloseHandle(firstThread);
    EXPECT_EQ(b.waitFalse.load(), 1);
    EXPECT_EQ(a.waitFalse.load(), 1);
}

TEST(WorkThread, SecondStartWhileRunningIsRefused)
{
    CWorkThread t;
    Counter a, b;
    ASSERT_EQ(t.Start(LoopProc, &a), 1);
    DWORD id = t.GetThreadId();
    EXPECT_EQ(t.Start(LoopProc, &b), 0);
    EXPECT_EQ(t.GetThreadId(), id);
    EXPECT_EQ(t.GetContext(), &a);
    t.Stop();
}

// Wait(0) on a running worker whose stop was never asked for: false, and at once (a wait on
// the stop event would keep the worker until the stop below, and the bounded wait fails first).
DWORD WINAPI WaitZeroProc(CWorkThread* t)
{
    Counter* c = static_cast<Counter*>(t->GetContext());
    c->waitZero = t->Wait(0) ? 1 : 0;
    while (t->Wait(c->period)) ++c->passes;
    ++c->waitFalse;
    return 0;
}

TEST(WorkThread, WaitZeroGivesFalseAtOnce)
{
    CWorkThread t;
    Counter c;
    ASSERT_EQ(t.Start(WaitZeroProc, &c), 1);
    const DWORD start = GetTickCount();
    while (c.waitZero.load() == -1 && GetTickCount() - start < 20000) Sleep(1);
    EXPECT_EQ(c.waitZero.load(), 0);
    EXPECT_EQ(c.waitFalse.load(), 0) << "the worker was not stopped";
    t.Stop();
}

TEST(WorkThread, DestructorStopsTheThread)
{
    Counter c;
    {
        CWorkThread t;
        ASSERT_EQ(t.Start(LoopProc, &c), 1);
    }
    EXPECT_EQ(c.waitFalse.load(), 1);
}

// A procedure that takes posted messages, the way the audio engine's threads do.
struct Mailbox {
    std::atomic<int> received{0};
    std::atomic<int> lastParam{0};
};

DWORD WINAPI MessageProc(CWorkThread* t)
{
    Mailbox* m = static_cast<Mailbox*>(t->GetContext());
    // Deliberately slow to reach its loop: messages posted meanwhile must wait in the queue.
    Sleep(50);
    while (t->Wait(5)) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_USER + 51) {
                m->lastParam = static_cast<int>(msg.wParam);
                ++m->received;
            }
        }
    }
    return 0;
}

TEST(WorkThread, MessagesPostedRightAfterStartAreNotLost)
{
    for (int round = 0; round < 20; ++round) {
        CWorkThread t;
        Mailbox m;
        ASSERT_EQ(t.Start(MessageProc, &m), 1);
        ASSERT_TRUE(PostThreadMessageA(t.GetThreadId(), WM_USER + 51, 1, 0)) << "round " << round;
        ASSERT_TRUE(PostThreadMessageA(t.GetThreadId(), WM_USER + 51, 2, 0)) << "round " << round;
        for (int i = 0; i < 2000 && m.received.load() < 2; ++i) Sleep(5);
        EXPECT_EQ(m.received.load(), 2) << "round " << round;
        EXPECT_EQ(m.lastParam.load(), 2);
        t.Stop();
    }
}

}  // namespace

namespace {

DWORD WINAPI ThrowingProc(CWorkThread* t)
{
    static_cast<std::atomic<int>*>(t->GetContext())->store(1);
    throw std::bad_alloc();
}

TEST(WorkThread, AnExceptionEndsTheThreadCleanlyWithALogLine)
{
    std::atomic<int> ran{0};
    sdktest::LogCapture log;
    CWorkThread t;
    ASSERT_EQ(t.Start(ThrowingProc, &ran), 1);
    const DWORD id = t.GetThreadId();
    t.Stop();  // the thread has ended (or ends) by itself
    EXPECT_EQ(ran.load(), 1);
    EXPECT_NE(log.Text().find("CWorkThread: thread " + std::to_string(id) + " ended by an exception: std::bad_alloc"),
              std::string::npos)
        << log.Text();
    // The object is free for a new start.
    ran = 0;
    ASSERT_EQ(t.Start(ThrowingProc, &ran), 1);
    t.Stop();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace

namespace {

// Busy until the test lets it go, before it looks at its stop event again.
struct SlowToStop {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> stage{0};
    ~SlowToStop() { CloseHandle(release); }
};

DWORD WINAPI SlowToStopProc(CWorkThread* t)
{
    SlowToStop* s = static_cast<SlowToStop*>(t->GetContext());
    s->stage = 1;
    WaitForSingleObject(s->release, INFINITE);
    while (t->Wait(5)) {
    }
    s->stage = 2;
    return 0;
}

// A thread that does not end within the bound still counts as running after Stop returns: its
// owner must not be freed under it, and it cannot be started twice; a later Stop ends it.
TEST(WorkThread, ThreadThatOutlastsTheBoundStillCountsAsRunning)
{
    SlowToStop slow;
    sdktest::LogCapture log;
    CWorkThread t;
    ASSERT_EQ(t.Start(SlowToStopProc, &slow), 1);
    const DWORD id = t.GetThreadId();
    t.Stop();  // returns after its bound: the thread cannot end yet
    EXPECT_EQ(slow.stage.load(), 1);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.GetThreadId(), id);
    EXPECT_NE(log.Text().find("CWorkThread::Stop: thread " + std::to_string(id) + " did not end within 5000 ms"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(t.Start(SlowToStopProc, &slow), 0);
    SetEvent(slow.release);
    t.Stop();
    EXPECT_EQ(slow.stage.load(), 2);
    EXPECT_FALSE(t.IsRunning());
}

}  // namespace
