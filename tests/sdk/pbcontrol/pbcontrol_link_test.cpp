// The playback control connection against a simulated control server, with shortened clocks:
// the keepalive on the wire, messages handed to the owner, keepalive answers kept back,
// reconnecting after the server closes or falls silent, hostile frames, stopping, the proxy.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ClientSocket.h"
#include "pbcontrol_peer.h"
#include "pbcontrol_test_util.h"

namespace {

using peers::PbControlPeer;
using peers::PbFrame;
using peers::PbFrameOf;
using peers::PbRawFrame;

PlaybackLinkTimings FastTimings()
{
    PlaybackLinkTimings t;
    t.keepalivePeriodMs = 100;
    t.silenceCloseMs = 400;
    t.reconnectPeriodMs = 100;
    t.connectTimeoutMs = 2000;
    t.sendTimeoutMs = 2000;
    t.proxyAnswerMs = 2000;
    return t;
}

// Keepalives slow enough that none but the first is sent during a case.
PlaybackLinkTimings QuietTimings()
{
    PlaybackLinkTimings t = FastTimings();
    t.keepalivePeriodMs = 60000;
    t.silenceCloseMs = 120000;
    return t;
}

class PbLinkTest : public ::testing::Test {
protected:
    void Open(const PlaybackLinkTimings& timings, int startThreads = 1)
    {
        ASSERT_NE(peer.Port(), 0);
        link.reset(new CClientSocket(timings));
        ASSERT_EQ(link->InitWinsock(), 1);
        recorder.Attach(*link);
        ASSERT_EQ(link->Connect("127.0.0.1", peer.Port(), DirectSettings(), startThreads), 1);
        ASSERT_TRUE(peer.WaitAccepted(1, 5000));
    }
    size_t KeepalivesOn(int connection)
    {
        size_t n = 0;
        for (const PbFrame& f : peer.FramesNamed("9999"))
            if (f.connection == connection) ++n;
        return n;
    }
    void TearDown() override { link.reset(); }

    PbControlPeer peer;
    PbRecorder recorder;
    std::unique_ptr<CClientSocket> link;
};

TEST_F(PbLinkTest, KeepaliveBytesAsTheServerReceivesThem)
{
    Open(FastTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 3; }, 5000));
    const std::string expected = ExpectedKeepaliveFrame();
    const std::string wire = peer.Received(0);
    ASSERT_GE(wire.size(), 3 * expected.size());
    // The same message, id 9999, again and again, frame after frame without gaps.
    EXPECT_EQ(wire.substr(0, expected.size()), expected);
    EXPECT_EQ(wire.substr(expected.size(), expected.size()), expected);
    EXPECT_EQ(wire.substr(2 * expected.size(), expected.size()), expected);
    for (const PbFrame& f : peer.Frames()) {
        EXPECT_EQ(f.bytes, expected);
        EXPECT_EQ(f.msg.id, 9999);
    }
}

TEST_F(PbLinkTest, SendWritesOneCompleteFrame)
{
    Open(QuietTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return !f.empty(); }, 5000));
    const CommandMsg request = PbMessage(41, "134", "Cap-CS", {{"cameraid", "1001"}, {"start", "1700000000"}});
    const std::string frame = PbFrameOf(request);
    EXPECT_EQ(link->Send(request), static_cast<int>(frame.size()));
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 2; }, 5000));
    const std::vector<PbFrame> frames = peer.Frames();
    EXPECT_EQ(frames[1].bytes, frame);
    EXPECT_EQ(frames[1].msg.params.at("cameraid"), "1001");
}

