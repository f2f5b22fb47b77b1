// The platform video source over a recording stand-in of the viewing SDK and a clock of the
// test's own: the start steps (settings check, login, camera lookup, live play), the stop, the
// hand-off of frames to the host with the frame-rate limiter, the format records, the settings
// step and the destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OstrelHost.h"
#include "TestHost.h"
#include "VELKVideoSource.h"
#include "fake_sdk.h"

namespace {

using fakesdk::CallCount;
using ostrelhost::FrameRecorder;

// Time in milliseconds as the source sees it. It moves only when a test moves it, so what the
// frame-rate limiter lets through does not depend on the speed of the machine.
DWORD g_now = 1000;
DWORD WINAPI TestClock() { return g_now; }

// A source whose settings dialog is the test's: it may change values and set the changed flag.
class DialogSource : public CVELKVideoSource {
public:
    DialogSource() : CVELKVideoSource(&fakesdk::Api(), &TestClock) {}
    int dialogs = 0;
    bool changeOnDialog = false;

protected:
    // Takes the place of the dialog window. When asked to, it picks the second camera and raises
    // the Changed flag, which ShowSettings acts on and clears after this returns.
    void RunSettingsDialog(HWND parent) override
    {
        ++dialogs;
        if (changeOnDialog) {
            std::strcpy(Settings().CameraID, "c2");
            Settings().Changed = 1;
        }
    }
};

// Fixture of the source tests: a configured but not started source, two cameras below node n11 and
// one picture buffer. The counters, the clock and the logger are globals and are set back for
// every test.
class SourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        fakesdk::Reset();
        g_nSdkRef = 0;
        g_bSdkInit = 0;
        g_nLoginCount = 0;
        g_now = 1000;
        ostrelhost::HostObject::Instance().Reset();
        g_pHostLogger = ostrelhost::HostObject::Instance().Logger();
        std::strcpy(fakesdk::Get().login.userid, "u-root");
        fakesdk::Get().cameras = {fakesdk::Camera("c1", "gate", "n11", "10.0.0.9", 9000),
                                  fakesdk::Camera("c2", "yard", "n11", "10.0.0.10", 9001)};
        // Built after the resets, so that it starts with zero counts, the clock at 1000 and a
        // logger in place.
        source.reset(new DialogSource());
        Configure(*source);
        // One picture of 352 x 288 pixels at 3 bytes each, 304128 bytes. The frames delivered in
        // the tests all point at this buffer.
        picture.assign(size_t(352) * 288 * 3, 0x5A);
    }
    void TearDown() override
    {
        // Destroyed here and not with the members: source is declared first and would go last,
        // after the recorder and the picture buffer it may still refer to. The logger is still set
        // while the destructor stops a play.
        source.reset();
        g_pHostLogger = nullptr;
    }

    // Static and taking the base class, so that a test can also configure a source of its own.
    static void Configure(CVELKVideoSource& s)
    {
        CVELKConfig& c = s.Settings();
        std::strcpy(c.SrvIP, "10.1.2.3");
        c.SrvPort = 8006;
        std::strcpy(c.UserName, "alice");
        std::strcpy(c.Password, "pw1");
        std::strcpy(c.CameraID, "c1");
        std::strcpy(c.CameraParentNodeID, "n11");
        // The ids from the root down to the camera. Start refuses an empty path, so it has to be
        // filled although the camera is looked up by its id and parent node.
        c.CameraPath = {"u-root", "n1", "n11", "c1"};
    }

    // Delivers a picture after advancing the clock by stepMs.
    void Offer(int32_t timeStamp, DWORD stepMs = 100, int32_t kind = 1)
    {
        // The default step of 100 ms offers 10 pictures a second, below the initial limit of 15.
        g_now += stepMs;
        // A failed ASSERT in a helper leaves only the helper; the test goes on, and its own frame
        // counts then fail as well.
        ASSERT_TRUE(fakesdk::Deliver(fakesdk::Picture(352, 288, timeStamp, picture.data(), kind)));
    }

    fakesdk::State& sdk() { return fakesdk::Get(); }

    std::unique_ptr<DialogSource> source;
    FrameRecorder frames;
    std::vector<unsigned char> picture;
};

