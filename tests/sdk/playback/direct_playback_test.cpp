// The direct player's commands and reports against a simulated recording server: open, refusals,
// silence, bad replies, unreachable servers, pause, speed, seek, stop and release, asserted on
// the bytes the server received and on the playback callback's codes.
#include "playback_test_util.h"

#include <memory>

using namespace pbtest;

namespace {

const char kCamera[] = "cam-0042";

class DirectPlayback : public testing::Test {
protected:
    void SetUp() override
    {
        SetCodecAccess();
        ASSERT_TRUE(peer.Start());
    }
    void TearDown() override
    {
        player.reset();
        peer.Stop();
    }
    // A player set up against the peer, without workers (the intake tests look at the queues).
    void Configured(const std::string& camera = kCamera, const PBNetTimings& timings = FastTimings())
    {
        player.reset(new TestPlayBack(timings));
        player->SetCameraInfo(camera.c_str(), "12345");
        player->SetServer("127.0.0.1", peer.Port());
        player->SetFolder(WorkFolder().c_str());
    }
    // Configured and initialised.
    void Ready(const std::string& camera = kCamera, const PBNetTimings& timings = FastTimings())
    {
        Configured(camera, timings);
        ASSERT_TRUE(player->Init(nullptr, 0, &Events::Callback, events.User()));
    }
    // Ready, then a successful start from T to U; the events so far are cleared.
    void Playing(int64_t stop = 0)
    {
        Ready();
        ASSERT_TRUE(player->Start(T, stop ? stop : U));
        ASSERT_TRUE(peer.WaitForPayloads(0, 1, 5000));
        events.Clear();
    }
    // The payloads of the first connection after the open command.
    std::vector<std::string> After(size_t skip = 1) const
    {
        std::vector<std::string> p = peer.ReceivedPayloads(0);
        return p.size() > skip ? std::vector<std::string>(p.begin() + skip, p.end()) : std::vector<std::string>();
    }

    RecordingPeer peer;
    Events events;
    MessageBoxes boxes;
    LogCapture log;
    std::unique_ptr<TestPlayBack> player;
    const int64_t T = LocalTime(2012, 3, 1, 10, 0, 0);
    const int64_t U = T + 3600;
};

// ---------------------------------------------------------------------- start

class DirectStartAccepted : public DirectPlayback, public testing::WithParamInterface<int32_t> {};

TEST_P(DirectStartAccepted, OpenSentAndStartReported)
{
    RecordingPeer::Script s;
    s.result = GetParam();
    peer.SetScript(s);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 1}, {4, 3600}, {0, 1}}));
    EXPECT_EQ(events.Ids(), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_TRUE(player->IsConnected());
    EXPECT_EQ(player->GetDuration(), 3600);
    // No hello: the open command is the first thing the server gets.
    const std::vector<std::string> got = peer.ReceivedPayloads(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], RecordingPeer::OpenPayload(2, uint32_t(T), uint32_t(U), kCamera));
    EXPECT_EQ(peer.Received(0), RecordingPeer::Frame(got[0]));
}
INSTANTIATE_TEST_SUITE_P(Results, DirectStartAccepted, testing::Values(1, 3, 7, -1));

class DirectStartRefused : public DirectPlayback, public testing::WithParamInterface<int32_t> {};

TEST_P(DirectStartRefused, StoppedAndReasonReported)
{
    RecordingPeer::Script s;
    s.result = GetParam();
    peer.SetScript(s);
    Ready();
    EXPECT_FALSE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, GetParam()}, {2, 0}, {0, 0}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    // The stop command reached the server before the connection closed.
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_EQ(peer.ReceivedPayloads(0),
              (std::vector<std::string>{RecordingPeer::OpenPayload(2, uint32_t(T), uint32_t(U), kCamera),
                                        RecordingPeer::CtrlPayload(0, 0)}));
}
INSTANTIATE_TEST_SUITE_P(Results, DirectStartRefused, testing::Values(0, 2));

struct NoAnswerCase {
    const char* name;
    RecordingPeer::OpenAnswer answer;
    const char* logLine;
};
class DirectStartUnanswered : public DirectPlayback, public testing::WithParamInterface<NoAnswerCase> {};

