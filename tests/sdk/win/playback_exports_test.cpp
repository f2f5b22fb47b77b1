// The eleven playback exports against a simulated platform: a master and control server (the
// session's "View-CS" link and the player's "Cap-CS" link on one port), a file server streaming
// a real H.264 recording of the test card (playback through the control server, mode 0) and a
// recording server (direct playback, other modes). The exports are linked as objects with the
// library's process state, so the tests also look at the manager behind a playback handle.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AIOMgr.h"
#include "CommandMsg.h"
#include "ExportsSession.h"
#include "PlayBackMgr.h"
#include "ProcessState.h"
#include "TcpSession.h"
#include "VELK_VIEW_SDK.h"
#include "clip_encoder.h"
#include "file_util.h"
#include "pbfile_peer.h"
#include "recording_peer.h"
// The direct player's test helpers (callback recorder, message boxes, files, local times) name
// the clip's frames without their namespace.
using peers::ClipFrame;
#include "playback_test_util.h"

namespace {

using pbtest::Event;
using pbtest::Events;
using pbtest::MessageBoxes;
using pbtest::WaitUntil;

// Drives the exports in the order a client program would: Connect gives a session, InitPlayBack a
// manager for it, SetPBCameraInfo the camera, SetPlayParam the player of a mode, and StartPlayBack
// the stream. The current session and manager are process-wide globals, g_curSession and
// g_curPlayBack, which a later Connect or InitPlayBack replaces, so the fixture releases both
// after each test. Results are read from several sides: the return values, the events the callback
// recorded, the requests the simulated servers received, and the files written to the work folder.
constexpr int kWidth = 352, kHeight = 288;  // size code 3
constexpr char kCamera[] = "cam-0001";
constexpr char kNode[] = "node-7";
constexpr int kWaitMs = 15000;

class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The deployment's open key, read by the library on first use.
        SetEnvironmentVariableA("VELK_STREAM_OPEN_KEY", "27182");
        // The C runtime keeps its own copy of the environment, which getenv reads and
        // SetEnvironmentVariableA does not change. Setting both makes the key visible whichever
        // way it is read, and it must happen before the first use.
        _putenv("VELK_STREAM_OPEN_KEY=27182");
        pbtest::SetCodecAccess();
        ASSERT_TRUE(ProcessStartup());
    }
    void TearDown() override { ProcessShutdown(); }
};
// Registered during static initialisation, so the environment is in place before the tests run.
// GoogleTest owns the object and deletes it.
const testing::Environment* const kLibrary = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

const std::vector<peers::ClipFrame>& Clip()
{
    // A function-local static: the clip is encoded once, on the first call, and later tests share
    // it. Codec access is set inside the initialiser so that it precedes the encoding whoever
    // calls first.
    static const std::vector<peers::ClipFrame> clip = [] {
        pbtest::SetCodecAccess();
        return peers::EncodeCardClip(pbtest::kAccessText, kWidth, kHeight, 50, 10);
    }();
    return clip;
}

peers::CardColour BmpPixel(const std::string& bmp, int x, int y)
{
    // A 24-bit BMP has 54 bytes of headers, then its rows from the bottom up, each pixel as blue,
    // green, red. A row is 352 * 3 = 1056 bytes, already a multiple of 4, so there is no padding
    // to add. Pixel (88, 72) lies in stored row 215, at 54 + 215 * 1056 + 264 = 227358. Another
    // width could need padding here.
    const size_t at = 54 + size_t(kHeight - 1 - y) * kWidth * 3 + size_t(x) * 3;
    return peers::CardColour{uint8_t(bmp[at + 2]), uint8_t(bmp[at + 1]), uint8_t(bmp[at])};
}

bool Near(peers::CardColour a, peers::CardColour b)
{
    // The recording went through a lossy codec and a colour conversion, so each channel may be off
    // by up to 32: 200 against 232 passes, 200 against 233 does not. The casts to int let the
    // difference go below zero.
    return std::abs(int(a.r) - b.r) <= 32 && std::abs(int(a.g) - b.g) <= 32 && std::abs(int(a.b) - b.b) <= 32;
}

// The snapshot in folder shows the four colours of the card.
void ExpectCardSnapshot(const std::string& folder)
{
    const std::vector<std::string> shots = pbtest::FilesWithExt(folder, ".bmp");
    // A failed ASSERT returns from this helper only; the test that called it goes on, already
    // marked as failed. The folder must hold no other snapshot, or the count is wrong.
    ASSERT_EQ(shots.size(), 1u);
    const std::string bmp = ReadFileBytes(shots[0]);
    ASSERT_EQ(bmp.size(), 54u + size_t(kWidth) * kHeight * 3);
    // The four points are the centres of the quadrants, (88, 72), (264, 72), (88, 216) and (264,
    // 216), far from the edges where the colours may blend. Checking all four also catches a
    // picture that is flipped or has red and blue exchanged.
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth * 3 / 4, kHeight / 4), peers::kCardTopRight));
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth / 4, kHeight * 3 / 4), peers::kCardBottomLeft));
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth * 3 / 4, kHeight * 3 / 4), peers::kCardBottomRight));
}

