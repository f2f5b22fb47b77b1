// The control-server player against a simulated control server ("Cap-CS" link, PbControlPeer)
// and a simulated file server (PbFileServer) streaming a real H.264 recording of the test card.
// The assertions look at what the servers received (the "134", "138" and "141" requests, the
// data connection's hello), at the playback callback's codes and at the pictures the player
// decoded (its snapshots).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <vfw.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlayerCodecs.h"
#include "RePlayProtocol.h"
#include "VideoRePlayer.h"
#include "clip_encoder.h"
#include "file_util.h"
#include "pbcontrol_peer.h"
#include "pbfile_peer.h"
// The direct player's test helpers (callback recorder, message boxes, log, files) name the
// clip's frames without their namespace.
using peers::ClipFrame;
#include "playback_test_util.h"

namespace {

using pbtest::Event;
using pbtest::Events;
using pbtest::MessageBoxes;
using pbtest::WaitUntil;

// 352 x 288 is the entry that size code 3 selects in the tables of CardRecording, so kWidth,
// kHeight and kSizeCode have to change together.
constexpr int kWidth = 352, kHeight = 288;  // size code 3
constexpr uint8_t kSizeCode = 3;
constexpr char kCamera[] = "cam-0001";
constexpr char kNode[] = "node-7";
constexpr char kOpenKey[] = "27182";
// Upper limit of a wait, not a pause: the waiting helpers return as soon as their condition holds,
// so a generous value costs time only when a test fails.
constexpr int kWaitMs = 10000;

// Built from local calendar time, so the number of seconds depends on the machine's time zone. The
// tests therefore compare with std::to_string(int32_t(kStart)) and not with a literal.
const int64_t kStart = pbtest::LocalTime(2012, 12, 14, 8, 0, 0);
const int64_t kStop = pbtest::LocalTime(2012, 12, 14, 9, 0, 0);

// The clip, coded once: 50 pictures of the card, a key frame every 10.
const std::vector<peers::ClipFrame>& Clip()
{
    // A function-local static is initialised once, on the first call, even with several threads
    // calling. The codec access is set inside the initialiser so that the encoding does not depend
    // on who calls first, and the returned reference stays valid for the whole run.
    static const std::vector<peers::ClipFrame> clip = [] {
        pbtest::SetCodecAccess();
        return peers::EncodeCardClip(pbtest::kAccessText, kWidth, kHeight, 50, 10);
    }();
    return clip;
}

// Wraps the direct player's short clocks and adds those of the control link. The 300 ms reconnect
// period lets the reconnect test see its second connection soon. answerWaitMs keeps its default
// here; the test of a missing answer sets it itself.
VideoRePlayerTimings FastTimings()
{
    VideoRePlayerTimings t;
    t.player = pbtest::FastTimings();
    t.link.connectTimeoutMs = 2000;
    t.link.reconnectPeriodMs = 300;
    return t;
}

// The colour at (x, y from the top) of a 24-bit BMP file of kWidth x kHeight.
peers::CardColour BmpPixel(const std::string& bmp, int x, int y)
{
    // BMP rows are padded to a multiple of 4 bytes. 352 * 3 = 1056 already is one, so no padding
    // is added; another kWidth might need it.
    const size_t row = size_t(kWidth) * 3;
    // The pixels follow 54 bytes of headers (14 + 40), with the bottom row stored first and each
    // pixel as blue, green, red. For x = 88, y = 72 the row index is 287 - 72 = 215 and the offset
    // 54 + 215 * 1056 + 264 = 227358.
    const size_t at = 54 + size_t(kHeight - 1 - y) * row + size_t(x) * 3;
    return peers::CardColour{uint8_t(bmp[at + 2]), uint8_t(bmp[at + 1]), uint8_t(bmp[at])};
}

// Compares with a tolerance of 32 steps per channel, because H.264 coding and the colour
// conversion do not give back exact values. The operands are widened to int so that a difference
// can be negative.
bool Near(peers::CardColour a, peers::CardColour b)
{
    return std::abs(int(a.r) - b.r) <= 32 && std::abs(int(a.g) - b.g) <= 32 && std::abs(int(a.b) - b.b) <= 32;
}

// Gives each test its own two servers, window, callback recorder and player. Control flows from
// the player to the control server ("134"), back as "137", and from there to the file server;
// StartPlaying and StartStreaming bring a test to the first or the last of these stages. The
// callback turns its user value back into the address of events, so events has to outlive the
// player.
class ReplayPlayer : public testing::Test {
protected:
    void SetUp() override
    {
        pbtest::SetCodecAccess();
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why
        // TearDown checks player and window before using them.
        ASSERT_FALSE(Clip().empty());
        ASSERT_TRUE(files.Start());
        // A popup without a border has a client area of the full 352 x 288. STATIC is a predefined
        // window class, so nothing has to be registered.
        window = CreateWindowExA(0, "STATIC", "replay", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        folder = pbtest::WorkFolder();
        // Construction and the setters below make no connection: the control server still counts
        // none after Init, and the first Start connects.
        player.reset(new CVideoRePlayer(FastTimings()));
        player->SetServer("127.0.0.1", control.Port());
        player->SetCameraInfo(kCamera, kOpenKey);
        player->SetNodeId(kNode);
        player->SetFolder(folder.c_str());
    }
    void TearDown() override
    {
        // The player goes first, while the servers, the callback recorder and the window it was
        // given still exist. Stopping the servers first would look to a playing player like a lost
        // link and could add reports.
        if (player) {
            player->Release();
            player.reset();
        }
        files.Stop();
        control.Shutdown();
        if (window) DestroyWindow(window);
    }

    // The 0 is the player id that comes back with each callback;
    // StartSendsTheRequestAndReportsStarted checks it through events.Ids().
    bool InitPlayer() { return player->Init(window, 0, &Events::Callback, events.User()); }

    // Init and Start; the "134" arrived at the control server.
    void StartPlaying()
    {
        // ASSERT_ returns from this helper only, not from the test that called it. The test is
        // marked as failed but goes on, so later failures may merely follow from this one. It is
        // also why the helper returns void.
        ASSERT_TRUE(InitPlayer());
        ASSERT_TRUE(player->Start(kStart, kStop));
        // Once the "134" has arrived, the server has a connection on which SendReply can answer.
        // Replying straight after Start could come too early.
        ASSERT_TRUE(control.WaitFrames([](const std::vector<peers::PbFrame>& f) {
            for (const auto& x : f)
                if (x.msg.name == "134") return true;
            return false;
        }, kWaitMs));
    }

    // The answer to a start that succeeded. fileexistnum comes back as the PB_CODE_LENGTH report,
    // and 0 turns the success into a "no file" failure; firstfilelen is what GetFileLength
    // returns. The parameter hides the member of the same name, hence this->files for the port.
    std::map<std::string, std::string> SuccessParams(int files = 3)
    {
        return {{"result", "1"},       {"fsip", "127.0.0.1"},           {"fsport", std::to_string(this->files.Port())},
                {"sockidnum", "77"},   {"processid", "pid-9"},          {"fileexistnum", std::to_string(files)},
                {"firstfilelen", "5000"}};
    }
    bool SendReply(const std::string& name, const std::map<std::string, std::string>& params)
    {
        CommandMsg m;
        // The player takes the id of its requests from the clock, so 1 does not match the "134" it
        // answers. The playback starts all the same: these tests do not rely on the id to pair
        // answer and request.
        m.id = 1;
        m.name = name;
        m.type = "Cap-CS";
        m.params = params;
        return control.SendMessage(m);
    }
    // Start, the "137" success, the data connection and its (9, 1).
    void StartStreaming(const peers::PbFileServer::Script& script)
    {
        // The script has to be in place before the "137" goes out, because that answer makes the
        // player open the data connection on which the script is played.
        files.SetScript(script);
        StartPlaying();
        ASSERT_TRUE(SendReply("137", SuccessParams()));
        ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 1}, kWaitMs));
        // The start report alone does not show that the server has read the hello. After this wait
        // connection 0 exists on the server's side too, and tests can send payloads on it or close
        // it.
        ASSERT_TRUE(files.WaitForHello(0, kWaitMs));
    }
    std::vector<peers::PbFrame> Named(const std::string& name) { return control.FramesNamed(name); }
    // Returns once at least n messages of that name have arrived since the test began; earlier
    // ones count as well. A test that starts twice waits for 2, and one that needs an exact number
    // checks Named(name).size() afterwards.
    bool WaitNamed(const std::string& name, size_t n)
    {
        return control.WaitFrames([&](const std::vector<peers::PbFrame>& f) {
            size_t c = 0;
            for (const auto& x : f) c += x.msg.name == name;
            return c >= n;
        }, kWaitMs);
    }

    peers::PbControlPeer control;
    peers::PbFileServer files;
    HWND window = nullptr;
    std::string folder;
    Events events;
    // Takes message boxes as texts, so that a warning such as the one about the audio device does
    // not stop the test in a modal dialog.
    MessageBoxes boxes;
    // Declared last and so destroyed first, before the servers and the recorder it refers to.
    std::unique_ptr<CVideoRePlayer> player;
};

