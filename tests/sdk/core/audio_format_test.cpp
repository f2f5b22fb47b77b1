// Format word, talk packet layout, volume scaling and the talk block collector.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "AudioFormat.h"

using namespace audio;

// Checks the talk audio path piece by piece: the format word, the choice of GSM formats that can
// be played, the packet that carries one GSM block, volume scaling, and the collector that turns
// capture blocks into talk blocks. The packet tests build with BuildTalkAudio and read back with
// ParseTalkAudio, so both must agree on one layout. The collector tests feed blocks of uneven size
// and compare what the callback received with what went in. The tests share no state; each makes
// its own buffers and collector.
TEST(AudioFormatWord, TalkFormatSplitsIntoGsmMono16Bit8k)
{
    const FormatFields f = SplitFormat(kTalkFormat);
    EXPECT_EQ(f.codec, 4u);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_EQ(f.rate, 8000u);
    // The fields can be read off the hex digits: codec 0, channels 1, bits 0x10 = 16, rate 0x1F40
    // = 8000 in the low half. With codec 4 the same word is 0x41101F40.
    EXPECT_EQ(MakeFormat(0, 1, 16, 8000), 0x01101F40u);
}

struct GsmFormatCase {
    uint32_t word;
    bool playable;
};
class GsmFormatTest : public testing::TestWithParam<GsmFormatCase> {};
TEST_P(GsmFormatTest, OnlyFormatsTheDecoderOutputFitsArePlayable)
{
    EXPECT_EQ(IsPlayableGsmFormat(GetParam().word), GetParam().playable) << std::hex << GetParam().word;
}
// Each refused word differs from the accepted 8000 Hz word in a single field, so a failure points
// at that field. 48000 passes and 48001 does not, which fixes the upper rate limit exactly.
INSTANTIATE_TEST_SUITE_P(Words, GsmFormatTest,
                         testing::Values(GsmFormatCase{kTalkFormat, true},
                                         GsmFormatCase{MakeFormat(4, 1, 16, 16000), true},
                                         GsmFormatCase{MakeFormat(4, 1, 16, 48000), true},
                                         GsmFormatCase{MakeFormat(4, 1, 16, 48001), false},
                                         GsmFormatCase{MakeFormat(4, 1, 16, 3999), false},
                                         GsmFormatCase{MakeFormat(4, 1, 16, 0), false},
                                         GsmFormatCase{MakeFormat(4, 0, 16, 8000), false},
                                         GsmFormatCase{MakeFormat(4, 2, 16, 8000), false},
                                         GsmFormatCase{MakeFormat(4, 15, 16, 8000), false},
                                         GsmFormatCase{MakeFormat(4, 1, 0, 8000), false},
                                         GsmFormatCase{MakeFormat(4, 1, 8, 8000), false},
                                         GsmFormatCase{MakeFormat(4, 1, 255, 8000), false},
                                         GsmFormatCase{MakeFormat(0, 1, 16, 8000), false},
                                         GsmFormatCase{MakeFormat(5, 1, 16, 8000), false}));

TEST(TalkPacket, LayoutIsTagKindShortAudioHeaderAndGsmBytes)
{
    uint8_t gsm[kGsmBlockBytes];
    for (size_t i = 0; i < sizeof gsm; ++i) gsm[i] = uint8_t(i * 7 + 1);
    uint8_t packet[kTalkPacketSize];
    std::memset(packet, 0xEE, sizeof packet);
    BuildTalkAudio(packet, 0x12345678u, gsm);
    // Numbers are stored low byte first: the time stamp 0x12345678 becomes 78 56 34 12 at offset
    // 9, the format word 0x41101F40 becomes 40 1F 10 41 at offset 13. These 17 bytes leave 330 of
    // the 347 for the GSM data.
    const uint8_t head[17] = {'D', 'M', 'C', 'T', 14, 'X', 'P', 'U', 'A', 0x78, 0x56, 0x34, 0x12, 0x40, 0x1F, 0x10, 0x41};
    EXPECT_EQ(0, std::memcmp(packet, head, sizeof head));
    EXPECT_EQ(0, std::memcmp(packet + 17, gsm, sizeof gsm));
    EXPECT_EQ(sizeof packet, 347u);

    TalkAudio parsed = {};
    ASSERT_TRUE(ParseTalkAudio(packet, sizeof packet, &parsed));
    EXPECT_EQ(parsed.timeStamp, 0x12345678u);
    EXPECT_EQ(parsed.format, kTalkFormat);
    // The parser hands back a pointer into the packet, not a copy, so the result is usable only
    // while the packet buffer lives.
    EXPECT_EQ(parsed.gsm, packet + 17);
}

struct BadPacketCase {
    size_t size;
    size_t corruptAt;  // byte changed, or kTalkPacketSize for none
};
class BadTalkPacketTest : public testing::TestWithParam<BadPacketCase> {};
TEST_P(BadTalkPacketTest, IsRefused)
{
    uint8_t gsm[kGsmBlockBytes] = {};
    // One byte longer than a packet, so that the case of size 348 still describes memory that
    // exists.
    std::vector<uint8_t> packet(kTalkPacketSize + 1);
    BuildTalkAudio(packet.data(), 1, gsm);
    if (GetParam().corruptAt < kTalkPacketSize) packet[GetParam().corruptAt] ^= 0x01;
    TalkAudio parsed = {};
    EXPECT_FALSE(ParseTalkAudio(packet.data(), GetParam().size, &parsed));
}
// The size cases carry an intact packet, so the length alone must refuse them. The others keep the
// right length and flip one bit in the first or last byte of a tag (0, 3, 5, 8) or in the kind
// byte (4).
INSTANTIATE_TEST_SUITE_P(Cases, BadTalkPacketTest,
                         testing::Values(BadPacketCase{0, kTalkPacketSize}, BadPacketCase{346, kTalkPacketSize},
                                         BadPacketCase{348, kTalkPacketSize}, BadPacketCase{347, 0},
                                         BadPacketCase{347, 3}, BadPacketCase{347, 4}, BadPacketCase{347, 5},
                                         BadPacketCase{347, 8}));