// Gives each test running servers, a visible window, a work folder and one connected session; the
// manager is left for the test to make. The servers start before Connect, which needs the master
// port.
class PlaybackExports : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        ASSERT_FALSE(Clip().empty());
        ASSERT_TRUE(platform.Start());
        ASSERT_TRUE(recorder.Start());
        window = CreateWindowExA(0, "STATIC", "playback", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        folder = pbtest::WorkFolder();
        session = Connect();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the playback goes first, while its session and window still exist,
        // then the sessions, then the servers they talk to, and the window last. GoogleTest calls
        // TearDown also after a fatal failure in SetUp, hence the check for a null window.
        if (g_curPlayBack != nullptr) VELK_VIEW_ReleasePlayBack(g_curPlayBack);
        for (void* s : sessions) {
            // DisConnect takes the address of the handle and sets an accepted one to null, so it
            // gets a copy.
            void* h = s;
            VELK_VIEW_DisConnect(&h);
        }
        recorder.Stop();
        platform.Stop();
        if (window) DestroyWindow(window);
    }

    // Each success makes the new session the current one and leaves the earlier ones connected.
    // The handle is recorded so that TearDown can close it; a test that disconnects one itself
    // takes it out of the list.
    void* Connect()
    {
        const char* list[] = {"127.0.0.1"};
        void* s = VELK_VIEW_Connect(list, 1, platform.MasterPort(), "viewer");
        if (s) sessions.push_back(s);
        return s;
    }
    void* Init() { return VELK_VIEW_InitPlayBack(session, window, &Events::Callback, events.User()); }
    // The handle is the manager's own address as a void pointer, which lets a test look behind it.
    // Use it on live handles; a released one would dangle.
    CPlayBackMgr* Mgr(void* h) { return static_cast<CPlayBackMgr*>(h); }
    CTcpSession* Session() { return static_cast<CTcpSession*>(session); }

    // A manager with the camera set and the player of the mode made.
    void* Prepared(int32_t mode)
    {
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
        // camera is set before the player is made, as the tests expect the new player to have the
        // camera id at once.
        void* h = Init();
        EXPECT_NE(h, nullptr);
        EXPECT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", recorder.Port()));
        EXPECT_TRUE(VELK_VIEW_SetPlayParam(h, mode, folder.c_str()));
        return h;
    }
    bool WaitPlayback(const std::string& name, size_t n)
    {
        // True as soon as at least n requests of that name have arrived. A test that needs an
        // exact number compares the size afterwards.
        return WaitUntil([&] { return platform.PlaybackFrames(name).size() >= n; }, kWaitMs);
    }

    peers::PlaybackPlatform platform;
    RecordingPeer recorder;
    HWND window = nullptr;
    std::string folder;
    Events events;
    MessageBoxes boxes;
    void* session = nullptr;
    std::vector<void*> sessions;
};

// ---- InitPlayBack ----