TEST_F(PbLinkTest, SendRefusesAFrameLargerThanTheSendBuffer)
{
    Open(QuietTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return !f.empty(); }, 5000));
    const size_t before = peer.Received(0).size();
    CommandMsg big = PbMessage(42, "138", "Cap-CS", {{"blob", std::string(CClientSocket::kBufferSize, 'a')}});
    EXPECT_EQ(link->Send(big), -1);
    // Nothing of it went out and the link still carries the next message whole.
    const CommandMsg small = PbMessage(43, "141", "Cap-CS");
    EXPECT_EQ(link->Send(small), static_cast<int>(PbFrameOf(small).size()));
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 2; }, 5000));
    EXPECT_EQ(peer.Received(0).substr(before), PbFrameOf(small));
}

TEST_F(PbLinkTest, SendWhileDisconnectedFails)
{
    CClientSocket unconnected(QuietTimings());
    EXPECT_EQ(unconnected.Send(PbMessage(1, "134", "Cap-CS")), -1);
    EXPECT_EQ(unconnected.Close(), 0);
    EXPECT_EQ(unconnected.Stop(), 0);
}

struct DeliveryCase {
    const char* label;
    const char* name;
    const char* type;
    bool delivered;
};

class PbDeliveryTest : public PbLinkTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(PbDeliveryTest, MessageReachesTheCallbackUnlessItIsAKeepalive)
{
    const DeliveryCase& c = GetParam();
    // The client's own keepalive stays unanswered, so only the test's messages move the tick.
    peer.SetAnswerKeepalives(false);
    Open(QuietTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return !f.empty(); }, 5000));
    const uint32_t tickBefore = link->KeepaliveTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(peer.SendMessage(PbMessage(77, c.name, c.type, {{"k", "v"}})));
    // A marker behind it: the one receive thread hands messages on in order.
    ASSERT_TRUE(peer.SendMessage(PbMessage(78, "marker", "Cap-CS")));
    ASSERT_TRUE(recorder.WaitMessages(c.delivered ? 2 : 1, 5000));
    const std::vector<CommandMsg> got = recorder.Messages();
    if (c.delivered) {
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].id, 77);
        EXPECT_EQ(got[0].name, c.name);
        EXPECT_EQ(got[0].type, c.type);
        EXPECT_EQ(got[0].params.at("k"), "v");
        EXPECT_EQ(link->KeepaliveTick(), tickBefore);
    } else {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(link->KeepaliveTick(), tickBefore);  // the answer refreshed the tick
    }
    EXPECT_EQ(got.back().name, "marker");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PbDeliveryTest,
    ::testing::Values(DeliveryCase{"Reply134", "134", "Cap-CS", true}, DeliveryCase{"Data137", "137", "Cap-CS", true},
                      DeliveryCase{"Stop139", "139", "Cap-CS", true},
                      DeliveryCase{"ControlServerType", "137", "View-CS", true},
                      DeliveryCase{"NoType", "139", "", true},
                      DeliveryCase{"KeepaliveCapCS", "9999", "Cap-CS", false},
                      DeliveryCase{"KeepaliveViewCS", "9999", "View-CS", false},
                      DeliveryCase{"KeepaliveNoType", "9999", "", false}),
    [](const ::testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.label); });

// How the frames reach the client: several in one piece, one cut into pieces.
struct ChunkCase {
    const char* label;
    int frames;
    size_t piece;  // 0: all in one send
};

