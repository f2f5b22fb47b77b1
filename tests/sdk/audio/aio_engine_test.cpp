// The audio engine on the file-backed ALSA devices: frames put into the play queue come out of
// the playback device as the expected tones, the queue and the device are bounded, and the
// captured tone reaches the talk callbacks as GSM blocks that decode back to it.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
}
#include <gsm/gsm.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AIOMgr.h"
#include "AudioFormat.h"
#include "FrameQueue.h"
#include "StreamFormat.h"
#include "audio_test_util.h"

using namespace audiotest;

namespace {

// Polls every 5 ms on the calling thread, so the condition must read values that are safe to read
// while the engine's threads run. The condition is tested before the clock, so one that already
// holds passes without any sleep.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs = 20000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0
        // and a reading of 0x10 give 32 ms.
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// Encoders that keep their state between blocks, like a real sender.
class GsmSender {
public:
    GsmSender() : m_gsm(gsm_create()) {}
    ~GsmSender() { gsm_destroy(m_gsm); }
    // 330 bytes: 200 ms of the tone, continuing where the last block ended.
    std::vector<uint8_t> Next(double hz)
    {
        // Passing the running sample offset keeps the phase of the tone across blocks. Restarting
        // at 0 for each block would put a jump at every block edge wherever the tone has no whole
        // number of cycles per block.
        std::vector<int16_t> pcm = Tone(hz, 1600, 8000, m_sample);
        m_sample += 1600;
        std::vector<uint8_t> out(330);
        // Each GSM frame turns 160 samples into 33 bytes, so the last one (f = 9) reads from
        // sample 1440 and writes from byte 297, filling the 330 bytes exactly.
        for (int f = 0; f < 10; ++f) gsm_encode(m_gsm, &pcm[f * 160], &out[f * 33]);
        return out;
    }

private:
    gsm m_gsm;
    size_t m_sample = 0;
};

class G729Sender {
public:
    // The 0 turns voice activity detection off, so each 10 ms frame is coded as a full 10 bytes.
    // The fixed output offsets in Next depend on that.
    G729Sender() : m_enc(initBcg729EncoderChannel(0)) {}
    ~G729Sender() { closeBcg729EncoderChannel(m_enc); }
    // 180 bytes: 180 ms of the tone.
    std::vector<uint8_t> Next(double hz)
    {
        std::vector<int16_t> pcm = Tone(hz, 1440, 8000, m_sample);
        m_sample += 1440;
        std::vector<uint8_t> out(180);
        // 18 frames of 80 samples make 1440 samples, or 180 ms at 8000 Hz, and 18 times 10 bytes
        // fill the 180-byte block.
        for (int f = 0; f < 18; ++f) {
            uint8_t len = 0;
            bcg729Encoder(m_enc, &pcm[f * 80], &out[f * 10], &len);
        }
        return out;
    }

private:
    bcg729EncoderChannelContextStruct* m_enc;
    size_t m_sample = 0;
};

// Sets used to the full size of the data. A test that later resizes the data has to adjust used as
// well, because the two are separate fields.
AudioFrame MakeFrame(uint32_t tag, uint32_t format, const std::vector<uint8_t>& data)
{
    AudioFrame f;
    f.tag = tag;
    f.timeStamp = 0;
    f.format = format;
    f.data = data;
    f.used = static_cast<uint32_t>(data.size());
    return f;
}

const uint32_t kG729Format = audio::MakeFormat(audio::kCodecG729, 1, 16, 8000);

// The frame must go in before the message: the play thread takes one frame per message, so a
// message that arrived first could find an empty queue. The engine has to be started, since
// posting needs the id of a running thread. A failed ASSERT here ends only this helper, not the
// test that called it.
void Post(CAIOMgr& engine, const AudioFrame& frame)
{
    ASSERT_TRUE(engine.AddPlayFrame(frame));
    ASSERT_TRUE(PostThreadMessageA(engine.GetPlayThreadId(), WM_AIO_PLAYQUEUE, 0, 0));
}

// Waits until every queued frame was taken and every written block came back.
void Drain(CAIOMgr& engine)
{
    // An empty queue alone is not enough, because blocks already handed to the device may still be
    // playing.
    ASSERT_TRUE(WaitFor([&] { return engine.GetPlayQueueSize() == 0 && engine.GetWrittenBlocks() == 0; }));
}

std::vector<int16_t> PlayedSamples(const std::string& file) { return ToSamples(ReadFileBytes(file)); }

// Wine hands the device its audio in 10 ms periods: at the start and the end of a stream the
// device may get up to one period of silence more, or the last period less, than was written.
// Within 20 ms (160 samples) a count of played blocks is still exact.
// Between two blocks that reach the device with a pause (the next frame came later, or a busy
// machine woke the play thread late) the device plays digital silence until the next block:
// runs of zero samples of 10 ms or more were not written by the engine and are not counted.
size_t WrittenSamples(const std::vector<int16_t>& s)
{
    // 80 samples are 10 ms at 8000 Hz, one device period.
    const size_t kRun = 80;
    size_t count = 0, zeros = 0;
    for (int16_t v : s) {
        if (v == 0) {
            ++zeros;
            continue;
        }
        // A run of zeros is judged only when the next non-zero sample ends it. 79 zeros inside a
        // tone count as written samples, while 80 or more count as none. So 1600 samples, a
        // 400-sample pause and another 1600 samples give 3200.
        if (zeros < kRun) count += zeros;
        zeros = 0;
        ++count;
    }
    // Zeros at the end of the file have no later sample to close the run, so they are judged here
    // by the same limit.
    if (zeros < kRun) count += zeros;
    return count;
}

// The tolerance of 160 samples is far below the shortest block used here (1440), so one block
// missing or played twice still fails.
void ExpectDuration(const std::vector<int16_t>& played, size_t expected)
{
    EXPECT_NEAR(double(WrittenSamples(played)), double(expected), 160.0) << "samples played";
}

// Collects talk blocks per context.
struct TalkSink {
    // The lock guards the blocks. The counters are atomic, so a waiting test can poll them without
    // it. A sink must outlive its registration with the engine, which is why most tests declare it
    // before the engine.
    std::mutex lock;
    std::vector<std::vector<uint8_t>> blocks;
    std::atomic<int> count{0};
    std::atomic<int> badLength{0};

