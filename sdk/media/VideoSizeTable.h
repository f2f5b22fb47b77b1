// Picture sizes of live video by the 4-bit size code of a frame's video-info word.
#pragma once
#include <cstdint>

struct VideoSize {
    int32_t width;
    int32_t height;
};

// Every 4-bit code has a row.
constexpr VideoSize VideoSizeTable[16] = {
    {160, 120},  {176, 144},  {320, 240},   {352, 288},   {640, 480},   {720, 288},   {720, 576},   {704, 576},
    {704, 288},  {352, 576},  {800, 600},   {1024, 768},  {1280, 720},  {1600, 1200}, {1920, 1080}, {432, 240},
};
constexpr int kVideoSizeCodes = 16;

// Fields of the video-info word (byte 24 of the frame header).
inline int32_t VideoInfoSizeCode(uint32_t info) { return int32_t((info >> 7) & 0xF); }
inline int32_t VideoInfoRate(uint32_t info) { return int32_t((info >> 11) & 0x1F); }
inline uint32_t VideoInfoVFlip(uint32_t info) { return (info >> 16) & 1; }
inline uint32_t VideoInfoUVSwap(uint32_t info) { return (info >> 17) & 1; }
inline uint32_t MakeVideoInfo(int32_t sizeCode, int32_t rate, uint32_t vflip, uint32_t uvswap)
{
    return (uint32_t(sizeCode) & 0xF) << 7 | (uint32_t(rate) & 0x1F) << 11 | (vflip & 1) << 16 | (uvswap & 1) << 17;
}
