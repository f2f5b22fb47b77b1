// Callbacks of a live view that call back in, through the exports against the simulated
// platform: per callback kind and the thread that runs it - the viewer-limit event (1, -2) on the
// stream I/O thread, the first key frame (1, 1) on the pull thread, the stop of a failed start
// (2, 0) on the monitor thread, the stop (2, 0) on the caller's own thread inside
// VELK_VIEW_StopRealPlay, and the frame callback on the pull thread - times the call made from
// inside it: stop the view, disconnect the session, take and start another view, an unrelated
// locked export, and an unrelated locked export while another thread is inside
// VELK_VIEW_DisConnect. Each case must return within a bound, the process must survive, no
// callback of the view may arrive once the stop (or disconnect) has returned, and the next
// play must work. The table also runs several times in one process to shake out races.
#include <atomic>
#include <memory>
#include <thread>

#include "live_test_util.h"
#include "media_peer.h"

using namespace livetest;

namespace {

const DWORD kCaseBoundMs = 20000;  // failure guard of one re-entrant call

enum Kind { kViewerLimit, kFirstKey, kFailedStartStop, kCallerStop, kFrame };
enum Reentry { kStopView, kDisConnect, kStartAnother, kUnrelatedLocked, kLockedWhileDisconnecting };

const char* KindName(Kind k)
{
    static const char* names[] = {"ViewerLimitOnIoThread", "FirstKeyOnPullThread", "FailedStartOnMonitorThread",
                                  "StopOnCallersThread", "FrameOnPullThread"};
    return names[k];
}
const char* ReentryName(Reentry r)
{
    static const char* names[] = {"StopView", "DisConnect", "StartAnotherView", "UnrelatedLockedExport",
                                  "LockedExportWhileDisConnectRuns"};
    return names[r];
}

constexpr uint32_t kCaseSlot = 1, kAnotherSlot = 2, kNextSlot = 3;

// What the armed callback does, and what arrives after a stop.
struct Armed {
    std::mutex lock;
    Kind kind = kViewerLimit;
    Reentry reentry = kStopView;
    std::atomic<bool> armed{false};
    std::atomic<void*> view{nullptr};
    std::atomic<void*> session{nullptr};  // the session the re-entrant call uses (DisConnect clears it)
    int platformMediaPort = 0;
    HANDLE entered = nullptr;  // set when the armed callback begins its re-entrant call
    HANDLE done = nullptr;     // set when it has returned
    std::atomic<void*> another{nullptr};
    std::atomic<bool> anotherPlayed{false};
    std::atomic<DWORD> thread{0};

    // The view whose callbacks must have ended: set once its stop or disconnect returned.
    std::atomic<void*> closedView{nullptr};
    std::atomic<int> closedSlot{0};
    std::atomic<int> lateStatus{0};
    std::atomic<int> lateFrames{0};
    std::atomic<int> nodeCalls{0};

