// Talk and listen of a view against the simulated media server: the captured tone goes out as
// talk packets that the server decodes back to the tone, the server's GSM and G.729 audio is
// played out as its tone, and the talk requests follow the server's answers.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
}
#include <gsm/gsm.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AIOMgr.h"
#include "AudioFormat.h"
#include "AudioSource.h"
#include "LogFile.h"
#include "RealPlayInfo.h"
#include "StreamConnection.h"
#include "audio_test_util.h"
#include "media_peer.h"
#include "message_box_watcher.h"
#include "talk_peer.h"

using namespace audiotest;

namespace {

// Polls done every 5 ms and checks it at least once, even with a timeout of 0. The unsigned tick
// subtraction stays right when GetTickCount wraps.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs = 20000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// The message boxes of a case, seen and answered OK.
std::unique_ptr<boxwatch::MessageBoxWatcher> g_boxes;

std::vector<std::string> Boxes() { return g_boxes->Texts(); }

// Both texts are compared whole with the boxes that were seen, so they must keep their exact
// bytes. This one has an ASCII comma, the next a full-width one.
const char kTimeoutText[] = "请求超时,请确认与服务器的连接";
const char kBusyText[] = "音频连接失败，该客户已有连接";

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<uint8_t> GsmBlock(gsm enc, double hz, size_t first)
{
    // 1600 samples are ten GSM frames of 160 samples and 33 bytes, so a block is 330 bytes and
    // lasts 200 ms at 8,000 Hz. The encoder comes from the caller because its state runs on from
    // block to block; first does the same for the phase of the sine.
    std::vector<int16_t> pcm = Tone(hz, 1600, 8000, first);
    std::vector<uint8_t> out(330);
    for (int f = 0; f < 10; ++f) gsm_encode(enc, &pcm[f * 160], &out[f * 33]);
    return out;
}

std::vector<uint8_t> G729Block(bcg729EncoderChannelContextStruct* enc, double hz, size_t first)
{
    // 1440 samples are 18 frames of 80 samples and 10 bytes, so a block is 180 bytes and lasts 180
    // ms. The fixed 10-byte stride ignores len, which holds because the callers create the encoder
    // with voice activity detection off.
    std::vector<int16_t> pcm = Tone(hz, 1440, 8000, first);
    std::vector<uint8_t> out(180);
    for (int f = 0; f < 18; ++f) {
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[f * 80], &out[f * 10], &len);
    }
    return out;
}

// One view's parts: its parameters, its stream connection to a media peer and its audio source.
struct View {
    MediaPeer media;
    // Refers to media, so it has to be declared after it.
    TalkPeer talk{media};
    RealPlayInfo info{nullptr};
    std::unique_ptr<CStreamConnection> conn;
    std::unique_ptr<AudioSource> source;

    // Connects to the peer and waits for the hello; the source is given the engine.
    bool Open(CAIOMgr* engine, DWORD talkWaitMs)
    {
        // The early returns leave conn or source null; the destructor copes with both.
        if (!media.Start()) return false;
        talk.Start();
        info.SetServer(media.Port(), "127.0.0.1");
        CopyTextField(info.openKey, sizeof info.openKey, "12345");
        CopyTextField(info.cameraId, sizeof info.cameraId, "camera-1");
        // The listen thread ends when this is 0, and StartListen does not take the engine unless
        // the mode is set up, so both are set before the source exists.
        info.inUse = 1;
        info.mode = RealPlayInfo::kModeSetUp;
        conn = std::make_unique<CStreamConnection>(&info, TcpTimings(), talkWaitMs);
        if (conn->Connect() != 1) return false;
        // Once the hello has arrived, the peer has its connection 0, to which the tests send their
        // audio.
        if (!media.WaitForReceived(0, 61, 10000)) return false;  // the hello
        source = std::make_unique<AudioSource>();
        source->SetAIOMgr(engine);
        // The session is handed over as raw pointers to info and conn, so the source must not
        // outlive either of them.
        source->SetSession(&info, conn.get());
        return true;
    }
    // Tears down against the order of Open: the source first, because it holds pointers to conn
    // and info, then the connection, then talk, which refers to media, and media last.
    ~View()
    {
        source.reset();
        if (conn) conn->Disconnect();
        conn.reset();
        talk.Stop();
        media.Stop();
    }
};

class AudioSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_boxes = std::make_unique<boxwatch::MessageBoxWatcher>();
        // The capture file must exist before a microphone is opened. It holds 60 seconds of a
        // 1,000 Hz tone, the frequency that the talk cases look for.
        ASSERT_TRUE(PrepareCapture(1000, 60));
        engine = std::make_unique<CAIOMgr>();
        ASSERT_EQ(engine->Start(1), 1);
    }
    void TearDown() override
    {
        // The views go first because each source was given a raw pointer to the engine. The
        // watcher goes last, so a message box raised during the teardown is still answered.
        views.clear();
        engine.reset();
        g_boxes.reset();
    }
    View& NewView(DWORD talkWaitMs = 400)
    {
        // Views are held by pointer so that a View& handed out earlier stays valid when the vector
        // grows, as in the case with two views.
        views.push_back(std::make_unique<View>());
        // EXPECT is used because the fatal ASSERT macros need a function that returns void; a
        // failed Open therefore does not end the test here.
        EXPECT_TRUE(views.back()->Open(engine.get(), talkWaitMs));
        return *views.back();
    }
    // Stops playback so the device's file is complete, then reads the played samples.
    std::vector<std::string> StopAndListFiles()
    {
        engine->Stop();
        return PlayFiles();
    }

    std::unique_ptr<CAIOMgr> engine;
    std::vector<std::unique_ptr<View>> views;
};

}  // namespace

TEST_F(AudioSourceTest, CapturedToneReachesTheServerAsTalkPackets)
{
    View& v = NewView();
    v.talk.SetAnswer(1, TalkPeer::kAcceptStatus1);
    // The off request is accepted with the other accepting status, so this case covers both of
    // them.
    v.talk.SetAnswer(0, TalkPeer::kAcceptStatus3);
    ASSERT_TRUE(v.source->OpenTalk());
    EXPECT_TRUE(v.source->IsTalking());
    EXPECT_EQ(engine->GetLiveAudio(), 1);
    ASSERT_TRUE(v.talk.WaitForTalkPackets(15, 20000));
    ASSERT_TRUE(v.source->CloseTalk());
    // Counted after CloseTalk has returned. A packet already on its way may still raise the count
    // by one, so the final count is taken 400 ms later and must then stay put.
    const size_t sent = v.talk.TalkPacketCount();
    Sleep(400);
    EXPECT_LE(v.talk.TalkPacketCount(), sent + 1) << "at most one packet was on its way";
    const size_t final = v.talk.TalkPacketCount();
    Sleep(300);
    EXPECT_EQ(v.talk.TalkPacketCount(), final);
    EXPECT_EQ(v.talk.TalkRequests(), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(Boxes().empty());

    // Layout of every packet.
    const std::vector<std::string> packets = v.talk.TalkPackets();
    uint32_t lastTs = 0;
    // Taken after the packets were copied, so now - ts is a small number. A tick later than now
    // would wrap to a huge unsigned value and fail the check below.
    const uint32_t now = GetTickCount();
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        // A packet is 17 header bytes and one 330-byte GSM block: 5 bytes of mark, 4 of tag, the
        // tick at offset 9 and the format at offset 13.
        ASSERT_EQ(p.size(), 347u);
        EXPECT_EQ(p.substr(0, 5), std::string("DMCT\x0E", 5));
        EXPECT_EQ(p.substr(5, 4), "XPUA");
        EXPECT_EQ(p.substr(13, 4), std::string("\x40\x1F\x10\x41", 4));
        uint32_t ts;
        std::memcpy(&ts, p.data() + 9, 4);
        EXPECT_LT(now - ts, 60000u) << "the sender's tick when the packet was built";
        if (i > 0) {
            // The signed difference keeps the order right across a wrap of the tick; two packets
            // may carry the same tick.
            EXPECT_GE(int32_t(ts - lastTs), 0);
        }
        lastTs = ts;
    }
    EXPECT_EQ(v.talk.MalformedTalkPackets(), 0u);
    // What the server hears: the tone, with no silent frame in any packet.
    const std::vector<int16_t> heard = v.talk.DecodedTalk();
    // Each 330-byte block decodes to ten frames of 160 samples.
    ASSERT_EQ(heard.size(), packets.size() * 1600);
    size_t quiet = 0;
    // Goes through the talk in 20 ms frames and leaves out the first. A sine of amplitude 8000 has
    // an RMS of about 5657, so a frame under 2000 has lost its tone.
    for (size_t i = 160; i + 160 <= heard.size(); i += 160)
        if (Rms(&heard[i], 160) < 2000) ++quiet;
    EXPECT_EQ(quiet, 0u);
    EXPECT_NEAR(DominantFrequency(heard), 1000, 20);
}

