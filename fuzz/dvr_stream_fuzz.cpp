// Arbitrary bytes through the block finder of the DVR stream player, used as the player uses it:
// blocks are taken off the front, junk is dropped, and what stays must be a block's beginning.
// Every reported block must lie inside the input and parse back to the same header. A block made
// from the input is also found again behind the input as junk.
//
// Input: [u8 limit][stream bytes]. The limit byte picks the longest block the reader can hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DvrStream.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t maxBlock = dvrstream::kHeaderSize + (size_t(data[0]) << 6);
    // The stream in a buffer of exactly its size, so that a read past its end is caught.
    std::vector<uint8_t> stream(data + 1, data + size);
    size_t at = 0;
    while (at < stream.size()) {
        dvrstream::BlockHeader h;
        size_t payloadAt = 0, consumed = 0, junk = 0;
        const size_t left = stream.size() - at;
        const bool found = dvrstream::FindBlock(stream.data() + at, left, maxBlock, &h, &payloadAt, &consumed, &junk);
        Check(junk <= left);
        if (!found) {
            // What stays is empty or the start of a header.
            if (junk < left) {
                dvrstream::BlockHeader again;
                Check(dvrstream::ParseHeader(stream.data() + at + junk, left - junk, &again) !=
                      dvrstream::ParseResult::kBad);
            }
            break;
        }
        Check(payloadAt == junk + dvrstream::kHeaderSize);
        Check(consumed <= left && consumed == payloadAt + h.payloadLength);
        Check(consumed - junk <= maxBlock);
        Check(h.payloadLength > 0 && h.payloadLength <= dvrstream::kMaxPayload && h.codec == dvrstream::kCodecH264);
        at += consumed;
    }

    // A block of the input's first bytes, behind the whole input as junk: found, unchanged.
    dvrstream::BlockHeader made;
    made.timeStamp = uint32_t(size * 40);
    made.frameRate = uint16_t(size);
    made.flags = data[0] & 1;
    made.frameNumber = uint32_t(size);
    const std::string payload(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    const std::string block = dvrstream::MakeBlock(made, payload);
    std::vector<uint8_t> tail(stream);
    tail.insert(tail.end(), block.begin(), block.end());
    size_t pos = 0;
    bool seen = false, straddled = false;
    while (pos < tail.size()) {
        dvrstream::BlockHeader h;
        size_t payloadAt = 0, consumed = 0, junk = 0;
        const bool found = dvrstream::FindBlock(tail.data() + pos, tail.size() - pos,
                                                dvrstream::kHeaderSize + dvrstream::kMaxPayload, &h, &payloadAt,
                                                &consumed, &junk);
        // A header that starts inside the input and reaches into the made block.
        if (pos + junk < stream.size() && (!found || pos + consumed > stream.size())) straddled = true;
        if (!found) break;
        if (pos + junk == stream.size() && pos + consumed == tail.size() && h.payloadLength == payload.size() &&
            h.timeStamp == made.timeStamp &&
            std::memcmp(tail.data() + pos + payloadAt, payload.data(), payload.size()) == 0)
            seen = true;
        pos += consumed;
    }
    // Only a header of the input that swallows the made block keeps it from being found.
    Check(seen || straddled);
    return 0;
}