struct InitCase {
    const char* name;
    // Each case sets one flag and leaves the other arguments valid, so the refusal can be put down
    // to that one argument.
    bool oldSession, noWindow, noCallback, noUser;
};
class PlaybackInitRefused : public PlaybackExports, public testing::WithParamInterface<InitCase> {};
TEST_P(PlaybackInitRefused, ReturnsNullAndLeavesNoManager)
{
    const InitCase& c = GetParam();
    void* s = session;
    if (c.oldSession) {
        // s still holds the first session, which is connected but has been replaced as the current
        // one. InitPlayBack must look at which session is current, not at whether the handle is
        // alive.
        ASSERT_NE(Connect(), nullptr);  // the first session is no longer the current one
    }
    void* h = VELK_VIEW_InitPlayBack(s, c.noWindow ? nullptr : window, c.noCallback ? nullptr : &Events::Callback,
                                     c.noUser ? 0u : events.User());
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_curPlayBack, nullptr);
    EXPECT_EQ(VELK_VIEW_InitPlayBack(nullptr, window, &Events::Callback, events.User()), nullptr);
}
INSTANTIATE_TEST_SUITE_P(Cases, PlaybackInitRefused,
                         testing::Values(InitCase{"old_session", true, false, false, false},
                                         InitCase{"no_window", false, true, false, false},
                                         InitCase{"no_callback", false, false, true, false},
                                         InitCase{"user_0", false, false, false, true}),
                         [](const testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST_F(PlaybackExports, InitMakesAManagerForTheCurrentSession)
{
    void* h = Init();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, static_cast<void*>(g_curPlayBack));
    EXPECT_EQ(Mgr(h)->Session(), Session());
    EXPECT_EQ(Mgr(h)->GetPlayer(), nullptr);
    // Mode() is 0 even before SetPlayParam, the same value as for playback through the control
    // server. The null player is what tells the two states apart.
    EXPECT_EQ(Mgr(h)->Mode(), 0);
}

// Every playback export given a handle that is not the current one.
struct StaleCall {
    const char* name;
    // A plain function pointer, so the table entries must be lambdas without captures. It takes
    // the handle alone; the other arguments are fixed in each entry.
    bool (*call)(void* handle);
};
bool CallRelease(void* h)
{
    // The export returns nothing, so a constant false lets it share the table. For this entry the
    // check of the return value proves nothing; the checks that the current manager is still there
    // do the work.
    VELK_VIEW_ReleasePlayBack(h);
    return false;
}
// Ten of the exports; InitPlayBack is absent because it takes a session and makes the handle.
const StaleCall kStaleCalls[] = {
    {"SetPBCameraInfo", [](void* h) { return VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", 1); }},
    {"SetPlayParam", [](void* h) { return VELK_VIEW_SetPlayParam(h, 1, ""); }},
    {"StartPlayBack", [](void* h) { return VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"); }},
    {"StopPlayBack", [](void* h) { return VELK_VIEW_StopPlayBack(h); }},
    {"Pause", [](void* h) { return VELK_VIEW_Pause(h, true); }},
    {"ChangeSpeed", [](void* h) { return VELK_VIEW_ChangeSpeed(h, true); }},
    {"Capture", [](void* h) { return VELK_VIEW_Capture(h); }},
    {"HScroll", [](void* h) { return VELK_VIEW_HScroll(h, 10); }},
    {"SaveToAVI", [](void* h) { return VELK_VIEW_SaveToAVI(h, true); }},
    {"ReleasePlayBack", &CallRelease},
};
class PlaybackStaleHandle : public PlaybackExports, public testing::WithParamInterface<StaleCall> {};
TEST_P(PlaybackStaleHandle, IsRefusedAndTheCurrentManagerIsUntouched)
{
    // The second Init makes a new manager and with it turns first into a stale handle. The calls
    // then use first and null, while the second manager has a player whose state would show a call
    // that got through.
    void* first = Init();
    ASSERT_NE(first, nullptr);
    void* second = Prepared(1);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(g_curPlayBack, second);
    CPlayBack* player = Mgr(second)->DirectPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(GetParam().call(first));
    EXPECT_FALSE(GetParam().call(nullptr));
    EXPECT_EQ(g_curPlayBack, second);
    EXPECT_EQ(Mgr(second)->DirectPlayer(), player);
    EXPECT_EQ(Mgr(second)->Mode(), 1);
    EXPECT_EQ(player->GetCameraId(), kCamera);
    EXPECT_FALSE(player->IsPlaying());
    // The direct player connects to this server on start, so a stale StartPlayBack that slipped
    // through would be counted here.
    EXPECT_EQ(recorder.Connections(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Exports, PlaybackStaleHandle, testing::ValuesIn(kStaleCalls),
                         [](const testing::TestParamInfo<StaleCall>& i) { return std::string(i.param.name); });

TEST_F(PlaybackExports, ReleasedHandleIsRefusedAndNeverReturnedAgain)
{
    void* h = Init();
    ASSERT_NE(h, nullptr);
    VELK_VIEW_ReleasePlayBack(h);
    EXPECT_EQ(g_curPlayBack, nullptr);
    EXPECT_FALSE(VELK_VIEW_StopPlayBack(h));
    std::vector<void*> made;
    for (int i = 0; i < 4; ++i) {
        void* n = Init();
        ASSERT_NE(n, nullptr);
        // A handle is recognised by its address. If a new manager got the address of a released
        // one, a caller's old handle would match the current manager again and act on the wrong
        // playback. Each round compares with h and with the handles made before it.
        EXPECT_NE(n, h);
        for (void* m : made) EXPECT_NE(n, m);
        made.push_back(n);
    }
    EXPECT_FALSE(VELK_VIEW_StopPlayBack(h));
    // Each Init replaced the manager before it, so the last one made is the current one.
    EXPECT_TRUE(VELK_VIEW_StopPlayBack(made.back()));
}

// ---- without a player ----

const StaleCall kForwarders[] = {
    {"StartPlayBack", [](void* h) { return VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"); }},
    {"Pause", [](void* h) { return VELK_VIEW_Pause(h, true); }},
    {"Resume", [](void* h) { return VELK_VIEW_Pause(h, false); }},
    {"Faster", [](void* h) { return VELK_VIEW_ChangeSpeed(h, true); }},
    {"Slower", [](void* h) { return VELK_VIEW_ChangeSpeed(h, false); }},
    {"Capture", [](void* h) { return VELK_VIEW_Capture(h); }},
    {"HScroll", [](void* h) { return VELK_VIEW_HScroll(h, 10); }},
    {"SaveToAVI", [](void* h) { return VELK_VIEW_SaveToAVI(h, true); }},
    {"EndAVI", [](void* h) { return VELK_VIEW_SaveToAVI(h, false); }},
};
class PlaybackWithoutPlayer : public PlaybackExports, public testing::WithParamInterface<StaleCall> {};
TEST_P(PlaybackWithoutPlayer, ForwarderFailsAndStopStillSucceeds)
{
    void* h = Init();
    ASSERT_NE(h, nullptr);
    // The camera is set but SetPlayParam is left out, so the manager is valid and has no player to
    // forward to.
    ASSERT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", recorder.Port()));
    EXPECT_FALSE(GetParam().call(h));
    // Stop with nothing to stop counts as success, and the manager stays current. The missing
    // player shows in the forwarder's return value and raises no event.
    EXPECT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(g_curPlayBack, h);
    EXPECT_EQ(Mgr(h)->GetPlayer(), nullptr);
    EXPECT_TRUE(events.All().empty());
}
INSTANTIATE_TEST_SUITE_P(Exports, PlaybackWithoutPlayer, testing::ValuesIn(kForwarders),
                         [](const testing::TestParamInfo<StaleCall>& i) { return std::string(i.param.name); });

TEST_F(PlaybackExports, CameraInfoNeedsEveryText)
{
    void* h = Init();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(VELK_VIEW_SetPBCameraInfo(h, nullptr, kCamera, "127.0.0.1", 1));
    EXPECT_FALSE(VELK_VIEW_SetPBCameraInfo(h, kNode, nullptr, "127.0.0.1", 1));
    EXPECT_FALSE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, nullptr, 1));
    EXPECT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", 1));
    // The key is the one the test environment set; no argument of SetPBCameraInfo carries it.
    EXPECT_EQ(Mgr(h)->OpenKey(), "27182");
}

// ---- the modes ----

TEST_F(PlaybackExports, ModeZeroPlaysThroughTheSessionsControlServer)
{
    void* h = Init();
    // The host and port given here are not those of the control server. The player must come out
    // with the control server's, taken from the session, so in mode 0 these two arguments do not
    // decide where it connects.
    ASSERT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "10.9.9.9", 1));
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 0, folder.c_str()));
    CVideoRePlayer* p = Mgr(h)->RePlayer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Mgr(h)->DirectPlayer(), nullptr);
    // GetPlayer returns the base class that both kinds of player share, so the expected pointer is
    // converted to that base before comparing.
    EXPECT_EQ(Mgr(h)->GetPlayer(), static_cast<CPBNet*>(p));
    EXPECT_EQ(p->GetHost(), "127.0.0.1");
    EXPECT_EQ(p->GetPort(), platform.ControlPort());
    EXPECT_EQ(p->GetCameraId(), kCamera);
    EXPECT_EQ(p->GetNodeId(), kNode);
    EXPECT_EQ(p->GetFolder(), folder);
    EXPECT_EQ(p->GetAudioEngine(), Session()->AIOMgr());
    EXPECT_TRUE(p->MessageThreadRunning());
}

class PlaybackDirectMode : public PlaybackExports, public testing::WithParamInterface<int32_t> {};
TEST_P(PlaybackDirectMode, MakesTheDirectPlayerWithTheRecordingServer)
{
    void* h = Prepared(GetParam());
    CPlayBack* p = Mgr(h)->DirectPlayer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Mgr(h)->RePlayer(), nullptr);
    EXPECT_EQ(Mgr(h)->GetPlayer(), static_cast<CPBNet*>(p));
    EXPECT_EQ(p->GetHost(), "127.0.0.1");
    EXPECT_EQ(p->GetPort(), recorder.Port());
    EXPECT_EQ(p->GetCameraId(), kCamera);
    EXPECT_TRUE(p->DeliverWorkerRunning());
}
// Anything but 0 means direct playback, a negative number and an unlisted positive one included.
INSTANTIATE_TEST_SUITE_P(Modes, PlaybackDirectMode, testing::Values(1, -1, 7));

TEST_F(PlaybackExports, SameModeReusesThePlayerAndTheOtherModeKeepsBoth)
{
    void* h = Prepared(1);
    CPlayBack* direct = Mgr(h)->DirectPlayer();
    ASSERT_NE(direct, nullptr);
    // Asking for the mode again must return the player that exists, since a new one would drop a
    // playback in progress. Asking for the other mode adds a second player and makes it the
    // current one, without deleting the first.
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 1, folder.c_str()));
    EXPECT_EQ(Mgr(h)->DirectPlayer(), direct);
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 0, folder.c_str()));
    CVideoRePlayer* replay = Mgr(h)->RePlayer();
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(Mgr(h)->DirectPlayer(), direct);
    EXPECT_EQ(Mgr(h)->GetPlayer(), static_cast<CPBNet*>(replay));
    // Stop deletes only the current one.
    EXPECT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(Mgr(h)->RePlayer(), nullptr);
    EXPECT_EQ(Mgr(h)->DirectPlayer(), direct);
    // Then a new player of the mode is made.
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 0, folder.c_str()));
    // Not compared with the deleted player's address, which the allocator may hand out again.
    EXPECT_NE(Mgr(h)->RePlayer(), nullptr);
}

