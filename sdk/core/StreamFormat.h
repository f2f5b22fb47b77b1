// Wire layout of the stream protocol between the library and the media and recording servers.
// Every message is the payload of a type-0 MsgFrame. Its first four bytes are a tag written as
// a little-endian 32-bit constant, so the tag 'TCMD' travels as the bytes "DMCT". Payloads
// that begin with 'TCMD' are commands and replies; all others are media frames. Multi-byte
// numbers are little-endian; the int32 fields after a command's kind byte are not aligned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MsgFrame.h"

namespace stream {

// The tag as the 32-bit constant whose little-endian bytes travel on the wire.
constexpr uint32_t Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

constexpr uint32_t kTagCommand = Tag("TCMD");
constexpr uint32_t kTagVideo = Tag("VDKJ");
constexpr uint32_t kTagAudioKJ = Tag("AUKJ");
constexpr uint32_t kTagAudioPX = Tag("AUPX");
constexpr uint32_t kTagAudioEX = Tag("AUEX");
constexpr uint32_t kTagPlaybackAudio = Tag("PBAU");

// Little-endian fields that need no alignment (the frame layout's own helpers).
inline uint32_t GetU32(const uint8_t* p) { return msgframe::ReadU32(p); }
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(msgframe::ReadU32(p)); }
inline void PutU32(uint8_t* p, uint32_t v) { msgframe::WriteU32(p, v); }

// Limits of the stream transport (both directions).
constexpr uint32_t kBuilderCapacity = 146000;                 // bytes of one built frame
constexpr uint32_t kBuilderMaxPayload = kBuilderCapacity - 6; // 145,994
constexpr uint32_t kMaxBody = 104600;                         // type byte + payload + zero byte
constexpr uint32_t kMaxFrame = kMaxBody + 4;                  // 104,604
constexpr uint32_t kMaxPayload = kMaxBody - 2;                // 104,598

// Commands: byte 4 is the kind.
constexpr size_t kCommandKindOffset = 4;
constexpr uint8_t kKindHello = 1;
constexpr uint8_t kKindNotice = 2;
constexpr uint8_t kKindPtz = 5;
constexpr uint8_t kKindInfoReply = 7;
constexpr uint8_t kKindTalk = 10;
constexpr uint8_t kKindTalkAudio = 14;

// OpenInfo, the hello: tag, kind 1, open key char[20], camera id char[30].
constexpr size_t kOpenInfoSize = 55;
constexpr size_t kOpenKeySize = 20;
constexpr size_t kOpenCameraSize = 30;
constexpr size_t kOpenKeyOffset = 5;
constexpr size_t kOpenCameraOffset = 25;

constexpr size_t kPtzSize = 8;   // tag, kind 5, three bytes
constexpr size_t kTalkSize = 9;  // tag, kind 10, int32 on/off

// Notice (kind 2): int32 sub-code at 5, data from 9.
constexpr size_t kNoticeSubCodeOffset = 5;
constexpr size_t kNoticeDataOffset = 9;
constexpr int32_t kNoticeText = 1;
constexpr int32_t kNoticeViewerLimit = 5;
constexpr int32_t kNoticeTalkStatus1 = 6;
constexpr int32_t kNoticeTalkStatus3 = 8;

// VideoFrameHeader, 28 bytes, followed by the H.264 data.
constexpr size_t kVideoHeaderSize = 28;
constexpr size_t kVideoTimeStampOffset = 4;
constexpr size_t kVideoLengthOffset = 8;
constexpr size_t kVideoFrameNoOffset = 16;
constexpr size_t kVideoFlagsOffset = 20;
constexpr size_t kVideoInfoOffset = 24;
constexpr uint32_t kVideoKeyFlag = 0x80000000u;
constexpr uint32_t kFrameNoMask = 0x3FFFF;  // frame numbers are 18 bits: 0 to 262,143

// AudioFrameHeader: short form (12 bytes; the last 9 payload bytes are not audio data) and
// extended form (20 bytes: data length at 12, a kept word at 16).
constexpr size_t kAudioShortHeaderSize = 12;
constexpr size_t kAudioShortTrailer = 9;
constexpr size_t kAudioExtHeaderSize = 20;
constexpr size_t kAudioTimeStampOffset = 4;
constexpr size_t kAudioFormatOffset = 8;
constexpr size_t kAudioExtLengthOffset = 12;
constexpr size_t kAudioExtWordOffset = 16;

}  // namespace stream