    static void WINAPI Callback(void* context, const unsigned char* data, int length)
    {
        TalkSink* self = static_cast<TalkSink*>(context);
        // A block of the wrong length is only counted here and is still stored; the test checks
        // the counter later on its own thread.
        if (length != 330) ++self->badLength;
        std::lock_guard<std::mutex> g(self->lock);
        self->blocks.emplace_back(data, data + length);
        // Raised after the block is stored, so a test that sees a count of n finds at least n
        // blocks in the list.
        ++self->count;
    }
    // All blocks decoded as one stream.
    std::vector<int16_t> Decode()
    {
        std::lock_guard<std::mutex> g(lock);
        // One decoder serves all blocks because GSM decoding carries state from frame to frame. A
        // new one for each block would distort the block starts.
        gsm dec = gsm_create();
        std::vector<int16_t> out;
        for (auto& b : blocks)
            for (size_t f = 0; f + 33 <= b.size(); f += 33) {
                gsm_signal s[160];
                // gsm_decode returns 0 on success. A rejected frame adds no samples, so the result
                // comes out shorter than 1600 samples per block and a size check can notice it.
                if (gsm_decode(dec, &b[f], s) == 0) out.insert(out.end(), s, s + 160);
            }
        gsm_destroy(dec);
        return out;
    }
};

}  // namespace

