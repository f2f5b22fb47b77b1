// Thread base: start handshake, the virtual body, target objects, Join and auto-delete.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "ThreadBase.h"

namespace {

// Body that waits for one thread message and records its parameters.
class MessageThread : public CThreadBase {
public:
    using CThreadBase::CThreadBase;
    uint32_t ThreadProcEx() override
    {
        ranOn = GetCurrentThreadId();
        MSG msg;
        // A bounded wait: the test posts the message right after Start.
        UINT_PTR timer = SetTimer(NULL, 0, 10000, NULL);
        while (GetMessageW(&msg, NULL, 0, 0) > 0) {
            if (msg.message == WM_USER + 7) {
                gotWParam = static_cast<int>(msg.wParam);
                break;
            }
            if (msg.message == WM_TIMER) break;
        }
        KillTimer(NULL, timer);
        return 1234;
    }
    std::atomic<DWORD> ranOn{0};
    std::atomic<int> gotWParam{-1};
};

// Body that returns a fixed value after an event is set.
class GatedThread : public CThreadBase {
public:
    explicit GatedThread(DWORD startWaitMs = kDefaultStartWaitMs) : CThreadBase(startWaitMs)
    {
        gate = CreateEventW(NULL, TRUE, FALSE, NULL);
    }
    ~GatedThread() override { CloseHandle(gate); }
    uint32_t ThreadProcEx() override
    {
        ranOn = GetCurrentThreadId();
        WaitForSingleObject(gate, 10000);
        return 77;
    }
    HANDLE gate;
    std::atomic<DWORD> ranOn{0};
};

// Signals an outside event from its destructor, so a test sees the deletion.
class AutoDeleteThread : public CThreadBase {
public:
    AutoDeleteThread(HANDLE deleted, std::atomic<DWORD>* deletedOn)
        : m_deleted(deleted), m_deletedOn(deletedOn) {}
    ~AutoDeleteThread() override
    {
        *m_deletedOn = GetCurrentThreadId();
        SetEvent(m_deleted);
    }
    uint32_t ThreadProcEx() override { return 5; }

private:
    HANDLE m_deleted;
    std::atomic<DWORD>* m_deletedOn;
};

}  // namespace

TEST(ThreadBaseTest, WaitedStartLetsAThreadMessagePostedAtOnceArrive)
{
    MessageThread t;
    ASSERT_TRUE(t.Start(1, nullptr));
    ASSERT_NE(0u, t.GetThreadId());
    // The queue exists already: the post succeeds and the message is not lost.
    ASSERT_TRUE(PostThreadMessageW(t.GetThreadId(), WM_USER + 7, 42, 0));
    t.Join();
    EXPECT_EQ(42, t.gotWParam.load());
    EXPECT_EQ(1234u, t.GetLastExitCode());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(0u, t.GetThreadId());
}

TEST(ThreadBaseTest, BaseBodyEndsAtOnceWithZero)
{
    CThreadBase t;
    ASSERT_TRUE(t.Start(0, nullptr));
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, t.GetThreadId());
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 10000));
    CloseHandle(h);
    // Ended but still held until Join.
    EXPECT_TRUE(t.IsRunning());
    uint32_t code = 99;
    EXPECT_TRUE(t.GetExitCode(&code));
    EXPECT_EQ(0u, code);
    t.Join();
    EXPECT_FALSE(t.IsRunning());
}

TEST(ThreadBaseTest, SecondStartWhileHeldStartsNothing)
{
    GatedThread t;
    ASSERT_TRUE(t.Start(1, nullptr));
    DWORD first = t.GetThreadId();
    SetEvent(t.gate);
    // Still held (even once ended): a second Start changes nothing.
    EXPECT_TRUE(t.Start(1, nullptr));
    EXPECT_EQ(first, t.GetThreadId());
    t.Join();
    EXPECT_EQ(77u, t.GetLastExitCode());
    EXPECT_EQ(first, t.ranOn.load());

    // After Join the object starts again, on a new thread.
    ResetEvent(t.gate);
    ASSERT_TRUE(t.Start(0, nullptr));
    EXPECT_TRUE(t.IsRunning());
    SetEvent(t.gate);
    t.Join();
    EXPECT_EQ(77u, t.GetLastExitCode());
}

TEST(ThreadBaseTest, GetExitCodeReportsStillActiveWhileTheBodyRuns)
{
    GatedThread t;
    ASSERT_TRUE(t.Start(1, nullptr));
    uint32_t code = 0;
    EXPECT_TRUE(t.GetExitCode(&code));
    EXPECT_EQ(static_cast<uint32_t>(STILL_ACTIVE), code);
    EXPECT_TRUE(t.SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
    HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.GetThreadId());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(h));
    CloseHandle(h);
    SetEvent(t.gate);
    t.Join();
}

