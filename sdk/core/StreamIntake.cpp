#include "StreamIntake.h"

#include <cstring>

#include "LogFile.h"

using namespace stream;

IntakeResult CStreamIntake::OnPayload(const uint8_t* payload, uint32_t size, int kind)
{
    if (payload == nullptr || m_info == nullptr || m_queues == nullptr) return IntakeResult::Ignored;
    if (size < kMinPayload || size > kMaxPayload) return IntakeResult::Ignored;
    if (kind == kKindCommand) return ProcCtrlMsg(payload, size);
    if (kind == kKindMedia) return ProcMediaData(payload, size);
    return IntakeResult::Ignored;
}

IntakeResult CStreamIntake::ProcCtrlMsg(const uint8_t* payload, uint32_t size)
{
    if (payload == nullptr || size <= kCommandKindOffset) return IntakeResult::ControlIgnored;
    if (payload[kCommandKindOffset] == kKindNotice) return ProcNotice(payload, size);
    return IntakeResult::ControlIgnored;  // 7 (info reply) and any other kind
}

IntakeResult CStreamIntake::ProcNotice(const uint8_t* payload, uint32_t size)
{
    if (payload == nullptr) return IntakeResult::ControlIgnored;
    if (size < kNoticeDataOffset) {
        WriteLogEx(this, "notice of %u bytes has no sub-code; dropped", size);
        return IntakeResult::NoticeMalformed;
    }
    const int32_t subCode = GetI32(payload + kNoticeSubCodeOffset);
    if (subCode == kNoticeViewerLimit) {
        if (size < kNoticeDataOffset + 4) {
            WriteLogEx(this, "viewer-limit notice of %u bytes has no limit; dropped", size);
            return IntakeResult::NoticeMalformed;
        }
        WriteLogEx(this, "超过观看人数%d", GetI32(payload + kNoticeDataOffset));
        if (m_info) m_info->NotifyStatus(1, -2);
        return IntakeResult::ViewerLimit;
    }
    if (subCode >= kNoticeTalkStatus1 && subCode <= kNoticeTalkStatus3) {
        if (m_talkSink) m_talkSink(static_cast<uint8_t>(subCode - kNoticeTalkStatus1 + 1));
        return IntakeResult::TalkStatus;
    }
    return IntakeResult::ControlIgnored;
}

IntakeResult CStreamIntake::ProcMediaData(const uint8_t* payload, uint32_t size)
{
    if (payload == nullptr || m_info == nullptr || m_queues == nullptr || size < 4) return IntakeResult::Ignored;
    const uint32_t tag = GetU32(payload);
    if (tag == kTagVideo) return ProcVideo(payload, size);
    if (tag == kTagAudioKJ || tag == kTagAudioPX || tag == kTagAudioEX) return ProcAudio(payload, size, tag);
    return IntakeResult::Ignored;
}

void CStreamIntake::SetTimeBase(std::atomic<int32_t>& base, uint32_t timeStamp)
{
    if (base.load() != -1) return;
    int32_t expected = -1;
    base.compare_exchange_strong(expected, static_cast<int32_t>(m_info->Clock()() - timeStamp));
}

IntakeResult CStreamIntake::ProcVideo(const uint8_t* payload, uint32_t size)
{
    // The header and the data length are checked before anything else: a frame that does not
    // fit its payload neither opens the key-frame gate nor reaches the queue.
    if (size < kVideoHeaderSize || GetU32(payload + kVideoLengthOffset) > size - kVideoHeaderSize ||
        GetU32(payload + kVideoLengthOffset) > VideoFrame::kDataCapacity) {
        WriteLogEx(this, "数据包有错，丢弃");
        return IntakeResult::VideoMalformed;
    }
    const uint32_t length = GetU32(payload + kVideoLengthOffset);
    const bool key = (GetU32(payload + kVideoFlagsOffset) & kVideoKeyFlag) != 0;
    if (m_keyFrame.load() == 0) {
        if (!key) {
            WriteLogEx(this, "第一帧非关键帧 k%d ,fnum %d", 0,
                       static_cast<int>(GetU32(payload + kVideoFrameNoOffset) & kFrameNoMask));
            return IntakeResult::VideoBeforeKey;
        }
        m_keyFrame = 1;
        WriteLogEx(this, "收到数据");
    }
    VideoFrame* frame = m_queues->GetVideoBuffer();
    if (frame == nullptr) {
        WriteLogEx(this, "video frame of %u bytes dropped: out of memory", length);
        return IntakeResult::NoMemory;
    }
    std::memcpy(frame->header, payload, kVideoHeaderSize);
    if (length) std::memcpy(frame->data, payload + kVideoHeaderSize, length);
    // The time base is in place before the frame can be taken.
    SetTimeBase(m_info->videoTimeBase, frame->TimeStamp());
    if (!m_queues->PushVideo(frame)) return IntakeResult::NoMemory;  // logged and freed there
    return IntakeResult::VideoQueued;
}

IntakeResult CStreamIntake::ProcAudio(const uint8_t* payload, uint32_t size, uint32_t tag)
{
    uint32_t length;
    size_t dataOffset;
    if (tag == kTagAudioEX) {
        if (size < kAudioExtHeaderSize) return IntakeResult::AudioDropped;
        length = GetU32(payload + kAudioExtLengthOffset);
        if (length > size - kAudioExtHeaderSize) return IntakeResult::AudioDropped;
        dataOffset = kAudioExtHeaderSize;
    } else {
        // The short form's last 9 payload bytes are not audio data.
        if (size < kAudioShortHeaderSize + kAudioShortTrailer) return IntakeResult::AudioDropped;
        length = size - static_cast<uint32_t>(kAudioShortHeaderSize + kAudioShortTrailer);
        dataOffset = kAudioShortHeaderSize;
    }
    if (length > static_cast<uint32_t>(CFrameQueue::kMaxAudioData)) return IntakeResult::AudioDropped;

    AudioFrame* frame = m_queues->GetAudioBuffer(static_cast<int32_t>(length));
    if (frame == nullptr) {
        WriteLogEx(this, "audio frame of %u bytes dropped: out of memory", length);
        return IntakeResult::NoMemory;
    }
    frame->tag = tag;
    frame->timeStamp = GetU32(payload + kAudioTimeStampOffset);
    frame->format = GetU32(payload + kAudioFormatOffset);
    if (tag == kTagAudioEX) {
        frame->dataLength = length;
        frame->extra = GetU32(payload + kAudioExtWordOffset);
    }
    if (length) std::memcpy(frame->data.data(), payload + dataOffset, length);
    SetTimeBase(m_info->audioTimeBase, frame->timeStamp);
    if (!m_queues->PushAudio(frame)) return IntakeResult::NoMemory;
    return IntakeResult::AudioQueued;
}