class PbChunkTest : public PbLinkTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(PbChunkTest, EveryCompleteFrameIsHandedOnInOrder)
{
    const ChunkCase& c = GetParam();
    // No keepalive answer may fall between the pieces of the test's stream.
    peer.SetAnswerKeepalives(false);
    Open(QuietTimings());
    std::string bytes;
    for (int i = 0; i < c.frames; ++i)
        bytes += PbFrameOf(PbMessage(100 + i, "137", "Cap-CS", {{"n", std::to_string(i)}}));
    if (c.piece == 0) {
        ASSERT_TRUE(peer.SendRaw(bytes));
    } else {
        for (size_t at = 0; at < bytes.size(); at += c.piece) {
            ASSERT_TRUE(peer.SendRaw(bytes.substr(at, c.piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    ASSERT_TRUE(recorder.WaitMessages(static_cast<size_t>(c.frames), 10000));
    const std::vector<CommandMsg> got = recorder.Messages();
    ASSERT_EQ(got.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) {
        EXPECT_EQ(got[i].id, 100 + i);
        EXPECT_EQ(got[i].params.at("n"), std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PbChunkTest,
                         ::testing::Values(ChunkCase{"TwoInOnePiece", 2, 0}, ChunkCase{"ManyInOnePiece", 60, 0},
                                           ChunkCase{"CutIntoSevenBytePieces", 3, 7},
                                           ChunkCase{"CutIntoSingleBytes", 1, 1}),
                         [](const ::testing::TestParamInfo<ChunkCase>& i) { return std::string(i.param.label); });

TEST_F(PbLinkTest, FrameLargerThanOneReceiveArrivesWhole)
{
    Open(QuietTimings());
    const std::string blob(100000, 'x');
    ASSERT_TRUE(peer.SendMessage(PbMessage(5, "137", "Cap-CS", {{"data", blob}})));
    ASSERT_TRUE(recorder.WaitMessages(1, 10000));
    EXPECT_EQ(recorder.Messages()[0].params.at("data"), blob);
}

// Frames whose length field cannot describe a frame of the receive buffer.
struct BadLengthCase {
    const char* label;
    uint32_t length;
};

class PbBadLengthTest : public PbLinkTest, public ::testing::WithParamInterface<BadLengthCase> {};

TEST_P(PbBadLengthTest, LinkIsClosedAndComesBackClean)
{
    Open(FastTimings());
    ASSERT_TRUE(peer.SendRaw(PbRawFrame(GetParam().length, std::string(64, 'z'))));
    // The client drops the link, nothing reaches the callback, and the reconnect brings up a
    // new link on which messages are read from a clean buffer.
    ASSERT_TRUE(peer.WaitClosedByClient(0, 5000));
    ASSERT_TRUE(peer.WaitAccepted(2, 5000));
    ASSERT_TRUE(recorder.WaitReconnects(1, 5000));
    ASSERT_TRUE(peer.WaitFrames(
        [](const std::vector<PbFrame>& f) {
            for (const PbFrame& x : f)
                if (x.connection == 1) return true;
            return false;
        },
        5000));
    ASSERT_TRUE(peer.SendMessage(PbMessage(9, "139", "Cap-CS")));
    ASSERT_TRUE(recorder.WaitMessages(1, 5000));
    const std::vector<CommandMsg> got = recorder.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PbBadLengthTest,
    ::testing::Values(BadLengthCase{"Zero", 0}, BadLengthCase{"One", 1},
                      BadLengthCase{"OneBeyondTheBuffer", static_cast<uint32_t>(CClientSocket::kBufferSize - 3)},
                      BadLengthCase{"Largest", 0xFFFFFFFFu}, BadLengthCase{"WrapsWhenFourAdded", 0xFFFFFFFDu}),
    [](const ::testing::TestParamInfo<BadLengthCase>& i) { return std::string(i.param.label); });

TEST_F(PbLinkTest, DocumentThatDoesNotParseReachesNoCallback)
{
    Open(QuietTimings());
    // Unclosed markup, and text that is no XML (with printf directives in it).
    for (const std::string& text : {std::string("<command><id>1</id>"), std::string("%s%n%x not xml at all")}) {
        ASSERT_TRUE(peer.SendRaw(PbRawFrame(static_cast<uint32_t>(text.size() + 2), text) + std::string(1, '\0')));
    }
    ASSERT_TRUE(peer.SendMessage(PbMessage(13, "137", "Cap-CS")));
    ASSERT_TRUE(recorder.WaitMessages(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<CommandMsg> got = recorder.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 13);
    EXPECT_TRUE(link->IsConnected());
}

TEST_F(PbLinkTest, ServerCloseIsFollowedByReconnectAndOneCallback)
{
    Open(FastTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return !f.empty(); }, 5000));
    EXPECT_EQ(recorder.Reconnects(), 0);
    peer.DropConnections();
    ASSERT_TRUE(peer.WaitAccepted(2, 5000));
    ASSERT_TRUE(recorder.WaitReconnects(1, 5000));
    // The new link carries keepalives again and hands messages on.
    ASSERT_TRUE(peer.WaitFrames(
        [](const std::vector<PbFrame>& f) {
            for (const PbFrame& x : f)
                if (x.connection == 1 && x.bytes == ExpectedKeepaliveFrame()) return true;
            return false;
        },
        5000));
    ASSERT_TRUE(peer.SendMessage(PbMessage(21, "137", "Cap-CS")));
    ASSERT_TRUE(recorder.WaitMessages(1, 5000));
    // While the link is up the reconnect thread connects nothing and calls nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(recorder.Reconnects(), 1);
    EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(PbLinkTest, SilentServerIsClosedAndReconnected)
{
    peer.SetAnswerKeepalives(false);
    Open(FastTimings());
    ASSERT_TRUE(peer.WaitClosedByClient(0, 5000));
    // Several keepalives went out before the link was given up.
    EXPECT_GE(KeepalivesOn(0), 3u);
    ASSERT_TRUE(peer.WaitAccepted(2, 5000));
    ASSERT_TRUE(recorder.WaitReconnects(1, 5000));
}

TEST_F(PbLinkTest, AnsweredKeepalivesKeepTheLinkUp)
{
    Open(FastTimings());
    // Ten keepalive periods, more than twice the silence limit.
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 10; }, 10000));
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_TRUE(link->IsConnected());
    EXPECT_EQ(recorder.Reconnects(), 0);
}

TEST_F(PbLinkTest, StopEndsEveryThread)
{
    Open(FastTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 2; }, 5000));
    EXPECT_EQ(link->Stop(), 1);
    EXPECT_FALSE(link->IsConnected());
    ASSERT_TRUE(peer.WaitClosedByClient(0, 5000));
    const size_t frames = peer.Frames().size();
    // No keepalive is sent and no reconnect happens any more, though the link is down.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(peer.Frames().size(), frames);
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(recorder.Reconnects(), 0);
    EXPECT_EQ(link->Stop(), 0);
    // The object can be connected again, and starts its threads anew.
    ASSERT_EQ(link->Connect("127.0.0.1", peer.Port(), DirectSettings(), 1), 1);
    ASSERT_TRUE(peer.WaitAccepted(2, 5000));
    ASSERT_TRUE(peer.SendMessage(PbMessage(31, "137", "Cap-CS")));
    ASSERT_TRUE(recorder.WaitMessages(1, 5000));
}

TEST_F(PbLinkTest, DestroyingARunningLinkEndsItsThreadsAndCallbacks)
{
    Open(FastTimings());
    ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return f.size() >= 2; }, 5000));
    // Messages in flight while the object goes away.
    for (int i = 0; i < 20; ++i) peer.SendMessage(PbMessage(200 + i, "137", "Cap-CS"));
    link.reset();
    ASSERT_TRUE(peer.WaitClosedByClient(0, 5000));
    const size_t delivered = recorder.Messages().size();
    const size_t frames = peer.Frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(recorder.Messages().size(), delivered);
    EXPECT_EQ(peer.Frames().size(), frames);
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST_F(PbLinkTest, StopWhileTheServerIsDownEndsTheReconnects)
{
    Open(FastTimings());
    peer.Shutdown();  // nothing listens any more: every reconnect fails
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(link->Stop(), 0);
    EXPECT_EQ(recorder.Reconnects(), 0);
}

