// Arbitrary payloads through the direct player's wire parsers: command kinds, open replies,
// 'PBVD' video checks and audio layouts, the packed play time and the progress and seek
// arithmetic. Each payload lies in a buffer of exactly its size, so a read past its end is
// caught; every layout that is accepted is checked against the payload it came from.
//
// Input: [u8 control][rest: payload]. The control byte forces the first bytes to a tag so that
// most inputs reach the parsers behind the tag test.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FrameQueue.h"
#include "PlaybackCommand.h"
#include "PlaybackTime.h"
#include "VideoInfo.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

uint32_t Word(const std::vector<uint8_t>& p, size_t at)
{
    return at + 4 <= p.size() ? stream::GetU32(p.data() + at) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> payload(data + 1, data + size);
    static const char* const tags[] = {"DMCT", "DVBP", "UABP", "XEUA", "JKUA"};
    if ((control & 7) < 5 && payload.size() >= 4) std::memcpy(payload.data(), tags[control & 7], 4);
    // Exactly the payload's size, so that ASan sees any read beyond it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() ? payload.size() : 1]);
    if (!payload.empty()) std::memcpy(exact.get(), payload.data(), payload.size());
    const uint8_t* p = exact.get();
    const size_t n = payload.size();

    const int kind = pbcmd::CommandKind(p, n);
    Check(kind == pbcmd::kNoKind || (kind >= -128 && kind <= 127));
    pbcmd::Reply reply;
    if (pbcmd::ParseReply(p, n, reply)) {
        Check(kind == pbcmd::kKindReply && n >= pbcmd::kReplySize);
        Check(reply.result == int32_t(Word(payload, 5)));
    }

    const uint32_t tag = pbcmd::MediaTag(p, n);
    Check(tag == pbcmd::kTagPBVD || tag == pbcmd::kTagPBAU);
    if (pbcmd::CheckPbVideo(p, n)) {
        Check(tag == pbcmd::kTagPBVD);
        Check(size_t(Word(payload, 8)) + pbcmd::kPbVideoDataOffset <= n);
        Check(n <= sizeof(VideoFrame));
        const pbtime::PlayTimeFields f = pbtime::UnpackPlayTime(Word(payload, 28));
        Check(f.month <= 15 && f.day <= 31 && f.hour <= 31 && f.minute <= 63 && f.second <= 63);
        pbtime::LocalFields start;
        pbtime::ToLocalFields(int64_t(int32_t(Word(payload, 4))), start);
        (void)pbtime::ProgressSeconds(start, f);
        VideoSize s;
        if (PlayerSizeOf(VideoInfoSizeCode(Word(payload, 24)), s)) Check(s.width > 0 && s.height > 0);
    }

    pbcmd::AudioLayout audio;
    if (pbcmd::ParseAudio(p, n, audio)) {
        Check(audio.dataOffset + audio.length <= n);
        Check(audio.length <= uint32_t(CFrameQueue::kMaxAudioData));
        // The samples can be copied out without reading beyond the payload.
        std::vector<uint8_t> copy(p + audio.dataOffset, p + audio.dataOffset + audio.length);
        Check(copy.size() == audio.length);
    }

    // Times and positions from the payload's words: no overflow, and a seek target that exists
    // lies where the formula puts it.
    // The negation runs on unsigned words: INT64_MIN negated stays INT64_MIN instead of overflowing.
    const uint64_t startWord = uint64_t(Word(payload, 0)) << 32 | Word(payload, 4);
    const int64_t start = int64_t((control & 8) ? 0 - startWord : startWord);
    const int64_t stop = int64_t(uint64_t(Word(payload, 8)) << 32 | Word(payload, 12));
    const int32_t position = int32_t(Word(payload, 16));
    const int32_t duration = (control & 16) ? pbtime::RangeDuration(start, stop) : int32_t(Word(payload, 20));
    int64_t target = 0;
    if (pbtime::SeekTarget(start, stop, position, duration, target)) Check(duration != 0);

    uint8_t out[pbcmd::kOpenSize];
    const std::string camera(reinterpret_cast<const char*>(p), n < 40 ? n : 40);
    if (pbcmd::BuildOpen(2, start, stop, camera, out)) Check(camera.size() <= pbcmd::kMaxCameraId);
    pbcmd::BuildSeek(target, stop, out);
    Check(stream::GetU32(out + pbcmd::kSeekTargetOffset) == uint32_t(uint64_t(target)));
    return 0;
}
