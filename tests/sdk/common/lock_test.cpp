// The library's lock and its scoped guard: a guard holds the lock to the end of its scope and
// no longer, on an owned lock and on a bare critical section alike; the lock is recursive; a
// try-enter gives up at once while another thread holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "Lock.h"

namespace {

const DWORD kGuardMs = 10000;  // failure guard of every wait in these tests

// Whether another thread can take the lock now (it gives it back at once).
bool FreeForOthers(CLock& lock)
{
    bool taken = false;
    std::thread other([&] {
        taken = lock.TryEnter();
        if (taken) lock.Leave();
    });
    other.join();
    return taken;
}

TEST(Lock, GuardHoldsTheLockForItsScopeOnly)
{
    CLock lock;
    EXPECT_TRUE(FreeForOthers(lock));
    {
        LockGuard guard(lock);
        EXPECT_FALSE(FreeForOthers(lock));
    }
    EXPECT_TRUE(FreeForOthers(lock));
}

TEST(Lock, HolderMayEnterAgain)
{
    CLock lock;
    {
        LockGuard outer(lock);
        LockGuard inner(lock);
        EXPECT_TRUE(lock.TryEnter());
        lock.Leave();
        EXPECT_FALSE(FreeForOthers(lock));
    }
    // Every entry was given back.
    EXPECT_TRUE(FreeForOthers(lock));
}

// A guard on a critical section its owner makes and deletes itself: a second thread waits
// until the scope ends, and sees what was written under the lock.
TEST(Lock, GuardOnABareCriticalSectionMakesOthersWait)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> value{0};
    std::atomic<int> seen{-1};
    std::thread holder([&] {
        LockGuard guard(cs);
        SetEvent(held);
        WaitForSingleObject(release, kGuardMs);
        value = 1;
    });
    ASSERT_EQ(WaitForSingleObject(held, kGuardMs), WAIT_OBJECT_0);
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    std::thread waiter([&] {
        LockGuard guard(cs);
        seen = value.load();
    });
    SetEvent(release);
    holder.join();
    waiter.join();
    EXPECT_EQ(seen.load(), 1);
    ASSERT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    CloseHandle(held);
    CloseHandle(release);
}

}  // namespace