    static Armed& Get()
    {
        static Armed a;
        return a;
    }
};

void* NewViewFor(void* session, uint32_t slot);

void RunReentry(Armed& a)
{
    a.armed = false;
    a.thread = GetCurrentThreadId();
    SetEvent(a.entered);
    void* view = a.view.load();
    switch (a.reentry) {
    case kStopView:
        VELK_VIEW_StopRealPlay(a.session.load(), view);
        a.closedSlot = kCaseSlot;
        a.closedView = view;
        break;
    case kDisConnect: {
        void* s = a.session.load();
        VELK_VIEW_DisConnect(&s);
        a.session = s;
        a.closedSlot = kCaseSlot;
        a.closedView = view;
        break;
    }
    case kStartAnother: {
        void* another = NewViewFor(a.session.load(), kAnotherSlot);
        a.another = another;
        a.anotherPlayed = another != nullptr && VELK_VIEW_RealPlay(a.session.load(), another, "127.0.0.1",
                                                                   a.platformMediaPort, nullptr, kCamera);
        break;
    }
    case kUnrelatedLocked: {
        int32_t count = -1;
        VELK_VIEW_GetNodeInfo(a.session.load(), "u-live", "0", &count);
        ++a.nodeCalls;
        break;
    }
    case kLockedWhileDisconnecting: {
        // Another thread is inside VELK_VIEW_DisConnect meanwhile (the test's helper).
        Sleep(300);
        int32_t count = -1;
        VELK_VIEW_GetNodeInfo(a.session.load(), "u-live", "0", &count);
        ++a.nodeCalls;
        break;
    }
    }
    SetEvent(a.done);
}

void VELK_CALL Status(uint32_t user, void* handle, int32_t event, int32_t value)
{
    Armed& a = Armed::Get();
    if (handle != nullptr && handle == a.closedView.load()) ++a.lateStatus;
    StatusLog::Callback(user, handle, event, value);
    if (!a.armed.load() || handle != a.view.load()) return;
    bool match = false;
    switch (a.kind) {
    case kViewerLimit: match = event == 1 && value == -2; break;
    case kFirstKey: match = event == 1 && value == 1; break;
    case kFailedStartStop:
    case kCallerStop: match = event == 2 && value == 0; break;
    case kFrame: break;
    }
    if (!match) return;
    bool expected = true;
    if (a.armed.compare_exchange_strong(expected, false)) RunReentry(a);
}

void VELK_CALL Frame(uint32_t user, PlayFrameInfo frame)
{
    Armed& a = Armed::Get();
    if (int(user) == a.closedSlot.load()) ++a.lateFrames;
    FrameLog::Callback(user, frame);
    if (user != kCaseSlot || a.kind != kFrame) return;
    bool expected = true;
    if (a.armed.compare_exchange_strong(expected, false)) RunReentry(a);
}

void* NewViewFor(void* session, uint32_t slot) { return VELK_VIEW_InitRealPlayEX(session, &Frame, 1, slot); }

struct Case {
    Kind kind;
    Reentry reentry;
};

std::string CaseName(const Case& c) { return std::string(KindName(c.kind)) + "_" + ReentryName(c.reentry); }

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (Kind k : {kViewerLimit, kFirstKey, kFailedStartStop, kCallerStop, kFrame})
        for (Reentry r : {kStopView, kDisConnect, kStartAnother, kUnrelatedLocked, kLockedWhileDisconnecting})
            cases.push_back(Case{k, r});
    return cases;
}

class ReentryFixture : public LiveFixture {
protected:
    void SetUp() override
    {
        Armed& a = Armed::Get();
        if (a.entered == nullptr) a.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (a.done == nullptr) a.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        LiveFixture::SetUp();
        ASSERT_TRUE(VELK_VIEW_Init(&Status, kStatusUser));
    }
    void TearDown() override
    {
        Armed::Get().armed = false;
        LiveFixture::TearDown();
    }

    // A session that is connected and logged in (a case may have disconnected the last one).
    bool EnsureSession()
    {
        if (session != nullptr) return true;
        session = Connect();
        if (session == nullptr) return false;
        SDK_LoginInfo login;
        std::memset(&login, 0, sizeof login);
        return VELK_VIEW_Login(session, "demo", "secret", &login);
    }

