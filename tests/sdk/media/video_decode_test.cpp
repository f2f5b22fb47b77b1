// The decoding step of a live view, driven frame by frame: size codes and picture sizes, the
// limits on incoming frames, the two stream kinds of the frame callback, the flip and U/V-swap
// bits, size changes, window-less views, a failing display, a failing picture allocation,
// a codec that cannot be opened, and restarts that reuse the one decoder unit.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "MediaSource.h"
#include "VidDecSource.h"
#include "frame_recorder.h"
#include "media_test_util.h"

using namespace mediatest;

namespace {

const int kClipWidth = 352, kClipHeight = 288;
const int kCif = 3;  // size code of 352 x 288

HWND MakeWindow(int width, int height)
{
    RECT rc = {0, 0, width, height};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    HWND w = CreateWindowExA(0, "STATIC", "view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, rc.right - rc.left,
                             rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    return w;
}

std::vector<EncodedFrame>& Clip()
{
    static std::vector<EncodedFrame> clip;
    if (clip.empty()) {
        SetCodecAccess();
        clip = EncodeCardClip(kClipWidth, kClipHeight, 12, 10);
    }
    return clip;
}

// A decoder source whose picture buffer carries a guard zone behind it, and whose allocation
// can be made to fail.
class GuardedVidDecSource : public VidDecSource {
public:
    static constexpr size_t kGuard = 4096;
    static constexpr uint8_t kGuardByte = 0x5A;
    using VidDecSource::VidDecSource;

    bool failAllocation = false;
    size_t allocations = 0;

    bool GuardsIntact() const
    {
        for (const auto& b : m_buffers) {
            const uint8_t* g = b.first.get() + b.second;
            for (size_t i = 0; i < kGuard; ++i)
                if (g[i] != kGuardByte) return false;
        }
        return true;
    }

protected:
    std::shared_ptr<uint8_t> NewPicture(size_t bytes) override
    {
        ++allocations;
        if (failAllocation) return std::shared_ptr<uint8_t>();
        std::shared_ptr<uint8_t> p(new uint8_t[bytes + kGuard], std::default_delete<uint8_t[]>());
        std::fill(p.get() + bytes, p.get() + bytes + kGuard, kGuardByte);
        m_buffers.push_back({p, bytes});
        return p;
    }

private:
    std::vector<std::pair<std::shared_ptr<uint8_t>, size_t>> m_buffers;
};

class VidDecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCodecAccess();
        ASSERT_GE(Clip().size(), 12u);
        ASSERT_TRUE(Clip()[0].key);
    }

    // Delivers one frame as the pull loop does: the frame's header is the view's last video
    // header, then the nine values go to the decoder.
    void Deliver(VidDecSource& source, const std::vector<uint8_t>& bytes, bool key, int32_t sizeCode, int32_t rate = 25,
                 uint32_t vflip = 0, uint32_t uvswap = 0, uint32_t frameNo = 1, uint32_t timeStamp = 40)
    {
        std::vector<uint8_t> header = VideoPayload({}, key, timeStamp, frameNo,
                                                   MakeVideoInfo(sizeCode, rate, vflip, uvswap));
        std::memcpy(info.lastVideoHeader, header.data(), stream::kVideoHeaderSize);
        std::vector<uint8_t> data = bytes;
        source.VrtpVideoDeliverFunc(data.empty() ? nullptr : data.data(), uint32_t(data.size()), key ? 1 : 0, sizeCode,
                                    rate, stream::kTagVideo, timeStamp, 0, frameNo);
    }
    void Deliver(VidDecSource& source, const EncodedFrame& f, int32_t sizeCode, int32_t rate = 25, uint32_t vflip = 0,
                 uint32_t uvswap = 0, uint32_t frameNo = 1)
    {
        Deliver(source, f.bytes, f.key, sizeCode, rate, vflip, uvswap, frameNo);
    }
    // The whole clip, numbered from 1.
    void DeliverClip(VidDecSource& source, int32_t sizeCode, size_t count = 0)
    {
        if (count == 0) count = Clip().size();
        for (size_t i = 0; i < count; ++i) Deliver(source, Clip()[i], sizeCode, 25, 0, 0, uint32_t(i + 1));
    }

    MessageBoxRecorder boxes;
    LogCapture log;
    RealPlayInfo info{nullptr};
    FrameRecorder recorder;
};