TEST_F(PlaybackExports, ThePlayerTakesTheSessionsAudioEngineUntilItIsDeleted)
{
    CAIOMgr* engine = Session()->AIOMgr();
    ASSERT_NE(engine, nullptr);
    // Turned on first, so that the change to 0 can be seen. Making a player takes the engine from
    // live audio, and deleting it gives the engine back, whether through Stop, as in the first
    // half, or through Release, as in the second.
    engine->SetLiveAudio(1);
    void* h = Prepared(1);
    EXPECT_EQ(engine->GetLiveAudio(), 0);
    ASSERT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(engine->GetLiveAudio(), 1);
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 0, folder.c_str()));
    EXPECT_EQ(engine->GetLiveAudio(), 0);
    VELK_VIEW_ReleasePlayBack(h);
    EXPECT_EQ(engine->GetLiveAudio(), 1);
}

TEST_F(PlaybackExports, LiveAudioReturnsOnlyWhenNoPlayerOfEitherModeRemains)
{
    CAIOMgr* engine = Session()->AIOMgr();
    ASSERT_NE(engine, nullptr);
    engine->SetLiveAudio(1);
    void* h = Prepared(1);
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 0, folder.c_str()));
    ASSERT_NE(Mgr(h)->DirectPlayer(), nullptr);
    ASSERT_NE(Mgr(h)->RePlayer(), nullptr);
    EXPECT_EQ(engine->GetLiveAudio(), 0);
    // The control-server player goes; the direct one still uses the engine.
    ASSERT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(Mgr(h)->RePlayer(), nullptr);
    EXPECT_EQ(engine->GetLiveAudio(), 0);
    // Stop deletes the current player, so mode 1 is chosen again to make the remaining direct
    // player current. Only then can the second Stop delete it and live audio return.
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 1, folder.c_str()));
    ASSERT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(Mgr(h)->DirectPlayer(), nullptr);
    EXPECT_EQ(engine->GetLiveAudio(), 1);
}

