// The video output both plug-in sources are built on: the format record a new source reports,
// the format entries' argument checks and what they take, the output hooks around a format
// change, the video switch over the source's start and stop (a failed start leaves video off),
// the restart after a settings change, the hand-off of a picture to the host and the close.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OstrelVideoOutput.h"

namespace {

DWORD g_now = 1000;
DWORD WINAPI TestClock() { return g_now; }

// A source whose start, stop and output hooks only record their calls, and whose start fails
// while startResult is set.
class CountingSource : public COstrelVideoOutput {
public:
    CountingSource() : COstrelVideoOutput(CThreadBase::kDefaultStartWaitMs, &TestClock) {}
    ~CountingSource() override { Close(); }

    int Start() override
    {
        calls.push_back("start");
        return startResult;
    }
    void Stop() override { calls.push_back("stop"); }
    void ReleaseOutput() override { calls.push_back("release"); }
    int InitOutput() override
    {
        calls.push_back("init");
        return 1;
    }

    using COstrelVideoOutput::DeliverPicture;
    using COstrelVideoOutput::LetFramePass;
    using COstrelVideoOutput::RestartVideo;

    int startResult = 0;
    std::vector<std::string> calls;
};

struct Received {
    OstrelFrame frame;
    OstrelVideoFormat format;  // what the frame's format pointer showed during the call
};

void __stdcall Record(const OstrelFrame* frame, void* user)
{
    Received r;
    r.frame = *frame;
    std::memcpy(&r.format, frame->format, sizeof r.format);
    static_cast<std::vector<Received>*>(user)->push_back(r);
}

OstrelPicture Picture(const uint8_t* data, uint32_t length, int32_t w, int32_t h, uint32_t fourcc, int32_t bits)
{
    OstrelPicture p;
    p.data = data;
    p.length = length;
    p.width = w;
    p.height = h;
    p.fourcc = fourcc;
    p.bitCount = bits;
    p.timeStamp = 4242;
    p.hasFrameRate = false;
    p.frameRate = 0;
    return p;
}

OstrelVideoFormat Format(const COstrelVideoOutput& out)
{
    OstrelVideoFormat f;
    std::memset(&f, 0xCC, sizeof f);
    EXPECT_EQ(out.GetFormat(OSTREL_MEDIA_VIDEO, &f, sizeof f), 0);
    return f;
}

class VideoOutputTest : public testing::Test {
protected:
    void SetUp() override { g_now = 1000; }

    CountingSource source;
    std::vector<Received> frames;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 48 * 3, 0x5A);
};

TEST_F(VideoOutputTest, ANewSourceReportsI420At15FramesPerSecondWithVideoOff)
{
    const OstrelVideoFormat f = Format(source);
    const OstrelVideoFormat expected = {28, OstrelFourCC('I', '4', '2', '0'), 15, 0, 0, 12, 0};
    EXPECT_EQ(std::memcmp(&f, &expected, sizeof f), 0);
    EXPECT_EQ(expected.fourcc, 0x30323449u);
    ASSERT_NE(source.FrameCtl(), nullptr);
    EXPECT_EQ(static_cast<CFrameRateControl*>(source.FrameCtl())->GetFrameRate(), 15u);
    EXPECT_FALSE(source.VideoOn());
    EXPECT_TRUE(source.calls.empty());
}

struct FormatArgs {
    const char* name;
    int32_t kind;
    uint32_t size;
    bool nullRecord;
    int32_t result;
};

class VideoOutputFormatArgs : public VideoOutputTest, public testing::WithParamInterface<FormatArgs> {};

TEST_P(VideoOutputFormatArgs, BothFormatEntriesCheckKindRecordAndSize)
{
    const FormatArgs& c = GetParam();
    OstrelVideoFormat want = {28, 0, 20, 640, 480, 32, 1228800};
    OstrelVideoFormat got;
    std::memset(&got, 0xCC, sizeof got);
    const OstrelVideoFormat untouched = got;
    EXPECT_EQ(source.SetFormat(c.kind, c.nullRecord ? nullptr : &want, c.size), c.result);
    EXPECT_EQ(source.GetFormat(c.kind, c.nullRecord ? nullptr : &got, c.size), c.result);
    if (c.result != 0) {
        EXPECT_EQ(std::memcmp(&got, &untouched, sizeof got), 0) << "a refused GetFormat writes nothing";
        const OstrelVideoFormat f = Format(source);
        EXPECT_EQ(f.frameRate, 15) << "a refused SetFormat takes nothing";
        EXPECT_EQ(f.bitCount, 12);
        EXPECT_TRUE(source.calls.empty());
        return;
    }
    // Rate, FourCC and bit count are taken; width, height and image size stay.
    const OstrelVideoFormat expected = {28, 0, 20, 0, 0, 32, 0};
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
    EXPECT_EQ(static_cast<CFrameRateControl*>(source.FrameCtl())->GetFrameRate(), 20u);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"release", "init"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoOutputFormatArgs,
                         testing::Values(FormatArgs{"Video", 2, 28, false, 0}, FormatArgs{"Audio", 1, 28, false, -1},
                                         FormatArgs{"Size0", 2, 0, false, -1},
                                         FormatArgs{"Size204", 2, 204, false, -1},
                                         FormatArgs{"SizeHuge", 2, 0xFFFFFFFFu, false, -1},
                                         FormatArgs{"Null", 2, 28, true, -1}),
                         [](const testing::TestParamInfo<FormatArgs>& i) { return std::string(i.param.name); });

