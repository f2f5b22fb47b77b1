// Live view through the exports: connect, login, tree, live pictures and frames in the frame
// callback, status events, PTZ bytes at the media server, the pool of 100 views and its
// handles, a thousand restarts of one view on its one decoder unit, starts without a key frame,
// stops during a start, and two sessions.
#include "live_test_util.h"

namespace livetest {
namespace {

using peers::LivePlatform;

class LiveViewTest : public LiveFixture {};

// ---- connect, login, tree ----

TEST_F(LiveViewTest, TreeOfNodesAndCamerasComesThroughTheExports)
{
    int32_t count = -1;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(session, "u-live", "0", &count));
    ASSERT_EQ(count, 2);
    SDK_NodeInfo nodes[2];
    VELK_VIEW_GetNodeValue(session, nodes, 2);
    EXPECT_STREQ(nodes[0].nodeid, "1");
    EXPECT_STREQ(nodes[0].nodename, "华东区");  // GB2312 bytes, as the server sent them
    EXPECT_STREQ(nodes[1].nodeid, "2");
    EXPECT_STREQ(nodes[1].nodename, "华南区");
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(session, "u-live", "11", &count));
    ASSERT_EQ(count, 2);
    SDK_CameraInfo cameras[2];
    VELK_VIEW_GetCameraValue(session, cameras, 2);
    EXPECT_STREQ(cameras[0].cameraid, kCamera);
    EXPECT_STREQ(cameras[0].cameraname, "大门口");
    EXPECT_STREQ(cameras[0].serverip, "127.0.0.1");
    EXPECT_EQ(cameras[0].serverport, platform.MediaPort());
    EXPECT_EQ(cameras[0].ptzflag, 1);
    EXPECT_STREQ(cameras[1].cameraid, "cam-0002");

    // The camera record's own address and id start its live view.
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, cameras[1].serverip, cameras[1].serverport, nullptr,
                                   cameras[1].cameraid));
    ASSERT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000));
    EXPECT_EQ(platform.HelloCameras().at(0), "cam-0002");
}

// ---- live view in both stream kinds ----

class LiveStreamKind : public LiveFixture, public testing::WithParamInterface<int32_t> {};

TEST_P(LiveStreamKind, StartsWithEventsThenFramesAndStopsWithOneStopEvent)
{
    const int32_t kind = GetParam();
    void* view = NewView(1, kind);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Play(view));
    // (1, 0) is raised inside VELK_VIEW_RealPlay on this thread.
    std::vector<StatusEvent> events = StatusLog::Get().For(view);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 1);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(events[0].thread, GetCurrentThreadId());

    ASSERT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000)) << "no first key frame";
    ASSERT_TRUE(FrameLog::Get().WaitFrames(1, 20, 15000)) << "frames did not arrive";
    FrameStats s = FrameLog::Get().Stats(1);
    EXPECT_FALSE(s.badRecord);
    EXPECT_EQ(s.last.streamtype, kind);
    EXPECT_EQ(s.last.width, kWidth);
    EXPECT_EQ(s.last.height, kHeight);
    EXPECT_EQ(s.last.framerate, 25);
    if (kind == 1) {
        ASSERT_EQ(s.lastData.size(), size_t(kWidth) * kHeight * 3);
        EXPECT_TRUE(Near(PixelAt(s.lastData, kWidth, kHeight, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
        EXPECT_TRUE(Near(PixelAt(s.lastData, kWidth, kHeight, kWidth * 3 / 4, kHeight / 4), peers::kCardTopRight));
        EXPECT_TRUE(Near(PixelAt(s.lastData, kWidth, kHeight, kWidth / 4, kHeight * 3 / 4), peers::kCardBottomLeft));
        EXPECT_TRUE(
            Near(PixelAt(s.lastData, kWidth, kHeight, kWidth * 3 / 4, kHeight * 3 / 4), peers::kCardBottomRight));
    } else {
        // Compressed frames are the server's access units, starting with the clip's key frame.
        EXPECT_TRUE(s.firstKey);
        EXPECT_EQ(std::string(s.firstData.begin(), s.firstData.end()), Clip().front().data);
        bool known = false;
        for (const peers::ClipFrame& f : Clip()) known = known || std::string(s.lastData.begin(), s.lastData.end()) == f.data;
        EXPECT_TRUE(known) << "the last compressed frame is not one the server sent";
    }
    // The hello carried the deployment's open key and the camera id.
    const std::string received = platform.Media().Received(0);
    ASSERT_GE(received.size(), 61u);
    EXPECT_EQ(received.substr(0, 61), MediaPeer::HelloFrame(Env("VELK_STREAM_OPEN_KEY"), kCamera));

    VELK_VIEW_StopRealPlay(session, view);
    events = StatusLog::Get().For(view);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].event, 1);
    EXPECT_EQ(events[1].value, 1);
    EXPECT_EQ(events[2].event, 2);  // raised inside VELK_VIEW_StopRealPlay
    EXPECT_EQ(events[2].value, 0);
    EXPECT_EQ(events[2].thread, GetCurrentThreadId());
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000));
    Sleep(100);  // a callback that was already running when the stop came
    const long frames = FrameLog::Get().Stats(1).frames;
    Sleep(400);
    EXPECT_EQ(FrameLog::Get().Stats(1).frames, frames) << "frames after the stop";
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u);
    EXPECT_EQ(StatusLog::Get().WrongUser(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LiveStreamKind, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             return i.param == 0 ? std::string("Compressed") : std::string("Rgb24");
                         });