TEST_F(SourceTest, InitialFormatIsI420At15FramesPerSecond)
{
    OstrelVideoFormat f;
    // The fill pattern would show up in any field that GetFormat left unwritten.
    std::memset(&f, 0xCC, sizeof f);
    ASSERT_EQ(source->GetFormat(2, &f, sizeof f), 0);
    EXPECT_EQ(f.size, 28u);
    // Read from the lowest byte up, 0x49 0x34 0x32 0x30 spell "I420".
    EXPECT_EQ(f.fourcc, 0x30323449u);
    EXPECT_EQ(f.frameRate, 15);
    // The picture size stays 0 until a first picture tells it.
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.bitCount, 12);
    EXPECT_EQ(f.imageSize, 0u);
    ASSERT_NE(source->FrameCtl(), nullptr);
    EXPECT_EQ(static_cast<CFrameRateControl*>(source->FrameCtl())->GetFrameRate(), 15u);
    EXPECT_FALSE(source->VideoOn());
}

// Each row empties one of the three settings that Start needs besides the login values.
struct IncompleteSettings {
    const char* name;
    bool clearPath, clearCamera, clearParent;
};

class SourceIncomplete : public SourceTest, public testing::WithParamInterface<IncompleteSettings> {};

TEST_P(SourceIncomplete, StartRefusesWithoutAnySdkCall)
{
    const IncompleteSettings& p = GetParam();
    if (p.clearPath) source->Settings().CameraPath.clear();
    if (p.clearCamera) source->Settings().CameraID[0] = '\0';
    if (p.clearParent) source->Settings().CameraParentNodeID[0] = '\0';
    // The settings are checked before the login, so a refused start has no session or reference to
    // give back.
    EXPECT_EQ(source->Start(), -1);
    EXPECT_TRUE(sdk().calls.empty());
    source->EnableMedia(2, 1);
    EXPECT_FALSE(source->VideoOn());  // nothing plays: video stays off, the next "on" tries again
    EXPECT_TRUE(sdk().calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceIncomplete,
                         testing::Values(IncompleteSettings{"NoPath", true, false, false},
                                         IncompleteSettings{"NoCamera", false, true, false},
                                         IncompleteSettings{"NoParent", false, false, true}),
                         [](const testing::TestParamInfo<IncompleteSettings>& i) { return std::string(i.param.name); });

TEST_F(SourceTest, StartLogsInFindsTheCameraAndPlaysItsDecodedPictures)
{
    ASSERT_EQ(source->Start(), 0);
    ASSERT_EQ(sdk().connects.size(), 1u);
    EXPECT_EQ(sdk().connects[0].servers[0], "10.1.2.3");
    EXPECT_EQ(sdk().connects[0].port, 8006);
    EXPECT_EQ(sdk().loginUsers[0], "alice");
    EXPECT_EQ(sdk().loginPasswords[0], "pw1");
    ASSERT_EQ(sdk().queryNodeIds.size(), 1u);
    EXPECT_EQ(sdk().queryNodeIds[0], "n11");
    EXPECT_EQ(sdk().queryUserIds[0], "u-root");
    // Both cameras below n11 were counted, so room for two records is offered to the SDK.
    EXPECT_EQ(sdk().copyCapacities.back(), 2u);
    ASSERT_EQ(sdk().plays.size(), 1u);
    const fakesdk::PlayCall& p = sdk().plays[0];
    EXPECT_EQ(p.callback, &ProcFrameCallback);
    EXPECT_EQ(p.streamType, 1);
    // The SDK hands this value back with each frame; it is the source's address, from which the
    // free callback function finds its object.
    EXPECT_EQ(p.user, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source.get())));
    EXPECT_EQ(p.host, "10.0.0.9");
    EXPECT_EQ(p.port, 9000);
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.cameraId, "c1");
    EXPECT_TRUE(source->Session().IsPlaying());
}

