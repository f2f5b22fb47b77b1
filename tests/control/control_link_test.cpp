// The control connection against a simulated server: framing on the wire, every complete frame
// handed on, hostile length fields, the heartbeat, the timed-out request map, sending.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ClientIOCP.h"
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
    EXPECT_EQ(log.Count("has no receiver, dropped"), 2u) << log.Text();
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

TEST_F(ControlLink, StopClosesAndEndsTheThreads)
{
    EXPECT_EQ(link->Stop(), 1);
    EXPECT_EQ(link->IsConnected(), 0);
    EXPECT_TRUE(peer.WaitClosedByClient(0, kEventWaitMs));
    EXPECT_EQ(link->Stop(), 0);
}

}  // namespace