// ---- Init ----

TEST_F(ReplayPlayer, InitRefusesNoWindowOrNoCallbackWithoutAMessage)
{
    EXPECT_FALSE(player->Init(nullptr, 0, &Events::Callback, events.User()));
    EXPECT_FALSE(player->Init(window, 0, nullptr, events.User()));
    EXPECT_TRUE(boxes.Get().empty());
    // The two refused calls must leave nothing half started: neither a message thread nor a
    // control connection.
    EXPECT_FALSE(player->MessageThreadRunning());
    EXPECT_FALSE(player->HasControlConnection());
}

TEST_F(ReplayPlayer, InitWithoutAudioEngineWarnsAndGoesOn)
{
    // Created before Init so that the worker's first log line, written on its own thread, cannot
    // be missed.
    pbtest::LogCapture log;
    ASSERT_TRUE(InitPlayer());
    // The line comes from inside the deliver function, so it proves that the worker really runs;
    // the running flags are checked after it.
    EXPECT_TRUE(WaitUntil([&] { return log.Text().find("begin PlayBackVideoDeliverFunc RTPlay_start 0") != std::string::npos; },
                          kWaitMs));
    // Exactly one box and a true result: a missing audio device is a warning, not a failure. Since
    // Init shows this box here, later tests look at the last box or cut the first ones off.
    EXPECT_EQ(boxes.Get(), std::vector<std::string>{"初始化音频设备失败！"});
    EXPECT_TRUE(player->MessageThreadRunning());
    EXPECT_TRUE(player->HasControlConnection());
    EXPECT_FALSE(player->ControlConnected());  // connected by the first start only
    EXPECT_TRUE(player->DeliverWorkerRunning());
    EXPECT_TRUE(player->AudioWorkerRunning());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(control.Accepted(), 0);
}

// ---- Start ----

TEST_F(ReplayPlayer, StartSendsTheRequestAndReportsStarted)
{
    ASSERT_TRUE(InitPlayer());
    // The two clock readings bracket Start. The message id is the time in seconds at which the
    // request was built, so it must lie between them, ends included.
    const time_t before = time(nullptr);
    ASSERT_TRUE(player->Start(kStart, kStop));
    const time_t after = time(nullptr);
    ASSERT_TRUE(WaitNamed("134", 1));
    const std::vector<peers::PbFrame> f = Named("134");
    ASSERT_EQ(f.size(), 1u);
    ASSERT_TRUE(f[0].parsed);
    EXPECT_EQ(f[0].msg.type, "Cap-CS");
    EXPECT_GE(f[0].msg.id, int32_t(before));
    EXPECT_LE(f[0].msg.id, int32_t(after));
    // Whole maps are compared, so an additional parameter fails the test just as a missing one
    // does.
    const std::map<std::string, std::string> want = {{"nodeid", kNode},
                                                     {"sxtid", kCamera},
                                                     {"starttime", std::to_string(int32_t(kStart))},
                                                     {"stoptime", std::to_string(int32_t(kStop))}};
    EXPECT_EQ(f[0].msg.params, want);
    // The request travels as the library frames every message.
    EXPECT_EQ(f[0].bytes, peers::PbFrameOf(f[0].msg));
    // Checked without a wait: the playing report has to be there by the time the request has
    // reached the server.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PLAYING, 1}}));
    EXPECT_EQ(events.Ids(), std::vector<int32_t>{0});
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_TRUE(player->ControlConnected());
}