TEST_P(DirectStartUnanswered, NoReplyCountsAsNoConnection)
{
    RecordingPeer::Script s;
    s.answer = GetParam().answer;
    peer.SetScript(s);
    Ready();
    EXPECT_FALSE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}, {2, 0}, {0, 0}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_NE(log.Text().find(GetParam().logLine), std::string::npos) << log.Text();
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_EQ(peer.ReceivedPayloads(0).at(0), RecordingPeer::OpenPayload(2, uint32_t(T), uint32_t(U), kCamera));
}
INSTANTIATE_TEST_SUITE_P(
    Answers, DirectStartUnanswered,
    testing::Values(NoAnswerCase{"silent", RecordingPeer::OpenAnswer::Silent, "RequestPlayBack TimeOut"},
                    NoAnswerCase{"short", RecordingPeer::OpenAnswer::ShortReply, "too short; ignored"},
                    NoAnswerCase{"closed", RecordingPeer::OpenAnswer::Close, "RequestPlayBack TimeOut"}),
    [](const testing::TestParamInfo<NoAnswerCase>& i) { return std::string(i.param.name); });

TEST_F(DirectPlayback, SilentServerAtTheRealReplyWait)
{
    RecordingPeer::Script s;
    s.answer = RecordingPeer::OpenAnswer::Silent;
    peer.SetScript(s);
    PBNetTimings real;  // the real clocks: the answer is awaited for 10,000 ms
    Ready(kCamera, real);
    EXPECT_FALSE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}, {2, 0}, {0, 0}}));
    EXPECT_NE(log.Text().find("RequestPlayBack TimeOut"), std::string::npos);
}

TEST_F(DirectPlayback, UnreachableServer)
{
    // A port that nothing listens on: bound, never listening, and held through the start so that
    // no other program on the machine can take it meanwhile.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    Ready();
    player->SetServer("127.0.0.1", ntohs(addr.sin_port));
    EXPECT_FALSE(player->Start(T, U));
    closesocket(s);
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    EXPECT_NE(log.Text().find("no data connection"), std::string::npos);
}

struct ServerCase {
    const char* host;
    int port;
};
void PrintTo(const ServerCase& c, std::ostream* os) { *os << "host" << (*c.host ? "Set" : "Empty") << "_port" << c.port; }
class DirectNoServer : public DirectPlayback, public testing::WithParamInterface<ServerCase> {};
TEST_P(DirectNoServer, RefusedWithoutConnecting)
{
    Ready();
    player->SetServer(GetParam().host, GetParam().port);
    EXPECT_FALSE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}}));
    EXPECT_NE(log.Text().find("CPBNet::Connect no server"), std::string::npos);
    EXPECT_EQ(peer.Connections(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Servers, DirectNoServer,
                         testing::Values(ServerCase{"", 5000}, ServerCase{"127.0.0.1", 0}, ServerCase{"127.0.0.1", -4}));

TEST_F(DirectPlayback, StartWhilePlayingIsRefusedSilently)
{
    Playing();
    EXPECT_FALSE(player->Start(T + 10, U + 10));
    EXPECT_TRUE(events.All().empty());
    EXPECT_TRUE(player->IsPlaying());
    Sleep(100);
    EXPECT_EQ(peer.Connections(), 1u);
    EXPECT_EQ(peer.ReceivedPayloads(0).size(), 1u);
}

TEST_F(DirectPlayback, CameraIdOf29CharactersFillsTheField)
{
    const std::string id(29, 'c');
    Ready(id);
    ASSERT_TRUE(player->Start(T, U));
    const std::string open = peer.ReceivedPayloads(0).at(0);
    ASSERT_EQ(open.size(), 44u);
    EXPECT_EQ(open.substr(14, 29), id);
    EXPECT_EQ(open[43], '\0');
}

TEST_F(DirectPlayback, LongerCameraIdIsRefusedBeforeConnecting)
{
    Ready(std::string(30, 'c'));
    EXPECT_FALSE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}}));
    EXPECT_NE(log.Text().find("camera id of 30 characters"), std::string::npos);
    Sleep(100);
    EXPECT_EQ(peer.Connections(), 0u);
}

// ---------------------------------------------------------------------- control commands

TEST_F(DirectPlayback, PauseAndResume)
{
    Playing();
    ASSERT_TRUE(player->Pause(true));
    ASSERT_TRUE(player->Pause(false));
    EXPECT_EQ(events.All(), (std::vector<Event>{{1, 1}, {1, 0}}));
    ASSERT_TRUE(peer.WaitForPayloads(0, 3, 5000));
    EXPECT_EQ(After(), (std::vector<std::string>{RecordingPeer::CtrlPayload(1, 0), RecordingPeer::CtrlPayload(2, 0)}));
}

