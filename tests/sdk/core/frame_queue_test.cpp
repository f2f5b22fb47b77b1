// Frame queues: frame-number check, overflow policy, pool reuse, timed release (also across
// the wrap of the 32-bit tick), audio bounds and clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "FrameQueue.h"

namespace {

// A clock that tests set by hand.
struct FakeClock {
    std::atomic<uint32_t> now{0};
    TickClock Fn()
    {
        return [this] { return now.load(); };
    }
};

void SetHeader(VideoFrame* f, uint32_t frameNo, bool key, uint32_t timeStamp = 0)
{
    stream::PutU32(f->header, stream::kTagVideo);
    stream::PutU32(f->header + stream::kVideoTimeStampOffset, timeStamp);
    stream::PutU32(f->header + stream::kVideoFrameNoOffset, frameNo);
    stream::PutU32(f->header + stream::kVideoFlagsOffset, key ? stream::kVideoKeyFlag : 0);
}

VideoFrame* MakeFrame(CFrameQueue& q, uint32_t frameNo, bool key, uint32_t timeStamp = 0)
{
    VideoFrame* f = q.GetVideoBuffer();
    EXPECT_NE(f, nullptr);
    if (f) SetHeader(f, frameNo, key, timeStamp);
    return f;
}

// ------------------------------------------------------------------ frame-number check

struct FrameNoCase {
    const char* name;
    int64_t last;  // -1: nothing decoded yet
    uint32_t number;
    bool key;
    bool accepted;
};

std::ostream& operator<<(std::ostream& o, const FrameNoCase& c) { return o << c.name; }

class FrameNoCheck : public testing::TestWithParam<FrameNoCase> {};

TEST_P(FrameNoCheck, AcceptsOnlyTheNextNumberOrAKeyFrame)
{
    const FrameNoCase& c = GetParam();
    FakeClock clock;
    CFrameQueue q(clock.Fn());
    if (c.last >= 0) q.SetLastFrameNo(static_cast<uint32_t>(c.last));
    VideoFrame* f = MakeFrame(q, c.number, c.key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(q.CheckFrameNo(f), c.accepted);

    // The same decision through a timed pop: a refused frame is freed, not handed out and not
    // pooled; an accepted one is handed out.
    clock.now = 1000;
    ASSERT_TRUE(q.PushVideo(f));
    VideoFrame* popped = q.PopVideo(0, 0);
    EXPECT_EQ(popped != nullptr, c.accepted);
    EXPECT_EQ(q.VideoCount(), 0u);
    EXPECT_EQ(q.VideoPoolCount(), 0u);
    q.FreeVideo(popped);
    q.ClearVideo();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameNoCheck,
    testing::Values(
        FrameNoCase{"NothingDecodedAcceptsAny", -1, 4711, false, true},
        FrameNoCase{"NothingDecodedAcceptsZero", -1, 0, false, true},
        FrameNoCase{"RepeatRefused", 100, 100, false, false},
        FrameNoCase{"RepeatRefusedEvenAsKey", 100, 100, true, false},
        FrameNoCase{"NextAccepted", 100, 101, false, true},
        FrameNoCase{"GapNonKeyRefused", 100, 105, false, false},
        FrameNoCase{"GapKeyAccepted", 100, 105, true, true},
        FrameNoCase{"BackwardsNonKeyRefused", 100, 99, false, false},
        FrameNoCase{"BackwardsKeyAccepted", 100, 99, true, true},
        FrameNoCase{"WrapToZeroAccepted", 262143, 0, false, true},
        FrameNoCase{"WrapToZeroKeyAccepted", 262143, 0, true, true},
        FrameNoCase{"WrapSkippingZeroNonKeyRefused", 262143, 1, false, false},
        FrameNoCase{"AfterZeroNextAccepted", 0, 1, false, true},
        FrameNoCase{"AfterZeroRepeatRefused", 0, 0, false, false},
        FrameNoCase{"AfterZeroGapNonKeyRefused", 0, 7, false, false},
        FrameNoCase{"OnlyLow18BitsCount", 100, 0xFFFC0000u | 101u, false, true},
        FrameNoCase{"LastStoredWithLow18Bits", 0x40000 | 7, 8, false, true}),
    [](const testing::TestParamInfo<FrameNoCase>& i) { return std::string(i.param.name); });

TEST(FrameQueue, ClearVideoForgetsTheLastDecodedNumber)
{
    CFrameQueue q;
    EXPECT_EQ(q.GetLastFrameNo(), -1);
    q.SetLastFrameNo(0);
    EXPECT_EQ(q.GetLastFrameNo(), 0);
    q.ClearVideo();
    EXPECT_EQ(q.GetLastFrameNo(), -1);
}

// A stream that runs through the wrap plays on: 262,142, 262,143, 0, 1 all pass in order.
TEST(FrameQueue, VideoPlaysOnThroughTheFrameNumberWrap)
{
    FakeClock clock;
    CFrameQueue q(clock.Fn());
    const uint32_t numbers[] = {262142, 262143, 0, 1, 2};
    for (uint32_t n : numbers) ASSERT_TRUE(q.PushVideo(MakeFrame(q, n, n == 262142)));
    clock.now = 5000;
    for (uint32_t n : numbers) {
        VideoFrame* f = q.PopVideo(0, 0);
        ASSERT_NE(f, nullptr) << "frame " << n;
        EXPECT_EQ(f->FrameNo(), n);
        q.SetLastFrameNo(f->FrameNo());
        q.FreeVideo(f);
    }
    q.ClearVideo();
}

// ------------------------------------------------------------------ video overflow

struct OverflowCase {
    const char* name;
    std::vector<int> keyPositions;  // 1-based positions among the 40 queued frames
    size_t expectQueued;            // after the 41st push
    uint32_t expectHead;            // frame number at the head afterwards (queued frames are 1..40, new is 41)
    size_t expectPooled;
};

std::ostream& operator<<(std::ostream& o, const OverflowCase& c) { return o << c.name; }

class VideoOverflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(VideoOverflow, RestartsAtAKeyFrame)
{
    const OverflowCase& c = GetParam();
    CFrameQueue q;
    for (uint32_t n = 1; n <= 40; ++n) {
        bool key = false;
        for (int k : c.keyPositions) key = key || k == static_cast<int>(n);
        ASSERT_TRUE(q.PushVideo(MakeFrame(q, n, key)));
    }
    ASSERT_EQ(q.VideoCount(), 40u);
    ASSERT_TRUE(q.PushVideo(MakeFrame(q, 41, false)));
    EXPECT_EQ(q.VideoCount(), c.expectQueued);
    EXPECT_EQ(q.VideoPoolCount(), c.expectPooled);

    // The queue now starts at the expected frame and holds the rest in order.
    std::vector<uint32_t> order;
    VideoFrame* f;
    while ((f = q.PopVideo(-1, 0)) != nullptr) {
        order.push_back(f->FrameNo());
        q.SetLastFrameNo(f->FrameNo());
        q.FreeVideo(f);
    }
    ASSERT_EQ(order.size(), c.expectQueued);
    EXPECT_EQ(order.front(), c.expectHead);
    // The kept frames run without a gap from the head to the new frame.
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], c.expectHead + i);
    EXPECT_EQ(order.back(), 41u);
    q.ClearVideo();
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoOverflow,
    testing::Values(
        // The frames behind the oldest one up to the next key frame depend on what is dropped.
        OverflowCase{"KeyAtTen", {10}, 32, 10, 9},
        OverflowCase{"KeyAtOneAndTwenty", {1, 20}, 22, 20, 19},
        OverflowCase{"KeyOnlyAtHead", {1}, 1, 41, 40},
        OverflowCase{"NoKeyFrame", {}, 1, 41, 40},
        OverflowCase{"KeyAtTwo", {2, 3}, 40, 2, 1},
        OverflowCase{"KeyAtForty", {40}, 2, 40, 39}),
    [](const testing::TestParamInfo<OverflowCase>& i) { return std::string(i.param.name); });

