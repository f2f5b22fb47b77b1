// The DVR's stream format: what the DVR sends inside its media messages, what the network
// library hands to its data callback unchanged, and what the player takes as input.
//
// A stream is a sequence of blocks, each a 24-byte header followed by one H.264 access unit in
// Annex B form (start codes), all numbers little-endian:
//   0  4 bytes  magic "DVF1"
//   4  u32      header size, 24
//   8  u32      payload length (1..kDvrMaxPayload)
//   12 u32      time stamp, ms
//   16 u16      frame rate
//   18 u8       flags: bit 0 key frame
//   19 u8       codec: 1 H.264
//   20 u32      frame number
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace dvrstream {

constexpr char kMagic[4] = {'D', 'V', 'F', '1'};
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kMaxPayload = 4u * 1024u * 1024u;
constexpr uint8_t kCodecH264 = 1;
constexpr uint8_t kFlagKey = 1;

struct BlockHeader {
    uint32_t payloadLength = 0;
    uint32_t timeStamp = 0;
    uint16_t frameRate = 0;
    uint8_t flags = 0;
    uint8_t codec = kCodecH264;
    uint32_t frameNumber = 0;
};

inline void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// One block: header and payload.
inline std::string MakeBlock(const BlockHeader& h, const std::string& payload)
{
    std::string out(kHeaderSize, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&out[0]);
    std::memcpy(p, kMagic, 4);
    PutU32(p + 4, kHeaderSize);
    PutU32(p + 8, uint32_t(payload.size()));
    PutU32(p + 12, h.timeStamp);
    p[16] = uint8_t(h.frameRate);
    p[17] = uint8_t(h.frameRate >> 8);
    p[18] = h.flags;
    p[19] = h.codec;
    PutU32(p + 20, h.frameNumber);
    out += payload;
    return out;
}

enum class ParseResult { kBlock, kNeedMore, kBad };

// Reads the header at data (length bytes available). kBlock: a valid header whose block of
// kHeaderSize + payloadLength bytes may still be incomplete (the caller checks the length);
// kNeedMore: fewer than kHeaderSize bytes; kBad: not a valid header at this position.
inline ParseResult ParseHeader(const uint8_t* data, size_t length, BlockHeader* out)
{
    if (length < kHeaderSize) {
        // A prefix that cannot become a header is bad at once.
        return std::memcmp(data, kMagic, length < 4 ? length : 4) == 0 ? ParseResult::kNeedMore : ParseResult::kBad;
    }
    if (std::memcmp(data, kMagic, 4) != 0 || GetU32(data + 4) != kHeaderSize) return ParseResult::kBad;
    BlockHeader h;
    h.payloadLength = GetU32(data + 8);
    h.timeStamp = GetU32(data + 12);
    h.frameRate = uint16_t(data[16] | data[17] << 8);
    h.flags = data[18];
    h.codec = data[19];
    h.frameNumber = GetU32(data + 20);
    if (h.payloadLength == 0 || h.payloadLength > kMaxPayload || h.codec != kCodecH264) return ParseResult::kBad;
    *out = h;
    return ParseResult::kBlock;
}

// Finds the first complete block in data (length bytes), skipping bytes that cannot start one;
// a header whose block would be longer than maxBlock counts as such bytes (no buffer of the
// reader could ever hold its block). True: *header is the block's, its payload starts at *payloadAt and *consumed bytes (the skipped
// ones included) end with it. False: no complete block yet; the first *junk bytes can never be
// part of one and may be dropped.
inline bool FindBlock(const uint8_t* data, size_t length, size_t maxBlock, BlockHeader* header, size_t* payloadAt,
                      size_t* consumed, size_t* junk)
{
    size_t at = 0;
    while (at < length) {
        ParseResult r = ParseHeader(data + at, length - at, header);
        if (r == ParseResult::kBad ||
            (r == ParseResult::kBlock && kHeaderSize + size_t(header->payloadLength) > maxBlock)) {
            ++at;
            continue;
        }
        if (r == ParseResult::kBlock && length - at - kHeaderSize >= header->payloadLength) {
            *payloadAt = at + kHeaderSize;
            *consumed = at + kHeaderSize + header->payloadLength;
            *junk = at;
            return true;
        }
        break;  // a header (or its start) whose block is not complete yet
    }
    *junk = at;
    return false;
}

}  // namespace dvrstream
