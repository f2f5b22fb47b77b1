#include "wire_frame.h"

namespace peers {
namespace wire {

void PutU32(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
}

uint32_t GetU32(const char* p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string FrameHead(uint32_t length, uint8_t type)
{
    std::string out;
    PutU32(out, length);
    out.push_back(static_cast<char>(type));
    return out;
}

std::string Frame(const std::string& payload, uint8_t type)
{
    std::string out = FrameHead(static_cast<uint32_t>(payload.size() + 2), type);
    out += payload;
    out.push_back('\0');
    return out;
}

bool SplitFrame(const std::string& frame, FrameView* view)
{
    if (frame.size() < kFrameExtra) return false;
    const uint32_t length = GetU32(frame, 0);
    if (length < 2 || frame.size() - 4 != length) return false;
    view->type = static_cast<uint8_t>(frame[4]);
    view->payload = frame.substr(kFrameHead, length - 2);
    view->endZero = frame.back() == '\0';
    return true;
}

FrameCutter::Result FrameCutter::Next(std::string* frame)
{
    if (m_broken) return kBad;
    if (Held() < 4) return kNeedMore;
    const uint32_t length = GetU32(m_held, m_at);
    if (length < 2 || m_max < 4 || length > m_max - 4) {
        m_broken = true;
        return kBad;
    }
    if (Held() - 4 < length) return kNeedMore;
    frame->assign(m_held, m_at, 4 + static_cast<size_t>(length));
    m_at += 4 + static_cast<size_t>(length);
    // Drop what was handed out once it is a good part of the buffer.
    if (m_at == m_held.size() || m_at > 65536) {
        m_held.erase(0, m_at);
        m_at = 0;
    }
    return kFrame;
}

}  // namespace wire
}  // namespace peers
