// Playback callbacks that call back in, through the exports: for each code a player reports, on
// the thread that reports it, the callback stops, releases, disconnects, initialises a new
// playback or calls an unrelated locked export. Each case must return within a bound, leave no
// callback after the call that stopped the playback has returned, and leave the library able to
// play again. The whole table also runs several times in one process.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayBackMgr.h"
#include "PlayerReaper.h"
#include "ProcessState.h"
#include "VELK_VIEW_SDK.h"
#include "clip_encoder.h"
#include "pbfile_peer.h"
#include "recording_peer.h"
using peers::ClipFrame;
#include "playback_test_util.h"

namespace {

using pbtest::WaitUntil;

constexpr int kWidth = 352, kHeight = 288;  // size code 3
constexpr char kCamera[] = "cam-0001";
constexpr char kNode[] = "node-7";
constexpr int kBoundMs = 15000;  // failure guard of every wait
constexpr int kAnyValue = INT_MIN;

enum class Reaction { Stop, Release, Disconnect, InitAgain, LockedExport, LockedWhileDisconnecting };
const char* const kReactionNames[] = {"stop", "release", "disconnect", "init_again", "locked_export",
                                      "locked_while_disconnecting"};

enum class Road {
    Start,          // a start that the server accepts
    Refused,        // a start that the server refuses (result 0)
    EndOfRecording, // the server ends the recording after some pictures
    Snapshot,       // a snapshot is asked for once playing
    StopByCaller,   // the test stops the playback itself
};

struct Trigger {
    const char* name;
    int32_t mode;  // 0 control-server player, 1 direct player
    Road road;
    int32_t code;
    int32_t value;  // kAnyValue: any
};

const Trigger kTriggers[] = {
    // Direct player: the caller's thread (start, refused start, stop), the data thread (end of
    // the recording), the decode/display worker (progress, picture time, snapshot).
    {"direct_start_0_1", 1, Road::Start, 0, 1},
    {"direct_start_9_1", 1, Road::Start, 9, 1},
    {"direct_start_4", 1, Road::Start, 4, kAnyValue},
    {"direct_refused_9_0", 1, Road::Refused, 9, 0},
    {"direct_refused_0_0", 1, Road::Refused, 0, 0},
    {"direct_end_2_0", 1, Road::EndOfRecording, 2, 0},
    {"direct_end_0_0", 1, Road::EndOfRecording, 0, 0},
    {"direct_progress_5", 1, Road::Start, 5, kAnyValue},
    {"direct_playtime_6", 1, Road::Start, 6, kAnyValue},
    {"direct_snapshot_7", 1, Road::Snapshot, 7, 1},
    {"direct_stop_0_0", 1, Road::StopByCaller, 0, 0},
    // Control-server player: the caller's thread (start, stop), the message thread (answer and
    // refusal), the data thread ("File" notice, end of the recording), the decode worker.
    {"cs_start_0_1", 0, Road::Start, 0, 1},
    {"cs_answer_4", 0, Road::Start, 4, kAnyValue},
    {"cs_answer_9_1", 0, Road::Start, 9, 1},
    {"cs_refused_0_0", 0, Road::Refused, 0, 0},
    {"cs_refused_2_0", 0, Road::Refused, 2, 0},
    {"cs_refused_9_0", 0, Road::Refused, 9, 0},
    {"cs_file_5", 0, Road::Start, 5, kAnyValue},
    {"cs_end_2_0", 0, Road::EndOfRecording, 2, 0},
    {"cs_snapshot_7", 0, Road::Snapshot, 7, 1},
    {"cs_stop_0_0", 0, Road::StopByCaller, 0, 0},
};

const std::vector<ClipFrame>& Clip()
{
    static const std::vector<ClipFrame> clip = [] {
        pbtest::SetCodecAccess();
        return peers::EncodeCardClip(pbtest::kAccessText, kWidth, kHeight, 30, 10);
    }();
    return clip;
}

// A packed play time that changes with every picture: 14 December, 08:mm:ss.
uint32_t Packed(int i) { return 12u << 6 | 14u << 10 | 8u << 15 | uint32_t(i / 60 % 60) << 20 | uint32_t(i % 60) << 26; }

// The callback of every case: records each report, and on the trigger runs the reaction once,
// on the thread that reported it.
class Reactor {
public:
    static void __stdcall Callback(uint32_t user, int32_t, int32_t code, int32_t value)
    {
        Reactor* self = reinterpret_cast<Reactor*>(static_cast<uintptr_t>(user));
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_events.push_back(pbtest::Event{code, value});
            if (self->m_stopped) ++self->m_late;
        }
        if (!self->m_armed.load()) return;
        if (code != self->m_trigger.code || (self->m_trigger.value != kAnyValue && value != self->m_trigger.value)) return;
        if (self->m_fired.exchange(true)) return;
        self->React();
    }
    uint32_t User() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }

    void Arm(const Trigger& t, Reaction r, void* handle, void* session, HWND window)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_trigger = t;
        m_reaction = r;
        m_handle = handle;
        m_session = session;
        m_window = window;
        m_newHandle = nullptr;
        m_fired = false;
        m_returned = false;
        m_lockedDone = false;
        m_disconnectNow = false;
        m_stopped = false;
        m_late = 0;
        m_events.clear();
        m_armed = true;
    }
    void Disarm() { m_armed = false; }
    bool Fired() const { return m_fired.load(); }
    bool WaitReturned(int ms) const { return WaitUntil([&] { return m_returned.load(); }, ms); }
    // From now on every report counts as late.
    void MarkStopped()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopped = true;
    }
    int Late() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_late;
    }
    std::vector<pbtest::Event> Events() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    bool SawEvent(pbtest::Event e) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const pbtest::Event& x : m_events)
            if (x == e) return true;
        return false;
    }
    void* NewHandle() const { return m_newHandle; }
    bool SessionGone() const { return m_reaction == Reaction::Disconnect && m_fired.load(); }
    bool LockedExportDone() const { return m_lockedDone.load(); }
    bool DisconnectAsked() const { return m_disconnectNow.load(); }