TEST_F(LiveViewTest, ViewWithoutFrameCallbackStillPlays)
{
    void* view = VELK_VIEW_InitRealPlay(session, 7, -7);  // the two values are ignored
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Play(view));
    EXPECT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000));
    VELK_VIEW_StopRealPlay(session, view);
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u);
}

// ---- PTZ ----

struct PtzCase {
    int32_t a, b, c;
    uint8_t wa, wb, wc;  // the bytes on the wire
};

class PtzBytes : public LiveFixture, public testing::WithParamInterface<PtzCase> {};

TEST_P(PtzBytes, ServerReceivesTheLowBytesInArgumentOrder)
{
    const PtzCase& p = GetParam();
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(VELK_VIEW_PTZControl(session, view, p.a, p.b, p.c));
    ASSERT_TRUE(VELK_VIEW_PTZControl(session, view, 9, 8, 7));
    ASSERT_TRUE(WaitFor([&] { return platform.PtzCommands(0).size() >= 2; }));
    const auto commands = platform.PtzCommands(0);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0][0], p.wa);
    EXPECT_EQ(commands[0][1], p.wb);
    EXPECT_EQ(commands[0][2], p.wc);
    EXPECT_EQ(commands[1][0], 9);
    EXPECT_EQ(commands[1][1], 8);
    EXPECT_EQ(commands[1][2], 7);
}

INSTANTIATE_TEST_SUITE_P(Values, PtzBytes,
                         testing::Values(PtzCase{1, 2, 3, 1, 2, 3}, PtzCase{0, 0, 0, 0, 0, 0},
                                         PtzCase{255, 128, 127, 255, 128, 127}, PtzCase{265, -1, 1000, 9, 255, 0xE8}));

TEST_F(LiveViewTest, PtzIsRefusedWhenNothingCanBeSent)
{
    // Handed out but never started: not sent.
    void* idle = NewView(1);
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(VELK_VIEW_PTZControl(session, idle, 1, 2, 3));
    // Started towards a port where nothing listens: the stream is not connected.
    void* nowhere = NewView(2);
    ASSERT_NE(nowhere, nullptr);
    ASSERT_TRUE(VELK_VIEW_RealPlay(session, nowhere, "127.0.0.1", peers::RefusingPort(), nullptr, kCamera));
    EXPECT_FALSE(VELK_VIEW_PTZControl(session, nowhere, 1, 2, 3));
    VELK_VIEW_StopRealPlay(session, nowhere);
    // Stopped: the view is idle.
    void* view = PlayingView(3);
    ASSERT_NE(view, nullptr);
    VELK_VIEW_StopRealPlay(session, view);
    EXPECT_FALSE(VELK_VIEW_PTZControl(session, view, 1, 2, 3));
    Sleep(200);
    for (size_t c = 0; c < platform.Media().Connections(); ++c) EXPECT_TRUE(platform.PtzCommands(c).empty());
}

// ---- the pool ----

