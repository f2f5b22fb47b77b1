// Lock and semaphore semantics, and the library holder with a real and a missing library.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "CommonLog.h"
#include "SyncObjects.h"

namespace {

// The folder of the test program, where the build puts Fennick.dll too.
std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

int g_logCount = 0;
void CountLog(const wchar_t*) { ++g_logCount; }

}  // namespace

TEST(SyncLock, IsRecursiveOnTheSameThread)
{
    CSyncLock lock;
    lock.Enter();
    lock.Enter();
    lock.Leave();
    // Still held once: another thread cannot take it yet.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    Sleep(150);
    EXPECT_FALSE(entered.load());
    lock.Leave();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(SyncLock, ExcludesOtherThreads)
{
    CSyncLock lock;
    long counter = 0;  // plain: only the lock protects it
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CSyncLockGuard guard(lock);
            long v = counter;
            if ((i & 255) == 0) Sleep(0);
            counter = v + 1;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(60000, counter);
}

struct SemCase {
    int initial;
    int maximum;
    bool created;
    int available;  // zero-time waits that succeed
};

class SyncSemaphoreCounts : public testing::TestWithParam<SemCase> {};

TEST_P(SyncSemaphoreCounts, CountsAsCreated)
{
    const SemCase& c = GetParam();
    CSyncSemaphore sem(c.initial, c.maximum);
    if (!c.created) {
        EXPECT_EQ(nullptr, sem.GetHandle());
        EXPECT_FALSE(sem.Release(1));
        return;
    }
    ASSERT_NE(nullptr, sem.GetHandle());
    for (int i = 0; i < c.available; ++i)
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem.GetHandle(), 0)) << i;
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(sem.GetHandle(), 0));
}

INSTANTIATE_TEST_SUITE_P(Counts, SyncSemaphoreCounts,
                         testing::Values(SemCase{0, 10, true, 0}, SemCase{10, 10, true, 10},
                                         SemCase{2, 5, true, 2}, SemCase{11, 10, false, 0},
                                         SemCase{0, 0, false, 0}, SemCase{-1, 3, false, 0}));

TEST(SyncSemaphore, ReleaseRespectsTheMaximum)
{
    CSyncSemaphore sem(1, 3);
    EXPECT_TRUE(sem.Release(2));   // 3 of 3
    EXPECT_FALSE(sem.Release(1));  // over the maximum: refused, count unchanged
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem.GetHandle(), 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(sem.GetHandle(), 0));
}

TEST(SyncSemaphore, ReleaseWakesAWaiterOnAnotherThread)
{
    CSyncSemaphore sem(0, 1);
    std::atomic<DWORD> result{0xFFFF};
    std::thread waiter([&] { result = WaitForSingleObject(sem.GetHandle(), 10000); });
    Sleep(50);
    EXPECT_TRUE(sem.Release(1));
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result.load());
}

TEST(DllModule, EmptyHolderReleasesNothing)
{
    CDllModule m;
    EXPECT_EQ(nullptr, m.GetHandle());
    EXPECT_EQ(0, m.GetKeepLoaded());
    m.Free();
    EXPECT_EQ(nullptr, m.GetHandle());
}

TEST(DllModule, LoadsARealLibraryAndFreesIt)
{
    const std::string path = ProgramFolder() + "Fennick.dll";
    ASSERT_EQ(nullptr, GetModuleHandleA("Fennick.dll"));
    {
        CDllModule m;
        ASSERT_TRUE(m.Load(path.c_str())) << path;
        ASSERT_NE(nullptr, m.GetHandle());
        EXPECT_EQ(m.GetHandle(), GetModuleHandleA("Fennick.dll"));
        typedef int(WINAPI * LockFn)(void);
        LockFn lock = reinterpret_cast<LockFn>(GetProcAddress(m.GetHandle(), "KJ_Lock"));
        LockFn unlock = reinterpret_cast<LockFn>(GetProcAddress(m.GetHandle(), "KJ_Unlock"));
        ASSERT_NE(nullptr, lock);
        ASSERT_NE(nullptr, unlock);
        EXPECT_EQ(1, lock());
        unlock();
        m.Free();
        EXPECT_EQ(nullptr, m.GetHandle());
        EXPECT_EQ(nullptr, GetModuleHandleA("Fennick.dll"));
        // Loaded again, the destructor releases it.
        ASSERT_TRUE(m.Load(path.c_str()));
    }
    EXPECT_EQ(nullptr, GetModuleHandleA("Fennick.dll"));
}

TEST(DllModule, KeepLoadedForgetsWithoutReleasing)
{
    const std::string path = ProgramFolder() + "Fennick.dll";
    HMODULE held;
    {
        CDllModule m;
        m.SetKeepLoaded(1);
        ASSERT_TRUE(m.Load(path.c_str()));
        held = m.GetHandle();
        m.Free();
        EXPECT_EQ(nullptr, m.GetHandle());
    }
    EXPECT_EQ(held, GetModuleHandleA("Fennick.dll"));
    FreeLibrary(held);
    EXPECT_EQ(nullptr, GetModuleHandleA("Fennick.dll"));
}

TEST(DllModule, SystemLibraryStaysLoadedForItsOtherUsers)
{
    // kernel32 is loaded by the process itself: releasing the holder's reference leaves it there.
    {
        CDllModule m;
        ASSERT_TRUE(m.Load("kernel32.dll"));
        EXPECT_EQ(GetModuleHandleA("kernel32.dll"), m.GetHandle());
        EXPECT_NE(nullptr, GetProcAddress(m.GetHandle(), "GetTickCount"));
    }
    EXPECT_NE(nullptr, GetModuleHandleA("kernel32.dll"));
}

TEST(DllModule, MissingLibraryFailsAndLogs)
{
    g_logCount = 0;
    SetCommonLogSink(&CountLog);
    CDllModule m;
    const std::string missing = ProgramFolder() + "NoSuchLibrary.dll";
    EXPECT_FALSE(m.Load(missing.c_str()));
    EXPECT_EQ(nullptr, m.GetHandle());
    EXPECT_FALSE(m.Load(""));
    EXPECT_FALSE(m.Load(nullptr));
    SetCommonLogSink(nullptr);
    EXPECT_EQ(3, g_logCount);
}

TEST(DllModule, LoadingAgainReleasesThePreviousLibrary)
{
    const std::string path = ProgramFolder() + "Fennick.dll";
    CDllModule m;
    ASSERT_TRUE(m.Load(path.c_str()));
    ASSERT_TRUE(m.Load("kernel32.dll"));
    EXPECT_EQ(nullptr, GetModuleHandleA("Fennick.dll"));
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), m.GetHandle());
}