struct TalkOnCase {
    const char* name;
    int32_t answer;
    bool accepted;
    const char* box;  // message shown, or null
};
// Runs one talk-on request per answer of the server, on a fresh view and engine each time.
class TalkOnTest : public AudioSourceTest, public testing::WithParamInterface<TalkOnCase> {};
TEST_P(TalkOnTest, FollowsTheServersAnswer)
{
    View& v = NewView();
    v.talk.SetAnswer(1, GetParam().answer);
    EXPECT_EQ(v.source->OpenTalk(), GetParam().accepted);
    EXPECT_EQ(v.source->IsTalking(), GetParam().accepted);
    // Exactly one request: a refusal or a timeout leads neither to a retry nor to a talk-off.
    EXPECT_EQ(v.talk.TalkRequests(), (std::vector<int32_t>{1}));
    if (GetParam().box) {
        EXPECT_EQ(Boxes(), (std::vector<std::string>{GetParam().box}));
    } else {
        EXPECT_TRUE(Boxes().empty());
    }
    if (GetParam().accepted) {
        EXPECT_TRUE(v.talk.WaitForTalkPackets(3, 20000));
    } else {
        // A packet carries 200 ms of audio, so a microphone left running would have filled two
        // blocks in this time.
        Sleep(500);
        EXPECT_EQ(v.talk.TalkPacketCount(), 0u) << "a refused talk sends no audio";
    }
}
INSTANTIATE_TEST_SUITE_P(Answers, TalkOnTest,
                         testing::Values(TalkOnCase{"Status1", TalkPeer::kAcceptStatus1, true, nullptr},
                                         TalkOnCase{"Status3", TalkPeer::kAcceptStatus3, true, nullptr},
                                         TalkOnCase{"Busy", TalkPeer::kBusyStatus2, false, kBusyText},
                                         TalkOnCase{"NoAnswer", TalkPeer::kNoAnswer, false, kTimeoutText}),
                         [](const testing::TestParamInfo<TalkOnCase>& i) { return std::string(i.param.name); });

// The parameter is the server's answer to the talk-off request; the talk-on before it is accepted.
class FailedTalkOffTest : public AudioSourceTest, public testing::WithParamInterface<int32_t> {};
TEST_P(FailedTalkOffTest, StillStopsTheMicrophone)
{
    View& v = NewView();
    v.talk.SetAnswer(1, TalkPeer::kAcceptStatus1);
    v.talk.SetAnswer(0, GetParam());
    ASSERT_TRUE(v.source->OpenTalk());
    ASSERT_TRUE(v.talk.WaitForTalkPackets(3, 20000));
    // CloseTalk reports the server's refusal or silence, yet the talk state and the microphone
    // must be off all the same.
    EXPECT_FALSE(v.source->CloseTalk()) << "the server did not agree";
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(v.source->IsTalking());
    const size_t n = v.talk.TalkPacketCount();
    // Long enough for three blocks of 200 ms, had the capture gone on.
    Sleep(600);
    EXPECT_EQ(v.talk.TalkPacketCount(), n) << "no audio goes out after a failed talk-off";
}
INSTANTIATE_TEST_SUITE_P(Answers, FailedTalkOffTest, testing::Values(TalkPeer::kBusyStatus2, TalkPeer::kNoAnswer));

