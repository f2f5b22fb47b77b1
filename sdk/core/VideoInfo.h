// The video-info word of a video frame header (byte 24, StreamFormat.h) and the picture sizes
// of its size code, for the live view and the playback players alike. Platform-neutral.
//
// Bits of the word: 7..10 size code, 11..15 frame rate, 16 vertical flip, 17 U/V swap; the
// other bits carry nothing the library reads.
#pragma once
#include <cstdint>

inline int32_t VideoInfoSizeCode(uint32_t info) { return int32_t((info >> 7) & 0xF); }
inline int32_t VideoInfoRate(uint32_t info) { return int32_t((info >> 11) & 0x1F); }
inline uint32_t VideoInfoVFlip(uint32_t info) { return (info >> 16) & 1; }
inline uint32_t VideoInfoUVSwap(uint32_t info) { return (info >> 17) & 1; }
inline uint32_t MakeVideoInfo(int32_t sizeCode, int32_t rate, uint32_t vflip, uint32_t uvswap)
{
    return (uint32_t(sizeCode) & 0xF) << 7 | (uint32_t(rate) & 0x1F) << 11 | (vflip & 1) << 16 | (uvswap & 1) << 17;
}

struct VideoSize {
    int32_t width;
    int32_t height;
};

// Picture size by size code. The live view knows every 4-bit code (kVideoSizeCodes rows); the
// playback players know the first kPlayerSizeCodes rows only: a recorded frame with code 15
// (432 x 240 in the live view) or above has no size there and is not decoded.
constexpr int kVideoSizeCodes = 16;
constexpr int kPlayerSizeCodes = 15;
constexpr VideoSize VideoSizeTable[kVideoSizeCodes] = {
    {160, 120},  {176, 144},  {320, 240},   {352, 288},   {640, 480},   {720, 288},   {720, 576},   {704, 576},
    {704, 288},  {352, 576},  {800, 600},   {1024, 768},  {1280, 720},  {1600, 1200}, {1920, 1080}, {432, 240},
};
static_assert(kPlayerSizeCodes <= kVideoSizeCodes, "the players' sizes are rows of the one table");

// The players' size of a code, or false when the players have no row for it (negative, 15 or
// more).
inline bool PlayerSizeOf(int code, VideoSize& size)
{
    if (code < 0 || code >= kPlayerSizeCodes) return false;
    size = VideoSizeTable[code];
    return true;
}
