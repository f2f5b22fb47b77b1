// The live stream connection against the simulated media server: hello, video and audio into
// the view's queues, the key-frame gate of each connect, notices, malformed media on the wire,
// PTZ and talk commands, and starts and stops that never hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StreamConnection.h"
#include "media_peer.h"
#include "message_box_watcher.h"
#include "stream_test_util.h"

namespace {

const char* kKey = "16180";  // a test value of the deployment's open key
const char* kCamera = "11010800001310000001";

// The message boxes of a case, seen and answered OK.
std::unique_ptr<boxwatch::MessageBoxWatcher> g_boxes;

std::vector<std::string> Boxes() { return g_boxes->Texts(); }

class StreamConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each case sees only its own boxes (a program may run several cases).
        g_boxes = std::make_unique<boxwatch::MessageBoxWatcher>();
        ASSERT_TRUE(peer.Start());
        info.SetServer(peer.Port(), "127.0.0.1");
        CopyTextField(info.openKey, sizeof info.openKey, kKey);
        CopyTextField(info.cameraId, sizeof info.cameraId, kCamera);
        info.inUse = 1;
        info.mode = 0;
        info.SetStatusSink([this](int32_t e, int32_t v) {
            std::lock_guard<std::mutex> g(eventLock);
            events.push_back({e, v});
        });
    }
    void TearDown() override
    {
        conn.reset();
        peer.Stop();
        g_boxes.reset();
    }
    void MakeConnection(DWORD talkWaitMs = 5000)
    {
        conn.reset(new CStreamConnection(&info, ShortTimings(), talkWaitMs));
    }
    void ConnectAndWaitHello(size_t index)
    {
        ASSERT_EQ(conn->Connect(), 1);
        ASSERT_TRUE(peer.WaitForReceived(index, 61, 10000));
        ASSERT_EQ(peer.Received(index).substr(0, 61), MediaPeer::HelloFrame(kKey, kCamera));
    }
    std::vector<std::pair<int, int>> Events()
    {
        std::lock_guard<std::mutex> g(eventLock);
        return events;
    }

    TestLog log;
    MediaPeer peer;
    ManualClock clock;
    RealPlayInfo info{nullptr, clock.Fn()};
    std::unique_ptr<CStreamConnection> conn;
    std::mutex eventLock;
    std::vector<std::pair<int, int>> events;
};

// ------------------------------------------------------------------ connect results

struct ParamCase {
    const char* name;
    const char* host;
    int port;
    const char* camera;
    int result;
};

std::ostream& operator<<(std::ostream& o, const ParamCase& c) { return o << c.name; }

class ConnectResult : public StreamConnectionTest, public testing::WithParamInterface<ParamCase> {};

TEST_P(ConnectResult, RefusesIncompleteParametersAndUnreachableTargets)
{
    const ParamCase& c = GetParam();
    MakeConnection();
    info.SetServer(c.port, c.host);
    CopyTextField(info.cameraId, sizeof info.cameraId, c.camera);
    EXPECT_EQ(conn->Connect(), c.result);
    Sleep(200);
    EXPECT_EQ(peer.Connections(), 0u);
    conn->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectResult,
    testing::Values(ParamCase{"EmptyHost", "", 9000, "cam", -2}, ParamCase{"PortZero", "127.0.0.1", 0, "cam", -2},
                    ParamCase{"PortNegative", "127.0.0.1", -1, "cam", -2},
                    ParamCase{"CameraTooLongForTheHello", "127.0.0.1", 9000, "0123456789012345678901234567890", -2},
                    ParamCase{"PortOutOfRange", "127.0.0.1", 70000, "cam", -6}),
    [](const testing::TestParamInfo<ParamCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------ media into the queues

TEST_F(StreamConnectionTest, ClipArrivesInTheVideoQueueByteForByte)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    const std::vector<std::string> units = MediaPeer::ClipAccessUnits(5, 5);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(40 * i, 7 + i, i == 0, units[i], 0x0C80)));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 5; }, 10000));
    EXPECT_TRUE(conn->KeyGateOpen());
    EXPECT_EQ(info.videoTimeBase.load(), static_cast<int32_t>(clock.now.load()));
    for (int i = 0; i < 5; ++i) {
        VideoFrame* f = info.queues.PopVideo(-1, info.videoTimeBase.load());
        ASSERT_NE(f, nullptr);
        const std::string sent = MediaPeer::VideoPayload(40 * i, 7 + i, i == 0, units[i], 0x0C80);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f->header), 28), sent.substr(0, 28));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), units[i].size()), units[i]);
        EXPECT_EQ(f->DataLength(), units[i].size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), 4), std::string("\0\0\0\1", 4)) << "NAL start code";
        info.queues.SetLastFrameNo(f->FrameNo());
        info.queues.FreeVideo(f);
    }
    conn->Disconnect();
}

