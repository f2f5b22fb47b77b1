// GSM 06.10 and G.729 Annex A through CCodecMgr: tones survive a round trip with the right
// frequency, and bad lengths or buffers give no output.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/encoder.h>
}
#include <gsm/gsm.h>

#include <string>
#include <vector>

#include "AudioFormat.h"
#include "CodecMgr.h"
#include "audio_test_util.h"

using namespace audiotest;

namespace {

// G.729 Annex A frames of a tone, from bcg729's encoder (10 bytes a frame, MSB first).
std::vector<uint8_t> EncodeG729(const std::vector<int16_t>& pcm)
{
    // The argument 0 turns voice activity detection off, so each frame is a full 10-byte one.
    // Every call starts a new encoder, and the tone has to be passed in one piece.
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    std::vector<uint8_t> out;
    // Samples at the end that do not fill a frame of 80 are left out.
    for (size_t i = 0; i + 80 <= pcm.size(); i += 80) {
        uint8_t bits[10];
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[i], bits, &len);
        EXPECT_EQ(len, 10);
        out.insert(out.end(), bits, bits + 10);
    }
    closeBcg729EncoderChannel(enc);
    return out;
}

}  // namespace

// The parameter is the tone in Hz.
class GsmRoundTripTest : public testing::TestWithParam<double> {};
TEST_P(GsmRoundTripTest, ToneKeepsItsFrequency)
{
    CCodecMgr codec;
    ASSERT_TRUE(codec.HasGsm());
    // Three talk blocks in a row, like a talk stream (the codec keeps state between frames).
    const std::vector<int16_t> pcm = Tone(GetParam(), 3 * 1600);
    std::vector<int16_t> decoded;
    for (int block = 0; block < 3; ++block) {
        uint8_t gsm[audio::kGsmBlockBytes];
        // 3200 bytes of PCM are 1600 samples, or ten frames of 33 bytes, which fill the 330-byte
        // buffer exactly.
        ASSERT_EQ(sizeof gsm, codec.EncodeGSM(reinterpret_cast<const uint8_t*>(&pcm[block * 1600]), 3200, gsm, sizeof gsm));
        // Each 33-byte frame begins with the GSM magic in its high nibble, so this also checks
        // that the frames lie at the right stride.
        for (size_t f = 0; f < 10; ++f) EXPECT_EQ(gsm[f * 33] >> 4, GSM_MAGIC);
        uint8_t out[audio::kGsmBlockPcmBytes];
        ASSERT_EQ(sizeof out, codec.DecodeGSM(gsm, sizeof gsm, out, sizeof out));
        const std::vector<int16_t> s = ToSamples(out, sizeof out);
        decoded.insert(decoded.end(), s.begin(), s.end());
    }
    // Drops the first two frames, 40 ms, in which the codec starts from an empty state; 4480 of
    // the 4800 samples are left.
    const std::vector<int16_t> steady(decoded.begin() + 320, decoded.end());
    // The margin grows with the tone: 6 Hz at 300 Hz, 50 Hz at 2,500 Hz.
    EXPECT_NEAR(DominantFrequency(steady), GetParam(), GetParam() * 0.02);
    // The frequency check would also pass for a very faint tone, so the level is checked too. The
    // input has an RMS of about 5657.
    EXPECT_GT(Rms(steady.data(), steady.size()), 2000.0);
}
INSTANTIATE_TEST_SUITE_P(Tones, GsmRoundTripTest, testing::Values(300.0, 1000.0, 2500.0));

class G729DecodeTest : public testing::TestWithParam<double> {};
TEST_P(G729DecodeTest, ToneKeepsItsFrequency)
{
    CCodecMgr codec;
    ASSERT_TRUE(codec.HasG729());
    // 5760 samples make 72 frames or 720 bytes, which are the four 180-byte blocks decoded below
    // with one decoder state.
    const std::vector<uint8_t> frames = EncodeG729(Tone(GetParam(), 4 * 1440));
    ASSERT_EQ(frames.size(), 4 * audio::kG729BlockBytes);
    std::vector<int16_t> decoded;
    for (int block = 0; block < 4; ++block) {
        uint8_t out[audio::kG729BlockPcmBytes];
        ASSERT_EQ(sizeof out, codec.DecodeG729(&frames[block * 180], 180, out, sizeof out));
        const std::vector<int16_t> s = ToSamples(out, sizeof out);
        decoded.insert(decoded.end(), s.begin(), s.end());
    }
    // Leaves out the whole first block of 1440 samples, which holds the start-up of encoder and
    // decoder.
    const std::vector<int16_t> steady(decoded.begin() + 1440, decoded.end());
    EXPECT_NEAR(DominantFrequency(steady), GetParam(), GetParam() * 0.02);
    EXPECT_GT(Rms(steady.data(), steady.size()), 1000.0);
}
INSTANTIATE_TEST_SUITE_P(Tones, G729DecodeTest, testing::Values(400.0, 1000.0, 2000.0));