TEST(FrameQueue, VideoQueueNeverHoldsMoreThanForty)
{
    CFrameQueue q;
    for (uint32_t n = 0; n < 500; ++n) {
        ASSERT_TRUE(q.PushVideo(MakeFrame(q, n, n % 7 == 0)));
        ASSERT_LE(q.VideoCount(), 40u);
    }
    // Buffers cycle through the pool: far fewer than 500 exist.
    EXPECT_LE(q.VideoCount() + q.VideoPoolCount(), 42u);
    q.ClearVideo();
    EXPECT_EQ(q.VideoCount() + q.VideoPoolCount(), 0u);
}

// ------------------------------------------------------------------ pool reuse

struct VideoPoolCase {
    size_t pooled;
    bool reused;
};

std::ostream& operator<<(std::ostream& o, const VideoPoolCase& c) { return o << "pooled " << c.pooled; }

class VideoPoolReuse : public testing::TestWithParam<VideoPoolCase> {};

TEST_P(VideoPoolReuse, TakesTheBackOnlyWhenTwoOrMoreAreFree)
{
    const VideoPoolCase& c = GetParam();
    CFrameQueue q;
    std::vector<VideoFrame*> frames;
    for (size_t i = 0; i < c.pooled; ++i) frames.push_back(q.GetVideoBuffer());
    // Dirty each buffer, then return them: each goes to the front, so the first returned
    // ends up at the back.
    for (VideoFrame* f : frames) {
        std::memset(f, 0xAB, sizeof *f);
        q.FreeVideo(f);
    }
    ASSERT_EQ(q.VideoPoolCount(), c.pooled);
    VideoFrame* got = q.GetVideoBuffer();
    ASSERT_NE(got, nullptr);
    if (c.reused) {
        EXPECT_EQ(got, frames.front());
        EXPECT_EQ(q.VideoPoolCount(), c.pooled - 1);
    } else {
        for (VideoFrame* f : frames) EXPECT_NE(got, f);
        EXPECT_EQ(q.VideoPoolCount(), c.pooled);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(got);
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof(VideoFrame); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "a buffer handed out must be zero-filled";
    q.FreeVideo(got);
    q.ClearVideo();
}

INSTANTIATE_TEST_SUITE_P(Table, VideoPoolReuse,
                         testing::Values(VideoPoolCase{0, false}, VideoPoolCase{1, false}, VideoPoolCase{2, true},
                                         VideoPoolCase{3, true}),
                         [](const testing::TestParamInfo<VideoPoolCase>& i) {
                             return "Pooled" + std::to_string(i.param.pooled);
                         });

struct AudioLengthCase {
    int32_t length;
    bool given;
};

std::ostream& operator<<(std::ostream& o, const AudioLengthCase& c) { return o << "length " << c.length; }

class AudioBufferLength : public testing::TestWithParam<AudioLengthCase> {};

TEST_P(AudioBufferLength, RefusesLengthsOutsideTheRange)
{
    CFrameQueue q;
    AudioFrame* f = q.GetAudioBuffer(GetParam().length);
    EXPECT_EQ(f != nullptr, GetParam().given);
    if (f) {
        EXPECT_GE(f->data.size(), static_cast<size_t>(GetParam().length));
        EXPECT_EQ(f->used, static_cast<uint32_t>(GetParam().length));
        q.FreeAudio(f);
    }
    q.ClearAudio();
}

INSTANTIATE_TEST_SUITE_P(Table, AudioBufferLength,
                         testing::Values(AudioLengthCase{0, true}, AudioLengthCase{330, true},
                                         AudioLengthCase{102399, true}, AudioLengthCase{102400, false},
                                         AudioLengthCase{-1, false}, AudioLengthCase{INT32_MIN, false},
                                         AudioLengthCase{INT32_MAX, false}),
                         [](const testing::TestParamInfo<AudioLengthCase>& i) {
                             const int64_t l = i.param.length;
                             return (l < 0 ? "Minus" : "Len") + std::to_string(l < 0 ? -l : l);
                         });

TEST(FrameQueue, AudioFrameIsReusedFromThePoolFrontAndKeepsItsLongerVector)
{
    CFrameQueue q;
    AudioFrame* a = q.GetAudioBuffer(1000);
    AudioFrame* b = q.GetAudioBuffer(10);
    ASSERT_TRUE(a && b);
    a->tag = 1, a->timeStamp = 2, a->format = 0x41101F40, a->dataLength = 4, a->extra = 5;
    q.FreeAudio(b);
    q.FreeAudio(a);  // a is now at the front
    AudioFrame* c = q.GetAudioBuffer(330);
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->tag, 0u);
    EXPECT_EQ(c->timeStamp, 0u);
    EXPECT_EQ(c->dataLength, 0u);
    EXPECT_EQ(c->extra, 0u);
    EXPECT_EQ(c->format, 0x41101F40u) << "the format word is left for the caller";
    EXPECT_EQ(c->data.size(), 1000u) << "the vector is never shrunk";
    EXPECT_EQ(c->used, 330u) << "but only the asked-for bytes belong to the frame";
    AudioFrame* d = q.GetAudioBuffer(2000);
    EXPECT_EQ(d, b);
    EXPECT_EQ(d->data.size(), 2000u) << "a shorter vector grows";
    q.FreeAudio(c);
    q.FreeAudio(d);
    q.ClearAudio();
    EXPECT_EQ(q.AudioPoolCount(), 0u);
}

