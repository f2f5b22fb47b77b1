// CDHVideoSource driven directly: the hand-off of decoded pictures (types, sizes, limiter, video
// on/off, callback), the format record and the log lines. Video is switched on against a
// simulated DVR that accepts the login but streams nothing, so only the pictures a test offers
// reach the source.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <thread>
#include <vector>

#include "DHVideoSource.h"
#include "TestHost.h"
#include "dh_test_util.h"

using namespace dhtest;
using ostrelhost::FrameRecorder;
using ostrelhost::HostFrame;
using ostrelhost::HostObject;

namespace {

// Longer than the limiter needs at its default rate for the frame after the one that opened
// its window (63 ms at 15 frames per second).
constexpr DWORD kGapMs = 120;

// The limiter's clock: the real one, or a test's own time while it sets useFakeClock.
bool g_useFakeClock = false;
DWORD g_fakeNow = 0;
DWORD WINAPI LimiterClock() { return g_useFakeClock ? g_fakeNow : timeGetTime(); }

class DhSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostObject::Instance().Reset();
        g_pHostLogger = HostObject::Instance().Logger();
        source.SetFrameCallback(2, &FrameRecorder::Callback, &frames);
    }
    void TearDown() override
    {
        source.Close();
        peer.Stop();
        g_useFakeClock = false;
    }

    void VideoOn()
    {
        peer.SetAccount(kUser, kPassword);
        ASSERT_TRUE(peer.Start());
        Settings s;
        s.port = peer.Port();
        ASSERT_TRUE(WriteSettings("source.xml", s));
        source.Open(nullptr, L"source.xml");
        EXPECT_EQ(source.EnableMedia(2, 1), 0);
    }

    // A picture offered to the source; the limiter's window is opened first when asked.
    void Offer(int type, int w, int h, size_t length, uint32_t stamp = 1234, int rate = 25)
    {
        picture.assign(length, 0x5A);
        DHPLAY_FRAME_INFO info = {w, h, stamp, type, rate};
        source.OnFrame(0, picture.empty() ? nullptr : picture.data(), int32_t(length), &info);
    }
    void OpenWindow()
    {
        Offer(DHPLAY_PIC_I420, 16, 16, 384);
        if (g_useFakeClock)
            g_fakeNow += kGapMs;
        else
            Sleep(kGapMs);
    }

    DvrPeer peer;  // declared before the source, so it outlives the source's stop
    CDHVideoSource source{CThreadBase::kDefaultStartWaitMs, CDHVideoSource::kDefaultRefusedPauseMs,
                          CDHVideoSource::kDefaultRefusedLimitMs, CDHVideoSource::kDefaultProducerWaitMs,
                          CHostFrameCallback::kDefaultWaitMs, &LimiterClock};
    FrameRecorder frames;
    std::vector<uint8_t> picture;
};

struct PictureCase {
    int type, width, height;
    size_t length;
    bool delivered;
    uint32_t fourcc;
    int bits;
    uint32_t imageSize;
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << "type " << c.type << " " << c.width << "x" << c.height << " length " << c.length;
}