// One length of the requested time range and the text of the box that refuses it.
struct RangeCase {
    const char* name;
    int64_t length;  // stop - start, seconds
    const char* message;  // null: accepted
};
class ReplayStartRange : public ReplayPlayer, public testing::WithParamInterface<RangeCase> {};
TEST_P(ReplayStartRange, AcceptsUpToSevenDaysAndNoStartAfterTheStop)
{
    const RangeCase& c = GetParam();
    ASSERT_TRUE(InitPlayer());
    // Init has already shown its audio warning. The number of boxes at this point tells how many
    // to cut from the front later, so that shown holds just what Start added: of two boxes after a
    // refused start, one is left.
    const std::vector<std::string> initBoxes = boxes.Get();
    const bool ok = player->Start(kStart, kStart + c.length);
    EXPECT_EQ(ok, c.message == nullptr);
    std::vector<std::string> shown = boxes.Get();
    shown.erase(shown.begin(), shown.begin() + initBoxes.size());
    if (c.message == nullptr) {
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(WaitNamed("134", 1));
        EXPECT_TRUE(player->IsPlaying());
    } else {
        EXPECT_EQ(shown, std::vector<std::string>{c.message});
        EXPECT_FALSE(player->IsPlaying());
        EXPECT_TRUE(events.All().empty());
        // Refused before the control server was asked.
        EXPECT_EQ(control.Accepted(), 0);
    }
}
// The limit lies at eight full days: 691200 = 8 * 86400 is refused, while 691199, one second less,
// is accepted because it holds only seven whole days. Equal start and stop are accepted; a stop
// one second earlier is not.
INSTANTIATE_TEST_SUITE_P(Ranges, ReplayStartRange,
                         testing::Values(RangeCase{"equal", 0, nullptr}, RangeCase{"hour", 3600, nullptr},
                                         RangeCase{"just_below_8_days", 691199, nullptr},
                                         RangeCase{"8_days", 691200, "时间间隔不能超过7天"},
                                         RangeCase{"stop_before_start", -1, "开始时间不能大于结束时间"}),
                         [](const testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

TEST_F(ReplayPlayer, StartWhilePlayingIsRefusedAndThePlaybackStaysStoppable)
{
    StartPlaying();
    EXPECT_FALSE(player->Start(kStart, kStop));
    EXPECT_EQ(boxes.Get().back(), "已经开始一个播放过程");
    EXPECT_TRUE(player->IsPlaying());
    // A second "134" would need a moment to arrive. Without the pause the count could be right
    // just because it was taken too early.
    Sleep(200);
    EXPECT_EQ(Named("134").size(), 1u);
    EXPECT_TRUE(player->Stop());
    // The stop reports the end of an AVI recording before the end of playing, even though none was
    // running. The refused second start left no report of its own. The list is read without a
    // wait, so Stop must have reported before it returned.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PLAYING, 1}, {PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}}));
    EXPECT_FALSE(player->IsPlaying());
}

TEST_F(ReplayPlayer, StartWithoutControlServerFails)
{
    // Replaces the address from SetUp with a port that refuses connections. Init still succeeds,
    // as it does not connect; Start is the call that fails, and it does so before any playing
    // report.
    player->SetServer("127.0.0.1", peers::RefusingPort());
    ASSERT_TRUE(InitPlayer());
    EXPECT_FALSE(player->Start(kStart, kStop));
    EXPECT_EQ(boxes.Get().back(), "连接控制服务器失败");
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_TRUE(events.All().empty());
}

// ---- the answer "137" ----

struct AnswerCase {
    // The "result" parameter of the answer. 1 is the success and is tested separately.
    int32_t result;
    std::vector<Event> after;  // reports after (0, 1)
};
class ReplayStartAnswer : public ReplayPlayer, public testing::WithParamInterface<AnswerCase> {};
TEST_P(ReplayStartAnswer, RefusalStopsThePlayerAndReportsTheReason)
{
    StartPlaying();
    ASSERT_TRUE(SendReply("137", {{"result", std::to_string(GetParam().result)}}));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PLAYING, 0}, kWaitMs));
    // (0, 1) came from the start itself; the reports in after follow it. For result 2 the full
    // list is playing 1, AVI 0, playing 0, start 2.
    std::vector<Event> want = {{PB_CODE_PLAYING, 1}};
    want.insert(want.end(), GetParam().after.begin(), GetParam().after.end());
    // The reason is reported after playing 0, so the wait above can end one event too early. This
    // one waits for the full number, and the short sleep then gives an unexpected further event
    // time to show up.
    ASSERT_TRUE(WaitUntil([&] { return events.All().size() >= want.size(); }, kWaitMs));
    Sleep(100);
    EXPECT_EQ(events.All(), want);
    EXPECT_FALSE(player->IsPlaying());
    // The control connection was closed; no data connection was made.
    EXPECT_TRUE(control.WaitClosedByClient(0, kWaitMs));
    EXPECT_EQ(files.Media().Connections(), 0u);
}
// Results 0, 4 and 5 are reported as they are, 2 and 3 both as 2. An unknown result such as 7
// still stops the player but gives no start report, so its list is one event shorter.
INSTANTIATE_TEST_SUITE_P(
    Results, ReplayStartAnswer,
    testing::Values(AnswerCase{0, {{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 0}}},
                    AnswerCase{2, {{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 2}}},
                    AnswerCase{3, {{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 2}}},
                    AnswerCase{4, {{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 4}}},
                    AnswerCase{5, {{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 5}}},
                    AnswerCase{7, {{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}}}),
    [](const testing::TestParamInfo<AnswerCase>& i) { return "result_" + std::to_string(i.param.result); });

TEST_F(ReplayPlayer, SuccessOpensTheDataConnectionWithTheHello)
{
    StartStreaming(peers::PbFileServer::Script());
    // The number of files is reported before the start, so a caller knows the length when it
    // learns that playing has begun.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PLAYING, 1}, {PB_CODE_LENGTH, 3}, {PB_CODE_START, 1}}));
    // OpenInfo: the open key and the camera id followed by "ps".
    EXPECT_EQ(files.Hello(0), MediaPeer::HelloFrame(kOpenKey, std::string(kCamera) + "ps"));
    EXPECT_TRUE(player->IsConnected());
    EXPECT_EQ(player->GetProcessId(), "pid-9");
    EXPECT_EQ(player->GetSocketId(), "77");
    EXPECT_EQ(player->GetFileServerHost(), "127.0.0.1");
    EXPECT_EQ(player->GetFileServerPort(), files.Port());
    EXPECT_EQ(player->GetFileLength(), 5000);
}

TEST_F(ReplayPlayer, SuccessWithoutFilesStopsAndReportsNoFile)
{
    StartPlaying();
    // A success with zero files is handled like a failure: the player stops and then reports 6,
    // the code also used for an unreachable file server, a missing answer and a lost data link.
    ASSERT_TRUE(SendReply("137", SuccessParams(0)));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 6}, kWaitMs));
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PLAYING, 1}, {PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0},
                                                {PB_CODE_START, 6}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
}

TEST_F(ReplayPlayer, SuccessWithUnreachableFileServerReportsNoConnection)
{
    StartPlaying();
    std::map<std::string, std::string> p = SuccessParams();
    p["fsport"] = std::to_string(peers::RefusingPort());
    ASSERT_TRUE(SendReply("137", p));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 6}, kWaitMs));
    EXPECT_FALSE(player->IsPlaying());
    // The length is reported only once the data connection stands, so a caller does not see it for
    // a playback that cannot begin.
    EXPECT_EQ(events.Values(PB_CODE_LENGTH), std::vector<int32_t>{});
}

