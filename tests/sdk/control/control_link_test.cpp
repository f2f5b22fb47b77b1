// The control connection against a simulated server: framing on the wire, every complete frame
// handed on, hostile length fields, the heartbeat, the timed-out request map, sending.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <mutex>
#include <new>
#include <vector>

#include "ClientIOCP.h"
#include "HostLookup.h"
#include "Sequence.h"
#include "control_test_util.h"
#include "platform_peer.h"

namespace {

using peers::CommandPeer;
using peers::FrameOf;
using peers::Raw;
using peers::Reply;
using peers::ServerMessage;

// Records what the connection hands to its owner.
class Recorder {
public:
    static int __stdcall Callback(CommandMsg* msg, void* context)
    {
        Recorder* self = static_cast<Recorder*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_messages.push_back(*msg);
        }
        self->m_changed.notify_all();
        return 1;
    }
    bool WaitCount(size_t n, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_messages.size() >= n; });
    }
    std::vector<CommandMsg> Messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CommandMsg> m_messages;
};

class Link : public ClientIOCP {
public:
    explicit Link(const ControlLinkTimings& t) : ClientIOCP(t) {}
    ~Link() override { Stop(); }
    void ReConnect() override { ++reconnects; }
    std::atomic<int> reconnects{0};
};

ControlLinkTimings QuietTimings()
{
    ControlLinkTimings t;
    t.heartbeatPeriodMs = 600000;  // only the heartbeat sent at the start
    t.sendTimeoutMs = 10000;
    return t;
}

class ControlLink : public testing::Test {
protected:
    void SetUp() override { Open(QuietTimings()); }
    void Open(const ControlLinkTimings& t)
    {
        const int before = peer.Accepted();
        link.reset(new Link(t));
        ASSERT_EQ(link->InitSocket(&Recorder::Callback, &recorder), 1);
        ASSERT_EQ(link->Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.WaitAccepted(before + 1, kEventWaitMs));
        // The heartbeat sent at the start shows that the threads run on this link; the peer has
        // answered it by the time it is seen, so that answer cannot fall inside a pushed frame.
        ASSERT_TRUE(peer.WaitFrames(
            [&](const std::vector<peers::PeerFrame>& frames) {
                for (const auto& f : frames)
                    if (f.connection == before && f.msg.name == CMD_HEARTBEAT) return true;
                return false;
            },
            kEventWaitMs));
    }
    static CommandMsg Msg(int32_t id, const char* name, const char* type = ROLE_CS)
    {
        return ServerMessage(id, name, type, {{"k", name}});
    }

    LibraryLog log;
    CommandPeer peer;
    Recorder recorder;
    std::unique_ptr<Link> link;
};

TEST_F(ControlLink, SendPutsTheFrameOnTheWireByteForByte)
{
    CommandMsg m = ServerMessage(4711, "1002", ROLE_CS, {{"nodeid", "10"}, {"userid", "u"}});
    const std::string expected = FrameOf(m);
    EXPECT_EQ(link->Send(m), static_cast<int>(expected.size()));
    ASSERT_TRUE(peer.WaitFrameCount("1002", 1, kEventWaitMs));
    EXPECT_EQ(peer.FramesNamed("1002")[0].bytes, expected);
}

TEST_F(ControlLink, TwoFramesInOneSegmentAreBothHandedOnInOrder)
{
    ASSERT_TRUE(peer.Push({Raw(FrameOf(Msg(1, "1002")) + FrameOf(Msg(2, "1003")))}));
    // Nothing else arrives afterwards, so the second frame cannot wait for another receive.
    ASSERT_TRUE(recorder.WaitCount(2, kEventWaitMs));
    const auto got = recorder.Messages();
    EXPECT_EQ(got[0].name, "1002");
    EXPECT_EQ(got[1].name, "1003");
    EXPECT_EQ(got[1].params.at("k"), "1003");
}

