// Talk and listen of a live view through the exports. The ALSA devices of the test run are
// backed by files (tests/sdk/audio/file_devices.asoundrc): the microphone reads capture.raw, the
// speakers write play_*.raw, so the test speaks a tone that the media server decodes from the
// talk packets, and hears the tone that the media server sends as listen audio.
#include "audio_test_util.h"
#include "live_test_util.h"

namespace livetest {
namespace {

using namespace audiotest;

constexpr double kTalkHz = 500.0;   // spoken into the microphone
constexpr double kListenHz = 440.0; // sent by the media server

class LiveAudioTest : public LiveFixture {
protected:
    // The audio engine opens its capture device when the session connects.
    void BeforeConnect() override { ASSERT_TRUE(PrepareCapture(kTalkHz, 120.0)); }
};

TEST_F(LiveAudioTest, TalkRoundTripReachesTheServerAndStopsWithTheClose)
{
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(VELK_VIEW_OpenAudioTalk(session, view));
    EXPECT_EQ(platform.Talk().TalkRequests(), std::vector<int32_t>{1});
    ASSERT_TRUE(platform.Talk().WaitForTalkPackets(10, 15000)) << "no talk audio at the server";
    EXPECT_TRUE(VELK_VIEW_OpenAudioTalk(session, view)) << "talk already on";
    EXPECT_EQ(platform.Talk().TalkRequests().size(), 1u);

    ASSERT_TRUE(VELK_VIEW_CloseAudioTalk(session, view));
    EXPECT_EQ(platform.Talk().TalkRequests(), (std::vector<int32_t>{1, 0}));
    Sleep(200);  // packets on their way when the close returned
    const size_t packets = platform.Talk().TalkPacketCount();
    Sleep(800);
    EXPECT_EQ(platform.Talk().TalkPacketCount(), packets) << "talk audio after the close";

    for (const std::string& p : platform.Talk().TalkPackets()) {
        ASSERT_EQ(p.size(), 347u);
        EXPECT_EQ(p.substr(0, 5), std::string("DMCT\x0E", 5));
    }
    EXPECT_EQ(platform.Talk().MalformedTalkPackets(), 0u);
    const std::vector<int16_t> heard = TrimSilence(platform.Talk().DecodedTalk());
    ASSERT_GE(heard.size(), 1600u) << "the server heard no tone";
    EXPECT_NEAR(DominantFrequency(heard), kTalkHz, kTalkHz * 0.03);
    EXPECT_TRUE(MessageBoxes::Get().Texts().empty());
}

TEST_F(LiveAudioTest, ListenRoundTripPlaysTheServersAudio)
{
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(VELK_VIEW_OpenAudioListen(session, view));
    EXPECT_TRUE(VELK_VIEW_OpenAudioListen(session, view)) << "listen already on";
    // At least two seconds of the server's tone reach the speakers.
    ASSERT_TRUE(WaitFor(
        [] {
            const std::vector<std::string> files = PlayFiles();
            size_t bytes = 0;
            for (const std::string& f : files) bytes += ReadFileBytes(f).size();
            return bytes >= 2 * 16000;
        },
        20000))
        << "nothing was played";
    ASSERT_TRUE(VELK_VIEW_CloseAudioListen(session, view));
    std::string played;
    for (const std::string& f : PlayFiles()) played += ReadFileBytes(f);
    const std::vector<int16_t> samples = TrimSilence(ToSamples(played));
    ASSERT_GE(samples.size(), 8000u);
    EXPECT_NEAR(DominantFrequency(samples), kListenHz, kListenHz * 0.03);
    EXPECT_TRUE(platform.Talk().TalkRequests().empty()) << "listening asks the server nothing";
}

struct TalkAnswerCase {
    const char* name;
    int32_t answer;  // talk notice sub-code, or TalkPeer::kNoAnswer
    bool opened;
    const char* box;  // the message box shown, or null
};

class TalkAnswers : public LiveFixture, public testing::WithParamInterface<TalkAnswerCase> {};

TEST_P(TalkAnswers, OpenTalkFollowsTheServersAnswer)
{
    const TalkAnswerCase& c = GetParam();
    platform.Talk().SetAnswer(1, c.answer);
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    // A box shows only once the API lock and the view's lock are left.
    void* s = session;
    LockProbe probe([s, view] { VELK_VIEW_CloseAudioListen(s, view); });
    EXPECT_EQ(VELK_VIEW_OpenAudioTalk(session, view), c.opened);
    EXPECT_EQ(platform.Talk().TalkRequests(), std::vector<int32_t>{1});
    const std::vector<std::string> boxes = MessageBoxes::Get().Texts();
    if (c.box == nullptr) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.box);
        EXPECT_EQ(probe.Results(), std::vector<bool>{true}) << "a library lock was held while the box showed";
    }
    if (!c.opened) {
        // Talk stayed off: closing it asks the server nothing.
        EXPECT_TRUE(VELK_VIEW_CloseAudioTalk(session, view));
        EXPECT_EQ(platform.Talk().TalkRequests().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TalkAnswers,
    testing::Values(TalkAnswerCase{"Status1", TalkPeer::kAcceptStatus1, true, nullptr},
                    TalkAnswerCase{"Status3", TalkPeer::kAcceptStatus3, true, nullptr},
                    TalkAnswerCase{"Busy", TalkPeer::kBusyStatus2, false, "音频连接失败，该客户已有连接"},
                    TalkAnswerCase{"NoAnswer", TalkPeer::kNoAnswer, false, "请求超时,请确认与服务器的连接"}),
    [](const testing::TestParamInfo<TalkAnswerCase>& i) { return std::string(i.param.name); });

TEST_F(LiveAudioTest, StopEndsTalkAndListen)
{
    void* view = PlayingView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(VELK_VIEW_OpenAudioTalk(session, view));
    ASSERT_TRUE(VELK_VIEW_OpenAudioListen(session, view));
    ASSERT_TRUE(platform.Talk().WaitForTalkPackets(3, 15000));
    VELK_VIEW_StopRealPlay(session, view);
    ASSERT_TRUE(platform.Media().WaitForClientClose(0, 10000));
    // Everything the connection carried has been taken apart by the server...
    size_t sent = 0;
    for (const std::string& p : platform.Media().ReceivedPayloads(0))
        sent += p.size() > 4 && p.compare(0, 4, "DMCT") == 0 && uint8_t(p[4]) == 14;
    ASSERT_TRUE(WaitFor([&] { return platform.Talk().TalkPacketCount() == sent; }));
    // ...and no talk audio follows on another connection.
    Sleep(800);
    EXPECT_EQ(platform.Talk().TalkPacketCount(), sent);
    EXPECT_EQ(platform.Media().Connections(), 1u);
    // The view is idle again: talk and listen do nothing and ask nothing.
    EXPECT_TRUE(VELK_VIEW_CloseAudioTalk(session, view));
    EXPECT_EQ(platform.Talk().TalkRequests(), std::vector<int32_t>{1});
}

}  // namespace
}  // namespace livetest
