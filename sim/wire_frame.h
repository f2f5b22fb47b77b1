// The peers' own reading and writing of the frame that carries every TCP message:
//   u32 length (little-endian: payload size + 2) | u8 type | payload | u8 0
// Written out here byte by byte so that a simulated server never frames or cuts a message with
// the library's code: a framing fault of the library then shows against these bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace peers {
namespace wire {

constexpr size_t kFrameHead = 5;   // length field and type byte
constexpr size_t kFrameExtra = 6;  // head and end byte

void PutU32(std::string& out, uint32_t v);
// The little-endian word at p (four bytes must be there).
uint32_t GetU32(const char* p);
inline uint32_t GetU32(const std::string& s, size_t at) { return GetU32(s.data() + at); }

// The whole frame of a payload.
std::string Frame(const std::string& payload, uint8_t type = 0);
// Only the length field and the type byte, for frames whose length field lies.
std::string FrameHead(uint32_t length, uint8_t type = 0);

// One whole frame taken apart.
struct FrameView {
    uint8_t type = 0;
    std::string payload;   // the length - 2 bytes after the type byte
    bool endZero = false;  // the frame's last byte is 0
    // The payload read as a zero-terminated text: up to its first zero byte.
    std::string Text() const { return std::string(payload.c_str()); }
    // A control message's frame: type 0, the document's bytes without a zero of their own, and
    // the end byte 0 that terminates them.
    bool IsTextFrame() const { return type == 0 && endZero && payload.find('\0') == std::string::npos; }
};
// Splits a whole frame (length field included); false when the bytes are not exactly one frame.
bool SplitFrame(const std::string& frame, FrameView* view);

// Cuts a byte stream into whole frames. A length field below 2, or one that makes the frame
// longer than the limit, cannot describe a frame: the cutter then stays broken (a stream without
// frame boundaries cannot be read on).
class FrameCutter {
public:
    enum Result { kNeedMore, kFrame, kBad };

    explicit FrameCutter(size_t maxFrame) : m_max(maxFrame) {}
    void Add(const char* data, size_t n) { m_held.append(data, n); }
    // kFrame: *frame gets the next whole frame, length field and end byte included.
    Result Next(std::string* frame);
    // Bytes held that do not make a whole frame yet.
    size_t Held() const { return m_held.size() - m_at; }
    bool Broken() const { return m_broken; }

private:
    size_t m_max;
    std::string m_held;
    size_t m_at = 0;
    bool m_broken = false;
};

}  // namespace wire
}  // namespace peers