// ---- sizes ----

struct SizeRow {
    int code, width, height;
};

class VideoSizeTableTest : public VidDecTest, public ::testing::WithParamInterface<SizeRow> {};

// A window-backed view whose display works: drawn and ready (what is on the screen is read back
// by the window tests).
TEST_F(VidDecTest, WindowBackedViewSetsUpItsDisplay)
{
    HWND window = MakeWindow(352, 288);
    ASSERT_NE(window, nullptr);
    VidDecSource source(&info, [&]() { return window; });
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    DeliverClip(source, kCif, 3);
    EXPECT_TRUE(source.DisplayReady());
    EXPECT_EQ(recorder.Count(), 3u);
    EXPECT_TRUE(boxes.Get().empty());
    source.Stop();
    EXPECT_FALSE(source.DisplayReady());
    DestroyWindow(window);
}

// Each size code gives its picture size; the stream's coded size (352 x 288) is scaled into it,
// and the picture buffer is never written beyond width x height x 3 bytes.
TEST_P(VideoSizeTableTest, EveryCodeGivesItsPictureSize)
{
    const SizeRow row = GetParam();
    EXPECT_EQ(VideoSizeTable[row.code].width, row.width);
    EXPECT_EQ(VideoSizeTable[row.code].height, row.height);

    GuardedVidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    Deliver(source, Clip()[0], row.code);
    ASSERT_EQ(recorder.Count(), 1u);
    ReceivedFrame f = recorder.Frames()[0];
    EXPECT_EQ(f.info.width, row.width);
    EXPECT_EQ(f.info.height, row.height);
    EXPECT_EQ(f.info.streamtype, 1);
    EXPECT_EQ(f.info.datalen, row.width * row.height * 3);
    EXPECT_TRUE(source.GuardsIntact());
    ExpectCard(QuadrantColours(f.data, row.width, row.height), "code " + std::to_string(row.code));
    EXPECT_EQ(source.CurrentSizeCode(), row.code);
    source.Stop();
}

INSTANTIATE_TEST_SUITE_P(AllCodes, VideoSizeTableTest,
                         ::testing::Values(SizeRow{0, 160, 120}, SizeRow{1, 176, 144}, SizeRow{2, 320, 240},
                                           SizeRow{3, 352, 288}, SizeRow{4, 640, 480}, SizeRow{5, 720, 288},
                                           SizeRow{6, 720, 576}, SizeRow{7, 704, 576}, SizeRow{8, 704, 288},
                                           SizeRow{9, 352, 576}, SizeRow{10, 800, 600}, SizeRow{11, 1024, 768},
                                           SizeRow{12, 1280, 720}, SizeRow{13, 1600, 1200}, SizeRow{14, 1920, 1080},
                                           SizeRow{15, 432, 240}),
                         [](const ::testing::TestParamInfo<SizeRow>& p) {
                             return "code" + std::to_string(p.param.code);
                         });

// A stream coded larger than its size code says (704 x 576 sent as 160 x 120) is scaled into
// the smaller buffer, not written past it.
TEST_F(VidDecTest, LargerCodedStreamDoesNotOverrunTheBuffer)
{
    std::vector<EncodedFrame> big = EncodeCardClip(704, 576, 2, 10);
    ASSERT_FALSE(big.empty());
    GuardedVidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    Deliver(source, big[0], 0);
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Frames()[0].info.datalen, 160 * 120 * 3);
    EXPECT_TRUE(source.GuardsIntact());
    ExpectCard(QuadrantColours(recorder.Frames()[0].data, 160, 120), "704x576 as 160x120");
}

// ---- limits on incoming frames ----

struct LimitRow {
    const char* name;
    int32_t sizeCode;
    int32_t rate;
    uint32_t length;  // 0: the key frame as coded; otherwise padded with zero bytes to this length
    bool accepted;
};

class FrameLimitTest : public VidDecTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(FrameLimitTest, FrameIsDecodedOrDroppedWithLogLine)
{
    const LimitRow row = GetParam();
    std::vector<uint8_t> bytes = Clip()[0].bytes;
    if (row.length != 0) bytes.resize(row.length, 0);  // trailing zero bytes are valid H.264 padding
    int32_t code = row.sizeCode;

    VidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 0);
    Deliver(source, bytes, true, code, row.rate);

    char line[128];
    std::snprintf(line, sizeof line, "数据包出错 nVideoSize %d,frameRate %d,frameSize %d", int(code), int(row.rate),
                  int(bytes.size()));
    if (row.accepted) {
        ASSERT_EQ(recorder.Count(), 1u);
        ReceivedFrame f = recorder.Frames()[0];
        EXPECT_EQ(f.info.framerate, row.rate);
        EXPECT_EQ(f.info.datalen, int32_t(bytes.size()));
        EXPECT_EQ(f.data, bytes);
        EXPECT_EQ(CountOf(log.Text(), "数据包出错"), 0u);
    } else {
        EXPECT_EQ(recorder.Count(), 0u);
        EXPECT_EQ(CountOf(log.Text(), line), 1u) << log.Text();
        EXPECT_EQ(source.CurrentSizeCode(), -1);  // nothing was set up for it
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FrameLimitTest,
    ::testing::Values(LimitRow{"rate25", kCif, 25, 0, true},
                      // Cameras of 26 to 31 frames a second (the widest the 5-bit field holds)
                      // are decoded like any other.
                      LimitRow{"rate26", kCif, 26, 0, true}, LimitRow{"rate30", kCif, 30, 0, true},
                      LimitRow{"rate31", kCif, 31, 0, true}, LimitRow{"rate32", kCif, 32, 0, false},
                      LimitRow{"rateNegative", kCif, -1, 0, false}, LimitRow{"size15", 15, 25, 0, true},
                      LimitRow{"size16", 16, 25, 0, false}, LimitRow{"sizeNegative", -1, 25, 0, false},
                      LimitRow{"length204800", kCif, 25, 204800, true},
                      LimitRow{"length204801", kCif, 25, 204801, false}),
    [](const ::testing::TestParamInfo<LimitRow>& p) { return std::string(p.param.name); });

// ---- stream kinds ----

struct KindRow {
    const char* name;
    bool callback;
    int kind;
};

class StreamKindTest : public VidDecTest, public ::testing::WithParamInterface<KindRow> {};

// Kind 0 gets exactly the compressed frames that decoded, kind 1 exactly the pictures; other
// kinds, or no callback, get nothing (the frames are still decoded).
TEST_P(StreamKindTest, CallbackGetsOnlyItsKind)
{
    const KindRow row = GetParam();
    VidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    if (row.callback) source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), row.kind);

    // A picture that needs its key frame first decodes to nothing and is not handed out.
    Deliver(source, Clip()[1], kCif, 25, 0, 0, 2);
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(info.queues.GetLastFrameNo(), -1);

    DeliverClip(source, kCif);
    EXPECT_EQ(info.queues.GetLastFrameNo(), int32_t(Clip().size()));
    if (!row.callback || (row.kind != 0 && row.kind != 1)) {
        EXPECT_EQ(recorder.Count(), 0u);
        return;
    }
    std::vector<ReceivedFrame> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), Clip().size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const PlayFrameInfo& f = frames[i].info;
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.streamtype, row.kind);
        EXPECT_EQ(f.width, kClipWidth);
        EXPECT_EQ(f.height, kClipHeight);
        EXPECT_EQ(f.framerate, 25);
        EXPECT_EQ(f.timestamp, 40);
        EXPECT_EQ(f.framenumber, int32_t(i + 1));
        EXPECT_EQ(f.keyframe, Clip()[i].key ? 1 : 0);
        if (row.kind == 0) {
            EXPECT_EQ(frames[i].data, Clip()[i].bytes);
        } else {
            EXPECT_EQ(f.datalen, kClipWidth * kClipHeight * 3);
            ExpectCard(QuadrantColours(frames[i].data, kClipWidth, kClipHeight), "picture");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamKindTest,
                         ::testing::Values(KindRow{"compressed", true, 0}, KindRow{"pictures", true, 1},
                                           KindRow{"unknownKind", true, 2}, KindRow{"noCallback", false, 0}),
                         [](const ::testing::TestParamInfo<KindRow>& p) { return std::string(p.param.name); });

// ---- flip and U/V-swap bits ----

struct FlipRow {
    const char* name;
    uint32_t vflip, uvswap;
};