TEST(FrameQueue, FortyFirstAudioPushMovesTheOldestToThePool)
{
    FakeClock clock;
    CFrameQueue q(clock.Fn());
    for (uint32_t i = 1; i <= 41; ++i) {
        AudioFrame* f = q.GetAudioBuffer(33);
        ASSERT_NE(f, nullptr);
        f->timeStamp = i;
        ASSERT_TRUE(q.PushAudio(f));
    }
    EXPECT_EQ(q.AudioCount(), 40u);
    EXPECT_EQ(q.AudioPoolCount(), 1u);
    clock.now = 100000;
    AudioFrame* first = q.PopAudio(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->timeStamp, 2u) << "frame 1 was the one moved out";
    q.FreeAudio(first);
    q.ClearAudio();
    EXPECT_EQ(q.AudioCount() + q.AudioPoolCount(), 0u);
}

// ------------------------------------------------------------------ timed release

struct ReleaseCase {
    const char* name;
    uint32_t timeStamp;
    int32_t timeBase;
    int32_t limit;
    uint32_t now;
    bool released;
};

std::ostream& operator<<(std::ostream& o, const ReleaseCase& c) { return o << c.name; }

class TimedRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(TimedRelease, ReleasesOnceMoreThanTheLimitFromTheMappedArrival)
{
    const ReleaseCase& c = GetParam();
    FakeClock clock;
    CFrameQueue q(clock.Fn());
    ASSERT_TRUE(q.PushVideo(MakeFrame(q, 1, true, c.timeStamp)));
    AudioFrame* a = q.GetAudioBuffer(10);
    ASSERT_NE(a, nullptr);
    a->timeStamp = c.timeStamp;
    ASSERT_TRUE(q.PushAudio(a));