TEST_F(PbLinkTest, ConnectOnAConnectedLinkReturnsZeroAndStartsNothing)
{
    Open(FastTimings());
    EXPECT_EQ(link->Connect("127.0.0.1", peer.Port(), DirectSettings(), 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(recorder.Reconnects(), 0);
}

TEST_F(PbLinkTest, StartFlagZeroStartsOnlyTheReceiveThread)
{
    Open(FastTimings(), 0);
    ASSERT_TRUE(peer.SendMessage(PbMessage(51, "137", "Cap-CS")));
    ASSERT_TRUE(recorder.WaitMessages(1, 5000));
    // No keepalive thread: nothing is sent, and the link is not given up for silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(peer.Frames().empty());
    EXPECT_TRUE(link->IsConnected());
    // No reconnect thread: a closed link stays down.
    peer.DropConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(recorder.Reconnects(), 0);
}

struct ConnectFailCase {
    const char* label;
    bool refusingPort;  // a port on which nothing listens; otherwise the peer's
    int proxyType;
};

class PbConnectFailTest : public PbLinkTest, public ::testing::WithParamInterface<ConnectFailCase> {};

TEST_P(PbConnectFailTest, ConnectReturnsZeroWithoutConnecting)
{
    const ConnectFailCase& c = GetParam();
    int port = peer.Port();
    if (c.refusingPort) {
        PbControlPeer gone;
        port = gone.Port();
    }
    CClientSocket s(FastTimings());
    ASSERT_EQ(s.InitWinsock(), 1);
    recorder.Attach(s);
    ProxyInfo settings = DirectSettings();
    settings.proxyType = c.proxyType;
    EXPECT_EQ(s.Connect("127.0.0.1", port, settings, 1), 0);
    EXPECT_FALSE(s.IsConnected());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing was started: no reconnect attempts reach the server.
    EXPECT_EQ(peer.Accepted(), 0);
    EXPECT_EQ(recorder.Reconnects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PbConnectFailTest,
    ::testing::Values(ConnectFailCase{"ProxyTypeFour", false, 4}, ConnectFailCase{"ProxyTypeOne", false, 1},
                      ConnectFailCase{"Refused", true, 0}),
    [](const ::testing::TestParamInfo<ConnectFailCase>& i) { return std::string(i.param.label); });

// The SOCKS5 exchange: the peer plays the proxy and then the control server.
struct ProxyCase {
    const char* label;
    std::string methodAnswer;
    const char* user;
    const char* password;
    uint8_t connectStatus;
    int result;
    const char* error;
    std::string expectedProxyBytes;  // what the proxy received
};

class PbProxyTest : public PbLinkTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(PbProxyTest, ExchangeOnTheWire)
{
    const ProxyCase& c = GetParam();
    peer.SetSocks5(c.methodAnswer, "viewer", "s3cret", c.connectStatus);
    CClientSocket s(QuietTimings());
    ASSERT_EQ(s.InitWinsock(), 1);
    recorder.Attach(s);
    ProxyInfo settings = DirectSettings();
    settings.proxyType = 5;
    std::strcpy(settings.proxyHost, "127.0.0.1");
    settings.proxyPort = peer.Port();
    std::strcpy(settings.proxyUser, c.user);
    std::strcpy(settings.proxyPassword, c.password);
    EXPECT_EQ(s.Connect("10.1.2.3", 0x1F90, settings, 1), c.result);
    ASSERT_TRUE(peer.WaitAccepted(1, 5000));
    EXPECT_EQ(s.IsConnected(), c.result == 1);
    if (c.result == 1) {
        ASSERT_TRUE(peer.WaitFrames([](const std::vector<PbFrame>& f) { return !f.empty(); }, 5000));
        EXPECT_EQ(peer.Received(0).substr(0, ExpectedKeepaliveFrame().size()), ExpectedKeepaliveFrame());
    } else {
        EXPECT_EQ(s.LastError(), c.error);
        ASSERT_TRUE(peer.WaitClosedByClient(0, 5000));
    }
    EXPECT_EQ(peer.ProxyBytes(0), c.expectedProxyBytes);
    s.Stop();
}

const std::string kHello("\x05\x02\x00\x02", 4);
const std::string kTarget("\x05\x01\x00\x01\x0a\x01\x02\x03\x1f\x90", 10);
const std::string kLogin = std::string("\x01\x06", 2) + "viewer" + std::string("\x06", 1) + "s3cret";
const std::string kBadLoginBytes = std::string("\x01\x06", 2) + "viewer" + std::string("\x05", 1) + "wrong";

INSTANTIATE_TEST_SUITE_P(
    Socks5, PbProxyTest,
    ::testing::Values(
        ProxyCase{"NoAuthentication", std::string("\x05\x00", 2), "viewer", "s3cret", 0, 1, "", kHello + kTarget},
        ProxyCase{"UserAndPassword", std::string("\x05\x02", 2), "viewer", "s3cret", 0, 1, "",
                  kHello + kLogin + kTarget},
        ProxyCase{"WrongPassword", std::string("\x05\x02", 2), "viewer", "wrong", 0, 0,
                  "username or password is wrong!", kHello + kBadLoginBytes},
        ProxyCase{"VersionFour", std::string("\x04\x00", 2), "viewer", "s3cret", 0, 0, "get the identifier fail!",
                  kHello},
        ProxyCase{"NoAcceptableMethod", std::string("\x05\xff", 2), "viewer", "s3cret", 0, 0,
                  "get the identifier fail!", kHello},
        ProxyCase{"TargetRefused", std::string("\x05\x00", 2), "viewer", "s3cret", 5, 0,
                  "connect goal server fail through proxy server!", kHello + kTarget}),
    [](const ::testing::TestParamInfo<ProxyCase>& i) { return std::string(i.param.label); });

// The proxy's connect reply carries its bound address in the form its address type says; the
// link reads exactly that much, so the control server's first frame arrives whole.
struct BoundReplyCase {
    const char* label;
    std::string reply;
};
class PbProxyBoundReplyTest : public PbLinkTest, public ::testing::WithParamInterface<BoundReplyCase> {};

TEST_P(PbProxyBoundReplyTest, LinkReadsTheReplyByItsAddressType)
{
    peer.SetSocks5(std::string("\x05\x00", 2), "viewer", "s3cret", 0);
    peer.SetSocks5ConnectReply(GetParam().reply);
    CClientSocket s(QuietTimings());
    ASSERT_EQ(s.InitWinsock(), 1);
    recorder.Attach(s);
    ProxyInfo settings = DirectSettings();
    settings.proxyType = 5;
    std::strcpy(settings.proxyHost, "127.0.0.1");
    settings.proxyPort = peer.Port();
    ASSERT_EQ(s.Connect("10.1.2.3", 0x1F90, settings, 1), 1);
    ASSERT_TRUE(peer.WaitAccepted(1, 5000));
    // The server's first message comes through the link whole.
    CommandMsg m;
    m.id = 7;
    m.name = "139";
    m.type = "Cap-CS";
    ASSERT_TRUE(peer.SendMessage(m));
    ASSERT_TRUE(recorder.WaitMessages(1, 5000)) << "no whole message after the proxy's reply";
    EXPECT_EQ(recorder.Messages()[0].name, "139");
    EXPECT_TRUE(s.IsConnected());
    s.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, PbProxyBoundReplyTest,
    ::testing::Values(BoundReplyCase{"Ipv4", std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10)},
                      BoundReplyCase{"DomainName", std::string("\x05\x00\x00\x03\x09", 5) + "localhost" +
                                                       std::string("\x1f\x90", 2)},
                      BoundReplyCase{"Ipv6", std::string("\x05\x00\x00\x04", 4) + std::string(15, '\0') +
                                                 std::string("\x01\x1f\x90", 3)}),
    [](const ::testing::TestParamInfo<BoundReplyCase>& i) { return std::string(i.param.label); });

}  // namespace