class FlipBitsTest : public VidDecTest, public ::testing::WithParamInterface<FlipRow> {};

// The bits of the frame's video-info word reach the decoder and, for kind 0, the callback.
TEST_P(FlipBitsTest, BitsTurnAndSwapThePicture)
{
    const FlipRow row = GetParam();
    FrameRecorder compressed;
    VidDecSource pictures(&info), frames(&info);
    ASSERT_EQ(pictures.Start(nullptr), 1);
    ASSERT_EQ(frames.Start(nullptr), 1);
    pictures.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    frames.SetFrameCallback(&FrameRecorder::Callback, compressed.User(), 0);
    Deliver(pictures, Clip()[0], kCif, 25, row.vflip, row.uvswap);
    Deliver(frames, Clip()[0], kCif, 25, row.vflip, row.uvswap);
    ASSERT_EQ(recorder.Count(), 1u);
    ASSERT_EQ(compressed.Count(), 1u);

    PlayFrameInfo p = recorder.Frames()[0].info, c = compressed.Frames()[0].info;
    EXPECT_EQ(p.vflip, 0);
    EXPECT_EQ(p.uvswap, 0);
    EXPECT_EQ(c.vflip, row.vflip);
    EXPECT_EQ(c.uvswap, row.uvswap);

    Quadrants q = QuadrantColours(recorder.Frames()[0].data, kClipWidth, kClipHeight);
    // Turned upside down, the blue quadrant is at the top left; with U and V swapped the red
    // one turns blue-violet (strong blue, little red).
    Rgb topLeft = q.topLeft;
    if (!row.uvswap) {
        EXPECT_TRUE(Near(topLeft, row.vflip ? kCardBlue : kCardRed, kColourTolerance)) << Describe(topLeft);
    } else {
        Rgb from = row.vflip ? Rgb{20, 20, 230} : Rgb{230, 20, 20};
        EXPECT_FALSE(Near(topLeft, from, 60)) << Describe(topLeft);
        if (!row.vflip) {
            EXPECT_GT(topLeft.b, 180) << Describe(topLeft);
            EXPECT_LT(topLeft.r, 100) << Describe(topLeft);
        }
    }
    // White stays white either way.
    EXPECT_TRUE(Near(row.vflip ? q.topRight : q.bottomRight, kCardWhite, kColourTolerance));
}

INSTANTIATE_TEST_SUITE_P(Bits, FlipBitsTest,
                         ::testing::Values(FlipRow{"none", 0, 0}, FlipRow{"vflip", 1, 0}, FlipRow{"uvswap", 0, 1},
                                           FlipRow{"both", 1, 1}),
                         [](const ::testing::TestParamInfo<FlipRow>& p) { return std::string(p.param.name); });

// ---- set-up for a size code ----

TEST_F(VidDecTest, SizeCodeChangeRecreatesPictureSameCodeChangesNothing)
{
    VidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    std::vector<const unsigned char*> pointers;
    recorder.onFrame = [&](const PlayFrameInfo& f) { pointers.push_back(f.data); };

    DeliverClip(source, kCif, 3);
    EXPECT_EQ(source.SizeSetups(), 1);
    ASSERT_EQ(pointers.size(), 3u);
    EXPECT_EQ(pointers[0], pointers[1]);
    EXPECT_EQ(pointers[1], pointers[2]);

    // Size code 2 (320 x 240) from the next key frame on: a new buffer of the new size.
    Deliver(source, Clip()[10], 2, 25, 0, 0, 11);
    EXPECT_EQ(source.SizeSetups(), 2);
    EXPECT_EQ(source.CurrentSizeCode(), 2);
    ASSERT_EQ(recorder.Count(), 4u);
    ReceivedFrame f = recorder.Frames()[3];
    EXPECT_EQ(f.info.width, 320);
    EXPECT_EQ(f.info.height, 240);
    EXPECT_EQ(f.info.datalen, 320 * 240 * 3);
    ExpectCard(QuadrantColours(f.data, 320, 240), "after the change");

    Deliver(source, Clip()[11], 2, 25, 0, 0, 12);
    EXPECT_EQ(source.SizeSetups(), 2);
    ASSERT_EQ(pointers.size(), 5u);
    EXPECT_EQ(pointers[3], pointers[4]);
}