// A DisConnect that is refused (no handle pointer, a null handle, a handle that is no session)
// leaves the current playback playing.
TEST_F(PlaybackExports, RefusedDisconnectLeavesThePlaybackPlaying)
{
    RecordingPeer::Script script;
    script.result = 1;
    script.media = pbtest::CardRecording(3, 40, [](int i) { return 0u * i; });
    recorder.SetScript(script);
    void* h = Prepared(1);
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
    CPlayBack* p = Mgr(h)->DirectPlayer();
    ASSERT_NE(p, nullptr);
    VELK_VIEW_DisConnect(nullptr);
    void* none = nullptr;
    VELK_VIEW_DisConnect(&none);
    // The address of a local int: not null, yet no session. It has to be refused by its address,
    // as reading a session's fields through it would run past the int.
    int notASession = 0;
    void* foreign = &notASession;
    VELK_VIEW_DisConnect(&foreign);
    EXPECT_EQ(static_cast<void*>(g_curPlayBack), h);
    EXPECT_EQ(Mgr(h)->DirectPlayer(), p);
    EXPECT_TRUE(p->IsPlaying());
    EXPECT_EQ(g_curSession, Session());
    // A successful Pause shows that the player still takes commands, beyond the pointers being
    // unchanged.
    EXPECT_TRUE(VELK_VIEW_Pause(h, true));
}