TEST(AIOMgr, SecondStartDoesNothingAndReportsOne)
{
    ASSERT_TRUE(PrepareCapture(1000, 20));
    CAIOMgr engine;
    EXPECT_EQ(engine.GetLiveAudio(), 0);
    EXPECT_FALSE(engine.IsPlaying());
    ASSERT_EQ(engine.Start(1), 1);
    EXPECT_TRUE(engine.IsPlaying());
    EXPECT_TRUE(engine.IsRecording());
    EXPECT_NE(engine.GetPlayThreadId(), 0u);
    // Start itself opens the playback device once, in the default format, before any frame
    // arrives. The open counts in the other tests build on this 1.
    EXPECT_EQ(engine.GetPlayOpens(), 1u);
    EXPECT_TRUE(WaitFor([&] { return engine.GetCaptureOutstanding() == CAIOMgr::kCaptureBlocks; }));
    EXPECT_EQ(engine.Start(1), 1);
    EXPECT_EQ(engine.GetPlayOpens(), 1u) << "the second start opened nothing";
    engine.Stop();
    EXPECT_FALSE(engine.IsPlaying());
    EXPECT_FALSE(engine.IsRecording());
}

// The gsm flag picks the sender, the format and the tag together. The name becomes part of the
// test name, so it has to be unique and made of letters, digits or underscores.
struct CodecCase {
    const char* name;
    bool gsm;
    double hz;
};
class PlayCodecTest : public testing::TestWithParam<CodecCase> {};
TEST_P(PlayCodecTest, FramesComeOutAsTheirTone)
{
    const CodecCase c = GetParam();
    const int frames = 5;
    {
        // The engine lives in an inner scope so that it is destroyed, and the device closed,
        // before the played file is read.
        CAIOMgr engine;
        // The result is not checked: no capture is prepared, so Start reports the missing
        // microphone, while playback is all this test needs.
        engine.Start(1);
        ASSERT_TRUE(engine.IsPlaying());
        GsmSender gsm;
        G729Sender g729;
        for (int i = 0; i < frames; ++i) {
            AudioFrame f = c.gsm ? MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(c.hz))
                                 : MakeFrame(stream::kTagAudioKJ, kG729Format, g729.Next(c.hz));
            f.data.resize(f.data.size() + 9);  // the unused tail of a short-form payload
            // With the tail a GSM frame has 339 bytes and a G.729 frame 189. Nine bytes are less
            // than one coded frame of either codec, so the duration check below must still see
            // whole blocks and nothing more.
            f.used += 9;
            Post(engine, f);
        }
        Drain(engine);
        EXPECT_EQ(engine.GetPlayOpens(), 2u) << "default format, then the codec's";
        EXPECT_EQ(engine.GetDroppedBlocks(), 0u);
    }
    const std::vector<std::string> files = PlayFiles();
    // Two opens but one file with sound: nothing was played through the default-format open.
    ASSERT_EQ(files.size(), 1u);
    const std::vector<int16_t> played = PlayedSamples(files[0]);
    const size_t blockSamples = c.gsm ? 1600 : 1440;
    ExpectDuration(played, frames * blockSamples);
    EXPECT_NEAR(DominantFrequency(TrimSilence(played)), c.hz, c.hz * 0.02);
    // Catches holes that the dominant frequency would hide. Five GSM blocks are 8000 samples or 50
    // chunks, of which 48 must be loud; five G.729 blocks are 45 chunks, of which 43 must be.
    EXPECT_GE(LoudChunks(played), frames * blockSamples / 160 - 2);
}
INSTANTIATE_TEST_SUITE_P(Codecs, PlayCodecTest,
                         testing::Values(CodecCase{"Gsm", true, 1000.0}, CodecCase{"G729", false, 600.0},
                                         CodecCase{"GsmLow", true, 350.0}, CodecCase{"G729High", false, 1800.0}),
                         [](const testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

TEST(AIOMgr, AlternatingCodecsReopenPlaybackEachTime)
{
    // Two distinct tones show which codec's block ended up in which file.
    const double gsmHz = 500, g729Hz = 1200;
    {
        CAIOMgr engine;
        engine.Start(1);
        GsmSender gsm;
        G729Sender g729;
        for (int i = 0; i < 4; ++i) {
            Post(engine, i % 2 == 0 ? MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(gsmHz))
                                    : MakeFrame(stream::kTagAudioKJ, kG729Format, g729.Next(g729Hz)));
            Drain(engine);
            // The drain after each frame makes the count exact at this point: 2 after the first
            // frame, 5 after the fourth.
            EXPECT_EQ(engine.GetPlayOpens(), 2u + i);
        }
        // The same codec again keeps the device open.
        Post(engine, MakeFrame(stream::kTagAudioPX, kG729Format, g729.Next(g729Hz)));
        Drain(engine);
        // The frame before this one was G.729 too, but with a different tag, so the unchanged
        // count shows that the format and not the tag decides on reopening.
        EXPECT_EQ(engine.GetPlayOpens(), 5u);
    }
    const std::vector<std::string> files = PlayFiles();
    ASSERT_EQ(files.size(), 4u);
    for (size_t i = 0; i < files.size(); ++i) {
        const double hz = i % 2 == 0 ? gsmHz : g729Hz;
        const std::vector<int16_t> s = PlayedSamples(files[i]);
        // The files alternate from GSM. The last one holds two G.729 blocks, the fourth of the
        // loop and the extra one, hence 2 times 1440 = 2880.
        ExpectDuration(s, i % 2 == 0 ? 1600u : (i == 3 ? 2880u : 1440u));
        EXPECT_NEAR(DominantFrequency(TrimSilence(s)), hz, hz * 0.03) << files[i];
    }
}

TEST(AIOMgr, PlayQueueDropsThe101stFrameAndEachMessagePlaysOne)
{
    CAIOMgr engine;  // not started: nothing takes frames out yet
    GsmSender gsm;
    const AudioFrame f = MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(800));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(engine.AddPlayFrame(f)) << i;
    EXPECT_FALSE(engine.AddPlayFrame(f));
    EXPECT_EQ(engine.GetPlayQueueSize(), 100u);
    engine.Start(1);
    // The messages can only be sent after Start, when the play thread has an id. The 100 frames
    // queued earlier had none, so seven messages must leave 93.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(PostThreadMessageA(engine.GetPlayThreadId(), WM_AIO_PLAYQUEUE, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return engine.GetPlayQueueSize() == 93u; }));
    // The wait above could also succeed while the count is passing through 93 on its way down. The
    // pause gives the play thread time to take more if it were going to.
    Sleep(100);
    EXPECT_EQ(engine.GetPlayQueueSize(), 93u) << "one frame per message";
    EXPECT_TRUE(engine.AddPlayFrame(f));
}