// Frames without data (nothing due) only redraw; they make no callback and set nothing up.
TEST_F(VidDecTest, PassWithoutFrameMakesNoCallback)
{
    VidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    Deliver(source, std::vector<uint8_t>(), false, 0, 0);
    EXPECT_EQ(source.SizeSetups(), 0);
    Deliver(source, Clip()[0], kCif);
    for (int i = 0; i < 5; ++i) Deliver(source, std::vector<uint8_t>(), false, 0, 0);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(source.SizeSetups(), 1);
}

// ---- windows and displays ----

// The plug-in's view has no window: it decodes and delivers without any display or message.
TEST_F(VidDecTest, WindowlessViewDecodesAndDeliversWithoutDisplay)
{
    int asked = 0;
    VidDecSource source(&info, [&]() -> HWND {
        ++asked;
        return nullptr;
    });
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    DeliverClip(source, kCif);
    EXPECT_EQ(recorder.Count(), Clip().size());
    EXPECT_FALSE(source.DisplayReady());
    EXPECT_EQ(asked, 1);  // once, for the one size set-up
    EXPECT_TRUE(boxes.Get().empty());
}

// A decoder source whose display is asked for surfaces larger than DirectDraw allows, so that
// setting it up fails for real.
class FailingDisplaySource : public VidDecSource {
public:
    using VidDecSource::VidDecSource;
    int attempts = 0;

protected:
    int InitDisplay(CDDrawDisplay& display, HWND window, int width, int height) override
    {
        ++attempts;
        return VidDecSource::InitDisplay(display, window, CDDrawDisplay::kMaxSide + 1, height);
    }
};

// A window on which DirectDraw cannot be set up: the messages come once, decoding and delivery
// go on for every frame.
TEST_F(VidDecTest, FailingDisplayNeverStopsDecodingAndWarnsOnce)
{
    HWND window = MakeWindow(200, 150);
    ASSERT_NE(window, nullptr);
    FailingDisplaySource source(&info, [&]() { return window; });
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    DeliverClip(source, kCif);
    EXPECT_EQ(recorder.Count(), Clip().size());
    EXPECT_FALSE(source.DisplayReady());
    EXPECT_EQ(boxes.Count("DirectDraw init failed!"), 1u);
    ASSERT_EQ(boxes.Get().size(), 2u);  // the display's own reason, then the view's message
    EXPECT_EQ(boxes.Get()[0], "Failed to create back buffer surface.");
    EXPECT_EQ(boxes.Get()[1], "DirectDraw init failed!");
    EXPECT_EQ(source.SizeSetups(), 1);  // the size was taken in spite of the display
    EXPECT_EQ(source.attempts, 1);      // and the display is not tried again for every frame

    // A new size tries the display again, without another message in this start.
    Deliver(source, Clip()[10], 2, 25, 0, 0, 11);
    EXPECT_EQ(recorder.Count(), Clip().size() + 1);
    EXPECT_EQ(source.attempts, 2);
    EXPECT_EQ(boxes.Count("DirectDraw init failed!"), 1u);

    // A new start may warn once more.
    source.Stop();
    ASSERT_EQ(source.Start(nullptr), 1);
    DeliverClip(source, kCif, 2);
    EXPECT_EQ(boxes.Count("DirectDraw init failed!"), 2u);
    EXPECT_EQ(recorder.Count(), Clip().size() + 3);
    source.Stop();
    DestroyWindow(window);
}

// ---- failures ----

TEST_F(VidDecTest, NoPictureMemoryWarnsOnceUntilTheSizeChanges)
{
    GuardedVidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    source.failAllocation = true;
    DeliverClip(source, kCif, 5);
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(boxes.Count("CvelkPlayerCtrl VrtpVideoDeliverFunc error"), 1u);
    EXPECT_EQ(source.CurrentSizeCode(), kCif);  // taken all the same: no retry per frame
    EXPECT_EQ(source.allocations, 1u);

    source.failAllocation = false;
    Deliver(source, Clip()[10], 2, 25, 0, 0, 11);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Frames()[0].info.width, 320);
    EXPECT_TRUE(source.GuardsIntact());
}

