// The pull loop of a live view and the video pair around it: frames taken from the view's queue
// once due, the wait for the first key frame with its status event, views not set up or not in
// use, and the frame callback and status event calling back into the view (stopping it,
// destroying it, or waiting for a thread that does) without a deadlock.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "MediaHandle.h"
#include "frame_recorder.h"
#include "media_test_util.h"

using namespace mediatest;

namespace {

const int kCif = 3;
const uint32_t kCifInfo = MakeVideoInfo(kCif, 25, 0, 0);
const int32_t kShortPlayout = 100;  // ms; one test below keeps the real 500

std::vector<EncodedFrame>& Clip()
{
    static std::vector<EncodedFrame> clip;
    if (clip.empty()) {
        SetCodecAccess();
        clip = EncodeCardClip(352, 288, 12, 10);
    }
    return clip;
}

// A test that cannot end because the code under test deadlocked: report it and end the program
// rather than wait for the harness's time-out.
void FailOnDeadlock(bool completed, const char* what)
{
    if (completed) return;
    ADD_FAILURE() << what << " did not complete: deadlock";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
}

class PullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(Clip().size(), 12u);
        InitializeCriticalSection(&api);
        SetUpForPlay(info, kShortPlayout);
        info.SetStatusSink([this](int32_t event, int32_t value) {
            {
                std::lock_guard<std::mutex> g(statusLock);
                statuses.push_back({event, value});
            }
            if (onStatus) onStatus(event, value);
        });
        handle.reset(new MediaHandle(&info));
        ASSERT_EQ(handle->Init(), 1);
    }
    void TearDown() override
    {
        handle.reset();
        DeleteCriticalSection(&api);
    }

    // Queues the clip with frame numbers from firstNo, time stamps 40 ms apart.
    void QueueClip(uint32_t firstNo = 1, size_t from = 0, size_t count = 0, uint32_t firstTs = 0)
    {
        if (count == 0) count = Clip().size() - from;
        for (size_t i = 0; i < count; ++i) {
            const EncodedFrame& f = Clip()[from + i];
            QueueVideo(info, f.bytes, f.key, firstTs + uint32_t(i) * 40, firstNo + uint32_t(i), kCifInfo);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> Statuses()
    {
        std::lock_guard<std::mutex> g(statusLock);
        return statuses;
    }

    MessageBoxRecorder boxes;
    LogCapture log;
    CRITICAL_SECTION api;  // stands for the library's API lock
    RealPlayInfo info{nullptr};
    std::unique_ptr<MediaHandle> handle;
    FrameRecorder recorder;
    std::mutex statusLock;
    std::vector<std::pair<int32_t, int32_t>> statuses;
    std::function<void(int32_t, int32_t)> onStatus;
};

// Frames before the first key frame are logged and not delivered; the key frame raises (1, 1)
// once; every start waits for a key frame again.
TEST_F(PullTest, WaitsForFirstKeyFrameAndReportsItOncePerStart)
{
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 0);
    ASSERT_EQ(handle->StartStream(), 1);
    EXPECT_FALSE(handle->HasFirstKeyFrame());
    // Two pictures that need an earlier key frame, then the clip from its key frame.
    QueueVideo(info, Clip()[1].bytes, false, 0, 1, kCifInfo);
    QueueVideo(info, Clip()[2].bytes, false, 40, 2, kCifInfo);
    QueueClip(3, 0, 0, 80);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= Clip().size(); }));
    EXPECT_TRUE(handle->HasFirstKeyFrame());
    std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "第一帧非关键帧 k0 ,rate 25 size 3,fnum 1"), 1u) << text;
    EXPECT_EQ(CountOf(text, "第一帧非关键帧 k0 ,rate 25 size 3,fnum 2"), 1u) << text;
    EXPECT_EQ(CountOf(text, "第一帧非关键帧"), 2u);
    std::vector<ReceivedFrame> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), Clip().size());
    EXPECT_EQ(frames[0].info.framenumber, 3);
    EXPECT_EQ(frames[0].info.keyframe, 1);
    EXPECT_EQ(frames[0].data, Clip()[0].bytes);
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    // The view's last video header is the header of the last frame taken.
    EXPECT_EQ(stream::GetU32(info.lastVideoHeader + stream::kVideoFrameNoOffset), 3 + Clip().size() - 1);
    EXPECT_EQ(info.queues.VideoCount(), 0u);

    // Stop and start again: the wait begins anew (the view's reset clears the queue state).
    ASSERT_EQ(handle->StopStream(), 1);
    EXPECT_FALSE(handle->HasFirstKeyFrame());
    info.queues.ClearVideo();
    info.videoTimeBase = -1;
    ASSERT_EQ(handle->StartStream(), 1);
    QueueVideo(info, Clip()[5].bytes, false, 0, 50, kCifInfo);
    QueueClip(51, 10, 2, 40);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= Clip().size() + 2; }));
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 1}}));
    EXPECT_EQ(CountOf(log.Text(), "第一帧非关键帧 k0 ,rate 25 size 3,fnum 50"), 1u);
    // Once every frame was delivered, the passes without a due frame make no callback.
    Sleep(300);
    EXPECT_EQ(recorder.Count(), Clip().size() + 2);
}

