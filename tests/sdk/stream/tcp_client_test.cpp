// The stream TCP client against the simulated media server: the hello on every connect and
// reconnect, silence and the watchdog, frame size limits, malformed bodies, the bounded
// write queue, restarts and concurrent stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "media_peer.h"
#include "stream_test_util.h"

namespace {

const char* kKey = "27182";  // a test value of the deployment's open key
const char* kCamera = "camera-0042";

class TcpClientTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.Start()); }
    void TearDown() override { peer.Stop(); }

    // Sets up and connects a client to the peer.
    void ConnectClient(CTcpClient& client, bool autoReconnect, int openKind = 1)
    {
        ASSERT_EQ(client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, autoReconnect), 1);
        ASSERT_TRUE(client.SetOpenInfo(kKey, kCamera, openKind));
        ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port()));
    }

    TestLog log;
    MediaPeer peer;
    Recorder rec;
};

// ------------------------------------------------------------------ resolver

struct HostCase {
    const char* host;
};

std::ostream& operator<<(std::ostream& o, const HostCase& c) { return o << c.host; }

class Resolver : public testing::TestWithParam<HostCase> {};

TEST_P(Resolver, LoopbackNamesResolve)
{
    std::vector<CTcpConnection::Endpoint> endpoints;
    std::string error;
    ASSERT_TRUE(CTcpClient::Resolve(GetParam().host, 7000, endpoints, error)) << error;
    ASSERT_FALSE(endpoints.empty());
    bool loopback = false;
    for (const auto& e : endpoints) {
        EXPECT_EQ(e.port(), 7000);
        loopback = loopback || e.address().is_loopback();
    }
    EXPECT_TRUE(loopback);
}

INSTANTIATE_TEST_SUITE_P(Table, Resolver, testing::Values(HostCase{"127.0.0.1"}, HostCase{"localhost"}),
                         [](const testing::TestParamInfo<HostCase>& i) { return i.index ? "Localhost" : "Numeric"; });

TEST_F(TcpClientTest, LocalhostConnectsToThePeer)
{
    CTcpClient client;
    ASSERT_EQ(client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, false), 1);
    ASSERT_TRUE(client.SetOpenInfo(kKey, kCamera, 1));
    ASSERT_TRUE(client.Connect("localhost", peer.Port()));
    EXPECT_EQ(client.WaitConnected(), 1);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    EXPECT_EQ(peer.Received(0), MediaPeer::HelloFrame(kKey, kCamera));
    client.Disconnect();
}

TEST_F(TcpClientTest, UnresolvableTargetStartsNothingAndReportsNothing)
{
    CTcpClient client;
    ASSERT_EQ(client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, true), 1);
    EXPECT_FALSE(client.Connect("", peer.Port()));
    EXPECT_FALSE(client.Connect(nullptr, peer.Port()));
    EXPECT_FALSE(client.Connect("127.0.0.1", 0));
    EXPECT_FALSE(client.Connect("127.0.0.1", 65536));
    EXPECT_TRUE(rec.States().empty());
    Sleep(300);
    EXPECT_EQ(peer.Connections(), 0u);
}

TEST_F(TcpClientTest, ConnectBeforeSetCallbacksFails)
{
    CTcpClient client;
    EXPECT_FALSE(client.Connect("127.0.0.1", peer.Port()));
    EXPECT_FALSE(client.Send("abcd", 4));
    EXPECT_EQ(client.WaitConnected(), 0);
}

// ------------------------------------------------------------------ hello on every (re)connect

struct KindCase {
    int openKind;
    bool hello;
};

std::ostream& operator<<(std::ostream& o, const KindCase& c) { return o << "kind " << c.openKind; }

class HelloOnEveryConnect : public TcpClientTest, public testing::WithParamInterface<KindCase> {};