TEST_F(ReplayPlayer, ServerEndStopsThePlayback)
{
    StartStreaming(peers::PbFileServer::Script());
    ASSERT_TRUE(SendReply("139", {}));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PLAYING, 0}, kWaitMs));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_TRUE(control.WaitClosedByClient(0, kWaitMs));
    EXPECT_TRUE(files.Media().WaitForClientClose(0, kWaitMs));
    // The process id belongs to the ended session and must not travel with a later request or
    // reconnect.
    EXPECT_EQ(player->GetProcessId(), "");
    // Another reply name is dropped.
    events.Clear();
    // ProcReply is called directly, past the queue and the message thread. The temporary
    // unique_ptr lives until the end of the full expression, so the reference is valid for the
    // whole call.
    player->ProcReply(*std::make_unique<CommandMsg>());
    EXPECT_TRUE(events.All().empty());
}

TEST_F(ReplayPlayer, LateSuccessAnswerAfterAStopDoesNotStartAgain)
{
    StartPlaying();
    ASSERT_TRUE(player->Stop());
    events.Clear();
    // The answer was on its way when the caller stopped: handed over as the receive thread does.
    CommandMsg m;
    m.id = 1;
    m.name = "137";
    m.type = "Cap-CS";
    m.params = SuccessParams();
    // OnReply is the static entry for incoming messages, with the player as its context pointer.
    // Calling it here fixes an order that the network could not guarantee: first the stop, then
    // the answer.
    CVideoRePlayer::OnReply(player.get(), &m);
    // The answer is handled on another thread, so only a wait gives a wrong restart the chance to
    // show itself as a connection or an event.
    Sleep(500);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    EXPECT_EQ(files.Media().Connections(), 0u);
    EXPECT_TRUE(events.All().empty());
}

TEST_F(ReplayPlayer, EndOfRecordingReleasesThePlayerOnItsDataThread)
{
    StartStreaming(peers::PbFileServer::Script());
    events.Clear();
    // The explicit length passes the four letters and the one byte 0x14, without a terminating
    // zero.
    ASSERT_TRUE(files.Media().SendPayload(0, std::string("DMCT\x14", 5)));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PLAYING, 0}, kWaitMs));
    // The release on the data thread stops the workers one after the other and lets go of the
    // control connection last: all of it is waited for.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !player->DeliverWorkerRunning() && !player->MessageThreadRunning() &&
                   !player->AudioWorkerRunning() && !player->HasControlConnection();
        },
        kWaitMs));
    EXPECT_FALSE(player->AudioWorkerRunning());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->HasControlConnection());
    // This path ends in a release, and a release during playback tells the control server with
    // "138" type 0. A plain Stop sends nothing.
    ASSERT_TRUE(WaitNamed("138", 1));
    EXPECT_EQ(Named("138")[0].msg.params.at("type"), "0");
    EXPECT_TRUE(files.Media().WaitForClientClose(0, kWaitMs));
    // No (PB_CODE_START, 6) here: an announced end is not a failure, although the data connection
    // closes as well. DataLinkClosedByTheServer... shows the other case.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}}));
}

TEST_F(ReplayPlayer, MissingAnswerEndsInTheFailureReport)
{
    VideoRePlayerTimings t = FastTimings();
    // The timings are passed to the constructor, so the player from SetUp is replaced by a new
    // one, and server, camera and node have to be set again. Within 800 ms no "137" is sent, which
    // makes the wait run out.
    t.answerWaitMs = 800;
    player.reset(new CVideoRePlayer(t));
    player->SetServer("127.0.0.1", control.Port());
    player->SetCameraInfo(kCamera, kOpenKey);
    player->SetNodeId(kNode);
    pbtest::LogCapture log;
    StartPlaying();
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 6}, kWaitMs)) << "no failure report without a 137";
    // The ordinary stop reports come first and the reason last, the same order as for a refusal by
    // the server.
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PLAYING, 1}, {PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 6}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_NE(log.Text().find("no answer 137 within 800 ms"), std::string::npos);
    // The answer that comes after all (handed over as the receive thread does) is ignored.
    events.Clear();
    CommandMsg late;
    late.name = "137";
    late.type = "Cap-CS";
    late.params = SuccessParams();
    CVideoRePlayer::OnReply(player.get(), &late);
    Sleep(500);
    EXPECT_TRUE(events.All().empty());
    EXPECT_EQ(files.Media().Connections(), 0u);
}

TEST_F(ReplayPlayer, LateRefusalAfterAStopIsIgnored)
{
    StartPlaying();
    ASSERT_TRUE(player->Stop());
    events.Clear();
    // The refusal was on its way when the caller stopped: handed over as the receive thread does.
    CommandMsg late;
    late.name = "137";
    late.type = "Cap-CS";
    // A refusal counts only while a start is waiting for its answer. Reporting it after the stop
    // would tell the caller of a failure of a playback it has already ended.
    late.params["result"] = "2";
    CVideoRePlayer::OnReply(player.get(), &late);
    Sleep(500);
    EXPECT_TRUE(events.All().empty());
    EXPECT_FALSE(player->IsPlaying());
}

TEST_F(ReplayPlayer, DataLinkClosedByTheServerEndsThePlaybackWithTheFailureReport)
{
    peers::PbFileServer::Script script;
    script.payloads = peers::RePlayRecording(Clip(), 3, 40);
    // Looping keeps the stream running, so the closed connection is the one thing that can end
    // this playback.
    script.loop = true;
    StartStreaming(script);
    // Three payloads must have gone out first, so that the connection breaks in the middle of a
    // stream and not while it is being set up.
    ASSERT_TRUE(files.WaitForSent(0, 3, kWaitMs));
    events.Clear();
    files.Media().CloseConnection(0);
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 6}, kWaitMs)) << "the playback stays playing";
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}, {PB_CODE_START, 6}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
}

TEST_F(ReplayPlayer, StartAfterAnEndOfRecordingReleaseStartsAgain)
{
    StartStreaming(peers::PbFileServer::Script());
    ASSERT_TRUE(files.Media().SendPayload(0, std::string("DMCT\x14", 5)));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PLAYING, 0}, kWaitMs));
    // The playing report comes while the release is still under way on the data thread. Starting
    // before the message thread has ended would overlap with that release.
    ASSERT_TRUE(WaitUntil([&] { return !player->MessageThreadRunning(); }, kWaitMs));
    // WaitFor searches the whole record. Without clearing, the start report of the first playback
    // would satisfy the wait further down at once.
    events.Clear();
    // No Init in between: after a release of this kind Start itself must bring back the message
    // thread and the deliver worker.
    ASSERT_TRUE(player->Start(kStart, kStop));
    EXPECT_TRUE(player->MessageThreadRunning());
    EXPECT_TRUE(player->DeliverWorkerRunning());
    ASSERT_TRUE(WaitNamed("134", 2));
    ASSERT_TRUE(SendReply("137", SuccessParams()));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_START, 1}, kWaitMs));
    EXPECT_TRUE(player->IsConnected());
}