TEST_F(StreamConnectionTest, AudioFramesOfBothFormsArriveInTheAudioQueue)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    const std::string gsm(330, '\x5A');
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::AudioPayload("XPUA", 100, 0x41101F40, gsm)));
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::AudioExtPayload(120, 0x01101F40, 180, 77, std::string(180, '\x11'))));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.AudioCount() == 2; }, 10000));
    EXPECT_EQ(info.audioTimeBase.load(), static_cast<int32_t>(clock.now.load() - 100));
    AudioFrame* a = info.queues.PopAudio(-1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->format, 0x41101F40u);
    ASSERT_EQ(a->used, 330u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data.data()), 330), gsm);
    info.queues.FreeAudio(a);
    AudioFrame* b = info.queues.PopAudio(-1, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dataLength, 180u);
    EXPECT_EQ(b->extra, 77u);
    EXPECT_EQ(b->used, 180u);
    info.queues.FreeAudio(b);
    conn->Disconnect();
}

TEST_F(StreamConnectionTest, KeyFrameGateOpensOncePerConnect)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    const std::string p = MediaPeer::ClipAccessUnits(2, 2)[1];
    const std::string k = MediaPeer::ClipAccessUnits(1, 1)[0];
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(0, 3, false, p)));
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(40, 4, true, k)));
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(80, 5, false, p)));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 2; }, 10000));
    EXPECT_TRUE(log.WaitFor("第一帧非关键帧 k0 ,fnum 3", 2000)) << log.Text();
    EXPECT_EQ(CountOf(log.Text(), "收到数据"), 1u);

    // The next start: the gate is closed again and the queues are empty.
    conn->Disconnect();
    EXPECT_EQ(info.queues.VideoCount(), 0u);
    info.SetServer(peer.Port(), "127.0.0.1");
    info.inUse = 1;
    ConnectAndWaitHello(1);
    EXPECT_FALSE(conn->KeyGateOpen());
    ASSERT_TRUE(peer.SendPayload(1, MediaPeer::VideoPayload(120, 6, false, p)));
    ASSERT_TRUE(peer.SendPayload(1, MediaPeer::VideoPayload(160, 7, true, k)));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 1; }, 10000));
    EXPECT_TRUE(log.WaitFor("第一帧非关键帧 k0 ,fnum 6", 2000)) << log.Text();
    EXPECT_EQ(CountOf(log.Text(), "收到数据"), 2u);
    conn->Disconnect();
}

TEST_F(StreamConnectionTest, WatchdogReconnectKeepsTheGateOpen)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    const std::string k = MediaPeer::ClipAccessUnits(1, 1)[0];
    const std::string p = MediaPeer::ClipAccessUnits(2, 2)[1];
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(0, 1, true, k)));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 1; }, 10000));
    clock.now += 16000;  // silence: the watchdog reconnects
    ASSERT_TRUE(peer.WaitForConnections(2, 10000));
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    ASSERT_TRUE(peer.SendPayload(1, MediaPeer::VideoPayload(40, 2, false, p)));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 2; }, 10000)) << "queued at once after a reconnect";
    conn->Disconnect();
}

struct WireCase {
    const char* name;
    std::string payload;
    const char* logText;
};

std::ostream& operator<<(std::ostream& o, const WireCase& c) { return o << c.name; }

class MalformedOnTheWire : public StreamConnectionTest, public testing::WithParamInterface<WireCase> {};