TEST_F(PlaybackExports, DisconnectDestroysTheManager)
{
    void* h = Prepared(0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
    // The start has to be complete first, or there might be no playback for the disconnect to
    // stop.
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 1}, kWaitMs));
    void* s = session;
    VELK_VIEW_DisConnect(&s);
    sessions.clear();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(g_curPlayBack, nullptr);
    EXPECT_FALSE(VELK_VIEW_StopPlayBack(h));
    EXPECT_FALSE(VELK_VIEW_Capture(h));
    // The player was released on the way: its stop request went out and it reported the stop.
    ASSERT_TRUE(WaitPlayback("138", 1));
    // The wait above is met by one request or more; this line rules out a second stop. Type 0 is
    // the request that StopPlayBack sends in the end-to-end test.
    ASSERT_EQ(platform.PlaybackFrames("138").size(), 1u);
    EXPECT_EQ(platform.PlaybackFrames("138")[0].msg.params.at("type"), "0");
    EXPECT_EQ(events.Values(PB_CODE_PLAYING), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(platform.Files().Media().WaitForClientClose(0, kWaitMs));
}

// A DisConnect that is refused (no handle pointer, a null handle, a handle already
// disconnected, a pointer that was never a session) changes nothing: the playback goes on.
TEST_F(PlaybackExports, RefusedDisconnectLeavesTheCurrentPlaybackPlaying)
{
    // DisConnect sets gone to null, while stale keeps the old address. That gives the test a
    // handle that was once valid, next to null and to a pointer that was never a session.
    void* stale = session;
    void* gone = stale;
    VELK_VIEW_DisConnect(&gone);
    sessions.clear();
    session = Connect();
    ASSERT_NE(session, nullptr);
    peers::PbFileServer::Script script;
    script.payloads = peers::RePlayRecording(Clip(), 3, 40);
    // The stream repeats, so a frame number that stops rising later means the playback was stopped
    // and not that the recording ran out.
    script.loop = true;
    platform.Files().SetScript(script);
    void* h = Prepared(0);
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 1}, kWaitMs));
    CVideoRePlayer* p = Mgr(h)->RePlayer();
    ASSERT_TRUE(WaitUntil([&] { return p->Queues().GetLastFrameNo() >= 0; }, kWaitMs)) << "nothing decoded";

    int notASession = 0;
    void* handles[] = {nullptr, stale, &notASession};
    VELK_VIEW_DisConnect(nullptr);
    for (void* refused : handles) {
        void* copy = refused;
        VELK_VIEW_DisConnect(&copy);
    }
    EXPECT_EQ(g_curPlayBack, h);
    EXPECT_EQ(g_curSession, session);
    EXPECT_EQ(Mgr(h)->RePlayer(), p);
    // Still playing: pictures keep coming and a snapshot is taken; no stop went out.
    const int32_t seen = p->Queues().GetLastFrameNo();
    EXPECT_TRUE(WaitUntil([&] { return p->Queues().GetLastFrameNo() > seen; }, kWaitMs));
    ASSERT_TRUE(VELK_VIEW_Capture(h));
    EXPECT_TRUE(events.WaitFor(Event{PB_CODE_SNAPSHOT, 1}, kWaitMs));
    EXPECT_EQ(events.Values(PB_CODE_PLAYING), std::vector<int32_t>{1});
    EXPECT_TRUE(platform.PlaybackFrames("138").empty());
    ASSERT_TRUE(VELK_VIEW_StopPlayBack(h));
    // The real stop does send its request, which shows that the empty list above was not due to a
    // server that records nothing.
    ASSERT_TRUE(WaitPlayback("138", 1));
}

// The manager belongs to the new session here, yet an accepted disconnect of the old one destroys
// it too. The current session itself is kept.
TEST_F(PlaybackExports, DisconnectOfAnOlderSessionAlsoDestroysTheManager)
{
    void* old = session;
    session = Connect();
    ASSERT_NE(session, nullptr);
    void* h = Prepared(1);
    ASSERT_NE(h, nullptr);
    VELK_VIEW_DisConnect(&old);
    // SetUp connected the old session first, so it is the first entry of the list. The new one
    // stays for TearDown to close.
    sessions.erase(sessions.begin());
    EXPECT_EQ(g_curPlayBack, nullptr);
    EXPECT_FALSE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(g_curSession, session);
}

// ---- start and stop texts ----

TEST_F(PlaybackExports, StartBeforeSetPlayParamFails)
{
    void* h = Init();
    ASSERT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", recorder.Port()));
    // The camera and both times are valid, so the missing player is the reason for the refusal.
    EXPECT_FALSE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
}