TEST_F(AudioSourceTest, ALateTalkNoticeDoesNotAnswerTheNextRequest)
{
    View& v = NewView(300);
    // The answer comes after the 300 ms wait has given up.
    v.talk.SetAnswer(1, TalkPeer::kAcceptStatus1, 700);
    // The wait gives up after about 300 ms and the answer is sent at 700 ms. The sleep below ends
    // at about 1000 ms, when the notice has come in with no request waiting.
    EXPECT_FALSE(v.source->OpenTalk());
    Sleep(700);  // the late answer has arrived now
    v.talk.SetAnswer(1, TalkPeer::kNoAnswer);
    EXPECT_FALSE(v.source->OpenTalk()) << "the stale answer must not accept this request";
    // An unsolicited notice while nobody waits is no answer either.
    ASSERT_TRUE(v.media.SendPayload(v.media.Connections() - 1, MediaPeer::NoticePayload(TalkPeer::kAcceptStatus1, 0)));
    Sleep(200);
    EXPECT_FALSE(v.source->OpenTalk());
    // One timeout box for each of the three failed requests, so none of them was taken for
    // accepted or busy.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kTimeoutText, kTimeoutText, kTimeoutText}));
    Sleep(300);
    EXPECT_EQ(v.talk.TalkPacketCount(), 0u);
    // A request that is answered still works.
    v.talk.SetAnswer(1, TalkPeer::kAcceptStatus1);
    EXPECT_TRUE(v.source->OpenTalk());
}

TEST_F(AudioSourceTest, AnUnansweredRequestWaitsTheFullFiveSeconds)
{
    View& v = NewView(5000);  // the real answer wait
    v.talk.SetAnswer(1, TalkPeer::kNoAnswer);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(v.source->OpenTalk());
    // The 100 ms of slack allow for the coarse steps of GetTickCount.
    EXPECT_GE(GetTickCount() - start, 4900u);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kTimeoutText}));
}

// Both sources share one engine and therefore one microphone, so closing the talk of one must
// detach that source and leave the capture running for the other.
TEST_F(AudioSourceTest, ViewsOfOneSessionDoNotSilenceEachOther)
{
    View& a = NewView();
    View& b = NewView();
    // No answers are set here, so the peer's default answer has to be an accepting one.
    ASSERT_TRUE(a.source->OpenTalk());
    ASSERT_TRUE(b.source->OpenTalk());
    ASSERT_TRUE(a.talk.WaitForTalkPackets(3, 20000));
    ASSERT_TRUE(b.talk.WaitForTalkPackets(3, 20000));
    ASSERT_TRUE(a.source->CloseTalk());
    const size_t aStopped = a.talk.TalkPacketCount(), bNow = b.talk.TalkPacketCount();
    // Five more packets take about a second of captured audio, which also gives a stray packet of
    // the closed view time to show up in the check below.
    EXPECT_TRUE(b.talk.WaitForTalkPackets(bNow + 5, 20000)) << "the other view keeps talking";
    EXPECT_EQ(a.talk.TalkPacketCount(), aStopped);
    EXPECT_NEAR(DominantFrequency(b.talk.DecodedTalk()), 1000, 20);
}