TEST_F(ControlLink, OneFrameSplitOverManyReceivesIsHandedOnWhole)
{
    const std::string frame = FrameOf(Msg(3, "1004"));
    const size_t piece = frame.size() / 9;  // nine pieces
    const char* const kIncomplete = "数据没取完，再次取缓存";
    // The first piece alone: it holds the length field but not the frame, so its receive must
    // leave the frame incomplete, and nothing follows until the link has said so.
    ASSERT_TRUE(peer.Push({Raw(frame.substr(0, piece))}));
    ASSERT_TRUE(WaitUntil([&] { return log.Count(kIncomplete) >= 1; }, kEventWaitMs)) << log.Text();
    EXPECT_TRUE(recorder.Messages().empty());
    // The other eight, 60 ms apart.
    ASSERT_TRUE(peer.Push({Raw(frame.substr(piece), std::vector<size_t>(7, piece), 60)}));
    ASSERT_TRUE(recorder.WaitCount(1, kEventWaitMs)) << log.Text();
    EXPECT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0].name, "1004");
    EXPECT_EQ(recorder.Messages()[0].params.at("k"), "1004");
    // One line for each receive that left the frame incomplete, none for the passes between
    // pieces that received nothing, none once the frame was whole.
    const size_t incomplete = log.Count(kIncomplete);
    EXPECT_GE(incomplete, 1u);
    EXPECT_LE(incomplete, 8u);
    EXPECT_EQ(link->IsConnected(), 1);
}

struct BadLength {
    const char* label;
    uint32_t length;
};

void PrintTo(const BadLength& c, std::ostream* os) { *os << c.label; }

class ControlLinkBadLength : public ControlLink, public testing::WithParamInterface<BadLength> {};

TEST_P(ControlLinkBadLength, LinkIsClosedNothingIsDispatchedAndANewLinkWorks)
{
    ASSERT_TRUE(peer.Push({Raw(peers::FrameWithLength(GetParam().length, std::string(40, 'z')))}));
    ASSERT_TRUE(peer.WaitClosedByClient(0, kEventWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return link->IsConnected() == 0; }, kEventWaitMs));
    EXPECT_TRUE(log.Has("frame length " + std::to_string(GetParam().length) + " does not fit")) << log.Text();
    EXPECT_TRUE(recorder.Messages().empty());

    ASSERT_EQ(link->Open("127.0.0.1", peer.Port()), 1);
    ASSERT_TRUE(peer.WaitAccepted(2, kEventWaitMs));
    ASSERT_TRUE(peer.Push({Reply(Msg(5, "1005"))}));
    ASSERT_TRUE(recorder.WaitCount(1, kEventWaitMs));
    EXPECT_EQ(recorder.Messages()[0].name, "1005");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ControlLinkBadLength,
    testing::Values(BadLength{"Zero", 0}, BadLength{"One", 1}, BadLength{"AllOnes", 0xFFFFFFFFu},
                    BadLength{"WrapsTo1", 0xFFFFFFFDu},
                    BadLength{"OneOverTheBuffer", static_cast<uint32_t>(ClientIOCP::kBufferSize - 3)}),
    [](const testing::TestParamInfo<BadLength>& info) { return std::string(info.param.label); });

TEST_F(ControlLink, FrameFillingTheWholeBufferIsAccepted)
{
    CommandMsg big = Msg(6, "1006");
    const std::string text = peers::CommandXml(big);
    // Grow the value until the frame is exactly the receive buffer.
    big.params["k"] = std::string(ClientIOCP::kBufferSize - 6 - text.size() + 4, 'v');
    const std::string frame = FrameOf(big);
    ASSERT_EQ(frame.size(), ClientIOCP::kBufferSize);
    ASSERT_TRUE(peer.Push({Raw(frame)}));
    ASSERT_TRUE(recorder.WaitCount(1, 60000));
    EXPECT_EQ(recorder.Messages()[0].params.at("k").size(), big.params["k"].size());
    EXPECT_EQ(link->IsConnected(), 1);
}