struct RateArgs {
    int32_t rate;
    uint32_t limiterRate;
};

class VideoOutputRates : public VideoOutputTest, public testing::WithParamInterface<RateArgs> {};

TEST_P(VideoOutputRates, TheRecordKeepsTheRateAsGivenAndTheLimiterItsBounds)
{
    OstrelVideoFormat want = {28, 0, GetParam().rate, 0, 0, 24, 0};
    ASSERT_EQ(source.SetFormat(2, &want, sizeof want), 0);
    EXPECT_EQ(Format(source).frameRate, GetParam().rate);
    EXPECT_EQ(static_cast<CFrameRateControl*>(source.FrameCtl())->GetFrameRate(), GetParam().limiterRate);
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoOutputRates,
                         testing::Values(RateArgs{1, 1}, RateArgs{30, 30}, RateArgs{60, 30}, RateArgs{0, 15},
                                         RateArgs{-5, 15}));

TEST_F(VideoOutputTest, TheOutputHooksRunOnlyWhenFourccOrBitCountChange)
{
    OstrelVideoFormat same = {28, kOstrelFourccI420, 25, 1, 2, 12, 3};
    ASSERT_EQ(source.SetFormat(2, &same, sizeof same), 0);
    EXPECT_TRUE(source.calls.empty()) << "rate alone is no format change";
    OstrelVideoFormat bits = same;
    bits.bitCount = 16;
    ASSERT_EQ(source.SetFormat(2, &bits, sizeof bits), 0);
    OstrelVideoFormat fourcc = bits;
    fourcc.fourcc = OstrelFourCC('U', 'Y', 'V', 'Y');
    ASSERT_EQ(source.SetFormat(2, &fourcc, sizeof fourcc), 0);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"release", "init", "release", "init"}));
    const OstrelVideoFormat f = Format(source);
    EXPECT_EQ(f.fourcc, OstrelFourCC('U', 'Y', 'V', 'Y'));
    EXPECT_EQ(f.bitCount, 16);
    EXPECT_EQ(f.frameRate, 25);
}