TEST(AIOMgr, AtMostSixBlocksAreWrittenAtATime)
{
    GsmSender gsm;
    {
        CAIOMgr engine;
        engine.Start(1);
        // This first frame makes the device reopen for GSM and is drained, so the burst below
        // meets a device already open in the right format.
        Post(engine, MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(700)));
        Drain(engine);
        // Ten frames at once: their ten messages are queued before any block can come back
        // (the device's MM_WOM_DONE messages line up behind them), so six blocks are written
        // and the four decoded after them are dropped.
        for (int i = 0; i < 10; ++i) Post(engine, MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(700)));
        ASSERT_TRUE(WaitFor([&] { return engine.GetPlayQueueSize() == 0; }));
        // Only an upper bound can be checked here, since blocks may already have come back by the
        // time the queue is seen empty.
        EXPECT_LE(engine.GetWrittenBlocks(), 6);
        Drain(engine);
        EXPECT_EQ(engine.GetDroppedBlocks(), 4u);
    }
    const std::vector<std::string> files = PlayFiles();
    ASSERT_EQ(files.size(), 1u);
    ExpectDuration(PlayedSamples(files[0]), 7u * 1600);  // the first block and six more
}

struct TagCase {
    uint32_t tag;
    bool plays;
};
class PlayTagTest : public testing::TestWithParam<TagCase> {};
TEST_P(PlayTagTest, OnlyAudioTagsArePlayed)
{
    GsmSender gsm;
    {
        CAIOMgr engine;
        engine.Start(1);
        Post(engine, MakeFrame(GetParam().tag, audio::kTalkFormat, gsm.Next(900)));
        Drain(engine);
        // A tag that plays causes the second open, in the GSM format. Any other tag leaves just
        // the default open, though its frame is still taken from the queue, or Drain would time
        // out.
        EXPECT_EQ(engine.GetPlayOpens(), GetParam().plays ? 2u : 1u);
    }
    const std::vector<std::string> files = PlayFiles();
    if (GetParam().plays) {
        ASSERT_EQ(files.size(), 1u);
        ExpectDuration(PlayedSamples(files[0]), 1600u);
    } else {
        // The default open may or may not leave a file behind, so both no file and an empty one
        // count as silence.
        EXPECT_TRUE(files.empty() || ReadFileBytes(files[0]).empty()) << "no sound";
    }
}
INSTANTIATE_TEST_SUITE_P(Tags, PlayTagTest,
                         testing::Values(TagCase{stream::kTagAudioKJ, true}, TagCase{stream::kTagAudioPX, true},
                                         TagCase{stream::kTagAudioEX, true}, TagCase{stream::kTagPlaybackAudio, true},
                                         TagCase{stream::kTagVideo, false}, TagCase{stream::kTagCommand, false},
                                         TagCase{0, false}));