private:
    void React()
    {
        switch (m_reaction) {
        case Reaction::Stop:
            VELK_VIEW_StopPlayBack(m_handle);
            break;
        case Reaction::Release:
            VELK_VIEW_ReleasePlayBack(m_handle);
            break;
        case Reaction::Disconnect: {
            void* s = m_session;
            VELK_VIEW_DisConnect(&s);
            break;
        }
        case Reaction::InitAgain:
            m_newHandle = VELK_VIEW_InitPlayBack(m_session, m_window, &Reactor::Callback, User());
            break;
        case Reaction::LockedExport: {
            SDK_NodeInfo node;
            VELK_VIEW_GetNodeInfoValue(m_session, 0, &node);
            m_lockedDone = true;
            break;
        }
        case Reaction::LockedWhileDisconnecting: {
            // The test's thread disconnects now, under the API lock, while this call waits for it.
            m_disconnectNow = true;
            Sleep(300);
            SDK_NodeInfo node;
            VELK_VIEW_GetNodeInfoValue(m_session, 0, &node);
            m_lockedDone = true;
            break;
        }
        }
        // These reactions end the playback the callback came from.
        if (m_reaction != Reaction::LockedExport && m_reaction != Reaction::LockedWhileDisconnecting) MarkStopped();
        m_returned = true;
    }

    mutable std::mutex m_lock;
    std::vector<pbtest::Event> m_events;
    Trigger m_trigger{};
    Reaction m_reaction = Reaction::Stop;
    void* m_handle = nullptr;
    void* m_session = nullptr;
    HWND m_window = nullptr;
    void* m_newHandle = nullptr;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_fired{false};
    std::atomic<bool> m_returned{false};
    std::atomic<bool> m_lockedDone{false};
    std::atomic<bool> m_disconnectNow{false};
    bool m_stopped = false;
    int m_late = 0;
};

