// Arbitrary input through what the control-server player reads from its peers: payloads of
// the file server's data connection (classified, copied into a pooled frame and their trailer
// read back, as the player's intake and decode loop do) and "137" answers of the control server
// (the XML document parsed and its parameters read). Each payload lies in a buffer of exactly
// its size, so a read past its end is caught.
//
// Input: records of [u8 control][u16 size, little-endian][size bytes]. Bit 0 of control sends
// the bytes to the XML reader instead of the payload path; bit 1 forces the 'VDKJ' tag and bit 2
// the "File" notice tag, so that most records reach the parsers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "RePlayProtocol.h"
#include "StreamFormat.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

const bool kNoErrorCopy = [] {
    SetCommandXmlErrorCopyPath(nullptr);
    return true;
}();

void Payload(const std::vector<uint8_t>& p, VideoFrame* frame)
{
    const replay::PayloadInfo info = replay::ClassifyPayload(p.data(), p.size());
    if (info.kind != replay::PayloadKind::kVideo) return;
    Check(p.size() <= replay::kMaxVideoPayload);
    Check(size_t(info.dataLength) + stream::kVideoHeaderSize + replay::kVideoTrailerSize <= p.size());
    Check(replay::FillVideoFrame(p.data(), p.size(), frame));
    replay::VideoTrailer t;
    Check(replay::ReadTrailer(*frame, &t));
    Check(t.sizeCode == p[stream::kVideoHeaderSize + info.dataLength]);
}

void Answer(const std::vector<uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    CommandMsg msg;
    if (XmlToCommandMsg(text.c_str(), &msg) != 1) return;
    const replay::StartAnswer a = replay::ReadStartAnswer(msg);
    if (a.result != 1) Check(a.fileServerHost.empty() && a.fileServerPort == 0);
    (void)replay::StartFailureCode(a.result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<VideoFrame> frame(new VideoFrame);
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        size_t n = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (n > size - at) n = size - at;
        std::vector<uint8_t> bytes(data + at, data + at + n);
        at += n;
        if (control & 1) {
            Answer(bytes);
            continue;
        }
        if ((control & 2) && bytes.size() >= 4) std::memcpy(bytes.data(), "JKDV", 4);
        if ((control & 4) && bytes.size() >= 4) std::memcpy(bytes.data(), "File", 4);
        bytes.shrink_to_fit();
        Payload(bytes, frame.get());
    }
    return 0;
}