TEST_F(VideoOutputTest, TheSwitchStartsAndStopsOnlyOnAChangeOfVideo)
{
    EXPECT_EQ(source.EnableMedia(1, 1), 0);  // another medium: ignored
    EXPECT_TRUE(source.calls.empty());
    EXPECT_EQ(source.EnableMedia(2, 0), 0);  // already off
    EXPECT_TRUE(source.calls.empty());
    EXPECT_EQ(source.EnableMedia(2, 7), 0);
    EXPECT_TRUE(source.VideoOn());
    EXPECT_EQ(source.EnableMedia(2, 1), 0);  // already on
    EXPECT_EQ(source.EnableMedia(1, 0), 0);  // another medium: ignored
    EXPECT_TRUE(source.VideoOn());
    EXPECT_EQ(source.EnableMedia(2, 0), 0);
    EXPECT_FALSE(source.VideoOn());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(VideoOutputTest, AFailedStartIsStoppedAndLeavesVideoOffSoTheNextOnTriesAgain)
{
    source.startResult = -1;
    EXPECT_EQ(source.EnableMedia(2, 1), -1);
    EXPECT_FALSE(source.VideoOn());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start", "stop"}));
    source.startResult = 0;
    EXPECT_EQ(source.EnableMedia(2, 1), 0);
    EXPECT_TRUE(source.VideoOn());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start", "stop", "start"}));
}

TEST_F(VideoOutputTest, ARestartStopsAndStartsRunningVideoOnlyAndAFailedOneSwitchesItOff)
{
    source.RestartVideo();
    EXPECT_TRUE(source.calls.empty()) << "video off: nothing to restart";
    ASSERT_EQ(source.EnableMedia(2, 1), 0);
    source.RestartVideo();
    EXPECT_TRUE(source.VideoOn());
    source.startResult = -1;
    source.RestartVideo();
    EXPECT_FALSE(source.VideoOn());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start", "stop", "start", "stop", "start", "stop"}));
}

TEST_F(VideoOutputTest, APictureGoesToTheHostInPlaceWithTheFormatItSet)
{
    source.SetFrameCallback(2, &Record, &frames);
    ASSERT_EQ(source.EnableMedia(2, 1), 0);
    source.DeliverPicture(Picture(bytes.data(), uint32_t(bytes.size()), 64, 48, 0, 24));
    ASSERT_EQ(frames.size(), 1u);
    const Received& r = frames[0];
    EXPECT_EQ(r.frame.size, 32u);
    EXPECT_EQ(r.frame.mediaType, 2u);
    EXPECT_EQ(r.frame.formatSize, 28u);
    EXPECT_EQ(r.frame.timeStamp, 4242u);
    EXPECT_EQ(r.frame.reserved, 0u);
    EXPECT_EQ(r.frame.data, bytes.data()) << "the picture is handed on in place";
    EXPECT_EQ(r.frame.dataLength, uint32_t(bytes.size()));
    // The rate stays where the picture brings none.
    const OstrelVideoFormat expected = {28, 0, 15, 64, 48, 24, 64 * 48 * 3};
    EXPECT_EQ(std::memcmp(&r.format, &expected, sizeof expected), 0);
    const OstrelVideoFormat now = Format(source);
    EXPECT_EQ(std::memcmp(&now, &expected, sizeof expected), 0) << "the frame points at the source's own record";
}

TEST_F(VideoOutputTest, APictureWithARateSetsItAndTheImageSizeFollowsTheBitCount)
{
    source.SetFrameCallback(2, &Record, &frames);
    ASSERT_EQ(source.EnableMedia(2, 1), 0);
    OstrelPicture p = Picture(bytes.data(), 1234, 16, 10, OstrelFourCC('U', 'Y', 'V', 'Y'), 16);
    p.hasFrameRate = true;
    p.frameRate = 0;  // taken as it stands, also 0
    source.DeliverPicture(p);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.dataLength, 1234u) << "the frame's length is the picture's, not the image size";
    const OstrelVideoFormat expected = {28, OstrelFourCC('U', 'Y', 'V', 'Y'), 0, 16, 10, 16, 320};
    EXPECT_EQ(std::memcmp(&frames[0].format, &expected, sizeof expected), 0);
    // I420: twelve bits a pixel.
    source.DeliverPicture(Picture(bytes.data(), 240, 16, 10, kOstrelFourccI420, 12));
    EXPECT_EQ(Format(source).imageSize, 240u);
}

TEST_F(VideoOutputTest, WithVideoOffOrWithoutACallbackAPictureOnlySetsTheFormat)
{
    source.DeliverPicture(Picture(bytes.data(), 100, 8, 4, 0, 24));  // no callback, video off
    source.SetFrameCallback(2, &Record, &frames);
    source.DeliverPicture(Picture(bytes.data(), 100, 10, 5, 0, 24));  // video off
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(Format(source).width, 10);
    EXPECT_EQ(Format(source).imageSize, 150u);
    source.SetFrameCallback(1, nullptr, nullptr);  // another medium: the video callback stays
    ASSERT_EQ(source.EnableMedia(2, 1), 0);
    source.DeliverPicture(Picture(bytes.data(), 100, 10, 5, 0, 24));
    EXPECT_EQ(frames.size(), 1u);
    source.SetFrameCallback(2, nullptr, nullptr);
    source.DeliverPicture(Picture(bytes.data(), 100, 10, 5, 0, 24));
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(VideoOutputTest, CloseStopsAndClearsTheCallbackButLeavesTheSwitch)
{
    source.SetFrameCallback(2, &Record, &frames);
    ASSERT_EQ(source.EnableMedia(2, 1), 0);
    EXPECT_EQ(source.Close(), 0);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start", "stop", "release"}));
    EXPECT_TRUE(source.VideoOn());
    source.DeliverPicture(Picture(bytes.data(), 100, 10, 5, 0, 24));
    EXPECT_TRUE(frames.empty());
}

TEST_F(VideoOutputTest, TheLimiterRunsOnTheSourcesClockAtTheFormatsRate)
{
    EXPECT_FALSE(source.LetFramePass()) << "the first picture opens the window";
    g_now += 50;  // 1 frame in 50 ms is 20 a second: above 15
    EXPECT_FALSE(source.LetFramePass());
    g_now += 20;  // 1 in 70 ms: 14 a second
    EXPECT_TRUE(source.LetFramePass());
    OstrelVideoFormat want = {28, kOstrelFourccI420, 30, 0, 0, 12, 0};
    ASSERT_EQ(source.SetFormat(2, &want, sizeof want), 0);
    g_now += 30;  // 2 in 100 ms: 20 a second, within 30
    EXPECT_TRUE(source.LetFramePass());
}

}  // namespace