struct SpeedCase {
    const char* name;
    bool faster;
    std::vector<int32_t> codesSent;
    std::vector<int32_t> reported;
    double last;
};
class DirectSpeed : public DirectPlayback, public testing::WithParamInterface<SpeedCase> {};

TEST_P(DirectSpeed, StepsUntilTheLimit)
{
    Playing();
    const SpeedCase& c = GetParam();
    for (size_t i = 0; i < c.codesSent.size(); ++i) EXPECT_TRUE(player->ChangeSpeed(c.faster)) << i;
    EXPECT_FALSE(player->ChangeSpeed(c.faster)) << "one step beyond the limit";
    EXPECT_EQ(player->GetSpeed(), c.last);
    EXPECT_EQ(events.Values(3), c.reported);
    EXPECT_EQ(events.All().size(), c.reported.size());
    ASSERT_TRUE(peer.WaitForPayloads(0, 1 + c.codesSent.size(), 5000));
    Sleep(100);
    std::vector<std::string> want;
    for (int32_t code : c.codesSent) want.push_back(RecordingPeer::CtrlPayload(3, code));
    EXPECT_EQ(After(), want);
}
INSTANTIATE_TEST_SUITE_P(Directions, DirectSpeed,
                         testing::Values(SpeedCase{"faster", true, {2, 4, 8}, {2, 4, 8}, 8.0},
                                         SpeedCase{"slower", false, {20, 21}, {-2, -4}, 0.25}),
                         [](const testing::TestParamInfo<SpeedCase>& i) { return std::string(i.param.name); });

TEST_F(DirectPlayback, SpeedBackAndForth)
{
    Playing();
    ASSERT_TRUE(player->ChangeSpeed(false));
    ASSERT_TRUE(player->ChangeSpeed(true));
    ASSERT_TRUE(player->ChangeSpeed(true));
    EXPECT_EQ(events.Values(3), (std::vector<int32_t>{-2, 1, 2}));
    ASSERT_TRUE(peer.WaitForPayloads(0, 4, 5000));
    EXPECT_EQ(After(), (std::vector<std::string>{RecordingPeer::CtrlPayload(3, 20), RecordingPeer::CtrlPayload(3, 1),
                                                 RecordingPeer::CtrlPayload(3, 2)}));
}

TEST_F(DirectPlayback, CommandsWithoutConnectionFailQuietly)
{
    Ready();
    EXPECT_FALSE(player->Pause(true));
    EXPECT_FALSE(player->ChangeSpeed(true));
    EXPECT_EQ(player->GetSpeed(), 2.0) << "the computed speed stays";
    EXPECT_FALSE(player->HScroll(10));
    EXPECT_FALSE(player->Stop());
    EXPECT_TRUE(events.All().empty());
    EXPECT_EQ(peer.Connections(), 0u);
}

TEST_F(DirectPlayback, CommandsAfterTheServerDroppedTheLinkFail)
{
    Playing();
    peer.Stop();  // closes every connection
    ASSERT_TRUE(WaitUntil([&] { return !player->Pause(true); }, 5000)) << "a send on a dead link is no success";
    events.Clear();
    EXPECT_FALSE(player->ChangeSpeed(true));
    EXPECT_FALSE(player->HScroll(5));
    EXPECT_TRUE(events.All().empty());
}

TEST_F(DirectPlayback, SeekToStartPlusPosition)
{
    Playing();
    ASSERT_TRUE(player->HScroll(120));
    ASSERT_TRUE(player->HScroll(0));
    ASSERT_TRUE(peer.WaitForPayloads(0, 3, 5000));
    EXPECT_EQ(After(), (std::vector<std::string>{RecordingPeer::SeekPayload(uint32_t(T + 120), uint32_t(U)),
                                                 RecordingPeer::SeekPayload(uint32_t(T), uint32_t(U))}));
    EXPECT_TRUE(events.All().empty());
}

TEST_F(DirectPlayback, SeekOnAnEmptyRangeIsRefused)
{
    Playing(T);
    EXPECT_EQ(player->GetDuration(), 0);
    EXPECT_FALSE(player->HScroll(5));
    Sleep(100);
    EXPECT_EQ(peer.ReceivedPayloads(0).size(), 1u);
}

// ---------------------------------------------------------------------- stop and release

