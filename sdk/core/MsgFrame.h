// The frame of every TCP message of the library:
//   u32 length (little-endian, payload size + 2) | u8 type (0 when sent) | payload | u8 0
// Frames follow each other without gaps. Shared by the control, stream and data connections.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace msgframe {

constexpr size_t kHeaderSize = 5;     // length field and type byte
constexpr size_t kOverhead = 6;       // header plus the terminating zero
constexpr uint32_t kMinLength = 2;    // a frame with an empty payload

// Writes a complete frame for the payload (type 0) to out, replacing its content.
void Pack(const void* payload, size_t size, std::vector<uint8_t>& out);
std::vector<uint8_t> Pack(const void* payload, size_t size);
inline std::vector<uint8_t> Pack(const std::string& payload) { return Pack(payload.data(), payload.size()); }

inline uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace msgframe
