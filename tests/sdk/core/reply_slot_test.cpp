// Reply slots: only the answer to the armed request counts, whenever it arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ReplySlot.h"

namespace {

// The defaults matter: a slot that has taken no answer is expected to show an empty text through
// Current.
struct Value {
    int n = 0;
    std::string text;
};

// For waits that are not meant to be cancelled; Wait takes a flag in every case.
const std::atomic<bool> kNoCancel{false};

TEST(ReplySlot, AnswerFromAnotherThreadEndsTheWait)
{
    ReplySlot<Value> slot;
    slot.Arm(7, "1001");
    std::thread t([&] {
        // The pause lets the wait normally begin first, so the answer has to wake it. The limit of
        // 10000 is only an upper bound for a slow machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(slot.Offer(7, "1001", Value{3, "alice"}));
    });
    Value got;
    EXPECT_EQ(slot.Wait(10000, kNoCancel, &got), ReplySlot<Value>::kAnswered);
    t.join();
    EXPECT_EQ(got.n, 3);
    EXPECT_EQ(got.text, "alice");
    EXPECT_FALSE(slot.IsArmed());
}

TEST(ReplySlot, AnswerBeforeTheWaitIsKept)
{
    ReplySlot<Value> slot;
    slot.Arm(8, "1001");
    // No one is waiting yet; the slot stores the value, and the later Wait returns it at once.
    EXPECT_TRUE(slot.Offer(8, "1001", Value{1, "early"}));
    Value got;
    EXPECT_EQ(slot.Wait(10000, kNoCancel, &got), ReplySlot<Value>::kAnswered);
    EXPECT_EQ(got.text, "early");
}

TEST(ReplySlot, UnsolicitedMessageDoesNotSatisfyTheNextRequest)
{
    ReplySlot<Value> slot;
    EXPECT_FALSE(slot.Offer(5, "1001", Value{1, "intruder"}));
    slot.Arm(6, "1001");
    // Filled beforehand to show that a wait that times out does not write to its output.
    Value got{9, "untouched"};
    EXPECT_EQ(slot.Wait(100, kNoCancel, &got), ReplySlot<Value>::kTimedOut);
    EXPECT_EQ(got.text, "untouched");
    EXPECT_EQ(slot.Current().text, "");
}

TEST(ReplySlot, LateAnswerAfterATimeOutIsRefused)
{
    ReplySlot<Value> slot;
    slot.Arm(10, "1001");
    EXPECT_EQ(slot.Wait(50, kNoCancel, nullptr), ReplySlot<Value>::kTimedOut);
    // Timing out also ends the request, so even the matching id and name are refused until the
    // slot is armed again.
    EXPECT_FALSE(slot.Offer(10, "1001", Value{1, "late"}));
    slot.Arm(11, "1001");
    EXPECT_TRUE(slot.Offer(11, "1001", Value{2, "own"}));
    Value got;
    EXPECT_EQ(slot.Wait(10000, kNoCancel, &got), ReplySlot<Value>::kAnswered);
    EXPECT_EQ(got.text, "own");
}

TEST(ReplySlot, SecondAnswerToTheSameRequestIsRefused)
{
    ReplySlot<Value> slot;
    slot.Arm(12, "1001");
    EXPECT_TRUE(slot.Offer(12, "1001", Value{1, "first"}));
    // The first answer closes the request as soon as it is offered, before Wait has collected it,
    // so the second cannot overwrite it.
    EXPECT_FALSE(slot.Offer(12, "1001", Value{2, "second"}));
    Value got;
    EXPECT_EQ(slot.Wait(10000, kNoCancel, &got), ReplySlot<Value>::kAnswered);
    EXPECT_EQ(got.text, "first");
    // Collecting the answer does not clear it; Current still shows it afterwards.
    EXPECT_EQ(slot.Current().text, "first");
}

TEST(ReplySlot, DisarmedSlotRefusesEverything)
{
    ReplySlot<Value> slot;
    slot.Arm(13, "1001");
    slot.Disarm();
    EXPECT_FALSE(slot.Offer(13, "1001", Value{1, "x"}));
}

TEST(ReplySlot, CancelAndWakeEndAWait)
{
    ReplySlot<Value> slot;
    std::atomic<bool> cancel{false};
    slot.Arm(14, "1001");
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The flag is set before the wake, so the woken wait finds it true. In the other order it
        // could look too early and go back to sleep.
        cancel = true;
        slot.Wake();
    });
    EXPECT_EQ(slot.Wait(60000, cancel, nullptr), ReplySlot<Value>::kCancelled);
    t.join();
}

TEST(ReplySlot, ExpectsOnlyWhileArmedAndUnanswered)
{
    ReplySlot<Value> slot;
    EXPECT_FALSE(slot.Expects(0, ""));
    slot.Arm(7, "1003");
    EXPECT_TRUE(slot.Expects(7, "1003"));
    EXPECT_TRUE(slot.Expects(7, "1003")) << "asking takes nothing";
    slot.Disarm();
    EXPECT_FALSE(slot.Expects(7, "1003"));
    slot.Arm(8, "1003");
    // The time-out alone disarms the slot here; there is no Disarm call before the next check.
    EXPECT_EQ(slot.Wait(10, kNoCancel, nullptr), ReplySlot<Value>::kTimedOut);
    EXPECT_FALSE(slot.Expects(8, "1003")) << "a request that gave up expects nothing";
}

struct MatchCase {
    const char* label;
    int32_t id;
    const char* name;
    bool taken;
};

// Googletest finds this by argument-dependent lookup, so it has to be in the namespace of
// MatchCase. Failures then show the label and not the raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.label; }

class ReplySlotMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(ReplySlotMatch, TakesOnlyTheSameIdAndName)
{
    ReplySlot<Value> slot;
    slot.Arm(100, "1002");
    // Expects answers what Offer would do, without taking anything.
    EXPECT_EQ(slot.Expects(GetParam().id, GetParam().name), GetParam().taken);
    EXPECT_EQ(slot.Offer(GetParam().id, GetParam().name, Value{1, "offered"}), GetParam().taken);
    // A refused offer leaves the request open, so the armed pair is still expected after a
    // mismatch.
    EXPECT_EQ(slot.Expects(100, "1002"), !GetParam().taken) << "once answered nothing more is expected";
    Value got;
    // A mismatch has to run into the time-out, so its limit is short; a match returns early and
    // can have a generous one.
    const auto r = slot.Wait(GetParam().taken ? 10000 : 50, kNoCancel, &got);
    EXPECT_EQ(r, GetParam().taken ? ReplySlot<Value>::kAnswered : ReplySlot<Value>::kTimedOut);
}

// Id and name must both be equal in full: -100 does not pass for 100, nor "100" for "1002". The
// labels become test names, so they have no spaces.
INSTANTIATE_TEST_SUITE_P(Offers, ReplySlotMatch,
                         testing::Values(MatchCase{"Same", 100, "1002", true}, MatchCase{"OtherId", 101, "1002", false},
                                         MatchCase{"OtherName", 100, "1003", false},
                                         MatchCase{"NegativeId", -100, "1002", false},
                                         MatchCase{"NamePrefix", 100, "100", false}),
                         [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.label); });

}  // namespace