    // One case of the table; round tells the runs apart in messages.
    void RunCase(const Case& c, int round)
    {
        SCOPED_TRACE(CaseName(c) + " round " + std::to_string(round));
        Armed& a = Armed::Get();
        ASSERT_TRUE(EnsureSession());
        ResetEvent(a.entered);
        ResetEvent(a.done);
        a.closedView = nullptr;
        a.closedSlot = 0;
        a.lateStatus = 0;
        a.lateFrames = 0;
        a.another = nullptr;
        a.anotherPlayed = false;
        a.kind = c.kind;
        a.reentry = c.reentry;
        a.session = session;
        a.platformMediaPort = platform.MediaPort();
        StatusLog::Get().Clear();

        void* view = NewViewFor(session, kCaseSlot);
        ASSERT_NE(view, nullptr);
        a.view = view;
        const size_t connsBefore = platform.Media().Connections();

        // A helper that disconnects while the armed callback runs its locked export.
        std::atomic<bool> helperDone{false};
        std::unique_ptr<std::thread> helper;
        if (c.reentry == kLockedWhileDisconnecting) {
            helper.reset(new std::thread([&] {
                if (WaitForSingleObject(a.entered, kCaseBoundMs) == WAIT_OBJECT_0) {
                    Sleep(50);
                    void* s = a.session.load();
                    VELK_VIEW_DisConnect(&s);
                    a.session = s;
                    a.closedSlot = kCaseSlot;
                    a.closedView = a.view.load();
                }
                helperDone = true;
            }));
        }

        switch (c.kind) {
        case kViewerLimit: {
            ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, "127.0.0.1", platform.MediaPort(), nullptr, kCamera));
            ASSERT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000));
            a.armed = true;
            ASSERT_TRUE(platform.Media().SendPayload(connsBefore, MediaPeer::NoticePayload(5, 4)));
            break;
        }
        case kFirstKey:
            a.armed = true;
            ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, "127.0.0.1", platform.MediaPort(), nullptr, kCamera));
            break;
        case kFailedStartStop:
            a.armed = true;
            // Port 0: the start is taken, then the monitor thread stops it.
            ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, "127.0.0.1", 0, nullptr, kCamera));
            break;
        case kCallerStop:
            ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, "127.0.0.1", platform.MediaPort(), nullptr, kCamera));
            ASSERT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000));
            a.armed = true;
            VELK_VIEW_StopRealPlay(session, view);  // its (2, 0) runs the call, on this thread
            break;
        case kFrame:
            ASSERT_TRUE(VELK_VIEW_RealPlay(session, view, "127.0.0.1", platform.MediaPort(), nullptr, kCamera));
            ASSERT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000));
            a.armed = true;
            break;
        }

        ASSERT_EQ(WaitForSingleObject(a.done, kCaseBoundMs), WAIT_OBJECT_0) << "the re-entrant call did not return";
        if (helper) {
            ASSERT_TRUE(WaitFor([&] { return helperDone.load(); }, kCaseBoundMs)) << "DisConnect did not return";
            helper->join();
        }
        if (c.kind == kCallerStop) {
            EXPECT_EQ(a.thread.load(), GetCurrentThreadId());
        }

        const bool disconnected = c.reentry == kDisConnect || c.reentry == kLockedWhileDisconnecting;
        if (disconnected) {
            EXPECT_EQ(a.session.load(), nullptr);
            session = nullptr;
        } else {
            // The view still answers; its stop ends whatever the callback left running.
            VELK_VIEW_StopRealPlay(session, view);
            a.closedSlot = kCaseSlot;
            a.closedView = view;
            if (c.reentry == kStartAnother) {
                EXPECT_TRUE(a.anotherPlayed.load());
                void* another = a.another.load();
                ASSERT_NE(another, nullptr);
                EXPECT_TRUE(StatusLog::Get().Wait(another, 1, 1, 15000)) << "the view started in the callback";
                VELK_VIEW_StopRealPlay(session, another);
            }
        }
        // Late callbacks would come within a few frame periods.
        Sleep(200);
        EXPECT_EQ(a.lateStatus.load(), 0) << "a status event after the stop returned";
        EXPECT_EQ(a.lateFrames.load(), 0) << "a frame after the stop returned";
        a.closedView = nullptr;
        a.closedSlot = 0;

        // The next play works.
        ASSERT_TRUE(EnsureSession());
        void* next = NewViewFor(session, kNextSlot);
        ASSERT_NE(next, nullptr);
        const long frames = FrameLog::Get().Stats(kNextSlot).frames;
        ASSERT_TRUE(VELK_VIEW_RealPlay(session, next, "127.0.0.1", platform.MediaPort(), nullptr, kCamera));
        EXPECT_TRUE(StatusLog::Get().Wait(next, 1, 1, 15000)) << "the next play did not start";
        EXPECT_TRUE(FrameLog::Get().WaitFrames(kNextSlot, frames + 3, 10000)) << "the next play shows no frames";
        VELK_VIEW_StopRealPlay(session, next);
    }
};

class LiveReentry : public ReentryFixture, public testing::WithParamInterface<Case> {};

TEST_P(LiveReentry, CallCompletesAndTheNextPlayWorks)
{
    for (int round = 0; round < 2; ++round) {
        RunCase(GetParam(), round);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveReentry, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& i) { return CaseName(i.param); });

class LiveReentryRounds : public ReentryFixture {};

TEST_F(LiveReentryRounds, WholeTableThreeTimesInOneProcess)
{
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : AllCases()) {
            RunCase(c, round);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