TEST_F(ReplayPlayer, RepliesQueuedBeforeTheMessageThreadRunAreHandledInOrderOnce)
{
    // Three answers handed over before Init (no message thread yet), then a fourth after it.
    // No playback waits for them, so each refusal is dropped with its log line and reports
    // nothing; the lines show the order.
    pbtest::LogCapture log;
    // Each message ends with its pass of the loop, long before Init starts the thread that handles
    // it. This works only if OnReply keeps what it needs of the message.
    for (int r : {0, 4, 5}) {
        CommandMsg m;
        m.name = "137";
        m.params["result"] = std::to_string(r);
        CVideoRePlayer::OnReply(player.get(), &m);
    }
    Sleep(100);
    EXPECT_TRUE(events.All().empty());
    ASSERT_TRUE(InitPlayer());
    CommandMsg m;
    m.name = "137";
    m.params["result"] = "2";
    CVideoRePlayer::OnReply(player.get(), &m);
    // Collects the result numbers from the log in the order written. atoi reads the digits after
    // the mark and stops at the next other character; at + 1 moves the search past the match just
    // taken.
    const auto lines = [&] {
        std::vector<int> results;
        const std::string text = log.Text();
        const std::string mark = "refusal 137 (result ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            results.push_back(std::atoi(text.c_str() + at + mark.size()));
        return results;
    };
    ASSERT_TRUE(WaitUntil([&] { return lines().size() >= 4; }, kWaitMs));
    // Four lines are enough to end the wait; the pause lets a reply that was handled twice appear
    // as a fifth.
    Sleep(200);
    EXPECT_EQ(lines(), (std::vector<int>{0, 4, 5, 2}));
    EXPECT_TRUE(events.All().empty());
}

// ---- requests while playing ----

TEST_F(ReplayPlayer, PauseAndResumeSendTheControlRequest)
{
    StartStreaming(peers::PbFileServer::Script());
    events.Clear();
    ASSERT_TRUE(player->Pause(true));
    ASSERT_TRUE(player->Pause(false));
    ASSERT_TRUE(WaitNamed("138", 2));
    const std::vector<peers::PbFrame> f = Named("138");
    // The socket and process ids are those from the "137", sent back so that the server can tell
    // the session. The key is spelt SockIdnum here but sockidnum in the answer, and the map
    // compares case. A request that needs no number still carries param, printed with six
    // decimals.
    const std::map<std::string, std::string> pause = {
        {"sxtid", kCamera}, {"SockIdnum", "77"}, {"processid", "pid-9"}, {"type", "1"}, {"param", "0.000000"}};
    std::map<std::string, std::string> resume = pause;
    resume["type"] = "2";
    EXPECT_EQ(f[0].msg.params, pause);
    EXPECT_EQ(f[1].msg.params, resume);
    EXPECT_EQ(f[0].msg.type, "Cap-CS");
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_PAUSE, 1}, {PB_CODE_PAUSE, 0}}));
}

TEST_F(ReplayPlayer, PauseWithoutControlConnectionFailsWithoutReport)
{
    ASSERT_TRUE(InitPlayer());
    // Init has built the control link, but without a Start it is not connected, so the request
    // cannot be sent and the caller gets no pause report.
    EXPECT_FALSE(player->Pause(true));
    EXPECT_FALSE(player->ChangeSpeed(true));
    // The failed call has already moved the speed from 1 to 2, and it is not taken back. The next
    // step would go on from 2.
    EXPECT_EQ(player->GetSpeed(), 2.0);  // the new speed stays stored
    EXPECT_FALSE(player->HScroll(10));   // not playing
    EXPECT_TRUE(events.All().empty());
}

// A run of speed steps with the result, report and request expected of each.
struct SpeedRun {
    const char* name;
    std::vector<bool> steps;          // true faster
    std::vector<bool> results;
    // Slower speeds are reported as negative divisors: 0.5 as -2 and 0.25 as -4. Normal speed is
    // 1, faster ones are 2 and 4.
    std::vector<int32_t> reports;     // code 3 values
    std::vector<std::string> params;  // "138" params sent
};
class ReplaySpeed : public ReplayPlayer, public testing::WithParamInterface<SpeedRun> {};
TEST_P(ReplaySpeed, StepsAreSentAndReported)
{
    const SpeedRun& r = GetParam();
    StartStreaming(peers::PbFileServer::Script());
    for (size_t i = 0; i < r.steps.size(); ++i) EXPECT_EQ(player->ChangeSpeed(r.steps[i]), r.results[i]) << i;
    // A refused step sends nothing, so params holds fewer entries than steps where a limit is hit.
    // The pause below would let a surplus request arrive before the count is checked.
    ASSERT_TRUE(WaitNamed("138", r.params.size()));
    Sleep(100);
    const std::vector<peers::PbFrame> f = Named("138");
    ASSERT_EQ(f.size(), r.params.size());
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].msg.params.at("type"), "3");
        EXPECT_EQ(f[i].msg.params.at("param"), r.params[i]);
    }
    EXPECT_EQ(events.Values(PB_CODE_SPEED), r.reports);
}
// Each step doubles or halves the speed within 0.25 to 4. "faster" goes 1, 2, 4 and is then
// refused; "back" goes 1, 0.5, 1, 2, which shows that the way up from a slow speed passes through
// normal.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReplaySpeed,
    testing::Values(SpeedRun{"faster", {true, true, true}, {true, true, false}, {2, 4}, {"2.000000", "4.000000"}},
                    SpeedRun{"slower", {false, false, false}, {true, true, false}, {-2, -4}, {"0.500000", "0.250000"}},
                    SpeedRun{"back", {false, true, true}, {true, true, true}, {-2, 1, 2},
                             {"0.500000", "1.000000", "2.000000"}}),
    [](const testing::TestParamInfo<SpeedRun>& i) { return std::string(i.param.name); });

TEST_F(ReplayPlayer, StopSendsNothingAndClosesBothConnections)
{
    StartStreaming(peers::PbFileServer::Script());
    events.Clear();
    ASSERT_TRUE(player->Stop());
    // Nothing plays any more, so the second call returns false, and the event list below shows
    // that it reported nothing.
    EXPECT_FALSE(player->Stop());
    EXPECT_TRUE(files.Media().WaitForClientClose(0, kWaitMs));
    EXPECT_TRUE(control.WaitClosedByClient(0, kWaitMs));
    Sleep(200);
    EXPECT_TRUE(Named("138").empty());
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}}));
    // -1 stands for a time base not yet set. It has to be cleared, or the next recording would be
    // timed against the ticks of this one.
    EXPECT_EQ(player->GetVideoTimeBase(), -1);
    EXPECT_EQ(player->GetProcessId(), "");
    EXPECT_EQ(player->GetSocketId(), "");
    // The next start connects the control connection again.
    ASSERT_TRUE(player->Start(kStart, kStop));
    ASSERT_TRUE(control.WaitAccepted(2, kWaitMs));
    EXPECT_TRUE(WaitNamed("134", 2));
}

