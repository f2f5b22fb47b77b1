#include "MsgFrame.h"

#include <cstring>

namespace msgframe {

void Pack(const void* payload, size_t size, std::vector<uint8_t>& out)
{
    out.assign(size + kOverhead, 0);
    WriteU32(out.data(), static_cast<uint32_t>(size + kMinLength));
    out[4] = 0;
    if (size) std::memcpy(out.data() + kHeaderSize, payload, size);
    out[kHeaderSize + size] = 0;
}

std::vector<uint8_t> Pack(const void* payload, size_t size)
{
    std::vector<uint8_t> out;
    Pack(payload, size, out);
    return out;
}

FrameReader::FrameReader(size_t capacity) : m_buffer(capacity, 0) {}

uint8_t* FrameReader::WritePtr()
{
    if (m_begin > 0) {
        const size_t held = Count();
        if (held) std::memmove(m_buffer.data(), m_buffer.data() + m_begin, held);
        m_begin = 0;
        m_end = held;
    }
    return m_buffer.data() + m_end;
}

void FrameReader::Commit(size_t n)
{
    // WritePtr has moved the held bytes to the front, so the room behind them is Free().
    if (n > m_buffer.size() - m_end) n = m_buffer.size() - m_end;
    m_end += n;
}

size_t FrameReader::Append(const void* data, size_t n)
{
    uint8_t* dst = WritePtr();
    if (n > Free()) n = Free();
    if (n) std::memcpy(dst, data, n);
    m_end += n;
    return n;
}

FrameReader::Result FrameReader::Next(const uint8_t** frame, size_t* size)
{
    if (Count() < 4) return kNeedMore;
    const uint64_t length = ReadU32(m_buffer.data() + m_begin);
    const uint64_t whole = length + 4;  // 64-bit: a length near 2^32 cannot wrap
    if (length < kMinLength || whole > m_buffer.size()) return kBadLength;
    if (whole > Count()) return kNeedMore;
    *frame = m_buffer.data() + m_begin;
    *size = static_cast<size_t>(whole);
    m_begin += static_cast<size_t>(whole);
    if (m_begin == m_end) m_begin = m_end = 0;
    return kFrame;
}

uint32_t FrameReader::PendingLength() const
{
    return Count() >= 4 ? ReadU32(m_buffer.data() + m_begin) : 0;
}

void FrameReader::Reset()
{
    m_begin = m_end = 0;
}

}  // namespace msgframe