// One kind of server audio: the tag it travels under, its codec and its tone. When gsm is false,
// the block is G.729.
struct ListenCase {
    const char* name;
    const char* wireTag;  // "XPUA", "JKUA" or "XEUA"
    bool gsm;
    double hz;
};
class ListenTest : public AudioSourceTest, public testing::WithParamInterface<ListenCase> {};
TEST_P(ListenTest, ServerAudioIsPlayedAsItsTone)
{
    const ListenCase c = GetParam();
    View& v = NewView();
    ASSERT_EQ(v.source->StartListen(), 1);
    EXPECT_TRUE(v.source->HasListenThread());
    EXPECT_EQ(engine->GetLiveAudio(), 1);
    const int frames = 8;
    const uint32_t format = c.gsm ? audio::kTalkFormat : audio::MakeFormat(audio::kCodecG729, 1, 16, 8000);
    // Play time of one block, used as the step between timestamps: 1600 samples are 200 ms, 1440
    // samples are 180 ms.
    const uint32_t blockMs = c.gsm ? 200 : 180;
    gsm genc = gsm_create();
    bcg729EncoderChannelContextStruct* genc729 = initBcg729EncoderChannel(0);
    for (int i = 0; i < frames; ++i) {
        // Sample offset of the block within the tone. For the third GSM block it is 3200, so the
        // sine runs on without a jump at the block edges.
        const size_t first = size_t(i) * (c.gsm ? 1600 : 1440);
        const std::string data = Bytes(c.gsm ? GsmBlock(genc, c.hz, first) : G729Block(genc729, c.hz, first));
        // The extended payload also carries the length of its data; the two short tags share the
        // plain form.
        const std::string payload = std::string(c.wireTag) == "XEUA"
                                        ? MediaPeer::AudioExtPayload(i * blockMs, format, uint32_t(data.size()), 0, data)
                                        : MediaPeer::AudioPayload(c.wireTag, i * blockMs, format, data);
        ASSERT_TRUE(v.media.SendPayload(0, payload));
    }
    gsm_destroy(genc);
    closeBcg729EncoderChannel(genc729);
    // Held back for the play-out delay, then one frame per pass.
    ASSERT_TRUE(WaitFor([&] { return v.info.queues.AudioCount() == 0 && engine->GetPlayQueueSize() == 0; }));
    // Checked after the queues are empty, because the count of written blocks is also 0 before
    // anything has been played.
    ASSERT_TRUE(WaitFor([&] { return engine->GetWrittenBlocks() == 0; }));
    EXPECT_EQ(engine->GetDroppedBlocks(), 0u);
    const std::vector<std::string> files = StopAndListFiles();
    // All frames decode from one codec, so playback at 8,000 Hz is opened once and leaves a single
    // file.
    ASSERT_EQ(files.size(), 1u);
    const std::vector<int16_t> played = ToSamples(ReadFileBytes(files[0]));
    // Counts loud 20 ms chunks: 8 GSM blocks make 80 and must give at least 78, 8 G.729 blocks
    // make 72 and must give at least 70. The two spare chunks allow for the edges of the tone.
    EXPECT_GE(LoudChunks(played), size_t(frames) * blockMs / 20 - 2);
    EXPECT_NEAR(DominantFrequency(TrimSilence(played)), c.hz, c.hz * 0.02);
}
INSTANTIATE_TEST_SUITE_P(Frames, ListenTest,
                         testing::Values(ListenCase{"GsmShort", "XPUA", true, 1000.0},
                                         ListenCase{"G729Short", "JKUA", false, 700.0},
                                         ListenCase{"GsmExtended", "XEUA", true, 450.0}),
                         [](const testing::TestParamInfo<ListenCase>& i) { return std::string(i.param.name); });

TEST_F(AudioSourceTest, ListenAlternatingCodecsReopensPlayback)
{
    View& v = NewView();
    v.source->StartListen();
    gsm genc = gsm_create();
    bcg729EncoderChannelContextStruct* genc729 = initBcg729EncoderChannel(0);
    for (int i = 0; i < 4; ++i) {
        const bool isGsm = i % 2 == 0;
        const std::string data = Bytes(isGsm ? GsmBlock(genc, 500, i * 1600) : G729Block(genc729, 1300, i * 1440));
        const uint32_t format = isGsm ? audio::kTalkFormat : audio::MakeFormat(audio::kCodecG729, 1, 16, 8000);
        // Both codecs go out under the same tag, so the listener has to choose the decoder by the
        // format field. The timestamps are 600 ms apart, longer than either block.
        ASSERT_TRUE(v.media.SendPayload(0, MediaPeer::AudioPayload("XPUA", i * 600, format, data)));
    }
    gsm_destroy(genc);
    closeBcg729EncoderChannel(genc729);
    // The engine counts one opening before any audio arrives, and each of the four codec changes
    // adds one. Both codecs decode to the same PCM format, so it is the change of codec that
    // reopens the device.
    ASSERT_TRUE(WaitFor([&] { return engine->GetPlayOpens() == 5u; }));
    ASSERT_TRUE(WaitFor([&] { return engine->GetPlayQueueSize() == 0 && engine->GetWrittenBlocks() == 0; }));
    const std::vector<std::string> files = StopAndListFiles();
    ASSERT_EQ(files.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const double hz = i % 2 == 0 ? 500 : 1300;
        EXPECT_NEAR(DominantFrequency(TrimSilence(ToSamples(ReadFileBytes(files[i])))), hz, hz * 0.03) << files[i];
    }
}