TEST_F(DirectPlayback, StopSendsStopClosesAndReportsOnlyTheRecordingEnd)
{
    Playing();
    ASSERT_TRUE(player->ChangeSpeed(true));
    events.Clear();
    EXPECT_TRUE(player->Stop());
    EXPECT_EQ(events.All(), (std::vector<Event>{{2, 0}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    EXPECT_EQ(player->GetSpeed(), 1.0);
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_EQ(peer.ReceivedPayloads(0).back(), RecordingPeer::CtrlPayload(0, 0));
    EXPECT_FALSE(player->Stop()) << "not playing any more";
    EXPECT_EQ(events.All().size(), 1u);
}

TEST_F(DirectPlayback, StartAgainAfterStop)
{
    Playing();
    ASSERT_TRUE(player->Stop());
    events.Clear();
    ASSERT_TRUE(player->Start(T + 60, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 1}, {4, 3540}, {0, 1}}));
    ASSERT_TRUE(peer.WaitForPayloads(1, 1, 5000));
    EXPECT_EQ(peer.ReceivedPayloads(1).at(0), RecordingPeer::OpenPayload(2, uint32_t(T + 60), uint32_t(U), kCamera));
}

TEST_F(DirectPlayback, ReleaseWhilePlaying)
{
    Playing();
    ASSERT_TRUE(player->DeliverWorkerRunning());
    ASSERT_TRUE(player->AudioWorkerRunning());
    player->Release();
    EXPECT_EQ(events.All(), (std::vector<Event>{{2, 0}, {0, 0}}));
    EXPECT_FALSE(player->DeliverWorkerRunning());
    EXPECT_FALSE(player->AudioWorkerRunning());
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->GetVideoTimeBase(), -1);
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    EXPECT_EQ(peer.ReceivedPayloads(0).back(), RecordingPeer::CtrlPayload(0, 0));
}

TEST_F(DirectPlayback, DeleteWaitsForAnEndOfRecordingReleaseOnTheDataThread)
{
    // The end of the recording comes ahead of the answer: the data thread's Release waits for
    // the player lock that Start holds while it waits for that answer. Start gives up; the
    // player is deleted right away (as the manager does), while that Release is still due.
    RecordingPeer::Script s;
    s.answer = RecordingPeer::OpenAnswer::Silent;
    s.endOnOpen = true;
    peer.SetScript(s);
    for (size_t round = 0; round < 3; ++round) {
        events.Clear();
        Ready();
        EXPECT_FALSE(player->Start(T, U));
        EXPECT_TRUE(peer.EndSent(round));
        player.reset();  // a hang here ends the test at its time limit
        // Start's refusal, then the data thread's Release (0, 0), then the destructor's (0, 0).
        EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}, {2, 0}, {0, 0}, {0, 0}, {0, 0}})) << "round " << round;
    }
}

TEST_F(DirectPlayback, ReleaseIdleReportsStoppedAndDeleteReportsAgain)
{
    Ready();
    player->Release();
    EXPECT_EQ(events.All(), (std::vector<Event>{{0, 0}}));
    player.reset();
    EXPECT_EQ(events.All(), (std::vector<Event>{{0, 0}, {0, 0}}));
}

TEST_F(DirectPlayback, InitAgainAfterRelease)
{
    Ready();
    player->Release();
    ASSERT_FALSE(player->DeliverWorkerRunning());
    ASSERT_TRUE(player->Init(nullptr, 7, &Events::Callback, events.User()));
    EXPECT_TRUE(player->DeliverWorkerRunning());
    EXPECT_TRUE(player->AudioWorkerRunning());
    events.Clear();
    ASSERT_TRUE(player->Start(T, U));
    EXPECT_EQ(events.Ids(), (std::vector<int32_t>{7, 7, 7})) << "the player id given to Init comes back";
}

// ---------------------------------------------------------------------- intake limits

TEST_F(DirectPlayback, PayloadsOutsideTheSizeLimitsAreIgnored)
{
    Configured();
    std::string big = RecordingPeer::VideoPayload(0, 1, true, peers::VideoInfoWord(2, 25), 0, std::string(145968, 'x'));
    ASSERT_EQ(big.size(), 146000u);
    player->OnMediaData(reinterpret_cast<const uint8_t*>(big.data()), uint32_t(big.size()), pbcmd::kTagPBVD);
    const std::string tiny = "DV";
    player->OnMediaData(reinterpret_cast<const uint8_t*>(tiny.data()), 2, pbcmd::kTagPBAU);
    EXPECT_EQ(player->Queues().VideoCount(), 0u);
    EXPECT_EQ(player->Queues().AudioCount(), 0u);
    EXPECT_EQ(player->GetVideoTimeBase(), -1);
    // One byte less than the limit is taken.
    big.resize(145999);
    const uint32_t length = uint32_t(big.size() - 32);
    big.replace(8, 4, RecordingPeer::U32(length));
    player->OnMediaData(reinterpret_cast<const uint8_t*>(big.data()), uint32_t(big.size()), pbcmd::kTagPBVD);
    EXPECT_EQ(player->Queues().VideoCount(), 1u);
}