enum Op { kEncodeGsm, kDecodeGsm, kDecodeG729 };
// One call that must be refused: the input length and the output capacity told to the codec.
struct BadLengthCase {
    Op op;
    size_t length;
    size_t capacity;
};
class CodecBadLengthTest : public testing::TestWithParam<BadLengthCase> {};
TEST_P(CodecBadLengthTest, GivesNoOutputAndWritesNothing)
{
    CCodecMgr codec;
    std::vector<uint8_t> in(8000, 0xD0);  // every byte carries the GSM magic nibble
    // Sixteen guard bytes follow the capacity that the codec is told; they must still hold 0xAB
    // afterwards.
    std::vector<uint8_t> out(GetParam().capacity + 16, 0xAB);
    // Starts at 1 so that the check for 0 proves the call returned 0.
    size_t n = 1;
    switch (GetParam().op) {
    case kEncodeGsm: n = codec.EncodeGSM(in.data(), GetParam().length, out.data(), GetParam().capacity); break;
    case kDecodeGsm: n = codec.DecodeGSM(in.data(), GetParam().length, out.data(), GetParam().capacity); break;
    case kDecodeG729: n = codec.DecodeG729(in.data(), GetParam().length, out.data(), GetParam().capacity); break;
    }
    EXPECT_EQ(n, 0u);
    // Looks at the guard bytes alone, not at the part within the capacity.
    for (size_t i = GetParam().capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << "written past the buffer";
}
// The cases are an empty input, lengths just beside a whole block, and outputs one byte too small.
// 3210 bytes, for example, are ten GSM frames and 5 samples over, and the whole call is refused
// instead of the rest being cut off.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodecBadLengthTest,
    testing::Values(BadLengthCase{kEncodeGsm, 0, 330}, BadLengthCase{kEncodeGsm, 3199, 330},
                    BadLengthCase{kEncodeGsm, 3210, 330}, BadLengthCase{kEncodeGsm, 3200, 329},
                    BadLengthCase{kDecodeGsm, 0, 3200}, BadLengthCase{kDecodeGsm, 329, 3200},
                    BadLengthCase{kDecodeGsm, 331, 3200}, BadLengthCase{kDecodeGsm, 330, 3199},
                    BadLengthCase{kDecodeG729, 0, 2880}, BadLengthCase{kDecodeG729, 179, 2880},
                    BadLengthCase{kDecodeG729, 181, 2880}, BadLengthCase{kDecodeG729, 180, 2879}));

TEST(CodecMgr, DecodeGsmRefusesFramesWithoutTheGsmMagic)
{
    CCodecMgr codec;
    uint8_t gsm[audio::kGsmBlockBytes] = {};
    std::vector<int16_t> pcm = Tone(700, 1600);
    ASSERT_EQ(sizeof gsm, codec.EncodeGSM(reinterpret_cast<const uint8_t*>(pcm.data()), 3200, gsm, sizeof gsm));
    // The frame starts at offset 165. The five frames before it are valid, yet the call must
    // return 0, so a block is decoded whole or not at all.
    gsm[5 * 33] = 0x00;  // sixth frame is not a GSM frame
    uint8_t out[audio::kGsmBlockPcmBytes];
    EXPECT_EQ(0u, codec.DecodeGSM(gsm, sizeof gsm, out, sizeof out));
}

TEST(CodecMgr, SmallerWholeFrameCountsWork)
{
    CCodecMgr codec;
    std::vector<int16_t> pcm = Tone(1000, 160);
    uint8_t gsm[33];
    // One frame alone is accepted: 320 bytes of PCM give 33 bytes. The codec asks for whole
    // frames, not for the ten of a talk block.
    ASSERT_EQ(33u, codec.EncodeGSM(reinterpret_cast<const uint8_t*>(pcm.data()), 320, gsm, sizeof gsm));
    uint8_t out[320];
    EXPECT_EQ(320u, codec.DecodeGSM(gsm, 33, out, sizeof out));
    const std::vector<uint8_t> g = EncodeG729(Tone(1000, 80));
    // One 10-byte frame gives 80 samples, 160 bytes; the output buffer may be larger than that.
    EXPECT_EQ(160u, codec.DecodeG729(g.data(), 10, out, sizeof out));
}