TEST_P(MalformedOnTheWire, IsDroppedAndTheStreamGoesOn)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    const std::string k = MediaPeer::ClipAccessUnits(1, 1)[0];
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(0, 1, true, k)));
    ASSERT_TRUE(peer.SendPayload(0, GetParam().payload));
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(40, 2, true, k)));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 2; }, 10000));
    Sleep(50);
    EXPECT_EQ(info.queues.VideoCount(), 2u);
    EXPECT_EQ(info.queues.AudioCount(), 0u);
    if (GetParam().logText) {
        EXPECT_NE(log.Text().find(GetParam().logText), std::string::npos) << log.Text();
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(peer.Connections(), 1u);
    conn->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedOnTheWire,
    testing::Values(
        WireCase{"VideoLongerThanItsPayload", MediaPeer::VideoPayload(20, 9, true, "abc", 0, 4), "数据包有错，丢弃"},
        WireCase{"VideoLengthNear2Pow32", MediaPeer::VideoPayload(20, 9, true, "abc", 0, 0xFFFFFFFFu), "数据包有错，丢弃"},
        WireCase{"VideoHeaderCut", std::string("JKDV\1\2\3\4\5\6\7\x08", 12), "数据包有错，丢弃"},
        WireCase{"AudioExtLengthNear2Pow32", MediaPeer::AudioExtPayload(1, 0, 0xFFFFFFF0u, 0, "abcd"), nullptr},
        WireCase{"AudioShortTooShort", std::string("XPUA\1\2\3\4\5\6\7\x08\x09", 13), nullptr},
        WireCase{"NoticeCut", std::string("DMCT\x02\x05\x00", 7), "has no sub-code"},
        WireCase{"ViewerLimitCut", std::string("DMCT\x02\x05\x00\x00\x00\x07", 10), "has no limit"},
        WireCase{"InfoReply", std::string("DMCT\x07", 5) + MediaPeer::U32(0) + MediaPeer::U32(1) + MediaPeer::U32(2),
                 nullptr},
        WireCase{"TwoBytes", std::string("JK", 2), nullptr}),
    [](const testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

TEST_F(StreamConnectionTest, OversizedFrameClosesAndTheWatchdogReconnects)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    ASSERT_TRUE(peer.SendRaw(0, MediaPeer::U32(200000) + std::string(64, 'z')));
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    clock.now += 15000;
    ASSERT_TRUE(peer.WaitForConnections(2, 10000));
    ASSERT_TRUE(peer.WaitForReceived(1, 61, 5000));
    EXPECT_EQ(peer.Received(1), MediaPeer::HelloFrame(kKey, kCamera));
    conn->Disconnect();
}

// ------------------------------------------------------------------ notices

TEST_F(StreamConnectionTest, ViewerLimitNoticeIsLoggedAndReported)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::NoticePayload(5, 8)));
    ASSERT_TRUE(WaitUntil([&] { return !Events().empty(); }, 10000));
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{1, -2}}));
    EXPECT_TRUE(log.WaitFor("超过观看人数8", 2000)) << log.Text();
    // The view keeps running.
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::VideoPayload(0, 1, true, MediaPeer::ClipAccessUnits(1, 1)[0])));
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() == 1; }, 10000));
    EXPECT_TRUE(info.inUse.load());
    conn->Disconnect();
}

// ------------------------------------------------------------------ commands

TEST_F(StreamConnectionTest, PtzCommandBytes)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    ASSERT_TRUE(WaitUntil([&] { return conn->GetTcpClient().IsConnected(); }, 5000));
    EXPECT_TRUE(conn->SendPtz(3, 200, 17));
    const std::string expect = MediaPeer::HelloFrame(kKey, kCamera) + MediaPeer::Frame(std::string("DMCT\x05\x03\xC8\x11", 8));
    ASSERT_TRUE(peer.WaitForReceived(0, expect.size(), 5000));
    EXPECT_EQ(peer.Received(0), expect);
    info.inUse = 0;
    EXPECT_FALSE(conn->SendPtz(1, 2, 3));
    Sleep(100);
    EXPECT_EQ(peer.Received(0), expect);
    conn->Disconnect();
}

struct TalkAnswerCase {
    const char* name;
    int32_t subCode;  // 0: no answer
    int result;
    const char* box;  // message box text, or null
};

std::ostream& operator<<(std::ostream& o, const TalkAnswerCase& c) { return o << c.name; }

class TalkRequest : public StreamConnectionTest, public testing::WithParamInterface<TalkAnswerCase> {};

TEST_P(TalkRequest, AnswerDecidesTheResult)
{
    const TalkAnswerCase& c = GetParam();
    // An answered request waits for its answer with a generous bound; the unanswered one has
    // to sit out the whole wait, so that wait is short.
    MakeConnection(c.subCode ? 10000 : 500);
    ConnectAndWaitHello(0);
    ASSERT_TRUE(WaitUntil([&] { return conn->GetTcpClient().IsConnected(); }, 5000));
    std::thread answer;
    if (c.subCode) {
        answer = std::thread([&] {
            // Answer once the request has arrived.
            if (peer.WaitForPayloads(0, 2, 5000)) peer.SendPayload(0, MediaPeer::NoticePayload(c.subCode, 0));
        });
    }
    EXPECT_EQ(conn->RequestTalk(1), c.result);
    if (answer.joinable()) answer.join();
    const std::vector<std::string> got = peer.ReceivedPayloads(0);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], std::string("DMCT\x0A\x01\x00\x00\x00", 9));
    if (c.box) {
        EXPECT_EQ(Boxes(), (std::vector<std::string>{c.box}));
    } else {
        EXPECT_TRUE(Boxes().empty());
    }
    conn->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TalkRequest,
    testing::Values(TalkAnswerCase{"Accepted", 6, 1, nullptr}, TalkAnswerCase{"AcceptedStatus3", 8, 1, nullptr},
                    TalkAnswerCase{"AlreadyConnected", 7, 0, "音频连接失败，该客户已有连接"},
                    TalkAnswerCase{"NoAnswer", 0, 0, "请求超时,请确认与服务器的连接"}),
    [](const testing::TestParamInfo<TalkAnswerCase>& i) { return std::string(i.param.name); });

