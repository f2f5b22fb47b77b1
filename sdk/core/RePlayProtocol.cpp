#include "RePlayProtocol.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "StreamFormat.h"

namespace replay {

namespace {

std::string Decimal(int64_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(static_cast<int32_t>(value)));
    return buf;
}

}  // namespace

std::string FixedSix(double value)
{
    // The C runtime writes its locale's decimal point; the server reads a full stop.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", value);
    for (char* p = buf; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isdigit(c) && !std::isalpha(c) && c != '-') *p = '.';
    }
    return buf;
}

namespace {

CommandMsg Request(int32_t id, const char* name)
{
    CommandMsg m;
    m.id = id;
    m.name = name;
    m.type = ROLE_PLAYBACK;
    return m;
}

// Reads an unsigned decimal number of at most maxDigits digits at *p, moving p past it.
bool ReadNumber(const char*& p, int maxDigits, int* out)
{
    int value = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (++digits > maxDigits) return false;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0) return false;
    *out = value;
    return true;
}

void SkipSpaces(const char*& p)
{
    while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

int32_t RequestId(time_t now) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now))); }

CommandMsg BuildStartRequest(int32_t id, const std::string& nodeId, const std::string& cameraId, int64_t start,
                             int64_t stop)
{
    CommandMsg m = Request(id, kCmdStart);
    m.SetParam("nodeid", nodeId);
    m.SetParam("sxtid", cameraId);
    m.SetParam("starttime", Decimal(start));
    m.SetParam("stoptime", Decimal(stop));
    return m;
}

CommandMsg BuildControlRequest(int32_t id, const std::string& cameraId, const std::string& socketId,
                               const std::string& processId, int type, double param)
{
    CommandMsg m = Request(id, kCmdControl);
    m.SetParam("sxtid", cameraId);
    m.SetParam("SockIdnum", socketId);
    m.SetParam("processid", processId);
    m.SetParam("type", Decimal(type));
    m.SetParam("param", FixedSix(param));
    return m;
}

CommandMsg BuildAttachRequest(int32_t id, const std::string& processId)
{
    CommandMsg m = Request(id, kCmdAttach);
    m.SetParam("processid", processId);
    return m;
}

StartAnswer ReadStartAnswer(const CommandMsg& msg)
{
    StartAnswer a;
    auto text = [&msg](const char* key) -> std::string {
        auto it = msg.params.find(key);
        return it == msg.params.end() ? std::string() : it->second;
    };
    a.result = DecimalValue(text("result"));
    if (a.result != 1) return a;
    a.fileServerHost = text("fsip");
    a.fileServerPort = DecimalValue(text("fsport"));
    a.socketId = text("sockidnum");
    a.processId = text("processid");
    a.filesFound = DecimalValue(text("fileexistnum"));
    a.firstFileLength = DecimalValue(text("firstfilelen"));
    return a;
}

int StartFailureCode(int32_t result)
{
    switch (result) {
    case 0: return 0;
    case 2:
    case 3: return 2;
    case 4: return 4;
    case 5: return 5;
    default: return -1;
    }
}

bool NextSpeed(double speed, bool faster, double* out)
{
    const double next = faster ? speed * 2.0 : speed * 0.5;
    if (faster && next > 4.0) return false;
    if (!faster && next < 0.25) return false;
    *out = next;
    return true;
}

int32_t SpeedReport(double speed)
{
    if (speed == 0.5) return -2;
    if (speed == 0.25) return -4;
    return static_cast<int32_t>(speed);
}