TEST_F(ControlLink, DocumentThatDoesNotParseIsLoggedAndTheLinkGoesOn)
{
    SetCommandXmlErrorCopyPath(nullptr);
    ASSERT_TRUE(peer.Push({Raw(peers::FrameWithLength(2 + 14, "<command><id>1") + std::string(1, '\0')),
                           Reply(Msg(7, "1007"))}));
    ASSERT_TRUE(recorder.WaitCount(1, kEventWaitMs));
    EXPECT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0].name, "1007");
    EXPECT_EQ(log.Count("Error in : "), 1u);
    EXPECT_EQ(link->IsConnected(), 1);
}

TEST_F(ControlLink, DeeplyNestedDocumentIsRefusedWithoutCrashing)
{
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    ASSERT_TRUE(peer.Push({Raw(peers::FrameWithLength(static_cast<uint32_t>(deep.size() + 2), deep) + std::string(1, '\0')),
                           Reply(Msg(8, "1008"))}));
    ASSERT_TRUE(recorder.WaitCount(1, 60000));
    EXPECT_EQ(recorder.Messages()[0].name, "1008");
    EXPECT_TRUE(log.Has("Error in : elements nested too deeply"));
}

TEST_F(ControlLink, HeartbeatReplyOfAnyIdRefreshesTheTickAndReachesNoCallback)
{
    std::atomic<uint32_t> now{1000};
    ControlLinkTimings t = QuietTimings();
    t.tick = [&] { return now.load(); };
    link.reset();
    Open(t);
    EXPECT_EQ(link->LastReplyTick(), 1000u);
    now = 5000;
    ASSERT_TRUE(peer.Push({Reply(Msg(99999, CMD_HEARTBEAT)), Reply(Msg(9, "1009"))}));
    ASSERT_TRUE(recorder.WaitCount(1, kEventWaitMs));
    EXPECT_EQ(link->LastReplyTick(), 5000u);
    EXPECT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0].name, "1009");
    link.reset();  // its threads read the clock above
}

TEST_F(ControlLink, OnlyControlAndMasterRolesAreDispatched)
{
    ASSERT_TRUE(peer.Push({Reply(Msg(10, "134", ROLE_PLAYBACK)), Reply(Msg(11, "1001", "")),
                           Reply(Msg(12, "1001", ROLE_MASTER)), Reply(Msg(13, "1013", ROLE_CS))}));
    ASSERT_TRUE(recorder.WaitCount(2, kEventWaitMs));
    PauseMs(200);
    const auto got = recorder.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, ROLE_MASTER);
    EXPECT_EQ(got[1].name, "1013");
    // A peer can cause this line once per message: the second one within the interval is only
    // counted.
    EXPECT_EQ(log.Count("has no receiver, dropped"), 1u) << log.Text();
}

TEST_F(ControlLink, LateReplyOfATimedOutRequestIsDroppedOnce)
{
    link->TimeoutCmds().Add(77, "1002");
    ASSERT_TRUE(peer.Push({Reply(Msg(77, "1003"))}));  // same id, other name: dispatched, entry kept
    ASSERT_TRUE(recorder.WaitCount(1, kEventWaitMs));
    EXPECT_EQ(link->TimeoutCmds().Size(), 1u);
    ASSERT_TRUE(peer.Push({Reply(Msg(77, "1002")), Reply(Msg(77, "1002"))}));  // dropped, then dispatched
    ASSERT_TRUE(recorder.WaitCount(2, kEventWaitMs));
    const auto got = recorder.Messages();
    EXPECT_EQ(got[1].name, "1002");
    EXPECT_EQ(link->TimeoutCmds().Size(), 0u);
    EXPECT_EQ(log.Count("命令名称：1002 超时，去掉服务器的回复包"), 1u);
}

