// Frame-rate limiter: decisions against a clock that the test sets, the rate setter, the plain
// functions and one run against the real timeGetTime.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "FrameRateControl.h"

namespace {

DWORD g_now = 0;
DWORD WINAPI FakeClock() { return g_now; }

struct Offer {
    DWORD at;      // clock value when the frame is offered
    int passes;    // expected answer
    uint32_t framesAfter;  // frames in window afterwards
    uint32_t startAfter;   // window start afterwards
};

struct RateCase {
    const char* name;
    int rate;
    std::vector<Offer> offers;
};

class FrameRateLimiterTable : public testing::TestWithParam<RateCase> {};

}  // namespace

TEST_P(FrameRateLimiterTable, DecisionsFollowTheAverageSinceTheWindowStart)
{
    const RateCase& c = GetParam();
    CFrameRateControl ctl(&FakeClock);
    ctl.SetFrameRate(c.rate);
    for (size_t i = 0; i < c.offers.size(); ++i) {
        const Offer& o = c.offers[i];
        g_now = o.at;
        EXPECT_EQ(o.passes, CheckFrameCtl(&ctl)) << c.name << " offer " << i << " at " << o.at;
        EXPECT_EQ(o.framesAfter, ctl.GetFramesInWindow()) << c.name << " offer " << i;
        EXPECT_EQ(o.startAfter, ctl.GetWindowStart()) << c.name << " offer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FrameRateLimiterTable,
    testing::Values(
        // The first frame only opens the window; a frame in the same millisecond is dropped.
        RateCase{"FirstDropped", 15, {{1000, 0, 0, 1000}, {1000, 0, 0, 1000}, {1100, 1, 1, 1000}}},
        // Rate 15: 1000 / 62 = 16 > 15 is dropped, 1000 / 63 = 15 passes.
        RateCase{"Rate15Boundary", 15, {{5000, 0, 0, 5000}, {5062, 0, 0, 5000}, {5063, 1, 1, 5000}}},
        // Each frame passes while the average since the start, counting it, stays within 15.
        RateCase{"Rate15Sequence", 15,
                 {{100, 0, 0, 100},
                  {163, 1, 1, 100},   // 1000 / 63 = 15
                  {225, 0, 1, 100},   // 2000 / 125 = 16
                  {226, 1, 2, 100},   // 2000 / 126 = 15
                  {287, 0, 2, 100},   // 3000 / 187 = 16
                  {288, 1, 3, 100}}},  // 3000 / 188 = 15
        // A frame a second or more after the start passes and restarts the window at its time.
        RateCase{"WindowRestart", 15,
                 {{100, 0, 0, 100}, {1100, 1, 0, 1100}, {1120, 0, 0, 1100}, {1200, 1, 1, 1100}}},
        // After a pause of several seconds the next frame passes and restarts the window.
        RateCase{"LongPause", 5,
                 {{10, 0, 0, 10}, {300, 1, 1, 10}, {8000, 1, 0, 8000}, {8100, 0, 0, 8000}}},
        // Rate 1: one frame per second at most.
        RateCase{"Rate1", 1,
                 {{50, 0, 0, 50},
                  {550, 0, 0, 50},     // 1000 / 500 = 2
                  {551, 1, 1, 50},     // 1000 / 501 = 1
                  {900, 0, 1, 50},     // 2000 / 850 = 2
                  {1050, 0, 1, 50},    // 2000 / 1000 = 2: dropped, so no restart either
                  {2051, 1, 0, 2051}}},  // 2000 / 2001 = 0: passes and restarts
        // Rate 30 (60 is cut to 30): 1000 / 33 = 30 passes, 1000 / 32 = 31 does not.
        RateCase{"Rate60CutTo30", 60, {{40, 0, 0, 40}, {72, 0, 0, 40}, {73, 1, 1, 40}}},
        // The millisecond counter wraps between the window start and the frame.
        RateCase{"ClockWrap", 15,
                 {{0xFFFFFFC0u, 0, 0, 0xFFFFFFC0u},
                  {0xFFFFFFFFu, 1, 1, 0xFFFFFFC0u},   // 63 ms
                  {0x00000010u, 0, 1, 0xFFFFFFC0u},   // 80 ms: 2000 / 80 = 25
                  {0x00000300u, 1, 2, 0xFFFFFFC0u},   // 832 ms: 2000 / 832 = 2
                  {0x000003A8u, 1, 0, 0x000003A8u}}}  // 1000 ms: passes and restarts
        ),
    [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(FrameRateLimiter, SetFrameRateIgnoresNonPositiveAndCutsAbove30)
{
    struct { int in; uint32_t expect; } rows[] = {
        {0, 15}, {-5, 15}, {60, 30}, {30, 30}, {1, 1}, {31, 30}, {20, 20}};
    for (const auto& r : rows) {
        void* h = CreateFrameCtl();
        ASSERT_NE(nullptr, h);
        SetFrameCtlRate(h, r.in);
        EXPECT_EQ(r.expect, static_cast<CFrameRateControl*>(h)->GetFrameRate()) << r.in;
        DestroyFrameCtl(h);
    }
}

TEST(FrameRateLimiter, NullHandleDropsAndIsIgnored)
{
    EXPECT_EQ(0, CheckFrameCtl(nullptr));
    SetFrameCtlRate(nullptr, 10);
    DestroyFrameCtl(nullptr);
}

TEST(FrameRateLimiter, DroppedFramesChangeNothing)
{
    CFrameRateControl ctl(&FakeClock);
    g_now = 500;
    EXPECT_EQ(0, ctl.CanPass());
    g_now = 600;
    EXPECT_EQ(1, ctl.CanPass());  // 1000 / 100 = 10
    for (DWORD t = 601; t < 626; ++t) {
        g_now = t;
        EXPECT_EQ(0, ctl.CanPass()) << t;  // 2000 / (elapsed < 126) > 15
        EXPECT_EQ(1u, ctl.GetFramesInWindow());
        EXPECT_EQ(500u, ctl.GetWindowStart());
    }
    g_now = 626;
    EXPECT_EQ(1, ctl.CanPass());  // 2000 / 126 = 15
    EXPECT_EQ(2u, ctl.GetFramesInWindow());
}

// Over ten simulated seconds of a 60 fps source, the limiter lets at most the rate through
// per window and never starves the host.
TEST(FrameRateLimiter, SixtyFpsSourceIsThinnedToTheRate)
{
    CFrameRateControl ctl(&FakeClock);
    ctl.SetFrameRate(25);
    int passed = 0;
    for (int i = 1; i <= 600; ++i) {
        g_now = 100000 + static_cast<DWORD>(i * 1000 / 60);
        passed += ctl.CanPass();
    }
    EXPECT_GE(passed, 10 * 24);
    EXPECT_LE(passed, 10 * 26);
}

TEST(FrameRateLimiter, RealClockFirstFrameOpensTheWindow)
{
    void* h = CreateFrameCtl();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, CheckFrameCtl(h));
    EXPECT_NE(0u, static_cast<CFrameRateControl*>(h)->GetWindowStart());
    Sleep(150);  // more than 1000 / 15 ms: the next frame passes at the default rate
    EXPECT_EQ(1, CheckFrameCtl(h));
    DestroyFrameCtl(h);
}