TEST(AIOMgr, AReusedFrameNeverReplaysStaleBytes)
{
    GsmSender gsm;
    const std::vector<uint8_t> good = gsm.Next(650);
    {
        CFrameQueue queue;
        AudioFrame* first = queue.GetAudioBuffer(330);
        ASSERT_NE(first, nullptr);
        std::copy(good.begin(), good.end(), first->data.begin());
        queue.FreeAudio(first);
        AudioFrame* reused = queue.GetAudioBuffer(33);  // a short frame in the same buffer
        // The test only means something if the pool returns the very same buffer, with the old 330
        // good bytes still behind the 33 new ones.
        ASSERT_EQ(reused, first);
        ASSERT_GE(reused->data.size(), 330u) << "the pooled vector still holds the old block";
        reused->tag = stream::kTagAudioPX;
        reused->format = audio::kTalkFormat;

        CAIOMgr engine;
        engine.Start(1);
        // The test never sets used itself, so the 33 comes from GetAudioBuffer. An engine that
        // went by the size of the vector instead would find a whole GSM block and play the old
        // tone.
        Post(engine, *reused);
        Drain(engine);
        EXPECT_EQ(engine.GetPlayOpens(), 1u) << "33 bytes are too few for a GSM block: nothing plays";
        queue.FreeAudio(reused);
        queue.ClearAudio();
    }
    EXPECT_TRUE(PlayFiles().empty() || ReadFileBytes(PlayFiles()[0]).empty());
}

class BadFormatTest : public testing::TestWithParam<uint32_t> {};
TEST_P(BadFormatTest, IsDroppedWithoutOpeningTheDevice)
{
    GsmSender gsm;
    {
        CAIOMgr engine;
        engine.Start(1);
        // The payload is a valid GSM block, so the format word is the only reason for the frame to
        // be refused.
        Post(engine, MakeFrame(stream::kTagAudioPX, GetParam(), gsm.Next(900)));
        Drain(engine);
        EXPECT_EQ(engine.GetPlayOpens(), 1u);
        // A good frame afterwards plays.
        Post(engine, MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(900)));
        Drain(engine);
        // The second open shows that the play thread survived the bad word and still handles the
        // next frame.
        EXPECT_EQ(engine.GetPlayOpens(), 2u);
    }
    ASSERT_EQ(PlayFiles().size(), 1u);
    ExpectDuration(PlayedSamples(PlayFiles()[0]), 1600u);
}
// The first six words keep codec 4 and spoil one other field each: channels 0 or 2, bits 0 or 8,
// rate 0 or 60000. The seventh changes the codec alone, and the last puts large values in every
// field.
INSTANTIATE_TEST_SUITE_P(Words, BadFormatTest,
                         testing::Values(audio::MakeFormat(4, 0, 16, 8000), audio::MakeFormat(4, 1, 0, 8000),
                                         audio::MakeFormat(4, 1, 16, 0), audio::MakeFormat(4, 1, 16, 60000),
                                         audio::MakeFormat(4, 2, 16, 8000), audio::MakeFormat(4, 1, 8, 8000),
                                         audio::MakeFormat(7, 1, 16, 8000), audio::MakeFormat(15, 15, 255, 65535)));