TEST_F(ReplayPlayer, ReleaseWhilePlayingSendsStopTypeZero)
{
    StartStreaming(peers::PbFileServer::Script());
    events.Clear();
    player->Release();
    ASSERT_TRUE(WaitNamed("138", 1));
    // The ids in the request are still those of the session, so the release has to send it before
    // it clears them.
    const std::map<std::string, std::string> want = {
        {"sxtid", kCamera}, {"SockIdnum", "77"}, {"processid", "pid-9"}, {"type", "0"}, {"param", "0.000000"}};
    EXPECT_EQ(Named("138")[0].msg.params, want);
    EXPECT_EQ(events.All(), (std::vector<Event>{{PB_CODE_AVI, 0}, {PB_CODE_PLAYING, 0}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->DeliverWorkerRunning());
    EXPECT_FALSE(player->MessageThreadRunning());
    EXPECT_TRUE(control.WaitClosedByClient(0, kWaitMs));
    // A second Release does no harm.
    player->Release();
}

TEST_F(ReplayPlayer, ReleaseAfterASecondInitWhilePlayingClosesTheDataConnection)
{
    peers::PbFileServer::Script s;
    s.payloads = peers::RePlayRecording(Clip(), kSizeCode, 10);
    s.intervalMs = 10;
    s.loop = true;
    StartStreaming(s);
    // Init again (a second SetPlayParam of the same mode) clears playing; the file server
    // goes on streaming.
    ASSERT_TRUE(InitPlayer());
    EXPECT_FALSE(player->IsPlaying());
    player->Release();
    EXPECT_FALSE(player->IsConnected());
    EXPECT_TRUE(files.Media().WaitForClientClose(0, kWaitMs));
    EXPECT_TRUE(control.WaitClosedByClient(0, kWaitMs));
}

TEST_F(ReplayPlayer, ReconnectAttachesWithTheProcessId)
{
    StartStreaming(peers::PbFileServer::Script());
    // Cuts the link from the server's side. The player connects again by itself after the
    // reconnect period, 300 ms here, with no new Start.
    control.DropConnections();
    ASSERT_TRUE(control.WaitAccepted(2, kWaitMs));
    ASSERT_TRUE(WaitNamed("141", 1));
    const peers::PbFrame f = Named("141")[0];
    // Connections are numbered from 0, so 1 is the one made after the drop. The "141" names the
    // running session, so the server can tie the new link to it.
    EXPECT_EQ(f.connection, 1);
    EXPECT_EQ(f.msg.type, "Cap-CS");
    EXPECT_EQ(f.msg.params, (std::map<std::string, std::string>{{"processid", "pid-9"}}));
}

TEST_F(ReplayPlayer, ReleaseWhileRepliesAndPicturesArriveEndsCleanly)
{
    peers::PbFileServer::Script s;
    s.payloads = peers::RePlayRecording(Clip(), kSizeCode, 10);
    s.intervalMs = 10;
    s.loop = true;
    StartStreaming(s);
    std::atomic<bool> stop{false};
    std::thread spammer([&] {
        // The limit of 2000 ends the thread even if stop were not set. Results of SendReply are
        // ignored, since the release takes the connection away in the middle of the loop.
        for (int i = 0; !stop && i < 2000; ++i) {
            SendReply(i % 2 ? "137" : "138", {{"result", "4"}});
            Sleep(1);
        }
    });
    // Lets replies and pictures flow for a while, so that the release meets threads that are busy
    // with both.
    Sleep(300);
    player->Release();  // a hang here ends the test at its time limit
    stop = true;
    // The thread uses the fixture through references and must have ended before TearDown takes the
    // servers down.
    spammer.join();
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    EXPECT_FALSE(player->MessageThreadRunning());
    EXPECT_FALSE(player->HasControlConnection());
    EXPECT_TRUE(files.Media().WaitForClientClose(0, kWaitMs));
}

// ---- the data connection ----

TEST_F(ReplayPlayer, FileNoticesReportTheFileNumberWhenTheLengthIsSet)
{
    peers::PbFileServer::Script s;
    // Three notices: file 1 with length 0, file 2 with length 5000, and a short one of 8 bytes.
    // Just the second may be reported. The length argument of the last string is needed because a
    // plain literal would end at its first zero byte.
    s.payloads = {peers::FileNoticePayload(1, 0), peers::FileNoticePayload(2, 5000), std::string("File\0\0\0\3", 8)};
    s.intervalMs = 20;
    StartStreaming(s);
    ASSERT_TRUE(files.WaitForSent(0, 3, kWaitMs));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PROGRESS, 2}, kWaitMs));
    // The third notice may still be on its way when the report for file 2 arrives; the pause gives
    // a wrong report for it time to appear.
    Sleep(200);
    EXPECT_EQ(events.Values(PB_CODE_PROGRESS), std::vector<int32_t>{2});
    EXPECT_EQ(player->GetFileNo(), 2);
    EXPECT_EQ(player->GetFileLength(), 5000);
}

TEST_F(ReplayPlayer, RecordingIsDecodedAndASnapshotShowsTheCard)
{
    peers::PbFileServer::Script s;
    s.payloads = peers::RePlayRecording(Clip(), kSizeCode, 40);
    s.loop = true;
    StartStreaming(s);
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_PROGRESS, 1}, kWaitMs));
    // The last frame number is -1 until a picture has been decoded, and a snapshot needs a decoded
    // picture.
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() >= 0; }, kWaitMs)) << "nothing decoded";
    player->Capture();
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_SNAPSHOT, 1}, kWaitMs));
    // The request covers one picture: once the snapshot is reported it must be cleared, or the
    // next picture would be saved too.
    EXPECT_FALSE(player->IsSnapshotRequested());
    const std::vector<std::string> shots = pbtest::FilesWithExt(folder, ".bmp");
    // FilesWithExt looks at the whole working folder, so this count needs a folder that holds no
    // .bmp when the test begins.
    ASSERT_EQ(shots.size(), 1u);
    const std::string bmp = ReadFileBytes(shots[0]);
    // 54 + 352 * 288 * 3 = 304182 bytes, which also makes sure that the offsets BmpPixel computes
    // lie inside the file.
    ASSERT_EQ(bmp.size(), 54u + size_t(kWidth) * kHeight * 3);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // The samples lie in the middle of the four fields, for example (88, 72), well away from the
    // edges where the coding mixes colours. Four different corners also reveal a picture that is
    // upside down or mirrored.
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth * 3 / 4, kHeight / 4), peers::kCardTopRight));
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth / 4, kHeight * 3 / 4), peers::kCardBottomLeft));
    EXPECT_TRUE(Near(BmpPixel(bmp, kWidth * 3 / 4, kHeight * 3 / 4), peers::kCardBottomRight));
}

