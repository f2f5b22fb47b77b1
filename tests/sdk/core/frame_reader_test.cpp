// The bounded frame reader: the table of length fields and cuts of the byte stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MsgFrame.h"

namespace {

std::string Frame(const std::string& payload)
{
    std::vector<uint8_t> f = msgframe::Pack(payload);
    return std::string(f.begin(), f.end());
}

std::string LengthField(uint32_t length)
{
    std::string out(4, '\0');
    msgframe::WriteU32(reinterpret_cast<uint8_t*>(&out[0]), length);
    return out;
}

struct ReadCase {
    const char* label;
    std::string stream;
    size_t capacity;
    size_t chunk;                       // bytes offered per step (0: all at once)
    std::vector<std::string> frames;    // whole frames expected, in order
    msgframe::FrameReader::Result end;  // state after the last byte
    size_t heldAtEnd;                   // bytes held at the end
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class FrameReaderTable : public testing::TestWithParam<ReadCase> {};

TEST_P(FrameReaderTable, HandsOutEveryCompleteFrameAndRefusesBadLengths)
{
    const ReadCase& c = GetParam();
    msgframe::FrameReader reader(c.capacity);
    std::vector<std::string> got;
    msgframe::FrameReader::Result last = msgframe::FrameReader::kNeedMore;
    size_t at = 0;
    bool bad = false;
    while (!bad) {
        // Take out everything that is complete before offering more.
        for (;;) {
            const uint8_t* f = nullptr;
            size_t size = 0;
            last = reader.Next(&f, &size);
            if (last != msgframe::FrameReader::kFrame) break;
            ASSERT_GE(size, 6u);
            ASSERT_LE(size, c.capacity);
            got.emplace_back(reinterpret_cast<const char*>(f), size);
        }
        if (last == msgframe::FrameReader::kBadLength) {
            bad = true;
            break;
        }
        if (at >= c.stream.size()) break;
        // The reader never needs to drop bytes: while it waits for more there is room.
        ASSERT_GT(reader.Free(), 0u);
        size_t n = c.chunk ? c.chunk : c.stream.size();
        if (n > c.stream.size() - at) n = c.stream.size() - at;
        at += reader.Append(c.stream.data() + at, n);
    }
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(last, c.end);
    EXPECT_EQ(reader.Count(), c.heldAtEnd);
}

const std::string kEmpty = Frame("");
const std::string kAbc = Frame("abc");
const std::string kBig = Frame(std::string(90, 'x'));  // 96 bytes

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReaderTable,
    testing::Values(
        ReadCase{"EmptyPayload", kEmpty, 64, 0, {kEmpty}, msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"TwoFramesInOneChunk", kAbc + kEmpty, 64, 0, {kAbc, kEmpty}, msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"ManyFramesInOneChunk", kAbc + kAbc + kEmpty + kAbc, 64, 0, {kAbc, kAbc, kEmpty, kAbc},
                 msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"SplitIntoSingleBytes", kAbc + kEmpty, 64, 1, {kAbc, kEmpty}, msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"SplitInsideTheLengthField", kAbc, 64, 3, {kAbc}, msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"FrameThenPartOfTheNext", kAbc + kAbc.substr(0, 6), 64, 0, {kAbc}, msgframe::FrameReader::kNeedMore, 6},
        ReadCase{"ExactlyTheCapacity", kBig, 96, 7, {kBig}, msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"ExactFitThenAnother", kBig + kAbc, 96, 50, {kBig, kAbc}, msgframe::FrameReader::kNeedMore, 0},
        ReadCase{"OneByteOverTheCapacity", kBig, 95, 0, {}, msgframe::FrameReader::kBadLength, 95},
        ReadCase{"LengthZero", LengthField(0) + "abcdef", 64, 0, {}, msgframe::FrameReader::kBadLength, 10},
        ReadCase{"LengthOne", LengthField(1) + std::string(1, '\0'), 64, 0, {}, msgframe::FrameReader::kBadLength, 5},
        ReadCase{"LengthAllOnes", LengthField(0xFFFFFFFFu) + "xyz", 64, 0, {}, msgframe::FrameReader::kBadLength, 7},
        ReadCase{"LengthThatWrapsTo1In32Bits", LengthField(0xFFFFFFFDu) + "xyz", 64, 0, {},
                 msgframe::FrameReader::kBadLength, 7},
        ReadCase{"GoodFrameThenBadLength", kAbc + LengthField(1000) + "z", 64, 0, {kAbc},
                 msgframe::FrameReader::kBadLength, 5},
        ReadCase{"HeaderNotYetComplete", std::string("\x05\x00", 2), 64, 0, {}, msgframe::FrameReader::kNeedMore, 2}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

TEST(FrameReader, ReceiveStraightIntoTheBufferAndPendingLength)
{
    msgframe::FrameReader reader(32);
    const std::string f = Frame("hello");  // 11 bytes
    uint8_t* dst = reader.WritePtr();
    std::memcpy(dst, f.data(), 7);
    reader.Commit(7);
    const uint8_t* frame = nullptr;
    size_t size = 0;
    EXPECT_EQ(reader.Next(&frame, &size), msgframe::FrameReader::kNeedMore);
    EXPECT_EQ(reader.PendingLength(), 7u);
    dst = reader.WritePtr();
    std::memcpy(dst, f.data() + 7, f.size() - 7);
    reader.Commit(f.size() - 7);
    ASSERT_EQ(reader.Next(&frame, &size), msgframe::FrameReader::kFrame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), size), f);
    EXPECT_EQ(reader.PendingLength(), 0u);
    EXPECT_EQ(reader.Free(), 32u);
}

TEST(FrameReader, CommitNeverPassesTheBuffer)
{
    msgframe::FrameReader reader(8);
    reader.WritePtr();
    reader.Commit(100);
    EXPECT_EQ(reader.Count(), 8u);
    EXPECT_EQ(reader.Free(), 0u);
    EXPECT_EQ(reader.Append("x", 1), 0u);
    reader.Reset();
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_EQ(reader.Free(), 8u);
}

TEST(FrameReader, HeldBytesMoveToTheFrontBeforeNewOnesArrive)
{
    msgframe::FrameReader reader(16);
    const std::string a = Frame("abcd");  // 10 bytes
    const std::string b = Frame("efghij");  // 12 bytes
    const std::string stream = a + b;
    EXPECT_EQ(reader.Append(stream.data(), 14), 14u);
    const uint8_t* frame = nullptr;
    size_t size = 0;
    ASSERT_EQ(reader.Next(&frame, &size), msgframe::FrameReader::kFrame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), size), a);
    EXPECT_EQ(reader.Free(), 12u);  // 4 bytes of b held
    EXPECT_EQ(reader.Append(stream.data() + 14, stream.size() - 14), stream.size() - 14);
    ASSERT_EQ(reader.Next(&frame, &size), msgframe::FrameReader::kFrame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), size), b);
}

TEST(MsgFramePack, EmptyPayloadIsSixBytes)
{
    const std::vector<uint8_t> f = msgframe::Pack("", 0);
    EXPECT_EQ(f, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
