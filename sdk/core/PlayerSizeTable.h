// Picture sizes of the playback players by the 4-bit size code of a recorded frame. The players
// know codes 0 to 14 only; a frame with code 15 or above has no size and is not decoded.
#pragma once
#include <cstdint>

struct PlayerSize {
    int32_t width;
    int32_t height;
};

constexpr int kPlayerSizeCodes = 15;
constexpr PlayerSize PlayerSizeTable[kPlayerSizeCodes] = {
    {160, 120}, {176, 144}, {320, 240},  {352, 288},  {640, 480},   {720, 288},   {720, 576},   {704, 576},
    {704, 288}, {352, 576}, {800, 600},  {1024, 768}, {1280, 720},  {1600, 1200}, {1920, 1080},
};

// The size of a code, or false when the code has no row (negative, 15 or more).
inline bool PlayerSizeOf(int code, PlayerSize& size)
{
    if (code < 0 || code >= kPlayerSizeCodes) return false;
    size = PlayerSizeTable[code];
    return true;
}
