// Arbitrary bytes as a received talk packet and as captured PCM: the parser accepts only
// well-formed packets, and the talk block collector hands out exactly the bytes it was given,
// whatever sizes the capture blocks come in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    audio::TalkAudio parsed;
    if (audio::ParseTalkAudio(data, size, &parsed)) {
        if (size != audio::kTalkPacketSize || parsed.gsm != data + audio::kTalkDataOffset) std::abort();
        uint8_t rebuilt[audio::kTalkPacketSize];
        audio::BuildTalkAudio(rebuilt, parsed.timeStamp, parsed.gsm);
        // The format word is carried, not checked, by the parser; the rest must round-trip.
        if (std::memcmp(rebuilt, data, audio::kTalkFormatOffset) != 0 ||
            std::memcmp(rebuilt + audio::kTalkDataOffset, data + audio::kTalkDataOffset, audio::kGsmBlockBytes) != 0)
            std::abort();
    }
    if (size >= 4) {
        uint32_t word;
        std::memcpy(&word, data, 4);
        const bool playable = audio::IsPlayableGsmFormat(word);
        const audio::FormatFields f = audio::SplitFormat(word);
        if (playable && (f.channels != 1 || f.bits != 16 || f.rate < 4000 || f.rate > 48000)) std::abort();
        if (audio::MakeFormat(f.codec, f.channels, f.bits, f.rate) != word) std::abort();
    }

    // The first byte picks the block size pattern; the rest is PCM.
    if (size < 2) return 0;
    const size_t step = 1 + data[0] * 13;
    std::vector<uint8_t> pcm(data + 1, data + size);
    std::vector<uint8_t> scaled = pcm;
    audio::ScaleVolume(scaled.data(), scaled.size(), data[0]);
    std::vector<uint8_t> out;
    audio::CTalkAccumulator acc;
    size_t blocks = 0;
    for (size_t at = 0; at < pcm.size(); at += step) {
        const size_t n = pcm.size() - at < step ? pcm.size() - at : step;
        blocks += acc.Append(pcm.data() + at, n, [&](const uint8_t* b) {
            out.insert(out.end(), b, b + audio::kGsmBlockPcmBytes);
        });
    }
    if (blocks != pcm.size() / audio::kGsmBlockPcmBytes || out.size() != blocks * audio::kGsmBlockPcmBytes ||
        acc.Filled() != pcm.size() % audio::kGsmBlockPcmBytes || !std::equal(out.begin(), out.end(), pcm.begin()))
        std::abort();
    return 0;
}