TEST_F(LiveViewTest, HundredViewsThenNullAndThePoolStaysUsable)
{
    std::vector<void*> views;
    for (int i = 0; i < 100; ++i) {
        void* v = VELK_VIEW_InitRealPlay(session, i, -i);
        ASSERT_NE(v, nullptr) << "view " << i;
        views.push_back(v);
    }
    std::vector<void*> sorted = views;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "two views share a handle";
    EXPECT_EQ(VELK_VIEW_InitRealPlay(session, 0, 0), nullptr);
    EXPECT_EQ(NewView(1), nullptr);
    // The pool still answers: a stopped view is handed out again, under a new handle.
    VELK_VIEW_StopRealPlay(session, views[1]);
    EXPECT_EQ(StatusLog::Get().Count(views[1], 2, 0), 1u);
    void* again = NewView(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::find(views.begin(), views.end(), again), views.end()) << "an old handle came back";
    EXPECT_EQ(VELK_VIEW_InitRealPlay(session, 0, 0), nullptr);
    // The re-issued view plays.
    ASSERT_TRUE(Play(again));
    EXPECT_TRUE(StatusLog::Get().Wait(again, 1, 1, 15000));
    EXPECT_TRUE(FrameLog::Get().WaitFrames(1, 5, 15000));
}

// The decoder units that the codec stand-in has opened in this process: it has no way to close
// one, so every unit a start opens stays for good.
int32_t OpenedDecoderUnits()
{
    return BrannockOpenedUnits(BRANNOCK_KIND_DECODER);
}

// A view of the pool started and stopped again and again keeps the one decoder unit of its first
// start, and its last start still plays. Each start is stopped once the media server has its
// connection, that is once the start has reached the decoder.
TEST_F(LiveViewTest, ThousandStartsOfOnePooledViewKeepItsOneDecoderUnit)
{
    constexpr int kStarts = 1000;
    const int32_t before = OpenedDecoderUnits();
    for (int i = 0; i < kStarts; ++i) {
        void* view = NewView(1);
        ASSERT_NE(view, nullptr) << "start " << i;
        ASSERT_TRUE(Play(view)) << "start " << i;
        ASSERT_TRUE(platform.Media().WaitForConnections(size_t(i) + 1, 10000)) << "start " << i;
        VELK_VIEW_StopRealPlay(session, view);
        ASSERT_EQ(StatusLog::Get().Count(view, 2, 0), 1u) << "start " << i;
        ASSERT_EQ(OpenedDecoderUnits(), before + 1) << "start " << i << " opened another decoder unit";
    }
    FrameLog::Get().Clear();
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Play(view));
    ASSERT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000)) << "no first key frame on the last start";
    ASSERT_TRUE(FrameLog::Get().WaitFrames(1, 1, 15000)) << "no picture on the last start";
    const FrameStats s = FrameLog::Get().Stats(1);
    EXPECT_FALSE(s.badRecord);
    EXPECT_EQ(s.last.width, kWidth);
    EXPECT_EQ(s.last.height, kHeight);
    ASSERT_EQ(s.lastData.size(), size_t(kWidth) * kHeight * 3);
    EXPECT_TRUE(Near(PixelAt(s.lastData, kWidth, kHeight, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
    VELK_VIEW_StopRealPlay(session, view);
    EXPECT_EQ(OpenedDecoderUnits(), before + 1);
}

TEST_F(LiveViewTest, StaleHandleNeverActsOnTheNextHoldersView)
{
    void* first = PlayingView(1);
    ASSERT_NE(first, nullptr);
    VELK_VIEW_StopRealPlay(session, first);
    ASSERT_TRUE(platform.Media().WaitForClientClose(0, 10000));
    // The only idle view of the pool goes to the next caller, under another handle.
    void* second = NewView(2);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    ASSERT_TRUE(Play(second));
    ASSERT_TRUE(StatusLog::Get().Wait(second, 1, 1, 15000));
    ASSERT_TRUE(WaitFor([&] { return platform.Media().Connections() == 2; }));

    // Every call with the first caller's handle is refused and leaves the second view alone.
    VELK_VIEW_StopRealPlay(session, first);
    EXPECT_FALSE(VELK_VIEW_PTZControl(session, first, 1, 2, 3));
    EXPECT_FALSE(VELK_VIEW_OpenAudioListen(session, first));
    EXPECT_FALSE(VELK_VIEW_CloseAudioListen(session, first));
    EXPECT_FALSE(VELK_VIEW_OpenAudioTalk(session, first));
    EXPECT_FALSE(VELK_VIEW_CloseAudioTalk(session, first));
    EXPECT_FALSE(Play(first));
    const long frames = FrameLog::Get().Stats(2).frames;
    EXPECT_TRUE(FrameLog::Get().WaitFrames(2, frames + 10, 10000)) << "the second view stopped";
    EXPECT_EQ(StatusLog::Get().Count(second, 2, 0), 0u);
    EXPECT_FALSE(platform.Media().ClientClosed(1));
    EXPECT_TRUE(platform.PtzCommands(1).empty());
    EXPECT_EQ(StatusLog::Get().Count(first, 2, 0), 1u);
}

// ---- arguments of VELK_VIEW_RealPlay ----

struct RealPlayCase {
    const char* name;
    const char* host;  // "media" stands for the platform's address
    int port;          // -100 stands for the platform's media port
    const char* camera;
    bool accepted;  // true: (1, 0) and later (2, 0); false: refused, no event
};

class RealPlayArguments : public LiveFixture, public testing::WithParamInterface<RealPlayCase> {};

TEST_P(RealPlayArguments, StartFailsLaterOrIsRefused)
{
    const RealPlayCase& c = GetParam();
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    const char* host = c.host && std::strcmp(c.host, "media") == 0 ? "127.0.0.1" : c.host;
    const int port = c.port == -100 ? platform.MediaPort() : c.port;
    EXPECT_EQ(VELK_VIEW_RealPlay(session, view, host, port, nullptr, c.camera), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(StatusLog::Get().Count(view, 1, 0), 1u);
        EXPECT_TRUE(StatusLog::Get().Wait(view, 2, 0, 15000)) << "the failed start was not stopped";
        EXPECT_EQ(StatusLog::Get().Count(view, 1, 1), 0u);
    } else {
        Sleep(200);
        EXPECT_TRUE(StatusLog::Get().For(view).empty());
        // The refused view is still handed out and plays with proper arguments.
        ASSERT_TRUE(Play(view));
        EXPECT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000));
        EXPECT_EQ(platform.HelloCameras().at(0), kCamera);
    }
}