TEST_P(HelloOnEveryConnect, FirstBytesOfEachConnection)
{
    const KindCase& c = GetParam();
    const std::string hello = MediaPeer::HelloFrame(kKey, kCamera);
    ASSERT_EQ(hello.size(), 61u);
    const std::string marker = "DMCT\x63marker";  // what the client sends once connected
    ManualClock clock;
    CTcpClient client(ShortTimings(), clock.Fn());
    ConnectClient(client, true, c.openKind);

    auto checkConnection = [&](size_t conn) {
        ASSERT_TRUE(peer.WaitForConnections(conn + 1, 10000)) << "connection " << conn;
        ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }, 10000));
        ASSERT_TRUE(client.Send(marker.data(), static_cast<uint32_t>(marker.size())));
        const std::string expect = (c.hello ? hello : std::string()) + MediaPeer::Frame(marker);
        ASSERT_TRUE(peer.WaitForReceived(conn, expect.size(), 10000)) << "connection " << conn;
        EXPECT_EQ(peer.Received(conn), expect) << "connection " << conn;
    };

    // 1. The first connect.
    checkConnection(0);
    // 2. A watchdog reconnect after the server went silent.
    clock.now += 15000;
    checkConnection(1);
    EXPECT_TRUE(peer.WaitForClientClose(0, 5000));
    // 3. The server drops the link; the watchdog connects again once the silence is long enough.
    peer.CloseConnection(1);
    ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }, 10000));
    clock.now += 15000;
    checkConnection(2);
    // 4. Disconnect, set up and connect again on the same client.
    client.Disconnect();
    ConnectClient(client, true, c.openKind);
    checkConnection(3);
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Table, HelloOnEveryConnect,
                         testing::Values(KindCase{1, true}, KindCase{3, true}, KindCase{2, false}),
                         [](const testing::TestParamInfo<KindCase>& i) {
                             return "OpenKind" + std::to_string(i.param.openKind);
                         });

// ------------------------------------------------------------------ watchdog

TEST_F(TcpClientTest, SilentServerIsReconnectedOnceTheSilenceReachesTheLimit)
{
    ManualClock clock;
    TcpTimings t = ShortTimings();
    t.silenceMs = 15000;  // the real limit, on the manual clock
    CTcpClient client(t, clock.Fn());
    ConnectClient(client, true);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    CTcpConnection* conn = client.Connection();

    // Ticks come and go; with the clock 14,999 ms past the last data nothing happens.
    uint32_t runs = conn->WatchdogRuns();
    ASSERT_TRUE(WaitUntil([&] { return conn->WatchdogRuns() >= runs + 3; }, 10000));
    clock.now += 14999;
    runs = conn->WatchdogRuns();
    ASSERT_TRUE(WaitUntil([&] { return conn->WatchdogRuns() >= runs + 3; }, 10000));
    EXPECT_EQ(peer.Connections(), 1u);
    EXPECT_EQ(conn->Reconnects(), 0u);

    // One more millisecond: the next tick closes and reconnects, with the hello again.
    clock.now += 1;
    ASSERT_TRUE(peer.WaitForConnections(2, 10000));
    EXPECT_TRUE(peer.WaitForClientClose(0, 5000));
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    EXPECT_EQ(conn->Reconnects(), 1u);
    EXPECT_TRUE(log.WaitFor("no data for 15000 ms: reconnecting", 5000)) << log.Text();

    // Data keeps a connection alive: a frame header resets the silence.
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }, 5000));
    clock.now += 10000;
    ASSERT_TRUE(peer.SendPayload(1, "ping"));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 1; }, 5000));
    clock.now += 10000;  // 20 s since the connect, 10 s since the frame
    runs = conn->WatchdogRuns();
    ASSERT_TRUE(WaitUntil([&] { return conn->WatchdogRuns() >= runs + 3; }, 10000));
    EXPECT_EQ(peer.Connections(), 2u);
    client.Disconnect();
}

TEST_F(TcpClientTest, FailedReconnectIsTriedAgainAtFollowingTicks)
{
    ManualClock clock;
    CTcpClient client(ShortTimings(), clock.Fn());
    ConnectClient(client, true);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    peer.StopListening();
    clock.now += 20000;
    // Each refused attempt is logged; a few of them come and go.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(log.Text(), "handle_connect error") >= 3; }, 15000)) << log.Text();
    EXPECT_EQ(client.WaitConnected(), 0);
    ASSERT_TRUE(peer.ResumeListening());
    ASSERT_TRUE(peer.WaitForConnections(2, 15000));
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    client.Disconnect();
}

// A start starts the watchdog's schedule afresh. A client that lay idle for many periods (on
// the timer) and a minute (on the clock) and is then started against a server that refuses
// tries again about once a period, not once for every period of the idle time in a burst.
struct IdleCase {
    const char* name;
    bool connectedBefore;  // idle after a connection and its Disconnect, else before the first connect
};

