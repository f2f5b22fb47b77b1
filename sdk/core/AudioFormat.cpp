#include "AudioFormat.h"

#include <cstring>

#include "StreamFormat.h"

namespace audio {

bool IsPlayableGsmFormat(uint32_t word)
{
    const FormatFields f = SplitFormat(word);
    return f.codec == kCodecGsm && f.channels == 1 && f.bits == 16 && f.rate >= kMinPlayRate &&
           f.rate <= kMaxPlayRate;
}

void BuildTalkAudio(uint8_t* out, uint32_t tick, const uint8_t* gsm)
{
    stream::PutU32(out, stream::kTagCommand);
    out[kTalkKindOffset] = kTalkKind;
    stream::PutU32(out + kTalkTagOffset, stream::kTagAudioPX);
    stream::PutU32(out + kTalkTimeOffset, tick);
    stream::PutU32(out + kTalkFormatOffset, kTalkFormat);
    std::memcpy(out + kTalkDataOffset, gsm, kGsmBlockBytes);
}

bool ParseTalkAudio(const uint8_t* payload, size_t size, TalkAudio* out)
{
    if (payload == nullptr || out == nullptr || size != kTalkPacketSize) return false;
    if (stream::GetU32(payload) != stream::kTagCommand || payload[kTalkKindOffset] != kTalkKind) return false;
    if (stream::GetU32(payload + kTalkTagOffset) != stream::kTagAudioPX) return false;
    out->timeStamp = stream::GetU32(payload + kTalkTimeOffset);
    out->format = stream::GetU32(payload + kTalkFormatOffset);
    out->gsm = payload + kTalkDataOffset;
    return true;
}

void ScaleVolume(uint8_t* pcm, size_t bytes, int volume)
{
    if (pcm == nullptr || volume == 1) return;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const int16_t s = static_cast<int16_t>(uint16_t(pcm[i]) | uint16_t(pcm[i + 1]) << 8);
        long long v = static_cast<long long>(s) * volume;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
        pcm[i] = uint8_t(u);
        pcm[i + 1] = uint8_t(u >> 8);
    }
}

size_t CTalkAccumulator::Append(const uint8_t* pcm, size_t bytes, const BlockFn& fn)
{
    if (pcm == nullptr) return 0;
    size_t blocks = 0;
    while (bytes > 0) {
        const size_t take = bytes < sizeof m_block - m_fill ? bytes : sizeof m_block - m_fill;
        std::memcpy(m_block + m_fill, pcm, take);
        m_fill += take;
        pcm += take;
        bytes -= take;
        if (m_fill == sizeof m_block) {
            m_fill = 0;
            ++blocks;
            if (fn) fn(m_block);
        }
    }
    return blocks;
}

}  // namespace audio