TEST_F(ControlLink, SuccessfulConnectEmptiesTheTimedOutRequests)
{
    link->TimeoutCmds().Add(1, "1002");
    link->TimeoutCmds().Add(2, "1003");
    EXPECT_EQ(link->Close(), 1);
    EXPECT_EQ(link->Close(), 0);
    EXPECT_EQ(link->LastReplyTick(), 0u);
    EXPECT_EQ(link->Send(Msg(1, "1002")), -1);
    ASSERT_EQ(link->Open("127.0.0.1", peer.Port()), 1);
    EXPECT_EQ(link->TimeoutCmds().Size(), 0u);
    EXPECT_EQ(link->Open("127.0.0.1", peer.Port()), 1);  // already connected
    EXPECT_EQ(link->Connect("127.0.0.1", peer.Port()), 2);
}

TEST_F(ControlLink, ConnectResults)
{
    Link other(QuietTimings());
    EXPECT_EQ(other.Connect("127.0.0.1", peers::RefusingPort()), WSAECONNREFUSED);
    EXPECT_EQ(other.Connect("127.0.0.1", 70000), WSAEINVAL);
    EXPECT_EQ(other.Open("127.0.0.1", peers::RefusingPort()), 0);
    EXPECT_EQ(other.IsConnected(), 0);
}

TEST_F(ControlLink, MessageTooLargeForTheSendBufferIsRefusedAndTheLinkStays)
{
    CommandMsg huge = Msg(14, "1002");
    huge.params["k"] = std::string(ClientIOCP::kBufferSize, 'h');
    EXPECT_EQ(link->Send(huge), -1);
    EXPECT_TRUE(log.Has("SEND FAILED: a frame of")) << log.Text();
    CommandMsg small = Msg(15, "1003");
    EXPECT_GT(link->Send(small), 0);
    ASSERT_TRUE(peer.WaitFrameCount("1003", 1, kEventWaitMs));
    EXPECT_TRUE(peer.FramesNamed("1002").empty());
    EXPECT_EQ(peer.FramesNamed("1003")[0].bytes, FrameOf(small));
}

TEST_F(ControlLink, FrameLargerThanTheSocketTakesIsSentWhole)
{
    // Twelve frames of about a megabyte: more than the loopback socket holds, so sends end in
    // the middle of a frame and have to wait for room while the peer reads nothing.
    std::vector<CommandMsg> bigs;
    for (int i = 0; i < 12; ++i) {
        CommandMsg big = Msg(100 + i, "1002");
        big.params["k"] = std::string(900000 + i, static_cast<char>('a' + i));
        bigs.push_back(big);
    }
    peer.SetReadPaused(true);
    std::vector<int> results;
    std::thread sender([&] {
        for (const CommandMsg& m : bigs) results.push_back(link->Send(m));
    });
    PauseMs(1500);
    peer.SetReadPaused(false);
    sender.join();
    ASSERT_TRUE(peer.WaitFrameCount("1002", bigs.size(), 60000));
    const auto got = peer.FramesNamed("1002");
    for (size_t i = 0; i < bigs.size(); ++i) {
        const std::string expected = FrameOf(bigs[i]);
        EXPECT_EQ(results[i], static_cast<int>(expected.size()));
        EXPECT_TRUE(got[i].bytes == expected) << "frame " << i;
    }
    EXPECT_EQ(link->IsConnected(), 1);
}

TEST_F(ControlLink, SendThatCannotFinishFailsAndClosesTheLink)
{
    ControlLinkTimings t = QuietTimings();
    t.sendTimeoutMs = 300;
    link.reset();
    Open(t);
    peer.SetReadPaused(true);
    CommandMsg big = Msg(17, "1002");
    big.params["k"] = std::string(1000000 - 201, 'c');
    // The loopback socket takes several megabytes before it is full; frames go out until one
    // cannot finish in time.
    int sends = 0;
    while (sends < 80 && link->Send(big) > 0) ++sends;
    ASSERT_LT(sends, 80);
    EXPECT_TRUE(log.Has("SEND FAILED"));
    // Part of the frame went out: the stream has no boundary any more, so the link is gone.
    EXPECT_EQ(link->IsConnected(), 0);
    peer.SetReadPaused(false);
    EXPECT_TRUE(peer.WaitClosedByClient(0, kEventWaitMs));
}