    clock.now = c.now;
    VideoFrame* v = q.PopVideo(c.limit, c.timeBase);
    AudioFrame* got = q.PopAudio(c.limit, c.timeBase);
    EXPECT_EQ(v != nullptr, c.released);
    EXPECT_EQ(got != nullptr, c.released);
    // A frame that is not due stays at the head of its queue.
    EXPECT_EQ(q.VideoCount(), c.released ? 0u : 1u);
    EXPECT_EQ(q.AudioCount(), c.released ? 0u : 1u);
    q.FreeVideo(v);
    q.FreeAudio(got);
    q.ClearVideo();
    q.ClearAudio();
}

// mapped arrival = time stamp + time base (32-bit); the wrap of the tick lies at 2^32.
INSTANTIATE_TEST_SUITE_P(
    Table, TimedRelease,
    testing::Values(
        ReleaseCase{"LimitZeroHeldOnlyAtDistanceZero", 1000, 5000, 0, 6000, false},
        ReleaseCase{"LimitZeroReleasedOneMsLater", 1000, 5000, 0, 6001, true},
        ReleaseCase{"HeldAtExactlyTheLimit", 1000, 5000, 500, 6500, false},
        ReleaseCase{"ReleasedOneMsPastTheLimit", 1000, 5000, 500, 6501, true},
        ReleaseCase{"FarAheadOfTheMappingReleasedAtOnce", 9000, 5000, 500, 6000, true},
        ReleaseCase{"BeforeWrapHeld", 0xFFFFFE00u, 0, 500, 0xFFFFFF00u, false},
        ReleaseCase{"AcrossWrapHeldAtLimit", 0xFFFFFF00u, 0, 500, 0x000001F4u - 0x100u, false},
        ReleaseCase{"AcrossWrapReleasedPastLimit", 0xFFFFFF00u, 0, 500, 0x000001F5u - 0x100u, true},
        ReleaseCase{"MappingWrapsThroughTimeBase", 0x10u, -0x100, 500, 0xFFFFFF10u + 400u, false},
        ReleaseCase{"MappingWrapsThroughTimeBaseDue", 0x10u, -0x100, 500, 0xFFFFFF10u + 501u, true},
        ReleaseCase{"HalfCircleAwayIsDue", 0, 0, 500, 0x80000000u, true}),
    [](const testing::TestParamInfo<ReleaseCase>& i) { return std::string(i.param.name); });