// One bad text per case, start or stop, with the other one valid. Among them are a time without a
// date, a month outside the calendar and a date before the epoch.
struct TextCase {
    const char* name;
    const char* start;
    const char* stop;
};
class PlaybackBadTimes : public PlaybackExports, public testing::WithParamInterface<TextCase> {};
TEST_P(PlaybackBadTimes, AreRefusedAndNothingStarts)
{
    // A player exists, unlike in the test above, so the refusal comes from the texts.
    void* h = Prepared(0);
    EXPECT_FALSE(VELK_VIEW_StartPlayBack(h, GetParam().start, GetParam().stop));
    EXPECT_FALSE(Mgr(h)->RePlayer()->IsPlaying());
    // That nothing arrives cannot be waited for; the pause gives a request sent by mistake the
    // time to show up.
    Sleep(200);
    EXPECT_TRUE(platform.PlaybackFrames("134").empty());
    EXPECT_TRUE(events.All().empty());
}
INSTANTIATE_TEST_SUITE_P(
    Texts, PlaybackBadTimes,
    testing::Values(TextCase{"time_of_day_only", "08:00:00", "2012-12-14 09:00:00"},
                    TextCase{"not_a_date", "not a date", "2012-12-14 09:00:00"},
                    TextCase{"empty", "", "2012-12-14 09:00:00"}, TextCase{"null", nullptr, "2012-12-14 09:00:00"},
                    TextCase{"stop_null", "2012-12-14 08:00:00", nullptr},
                    TextCase{"before_1970", "1969-12-31 12:00:00", "2012-12-14 09:00:00"},
                    TextCase{"month_13", "2012-13-14 08:00:00", "2012-12-14 09:00:00"}),
    [](const testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

TEST_F(PlaybackExports, NumericTimesWithSecondsAreSentAsLocalCalendarTimes)
{
    void* h = Prepared(0);
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:59", "2012-12-14 09:30:00"));
    ASSERT_TRUE(WaitPlayback("134", 1));
    const CommandMsg m = platform.PlaybackFrames("134")[0].msg;
    // The text is read as local time, so the expected number depends on the machine's time zone
    // and is computed, not written out. The 59 seconds show that the seconds are not cut off.
    EXPECT_EQ(m.params.at("starttime"), std::to_string(int32_t(pbtest::LocalTime(2012, 12, 14, 8, 0, 59))));
    EXPECT_EQ(m.params.at("stoptime"), std::to_string(int32_t(pbtest::LocalTime(2012, 12, 14, 9, 30, 0))));
    EXPECT_EQ(m.params.at("sxtid"), kCamera);
    EXPECT_EQ(m.params.at("nodeid"), kNode);
}

// ---- playback end to end ----

TEST_F(PlaybackExports, ControlServerPlaybackEndToEnd)
{
    peers::PbFileServer::Script script;
    script.payloads = peers::RePlayRecording(Clip(), 3, 40);
    script.loop = true;
    platform.Files().SetScript(script);
    void* h = Prepared(0);
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 1}, kWaitMs));
    // The order counts. The length reported here is 3 although an hour was asked for; direct
    // playback reports the hour as 3600.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PLAYING, 1}, {PB_CODE_LENGTH, 3}, {PB_CODE_START, 1}}));
    EXPECT_EQ(events.Ids(), (std::vector<int32_t>{0, 0, 0}));
    // The data connection's hello: the deployment's open key and the camera id with "ps".
    ASSERT_TRUE(platform.Files().WaitForHello(0, kWaitMs));
    EXPECT_EQ(platform.Files().Hello(0), MediaPeer::HelloFrame("27182", std::string(kCamera) + "ps"));

    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PROGRESS, 1}, kWaitMs));
    CVideoRePlayer* p = Mgr(h)->RePlayer();
    // A snapshot needs a decoded picture, and the start event alone does not promise one.
    ASSERT_TRUE(WaitUntil([&] { return p->Queues().GetLastFrameNo() >= 0; }, kWaitMs)) << "nothing decoded";
    ASSERT_TRUE(VELK_VIEW_Capture(h));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_SNAPSHOT, 1}, kWaitMs));
    ExpectCardSnapshot(folder);

    ASSERT_TRUE(VELK_VIEW_Pause(h, true));
    ASSERT_TRUE(VELK_VIEW_Pause(h, false));
    ASSERT_TRUE(VELK_VIEW_ChangeSpeed(h, true));
    ASSERT_TRUE(VELK_VIEW_HScroll(h, 60));
    ASSERT_TRUE(VELK_VIEW_SaveToAVI(h, true));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_AVI, 1}, kWaitMs));
    // Leaves time for pictures to go into the AVI file between opening and closing it.
    Sleep(500);
    ASSERT_TRUE(VELK_VIEW_SaveToAVI(h, false));
    ASSERT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(Mgr(h)->RePlayer(), nullptr);

    // Five requests for pause, resume, faster, scroll and stop. The snapshot and the AVI recording
    // are made on the client's side and send none.
    ASSERT_TRUE(WaitPlayback("138", 5));
    std::vector<std::pair<std::string, std::string>> sent;
    for (const peers::PeerFrame& f : platform.PlaybackFrames("138")) {
        EXPECT_EQ(f.msg.params.at("sxtid"), kCamera);
        EXPECT_EQ(f.msg.params.at("SockIdnum"), "77");
        EXPECT_EQ(f.msg.params.at("processid"), "pid-9");
        sent.emplace_back(f.msg.params.at("type"), f.msg.params.at("param"));
    }
    // Type and parameter, in the order of the calls: pause is 1, resume 2, faster 3 with the new
    // speed 2, the scroll 4 with its 60 as given, and stop 0. The speed event below reports the
    // same 2.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"1", "0.000000"}, {"2", "0.000000"}, {"3", "2.000000"}, {"4", "60.000000"}, {"0", "0.000000"}};
    EXPECT_EQ(sent, want);
    EXPECT_EQ(events.Values(PB_CODE_PAUSE), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(events.Values(PB_CODE_SPEED), std::vector<int32_t>{2});
    EXPECT_EQ(events.Values(PB_CODE_PLAYING), (std::vector<int32_t>{1, 0}));
    const std::vector<std::string> avis = pbtest::FilesWithExt(folder, ".avi");
    ASSERT_EQ(avis.size(), 1u);
    EXPECT_EQ(ReadFileBytes(avis[0]).substr(0, 4), "RIFF");
    EXPECT_TRUE(platform.Files().Media().WaitForClientClose(0, kWaitMs));
    EXPECT_TRUE(boxes.Get().empty());
}