TEST(AIOMgr, WithoutAMicrophonePlaybackStillWorks)
{
    // No capture.raw: the capture device does not open.
    GsmSender gsm;
    TalkSink sink;
    {
        CAIOMgr engine;
        EXPECT_EQ(engine.Start(1), 0) << "capture failed and that is reported";
        EXPECT_FALSE(engine.IsRecording());
        ASSERT_TRUE(engine.IsPlaying()) << "playback keeps running";
        // Registering a callback without a running capture is allowed; the sink must simply stay
        // at zero.
        engine.SetTalkCallback(&sink, &TalkSink::Callback);
        for (int i = 0; i < 3; ++i) Post(engine, MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(1100)));
        Drain(engine);
        EXPECT_EQ(engine.Start(1), 0) << "a second start repeats the result";
    }
    EXPECT_EQ(sink.count.load(), 0);
    ASSERT_EQ(PlayFiles().size(), 1u);
    const std::vector<int16_t> s = PlayedSamples(PlayFiles()[0]);
    ExpectDuration(s, 3u * 1600);
    EXPECT_NEAR(DominantFrequency(TrimSilence(s)), 1100, 22);
}

TEST(AIOMgr, TalkBlocksCarryTheCapturedToneWithoutGaps)
{
    ASSERT_TRUE(PrepareCapture(1000, 60));
    TalkSink sink;
    CAIOMgr engine;
    ASSERT_EQ(engine.Start(1), 1);
    engine.SetTalkCallback(&sink, &TalkSink::Callback);
    // Each block holds 200 ms, so 20 blocks are 4 seconds of talk, well inside the 20-second limit
    // of WaitFor.
    ASSERT_TRUE(WaitFor([&] { return sink.count.load() >= 20; }));
    engine.SetTalkCallback(&sink, nullptr);
    // Read straight after the removal, so SetTalkCallback must not return while a callback for
    // this context can still add a block. A late one would break the comparison below and the size
    // check after it.
    const int after = sink.count.load();
    Sleep(300);
    EXPECT_EQ(sink.count.load(), after) << "no block after the callback was removed";
    EXPECT_EQ(sink.badLength.load(), 0);

    const std::vector<int16_t> talk = sink.Decode();
    // Every block must decode completely: 20 blocks, for example, give 32000 samples.
    ASSERT_EQ(talk.size(), size_t(after) * 1600);
    // Every 20 ms of the stream is speech: no silent frame padded into a block.
    size_t quiet = 0;
    // Starts at the second 20 ms frame, because the codec begins from silence and its first frame
    // may be weaker than the rest.
    for (size_t i = 160; i + 160 <= talk.size(); i += 160)
        if (Rms(&talk[i], 160) < 2000) ++quiet;
    EXPECT_EQ(quiet, 0u);
    EXPECT_NEAR(DominantFrequency(talk), 1000, 20);
}

TEST(AIOMgr, ViewsTalkingOnOneEngineDoNotSilenceEachOther)
{
    ASSERT_TRUE(PrepareCapture(500, 60));
    TalkSink a, b;
    CAIOMgr engine;
    ASSERT_EQ(engine.Start(1), 1);
    // Both registrations use the same function, so the context pointer is what tells them apart
    // when one is removed.
    engine.SetTalkCallback(&a, &TalkSink::Callback);
    engine.SetTalkCallback(&b, &TalkSink::Callback);
    ASSERT_TRUE(WaitFor([&] { return a.count.load() >= 3 && b.count.load() >= 3; }));
    engine.SetTalkCallback(&a, nullptr);  // one view stops talking
    const int aStopped = a.count.load(), bThen = b.count.load();
    // Counting five more from the value read after the removal proves that these blocks came once
    // the first view had stopped.
    ASSERT_TRUE(WaitFor([&] { return b.count.load() >= bThen + 5; })) << "the other view keeps talking";
    EXPECT_EQ(a.count.load(), aStopped);
    engine.SetTalkCallback(&b, nullptr);
    engine.SetTalkCallback(&b, nullptr);  // twice is harmless
    EXPECT_NEAR(DominantFrequency(b.Decode()), 500, 10);
}