// A talk notice carries no request number: the late answer to a request that timed out must
// not become the answer of the next request (it might answer talk on where talk off is asked).
TEST_F(StreamConnectionTest, LateTalkAnswerDoesNotAnswerTheNextRequest)
{
    // The first request sits out the whole wait; the second one's answer comes within it.
    MakeConnection(2000);
    ConnectAndWaitHello(0);
    ASSERT_TRUE(WaitUntil([&] { return conn->GetTcpClient().IsConnected(); }, 5000));
    EXPECT_EQ(conn->RequestTalk(1), 0);  // times out
    ASSERT_TRUE(peer.SendPayload(0, MediaPeer::NoticePayload(7, 0)));  // late: "already connected"
    ASSERT_TRUE(WaitUntil([&] { return conn->TalkStatus() == 2; }, 5000));
    // The next request waits for its own answer, which accepts it.
    std::thread answer([&] {
        if (peer.WaitForPayloads(0, 3, 5000)) peer.SendPayload(0, MediaPeer::NoticePayload(6, 0));
    });
    EXPECT_EQ(conn->RequestTalk(0), 1);
    answer.join();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"请求超时,请确认与服务器的连接"}));
    const std::vector<std::string> got = peer.ReceivedPayloads(0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], std::string("DMCT\x0A\x01\0\0\0", 9));
    EXPECT_EQ(got[2], std::string("DMCT\x0A\0\0\0\0", 9));
    conn->Disconnect();
}

// ------------------------------------------------------------------ starts and stops

TEST_F(StreamConnectionTest, SecondStartWithoutStopConnectsAgainWithoutHanging)
{
    MakeConnection();
    ConnectAndWaitHello(0);
    info.inUse = 1;
    ConnectAndWaitHello(1);
    EXPECT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_FALSE(conn->KeyGateOpen());
    conn->Disconnect();
    EXPECT_TRUE(peer.WaitForClientClose(1, 5000));
}

TEST_F(StreamConnectionTest, StopDuringStartFromAnotherThreadNeverHangs)
{
    MakeConnection();
    peer.SetOnAccept([](MediaPeer& p, size_t c) { p.StreamClip(c, 100, 5); });
    std::thread monitor([&] {
        for (int i = 0; i < 25; ++i) {
            info.SetServer(peer.Port(), "127.0.0.1");
            conn->Connect();
            Sleep(i % 5);
        }
    });
    std::thread caller([&] {
        for (int i = 0; i < 25; ++i) {
            conn->Disconnect();
            Sleep(i % 3);
        }
    });
    std::thread caller2([&] {
        for (int i = 0; i < 25; ++i) conn->Disconnect();  // two stops at once on one view
    });
    monitor.join();
    caller.join();
    caller2.join();
    conn->Disconnect();
    EXPECT_FALSE(conn->GetTcpClient().IsConnected());
    EXPECT_EQ(info.port.load(), -1);
    // Connections made and closed before the last stop may still wait in the peer's listen
    // queue; the peer's own connection, accepted after them, marks their end.
    const size_t n = peer.AcceptPending(5000);
    ASSERT_NE(n, SIZE_MAX);
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(peer.WaitForClientClose(i, 5000)) << "connection " << i;
    Sleep(300);
    EXPECT_EQ(peer.Connections(), n + 1) << "nothing reconnects after the last stop";
    EXPECT_EQ(info.queues.VideoCount(), 0u);
}

TEST_F(StreamConnectionTest, DestroyWhileStreamingEndsCleanly)
{
    MakeConnection();
    peer.SetOnAccept([](MediaPeer& p, size_t c) { p.StreamClip(c, 500, 2); });
    ConnectAndWaitHello(0);
    ASSERT_TRUE(WaitUntil([&] { return info.queues.VideoCount() >= 5; }, 10000));
    conn.reset();
    EXPECT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_LE(info.queues.VideoCount(), CFrameQueue::kMaxQueuedVideo);
}

}  // namespace
