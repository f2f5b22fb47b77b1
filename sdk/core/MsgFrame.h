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

// Cuts a received byte stream into frames inside one buffer of fixed capacity, allocated once.
// Bytes go in through WritePtr/Commit (receive straight into the buffer) or Append; Next hands
// out every complete frame in turn. A frame is accepted only when its length field is at least
// kMinLength and the whole frame (length + 4 bytes) fits the capacity; anything else is
// reported as kBadLength and nothing of it is read or copied, so the owner can drop the link
// (a byte stream without a frame boundary cannot be resynchronised). Because complete frames
// are taken out as soon as they are there, the buffer never holds more than one incomplete
// frame, and a receive of at most Free() bytes never has to drop anything.
class FrameReader {
public:
    enum Result { kNeedMore, kFrame, kBadLength };

    explicit FrameReader(size_t capacity);

    size_t Capacity() const { return m_buffer.size(); }
    // Bytes held and not yet handed out.
    size_t Count() const { return m_end - m_begin; }
    // Room for new bytes (after the held ones are moved to the front by WritePtr).
    size_t Free() const { return m_buffer.size() - Count(); }
    // Where up to Free() new bytes may be written; call Commit with the number written.
    uint8_t* WritePtr();
    void Commit(size_t n);
    // Copies min(n, Free()) bytes in and returns how many were taken.
    size_t Append(const void* data, size_t n);

    // kFrame: *frame and *size give the next whole frame (header and terminator included),
    // valid until the next call of any other member. kNeedMore: no complete frame yet.
    // kBadLength: the held length field cannot describe a frame of this buffer; the reader
    // stays in that state until Reset.
    Result Next(const uint8_t** frame, size_t* size);
    // The length field of the frame being gathered, once its four bytes are held; else 0.
    uint32_t PendingLength() const;
    // Forgets every byte held (a new link starts clean).
    void Reset();

private:
    std::vector<uint8_t> m_buffer;
    size_t m_begin = 0;  // first byte not yet handed out
    size_t m_end = 0;    // one past the last byte held
};

}  // namespace msgframe