TEST_F(SourceTest, SecondCameraOfTheNodeIsPickedById)
{
    std::strcpy(source->Settings().CameraID, "c2");
    ASSERT_EQ(source->Start(), 0);
    ASSERT_EQ(sdk().plays.size(), 1u);
    EXPECT_EQ(sdk().plays[0].cameraId, "c2");
    EXPECT_EQ(sdk().plays[0].host, "10.0.0.10");
    EXPECT_EQ(sdk().plays[0].port, 9001);
}

struct StartFailure {
    const char* name;
    // 0 unknown camera id, 1 no camera below the node, 2 play refused, 3 login refused, 4 the
    // camera records cannot be allocated, 5 connect refused
    int kind;
};

class SourceStartFailure : public SourceTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(SourceStartFailure, EndsLoggedOutWithoutAnyPlay)
{
    switch (GetParam().kind) {
    // Neither record has this id: login and query succeed, and the start fails only at the
    // comparison.
    case 0: std::strcpy(source->Settings().CameraID, "c9"); break;
    case 1: sdk().cameras.clear(); break;
    case 2: sdk().realPlayOk = false; break;
    case 3: sdk().loginOk = false; break;
    // Only the reported count is raised; the list itself still holds two cameras.
    case 4: sdk().cameraCount = 10000000; break;  // 1.96 GB of records: more than a 32-bit process has
    case 5: sdk().connectOk = false; break;
    }
    EXPECT_EQ(source->Start(), -1);
    // These two fail inside the login, which keeps its reference. The other kinds fail after a
    // successful login, and there Start logs out by itself, so they must pass the checks below
    // without a Stop.
    if (GetParam().kind == 3 || GetParam().kind == 5) {
        // A failed login keeps the SDK reference until the next stop.
        EXPECT_TRUE(source->Session().HoldsSdkRef());
        source->Stop();
    }
    if (GetParam().kind == 4)
        EXPECT_EQ(ostrelhost::HostObject::Instance().CountLines(L"new SDK_CameraInfo fail \n"), 1u);
    EXPECT_TRUE(sdk().live.empty()) << "an SDK session was left connected";
    EXPECT_FALSE(source->Session().IsConnected());
    EXPECT_FALSE(source->Session().HoldsSdkRef());
    EXPECT_EQ(g_nSdkRef, 0);
    EXPECT_EQ(g_nLoginCount, 0);
    // Only the refused play gets as far as the play call; the other causes end the start earlier.
    EXPECT_EQ(CallCount("RealPlay"), GetParam().kind == 2 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceStartFailure,
                         testing::Values(StartFailure{"UnknownCameraId", 0}, StartFailure{"NoCameraBelowNode", 1},
                                         StartFailure{"PlayRefused", 2}, StartFailure{"LoginRefused", 3},
                                         StartFailure{"CameraRecordsCannotBeAllocated", 4},
                                         StartFailure{"ConnectRefused", 5}),
                         [](const testing::TestParamInfo<StartFailure>& i) { return std::string(i.param.name); });

class SourceOnAfterFailure : public SourceTest, public testing::WithParamInterface<StartFailure> {};

// The host has no error channel: a source whose start failed must not stay "on" with nothing
// playing, or switching on again after the cause is gone would do nothing.
TEST_P(SourceOnAfterFailure, FailedStartLeavesVideoOffAndTheNextOnPlays)
{
    // Only the kinds listed in the instantiation below occur here, so 0 and 4 need no case.
    switch (GetParam().kind) {
    case 1: sdk().cameras.clear(); break;
    case 2: sdk().realPlayOk = false; break;
    case 3: sdk().loginOk = false; break;
    case 5: sdk().connectOk = false; break;
    }
    source->EnableMedia(2, 1);
    EXPECT_FALSE(source->VideoOn());
    EXPECT_TRUE(sdk().live.empty()) << "an SDK session was left connected";
    // Start alone would keep the reference after a failed login or connect. EnableMedia has to
    // give it back, as the test calls no Stop.
    EXPECT_FALSE(source->Session().HoldsSdkRef());
    EXPECT_EQ(g_nSdkRef, 0);
    EXPECT_EQ(g_nLoginCount, 0);

    // The cause is gone: on again plays.
    fakesdk::State fixed;
    std::strcpy(fixed.login.userid, "u-root");
    fixed.cameras = {fakesdk::Camera("c1", "gate", "n11", "10.0.0.9", 9000)};
    // The call list, the live sessions and the handle counter are carried over, so the first
    // attempt stays on record and new handles do not repeat old ones. All else returns to its
    // defaults, the failure switches included.
    fixed.calls = sdk().calls;
    fixed.live = sdk().live;
    fixed.nextHandle = sdk().nextHandle;
    sdk() = fixed;
    source->SetFrameCallback(2, &FrameRecorder::Callback, &frames);
    source->EnableMedia(2, 1);
    EXPECT_TRUE(source->VideoOn());
    // The replaced state began with an empty play list, so this is the play of the second attempt
    // alone.
    ASSERT_EQ(sdk().plays.size(), 1u);
    Offer(1);  // the limiter refuses the first
    Offer(2);
    EXPECT_EQ(frames.Count(), 1u);
    source->EnableMedia(2, 0);
    EXPECT_TRUE(sdk().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceOnAfterFailure,
                         testing::Values(StartFailure{"NoCameraBelowNode", 1}, StartFailure{"PlayRefused", 2},
                                         StartFailure{"LoginRefused", 3}, StartFailure{"ConnectRefused", 5}),
                         [](const testing::TestParamInfo<StartFailure>& i) { return std::string(i.param.name); });

TEST_F(SourceTest, EnableMediaStartsOnceAndStopsOnOffOnlyForVideo)
{
    // The first argument is the media kind; 2 is video, and other kinds neither start nor stop
    // anything.
    source->EnableMedia(1, 1);  // not video
    EXPECT_TRUE(sdk().calls.empty());
    EXPECT_FALSE(source->VideoOn());
    source->EnableMedia(2, 1);
    // Any value but 0 means on. As video is on already, there is no second login or play.
    source->EnableMedia(2, 7);  // still on: nothing
    EXPECT_EQ(CallCount("Connect"), 1u);
    EXPECT_EQ(CallCount("RealPlay"), 1u);
    EXPECT_TRUE(source->VideoOn());
    source->EnableMedia(1, 0);
    EXPECT_EQ(CallCount("StopRealPlay"), 0u);
    source->EnableMedia(2, 0);
    EXPECT_EQ(CallCount("StopRealPlay"), 1u);
    EXPECT_EQ(CallCount("DisConnect"), 1u);
    EXPECT_TRUE(sdk().live.empty());
    EXPECT_FALSE(source->VideoOn());
}

TEST_F(SourceTest, FramesReachTheHostThroughTheLimiterWithTheSourcesFormat)
{
    source->SetFrameCallback(2, &FrameRecorder::Callback, &frames);
    source->EnableMedia(2, 1);
    // A step of 0 ms: the first frame is refused because it is the first, however much time has
    // passed.
    Offer(100, 0);  // the limiter's first frame only opens its window
    EXPECT_EQ(frames.Count(), 0u);
    Offer(200);
    ASSERT_EQ(frames.Count(), 1u);
    const ostrelhost::HostFrame f = frames.Last();
    EXPECT_EQ(f.frame.size, 32u);
    EXPECT_EQ(f.frame.mediaType, 2u);
    EXPECT_EQ(f.frame.formatSize, 28u);
    EXPECT_EQ(f.frame.timeStamp, 200u);
    EXPECT_EQ(f.frame.reserved, 0u);
    EXPECT_EQ(f.frame.data, picture.data());  // handed over in place
    EXPECT_EQ(f.frame.dataLength, 352u * 288 * 3);
    EXPECT_EQ(f.user, &frames);
    EXPECT_EQ(f.format.size, 28u);
    // Four-character code 0 with 24 bits is the Windows notation for uncompressed RGB. The picture
    // replaces the initial I420 entry.
    EXPECT_EQ(f.format.fourcc, 0u);
    EXPECT_EQ(f.format.width, 352);
    EXPECT_EQ(f.format.height, 288);
    EXPECT_EQ(f.format.bitCount, 24);
    EXPECT_EQ(f.format.imageSize, 352u * 288 * 3);
    // The rate is the source's own setting and does not come from the picture; only the other
    // fields follow it.
    EXPECT_EQ(f.format.frameRate, 15);
    EXPECT_EQ(f.data.size(), picture.size());
    OstrelVideoFormat now;
    ASSERT_EQ(source->GetFormat(2, &now, sizeof now), 0);
    // The record has seven 4-byte fields, 28 bytes without padding, so a byte comparison is exact.
    EXPECT_EQ(std::memcmp(&now, &f.format, sizeof now), 0);
}

TEST_F(SourceTest, CompressedFramesAreDroppedAfterTheLimiterCountedThem)
{
    source->SetFrameCallback(2, &FrameRecorder::Callback, &frames);
    source->EnableMedia(2, 1);
    // The last argument is the frame's kind: 0 for compressed data, 1 for a decoded picture.
    Offer(1, 0, 0);  // opens the limiter's window although it is no picture
    Offer(2, 100, 0);
    EXPECT_EQ(frames.Count(), 0u);
    OstrelVideoFormat f;
    source->GetFormat(2, &f, sizeof f);
    EXPECT_EQ(f.fourcc, 0x30323449u);  // not a picture: format untouched
    Offer(3, 100, 1);
    EXPECT_EQ(frames.Count(), 1u);
    CFrameRateControl* ctl = static_cast<CFrameRateControl*>(source->FrameCtl());
    // Three frames were offered. The first only opened the window, which leaves 2: the dropped
    // compressed frame was counted along with the picture, so compressed data uses up part of the
    // frame rate.
    EXPECT_EQ(ctl->GetFramesInWindow(), 2u);
}

TEST_F(SourceTest, WithVideoOffOrNoCallbackTheFormatFollowsButNothingIsHandedOver)
{
    source->EnableMedia(2, 1);
    Offer(1, 0);
    Offer(2);  // no callback registered
    source->SetFrameCallback(1, &FrameRecorder::Callback, &frames);  // not video: ignored
    Offer(3);
    EXPECT_EQ(frames.Count(), 0u);
    // Pictures went through the limiter without a callback; the format has to be current all the
    // same, as a host may ask for it before it registers one.
    OstrelVideoFormat f;
    source->GetFormat(2, &f, sizeof f);
    EXPECT_EQ(f.bitCount, 24);
    EXPECT_EQ(f.width, 352);
    source->SetFrameCallback(2, &FrameRecorder::Callback, &frames);
    Offer(4);
    EXPECT_EQ(frames.Count(), 1u);
    source->SetFrameCallback(2, nullptr, nullptr);  // a null callback stops the hand-off
    Offer(5);
    EXPECT_EQ(frames.Count(), 1u);
}

// One argument set, used for both SetFormat and GetFormat; result is the return value expected of
// both.
struct FormatCase {
    const char* name;
    int32_t kind;
    bool null;
    uint32_t size;
    int32_t result;
};

class SourceFormatArgs : public SourceTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(SourceFormatArgs, WrongKindNullOrSizeIsRefusedAndChangesNothing)
{
    const FormatCase& p = GetParam();
    // A request that differs from the initial format in all fields but the size, so a refused call
    // that took over even one of them would be noticed.
    OstrelVideoFormat req = {28, 0x32595559, 5, 640, 480, 16, 1};
    OstrelVideoFormat before;
    source->GetFormat(2, &before, sizeof before);
    EXPECT_EQ(source->SetFormat(p.kind, p.null ? nullptr : &req, p.size), p.result);
    OstrelVideoFormat out;
    std::memset(&out, 0xEE, sizeof out);
    // A second copy of the fill pattern, to prove that a refused GetFormat writes nothing to the
    // caller's record.
    OstrelVideoFormat untouched = out;
    EXPECT_EQ(source->GetFormat(p.kind, p.null ? nullptr : &out, p.size), p.result);
    if (p.result != 0) {
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
        OstrelVideoFormat after;
        source->GetFormat(2, &after, sizeof after);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    }
}

// The size has to match exactly: 27 is refused, but so is 32, although a 28-byte record would fit
// in it.
INSTANTIATE_TEST_SUITE_P(Cases, SourceFormatArgs,
                         testing::Values(FormatCase{"Valid", 2, false, 28, 0}, FormatCase{"KindOne", 1, false, 28, -1},
                                         FormatCase{"KindThree", 3, false, 28, -1},
                                         FormatCase{"NullRecord", 2, true, 28, -1},
                                         FormatCase{"Size27", 2, false, 27, -1},
                                         FormatCase{"Size32", 2, false, 32, -1}),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// The rate asked for and the one the limiter then works with. 0 and -5 give the default of 15, and
// 60 is cut to 30.
struct RateCase {
    int32_t requested;
    uint32_t limiterRate;
};

class SourceFrameRate : public SourceTest, public testing::WithParamInterface<RateCase> {};

TEST_P(SourceFrameRate, RequestedRateIsStoredAsGivenAndTheLimiterKeepsItsBounds)
{
    OstrelVideoFormat req;
    // Starting from the current format keeps the four-character code and bit count as they are, so
    // the request changes nothing else that is taken over.
    source->GetFormat(2, &req, sizeof req);
    req.frameRate = GetParam().requested;
    req.width = 1;  // not taken
    req.imageSize = 9;
    ASSERT_EQ(source->SetFormat(2, &req, sizeof req), 0);
    OstrelVideoFormat f;
    source->GetFormat(2, &f, sizeof f);
    // The format reports the rate as asked, even where the limiter uses another: after a request
    // for 60 it says 60 while the limiter runs at 30.
    EXPECT_EQ(f.frameRate, GetParam().requested);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.imageSize, 0u);
    EXPECT_EQ(static_cast<CFrameRateControl*>(source->FrameCtl())->GetFrameRate(), GetParam().limiterRate);
}

INSTANTIATE_TEST_SUITE_P(Rates, SourceFrameRate,
                         testing::Values(RateCase{0, 15}, RateCase{-5, 15}, RateCase{1, 1}, RateCase{25, 25},
                                         RateCase{30, 30}, RateCase{60, 30}));

TEST_F(SourceTest, NewFourccOrBitCountIsAcceptedUntilTheNextPicture)
{
    OstrelVideoFormat req;
    source->GetFormat(2, &req, sizeof req);
    req.fourcc = 0x32595559;  // "YUY2"
    req.bitCount = 16;
    ASSERT_EQ(source->SetFormat(2, &req, sizeof req), 0);
    OstrelVideoFormat f;
    source->GetFormat(2, &f, sizeof f);
    EXPECT_EQ(f.fourcc, 0x32595559u);
    EXPECT_EQ(f.bitCount, 16);
    source->EnableMedia(2, 1);
    // The limiter refuses this one, so the format follows only with the next picture.
    Offer(1, 0);
    Offer(2);
    source->GetFormat(2, &f, sizeof f);
    EXPECT_EQ(f.fourcc, 0u);
    EXPECT_EQ(f.bitCount, 24);
}

TEST_F(SourceTest, SettingsChangeRestartsAPlayingSourceWithTheNewValues)
{
    source->changeOnDialog = true;
    source->EnableMedia(2, 1);
    // Saved before the dialog, because the restart replaces the handle.
    void* firstSession = source->Session().GetHandle();
    source->ShowSettings(nullptr);
    EXPECT_EQ(source->dialogs, 1);
    // The flag has to be cleared once it is handled, or the next visit to the dialog would restart
    // the play without a change.
    EXPECT_EQ(source->Settings().Changed, 0u);
    // Stopped (the old SDK session disconnected), then started with the new camera.
    ASSERT_GE(sdk().disconnected.size(), 1u);
    EXPECT_EQ(sdk().disconnected[0], firstSession);
    ASSERT_EQ(sdk().plays.size(), 2u);
    EXPECT_EQ(sdk().plays[1].cameraId, "c2");
    // Two logins were made and one session is left, so the restart did not leave the old one
    // connected.
    EXPECT_EQ(sdk().live.size(), 1u);
}

TEST_F(SourceTest, SettingsChangeWithVideoOffOnlyClearsTheFlag)
{
    source->changeOnDialog = true;
    source->ShowSettings(nullptr);
    EXPECT_EQ(source->Settings().Changed, 0u);
    EXPECT_TRUE(sdk().calls.empty());
    // Unchanged settings leave a playing source alone.
    source->changeOnDialog = false;
    source->EnableMedia(2, 1);
    const size_t calls = sdk().calls.size();
    source->ShowSettings(nullptr);
    // The flag was not raised this time, so not a single further SDK call is made, not even a
    // stop.
    EXPECT_EQ(sdk().calls.size(), calls);
}

TEST_F(SourceTest, CloseStopsThePlayAndClearsTheCallbackButKeepsTheVideoFlag)
{
    source->SetFrameCallback(2, &FrameRecorder::Callback, &frames);
    source->EnableMedia(2, 1);
    source->Close();
    EXPECT_EQ(CallCount("StopRealPlay"), 1u);
    EXPECT_TRUE(sdk().live.empty());
    // This differs from switching video off through EnableMedia, which clears the flag as well.
    EXPECT_TRUE(source->VideoOn());
    // A late frame after Close reaches nobody.
    g_now += 100;
    ProcFrameCallback(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source.get())),
                      fakesdk::Picture(352, 288, 9, picture.data()));
    g_now += 100;
    // Two late frames are needed: the limiter holds back the first in any case, so only the second
    // could show that the callback is gone.
    ProcFrameCallback(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source.get())),
                      fakesdk::Picture(352, 288, 10, picture.data()));
    EXPECT_EQ(frames.Count(), 0u);
}

