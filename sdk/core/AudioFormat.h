// Audio formats of the library: the 32-bit audio format word of the stream protocol, the sizes
// of GSM 06.10 and G.729 Annex A blocks, the 347-byte talk packet, volume scaling and the
// collector that turns captured PCM of any block size into whole talk blocks.
// Platform-neutral: it builds natively too, for sanitizer tests and fuzzing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace audio {

// Format word: codec in bits 28-31, channels in bits 24-27, bits per sample in bits 16-23,
// sample rate in bits 0-15.
constexpr uint32_t kCodecG729 = 0;  // G.729 Annex A, 10-byte frames
constexpr uint32_t kCodecGsm = 4;   // GSM 06.10 full rate, 33-byte frames

struct FormatFields {
    uint32_t codec;
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;
};

constexpr FormatFields SplitFormat(uint32_t word)
{
    return FormatFields{word >> 28, (word >> 24) & 0xF, (word >> 16) & 0xFF, word & 0xFFFF};
}

constexpr uint32_t MakeFormat(uint32_t codec, uint32_t channels, uint32_t bits, uint32_t rate)
{
    return (codec & 0xF) << 28 | (channels & 0xF) << 24 | (bits & 0xFF) << 16 | (rate & 0xFFFF);
}

// Talk audio: GSM 06.10, 1 channel, 16 bits, 8,000 Hz.
constexpr uint32_t kTalkFormat = 0x41101F40;
static_assert(MakeFormat(kCodecGsm, 1, 16, 8000) == kTalkFormat, "talk format word");

// Both codecs work on 16-bit mono PCM at 8,000 Hz.
constexpr uint32_t kPcmRate = 8000;
constexpr size_t kBytesPerSample = 2;

// GSM 06.10: 160 samples (320 bytes of PCM) per 33-byte frame; a talk or play block is 10 frames.
constexpr size_t kGsmFrameBytes = 33;
constexpr size_t kGsmFrameSamples = 160;
constexpr size_t kGsmFramePcmBytes = kGsmFrameSamples * kBytesPerSample;  // 320
constexpr size_t kGsmBlockFrames = 10;
constexpr size_t kGsmBlockBytes = kGsmFrameBytes * kGsmBlockFrames;        // 330
constexpr size_t kGsmBlockPcmBytes = kGsmFramePcmBytes * kGsmBlockFrames;  // 3,200 (200 ms)

// G.729 Annex A: 80 samples per 10-byte frame; a play block is 18 frames.
constexpr size_t kG729FrameBytes = 10;
constexpr size_t kG729FrameSamples = 80;
constexpr size_t kG729FramePcmBytes = kG729FrameSamples * kBytesPerSample;  // 160
constexpr size_t kG729BlockFrames = 18;
constexpr size_t kG729BlockBytes = kG729FrameBytes * kG729BlockFrames;        // 180
constexpr size_t kG729BlockPcmBytes = kG729FramePcmBytes * kG729BlockFrames;  // 2,880 (180 ms)

// Capture works in blocks of 180 ms.
constexpr size_t kCaptureBlockBytes = 2880;

// Limits a GSM frame's own rate must lie within before waveOut is opened with it.
constexpr uint32_t kMinPlayRate = 4000;
constexpr uint32_t kMaxPlayRate = 48000;

// True when PCM decoded from a GSM frame can be played with the format word's fields: GSM
// decodes to 16-bit mono, and the rate must be a sane one (waveOut is opened with it).
bool IsPlayableGsmFormat(uint32_t word);

// TcmdTalkAudio, one packet of talk audio (the payload of one MsgFrame):
//   0: 'TCMD' (bytes "DMCT"); 4: kind 14; 5: tag 'AUPX'; 9: time stamp (sender's ms tick);
//   13: format word 0x41101F40; 17: 330 bytes, 10 GSM 06.10 frames.
constexpr size_t kTalkPacketSize = 347;
constexpr size_t kTalkKindOffset = 4;
constexpr size_t kTalkTagOffset = 5;
constexpr size_t kTalkTimeOffset = 9;
constexpr size_t kTalkFormatOffset = 13;
constexpr size_t kTalkDataOffset = 17;
constexpr uint8_t kTalkKind = 14;

// Fills out[0..346]. gsm must hold kGsmBlockBytes bytes.
void BuildTalkAudio(uint8_t* out, uint32_t tick, const uint8_t* gsm);

struct TalkAudio {
    uint32_t timeStamp;
    uint32_t format;
    const uint8_t* gsm;  // kGsmBlockBytes bytes inside the parsed packet
};
// Parses a received payload; false unless it is exactly one well-formed talk packet.
bool ParseTalkAudio(const uint8_t* payload, size_t size, TalkAudio* out);

// Multiplies each 16-bit little-endian sample by volume, saturating at the 16-bit range.
// A trailing odd byte is left alone.
void ScaleVolume(uint8_t* pcm, size_t bytes, int volume);

// Collects captured PCM, whatever the size of the blocks that waveIn returns, and hands out
// every whole talk block of kGsmBlockPcmBytes (200 ms) as soon as it is complete, so the audio
// sent equals the audio captured: nothing is padded, nothing is dropped.
class CTalkAccumulator {
public:
    typedef std::function<void(const uint8_t* block)> BlockFn;

    // Appends bytes and calls fn for each completed block; returns the number of blocks.
    size_t Append(const uint8_t* pcm, size_t bytes, const BlockFn& fn);
    // Forgets a partly filled block (talk stopped, or capture restarted).
    void Reset() { m_fill = 0; }
    size_t Filled() const { return m_fill; }

private:
    uint8_t m_block[kGsmBlockPcmBytes] = {};
    size_t m_fill = 0;
};

}  // namespace audio