TEST_F(ControlLink, SilentLinkIsClosedAndTheReconnectHookRuns)
{
    peer.SetAnswerHeartbeats(false);
    ControlLinkTimings t;
    t.heartbeatPeriodMs = 100;
    t.silenceCloseMs = 300;
    link.reset();
    Open(t);
    ASSERT_TRUE(peer.WaitClosedByClient(1, kEventWaitMs));  // the second connection (first closed by reset)
    EXPECT_TRUE(WaitUntil([&] { return link->reconnects.load() >= 2; }, kEventWaitMs));
    EXPECT_EQ(link->IsConnected(), 0);
    EXPECT_EQ(link->LastReplyTick(), 0u);
}

TEST_F(ControlLink, HeartbeatKeepsOneIdAndAnsweredLinkStaysOpen)
{
    ControlLinkTimings t;
    t.heartbeatPeriodMs = 100;
    t.silenceCloseMs = 300;
    link.reset();
    Open(t);
    ASSERT_TRUE(peer.WaitFrameCount(CMD_HEARTBEAT, 8, kEventWaitMs));
    std::vector<peers::PeerFrame> beats;
    for (const auto& f : peer.FramesNamed(CMD_HEARTBEAT, ROLE_CS))
        if (f.connection == 1) beats.push_back(f);
    ASSERT_GE(beats.size(), 5u);
    for (const auto& f : beats) {
        EXPECT_EQ(f.msg.id, beats[0].msg.id);
        EXPECT_TRUE(f.msg.params.empty());
    }
    EXPECT_EQ(link->IsConnected(), 1);
    EXPECT_EQ(link->reconnects.load(), 0);
}

// The heartbeat's silence check and a connect of the caller's never interleave: a link that a
// connect opens while the check is under way is judged by its own fresh tick. The clock stalls
// the heartbeat thread inside the check (if the check reads it while there is no link) while the
// test connects 70 s later; a check that had read the old tick would close the new link.
TEST_F(ControlLink, SilenceCheckNeverClosesALinkThatAConnectIsOpening)
{
    std::atomic<uint32_t> now{1000};
    std::atomic<bool> armed{false};
    std::atomic<bool> trapped{false};
    std::atomic<bool> released{false};
    const DWORD testThread = GetCurrentThreadId();
    ControlLinkTimings t = QuietTimings();
    t.heartbeatPeriodMs = 50;
    t.silenceCloseMs = 60000;
    t.tick = [&]() -> uint32_t {
        const uint32_t value = now.load();
        if (GetCurrentThreadId() != testThread && armed.load() && !trapped.exchange(true)) {
            WaitUntil([&] { return released.load(); }, 3000);
        }
        return value;
    };
    // Unanswered heartbeats: only the heartbeat thread reads the clock (the receive thread
    // reads it for answers), and the clock stands still but for the step below.
    peer.SetAnswerHeartbeats(false);
    link.reset();
    Open(t);
    armed = true;
    link->Close();
    // A check that reads the clock with no link open is caught here (a sound one does not).
    WaitUntil([&] { return trapped.load(); }, 1000);
    armed = false;
    now = 1000 + 70000;
    const int before = peer.Accepted();
    ASSERT_EQ(link->Open("127.0.0.1", peer.Port()), 1);
    released = true;
    ASSERT_TRUE(peer.WaitAccepted(before + 1, kEventWaitMs));
    const int connection = before;
    EXPECT_FALSE(peer.WaitClosedByClient(connection, 500));
    EXPECT_EQ(link->IsConnected(), 1);
    link.reset();  // its threads read the clock above
}

// ------------------------------------------------------------------ errors on the threads