// Frames reach the queue through the stream intake, as they come off the wire, and arrive as
// pictures of the test card at the real play-out delay and pull periods.
TEST_F(PullTest, IntakeFramesArriveAsPicturesAtRealPlayout)
{
    info.playoutLimit = RealPlayInfo::kDefaultPlayoutLimit;
    CStreamIntake intake(&info);
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    ASSERT_EQ(handle->StartStream(), 1);
    for (size_t i = 0; i < Clip().size(); ++i) {
        std::vector<uint8_t> p = VideoPayload(Clip()[i].bytes, Clip()[i].key, uint32_t(i) * 40, uint32_t(i + 1), kCifInfo);
        EXPECT_EQ(intake.ProcMediaData(p.data(), uint32_t(p.size())), IntakeResult::VideoQueued);
    }
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= Clip().size(); }));
    for (const ReceivedFrame& f : recorder.Frames()) {
        EXPECT_EQ(f.info.streamtype, 1);
        EXPECT_EQ(f.info.width, 352);
        EXPECT_EQ(f.info.height, 288);
        ASSERT_EQ(f.data.size(), size_t(352 * 288 * 3));
        ExpectCard(QuadrantColours(f.data, 352, 288), "frame " + std::to_string(f.info.framenumber));
    }
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(info.queues.GetLastFrameNo(), int32_t(Clip().size()));
}

struct ViewStateRow {
    const char* name;
    int32_t inUse;
    uint8_t mode;
    bool framesTaken;
};

class ViewStateTest : public PullTest, public ::testing::WithParamInterface<ViewStateRow> {};

// A view that is not in use leaves its queue alone; one that is not set up has its frames
// taken and dropped; neither delivers anything.
TEST_P(ViewStateTest, NothingIsDeliveredUnlessInUseAndSetUp)
{
    const ViewStateRow row = GetParam();
    info.inUse = row.inUse;
    info.mode = row.mode;
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 0);
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip(1, 0, 4);
    if (row.framesTaken) {
        ASSERT_TRUE(WaitFor([&] { return info.queues.VideoCount() == 0; }));
    } else {
        Sleep(400);
        EXPECT_EQ(info.queues.VideoCount(), 4u);
    }
    Sleep(100);
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_TRUE(Statuses().empty());
    EXPECT_FALSE(handle->HasFirstKeyFrame());
}

INSTANTIATE_TEST_SUITE_P(States, ViewStateTest,
                         ::testing::Values(ViewStateRow{"notInUse", 0, RealPlayInfo::kModeSetUp, false},
                                           ViewStateRow{"notSetUp", 1, RealPlayInfo::kModeNotSetUp, true}),
                         [](const ::testing::TestParamInfo<ViewStateRow>& p) { return std::string(p.param.name); });

TEST_F(PullTest, StartAndStopWithoutSourcesFail)
{
    MediaHandle empty(&info);
    EXPECT_EQ(empty.StartStream(), 0);
    EXPECT_EQ(boxes.Count("对象未初始化"), 1u);
    EXPECT_EQ(empty.StopStream(), 0);
    EXPECT_EQ(CountOf(log.Text(), "StopStream pVideoSource || !pVidDecSource"), 1u);
    EXPECT_FALSE(empty.HasFirstKeyFrame());
    empty.SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 0);  // no sources: nothing
}

// ---- callbacks that call back into the view ----

// The frame callback stops the view, as an export called from inside it would (with the API
// lock taken on the callback's thread): the stop completes and no frame follows.
TEST_F(PullTest, CallbackThatStopsTheViewCompletes)
{
    std::atomic<bool> stopped{false};
    recorder.onFrame = [&](const PlayFrameInfo&) {
        if (stopped) return;
        EnterCriticalSection(&api);
        handle->StopStream();
        LeaveCriticalSection(&api);
        stopped = true;
    };
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip();
    FailOnDeadlock(WaitFor([&] { return stopped.load(); }), "StopStream inside the frame callback");
    Sleep(300);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_FALSE(handle->GetVidDecSource()->HasPicture());
    EXPECT_FALSE(handle->HasFirstKeyFrame());

    // The view starts again and delivers.
    recorder.onFrame = nullptr;
    info.queues.ClearVideo();
    info.videoTimeBase = -1;
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip(100, 0, 3);
    EXPECT_TRUE(WaitFor([&] { return recorder.Count() >= 4; }));
}

enum class OtherThreadAction { Stop, Destroy };