std::ostream& operator<<(std::ostream& o, const IdleCase& c) { return o << c.name; }

class StartAfterIdle : public TcpClientTest, public testing::WithParamInterface<IdleCase> {};

TEST_P(StartAfterIdle, RefusedReconnectsKeepOnePerPeriod)
{
    const int kIdlePeriods = 12;
    ManualClock clock;
    TcpTimings t = ShortTimings();
    t.watchdogMs = 200;
    t.silenceMs = 15000;  // the real limit, on the manual clock
    CTcpClient client(t, clock.Fn());
    if (GetParam().connectedBefore) {
        ConnectClient(client, true);
        ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
        client.Disconnect();
        ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    } else {
        ASSERT_EQ(client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, true), 1);
    }
    peer.StopListening();
    Sleep(kIdlePeriods * t.watchdogMs);
    clock.now += 60000;

    CTcpConnection* conn = client.Connection();
    const uint32_t before = conn->Reconnects();
    ConnectClient(client, true);
    EXPECT_EQ(client.WaitConnected(), 0) << "the start's own attempt is refused";
    Sleep(t.watchdogMs);  // the first period after the start
    const uint32_t first = conn->Reconnects() - before;
    EXPECT_LE(first, 2u) << "attempts in the first period after the start (a burst of about " << kIdlePeriods
                         << " is the stale schedule)";
    // The schedule goes on: each later period tries again.
    EXPECT_TRUE(WaitUntil([&] { return conn->Reconnects() - before >= first + 3; }, 10000));
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Table, StartAfterIdle,
                         testing::Values(IdleCase{"AfterDisconnect", true}, IdleCase{"BeforeFirstConnect", false}),
                         [](const testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

// The real timers: 5 s ticks, 15 s of silence.
TEST_F(TcpClientTest, SilentServerIsReconnectedAtTheRealTimers)
{
    CTcpClient client;
    ConnectClient(client, true);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    const DWORD start = GetTickCount();
    ASSERT_TRUE(peer.WaitForConnections(2, 40000));
    const DWORD silent = GetTickCount() - start;
    EXPECT_GE(silent, 14500u) << "not before the silence limit";
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    client.Disconnect();
}

struct StaysClosedCase {
    const char* name;
    bool oversized;  // the server sends an over-long header instead of closing
};

std::ostream& operator<<(std::ostream& o, const StaysClosedCase& c) { return o << c.name; }

class WithoutAutoReconnect : public TcpClientTest, public testing::WithParamInterface<StaysClosedCase> {};

TEST_P(WithoutAutoReconnect, ConnectionStaysClosed)
{
    ManualClock clock;
    CTcpClient client(ShortTimings(), clock.Fn());
    ConnectClient(client, false);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }, 5000));
    if (GetParam().oversized)
        peer.SendRaw(0, MediaPeer::U32(104601));
    else
        peer.CloseConnection(0);
    ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }, 5000));
    clock.now += 60000;
    Sleep(1000);  // ten watchdog periods
    EXPECT_EQ(peer.Connections(), 1u);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Connection()->Reconnects(), 0u);
    EXPECT_TRUE(client.Send("DMCTx", 5)) << "dropped while closed, still true";
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Table, WithoutAutoReconnect,
                         testing::Values(StaysClosedCase{"ServerCloses", false}, StaysClosedCase{"OversizedHeader", true}),
                         [](const testing::TestParamInfo<StaysClosedCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------ receiving

TEST_F(TcpClientTest, HeaderOf104600IsReadAnd104601Closes)
{
    ManualClock clock;
    CTcpClient client(ShortTimings(), clock.Fn());
    ConnectClient(client, true);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    std::string big(104598, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    ASSERT_TRUE(peer.SendPayload(0, big));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 1; }, 10000));
    EXPECT_EQ(rec.At(0).size, 104598u);
    EXPECT_EQ(rec.At(0).payload, big);

    ASSERT_TRUE(peer.SendRaw(0, MediaPeer::U32(104601) + std::string(100, 'x')));
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_TRUE(log.WaitFor("handle_read_header error:value0 msg", 5000)) << log.Text();
    EXPECT_EQ(rec.Count(), 1u) << "nothing of the over-long frame is delivered";
    // With auto-reconnect the watchdog brings the link back once the silence is long enough.
    clock.now += 15000;
    ASSERT_TRUE(peer.WaitForConnections(2, 10000));
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    client.Disconnect();
}

