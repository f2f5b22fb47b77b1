// Wire records of playback through the control server: the "Cap-CS" requests and answers that
// the control-server player exchanges with the control server, and the payloads that the file
// server streams on the data connection ("File" notices, 'VDKJ' video with its trailer,
// 'AUKJ'/'AUPX' audio). Platform-neutral, so that the parsers also run under the sanitizers and
// the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "CommandMsg.h"
#include "FrameQueue.h"

namespace replay {

// Command names of the playback control protocol.
constexpr const char kCmdStart[] = "134";      // ask for a playback (to the control server)
constexpr const char kCmdStartReply[] = "137"; // the answer: file server and playback ids
constexpr const char kCmdControl[] = "138";    // stop, pause, resume, speed, seek
constexpr const char kCmdEnded[] = "139";      // the server ended the playback
constexpr const char kCmdAttach[] = "141";     // attach to the playback process after a reconnect

// Types of "138".
constexpr int kControlStop = 0;
constexpr int kControlPause = 1;
constexpr int kControlResume = 2;
constexpr int kControlSpeed = 3;
constexpr int kControlSeek = 4;

// The id of a request: the low 32 bits of the time in seconds when it is built.
int32_t RequestId(time_t now);

// "134": nodeid, sxtid, starttime and stoptime ("%d" of the low 32 bits of each time).
CommandMsg BuildStartRequest(int32_t id, const std::string& nodeId, const std::string& cameraId, int64_t start,
                             int64_t stop);
// "138": sxtid, SockIdnum, processid, type ("%d") and param ("%f").
CommandMsg BuildControlRequest(int32_t id, const std::string& cameraId, const std::string& socketId,
                               const std::string& processId, int type, double param);
// "141": processid.
CommandMsg BuildAttachRequest(int32_t id, const std::string& processId);

// The answer "137". Numbers are read as the C library's atoi reads them (no digits: 0).
struct StartAnswer {
    int32_t result = 0;
    std::string fileServerHost;   // "fsip"
    int32_t fileServerPort = 0;   // "fsport"
    std::string socketId;         // "sockidnum"
    std::string processId;        // "processid"
    int32_t filesFound = 0;       // "fileexistnum"
    int32_t firstFileLength = 0;  // "firstfilelen"
};
// Reads the answer's parameters (only "result" when the result is not 1).
StartAnswer ReadStartAnswer(const CommandMsg& msg);

// The start result reported to the caller (playback callback code 9) for a "137" result other
// than 1: 0 -> 0, 2 and 3 -> 2, 4 -> 4, 5 -> 5; -1 for every other value (nothing is reported).
int StartFailureCode(int32_t result);

// Speed steps of this player: x1/4 .. x4, one halving or doubling per step. False when the
// step would leave that range (out unchanged).
bool NextSpeed(double speed, bool faster, double* out);
// The value reported with code 3: -2 for x1/2, -4 for x1/4, otherwise the whole speed.
int32_t SpeedReport(double speed);

// ---- data connection ----

constexpr size_t kFileNoticeSize = 12;
constexpr size_t kMaxVideoPayload = 153599;   // larger payloads are not taken
constexpr size_t kVideoTrailerSize = 3;       // size code, unread byte, key flag

enum class PayloadKind {
    kIgnored,     // too short, too long, malformed or of no known kind
    kFileNotice,  // "File": notice.fileNo and notice.fileLength are set
    kVideo,       // 'VDKJ' whose data and trailer lie inside the payload
    kAudio,       // 'AUKJ' or 'AUPX' with at least its tick
};

struct PayloadInfo {
    PayloadKind kind = PayloadKind::kIgnored;
    uint32_t fileNo = 0;      // kFileNotice
    uint32_t fileLength = 0;  // kFileNotice
    uint32_t tick = 0;        // kVideo, kAudio: the sender's time stamp
    uint32_t dataLength = 0;  // kVideo: the header's data length
    const char* reason = nullptr;  // kIgnored: why, for the log (null: silently ignored kind)
};

// Classifies one payload of the data connection. A 'VDKJ' payload is taken only when its
// picture (the header's data length) and the three trailer bytes behind it lie inside the
// payload, so that no later step reads bytes that were not received.
PayloadInfo ClassifyPayload(const uint8_t* payload, size_t size);

// Copies a payload that ClassifyPayload took as kVideo into a pooled frame: the 28-byte header,
// then the rest of the payload into the data area. False when it does not fit the frame.
bool FillVideoFrame(const uint8_t* payload, size_t size, VideoFrame* frame);

// The trailer of a frame filled by FillVideoFrame: the size code (byte at data offset L) and
// the key flag (byte at L + 2 equal to 1).
struct VideoTrailer {
    uint8_t sizeCode = 0;
    bool key = false;
};
bool ReadTrailer(const VideoFrame& frame, VideoTrailer* out);

// ---- start and stop texts of a playback ----

// The calendar time of a local date and time: fields in range (year 1900 and later, month 1-12,
// day 1-31, hour 0-23, minute 0-59, second 0-59), daylight saving left to the system as mktime
// does with the daylight flag -1, and a result that is a time since 1970-01-01 00:00:00 UTC.
// False otherwise (a local time before 1970 among them).
bool LocalFieldsToTime(int year, int month, int day, int hour, int minute, int second, int64_t* out);

// Reads the numeric form "year-month-day hours:minutes:seconds" (one or more spaces between
// date and time, white space around the text allowed; '/' also separates the date). False for
// any other text. The fields are not range-checked here.
// "%f" of value with a full stop as the decimal point, whatever the C runtime's locale.
std::string FixedSix(double value);

bool ParseNumericDateTime(const char* text, int* year, int* month, int* day, int* hour, int* minute, int* second);

}  // namespace replay
