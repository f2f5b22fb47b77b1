// Wire layout of direct playback: the 'TCMD' commands that a player sends to a recording server
// on its data connection, the server's replies, and the checks of the recorded media payloads
// ('PBVD' video, 'PBAU' and other audio) before they reach the frame queues. Platform-neutral.
//
// Every command is one MsgFrame payload; integers are little-endian and not aligned. The tag is
// the 32-bit constant 'TCMD' stored little-endian, so it travels as the bytes "DMCT".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "StreamFormat.h"

namespace pbcmd {

constexpr uint32_t kTagCommand = stream::kTagCommand;
constexpr uint32_t kTagPBVD = stream::Tag("PBVD");
constexpr uint32_t kTagPBAU = stream::kTagPlaybackAudio;
constexpr uint32_t kTagAUEX = stream::kTagAudioEX;
constexpr uint32_t kTagAUKJ = stream::kTagAudioKJ;
constexpr uint32_t kTagAUPX = stream::kTagAudioPX;
constexpr uint32_t kTagVDKJ = stream::kTagVideo;

// Command kinds (byte 4).
constexpr int kKindOpen = 11;   // client: open a time range
constexpr int kKindReply = 12;  // server: answer to the open command
constexpr int kKindCtrl = 13;   // client: stop, pause, resume, speed
constexpr int kKindSeek = 19;   // client: seek
constexpr int kKindEnd = 20;    // server: end of the recording

// TcmdPbOpen: tag, kind 11, mode, start (int32), stop (int32), camera id char[30].
constexpr size_t kOpenSize = 44;
constexpr size_t kOpenModeOffset = 5;
constexpr size_t kOpenStartOffset = 6;
constexpr size_t kOpenStopOffset = 10;
constexpr size_t kOpenCameraOffset = 14;
constexpr size_t kOpenCameraField = 30;
constexpr size_t kMaxCameraId = kOpenCameraField - 1;  // 29 characters and the NUL
constexpr uint8_t kOpenMode = 2;  // the only mode the player sends

// TcmdPbCtrl: tag, kind 13, action (int32), value (int32).
constexpr size_t kCtrlSize = 13;
constexpr size_t kCtrlActionOffset = 5;
constexpr size_t kCtrlValueOffset = 9;
constexpr int32_t kActionStop = 0;
constexpr int32_t kActionPause = 1;
constexpr int32_t kActionResume = 2;
constexpr int32_t kActionSpeed = 3;

// TcmdPbSeek: tag, kind 19, target time (int32), stop time (int32).
constexpr size_t kSeekSize = 13;
constexpr size_t kSeekTargetOffset = 5;
constexpr size_t kSeekStopOffset = 9;

// TcmdPbReply kind 12: result (int32) at 5 and three more int32 at 9, 13, 17.
constexpr size_t kReplySize = 21;
constexpr size_t kReplyResultOffset = 5;

// Reply results that refuse a playback; every other value starts it.
constexpr int32_t kResultRefused = 0;
constexpr int32_t kResultRefused2 = 2;

// Payload sizes the players accept from the data connection.
constexpr uint32_t kMinPayload = 3;
constexpr uint32_t kMaxPayload = 145999;

// 'PBVD': 28-byte VideoFrameHeader, the 4-byte PackedPlayTime, then the picture.
constexpr size_t kPbVideoTimeOffset = stream::kVideoHeaderSize;  // 28
constexpr size_t kPbVideoDataOffset = kPbVideoTimeOffset + 4;    // 32

// Low 32 bits of a 64-bit calendar time, as every wire field carries it.
inline int32_t Low32(int64_t t) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t))); }

// Builds the open command into out (kOpenSize bytes). False, with out untouched, when the camera
// id is longer than 29 characters (it would lose its terminating NUL).
bool BuildOpen(uint8_t mode, int64_t startTime, int64_t stopTime, const std::string& cameraId, uint8_t* out);
// Builds a control command into out (kCtrlSize bytes).
void BuildCtrl(int32_t action, int32_t value, uint8_t* out);
// Builds a seek command into out (kSeekSize bytes).
void BuildSeek(int64_t targetTime, int64_t stopTime, uint8_t* out);

// The command kind of a 'TCMD' payload (the signed byte at offset 4), or -1000 when the payload
// is too short or does not begin with 'TCMD'.
constexpr int kNoKind = -1000;
int CommandKind(const uint8_t* payload, size_t size);

struct Reply {
    int32_t result = -1;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
};
// A kind-12 reply of at least 21 bytes; false for anything else.
bool ParseReply(const uint8_t* payload, size_t size, Reply& reply);

// The tag a media payload goes to its handler with: 'PBVD' when it begins with 'PBVD', 'PBAU'
// for every other payload.
uint32_t MediaTag(const uint8_t* payload, size_t size);

// True when a 'PBVD' payload holds its header, its packed time and the data length its header
// gives (and that length fits a VideoFrame).
bool CheckPbVideo(const uint8_t* payload, size_t size);

// Where the samples of a player's audio payload lie.
struct AudioLayout {
    uint32_t tag = 0;
    uint32_t tick = 0;
    uint32_t format = 0;
    uint32_t dataLength = 0;  // the extended form's length word, else 0
    uint32_t extra = 0;       // the extended form's word at 16, else 0
    size_t dataOffset = 0;    // 20 extended form, 12 short form
    uint32_t length = 0;      // sample bytes taken
};
// 'AUEX' and 'PBAU' use the 20-byte form: its length word L, dropped when L + 20 exceeds the
// payload. Every other tag uses the 12-byte form and takes size - 15 bytes (the last three are
// not samples); shorter than 15 bytes is dropped. A length above 102,399 is dropped too.
bool ParseAudio(const uint8_t* payload, size_t size, AudioLayout& layout);

// Speed codes of the control command: x1 1, x2 2, x4 4, x8 8, x1/2 20, x1/4 21, else -1.
int32_t SpeedToCode(double speed);
// The value reported for a speed code: 20 as -2, 21 as -4, others unchanged.
int32_t ReportedSpeed(int32_t code);
// One speed step of the direct player: doubled when faster, halved when slower. False (next
// left unchanged) when the step would go above x8 or below x1/4.
bool NextDirectSpeed(double speed, bool faster, double& next);

}  // namespace pbcmd