class DhPictureTest : public DhSourceTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(DhPictureTest, DeliveredOnlyWithAKnownTypeAndAWholePicture)
{
    const PictureCase c = GetParam();
    VideoOn();
    OpenWindow();
    const size_t before = frames.Count();
    OstrelVideoFormat was = {};
    ASSERT_EQ(source.GetFormat(2, &was, sizeof was), 0);
    Offer(c.type, c.width, c.height, c.length, 4242, 12);
    OstrelVideoFormat now = {};
    ASSERT_EQ(source.GetFormat(2, &now, sizeof now), 0);
    if (!c.delivered) {
        EXPECT_EQ(frames.Count(), before);
        EXPECT_EQ(std::memcmp(&was, &now, sizeof now), 0) << "a refused picture changes no format field";
        return;
    }
    ASSERT_EQ(frames.Count(), before + 1);
    HostFrame f = frames.Last();
    EXPECT_EQ(f.frame.size, 32u);
    EXPECT_EQ(f.frame.mediaType, 2u);
    EXPECT_EQ(f.frame.formatSize, 28u);
    EXPECT_EQ(f.frame.reserved, 0u);
    EXPECT_EQ(f.frame.timeStamp, 4242u);
    EXPECT_EQ(f.frame.data, picture.data()) << "the picture is handed on without a copy";
    EXPECT_EQ(f.frame.dataLength, uint32_t(c.length));
    EXPECT_EQ(f.user, &frames);
    EXPECT_EQ(f.format.fourcc, c.fourcc);
    EXPECT_EQ(f.format.bitCount, c.bits);
    EXPECT_EQ(f.format.imageSize, c.imageSize);
    EXPECT_EQ(f.format.width, c.width);
    EXPECT_EQ(f.format.height, c.height);
    EXPECT_EQ(f.format.frameRate, 12);
    EXPECT_EQ(std::memcmp(&now, &f.format, sizeof now), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, DhPictureTest,
    ::testing::Values(PictureCase{1, 704, 576, 811008, true, kFourccUYVY, 16, 811008},
                      PictureCase{3, 352, 288, 152064, true, kFourccI420, 12, 152064},
                      PictureCase{7, 320, 240, 307200, true, 0, 32, 307200},
                      // A longer picture is handed on with the length the player gave.
                      PictureCase{3, 352, 288, 160000, true, kFourccI420, 12, 152064},
                      PictureCase{0, 352, 288, 152064, false, 0, 0, 0}, PictureCase{2, 352, 288, 152064, false, 0, 0, 0},
                      PictureCase{8, 352, 288, 152064, false, 0, 0, 0}, PictureCase{-1, 352, 288, 152064, false, 0, 0, 0},
                      PictureCase{3, 0, 288, 152064, false, 0, 0, 0}, PictureCase{3, 352, -2, 152064, false, 0, 0, 0},
                      PictureCase{3, 352, 288, 0, false, 0, 0, 0},
                      // Shorter than its format says: the host would read past its end.
                      PictureCase{1, 704, 576, 811007, false, 0, 0, 0}));

TEST_F(DhSourceTest, NullPictureOrInformationIsIgnored)
{
    VideoOn();
    OpenWindow();
    DHPLAY_FRAME_INFO info = {16, 16, 1, DHPLAY_PIC_I420, 25};
    uint8_t pic[384] = {};
    source.OnFrame(0, nullptr, 384, &info);
    source.OnFrame(0, pic, 384, nullptr);
    EXPECT_EQ(frames.Count(), 0u);
    source.OnFrame(0, pic, 384, &info);
    EXPECT_EQ(frames.Count(), 1u) << "the window was still open for a valid picture";
}

TEST_F(DhSourceTest, FirstPictureAfterCreationIsRefused)
{
    VideoOn();
    Offer(DHPLAY_PIC_I420, 16, 16, 384);
    EXPECT_EQ(frames.Count(), 0u);
    Sleep(kGapMs);
    Offer(DHPLAY_PIC_I420, 16, 16, 384);
    EXPECT_EQ(frames.Count(), 1u);
}

TEST_F(DhSourceTest, VideoOffDeliversNothingButTheFormatFollowsThePictures)
{
    OpenWindow();
    Offer(DHPLAY_PIC_UYVY, 704, 576, 811008);
    EXPECT_EQ(frames.Count(), 0u);
    OstrelVideoFormat f = {};
    ASSERT_EQ(source.GetFormat(2, &f, sizeof f), 0);
    EXPECT_EQ(f.width, 704);
    EXPECT_EQ(f.fourcc, kFourccUYVY);
    EXPECT_EQ(f.imageSize, 811008u);
}

TEST_F(DhSourceTest, NullCallbackStopsTheHandOff)
{
    VideoOn();
    OpenWindow();
    source.SetFrameCallback(2, nullptr, nullptr);
    Offer(DHPLAY_PIC_I420, 16, 16, 384);
    EXPECT_EQ(frames.Count(), 0u);
    Sleep(kGapMs);
    source.SetFrameCallback(1, &FrameRecorder::Callback, &frames);  // another medium: ignored
    Offer(DHPLAY_PIC_I420, 16, 16, 384);
    EXPECT_EQ(frames.Count(), 0u);
}

TEST_F(DhSourceTest, CloseClearsTheCallback)
{
    VideoOn();
    OpenWindow();
    EXPECT_EQ(source.Close(), 0);
    EXPECT_EQ(HostObject::Instance().CountLines(L"logout success!\n"), 1u);
    EXPECT_FALSE(source.HoldsSdkRef());
    EXPECT_FALSE(source.HasPool());
    EXPECT_EQ(source.PlayerPort(), -1);
    source.EnableMedia(2, 1);  // on again, but without a callback
    Offer(DHPLAY_PIC_I420, 16, 16, 384);
    EXPECT_EQ(frames.Count(), 0u);
}

struct RateCase {
    int rate;
    bool passesAfterGap;  // the frame kGapMs after the window opened
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << "rate " << c.rate; }

class DhRateTest : public DhSourceTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(DhRateTest, FormatRateGoesToTheLimiterAndIsStoredAsGiven)
{
    // The limiter runs on the test's clock: the next frame comes exactly kGapMs later.
    g_fakeNow = 500000;
    g_useFakeClock = true;
    VideoOn();
    OstrelVideoFormat want = {28, kFourccI420, GetParam().rate, 1, 2, 12, 3};
    ASSERT_EQ(source.SetFormat(2, &want, sizeof want), 0);
    OstrelVideoFormat f = {};
    ASSERT_EQ(source.GetFormat(2, &f, sizeof f), 0);
    EXPECT_EQ(f.frameRate, GetParam().rate);
    OpenWindow();
    Offer(DHPLAY_PIC_I420, 16, 16, 384);
    EXPECT_EQ(frames.Count(), GetParam().passesAfterGap ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, DhRateTest,
                         ::testing::Values(RateCase{1, false}, RateCase{5, false}, RateCase{15, true},
                                           RateCase{30, true}, RateCase{60, true},
                                           // 0 or less leave the limiter at its rate (15).
                                           RateCase{0, true}, RateCase{-5, true}));

TEST_F(DhSourceTest, SetFormatTakesFourccAndBitsOnly)
{
    OstrelVideoFormat want = {28, 0, 20, 640, 480, 32, 1228800};
    ASSERT_EQ(source.SetFormat(2, &want, sizeof want), 0);
    OstrelVideoFormat f = {};
    ASSERT_EQ(source.GetFormat(2, &f, sizeof f), 0);
    const OstrelVideoFormat expected = {28, 0, 20, 0, 0, 32, 0};
    EXPECT_EQ(std::memcmp(&f, &expected, sizeof f), 0);
}

TEST_F(DhSourceTest, StopWithoutStartReleasesNothingItDoesNotHold)
{
    source.Stop();
    source.Stop();
    EXPECT_EQ(HostObject::Instance().CountLines(L"logout success!\n"), 2u);
    EXPECT_FALSE(source.HoldsSdkRef());
    EXPECT_TRUE(ReadFileBytes(kNetTrace).empty()) << "no network call without a start";
}

// A player that takes nothing, with bounds far longer than the test: the pool fills, the network
// library's thread waits for a free buffer, and a stop then ends at once (the pool's stop frees
// that wait), not when the bounds run out.
TEST(DhSourceStop, StopWhileTheNetworkThreadWaitsOnAFullPoolEndsAtOnce)
{
    HostObject::Instance().Reset();
    g_pHostLogger = HostObject::Instance().Logger();
    DvrPeer peer;
    peer.SetAccount(kUser, kPassword);
    peer.SetClip(Clip(), kClipRate, 10);
    ASSERT_TRUE(peer.Start());
    Settings s;
    s.port = peer.Port();
    ASSERT_TRUE(WriteSettings("blocked.xml", s));
    CDHVideoSource source(CThreadBase::kDefaultStartWaitMs, 5, 120000, 120000);
    source.Open(nullptr, L"blocked.xml");
    SetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", "1");
    ASSERT_EQ(source.EnableMedia(2, 1), 0);
    // Ten buffers in the pool, one with the feeder: far more blocks than that have come.
    ASSERT_TRUE(peer.WaitForBlocksSent(40, 20000));
    Sleep(300);
    HANDLE done = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::thread stopper([&] {
        source.EnableMedia(2, 0);
        SetEvent(done);
    });
    const bool ended = WaitForSingleObject(done, 20000) == WAIT_OBJECT_0;
    SetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", nullptr);
    if (!ended) {
        stopper.detach();
        FAIL() << "the stop waited for the network thread's bounded wait";
    }
    stopper.join();
    CloseHandle(done);
    EXPECT_EQ(HostObject::Instance().CountLines(L"logout success!\n"), 1u);
    EXPECT_FALSE(source.HasPool());
    const std::vector<std::string> stop = TraceCalls(kNetTrace, "DhNetStopRealPlay handle=1 -> 1");
    ASSERT_EQ(stop.size(), 1u);
    peer.Stop();
    g_pHostLogger = nullptr;
}

}  // namespace
