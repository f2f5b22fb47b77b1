// Time arithmetic of the playback players: the PackedPlayTime word of recorded pictures, local
// calendar fields of a playback range, the progress report and the seek target. Platform-neutral.
#pragma once
#include <cstdint>

namespace pbtime {

// PackedPlayTime: bits 6-9 month, 10-14 day, 15-19 hour, 20-25 minute, 26-31 second; bits 0-5
// are not read.
struct PlayTimeFields {
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
PlayTimeFields UnpackPlayTime(uint32_t packed);
// The word for the fields (each masked to its width) with low6 in bits 0-5.
uint32_t PackPlayTime(int month, int day, int hour, int minute, int second, uint32_t low6 = 0);

// Local calendar fields of a time (month 1-12).
struct LocalFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// False when the time cannot be converted; the fields are then 0 for year, month and day and
// -1 for hour, minute and second.
bool ToLocalFields(int64_t t, LocalFields& fields);

// Seconds from the range's start to the packed time, counting every month as 30 days and
// ignoring the year: ((((M - sM) * 30 + (D - sD)) * 24 + (h - sh)) * 60 + (m - sm)) * 60 + (s - ss).
int32_t ProgressSeconds(const LocalFields& start, const PlayTimeFields& now);

// Length of a range as the players report it: low 32 bits of stop minus low 32 bits of start.
int32_t RangeDuration(int64_t startTime, int64_t stopTime);

// Seek target of position on the range start..stop with the given duration:
// start + (stop - start) * position / duration, truncated toward zero. False when the duration
// is 0 or the product does not fit 64 bits.
bool SeekTarget(int64_t startTime, int64_t stopTime, int32_t position, int32_t duration, int64_t& target);

}  // namespace pbtime