class PlaybackReentry : public testing::Test {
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
        ASSERT_TRUE(Connect());
    }
    void TearDown() override
    {
        reactor.Disarm();
        if (g_curPlayBack != nullptr) VELK_VIEW_ReleasePlayBack(g_curPlayBack);
        if (session != nullptr) VELK_VIEW_DisConnect(&session);
        EXPECT_TRUE(WaitRetiredPlayers(kBoundMs)) << "a player's teardown did not finish";
        recorder.Stop();
        platform.Stop();
        if (window) DestroyWindow(window);
    }

    bool Connect()
    {
        const char* list[] = {"127.0.0.1"};
        session = VELK_VIEW_Connect(list, 1, platform.MasterPort(), "viewer");
        return session != nullptr;
    }

    // Scripts both servers for the road.
    void Script(Road road)
    {
        RecordingPeer::Script direct;
        direct.result = road == Road::Refused ? 0 : 1;
        direct.media = pbtest::CardRecording(3, int(Clip().size()), &Packed);
        direct.mediaIntervalMs = 40;
        direct.endAfterMedia = road == Road::EndOfRecording;
        recorder.SetScript(direct);

        peers::PbFileServer::Script files;
        files.payloads = peers::RePlayRecording(Clip(), 3, 40);
        files.intervalMs = 40;
        files.loop = road != Road::EndOfRecording;
        if (road == Road::EndOfRecording) files.payloads.push_back(std::string("DMCT\x14", 5));
        platform.Files().SetScript(files);
        std::map<std::string, std::string> answer = {{"result", road == Road::Refused ? "0" : "1"},
                                                     {"sockidnum", "77"},
                                                     {"processid", "pid-9"},
                                                     {"fileexistnum", "3"},
                                                     {"firstfilelen", "5000"}};
        platform.SetStartAnswer(answer);
    }

    // A playback of the mode with the camera set and its player made.
    void* Prepared(int32_t mode, uint32_t user)
    {
        void* h = VELK_VIEW_InitPlayBack(session, window, &Reactor::Callback, user);
        if (h == nullptr) return nullptr;
        if (!VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", recorder.Port())) return nullptr;
        if (!VELK_VIEW_SetPlayParam(h, mode, folder.c_str())) return nullptr;
        return h;
    }

    // One case of the table; then a new playback must work (checkNext), or the next case's
    // own playback shows that.
    void RunCase(const Trigger& t, Reaction r, bool checkNext = true)
    {
        SCOPED_TRACE(std::string(t.name) + " / " + kReactionNames[int(r)]);
        Script(t.road);
        void* h = Prepared(t.mode, reactor.User());
        ASSERT_NE(h, nullptr);
        reactor.Arm(t, r, h, session, window);
        const bool started = VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00");
        if (t.road == Road::Refused && t.mode == 1) EXPECT_FALSE(started);
        if (t.road == Road::Snapshot) {
            ASSERT_TRUE(WaitUntil([&] { return reactor.SawEvent(pbtest::Event{9, 1}); }, kBoundMs));
            ASSERT_TRUE(WaitUntil([&] { return reactor.Fired() || VELK_VIEW_Capture(h) || g_curPlayBack != h; }, kBoundMs));
        }
        if (t.road == Road::StopByCaller) {
            ASSERT_TRUE(WaitUntil([&] { return reactor.SawEvent(pbtest::Event{9, 1}); }, kBoundMs));
            EXPECT_TRUE(VELK_VIEW_StopPlayBack(h));
            EXPECT_TRUE(reactor.Fired()) << "the stop raised no code 0 with 0";
            reactor.MarkStopped();
        }
        ASSERT_TRUE(WaitUntil([&] { return reactor.Fired(); }, kBoundMs)) << "the trigger was never reported";
        ASSERT_TRUE(reactor.WaitReturned(kBoundMs)) << "the call from inside the callback did not return";

        if (r == Reaction::LockedExport) {
            EXPECT_TRUE(reactor.LockedExportDone());
            // The playback goes on; the caller ends it.
            if (g_curPlayBack == h) {
                VELK_VIEW_StopPlayBack(h);
                reactor.MarkStopped();
            }
        }
        if (t.road == Road::StopByCaller) reactor.MarkStopped();
        // No report after the call that ended the playback has returned.
        Sleep(300);
        EXPECT_EQ(reactor.Late(), 0) << "reports after the stop returned";
        reactor.Disarm();

        // What the reaction left behind.
        if (r == Reaction::InitAgain) {
            EXPECT_NE(reactor.NewHandle(), nullptr);
            EXPECT_EQ(static_cast<void*>(g_curPlayBack), reactor.NewHandle());
            EXPECT_FALSE(VELK_VIEW_StopPlayBack(h)) << "the old handle is refused";
        }
        if (r == Reaction::Release || r == Reaction::Disconnect) {
            EXPECT_EQ(g_curPlayBack, nullptr);
            EXPECT_FALSE(VELK_VIEW_StopPlayBack(h));
        }
        if (reactor.SessionGone()) {
            session = nullptr;
            ASSERT_TRUE(Connect());
        }
        if (g_curPlayBack != nullptr) VELK_VIEW_ReleasePlayBack(g_curPlayBack);
        if (checkNext) ExpectNextPlayWorks(t.mode);
    }

    // A new playback of the mode starts and decodes pictures.
    void ExpectNextPlayWorks(int32_t mode)
    {
        Script(Road::Start);
        pbtest::Events events;
        void* h = VELK_VIEW_InitPlayBack(session, window, &pbtest::Events::Callback, events.User());
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", recorder.Port()));
        ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, mode, folder.c_str()));
        ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
        ASSERT_TRUE(events.WaitFor(pbtest::Event{9, 1}, kBoundMs));
        CPBNet* player = static_cast<CPlayBackMgr*>(h)->GetPlayer();
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return player->DecodedPictures() > 0; }, kBoundMs)) << "the next play decodes nothing";
        EXPECT_TRUE(VELK_VIEW_StopPlayBack(h));
        VELK_VIEW_ReleasePlayBack(h);
    }

    peers::PlaybackPlatform platform;
    RecordingPeer recorder;
    HWND window = nullptr;
    std::string folder;
    void* session = nullptr;
    Reactor reactor;
    pbtest::MessageBoxes boxes;
};