TEST(TalkPacket, NullArgumentsAreRefused)
{
    uint8_t packet[kTalkPacketSize] = {};
    TalkAudio parsed;
    EXPECT_FALSE(ParseTalkAudio(nullptr, kTalkPacketSize, &parsed));
    EXPECT_FALSE(ParseTalkAudio(packet, kTalkPacketSize, nullptr));
}

struct VolumeCase {
    int16_t in;
    int volume;
    int16_t out;
};
class VolumeTest : public testing::TestWithParam<VolumeCase> {};
TEST_P(VolumeTest, ScalesAndSaturates)
{
    const VolumeCase c = GetParam();
    // Going through uint16_t makes the shift work on the bit pattern: -1000 is 0xFC18 and is
    // stored as 18 FC.
    uint8_t pcm[3] = {uint8_t(uint16_t(c.in)), uint8_t(uint16_t(c.in) >> 8), 0x5A};
    ScaleVolume(pcm, sizeof pcm, c.volume);
    EXPECT_EQ(int16_t(uint16_t(pcm[0] | pcm[1] << 8)), c.out);
    EXPECT_EQ(pcm[2], 0x5A) << "a trailing odd byte is left alone";
}
// 20000 * 2 = 40000 does not fit 16 bits and must stop at 32767 instead of wrapping to -25536.
INSTANTIATE_TEST_SUITE_P(Cases, VolumeTest,
                         testing::Values(VolumeCase{1000, 1, 1000}, VolumeCase{-1000, 1, -1000},
                                         VolumeCase{1000, 0, 0}, VolumeCase{1000, 3, 3000},
                                         VolumeCase{-1000, 3, -3000}, VolumeCase{20000, 2, 32767},
                                         VolumeCase{-20000, 2, -32768}, VolumeCase{-32768, 255, -32768},
                                         VolumeCase{32767, 255, 32767}));

// Block sizes as waveIn returns them: full 180 ms blocks, short ones (a stop or reset), odd.
class TalkAccumulatorTest : public testing::TestWithParam<std::vector<size_t>> {};
TEST_P(TalkAccumulatorTest, SendsExactlyTheCapturedAudioInOrder)
{
    std::vector<uint8_t> captured;
    std::vector<uint8_t> sent;
    CTalkAccumulator acc;
    size_t reported = 0;
    uint8_t next = 0;
    for (size_t size : GetParam()) {
        std::vector<uint8_t> block(size);
        // The counter wraps after 256 and a talk block of 3200 bytes is 12.5 such runs, so
        // neighbouring blocks start with values 128 apart and a repeated block shows in the
        // comparison.
        for (auto& b : block) b = next++;
        captured.insert(captured.end(), block.begin(), block.end());
        reported += acc.Append(block.data(), block.size(),
                               [&](const uint8_t* p) { sent.insert(sent.end(), p, p + kGsmBlockPcmBytes); });
    }
    const size_t total = captured.size();
    ASSERT_EQ(sent.size(), total / kGsmBlockPcmBytes * kGsmBlockPcmBytes);
    EXPECT_EQ(reported, total / kGsmBlockPcmBytes);
    EXPECT_EQ(acc.Filled(), total % kGsmBlockPcmBytes);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), captured.begin())) << "audio is sent once, in capture order";
}
// The second list adds up to 2880 + 1000 + 0 + 2880 + 2 = 6762 bytes: two blocks of 3200 go out
// and 362 bytes stay. One Append may also release several blocks, as the 3 * 3200 + 5 case does.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TalkAccumulatorTest,
    testing::Values(std::vector<size_t>(10, kCaptureBlockBytes),        // 1.8 s -> 9 blocks of 200 ms
                    std::vector<size_t>{kCaptureBlockBytes, 1000, 0, kCaptureBlockBytes, 2},
                    std::vector<size_t>{kGsmBlockPcmBytes, kGsmBlockPcmBytes},
                    std::vector<size_t>{3 * kGsmBlockPcmBytes + 5}, std::vector<size_t>(7000, 1),
                    std::vector<size_t>{}));

TEST(TalkAccumulator, ResetForgetsAPartBlock)
{
    CTalkAccumulator acc;
    std::vector<uint8_t> a(kCaptureBlockBytes, 1), b(kGsmBlockPcmBytes, 2);
    acc.Append(a.data(), a.size(), nullptr);
    acc.Reset();
    std::vector<uint8_t> got;
    EXPECT_EQ(1u, acc.Append(b.data(), b.size(), [&](const uint8_t* p) { got.assign(p, p + kGsmBlockPcmBytes); }));
    // The count is 1 with or without Reset, since 2880 + 3200 bytes hold one full block either
    // way. Only the content tells: a kept rest would put 2880 ones before the twos.
    EXPECT_EQ(got, b);
}

TEST(TalkAccumulator, TenCaptureBlocksGiveNineTalkBlocks)
{
    // 1.8 s captured must not become 2.0 s sent: each talk block is 200 ms of real audio.
    CTalkAccumulator acc;
    std::vector<uint8_t> block(kCaptureBlockBytes, 3);
    size_t n = 0;
    // An empty callback is accepted and completed blocks are still counted: 10 * 2880 = 28800 = 9
    // * 3200.
    for (int i = 0; i < 10; ++i) n += acc.Append(block.data(), block.size(), nullptr);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(acc.Filled(), 0u);
}
