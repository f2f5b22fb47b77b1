// The video-info word of a frame header (its fields at their bit positions, read from literal
// words) and the one table of picture sizes that the live view and the players share.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "VideoInfo.h"

namespace {

struct InfoCase {
    const char* label;
    uint32_t word;
    int32_t sizeCode;
    int32_t rate;
    uint32_t vflip;
    uint32_t uvswap;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.label; }

class VideoInfoWord : public testing::TestWithParam<InfoCase> {};

TEST_P(VideoInfoWord, FieldsSitAtTheirBits)
{
    const InfoCase& c = GetParam();
    EXPECT_EQ(VideoInfoSizeCode(c.word), c.sizeCode);
    EXPECT_EQ(VideoInfoRate(c.word), c.rate);
    EXPECT_EQ(VideoInfoVFlip(c.word), c.vflip);
    EXPECT_EQ(VideoInfoUVSwap(c.word), c.uvswap);
}

TEST_P(VideoInfoWord, MakeGivesTheWordBackWithoutTheOtherBits)
{
    const InfoCase& c = GetParam();
    const uint32_t fieldBits = 0x3FF80u;  // bits 7 to 17
    EXPECT_EQ(MakeVideoInfo(c.sizeCode, c.rate, c.vflip, c.uvswap), c.word & fieldBits);
}

INSTANTIATE_TEST_SUITE_P(
    Words, VideoInfoWord,
    testing::Values(InfoCase{"Zero", 0x00000000u, 0, 0, 0, 0},
                    InfoCase{"CifAt25Flipped", 0x0001C980u, 3, 25, 1, 0},
                    InfoCase{"FullHdSwapped", 0x00020700u, 14, 0, 0, 1},
                    InfoCase{"Code15Rate1", 0x00000F80u, 15, 1, 0, 0},
                    InfoCase{"OtherBitsOnly", 0xFFFC007Fu, 0, 0, 0, 0},
                    InfoCase{"AllBits", 0xFFFFFFFFu, 15, 31, 1, 1}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.label); });

TEST(VideoInfoWord, MakeKeepsEachFieldInItsWidth)
{
    // A value wider than its field does not spill into the next one.
    EXPECT_EQ(MakeVideoInfo(0x1F, 0, 0, 0), 0x00000780u);
    EXPECT_EQ(MakeVideoInfo(0, 0x3F, 0, 0), 0x0000F800u);
    EXPECT_EQ(MakeVideoInfo(0, 0, 3, 3), 0x00030000u);
}

TEST(VideoSizes, LiveViewKnowsEveryCodeAndThePlayersTheFirstFifteen)
{
    EXPECT_EQ(kVideoSizeCodes, 16);
    EXPECT_EQ(kPlayerSizeCodes, 15);
    EXPECT_EQ(VideoSizeTable[15].width, 432);
    EXPECT_EQ(VideoSizeTable[15].height, 240);
    for (int code = 0; code < kVideoSizeCodes; ++code) {
        VideoSize s{-1, -1};
        const bool known = PlayerSizeOf(code, s);
        EXPECT_EQ(known, code < kPlayerSizeCodes) << "code " << code;
        if (known) {
            EXPECT_EQ(s.width, VideoSizeTable[code].width) << "code " << code;
            EXPECT_EQ(s.height, VideoSizeTable[code].height) << "code " << code;
        } else {
            EXPECT_EQ(s.width, -1) << "a refused code leaves the size alone";
        }
    }
}

}  // namespace