struct CaseParam {
    const Trigger* trigger;
    Reaction reaction;
};

std::vector<CaseParam> AllCases()
{
    std::vector<CaseParam> out;
    for (const Trigger& t : kTriggers)
        for (int r = 0; r < 5; ++r) out.push_back(CaseParam{&t, Reaction(r)});
    return out;
}

class PlaybackReentryCase : public PlaybackReentry, public testing::WithParamInterface<CaseParam> {};

TEST_P(PlaybackReentryCase, ReturnsStaysQuietAndTheNextPlayWorks)
{
    RunCase(*GetParam().trigger, GetParam().reaction);
}

INSTANTIATE_TEST_SUITE_P(Table, PlaybackReentryCase, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<CaseParam>& i) {
                             return std::string(i.param.trigger->name) + "_" + kReactionNames[int(i.param.reaction)];
                         });

// A callback on a player's own thread calls a locked export while the caller's thread is inside
// DisConnect, which holds the API lock and tears the player down: DisConnect must not wait for
// that callback without a bound, the callback's call returns once the lock is free, and nothing
// is reported after DisConnect has returned.
class PlaybackLockedDuringDisconnect : public PlaybackReentry, public testing::WithParamInterface<const Trigger*> {};

TEST_P(PlaybackLockedDuringDisconnect, DisconnectReturnsAndTheCallbacksCallEnds)
{
    const Trigger& t = *GetParam();
    Script(t.road);
    void* h = Prepared(t.mode, reactor.User());
    ASSERT_NE(h, nullptr);
    reactor.Arm(t, Reaction::LockedWhileDisconnecting, h, session, window);
    VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00");
    if (t.road == Road::Snapshot) {
        ASSERT_TRUE(WaitUntil([&] { return reactor.SawEvent(pbtest::Event{9, 1}); }, kBoundMs));
        ASSERT_TRUE(VELK_VIEW_Capture(h));
    }
    ASSERT_TRUE(WaitUntil([&] { return reactor.DisconnectAsked(); }, kBoundMs)) << "the trigger was never reported";
    VELK_VIEW_DisConnect(&session);  // hangs here if it waits for the callback without a bound
    reactor.MarkStopped();
    EXPECT_EQ(session, nullptr);
    ASSERT_TRUE(reactor.WaitReturned(kBoundMs)) << "the callback's locked call did not return";
    EXPECT_TRUE(reactor.LockedExportDone());
    Sleep(300);
    EXPECT_EQ(reactor.Late(), 0) << "reports after DisConnect returned";
    reactor.Disarm();
    EXPECT_EQ(g_curPlayBack, nullptr);
    ASSERT_TRUE(Connect());
    ExpectNextPlayWorks(t.mode);
}