struct BodyCase {
    const char* name;
    std::string raw;       // bytes the server sends
    bool delivered;        // reaches the data callback
    uint32_t size;
    int kind;
};

std::ostream& operator<<(std::ostream& o, const BodyCase& c) { return o << c.name; }

class ReceivedBody : public TcpClientTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(ReceivedBody, SizeAndKindOrDropped)
{
    const BodyCase& c = GetParam();
    CTcpClient client(ShortTimings());
    ConnectClient(client, false);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    ASSERT_TRUE(peer.SendRaw(0, c.raw));
    // A frame behind it shows that the stream stays in step.
    ASSERT_TRUE(peer.SendPayload(0, "JKDVnext"));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == (c.delivered ? 2u : 1u); }, 5000));
    Sleep(50);
    ASSERT_EQ(rec.Count(), c.delivered ? 2u : 1u);
    if (c.delivered) {
        EXPECT_EQ(rec.At(0).size, c.size);
        EXPECT_EQ(rec.At(0).kind, c.kind);
    } else {
        EXPECT_NE(log.Text().find("has no type and end byte; dropped"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(rec.At(rec.Count() - 1).payload, "JKDVnext");
    EXPECT_TRUE(client.IsConnected());
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedBody,
    testing::Values(BodyCase{"EmptyPayload", MediaPeer::Frame(""), true, 0, 2},
                    BodyCase{"BodyOfOneByte", MediaPeer::U32(1) + std::string(1, '\0'), false, 0, 0},
                    BodyCase{"BodyOfZeroBytes", MediaPeer::U32(0), false, 0, 0},
                    BodyCase{"ThreeBytePayload", MediaPeer::Frame("DMC"), true, 3, 2},
                    BodyCase{"CommandTag", MediaPeer::Frame("DMCT"), true, 4, 1},
                    BodyCase{"CommandWithKind", MediaPeer::Frame(std::string("DMCT\x02", 5)), true, 5, 1},
                    BodyCase{"OtherTag", MediaPeer::Frame("JKDVxxxx"), true, 8, 2},
                    BodyCase{"TypeByteIgnored", MediaPeer::Frame("DMCTq", 9), true, 5, 1}),
    [](const testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

// A peer can send a body too short for its type and end byte once per frame: the line is written
// once, the rest are counted and the count is written when the connection goes.
TEST_F(TcpClientTest, RepeatedShortBodiesCostTheLogOneLineAndACount)
{
    {
        CTcpClient client(ShortTimings());
        ConnectClient(client, false);
        ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
        std::string bodies;
        for (int i = 0; i < 1000; ++i) bodies += MediaPeer::U32(1) + std::string(1, '\0');
        ASSERT_TRUE(peer.SendRaw(0, bodies));
        ASSERT_TRUE(peer.SendPayload(0, "JKDVnext"));
        ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 1u; }, 5000));
        EXPECT_EQ(CountOf(log.Text(), "has no type and end byte; dropped"), 1u);
        client.Disconnect();
    }
    EXPECT_NE(log.Text().find("frame bodies without type and end byte: 999 more like it not written"),
              std::string::npos)
        << log.Text();
}

// ------------------------------------------------------------------ sending

struct SendCase {
    uint32_t len;
    bool accepted;
};

std::ostream& operator<<(std::ostream& o, const SendCase& c) { return o << "len " << c.len; }

class SendLimits : public TcpClientTest, public testing::WithParamInterface<SendCase> {};

TEST_P(SendLimits, OnlyPayloadsOfOneTo104598BytesAreSent)
{
    const SendCase& c = GetParam();
    CTcpClient client(ShortTimings());
    ConnectClient(client, false, 2);  // no hello: the first bytes are the sent frame
    ASSERT_EQ(client.WaitConnected(), 1);
    std::string payload(c.len, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
    EXPECT_EQ(client.Send(payload.data(), c.len), c.accepted);
    ASSERT_TRUE(client.Send("DMCTend", 7));
    const std::string expect = (c.accepted ? MediaPeer::Frame(payload) : std::string()) + MediaPeer::Frame("DMCTend");
    ASSERT_TRUE(peer.WaitForReceived(0, expect.size(), 10000));
    EXPECT_TRUE(peer.Received(0) == expect) << "received " << peer.Received(0).size() << " bytes";
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Table, SendLimits,
                         testing::Values(SendCase{0, false}, SendCase{1, true}, SendCase{104598, true},
                                         SendCase{104599, false}, SendCase{145994, false}, SendCase{145995, false}),
                         [](const testing::TestParamInfo<SendCase>& i) { return "Len" + std::to_string(i.param.len); });

TEST_F(TcpClientTest, SendBeforeConnectReturnsTrueAndSendsNothing)
{
    CTcpClient client(ShortTimings());
    ASSERT_EQ(client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, false), 1);
    ASSERT_TRUE(client.SetOpenInfo(kKey, kCamera, 1));
    EXPECT_TRUE(client.Send("DMCTearly", 9));
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port()));
    ASSERT_EQ(client.WaitConnected(), 1);
    ASSERT_TRUE(client.Send("DMCTlate", 8));
    const std::string expect = MediaPeer::HelloFrame(kKey, kCamera) + MediaPeer::Frame("DMCTlate");
    ASSERT_TRUE(peer.WaitForReceived(0, expect.size(), 5000));
    EXPECT_EQ(peer.Received(0), expect);
    client.Disconnect();
}