TEST_F(VidDecTest, NoDecoderUnitShowsMessageAndViewRunsWithoutPictures)
{
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, "not-the-access-text");
    VidDecSource source(&info);
    EXPECT_EQ(source.Start(nullptr), 0);
    SetCodecAccess();
    EXPECT_EQ(boxes.Count("解码器初始化失败！"), 1u);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    DeliverClip(source, kCif, 3);
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_EQ(source.SizeSetups(), 0);

    // The next start of the view opens a unit again.
    source.Stop();
    ASSERT_EQ(source.Start(nullptr), 1);
    DeliverClip(source, kCif, 3);
    EXPECT_EQ(recorder.Count(), 3u);
}

TEST_F(VidDecTest, StopReleasesPictureAndIgnoresFrames)
{
    VidDecSource source(&info);
    ASSERT_EQ(source.Start(nullptr), 1);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 0);
    DeliverClip(source, kCif, 2);
    EXPECT_TRUE(source.HasPicture());
    EXPECT_EQ(source.Stop(), 1);
    EXPECT_FALSE(source.HasPicture());
    EXPECT_EQ(source.CurrentSizeCode(), -1);
    DeliverClip(source, kCif, 2);
    EXPECT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(source.Stop(), 1);  // a second stop changes nothing

    ASSERT_EQ(source.Start(nullptr), 1);
    EXPECT_EQ(source.Start(nullptr), 1);  // already running
    DeliverClip(source, kCif, 2);
    EXPECT_EQ(recorder.Count(), 4u);
    EXPECT_EQ(source.SizeSetups(), 2);
}

// The codec cannot close a unit: a source keeps the unit of its first start for all later
// ones and sets it up again for the size of each start's stream.
TEST_F(VidDecTest, RestartsUseTheFirstStartsDecoderUnitAtAnySize)
{
    constexpr int kStarts = 1000;
    VidDecSource source(&info);
    source.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    const int32_t before = BrannockOpenedUnits(BRANNOCK_KIND_DECODER);
    size_t pictures = 0;
    for (int i = 0; i < kStarts; ++i) {
        ASSERT_EQ(source.Start(nullptr), 1) << "start " << i;
        ASSERT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before + 1) << "start " << i << " opened a unit";
        if (i % 50 == 0 || i == kStarts - 1) {
            const int code = (i / 50) % 2 == 0 ? kCif : 2;  // 352 x 288 or 320 x 240
            Deliver(source, Clip()[0], code, 25, 0, 0, 1);
            ASSERT_EQ(recorder.Count(), ++pictures) << "no picture on start " << i;
            const ReceivedFrame f = recorder.Frames().back();
            EXPECT_EQ(f.info.width, code == kCif ? kClipWidth : 320);
            EXPECT_EQ(f.info.height, code == kCif ? kClipHeight : 240);
            ExpectCard(QuadrantColours(f.data, f.info.width, f.info.height), "after a restart");
        }
        ASSERT_EQ(source.Stop(), 1);
    }
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before + 1);
}

// The base's sink chain: OnFrame stores the last frame and hands it on only while running.
TEST_F(VidDecTest, MediaSourceSinkDeliversOnlyWhileRunning)
{
    struct Sink {
        static void Fn(void* ctx, uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate,
                       uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo)
        {
            static_cast<std::vector<uint32_t>*>(ctx)->push_back(frameNo);
        }
    };
    std::vector<uint32_t> got;
    VidDecSource source(&info);  // any source: the base's OnFrame is what is tested
    source.SetSink(&Sink::Fn, &got);
    MediaFrameRecord initial = source.GetLastFrame();
    EXPECT_EQ(initial.sizeCode, -1);
    EXPECT_EQ(initial.rate, 6);
    EXPECT_EQ(initial.tag, stream::kTagVideo);

    uint8_t byte = 7;
    source.OnFrame(&byte, 1, 1, 3, 25, stream::kTagVideo, 100, 0, 5);  // stopped: nothing
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(source.Start(nullptr), 1);
    MediaSource::FrameSink(&source, &byte, 1, 1, 3, 25, stream::kTagVideo, 100, 0, 6);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], 6u);
    MediaFrameRecord last = source.GetLastFrame();
    EXPECT_EQ(last.data, &byte);
    EXPECT_EQ(last.sizeCode, 3);
    EXPECT_EQ(last.timeStamp, 100u);
    EXPECT_EQ(last.frameNo, 6u);
}

}  // namespace