TEST_F(ReplayPlayer, AviRecordingWhilePlaying)
{
    peers::PbFileServer::Script s;
    s.payloads = peers::RePlayRecording(Clip(), kSizeCode, 40);
    s.loop = true;
    StartStreaming(s);
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() >= 0; }, kWaitMs));
    ASSERT_TRUE(player->SaveToAVI(true));
    ASSERT_TRUE(events.WaitFor(Event{PB_CODE_AVI, 1}, kWaitMs));
    const int decodedBefore = player->Queues().GetLastFrameNo();
    // Compares for a change and not for a larger number, because the looped clip may begin its
    // frame numbers again. A new picture after the start means that there is something to record.
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() != decodedBefore; }, kWaitMs));
    Sleep(300);
    ASSERT_TRUE(player->SaveToAVI(false));
    const std::vector<std::string> avis = pbtest::FilesWithExt(folder, ".avi");
    ASSERT_EQ(avis.size(), 1u);
    const std::string avi = ReadFileBytes(avis[0]);
    EXPECT_EQ(avi.substr(0, 4), "RIFF");
    EXPECT_EQ(avi.substr(8, 4), "AVI ");
    EXPECT_NE(avi.find("H264"), std::string::npos);
    EXPECT_EQ(events.Values(PB_CODE_AVI), (std::vector<int32_t>{1, 0}));

    // The recording holds pictures: its first sample is a key frame that decodes to the card.
    AVIFileInit();
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIStreamOpenFromFileA(&stream, avis[0].c_str(), streamtypeVIDEO, 0, OF_READ, nullptr), 0);
    const LONG samples = AVIStreamLength(stream);
    EXPECT_GE(samples, 1);
    std::vector<uint8_t> sample(BRANNOCK_MAX_ENCODED_BYTES);
    LONG bytes = 0, got = 0;
    // The result is kept and checked only after the stream is released and the library closed, so
    // that a failed ASSERT_ leaves neither open.
    const HRESULT read = AVIStreamRead(stream, 0, 1, sample.data(), LONG(sample.size()), &bytes, &got);
    AVIStreamRelease(stream);
    AVIFileExit();
    ASSERT_EQ(read, 0);
    ASSERT_EQ(got, 1);
    ASSERT_GT(bytes, 4);
    // The 54 blank bytes stand in the place of BMP headers, so BmpPixel can be used on the
    // decoder's output. Decode writes behind them.
    std::string picture(54 + size_t(kWidth) * kHeight * 3, '\0');
    {
        // Codec calls are made under the codec lock, which other codec units in this process
        // share. The block lets go of it before the colours are compared.
        peers::CodecLockHolder codecLock;
        const int32_t unit = X264UnitOpen(BRANNOCK_KIND_DECODER, pbtest::kAccessText, int32_t(std::strlen(pbtest::kAccessText)));
        ASSERT_NE(unit, 0);
        // Width and height must be set before InitUnit, which prepares the decoder for that size.
        SetUnitWidth(BRANNOCK_KIND_DECODER, unit, kWidth);
        SetUnitHeight(BRANNOCK_KIND_DECODER, unit, kHeight);
        ASSERT_EQ(InitUnit(BRANNOCK_KIND_DECODER, unit), 1);
        EXPECT_EQ(Decode(unit, sample.data(), bytes, reinterpret_cast<uint8_t*>(&picture[54])), 1);
        ReleaseUnit(BRANNOCK_KIND_DECODER, unit);
    }
    EXPECT_TRUE(Near(BmpPixel(picture, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
    EXPECT_TRUE(Near(BmpPixel(picture, kWidth * 3 / 4, kHeight * 3 / 4), peers::kCardBottomRight));
}

// The player's own locks: its data thread takes the recorder mutex and then the codec lock
// for each recorded picture, while another player's codec units decode under the codec lock on
// their own thread and recordings start and stop from a third thread under the recorder mutex.
// Everything finishes, every start and stop is reported, and the recordings hold pictures.
TEST_F(ReplayPlayer, RecorderMutexThenCodecLockWhileAnotherPlayerDecodes)
{
    peers::PbFileServer::Script s;
    s.payloads = peers::RePlayRecording(Clip(), kSizeCode, 40);
    s.loop = true;
    StartStreaming(s);
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() >= 0; }, kWaitMs));

    // std::thread has no join with a time limit. The done flags let the test wait for a limited
    // time and tell a thread that is slow from one that hangs.
    std::atomic<bool> stopDecoding{false}, decoderDone{false}, togglerDone{false};
    std::atomic<int> decoded{0}, toggles{0};
    std::thread decoder([&] {
        CPlayerCodecs other;
        if (other.OpenCodecs(kWidth, kHeight)) {
            // stopDecoding is looked at once per pass, so the thread may decode up to 50 more
            // pictures after it is set. Each pass begins with the clip's key frame, so starting
            // over is no problem for the decoder.
            while (!stopDecoding)
                for (const auto& frame : Clip())
                    decoded += other.DecodeFrame(reinterpret_cast<const uint8_t*>(frame.data.data()),
                                                 int(frame.data.size()), false, false) ? 1 : 0;
        }
        decoderDone = true;
    });
    std::thread toggler([&] {
        for (int i = 0; i < 4; ++i) {
            if (!player->SaveToAVI(true)) break;
            const int at = player->Queues().GetLastFrameNo();
            // Holds each recording open until another picture has been decoded, so that it gets at
            // least one sample; the file check at the end depends on it.
            WaitUntil([&] { return player->Queues().GetLastFrameNo() != at; }, kWaitMs);
            Sleep(100);
            if (!player->SaveToAVI(false)) break;
            ++toggles;
        }
        togglerDone = true;
    });
    const bool togglerFinished = WaitUntil([&] { return togglerDone.load(); }, 60000);
    // Set even if the toggler did not finish, since the decoder would otherwise run on and its own
    // wait would fail as well.
    stopDecoding = true;
    const bool decoderFinished = WaitUntil([&] { return decoderDone.load(); }, 60000);
    // A thread that never finished is a deadlock: the join below would hang, so it is left.
    if (togglerFinished) toggler.join(); else toggler.detach();
    if (decoderFinished) decoder.join(); else decoder.detach();
    // Both threads are joined or detached before the first ASSERT_: leaving the function with a
    // joinable std::thread would call std::terminate and end the whole test program.
    ASSERT_TRUE(togglerFinished) << "starting and stopping the recording did not finish";
    ASSERT_TRUE(decoderFinished) << "the other player's decoding did not finish";
    EXPECT_EQ(toggles.load(), 4);
    // Also catches the case that OpenCodecs failed, where the thread finishes at once without
    // having competed for the lock.
    EXPECT_GT(decoded.load(), 0);
    EXPECT_EQ(events.Values(PB_CODE_AVI), (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 0}));
    const std::vector<std::string> avis = pbtest::FilesWithExt(folder, ".avi");
    ASSERT_GE(avis.size(), 1u);
    AVIFileInit();
    for (const std::string& path : avis) {
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr), 0) << path;
        EXPECT_GE(AVIStreamLength(stream), 1) << path;
        AVIStreamRelease(stream);
    }
    AVIFileExit();
}