TEST_F(AudioSourceTest, ListenWaitsWhileAPlayerHoldsTheEngine)
{
    View& v = NewView();
    v.source->StartListen();
    // Set after StartListen, because that call itself makes the engine live.
    engine->SetLiveAudio(0);  // a playback player takes the engine
    gsm genc = gsm_create();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(v.media.SendPayload(0, MediaPeer::AudioPayload("XPUA", i * 200, audio::kTalkFormat,
                                                                   Bytes(GsmBlock(genc, 800, i * 1600)))));
    gsm_destroy(genc);
    ASSERT_TRUE(WaitFor([&] { return v.info.queues.AudioCount() == 3; }));
    // Longer than the 600 ms of audio in the three blocks, so a thread that ignored the flag would
    // have taken frames by now.
    Sleep(1000);
    EXPECT_EQ(v.info.queues.AudioCount(), 3u) << "queued audio waits";
    // Still just the opening made before any audio, so nothing has reached the device.
    EXPECT_EQ(engine->GetPlayOpens(), 1u);
    EXPECT_TRUE(v.source->HasListenThread());
    engine->SetLiveAudio(1);  // the player is released
    EXPECT_TRUE(WaitFor([&] { return v.info.queues.AudioCount() == 0 && engine->GetPlayOpens() == 2u; }));
}

TEST_F(AudioSourceTest, ListenThreadEndsWhenTheViewIsNoLongerInUse)
{
    View& v = NewView();
    v.source->StartListen();
    ASSERT_TRUE(v.source->HasListenThread());
    v.info.inUse = 0;
    // Clearing inUse is enough to end the thread, without a StopListen; the thread notices it by
    // itself, hence the polling.
    ASSERT_TRUE(WaitFor([&] { return !v.source->HasListenThread(); }));
    v.info.inUse = 1;
    v.source->StopListen();
    v.source->StartListen();  // a new thread
    EXPECT_TRUE(v.source->HasListenThread());
    gsm genc = gsm_create();
    ASSERT_TRUE(v.media.SendPayload(0, MediaPeer::AudioPayload("XPUA", 0, audio::kTalkFormat,
                                                               Bytes(GsmBlock(genc, 800, 0)))));
    gsm_destroy(genc);
    // The second opening is caused by the first frame, which shows that the restarted thread takes
    // audio from the same queue.
    EXPECT_TRUE(WaitFor([&] { return engine->GetPlayOpens() == 2u; })) << "the new thread plays";
    v.source->StopListen();
    EXPECT_TRUE(WaitFor([&] { return !v.source->HasListenThread(); }));
    EXPECT_FALSE(v.source->IsListening());
}

TEST_F(AudioSourceTest, AudioOfOtherTagsIsTakenAndDropped)
{
    View& v = NewView();
    v.source->StartListen();
    gsm genc = gsm_create();
    const std::vector<uint8_t> block = GsmBlock(genc, 800, 0);
    gsm_destroy(genc);
    // The frames below are put straight into the queue and none comes over the connection, so the
    // time base is set by hand, to one second ago.
    v.info.audioTimeBase = int32_t(GetTickCount()) - 1000;
    for (uint32_t tag : {stream::kTagPlaybackAudio, stream::kTagVideo}) {
        AudioFrame* f = v.info.queues.GetAudioBuffer(330);
        ASSERT_NE(f, nullptr);
        f->tag = tag;
        // Format and data are those of a playable GSM block, so the tag is the one reason left for
        // dropping the frame.
        f->format = audio::kTalkFormat;
        std::copy(block.begin(), block.end(), f->data.begin());
        ASSERT_TRUE(v.info.queues.PushAudio(f));
    }
    ASSERT_TRUE(WaitFor([&] { return v.info.queues.AudioCount() == 0; }));
    // Gives a frame that was wrongly passed on time to reach the play thread before the counts are
    // read.
    Sleep(200);
    EXPECT_EQ(engine->GetPlayQueueSize(), 0u);
    EXPECT_EQ(engine->GetPlayOpens(), 1u) << "nothing was played";
}