std::vector<const Trigger*> PlayerThreadTriggers()
{
    std::vector<const Trigger*> out;
    for (const Trigger& t : kTriggers) {
        const std::string name = t.name;
        if (name == "direct_progress_5" || name == "direct_snapshot_7" || name == "direct_end_2_0" ||
            name == "cs_answer_4" || name == "cs_refused_0_0" || name == "cs_file_5" || name == "cs_snapshot_7")
            out.push_back(&t);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(PlayerThreads, PlaybackLockedDuringDisconnect, testing::ValuesIn(PlayerThreadTriggers()),
                         [](const testing::TestParamInfo<const Trigger*>& i) { return std::string(i.param->name); });

// The table of one player mode, three times over in one process, to shake out races between the
// teardowns left to the reaper and the next playbacks.
// The host holds a lock of its own around a start of the control-server player while the
// player's message thread reports the stop of a refused start, and the host's callback takes
// that same lock. The stop is reported with the player's locks left, so the start goes through
// and the callback then gets the host's lock.
struct HostWithLock {
    std::timed_mutex lock;
    std::atomic<DWORD> callerThread{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> fired{false};
    std::atomic<int> gotLock{-1};

    static void __stdcall Callback(uint32_t user, int32_t, int32_t code, int32_t value)
    {
        HostWithLock* self = reinterpret_cast<HostWithLock*>(static_cast<uintptr_t>(user));
        if (code != 0 || value != 0 || GetCurrentThreadId() == self->callerThread.load()) return;
        if (self->fired.exchange(true)) return;
        self->inCallback = true;
        Sleep(500);  // the host's thread is inside its start by now
        const bool got = self->lock.try_lock_for(std::chrono::seconds(10));
        if (got) self->lock.unlock();
        self->gotLock = got ? 1 : 0;
    }
    uint32_t User() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
};

TEST_F(PlaybackReentry, HostLockAroundAStartWhileTheMessageThreadReportsTheStop)
{
    Script(Road::Refused);
    HostWithLock host;
    host.callerThread = GetCurrentThreadId();
    void* h = VELK_VIEW_InitPlayBack(session, window, &HostWithLock::Callback, host.User());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(VELK_VIEW_SetPBCameraInfo(h, kNode, kCamera, "127.0.0.1", recorder.Port()));
    ASSERT_TRUE(VELK_VIEW_SetPlayParam(h, 0, folder.c_str()));
    ASSERT_TRUE(VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00"));
    ASSERT_TRUE(WaitUntil([&] { return host.inCallback.load(); }, kBoundMs)) << "the refusal's stop was never reported";
    std::atomic<bool> startReturned{false};
    std::thread hostThread([&] {
        std::lock_guard<std::timed_mutex> g(host.lock);
        VELK_VIEW_StartPlayBack(h, "2012-12-14 08:00:00", "2012-12-14 09:00:00");
        startReturned = true;
    });
    hostThread.join();  // bounded either way: the callback gives up on the lock after 10 s
    EXPECT_TRUE(startReturned.load());
    ASSERT_TRUE(WaitUntil([&] { return host.gotLock.load() >= 0; }, kBoundMs));
    EXPECT_EQ(host.gotLock.load(), 1) << "the stop was reported under a lock that the host's start waits for";
    VELK_VIEW_StopPlayBack(h);
    VELK_VIEW_ReleasePlayBack(h);
}

class PlaybackReentryRepeated : public PlaybackReentry, public testing::WithParamInterface<int32_t> {};

TEST_P(PlaybackReentryRepeated, TableThriceInOneProcess)
{
    for (int round = 0; round < 3; ++round)
        for (const CaseParam& c : AllCases()) {
            if (c.trigger->mode != GetParam()) continue;
            RunCase(*c.trigger, c.reaction, false);
            if (HasFatalFailure()) return;
        }
    ExpectNextPlayWorks(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, PlaybackReentryRepeated, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             return std::string(i.param == 0 ? "control_server" : "direct");
                         });

}  // namespace