struct BlockedRow {
    const char* name;
    OtherThreadAction action;
    bool statusEvent;  // block in the status event (1, 1) instead of the frame callback
};

class BlockedCallbackTest : public PullTest, public ::testing::WithParamInterface<BlockedRow> {};

// The callback waits for the API lock while another thread holds it and stops or destroys the
// view: the other thread's call completes while the callback still waits, and the callback
// finishes once the lock is free.
TEST_P(BlockedCallbackTest, OtherThreadStopsOrDestroysTheViewWhileCallbackWaits)
{
    const BlockedRow row = GetParam();
    std::atomic<bool> waiting{false}, returned{false}, apiTaken{false}, done{false}, release{false};
    auto blockOnApi = [&]() {
        if (waiting.exchange(true)) return;
        EnterCriticalSection(&api);
        LeaveCriticalSection(&api);
        returned = true;
    };
    if (row.statusEvent)
        onStatus = [&](int32_t, int32_t) { blockOnApi(); };
    else
        recorder.onFrame = [&](const PlayFrameInfo&) { blockOnApi(); };

    std::thread other([&] {
        EnterCriticalSection(&api);
        apiTaken = true;
        while (!waiting) Sleep(1);
        Sleep(50);  // the callback is now inside EnterCriticalSection
        if (row.action == OtherThreadAction::Stop)
            handle->StopStream();
        else
            handle->Release();
        done = true;
        while (!release) Sleep(1);
        LeaveCriticalSection(&api);
    });
    while (!apiTaken) Sleep(1);
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip();

    FailOnDeadlock(WaitFor([&] { return done.load(); }), row.name);
    EXPECT_FALSE(returned.load());  // the callback still waits for the lock
    release = true;
    other.join();
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    Sleep(200);
    EXPECT_EQ(recorder.Count(), row.statusEvent ? 0u : 1u);
    EXPECT_EQ(Statuses().size(), 1u);
    if (row.action == OtherThreadAction::Destroy) {
        EXPECT_EQ(handle->GetVideoSource(), nullptr);
        EXPECT_EQ(handle->GetVidDecSource(), nullptr);
    } else {
        EXPECT_FALSE(handle->HasFirstKeyFrame());
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, BlockedCallbackTest,
                         ::testing::Values(BlockedRow{"StopDuringFrameCallback", OtherThreadAction::Stop, false},
                                           BlockedRow{"DestroyDuringFrameCallback", OtherThreadAction::Destroy, false},
                                           BlockedRow{"StopDuringStatusEvent", OtherThreadAction::Stop, true},
                                           BlockedRow{"DestroyDuringStatusEvent", OtherThreadAction::Destroy, true}),
                         [](const ::testing::TestParamInfo<BlockedRow>& p) { return std::string(p.param.name); });

// The frame callback destroys the view's video pair itself (as a disconnect from inside the
// callback would): the call completes on the pull thread, which then ends.
TEST_F(PullTest, CallbackThatDestroysTheViewCompletes)
{
    std::atomic<bool> destroyed{false};
    recorder.onFrame = [&](const PlayFrameInfo&) {
        if (destroyed) return;
        EnterCriticalSection(&api);
        handle->Release();
        LeaveCriticalSection(&api);
        destroyed = true;
    };
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 0);
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip();
    FailOnDeadlock(WaitFor([&] { return destroyed.load(); }), "Release inside the frame callback");
    Sleep(300);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(handle->GetVideoSource(), nullptr);
    // The frame that was being delivered was freed with the thread, not left in the queue.
    EXPECT_EQ(info.queues.VideoPoolCount() + info.queues.VideoCount(), Clip().size() - 1);
}

// The status event (1, 1) calls into the view: it sets another callback and stops the view.
TEST_F(PullTest, StatusEventThatStopsTheViewCompletes)
{
    std::atomic<bool> stopped{false};
    FrameRecorder other;
    onStatus = [&](int32_t event, int32_t value) {
        EnterCriticalSection(&api);
        handle->SetFrameCallback(&FrameRecorder::Callback, other.User(), 1);
        handle->StopStream();
        LeaveCriticalSection(&api);
        stopped = true;
    };
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip();
    FailOnDeadlock(WaitFor([&] { return stopped.load(); }), "StopStream inside the status event");
    Sleep(300);
    EXPECT_EQ(recorder.Count(), 0u);  // the key frame came after the stop: not delivered
    EXPECT_EQ(other.Count(), 0u);
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
}

// Destroying a running view with frames flowing ends its thread (no callback is running).
TEST_F(PullTest, ReleaseWhileStreamingEndsThePullThread)
{
    handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), 1);
    ASSERT_EQ(handle->StartStream(), 1);
    QueueClip();
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 2; }));
    handle->Release();
    size_t n = recorder.Count();
    Sleep(300);
    EXPECT_EQ(recorder.Count(), n);
    handle->Release();  // twice: nothing left to delete
}

}  // namespace