TEST_F(TcpClientTest, WriteQueueIsBoundedAndKeepsEveryAcceptedPacketInOrder)
{
    TcpTimings t = ShortTimings();
    t.maxQueuedPackets = 8;
    CTcpClient client(t);
    ConnectClient(client, false, 2);
    ASSERT_EQ(client.WaitConnected(), 1);
    ASSERT_TRUE(peer.WaitForConnections(1, 5000));
    peer.PauseReading(0, true);
    std::vector<uint32_t> accepted;
    std::string payload(104598, 'p');
    for (uint32_t i = 0; i < 400; ++i) {
        std::memcpy(&payload[0], &i, 4);
        if (client.Send(payload.data(), static_cast<uint32_t>(payload.size()))) accepted.push_back(i);
    }
    EXPECT_LT(accepted.size(), 400u) << "a stalled peer must not grow the queue without bound";
    EXPECT_LE(client.Connection()->QueuedPackets(), 8u);
    EXPECT_TRUE(log.WaitFor("write queue full", 1000));
    peer.PauseReading(0, false);
    ASSERT_TRUE(peer.WaitForPayloads(0, accepted.size(), 20000));
    const std::vector<std::string> got = peer.ReceivedPayloads(0);
    ASSERT_EQ(got.size(), accepted.size());
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t n;
        std::memcpy(&n, got[i].data(), 4);
        EXPECT_EQ(n, accepted[i]) << "packet " << i;
    }
    client.Disconnect();
}

// ------------------------------------------------------------------ set-up, restart, stop