TEST(FrameQueue, FrameIsHeldUntilTheLimitPassesAtTheRealPlayoutDelay)
{
    // Walk the clock over the wrap in 100 ms steps with the live view's 500 ms limit.
    FakeClock clock;
    CFrameQueue q(clock.Fn());
    const uint32_t arrival = 0xFFFFFF38u;  // 200 ms before the wrap
    const int32_t timeBase = static_cast<int32_t>(arrival - 40000u);
    ASSERT_TRUE(q.PushVideo(MakeFrame(q, 9, true, 40000)));
    for (uint32_t t = 0; t <= 500; t += 100) {
        clock.now = arrival + t;
        ASSERT_EQ(q.PopVideo(500, timeBase), nullptr) << "at +" << t << " ms";
    }
    clock.now = arrival + 501;
    VideoFrame* f = q.PopVideo(500, timeBase);
    ASSERT_NE(f, nullptr);
    q.FreeVideo(f);
    q.ClearVideo();
}

// ------------------------------------------------------------------ allocation failure

class StarvedQueue : public CFrameQueue {
protected:
    VideoFrame* NewVideoFrame() override { return nullptr; }
    AudioFrame* NewAudioFrame() override { return nullptr; }
};

TEST(FrameQueue, AllocationFailureGivesNoBufferInsteadOfThrowing)
{
    StarvedQueue q;
    EXPECT_EQ(q.GetVideoBuffer(), nullptr);
    EXPECT_EQ(q.GetAudioBuffer(10), nullptr);
    EXPECT_FALSE(q.PushVideo(nullptr));
    EXPECT_FALSE(q.PushAudio(nullptr));
}

// ------------------------------------------------------------------ threads

// Counts the buffers it makes, so that none can be lost or freed behind the pool's back.
class CountingQueue : public CFrameQueue {
public:
    using CFrameQueue::CFrameQueue;
    std::atomic<int> madeVideo{0}, madeAudio{0};

protected:
    VideoFrame* NewVideoFrame() override
    {
        ++madeVideo;
        return CFrameQueue::NewVideoFrame();
    }
    AudioFrame* NewAudioFrame() override
    {
        ++madeAudio;
        return CFrameQueue::NewAudioFrame();
    }
};

TEST(FrameQueue, ProducerAndConsumersShareTheQueueWithoutLosingBuffers)
{
    FakeClock clock;
    clock.now = 1;
    CountingQueue q(clock.Fn());
    const uint32_t kFrames = 3000;
    std::atomic<bool> done{false};
    std::vector<uint32_t> videoNumbers;
    std::atomic<int> poppedAudio{0};
    std::thread producer([&] {
        for (uint32_t n = 0; n < kFrames; ++n) {
            VideoFrame* f = q.GetVideoBuffer();
            ASSERT_NE(f, nullptr);
            SetHeader(f, n, true, 0);
            q.PushVideo(f);
            AudioFrame* a = q.GetAudioBuffer(static_cast<int32_t>(n % 400));
            ASSERT_NE(a, nullptr);
            q.PushAudio(a);
        }
        done = true;
    });
    std::thread video([&] {
        while (!done || q.VideoCount() > 0) {
            if (VideoFrame* f = q.PopVideo(0, 0)) {
                videoNumbers.push_back(f->FrameNo());
                q.SetLastFrameNo(f->FrameNo());
                q.FreeVideo(f);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread audio([&] {
        while (!done || q.AudioCount() > 0) {
            if (AudioFrame* a = q.PopAudio(0, 0)) {
                q.FreeAudio(a);
                ++poppedAudio;
            } else {
                std::this_thread::yield();
            }
        }
    });
    producer.join();
    video.join();
    audio.join();
    EXPECT_EQ(q.VideoCount(), 0u);
    EXPECT_EQ(q.AudioCount(), 0u);
    // Every buffer ever made is back in its pool: none was lost, none was freed twice.
    EXPECT_GT(q.madeVideo.load(), 0);
    EXPECT_EQ(q.VideoPoolCount(), size_t(q.madeVideo.load()));
    EXPECT_EQ(q.AudioPoolCount(), size_t(q.madeAudio.load()));
    // Buffers are reused: far fewer were made than frames went through.
    EXPECT_LT(q.madeVideo.load(), int(kFrames));
    EXPECT_LT(q.madeAudio.load(), int(kFrames));
    // The video consumer saw each frame at most once, in the order sent; the last one always.
    ASSERT_FALSE(videoNumbers.empty());
    for (size_t i = 1; i < videoNumbers.size(); ++i) ASSERT_LT(videoNumbers[i - 1], videoNumbers[i]) << i;
    EXPECT_EQ(videoNumbers.back(), (kFrames - 1) & 0x3FFFF);
    EXPECT_GT(poppedAudio.load(), 0);
    q.ClearVideo();
    q.ClearAudio();
}

}  // namespace
