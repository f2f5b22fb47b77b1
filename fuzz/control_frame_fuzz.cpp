// Arbitrary bytes, cut into arbitrary receives, through the control connection's frame reader.
// Checked against a plain reading of the same stream: the same frames in the same order, a bad
// length field found at the same place, never a byte dropped or read outside the buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "MsgFrame.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetCommandXmlErrorCopyPath(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // First byte: the buffer's capacity; second: how the stream is cut into receives.
    const size_t capacity = 6 + data[0] * 4;
    const size_t cut = 1 + data[1] % 64;
    const uint8_t* stream = data + 2;
    const size_t n = size - 2;

    // The plain reading: frames one after the other until a bad length or the end.
    std::vector<std::string> expected;
    bool expectBad = false;
    for (size_t at = 0; n - at >= 4;) {
        const uint64_t length = msgframe::ReadU32(stream + at);
        if (length < msgframe::kMinLength || length + 4 > capacity) {
            expectBad = true;
            break;
        }
        if (n - at < length + 4) break;
        expected.emplace_back(reinterpret_cast<const char*>(stream + at), static_cast<size_t>(length + 4));
        at += static_cast<size_t>(length + 4);
    }

    msgframe::FrameReader reader(capacity);
    std::vector<std::string> got;
    bool bad = false;
    size_t at = 0;
    for (;;) {
        for (;;) {
            const uint8_t* frame = nullptr;
            size_t frameSize = 0;
            const msgframe::FrameReader::Result r = reader.Next(&frame, &frameSize);
            if (r == msgframe::FrameReader::kFrame) {
                Check(frameSize >= msgframe::kOverhead && frameSize <= capacity);
                got.emplace_back(reinterpret_cast<const char*>(frame), frameSize);
                // The payload of a control frame goes to the XML reader in place.
                if (got.size() <= 2) {
                    std::string text(reinterpret_cast<const char*>(frame) + msgframe::kHeaderSize,
                                     frameSize - msgframe::kOverhead);
                    CommandMsg msg;
                    XmlToCommandMsg(text.c_str(), &msg);
                }
                continue;
            }
            bad = r == msgframe::FrameReader::kBadLength;
            break;
        }
        if (bad || at >= n) break;
        Check(reader.Free() > 0);  // waiting for more always leaves room: nothing is dropped
        size_t piece = cut < n - at ? cut : n - at;
        if (at % 3 == 0) {
            at += reader.Append(stream + at, piece);
        } else {
            uint8_t* dst = reader.WritePtr();
            if (piece > reader.Free()) piece = reader.Free();
            std::memcpy(dst, stream + at, piece);
            reader.Commit(piece);
            at += piece;
        }
    }
    Check(got == expected);
    Check(bad == expectBad);
    Check(reader.Count() <= capacity);
    return 0;
}
