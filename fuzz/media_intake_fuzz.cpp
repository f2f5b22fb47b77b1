// Arbitrary payloads through the live stream's intake: commands, notices, video and audio
// frames with any lengths. Each payload lies in a buffer of exactly its size, so a read past
// its end is caught. Frames that reach the queues are taken out again and checked.
//
// Input: records of [u8 control][u16 size, little-endian][size bytes]. Bit 0 of control picks
// the kind the transport would report from the tag (0) or the other kind (1); bit 1 pops due
// frames after the payload; bit 2 closes the key-frame gate again; bit 3 forces the 'VDKJ' tag
// and bit 4 an audio tag, so that most records reach the media parsers.
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "StreamFormat.h"
#include "StreamIntake.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

void Drain(RealPlayInfo& info)
{
    while (VideoFrame* f = info.queues.PopVideo(-1, info.videoTimeBase.load())) {
        Check(f->DataLength() <= VideoFrame::kDataCapacity);
        info.queues.SetLastFrameNo(f->FrameNo());
        info.queues.FreeVideo(f);
    }
    while (AudioFrame* a = info.queues.PopAudio(-1, info.audioTimeBase.load())) {
        Check(a->used <= a->data.size());
        Check(a->used <= static_cast<uint32_t>(CFrameQueue::kMaxAudioData));
        info.queues.FreeAudio(a);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t now = 0x7FFFFF00u;
    RealPlayInfo info(nullptr, [&now] { return now += 7; });
    int statusEvents = 0;
    info.SetStatusSink([&](int32_t event, int32_t value) {
        Check(event == 1 && value == -2);
        ++statusEvents;
    });
    CStreamIntake intake(&info);
    intake.SetTalkSink([](uint8_t status) { Check(status >= 1 && status <= 3); });

    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t control = data[pos];
        size_t n = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
        pos += 3;
        if (n > size - pos) n = size - pos;
        std::vector<uint8_t> payload(data + pos, data + pos + n);
        pos += n;
        if (payload.size() >= 4 && (control & 0x08)) stream::PutU32(payload.data(), stream::kTagVideo);
        if (payload.size() >= 4 && (control & 0x10))
            stream::PutU32(payload.data(), (control & 0x20) ? stream::kTagAudioEX : stream::kTagAudioPX);

        const bool command = payload.size() >= 4 && stream::GetU32(payload.data()) == stream::kTagCommand;
        int kind = command ? CStreamIntake::kKindCommand : CStreamIntake::kKindMedia;
        if (control & 0x01) kind = command ? CStreamIntake::kKindMedia : CStreamIntake::kKindCommand;
        // An exactly sized heap copy: reading one byte past the payload is caught.
        uint8_t* exact = static_cast<uint8_t*>(std::malloc(payload.size() ? payload.size() : 1));
        if (!payload.empty()) std::memcpy(exact, payload.data(), payload.size());
        intake.OnPayload(exact, static_cast<uint32_t>(payload.size()), kind);
        std::free(exact);

        Check(info.queues.VideoCount() <= CFrameQueue::kMaxQueuedVideo);
        Check(info.queues.AudioCount() <= CFrameQueue::kMaxQueuedAudio);
        if (control & 0x02) Drain(info);
        if (control & 0x04) intake.ResetKeyGate();
    }
    Drain(info);
    info.Reset();
    return 0;
}