// A handler that throws on the receive thread (as an out-of-memory error would) costs that one
// message and a log line; a reconnect that throws costs one heartbeat pass. Both threads go on.
class ThrowingLink : public ClientIOCP {
public:
    explicit ThrowingLink(const ControlLinkTimings& t) : ClientIOCP(t) {}
    ~ThrowingLink() override { Stop(); }
    void ReConnect() override
    {
        if (++reconnects <= 2) throw std::bad_alloc();
    }
    static int __stdcall Callback(CommandMsg* msg, void* context)
    {
        if (msg->name == "1666") throw std::bad_alloc();
        return Recorder::Callback(msg, context);
    }
    std::atomic<int> reconnects{0};
};

TEST_F(ControlLink, ErrorsOnTheLinksThreadsAreLoggedAndTheThreadsGoOn)
{
    ControlLinkTimings t = QuietTimings();
    t.heartbeatPeriodMs = 50;
    ThrowingLink throwing(t);
    Recorder got;
    ASSERT_EQ(throwing.InitSocket(&ThrowingLink::Callback, &got), 1);
    const int before = peer.Accepted();
    ASSERT_EQ(throwing.Open("127.0.0.1", peer.Port()), 1);
    ASSERT_TRUE(peer.WaitAccepted(before + 1, kEventWaitMs));
    ASSERT_TRUE(peer.Push({Reply(Msg(1, "1666")), Reply(Msg(2, "1007"))}));
    ASSERT_TRUE(got.WaitCount(1, kEventWaitMs));
    EXPECT_EQ(got.Messages()[0].name, "1007");
    EXPECT_TRUE(log.Has("ProcFrame: a message could not be handled (std::bad_alloc), dropped")) << log.Text();

    throwing.Close();
    EXPECT_TRUE(WaitUntil([&] { return throwing.reconnects.load() >= 3; }, kEventWaitMs));
    EXPECT_EQ(log.Count("HeartbeatThread: pass failed: std::bad_alloc"), 2u) << log.Text();
    EXPECT_EQ(throwing.Stop(), 0);
}

// ------------------------------------------------------------------ name lookup

// A resolver that never answers for names ending in ".hang" (until the test ends) and looks
// everything else up for real.
HANDLE g_lookupRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
std::atomic<int> g_hangingLookups{0};
bool HangingLookup(const char* host, in_addr* address)
{
    const std::string name(host);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".hang") == 0) {
        ++g_hangingLookups;
        WaitForSingleObject(g_lookupRelease, 60000);
        return false;
    }
    return SystemHostLookup(host, address);
}

class HostLookupTest : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // as the library's load does
        ResetEvent(g_lookupRelease);
        g_hangingLookups = 0;
        SetHostLookupForTest(&HangingLookup);
    }
    void TearDown() override
    {
        SetEvent(g_lookupRelease);
        EXPECT_TRUE(WaitUntil([] { return PendingHostLookups() == 0; }, kEventWaitMs));
        SetHostLookupForTest(nullptr);
        WSACleanup();
    }
    LibraryLog log;
    const std::atomic<bool> noCancel{false};
};

TEST_F(HostLookupTest, DottedAddressAndNameResolveAndAnUnknownNameFails)
{
    SetHostLookupForTest(nullptr);
    in_addr a{};
    EXPECT_EQ(LookupHost("127.0.0.1", 5000, noCancel, &a), kHostFound);
    EXPECT_EQ(a.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(LookupHost("localhost", 5000, noCancel, &a), kHostFound);
    EXPECT_EQ(LookupHost("no-such-host.invalid", 5000, noCancel, &a), kHostNotFound);
}

TEST_F(HostLookupTest, LookupThatNeverAnswersEndsAtItsBoundAndIsLogged)
{
    in_addr a{};
    EXPECT_EQ(LookupHost("master.hang", 300, noCancel, &a), kHostTimedOut);
    EXPECT_TRUE(log.Has("LookupHost: master.hang did not resolve within 300 ms"));
    // A stop ends the wait too.
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        WaitUntil([] { return g_hangingLookups.load() >= 2; }, kEventWaitMs);
        cancel = true;
    });
    EXPECT_EQ(LookupHost("other.hang", 60000, cancel, &a), kHostCancelled);
    stopper.join();
}