TEST_F(AudioSourceTest, StartsOnlyActOnAViewThatIsSetUp)
{
    View& v = NewView();
    // Cleared first, so that a later value of 1 proves that a start call took the engine.
    engine->SetLiveAudio(0);
    v.info.mode = RealPlayInfo::kModeNotSetUp;
    v.source->StartListen();
    EXPECT_EQ(engine->GetLiveAudio(), 0) << "a view not set up does not take the engine";
    v.source->StopListen();
    v.info.mode = RealPlayInfo::kModeSetUp;
    v.source->StartTalk();
    EXPECT_EQ(engine->GetLiveAudio(), 1);
    // SetSession marks both stopped again.
    v.source->SetSession(&v.info, v.conn.get());
    EXPECT_FALSE(v.source->IsTalking());
    EXPECT_FALSE(v.source->IsListening());
}

TEST_F(AudioSourceTest, SendTalkDataSendsOnlyWholeBlocksWhileTalking)
{
    View& v = NewView();
    // The first byte is 0xD0 and the rest are 0; it must turn up at offset 17 of the packet, right
    // behind the header.
    uint8_t block[330] = {0xD0};
    AudioSource::SendTalkData(v.source.get(), block, 330);  // talk is stopped
    v.source->StartTalk();
    engine->SetTalkCallback(v.source.get(), nullptr);  // only the direct calls below send
    // These three calls each break one condition: a block one byte short, no data, no source. With
    // the call made before StartTalk, four calls must send nothing and just the last one may.
    AudioSource::SendTalkData(v.source.get(), block, 329);
    AudioSource::SendTalkData(v.source.get(), nullptr, 330);
    AudioSource::SendTalkData(nullptr, block, 330);
    AudioSource::SendTalkData(v.source.get(), block, 330);
    ASSERT_TRUE(v.talk.WaitForTalkPackets(1, 5000));
    Sleep(200);
    ASSERT_EQ(v.talk.TalkPacketCount(), 1u);
    EXPECT_EQ(v.talk.TalkPackets()[0].substr(17, 1), std::string("\xD0", 1));
}

TEST_F(AudioSourceTest, FramesWaitInTheEngineWhenItsPlayThreadCannotBeReached)
{
    // The log is a local object behind a global pointer, so the pointer is cleared before this
    // scope ends, and after the listen thread is gone.
    CLogFile log("LOG", "Quellor.log", 10000);
    g_logFile = &log;
    View& v = NewView();
    engine->StopPlay();  // no play thread: message 1075 cannot be posted
    v.source->StartListen();
    gsm genc = gsm_create();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(v.media.SendPayload(0, MediaPeer::AudioPayload("XPUA", i * 200, audio::kTalkFormat,
                                                                   Bytes(GsmBlock(genc, 800, i * 1600)))));
    gsm_destroy(genc);
    // The frames have moved from the view's queue to the engine's although no message could be
    // posted, so a failed post neither loses a frame nor puts it back.
    ASSERT_TRUE(WaitFor([&] { return engine->GetPlayQueueSize() == 3u; }));
    EXPECT_EQ(v.info.queues.AudioCount(), 0u);
    v.source->StopListen();
    ASSERT_TRUE(WaitFor([&] { return !v.source->HasListenThread(); }));
    g_logFile = nullptr;
    EXPECT_EQ(CountOf(ReadFileBytes(log.Path()), "观看视频播放时，发送音频失败"), 1u) << "logged once per run of failures";
    // The frames are still there for the next messages.
    ASSERT_EQ(engine->StartPlay(), 1);
    // The messages for these frames were never delivered, so one is posted by hand for each of the
    // three. The openings then are the first start, this StartPlay and the one for the GSM audio.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostThreadMessageA(engine->GetPlayThreadId(), WM_AIO_PLAYQUEUE, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return engine->GetPlayQueueSize() == 0 && engine->GetPlayOpens() == 3u; }));
}
