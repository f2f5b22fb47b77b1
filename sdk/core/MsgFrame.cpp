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

}  // namespace msgframe