TEST_F(ReplayPlayer, AudioPayloadsAreQueuedOnTheirOwnTimeBase)
{
    StartStreaming(peers::PbFileServer::Script());
    MediaPeer& media = files.Media();
    ASSERT_TRUE(media.SendPayload(0, MediaPeer::AudioPayload("XPUA", 500, 0x41101F40u, std::string(330, '\x11'))));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().AudioCount() == 1; }, kWaitMs));
    // The first audio payload sets the audio time base alone. Video keeps its -1 and takes its own
    // base from its first picture.
    EXPECT_NE(player->GetAudioTimeBase(), -1);
    EXPECT_EQ(player->GetVideoTimeBase(), -1);
    // A payload of 14 bytes holds no samples after its 12-byte header and is dropped.
    ASSERT_TRUE(media.SendPayload(0, std::string("JKUA", 4) + std::string(10, '\0')));
    // Sent on the same connection after the short payload, so it is handled later. When the count
    // reaches 2 the short one has already been dealt with, and the final count shows that it was
    // not queued.
    ASSERT_TRUE(media.SendPayload(0, MediaPeer::AudioPayload("JKUA", 540, 0x41101F40u, std::string(330, '\x22'))));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().AudioCount() == 2; }, kWaitMs));
    Sleep(200);
    EXPECT_EQ(player->Queues().AudioCount(), 2u);  // nothing plays them: the player has no audio engine
}

// Frames sent by hand: a size code of 200 is dropped; after a seek, pictures wait for a key frame.
TEST_F(ReplayPlayer, SizeCodeOutsideTheTableIsDroppedAndSeekWaitsForAKeyFrame)
{
    // The script has no payloads of its own, so the pictures sent below are the only ones and
    // their frame numbers can be checked exactly.
    StartStreaming(peers::PbFileServer::Script());
    MediaPeer& media = files.Media();
    const std::vector<peers::ClipFrame>& clip = Clip();
    ASSERT_TRUE(clip[0].key);
    // Key frame with size code 200: never decoded.
    ASSERT_TRUE(media.SendPayload(0, peers::RePlayVideoPayload(0, 1, true, clip[0].data, 200, 1)));
    // Ten times the 60 ms play-out delay of the test clocks, long enough for a picture that was
    // wrongly accepted to be decoded.
    Sleep(600);
    EXPECT_EQ(player->Queues().GetLastFrameNo(), -1);
    // The same picture with size code 3 is.
    ASSERT_TRUE(media.SendPayload(0, peers::RePlayVideoPayload(40, 2, true, clip[0].data, kSizeCode, 1)));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() == 2; }, kWaitMs));

    // Seek: "138" type 4 with the position, and the gate closes.
    ASSERT_TRUE(player->HScroll(120));
    // The gate closes within HScroll itself, not when the server answers, so pictures from the old
    // position that are still arriving are held back as well.
    EXPECT_TRUE(player->KeyFrameGateClosed());
    ASSERT_TRUE(WaitNamed("138", 1));
    // With this the types of "138" are 0 for the release, 1 pause, 2 resume, 3 speed and 4 seek.
    // Param carries the position, 120 as "120.000000".
    EXPECT_EQ(Named("138")[0].msg.params.at("type"), "4");
    EXPECT_EQ(Named("138")[0].msg.params.at("param"), "120.000000");
    // A picture that is no key frame is dropped, the next key frame opens the gate again.
    ASSERT_FALSE(clip[1].key);
    // Frame 3 depends on a picture before it. After a jump that picture would be the wrong one, so
    // it must not reach the decoder, and the last frame number stays 2.
    ASSERT_TRUE(media.SendPayload(0, peers::RePlayVideoPayload(80, 3, false, clip[1].data, kSizeCode, 0)));
    Sleep(600);
    EXPECT_EQ(player->Queues().GetLastFrameNo(), 2);
    EXPECT_TRUE(player->KeyFrameGateClosed());
    ASSERT_TRUE(media.SendPayload(0, peers::RePlayVideoPayload(120, 4, true, clip[0].data, kSizeCode, 1)));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() == 4; }, kWaitMs));
    EXPECT_FALSE(player->KeyFrameGateClosed());
    // The same kind of picture that was dropped as frame 3 is now decoded, because the key frame 4
    // came before it: the gate stays open after one key frame.
    ASSERT_TRUE(media.SendPayload(0, peers::RePlayVideoPayload(160, 5, false, clip[1].data, kSizeCode, 0)));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() == 5; }, kWaitMs));
}

// A trailer that does not fit the payload, or a picture longer than the payload, never reaches
// the decoder; the data connection and the decoding go on.
TEST_F(ReplayPlayer, MalformedVideoIsDroppedAndLogged)
{
    pbtest::LogCapture log;
    StartStreaming(peers::PbFileServer::Script());
    MediaPeer& media = files.Media();
    const std::string& key = Clip()[0].data;
    ASSERT_TRUE(media.SendPayload(0, MediaPeer::VideoPayload(0, 1, true, key)));  // no trailer
    // Here the stated picture length is 1000 bytes more than the key frame has, so reading by it
    // would run past the end of the payload.
    ASSERT_TRUE(media.SendPayload(0, MediaPeer::VideoPayload(0, 1, true, key + "\x03\x00\x01",
                                                             0, int64_t(key.size()) + 1000)));
    Sleep(600);
    EXPECT_EQ(player->Queues().GetLastFrameNo(), -1);
    EXPECT_NE(log.Text().find("video data and trailer do not fit the payload"), std::string::npos);
    // A correct picture on the same connection shows that the dropped ones cost neither the link
    // nor the decoder. Frame number 2 tells it apart from the two before, which carried 1.
    ASSERT_TRUE(media.SendPayload(0, peers::RePlayVideoPayload(40, 2, true, key, kSizeCode, 1)));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().GetLastFrameNo() == 2; }, kWaitMs));
}

}  // namespace