const std::string k20 = "12345678901234567890";
const std::string k49(49, 'c'), k50(50, 'c');

INSTANTIATE_TEST_SUITE_P(
    Cases, RealPlayArguments,
    testing::Values(RealPlayCase{"EmptyHost", "", -100, kCamera, true},
                    RealPlayCase{"NullHost", nullptr, -100, kCamera, true},
                    RealPlayCase{"PortZero", "media", 0, kCamera, true},
                    RealPlayCase{"NegativePort", "media", -5, kCamera, true},
                    // 49 characters fit the view's field but not the hello's: the connect refuses it.
                    RealPlayCase{"CameraIdOf49", "media", -100, k49.c_str(), true},
                    RealPlayCase{"HostOf20", k20.c_str(), -100, kCamera, false},
                    RealPlayCase{"CameraIdOf50", "media", -100, k50.c_str(), false}),
    [](const testing::TestParamInfo<RealPlayCase>& i) { return std::string(i.param.name); });

TEST_F(LiveViewTest, SecondStartWithoutStopIsRefusedAndTheViewPlaysOn)
{
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(Play(view, "cam-0002"));
    const long frames = FrameLog::Get().Stats(1).frames;
    EXPECT_TRUE(FrameLog::Get().WaitFrames(1, frames + 10, 10000));
    EXPECT_EQ(platform.Media().Connections(), 1u);
    EXPECT_EQ(platform.HelloCameras().at(0), kCamera);
    EXPECT_EQ(StatusLog::Get().Count(view, 1, 0), 1u);
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 0u);
}

TEST_F(LiveViewTest, HandlesOutsideThePoolAreRefused)
{
    int local = 0;
    EXPECT_FALSE(Play(nullptr));
    EXPECT_FALSE(Play(&local));
    EXPECT_FALSE(VELK_VIEW_PTZControl(session, &local, 1, 2, 3));
    EXPECT_FALSE(VELK_VIEW_OpenAudioListen(session, &local));
    VELK_VIEW_StopRealPlay(session, &local);
    VELK_VIEW_StopRealPlay(session, nullptr);
    EXPECT_EQ(VELK_VIEW_InitRealPlay(nullptr, 0, 0), nullptr);
    EXPECT_EQ(VELK_VIEW_InitRealPlay(&local, 0, 0), nullptr);
    // A stopped view is idle: it does not start again under its old handle.
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    VELK_VIEW_StopRealPlay(session, view);
    EXPECT_FALSE(Play(view));
    EXPECT_EQ(StatusLog::Get().Count(view, 1, 0), 1u);
    // Talk and listen on a view that is not set up do nothing and succeed.
    void* fresh = NewView(2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(VELK_VIEW_OpenAudioListen(session, fresh));
    EXPECT_TRUE(VELK_VIEW_CloseAudioListen(session, fresh));
    EXPECT_TRUE(VELK_VIEW_OpenAudioTalk(session, fresh));
    EXPECT_TRUE(VELK_VIEW_CloseAudioTalk(session, fresh));
    EXPECT_TRUE(MessageBoxes::Get().Texts().empty());
}

// ---- starts without a key frame ----

TEST_F(LiveViewTest, StreamWithoutKeyFrameIsStoppedAfterTwentyTwoSeconds)
{
    platform.SetVideoMode(LivePlatform::kNoKeyFrames);
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    const DWORD start = GetTickCount();
    ASSERT_TRUE(Play(view));
    ASSERT_TRUE(WaitFor([&] { return platform.VideoFramesSent(0) > 0; }));
    ASSERT_TRUE(StatusLog::Get().Wait(view, 2, 0, 60000)) << "the start was never given up";
    const DWORD waited = GetTickCount() - start;
    // The view waits eleven times 2 s for the first key frame before it gives up.
    EXPECT_GE(waited, 21000u);
    EXPECT_EQ(StatusLog::Get().Count(view, 1, 1), 0u);
    EXPECT_EQ(FrameLog::Get().Stats(1).frames, 0);
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000));
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u);
}