TEST(AIOMgr, ShortCaptureBlocksAreHandedBackToCapture)
{
    ASSERT_TRUE(PrepareCapture(800, 60));
    CAIOMgr engine;
    ASSERT_EQ(engine.Start(1), 1);
    std::vector<char> bytes(2880, 0);
    // A hand-made header passed straight to the handler, never queued on the device. The return
    // value tells whether the block would be added again. 1000 of 2880 bytes stand for a
    // part-filled block.
    WAVEHDR shortBlock = {};
    shortBlock.lpData = bytes.data();
    shortBlock.dwBufferLength = 2880;
    shortBlock.dwBytesRecorded = 1000;
    EXPECT_TRUE(engine.OnWaveInData(&shortBlock)) << "accepted, so it is added again";
    shortBlock.dwBytesRecorded = 0;
    EXPECT_TRUE(engine.OnWaveInData(&shortBlock));
    // waveInStop hands back the block being filled, usually part-filled; capture goes on.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(engine.GetRecordDevice()));
        Sleep(20);
        ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(engine.GetRecordDevice()));
        Sleep(20);
    }
    // Had any part-filled block from the five stops been lost, the number outstanding could not
    // climb back to the full count.
    EXPECT_TRUE(WaitFor([&] { return engine.GetCaptureOutstanding() == CAIOMgr::kCaptureBlocks; }));
    TalkSink sink;
    engine.SetTalkCallback(&sink, &TalkSink::Callback);
    EXPECT_TRUE(WaitFor([&] { return sink.count.load() >= 5; })) << "capture is still alive";
    // The sink is declared after the engine and so is destroyed first; its callback must be gone
    // before the scope ends.
    engine.SetTalkCallback(&sink, nullptr);
    engine.StopRecord();
    // The same empty block was accepted earlier, so the refusal can only come from the stopped
    // capture.
    EXPECT_FALSE(engine.OnWaveInData(&shortBlock)) << "while stopping blocks are not added again";
    EXPECT_EQ(engine.GetCaptureOutstanding(), 0);
}

TEST(AIOMgr, RestartedEngineCapturesAndPlaysAgain)
{
    ASSERT_TRUE(PrepareCapture(1500, 60));
    GsmSender gsm;
    TalkSink sink;
    CAIOMgr engine;
    ASSERT_EQ(engine.Start(1), 1);
    engine.Stop();
    ASSERT_EQ(engine.Start(1), 1);
    engine.SetTalkCallback(&sink, &TalkSink::Callback);
    EXPECT_TRUE(WaitFor([&] { return sink.count.load() >= 3; }));
    engine.SetTalkCallback(&sink, nullptr);
    Post(engine, MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(400)));
    Drain(engine);
    // One default open for each of the two starts plus the reopen for GSM make 3, so Stop does not
    // reset the counter.
    EXPECT_EQ(engine.GetPlayOpens(), 3u);
}

TEST(AIOMgr, DestroyedWhileBusyEndsCleanly)
{
    ASSERT_TRUE(PrepareCapture(1000, 60));
    GsmSender gsm;
    TalkSink sink;
    // Held by pointer so that the engine can be destroyed in mid-test while the sink lives on to
    // be checked.
    auto engine = std::make_unique<CAIOMgr>();
    ASSERT_EQ(engine->Start(1), 1);
    engine->SetTalkCallback(&sink, &TalkSink::Callback);
    // 40 frames stay below the queue limit of 100, so each is accepted, yet exceed the six blocks
    // that can be written at once, which keeps the play thread busy.
    for (int i = 0; i < 40; ++i) Post(*engine, MakeFrame(stream::kTagAudioPX, audio::kTalkFormat, gsm.Next(300)));
    ASSERT_TRUE(WaitFor([&] { return sink.count.load() >= 1; }));
    engine.reset();  // stops both threads and frees every block
    // Once the destructor has returned no callback may run, so the count must not move during the
    // pause.
    const int n = sink.count.load();
    Sleep(100);
    EXPECT_EQ(sink.count.load(), n);
}