TEST_F(TcpClientTest, DisconnectThenConnectAgainUsesTheSameConnection)
{
    CTcpClient client(ShortTimings());
    ConnectClient(client, true);
    ASSERT_EQ(client.WaitConnected(), 1);
    CTcpConnection* first = client.Connection();
    client.Disconnect();
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_FALSE(client.IsConnected());
    ConnectClient(client, true);
    ASSERT_EQ(client.WaitConnected(), 1);
    EXPECT_EQ(client.Connection(), first);
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    client.Disconnect();
    EXPECT_EQ(rec.States(), (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(TcpClientTest, SecondStartWithoutStopRestartsWithoutWaiting)
{
    CTcpClient client(ShortTimings());
    ConnectClient(client, true);
    ASSERT_EQ(client.WaitConnected(), 1);
    // Set up and connect again while the first connection is open.
    ConnectClient(client, true);
    ASSERT_EQ(client.WaitConnected(), 1);
    ASSERT_TRUE(peer.WaitForConnections(2, 5000));
    EXPECT_TRUE(peer.WaitForClientClose(0, 5000));
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    client.Disconnect();
    EXPECT_EQ(rec.States(), (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(TcpClientTest, WaitConnectedGivesZeroWhenRefused)
{
    peer.StopListening();
    CTcpClient client(ShortTimings());
    ConnectClient(client, false);
    EXPECT_EQ(client.WaitConnected(), 0);
    EXPECT_TRUE(log.WaitFor("handle_connect error:value", 5000)) << log.Text();
    client.Disconnect();
}

TEST_F(TcpClientTest, DisconnectFromTheDataCallbackDoesNotHang)
{
    CTcpClient client(ShortTimings());
    rec.onData = [&client](Recorder&) { client.Disconnect(); };
    ConnectClient(client, true);
    ASSERT_TRUE(peer.WaitForReceived(0, 61, 5000));
    ASSERT_TRUE(peer.SendPayload(0, "JKDVstop"));
    ASSERT_TRUE(peer.SendPayload(0, "JKDVafter"));
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    Sleep(100);
    EXPECT_EQ(rec.Count(), 1u);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(rec.States(), (std::vector<int>{1, 0}));
}

TEST_F(TcpClientTest, ConcurrentStartsAndStopsNeverHangAndEndClosed)
{
    CTcpClient client(ShortTimings());
    ASSERT_EQ(client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, true), 1);
    ASSERT_TRUE(client.SetOpenInfo(kKey, kCamera, 1));
    std::atomic<bool> go{true};
    std::thread starter([&] {
        for (int i = 0; i < 40 && go; ++i) {
            client.SetCallbacks(&Recorder::OnData, &Recorder::OnState, &rec, true);
            client.Connect("127.0.0.1", peer.Port());
            Sleep(i % 3);
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < 40 && go; ++i) {
            client.Disconnect();
            Sleep(i % 4);
        }
    });
    starter.join();
    stopper.join();
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
    // Connections that the client made and closed before the stop may still wait in the peer's
    // listen queue; the peer's own connection, accepted after them, marks their end.
    const size_t n = peer.AcceptPending(5000);
    ASSERT_NE(n, SIZE_MAX);
    // Every connection of the client is closed by it, and no new one follows.
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(peer.WaitForClientClose(i, 5000)) << "connection " << i;
    Sleep(500);
    EXPECT_EQ(peer.Connections(), n + 1);
}

TEST_F(TcpClientTest, DestroyingAStreamingClientEndsCleanly)
{
    peer.SetOnAccept([](MediaPeer& p, size_t conn) { p.StreamClip(conn, 200, 5); });
    {
        CTcpClient client(ShortTimings());
        ConnectClient(client, true);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count() >= 10; }, 10000));
    }
    EXPECT_TRUE(peer.WaitForClientClose(0, 5000));
}

}  // namespace

// ------------------------------------------------------------------ destroyed from its own callback

struct SelfDestroy {
    CTcpClient* client = nullptr;
    std::atomic<int> calls{0};
    std::atomic<DWORD> thread{0};
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~SelfDestroy() { CloseHandle(done); }

    static void __stdcall OnData(const unsigned char*, uint32_t, int, void* user)
    {
        SelfDestroy* s = static_cast<SelfDestroy*>(user);
        if (++s->calls != 1) return;
        s->thread = GetCurrentThreadId();
        // The owner's teardown, run by the data callback on the I/O thread itself (the way a
        // caller's status callback disconnects its session): no join of the thread by itself.
        CTcpClient* c = s->client;
        s->client = nullptr;
        delete c;
        SetEvent(s->done);
    }
    static void __stdcall OnState(uint8_t, void*) {}
};

TEST_F(TcpClientTest, DestroyedFromItsOwnDataCallbackTheThreadEndsAfterTheCall)
{
    SelfDestroy s;
    s.client = new CTcpClient(ShortTimings());
    ASSERT_EQ(s.client->SetCallbacks(&SelfDestroy::OnData, &SelfDestroy::OnState, &s, true), 1);
    ASSERT_TRUE(s.client->SetOpenInfo(kKey, kCamera, 1));
    ASSERT_TRUE(s.client->Connect("127.0.0.1", peer.Port()));
    ASSERT_TRUE(peer.WaitForConnections(1, 5000));
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::NoticePayload(5, 3)));
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::NoticePayload(5, 4)));  // never delivered
    ASSERT_EQ(WaitForSingleObject(s.done, 10000), WAIT_OBJECT_0);
    HANDLE io = OpenThread(SYNCHRONIZE, FALSE, s.thread.load());
    if (io != nullptr) {
        EXPECT_EQ(WaitForSingleObject(io, 10000), WAIT_OBJECT_0) << "the I/O thread did not end";
        CloseHandle(io);
    }
    EXPECT_TRUE(peer.WaitForClientClose(0, 10000));
    EXPECT_EQ(s.calls.load(), 1);
}