struct AudioIntakeCase {
    const char* name;
    std::string payload;
    bool queued;
    uint32_t used;
};
class DirectAudioIntake : public DirectPlayback, public testing::WithParamInterface<AudioIntakeCase> {};

TEST_P(DirectAudioIntake, QueuedOrDropped)
{
    Configured();
    const std::string& p = GetParam().payload;
    player->OnMediaData(reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size()), pbcmd::MediaTag(
                                                                                          reinterpret_cast<const uint8_t*>(p.data()), p.size()));
    ASSERT_EQ(player->Queues().AudioCount(), GetParam().queued ? 1u : 0u);
    if (!GetParam().queued) {
        EXPECT_NE(log.Text().find("does not hold its samples; dropped"), std::string::npos);
        return;
    }
    AudioFrame* f = player->Queues().PopAudio(-1, player->GetAudioTimeBase());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->used, GetParam().used);
    EXPECT_EQ(f->timeStamp, 400u);
    EXPECT_EQ(f->format, 0x41101F40u);
    EXPECT_EQ(std::string(f->data.begin(), f->data.begin() + f->used), std::string(f->used, 'g'));
    player->Queues().FreeAudio(f);
}
INSTANTIATE_TEST_SUITE_P(
    Payloads, DirectAudioIntake,
    testing::Values(
        AudioIntakeCase{"pbau", RecordingPeer::ExtAudioPayload("UABP", 400, 0x41101F40, 66, 0, std::string(66, 'g')), true, 66},
        AudioIntakeCase{"pbau_too_long", RecordingPeer::ExtAudioPayload("UABP", 400, 0x41101F40, 67, 0, std::string(66, 'g')),
                        false, 0},
        AudioIntakeCase{"short_form", RecordingPeer::ShortAudioPayload("JKUA", 400, 0x41101F40, std::string(33, 'g') + "ttt"),
                        true, 33},
        AudioIntakeCase{"short_14_bytes", RecordingPeer::ShortAudioPayload("JKUA", 400, 0x41101F40, "gg"), false, 0}),
    [](const testing::TestParamInfo<AudioIntakeCase>& i) { return std::string(i.param.name); });

TEST_F(DirectPlayback, VideoWhoseLengthDoesNotFitIsDropped)
{
    Configured();
    const std::string p = RecordingPeer::VideoPayload(0, 1, true, peers::VideoInfoWord(2, 25), 0, "abcd", 5);
    player->OnMediaData(reinterpret_cast<const uint8_t*>(p.data()), uint32_t(p.size()), pbcmd::kTagPBVD);
    EXPECT_EQ(player->Queues().VideoCount(), 0u);
    EXPECT_NE(log.Text().find("does not hold its picture; dropped"), std::string::npos);
}

TEST_F(DirectPlayback, TimeBasesComeFromTheFirstFrameOfEachKind)
{
    PBNetTimings t = FastTimings();
    t.clock = [] { return uint32_t(100000); };
    Configured(kCamera, t);
    const std::string v1 = RecordingPeer::VideoPayload(2500, 1, true, peers::VideoInfoWord(2, 25), 0, "x");
    const std::string v2 = RecordingPeer::VideoPayload(9000, 2, false, peers::VideoInfoWord(2, 25), 0, "x");
    const std::string a1 = RecordingPeer::ExtAudioPayload("UABP", 700, 0, 0, 0, "");
    player->OnMediaData(reinterpret_cast<const uint8_t*>(v1.data()), uint32_t(v1.size()), pbcmd::kTagPBVD);
    player->OnMediaData(reinterpret_cast<const uint8_t*>(v2.data()), uint32_t(v2.size()), pbcmd::kTagPBVD);
    player->OnMediaData(reinterpret_cast<const uint8_t*>(a1.data()), uint32_t(a1.size()), pbcmd::kTagPBAU);
    EXPECT_EQ(player->GetVideoTimeBase(), 100000 - 2500);
    EXPECT_EQ(player->GetAudioTimeBase(), 100000 - 700);
    EXPECT_EQ(player->Queues().VideoCount(), 2u);
}

}  // namespace
