// Fennick.dll: one process lock, usable from load on, exclusive across threads, and unchanged by
// KJ_InitLock at any time.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Fennick.h"

namespace {

// How long a thread that should stay blocked is watched, and how long one that should get the
// lock may take at most.
const DWORD kBlockedWatchMs = 300;
const DWORD kAcquireBoundMs = 10000;

// A thread that takes the lock, reports it, and holds it until told to let go.
class Holder {
public:
    Holder()
        : m_taken(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_release(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        m_thread = std::thread([this] {
            KJ_Lock();
            SetEvent(m_taken);
            WaitForSingleObject(m_release, INFINITE);
            m_unlockResult = KJ_Unlock();
        });
    }
    ~Holder()
    {
        Release();
        CloseHandle(m_taken);
        CloseHandle(m_release);
    }
    bool WaitTaken(DWORD ms) { return WaitForSingleObject(m_taken, ms) == WAIT_OBJECT_0; }
    void Release()
    {
        SetEvent(m_release);
        if (m_thread.joinable()) m_thread.join();
    }
    int UnlockResult() const { return m_unlockResult; }

private:
    HANDLE m_taken, m_release;
    std::thread m_thread;
    int m_unlockResult = -1;
};

TEST(Fennick, LockWorksWithoutInitLockFromLoadOn)
{
    // No KJ_InitLock in this process: the lock must still exclude.
    Holder first;
    ASSERT_TRUE(first.WaitTaken(kAcquireBoundMs));
    Holder second;
    EXPECT_FALSE(second.WaitTaken(kBlockedWatchMs));
    first.Release();
    EXPECT_EQ(first.UnlockResult(), 1);
    EXPECT_TRUE(second.WaitTaken(kAcquireBoundMs));
}

TEST(Fennick, InitLockWhileAnotherThreadHoldsItLeavesItHeldAndExclusive)
{
    EXPECT_EQ(KJ_InitLock(), 1);
    Holder holder;
    ASSERT_TRUE(holder.WaitTaken(kAcquireBoundMs));
    // As when a second live view builds its decoder source.
    EXPECT_EQ(KJ_InitLock(), 1);
    EXPECT_EQ(KJ_InitLock(), 1);
    Holder waiter;
    EXPECT_FALSE(waiter.WaitTaken(kBlockedWatchMs));
    holder.Release();
    EXPECT_EQ(holder.UnlockResult(), 1);
    EXPECT_TRUE(waiter.WaitTaken(kAcquireBoundMs));
    waiter.Release();
    EXPECT_EQ(waiter.UnlockResult(), 1);
    // Free again for this thread.
    EXPECT_EQ(KJ_Lock(), 1);
    EXPECT_EQ(KJ_Unlock(), 1);
}

TEST(Fennick, UnlockByAThreadThatDoesNotHoldItIsRefused)
{
    Holder holder;
    ASSERT_TRUE(holder.WaitTaken(kAcquireBoundMs));
    EXPECT_EQ(KJ_Unlock(), 0);
    Holder waiter;
    EXPECT_FALSE(waiter.WaitTaken(kBlockedWatchMs));
    holder.Release();
    EXPECT_TRUE(waiter.WaitTaken(kAcquireBoundMs));
}

TEST(Fennick, SecondTakeOnTheOwningThreadNeedsASecondUnlock)
{
    ASSERT_EQ(KJ_Lock(), 1);
    ASSERT_EQ(KJ_Lock(), 1);
    ASSERT_EQ(KJ_Unlock(), 1);
    Holder waiter;
    EXPECT_FALSE(waiter.WaitTaken(kBlockedWatchMs));
    ASSERT_EQ(KJ_Unlock(), 1);
    EXPECT_TRUE(waiter.WaitTaken(kAcquireBoundMs));
}

struct ExclusionCase {
    int threads;
    int rounds;
    bool initLockEachRound;  // every round calls KJ_InitLock first, as view start-ups would
};

class FennickExclusionTest : public testing::TestWithParam<ExclusionCase> {};

TEST_P(FennickExclusionTest, NoTwoThreadsAreInsideAtOnceAndNoUpdateIsLost)
{
    const ExclusionCase& c = GetParam();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0;  // updated only under the lock, non-atomically
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < c.rounds; ++i) {
                if (c.initLockEachRound) KJ_InitLock();
                KJ_Lock();
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                long v = counter;
                if (i % 64 == 0) Sleep(0);
                counter = v + 1;
                inside.fetch_sub(1);
                KJ_Unlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, long(c.threads) * c.rounds);
}

INSTANTIATE_TEST_SUITE_P(Loads, FennickExclusionTest,
                         testing::Values(ExclusionCase{2, 20000, false}, ExclusionCase{8, 5000, false},
                                         ExclusionCase{8, 5000, true}, ExclusionCase{16, 1000, true}),
                         [](const testing::TestParamInfo<ExclusionCase>& info) {
                             return std::to_string(info.param.threads) + "Threads" +
                                    (info.param.initLockEachRound ? "WithInitLock" : "");
                         });

}  // namespace

TEST(Fennick, IsHeldByCallerOnlyOnTheOwningThreadAndUntilTheLastUnlock)
{
    EXPECT_EQ(KJ_IsHeldByCaller(), 0);
    Holder other;
    ASSERT_TRUE(other.WaitTaken(kAcquireBoundMs));
    EXPECT_EQ(KJ_IsHeldByCaller(), 0) << "another thread holds it";
    other.Release();
    ASSERT_EQ(KJ_Lock(), 1);
    ASSERT_EQ(KJ_Lock(), 1);
    EXPECT_EQ(KJ_IsHeldByCaller(), 1);
    ASSERT_EQ(KJ_Unlock(), 1);
    EXPECT_EQ(KJ_IsHeldByCaller(), 1) << "one level is still held";
    ASSERT_EQ(KJ_Unlock(), 1);
    EXPECT_EQ(KJ_IsHeldByCaller(), 0);
}