TEST(ThreadBaseTest, SuspendAndResumeReturnThePreviousSuspendCount)
{
    GatedThread t;
    ASSERT_TRUE(t.Start(1, nullptr));
    EXPECT_EQ(0u, t.Suspend());
    EXPECT_EQ(1u, t.Resume());
    EXPECT_EQ(0u, t.Resume());  // not suspended any more
    SetEvent(t.gate);
    t.Join();
}

TEST(ThreadBaseTest, CallsWithoutAThreadPassTheFailureOfWindows)
{
    CThreadBase t;
    EXPECT_EQ(static_cast<DWORD>(-1), t.Suspend());
    EXPECT_EQ(static_cast<DWORD>(-1), t.Resume());
    EXPECT_FALSE(t.SetPriority(THREAD_PRIORITY_NORMAL));
    uint32_t code = 5;
    EXPECT_FALSE(t.GetExitCode(&code));
    EXPECT_FALSE(t.IsRunning());
    t.Join();  // only clears the fields
    EXPECT_EQ(0u, t.GetThreadId());
    EXPECT_FALSE(t.IsRunning());
}

// With another target, the new thread runs the target's body, with the target's handshake event
// (none), so the waited Start lasts its whole start wait; shortened here, real value below.
TEST(ThreadBaseTest, TargetObjectRunsItsOwnBodyAndTheWaitRunsOut)
{
    CThreadBase starter(300);
    GatedThread target;
    ASSERT_TRUE(starter.Start(1, &target));
    ASSERT_NE(0u, starter.GetThreadId());
    EXPECT_EQ(0u, target.GetThreadId());
    EXPECT_FALSE(target.IsRunning());
    SetEvent(target.gate);
    starter.Join();
    EXPECT_EQ(starter.GetThreadId(), 0u);
    EXPECT_EQ(77u, target.GetLastExitCode());
    EXPECT_EQ(0u, starter.GetLastExitCode());
    EXPECT_NE(0u, target.ranOn.load());
    EXPECT_NE(GetCurrentThreadId(), target.ranOn.load());
}

TEST(ThreadBaseTest, TargetObjectWithTheRealStartWait)
{
    CThreadBase starter;
    GatedThread target;
    SetEvent(target.gate);
    ASSERT_TRUE(starter.Start(1, &target));
    // By the time the 15 s wait has run out the target's body has long returned.
    starter.Join();
    EXPECT_EQ(77u, target.GetLastExitCode());
}

// With no time to wait, Start usually gives up before the new thread reaches its handshake; the
// late thread must then find no event to signal (Start has already closed it) and run normally.
TEST(ThreadBaseTest, HandshakeAfterTheWaitHasEndedIsHarmless)
{
    for (int i = 0; i < 100; ++i) {
        GatedThread t(0);
        ASSERT_TRUE(t.Start(1, nullptr)) << i;
        SetEvent(t.gate);
        t.Join();
        ASSERT_EQ(77u, t.GetLastExitCode()) << i;
        ASSERT_NE(0u, t.ranOn.load()) << i;
    }
}

class ThreadBaseAutoDelete : public testing::TestWithParam<int> {};

// Whether the body ends before or after Start is done with the object, it is freed exactly once.
TEST_P(ThreadBaseAutoDelete, ObjectIsDeletedAfterItsBodyReturns)
{
    for (int i = 0; i < 50; ++i) {
        HANDLE deleted = CreateEventW(NULL, TRUE, FALSE, NULL);
        std::atomic<DWORD> deletedOn{0};
        auto* t = new AutoDeleteThread(deleted, &deletedOn);
        t->SetAutoDelete(1);
        EXPECT_TRUE(t->Start(GetParam(), nullptr));
        // t may be gone from here on.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(deleted, 10000)) << "round " << i;
        EXPECT_NE(0u, deletedOn.load());
        CloseHandle(deleted);
    }
}

INSTANTIATE_TEST_SUITE_P(WaitForStart, ThreadBaseAutoDelete, testing::Values(0, 1));

namespace {

// A thread that cannot be made: a waited Start returns at once (not after the start wait) and
// holds nothing.
uintptr_t FailingCreate(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*)
{
    errno = EAGAIN;
    return 0;
}

class Unmakeable : public CThreadBase {
public:
    Unmakeable() : CThreadBase(120000, &FailingCreate) {}
    uint32_t ThreadProcEx() override
    {
        ran = true;
        return 0;
    }
    std::atomic<bool> ran{false};
};

TEST(ThreadBase, FailedThreadCreationReturnsAtOnceFromAWaitedStart)
{
    Unmakeable t;
    std::atomic<int> result{-1};
    HANDLE done = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::thread starter([&] {
        result = t.Start(1, NULL) ? 1 : 0;
        SetEvent(done);
    });
    // The guard is far below the 120 s start wait the object was given.
    const bool returned = WaitForSingleObject(done, 20000) == WAIT_OBJECT_0;
    starter.detach();  // a Start that hangs must not hang the test program as well
    EXPECT_TRUE(returned) << "Start waited for a handshake from a thread that was never made";
    if (!returned) return;
    CloseHandle(done);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.ran);
    t.Join();  // nothing to wait for
}

}  // namespace