TEST_F(LiveViewTest, StopDuringTheFirstKeyFrameWaitEndsItAtOnce)
{
    platform.SetVideoMode(LivePlatform::kNoKeyFrames);
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Play(view));
    ASSERT_TRUE(WaitFor([&] { return platform.VideoFramesSent(0) > 0; }));
    VELK_VIEW_StopRealPlay(session, view);
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u) << "(2, 0) is raised inside the stop";
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000));

    // The monitor thread is free again at once: the view, handed out anew, starts well within
    // the 22 s that a wait still running would hold it.
    platform.SetVideoMode(LivePlatform::kVideoNormal);
    void* again = NewView(2);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(Play(again));
    EXPECT_TRUE(StatusLog::Get().Wait(again, 1, 1, 10000));
    EXPECT_TRUE(FrameLog::Get().WaitFrames(2, 5, 10000));
    EXPECT_EQ(platform.Media().Connections(), 2u) << "the stopped start connected again";
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u) << "one stop, one (2, 0)";
}

TEST_F(LiveViewTest, DisConnectWithViewsStillStartingEnds)
{
    platform.SetVideoMode(LivePlatform::kNoKeyFrames);
    std::vector<void*> views;
    for (uint32_t i = 1; i <= 3; ++i) {
        void* v = NewView(i);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(Play(v));
        views.push_back(v);
    }
    ASSERT_TRUE(WaitFor([&] { return platform.Media().Connections() == 3; }));
    VELK_VIEW_DisConnect(&session);
    EXPECT_EQ(session, nullptr);
    for (void* v : views) EXPECT_EQ(StatusLog::Get().Count(v, 2, 0), 1u);
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(platform.Media().WaitForClientClose(c, 10000));
}

// ---- two sessions ----

TEST_F(LiveViewTest, OlderSessionsHandlesAreRefused)
{
    void* older = session;
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    other = Connect();  // the newer session is now the current one
    ASSERT_NE(other, nullptr);

    EXPECT_EQ(VELK_VIEW_InitRealPlay(older, 0, 0), nullptr);
    for (void* s : {older, other}) {
        VELK_VIEW_StopRealPlay(s, view);
        EXPECT_FALSE(VELK_VIEW_PTZControl(s, view, 1, 2, 3));
        EXPECT_FALSE(VELK_VIEW_OpenAudioTalk(s, view));
        EXPECT_FALSE(VELK_VIEW_CloseAudioTalk(s, view));
        EXPECT_FALSE(VELK_VIEW_OpenAudioListen(s, view));
        EXPECT_FALSE(VELK_VIEW_CloseAudioListen(s, view));
        EXPECT_FALSE(VELK_VIEW_RealPlay(s, view, "127.0.0.1", platform.MediaPort(), nullptr, kCamera));
    }
    // The older session's view plays on, untouched.
    const long frames = FrameLog::Get().Stats(1).frames;
    EXPECT_TRUE(FrameLog::Get().WaitFrames(1, frames + 10, 10000));
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 0u);
    EXPECT_TRUE(platform.PtzCommands(0).empty());

    // The current session's views work.
    void* current = NewView(2, 1, other);
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(Play(current, kCamera, other));
    ASSERT_TRUE(StatusLog::Get().Wait(current, 1, 1, 15000));
    EXPECT_TRUE(VELK_VIEW_PTZControl(other, current, 4, 5, 6));
    EXPECT_TRUE(WaitFor([&] { return platform.PtzCommands(1).size() == 1; }));

    // Disconnecting the older session stops its view.
    VELK_VIEW_DisConnect(&session);
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u);
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000));
    EXPECT_FALSE(platform.Media().ClientClosed(1));
}