PayloadInfo ClassifyPayload(const uint8_t* payload, size_t size)
{
    PayloadInfo info;
    if (payload == nullptr || size < 3) return info;
    if (size >= 4 && std::memcmp(payload, "File", 4) == 0) {
        if (size < kFileNoticeSize) {
            info.reason = "file notice shorter than 12 bytes";
            return info;
        }
        info.kind = PayloadKind::kFileNotice;
        info.fileNo = uint32_t(payload[4]) << 24 | uint32_t(payload[5]) << 16 | uint32_t(payload[6]) << 8 | payload[7];
        info.fileLength =
            uint32_t(payload[8]) << 24 | uint32_t(payload[9]) << 16 | uint32_t(payload[10]) << 8 | payload[11];
        return info;
    }
    if (size > kMaxVideoPayload) {
        info.reason = "payload larger than 153,599 bytes";
        return info;
    }
    if (size < 4) return info;
    const uint32_t tag = stream::GetU32(payload);
    if (tag == stream::kTagVideo) {
        if (size < stream::kVideoHeaderSize) {
            info.reason = "video payload shorter than its header";
            return info;
        }
        const uint32_t length = stream::GetU32(payload + stream::kVideoLengthOffset);
        const size_t room = size - stream::kVideoHeaderSize;
        if (length > room || room - length < kVideoTrailerSize) {
            info.reason = "video data and trailer do not fit the payload";
            return info;
        }
        info.kind = PayloadKind::kVideo;
        info.tick = stream::GetU32(payload + stream::kVideoTimeStampOffset);
        info.dataLength = length;
        return info;
    }
    if (tag == stream::kTagAudioKJ || tag == stream::kTagAudioPX) {
        if (size < stream::kAudioTimeStampOffset + 4) {
            info.reason = "audio payload without its time stamp";
            return info;
        }
        info.kind = PayloadKind::kAudio;
        info.tick = stream::GetU32(payload + stream::kAudioTimeStampOffset);
        return info;
    }
    return info;
}

bool FillVideoFrame(const uint8_t* payload, size_t size, VideoFrame* frame)
{
    if (frame == nullptr || payload == nullptr || size < stream::kVideoHeaderSize) return false;
    const size_t data = size - stream::kVideoHeaderSize;
    if (data > VideoFrame::kDataCapacity) return false;
    std::memcpy(frame->header, payload, stream::kVideoHeaderSize);
    std::memcpy(frame->data, payload + stream::kVideoHeaderSize, data);
    // The received data length, kept beside the header so that the trailer is only ever read
    // from received bytes.
    stream::PutU32(frame->extra, static_cast<uint32_t>(data));
    return true;
}

bool ReadTrailer(const VideoFrame& frame, VideoTrailer* out)
{
    const uint32_t length = frame.DataLength();
    const uint32_t received = stream::GetU32(frame.extra);
    if (received > VideoFrame::kDataCapacity || length > received || received - length < kVideoTrailerSize)
        return false;
    out->sizeCode = frame.data[length];
    out->key = frame.data[length + 2] == 1;
    return true;
}

bool LocalFieldsToTime(int year, int month, int day, int hour, int minute, int second, int64_t* out)
{
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return false;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const time_t result = std::mktime(&t);
    if (result == static_cast<time_t>(-1) || result < 0) return false;
    *out = static_cast<int64_t>(result);
    return true;
}

bool ParseNumericDateTime(const char* text, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    if (text == nullptr) return false;
    const char* p = text;
    SkipSpaces(p);
    int y, mo, d, h, mi, s;
    if (!ReadNumber(p, 4, &y)) return false;
    const char sep = *p;
    if (sep != '-' && sep != '/') return false;
    ++p;
    if (!ReadNumber(p, 2, &mo) || *p != sep) return false;
    ++p;
    if (!ReadNumber(p, 2, &d)) return false;
    if (*p != ' ' && *p != '\t') return false;
    SkipSpaces(p);
    if (!ReadNumber(p, 2, &h) || *p != ':') return false;
    ++p;
    if (!ReadNumber(p, 2, &mi) || *p != ':') return false;
    ++p;
    if (!ReadNumber(p, 2, &s)) return false;
    SkipSpaces(p);
    if (*p != 0) return false;
    *year = y;
    *month = mo;
    *day = d;
    *hour = h;
    *minute = mi;
    *second = s;
    return true;
}

}  // namespace replay
