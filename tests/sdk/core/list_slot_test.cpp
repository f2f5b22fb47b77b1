// List slots: only the answer to the armed list request replaces the list; every change of the
// list gives it a new version, and a copy for an older version is refused without touching the
// caller's vector. Notice slots keep the newest value.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ListSlot.h"

namespace {

const std::atomic<bool> kNoCancel{false};

TEST(RetList, AnswerToTheArmedRequestReplacesTheListAndReportsItsVersion)
{
    RetList<int> slot;
    slot.Arm(4, "1002");
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(slot.OfferList(4, "1002", {7, 8, 9}));
    });
    ListAnswer answer;
    ASSERT_EQ(slot.Wait(10000, kNoCancel, &answer), RetList<int>::kAnswered);
    t.join();
    EXPECT_EQ(answer.count, 3u);
    EXPECT_EQ(answer.generation, 1u);
    std::vector<int> copy;
    ASSERT_TRUE(slot.CopyIfVersion(answer.generation, copy));
    EXPECT_EQ(copy, (std::vector<int>{7, 8, 9}));
}

struct RefusedCase {
    const char* name;
    bool arm;            // a request is armed (id 20, "1003")
    int32_t id;          // the offered message
    const char* command;
};

class RetListRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(RetListRefuses, AnythingButTheArmedAnswerAndLeavesTheListAsItWas)
{
    const RefusedCase& c = GetParam();
    RetList<int> slot;
    slot.Arm(1, "1003");
    ASSERT_TRUE(slot.OfferList(1, "1003", {1}));
    ListAnswer first;
    ASSERT_EQ(slot.Wait(1000, kNoCancel, &first), RetList<int>::kAnswered);
    if (c.arm) slot.Arm(20, "1003");
    EXPECT_FALSE(slot.OfferList(c.id, c.command, {5, 6}));
    EXPECT_EQ(slot.Size(), 1u);
    EXPECT_EQ(slot.Generation(), first.generation);
    if (c.arm) {
        ListAnswer none{99, 99};
        EXPECT_EQ(slot.Wait(50, kNoCancel, &none), RetList<int>::kTimedOut);
        EXPECT_EQ(none.count, 99u);  // not written on a time-out
    }
    std::vector<int> copy;
    ASSERT_TRUE(slot.CopyIfVersion(first.generation, copy));
    EXPECT_EQ(copy, std::vector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(Cases, RetListRefuses,
                         testing::Values(RefusedCase{"UnsolicitedNothingArmed", false, 77, "1003"},
                                         RefusedCase{"SecondAnswerOfTheSameRequest", false, 1, "1003"},
                                         RefusedCase{"EarlierRequestsId", true, 1, "1003"},
                                         RefusedCase{"OtherName", true, 20, "1002"}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(RetList, LateAnswerAfterATimeOutIsRefused)
{
    RetList<int> slot;
    slot.Arm(30, "1002");
    EXPECT_EQ(slot.Wait(30, kNoCancel, nullptr), RetList<int>::kTimedOut);
    EXPECT_FALSE(slot.OfferList(30, "1002", {1, 2}));
    EXPECT_EQ(slot.Size(), 0u);
    EXPECT_EQ(slot.Generation(), 0u);
    // The next request is not answered by it either: it waits for its own answer.
    slot.Arm(31, "1002");
    EXPECT_EQ(slot.Wait(30, kNoCancel, nullptr), RetList<int>::kTimedOut);
}

TEST(RetList, ClearMakesANewVersionAndOldCopiesAreRefused)
{
    RetList<int> slot;
    slot.Arm(2, "1003");
    ASSERT_TRUE(slot.OfferList(2, "1003", {3, 4}));
    ListAnswer answer;
    ASSERT_EQ(slot.Wait(1000, kNoCancel, &answer), RetList<int>::kAnswered);
    slot.Clear();
    EXPECT_EQ(slot.Size(), 0u);
    EXPECT_EQ(slot.Generation(), answer.generation + 1);
    std::vector<int> copy{42};
    EXPECT_FALSE(slot.CopyIfVersion(answer.generation, copy));
    EXPECT_EQ(copy, std::vector<int>{42});
    EXPECT_TRUE(slot.CopyIfVersion(answer.generation + 1, copy));
    EXPECT_TRUE(copy.empty());
}

TEST(RetList, ReplacementBetweenCountAndCopyIsRefused)
{
    RetList<int> slot;
    slot.Arm(5, "1002");
    ASSERT_TRUE(slot.OfferList(5, "1002", {1, 2, 3}));
    ListAnswer reported;
    ASSERT_EQ(slot.Wait(1000, kNoCancel, &reported), RetList<int>::kAnswered);
    // A later query's answer replaces the list; a copy for the first count must not be made.
    slot.Arm(6, "1002");
    ASSERT_TRUE(slot.OfferList(6, "1002", {9}));
    ListAnswer second;
    ASSERT_EQ(slot.Wait(1000, kNoCancel, &second), RetList<int>::kAnswered);
    std::vector<int> copy;
    EXPECT_FALSE(slot.CopyIfVersion(reported.generation, copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(slot.CopyIfVersion(second.generation, copy));
    EXPECT_EQ(copy, std::vector<int>{9});
}

TEST(RetList, StaleAnswersRacingTheRightOneNeverLand)
{
    // A thread keeps offering answers of earlier requests while the right one arrives.
    RetList<int> slot;
    for (int round = 0; round < 50; ++round) {
        const int32_t id = 100 + round;
        slot.Arm(id, "1003");
        std::atomic<bool> stop{false};
        std::thread stale([&] {
            while (!stop.load()) EXPECT_FALSE(slot.OfferList(id - 1, "1003", {-1, -1}));
        });
        std::thread right([&] { EXPECT_TRUE(slot.OfferList(id, "1003", {round})); });
        ListAnswer answer;
        ASSERT_EQ(slot.Wait(10000, kNoCancel, &answer), RetList<int>::kAnswered);
        right.join();
        stop = true;
        stale.join();
        std::vector<int> copy;
        ASSERT_TRUE(slot.CopyIfVersion(answer.generation, copy));
        ASSERT_EQ(copy, std::vector<int>{round});
    }
}

TEST(NoticeSlot, KeepsTheNewestValueAndCountsMessages)
{
    NoticeSlot<std::string> slot;
    EXPECT_EQ(slot.Current(), "");
    EXPECT_EQ(slot.Stores(), 0u);
    slot.Store("a");
    slot.Store("b");
    EXPECT_EQ(slot.Current(), "b");
    EXPECT_EQ(slot.Stores(), 2u);
}

}  // namespace