// ---- the pool and a failed start's stop ----

struct StopGate {
    std::atomic<void*> view{nullptr};
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

StopGate& Gate()
{
    static StopGate gate;
    return gate;
}

// Holds the (2, 0) of the gate's view until the test releases it.
void VELK_CALL GatedStatus(uint32_t user, void* handle, int32_t event, int32_t value)
{
    StatusLog::Callback(user, handle, event, value);
    StopGate& g = Gate();
    if (event == 2 && value == 0 && handle != nullptr && handle == g.view.load()) {
        SetEvent(g.entered);
        WaitForSingleObject(g.release, 15000);
    }
}

// Handles of one view lie in its own 64 KiB range.
bool SameView(const void* a, const void* b) { return (uintptr_t(a) >> 16) == (uintptr_t(b) >> 16); }

TEST_F(LiveViewTest, AViewIsHandedOutAgainOnlyOnceItsFailedStartIsStopped)
{
    ASSERT_TRUE(VELK_VIEW_Init(&GatedStatus, kStatusUser));
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    Gate().view = view;
    // Port 0: the start is taken, then the monitor thread stops it and reports (2, 0).
    ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, "127.0.0.1", 0, nullptr, kCamera));
    ASSERT_EQ(WaitForSingleObject(Gate().entered, 15000), WAIT_OBJECT_0);

    // The monitor thread is still inside that stop: the pool must hand out another view.
    void* other = NewView(2);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(SameView(view, other)) << "handed out while its stop was still running";
    SetEvent(Gate().release);

    // Once the stop has ended the view is back in the pool, and both hand-outs play.
    Sleep(300);
    void* third = NewView(3);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(SameView(view, third)) << "the stopped view did not go back to the pool";
    ASSERT_TRUE(Play(other));
    ASSERT_TRUE(Play(third));
    EXPECT_TRUE(StatusLog::Get().Wait(other, 1, 1, 15000));
    EXPECT_TRUE(StatusLog::Get().Wait(third, 1, 1, 15000));
    EXPECT_TRUE(FrameLog::Get().WaitFrames(3, 5, 10000));
    EXPECT_EQ(StatusLog::Get().Count(view, 2, 0), 1u);
    EXPECT_EQ(StatusLog::Get().Count(other, 2, 0), 0u);
    EXPECT_EQ(StatusLog::Get().Count(third, 2, 0), 0u) << "the old stop reached the new holder";
}

// ---- message boxes ----

TEST_F(LiveViewTest, DecoderBoxShowsWithNoLibraryLockHeld)
{
    void* view = NewView(1);
    ASSERT_NE(view, nullptr);
    void* s = session;
    // The stop takes the API lock and the view's lock.
    LockProbe probe([s, view] { VELK_VIEW_StopRealPlay(s, view); });
    const std::string access = Env("VELK_CODEC_ACCESS_TEXT");
    SetEnvironmentVariableA("VELK_CODEC_ACCESS_TEXT", "not-the-access-text");
    const bool played = Play(view);
    const bool shown = WaitFor([] { return !MessageBoxes::Get().Texts().empty(); }, 15000);
    SetEnvironmentVariableA("VELK_CODEC_ACCESS_TEXT", access.c_str());
    ASSERT_TRUE(played);
    ASSERT_TRUE(shown);
    EXPECT_EQ(MessageBoxes::Get().Texts(), std::vector<std::string>{"解码器初始化失败！"});
    ASSERT_TRUE(WaitFor([&] { return !probe.Results().empty(); }, 15000));
    EXPECT_EQ(probe.Results(), std::vector<bool>{true}) << "a library lock was held while the box showed";
    EXPECT_TRUE(StatusLog::Get().Wait(view, 2, 0, 15000));

    // With the right access text the next start decodes again.
    void* next = NewView(2);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(Play(next));
    EXPECT_TRUE(StatusLog::Get().Wait(next, 1, 1, 15000));
    EXPECT_TRUE(FrameLog::Get().WaitFrames(2, 3, 10000));
}

}  // namespace
}  // namespace livetest