TEST_F(PlaybackExports, DirectPlaybackEndToEnd)
{
    RecordingPeer::Script script;
    script.result = 1;
    script.media = pbtest::CardRecording(3, 40, [](int i) { return 0u * i; });
    script.mediaIntervalMs = 40;
    recorder.SetScript(script);
    const int64_t start = pbtest::LocalTime(2012, 12, 14, 8, 0, 0);
    const int64_t stop = pbtest::LocalTime(2012, 12, 14, 9, 0, 0);
    void* h = Prepared(1);
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
    // Compared without waiting, so the three events must have come before StartPlayBack returned.
    // The length is the distance of the two times, 09:00 - 08:00 = 3600 seconds, and the order
    // differs from playback through the control server.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_START, 1}, {PB_CODE_LENGTH, 3600}, {PB_CODE_PLAYING, 1}}));
    ASSERT_TRUE(recorder.WaitForPayloads(0, 1, kWaitMs));
    EXPECT_EQ(recorder.ReceivedPayloads(0)[0],
              RecordingPeer::OpenPayload(2, uint32_t(start), uint32_t(stop), kCamera));

    CPlayBack* p = Mgr(h)->DirectPlayer();
    ASSERT_NE(p, nullptr);
    // The server must have sent some media before the snapshot is asked for, or there would be no
    // picture to save.
    ASSERT_TRUE(recorder.WaitForMediaSent(0, 15, kWaitMs));
    ASSERT_TRUE(VELK_VIEW_Capture(h));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_SNAPSHOT, 1}, kWaitMs));
    ExpectCardSnapshot(folder);

    ASSERT_TRUE(VELK_VIEW_Pause(h, true));
    ASSERT_TRUE(VELK_VIEW_ChangeSpeed(h, false));
    ASSERT_TRUE(VELK_VIEW_HScroll(h, 120));
    ASSERT_TRUE(VELK_VIEW_StopPlayBack(h));
    EXPECT_EQ(Mgr(h)->DirectPlayer(), nullptr);
    ASSERT_TRUE(recorder.WaitForPayloads(0, 5, kWaitMs));
    const std::vector<std::string> got = recorder.ReceivedPayloads(0);
    // The open request, then one payload per call: pause, slower, scroll, stop. Unlike the control
    // server, which gets the offset, this server gets an absolute time: a scroll to 120 goes out
    // as start + 120, which is 08:02:00, together with the unchanged stop time.
    const std::vector<std::string> want = {RecordingPeer::OpenPayload(2, uint32_t(start), uint32_t(stop), kCamera),
                                           RecordingPeer::CtrlPayload(1, 0), RecordingPeer::CtrlPayload(3, 20),
                                           RecordingPeer::SeekPayload(uint32_t(start + 120), uint32_t(stop)),
                                           RecordingPeer::CtrlPayload(0, 0)};
    EXPECT_EQ(got, want);
    EXPECT_EQ(events.Values(PB_CODE_PAUSE), std::vector<int32_t>{1});
    // One step slower from normal speed is reported as -2, where one step faster gives 2 in the
    // test above.
    EXPECT_EQ(events.Values(PB_CODE_SPEED), std::vector<int32_t>{-2});
    // back() needs a non-empty list; the start has already put a 1 there. The last value must be
    // the 0 of the stop.
    EXPECT_EQ(events.Values(PB_CODE_PLAYING).back(), 0);
    EXPECT_TRUE(recorder.WaitForClientClose(0, kWaitMs));
}

}  // namespace
