#include "PlaybackCommand.h"

#include <cstring>

#include "FrameQueue.h"

namespace pbcmd {

namespace {

void PutHead(uint8_t* out, int kind)
{
    stream::PutU32(out, kTagCommand);
    out[4] = static_cast<uint8_t>(kind);
}

}  // namespace

bool BuildOpen(uint8_t mode, int64_t startTime, int64_t stopTime, const std::string& cameraId, uint8_t* out)
{
    if (out == nullptr || cameraId.size() > kMaxCameraId) return false;
    std::memset(out, 0, kOpenSize);
    PutHead(out, kKindOpen);
    out[kOpenModeOffset] = mode;
    stream::PutU32(out + kOpenStartOffset, static_cast<uint32_t>(Low32(startTime)));
    stream::PutU32(out + kOpenStopOffset, static_cast<uint32_t>(Low32(stopTime)));
    if (!cameraId.empty()) std::memcpy(out + kOpenCameraOffset, cameraId.data(), cameraId.size());
    return true;
}

void BuildCtrl(int32_t action, int32_t value, uint8_t* out)
{
    PutHead(out, kKindCtrl);
    stream::PutU32(out + kCtrlActionOffset, static_cast<uint32_t>(action));
    stream::PutU32(out + kCtrlValueOffset, static_cast<uint32_t>(value));
}

void BuildSeek(int64_t targetTime, int64_t stopTime, uint8_t* out)
{
    PutHead(out, kKindSeek);
    stream::PutU32(out + kSeekTargetOffset, static_cast<uint32_t>(Low32(targetTime)));
    stream::PutU32(out + kSeekStopOffset, static_cast<uint32_t>(Low32(stopTime)));
}

int CommandKind(const uint8_t* payload, size_t size)
{
    if (payload == nullptr || size <= stream::kCommandKindOffset) return kNoKind;
    if (stream::GetU32(payload) != kTagCommand) return kNoKind;
    return static_cast<int8_t>(payload[stream::kCommandKindOffset]);
}

bool ParseReply(const uint8_t* payload, size_t size, Reply& reply)
{
    if (size < kReplySize || CommandKind(payload, size) != kKindReply) return false;
    reply.result = stream::GetI32(payload + kReplyResultOffset);
    reply.value2 = stream::GetI32(payload + kReplyResultOffset + 4);
    reply.value3 = stream::GetI32(payload + kReplyResultOffset + 8);
    reply.value4 = stream::GetI32(payload + kReplyResultOffset + 12);
    return true;
}

uint32_t MediaTag(const uint8_t* payload, size_t size)
{
    if (payload != nullptr && size >= 4 && stream::GetU32(payload) == kTagPBVD) return kTagPBVD;
    return kTagPBAU;
}

bool CheckPbVideo(const uint8_t* payload, size_t size)
{
    if (payload == nullptr || size < kPbVideoDataOffset) return false;
    if (stream::GetU32(payload) != kTagPBVD) return false;
    const uint32_t length = stream::GetU32(payload + stream::kVideoLengthOffset);
    if (length > size - kPbVideoDataOffset) return false;
    // The whole payload is kept as the frame: header, packed time and data.
    return size <= sizeof(VideoFrame);
}

bool ParseAudio(const uint8_t* payload, size_t size, AudioLayout& layout)
{
    layout = AudioLayout();
    if (payload == nullptr || size < 4) return false;
    layout.tag = stream::GetU32(payload);
    if (layout.tag == kTagAUEX || layout.tag == kTagPBAU) {
        if (size < stream::kAudioExtHeaderSize) return false;
        const uint32_t length = stream::GetU32(payload + stream::kAudioExtLengthOffset);
        if (length > size - stream::kAudioExtHeaderSize) return false;
        layout.dataLength = length;
        layout.extra = stream::GetU32(payload + stream::kAudioExtWordOffset);
        layout.dataOffset = stream::kAudioExtHeaderSize;
        layout.length = length;
    } else {
        // The short form: the last three payload bytes are not samples.
        if (size < 15) return false;
        layout.dataOffset = stream::kAudioShortHeaderSize;
        layout.length = static_cast<uint32_t>(size - 15);
    }
    if (layout.length > static_cast<uint32_t>(CFrameQueue::kMaxAudioData)) return false;
    layout.tick = stream::GetU32(payload + stream::kAudioTimeStampOffset);
    layout.format = stream::GetU32(payload + stream::kAudioFormatOffset);
    return true;
}

int32_t SpeedToCode(double speed)
{
    if (speed == 1.0) return 1;
    if (speed == 2.0) return 2;
    if (speed == 4.0) return 4;
    if (speed == 8.0) return 8;
    if (speed == 0.5) return 20;
    if (speed == 0.25) return 21;
    return -1;
}

int32_t ReportedSpeed(int32_t code)
{
    if (code == 20) return -2;
    if (code == 21) return -4;
    return code;
}

bool NextDirectSpeed(double speed, bool faster, double& next)
{
    const double candidate = faster ? speed * 2 : speed * 0.5;
    if (faster && candidate > 8) return false;
    if (!faster && candidate < 0.25) return false;
    next = candidate;
    return true;
}

}  // namespace pbcmd
