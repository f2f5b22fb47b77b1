#include "PlaybackTime.h"

#include <cstdint>
#include <ctime>

namespace pbtime {

PlayTimeFields UnpackPlayTime(uint32_t packed)
{
    PlayTimeFields f;
    f.month = int((packed >> 6) & 0xF);
    f.day = int((packed >> 10) & 0x1F);
    f.hour = int((packed >> 15) & 0x1F);
    f.minute = int((packed >> 20) & 0x3F);
    f.second = int((packed >> 26) & 0x3F);
    return f;
}

uint32_t PackPlayTime(int month, int day, int hour, int minute, int second, uint32_t low6)
{
    return (low6 & 0x3Fu) | (uint32_t(month) & 0xFu) << 6 | (uint32_t(day) & 0x1Fu) << 10 |
           (uint32_t(hour) & 0x1Fu) << 15 | (uint32_t(minute) & 0x3Fu) << 20 | (uint32_t(second) & 0x3Fu) << 26;
}

bool ToLocalFields(int64_t t, LocalFields& fields)
{
    fields = LocalFields();
    fields.hour = fields.minute = fields.second = -1;
    const time_t value = static_cast<time_t>(t);
    if (static_cast<int64_t>(value) != t) return false;  // a 32-bit time_t cannot hold it
    struct tm parts;
#ifdef _WIN32
    if (localtime_s(&parts, &value) != 0) return false;
#else
    if (localtime_r(&value, &parts) == nullptr) return false;
#endif
    fields.year = parts.tm_year + 1900;
    fields.month = parts.tm_mon + 1;
    fields.day = parts.tm_mday;
    fields.hour = parts.tm_hour;
    fields.minute = parts.tm_min;
    fields.second = parts.tm_sec;
    return true;
}

int32_t ProgressSeconds(const LocalFields& start, const PlayTimeFields& now)
{
    // Every term is small (fields of at most 6 bits, start fields of a valid or failed
    // conversion), so the sum stays far inside 32 bits.
    int64_t v = int64_t(now.month - start.month) * 30 + (now.day - start.day);
    v = v * 24 + (now.hour - start.hour);
    v = v * 60 + (now.minute - start.minute);
    v = v * 60 + (now.second - start.second);
    return static_cast<int32_t>(v);
}

int32_t RangeDuration(int64_t startTime, int64_t stopTime)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(stopTime)) -
                                static_cast<uint32_t>(static_cast<uint64_t>(startTime)));
}

bool SeekTarget(int64_t startTime, int64_t stopTime, int32_t position, int32_t duration, int64_t& target)
{
    if (duration == 0) return false;
    int64_t span;
    int64_t product;
    if (__builtin_sub_overflow(stopTime, startTime, &span)) return false;
    if (__builtin_mul_overflow(span, int64_t(position), &product)) return false;
    if (product == INT64_MIN && duration == -1) return false;  // the one quotient that overflows
    const int64_t offset = product / duration;                   // truncated toward zero
    if (__builtin_add_overflow(startTime, offset, &target)) return false;
    return true;
}

}  // namespace pbtime