TEST_F(SourceTest, DestructionOfAPlayingSourceEndsItsPlayFirst)
{
    source->EnableMedia(2, 1);
    // TearDown resets the pointer again, which does nothing on an empty one.
    source.reset();
    EXPECT_EQ(CallCount("StopRealPlay"), 1u);
    EXPECT_TRUE(sdk().live.empty());
    EXPECT_EQ(g_nSdkRef, 0);
    EXPECT_EQ(g_nLoginCount, 0);
}

TEST_F(SourceTest, AllocatedCameraRecordsAreZeroedSoAListThatDidNotFitMatchesNothing)
{
    // The SDK copies nothing when its list grew after the count (capacity too small).
    struct Growing {
        // Leaves the caller's records as they are. The calling convention has to match the entry
        // of the function table that it replaces.
        static void __stdcall GetCameraValue(void*, SDK_CameraInfo*, uint32_t) {}
    };
    // A copy of the table, so the changed entry stays within this test. It is declared before the
    // source that gets its address and is therefore destroyed after it.
    VelkSdkApi api = fakesdk::Api();
    api.GetCameraValue = &Growing::GetCameraValue;
    CVELKVideoSource s(&api, &TestClock);
    Configure(s);
    // Two cameras are counted but no record is filled. Zeroed records have empty ids, so "c1"
    // matches neither and the start fails like one with an unknown camera; without the zeroing the
    // comparison would read leftover memory.
    EXPECT_EQ(s.Start(), -1);
    EXPECT_EQ(CallCount("RealPlay"), 0u);
    EXPECT_TRUE(sdk().live.empty());
}

}  // namespace