TEST_F(HostLookupTest, LookupsGivenUpOnAreBoundedAndTheRestAreRefusedAtOnce)
{
    in_addr a{};
    for (size_t i = 0; i < kMaxPendingLookups; ++i) EXPECT_EQ(LookupHost("x.hang", 20, noCancel, &a), kHostTimedOut);
    EXPECT_EQ(PendingHostLookups(), kMaxPendingLookups);
    EXPECT_EQ(LookupHost("localhost", 5000, noCancel, &a), kHostBusy);
    EXPECT_TRUE(log.Has("lookups still unanswered"));
    // A dotted address needs no lookup and is still read.
    EXPECT_EQ(LookupHost("127.0.0.1", 5000, noCancel, &a), kHostFound);
    SetEvent(g_lookupRelease);
    ASSERT_TRUE(WaitUntil([] { return PendingHostLookups() == 0; }, kEventWaitMs));
    EXPECT_EQ(LookupHost("localhost", 5000, noCancel, &a), kHostFound);
}

// The link's open: the lookup is bounded by the connect time, runs without the state lock (the
// heartbeat thread's sends and the caller's Close go on) and ends when the link is stopped.
TEST_F(HostLookupTest, OpenOfAHostThatNeverResolvesReturnsWithinTheConnectBound)
{
    ControlLinkTimings t = QuietTimings();
    t.connectTimeoutMs = 400;
    Link link(t);
    Recorder recorder;
    ASSERT_EQ(link.InitSocket(&Recorder::Callback, &recorder), 1);
    std::atomic<int> opened{-1};
    std::thread opener([&] { opened = link.Open("control.hang", 8000); });
    ASSERT_TRUE(WaitUntil([] { return g_hangingLookups.load() >= 1; }, kEventWaitMs));
    // The state lock is free meanwhile.
    EXPECT_EQ(link.IsConnected(), 0);
    EXPECT_EQ(link.Close(), 0);
    ASSERT_TRUE(WaitUntil([&] { return opened.load() != -1; }, kEventWaitMs));
    opener.join();
    EXPECT_EQ(opened.load(), 0);
    EXPECT_TRUE(log.Has("LookupHost: control.hang did not resolve within 400 ms"));
}

// A reconnect of the heartbeat thread that waits for a lookup: Stop ends the wait instead of
// waiting out the lookup's bound.
class LookingUpLink : public ClientIOCP {
public:
    explicit LookingUpLink(const ControlLinkTimings& t) : ClientIOCP(t) {}
    ~LookingUpLink() override { Stop(); }
    void ReConnect() override { opened = Open("control.hang", 8000); }
    std::atomic<int> opened{-1};
};

TEST_F(HostLookupTest, StopEndsAReconnectWaitingForItsLookup)
{
    CommandPeer peer;
    ControlLinkTimings t = QuietTimings();
    t.heartbeatPeriodMs = 50;
    t.connectTimeoutMs = 60000;
    LookingUpLink link(t);
    Recorder recorder;
    ASSERT_EQ(link.InitSocket(&Recorder::Callback, &recorder), 1);
    ASSERT_EQ(link.Open("127.0.0.1", peer.Port()), 1);
    link.Close();
    ASSERT_TRUE(WaitUntil([] { return g_hangingLookups.load() >= 1; }, kEventWaitMs));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        link.Stop();
        stopped = true;
    });
    // Well before the lookup's own bound of 60 s.
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, kEventWaitMs));
    SetEvent(g_lookupRelease);  // lets the stop end even if the check above failed
    stopper.join();
    EXPECT_EQ(link.opened.load(), 0);
    EXPECT_EQ(link.IsConnected(), 0);
}

TEST_F(ControlLink, StopClosesAndEndsTheThreads)
{
    EXPECT_EQ(link->Stop(), 1);
    EXPECT_EQ(link->IsConnected(), 0);
    EXPECT_TRUE(peer.WaitClosedByClient(0, kEventWaitMs));
    EXPECT_EQ(link->Stop(), 0);
}

}  // namespace
