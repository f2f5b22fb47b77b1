// Decoder and encoder units of a player, the codec set of OpenCodecs and the BMP writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PlayerCodecs.h"
#include "player_test_util.h"

using namespace playertest;

namespace {

struct BmpCase {
    int width, height, bits;
    size_t fileSize;  // expected length of the file
};

class SaveBmpTest : public ::testing::TestWithParam<BmpCase> {};

TEST_P(SaveBmpTest, WritesHeadersAndBottomUpRowsPaddedToFourBytes)
{
    const BmpCase c = GetParam();
    const int bytesPerPixel = c.bits / 8;
    Picture pic(size_t(c.width) * c.height * bytesPerPixel);
    uint32_t seed = uint32_t(c.width * 7 + c.height) | 1;
    for (auto& b : pic) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24) | 1;  // no zero bytes
    std::string path = WorkFolder() + "snap.bmp";
    ASSERT_TRUE(CPlayerCodecs::SaveBmp(pic.data(), c.width, c.height, c.bits, path.c_str()));

    std::string f = ReadFileBytes(path);
    ASSERT_EQ(f.size(), c.fileSize);
    EXPECT_EQ(f.substr(0, 2), "BM");
    EXPECT_EQ(U32(f, 2), c.fileSize);
    EXPECT_EQ(U16(f, 6), 0u);
    EXPECT_EQ(U16(f, 8), 0u);
    EXPECT_EQ(U32(f, 10), 54u);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), uint32_t(c.width));
    EXPECT_EQ(U32(f, 22), uint32_t(c.height));  // positive: bottom-up
    EXPECT_EQ(U16(f, 26), 1u);
    EXPECT_EQ(U16(f, 28), uint32_t(c.bits));
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(U32(f, at), 0u) << "header field at " << at;

    // Each row of the picture (first row = bottom line) in file order, then zero padding.
    const size_t rowBytes = size_t(c.width) * bytesPerPixel;
    const size_t stride = (rowBytes + 3) / 4 * 4;
    ASSERT_EQ(54 + stride * c.height, c.fileSize);
    for (int y = 0; y < c.height; ++y) {
        const size_t at = 54 + stride * y;
        ASSERT_EQ(0, std::memcmp(f.data() + at, pic.data() + rowBytes * y, rowBytes)) << "row " << y;
        for (size_t p = rowBytes; p < stride; ++p) EXPECT_EQ(f[at + p], 0) << "padding of row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(PlayerSizes, SaveBmpTest,
                         ::testing::Values(BmpCase{352, 288, 24, 304182},    // CIF: 54 + 304128
                                           BmpCase{704, 576, 24, 54 + 1216512},
                                           BmpCase{3, 2, 24, 54 + 12 * 2},   // 9-byte rows padded to 12
                                           BmpCase{5, 3, 24, 54 + 16 * 3},   // 15 -> 16
                                           BmpCase{1, 1, 24, 54 + 4},        // 3 -> 4
                                           BmpCase{2, 2, 24, 54 + 8 * 2},    // 6 -> 8
                                           BmpCase{3, 2, 32, 54 + 12 * 2}),  // 32-bit rows need none
                         [](const ::testing::TestParamInfo<BmpCase>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "x" +
                                    std::to_string(i.param.bits);
                         });

TEST(PlayerSaveBmp, SecondWriteReplacesTheFirstFile)
{
    std::string path = WorkFolder() + "same.bmp";
    Picture big = NoisePicture(64, 48, 1), small = NoisePicture(8, 4, 2);
    ASSERT_TRUE(CPlayerCodecs::SaveBmp(big.data(), 64, 48, 24, path.c_str()));
    ASSERT_EQ(ReadFileBytes(path).size(), 54u + 64 * 48 * 3);
    ASSERT_TRUE(CPlayerCodecs::SaveBmp(small.data(), 8, 4, 24, path.c_str()));
    std::string f = ReadFileBytes(path);
    ASSERT_EQ(f.size(), 54u + 8 * 4 * 3);
    EXPECT_EQ(U32(f, 18), 8u);
    EXPECT_EQ(f.substr(54), std::string(small.begin(), small.end()));
}

struct BmpFailure {
    const char* name;
    const char* file;  // relative to the working folder
    int width, height, bits;
    bool noPicture;
    const char* logged;
};

class SaveBmpFailureTest : public ::testing::TestWithParam<BmpFailure> {};

TEST_P(SaveBmpFailureTest, ReturnsFalseLogsAndLeavesNoFile)
{
    const BmpFailure c = GetParam();
    LogCapture log;
    Picture pic = NoisePicture(16, 16, 3);
    std::string path = WorkFolder() + c.file;
    EXPECT_FALSE(CPlayerCodecs::SaveBmp(c.noPicture ? nullptr : pic.data(), c.width, c.height, c.bits, path.c_str()));
    EXPECT_FALSE(FileExists(path));
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    PlayerCases, SaveBmpFailureTest,
    ::testing::Values(BmpFailure{"MissingFolder", "no-such-folder\\x.bmp", 16, 16, 24, false, "SaveBmp cannot create"},
                      BmpFailure{"ZeroWidth", "a.bmp", 0, 16, 24, false, "SaveBmp bad picture 0x16"},
                      BmpFailure{"NegativeHeight", "a.bmp", 16, -4, 24, false, "SaveBmp bad picture 16x-4"},
                      BmpFailure{"HugeWidth", "a.bmp", 100000, 1, 24, false, "SaveBmp bad picture 100000x1"},
                      BmpFailure{"EightBits", "a.bmp", 16, 16, 8, false, "at 8 bits"},
                      BmpFailure{"NoPicture", "a.bmp", 16, 16, 24, true, "SaveBmp no picture"}),
    [](const ::testing::TestParamInfo<BmpFailure>& i) { return std::string(i.param.name); });

TEST(PlayerSaveBmp, NameOfAFolderIsNotReplaced)
{
    LogCapture log;
    std::string path = WorkFolder() + "taken.bmp";
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    Picture pic = NoisePicture(4, 4, 4);
    EXPECT_FALSE(CPlayerCodecs::SaveBmp(pic.data(), 4, 4, 24, path.c_str()));
    EXPECT_TRUE(IsDir(path));
    EXPECT_NE(log.Text().find("SaveBmp cannot create " + path), std::string::npos) << log.Text();
}

// ---- units ----

struct Size {
    int width, height;
};

std::string SizeName(const ::testing::TestParamInfo<Size>& i)
{
    return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
}

// Encodes a few scene pictures with the codec set's encoder and decodes them with its decoder;
// the mean PSNR of the decoded pictures against the originals.
double RoundTripPsnr(CPlayerCodecs& codecs, int frames)
{
    const int w = codecs.Width(), h = codecs.Height();
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    double sum = 0;
    int decoded = 0;
    for (int t = 0; t < frames; ++t) {
        Picture src = ScenePicture(w, h, t);
        std::memcpy(codecs.Picture(), src.data(), src.size());
        int n = codecs.EncodePicture(out.data(), int(out.size()));
        if (n <= 0) continue;
        std::memset(codecs.Picture(), 0, src.size());
        if (!codecs.DecodeFrame(out.data(), n, false, false)) continue;
        sum += Psnr(src, Picture(codecs.Picture(), codecs.Picture() + src.size()));
        ++decoded;
    }
    return decoded == frames ? sum / decoded : 0;
}

class UnitSizeTest : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override { SetCodecAccess(); }
};

TEST_P(UnitSizeTest, OpensBothUnitsAtTheSizeAndReopensAtAnother)
{
    const Size s = GetParam();
    CPlayerCodecs codecs;
    ASSERT_TRUE(codecs.OpenEncoder(s.width, s.height));
    ASSERT_TRUE(codecs.OpenDecoder(s.width, s.height));
    EXPECT_NE(codecs.Encoder(), 0);
    EXPECT_NE(codecs.Decoder(), 0);
    EXPECT_NE(codecs.Encoder(), codecs.Decoder());

    // A second open at another size replaces the units.
    ASSERT_TRUE(codecs.OpenEncoder(176, 144));
    ASSERT_TRUE(codecs.OpenDecoder(176, 144));
    codecs.CloseDecoder();
    codecs.CloseEncoder();
    EXPECT_EQ(codecs.Decoder(), 0);
    EXPECT_EQ(codecs.Encoder(), 0);
    codecs.CloseDecoder();  // closing twice does nothing
    EXPECT_EQ(codecs.Decoder(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlayerSizes, UnitSizeTest,
                         ::testing::Values(Size{352, 288}, Size{704, 576}, Size{176, 144}, Size{320, 240},
                                           Size{16, 16}, Size{4096, 16}),
                         SizeName);

// Sizes of the players' size table and one other; pictures large enough for the scene to code
// at the players' quality.
class CodecSetSizeTest : public UnitSizeTest {};

TEST_P(CodecSetSizeTest, ChangesSizeAndStillCodesCleanly)
{
    const Size s = GetParam();
    MessageBoxes boxes;
    CPlayerCodecs codecs;
    ASSERT_TRUE(codecs.OpenCodecs(352, 288));
    ASSERT_NE(codecs.Picture(), nullptr);
    EXPECT_GT(RoundTripPsnr(codecs, 4), 30.0);

    // A new size code: close everything, open again at the new size.
    codecs.CloseCodecs();
    EXPECT_EQ(codecs.Picture(), nullptr);
    EXPECT_EQ(codecs.Encoder(), 0);
    EXPECT_EQ(codecs.Decoder(), 0);
    EXPECT_FALSE(codecs.Display().IsReady());
    ASSERT_TRUE(codecs.OpenCodecs(s.width, s.height));
    EXPECT_EQ(codecs.Width(), s.width);
    EXPECT_EQ(codecs.Height(), s.height);
    EXPECT_TRUE(codecs.Display().IsReady());
    EXPECT_GT(RoundTripPsnr(codecs, 4), 30.0) << s.width << "x" << s.height;
    EXPECT_TRUE(boxes.Get().empty());
}

INSTANTIATE_TEST_SUITE_P(PlayerSizes, CodecSetSizeTest,
                         ::testing::Values(Size{352, 288}, Size{704, 576}, Size{176, 144}, Size{320, 240}),
                         SizeName);

struct BadUnit {
    const char* name;
    bool encoder;
    int width, height;
};

class BadUnitSizeTest : public ::testing::TestWithParam<BadUnit> {};

TEST_P(BadUnitSizeTest, RefusedWithALogLineAndNoUnit)
{
    const BadUnit c = GetParam();
    SetCodecAccess();
    LogCapture log;
    CPlayerCodecs codecs;
    bool ok = c.encoder ? codecs.OpenEncoder(c.width, c.height) : codecs.OpenDecoder(c.width, c.height);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.encoder ? codecs.Encoder() : codecs.Decoder(), 0);
    std::string expected = std::string("no ") + (c.encoder ? "encoder" : "decoder") + " unit for the size " +
                           std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(PlayerCases, BadUnitSizeTest,
                         ::testing::Values(BadUnit{"EncoderZero", true, 0, 288}, BadUnit{"EncoderOdd", true, 353, 288},
                                           BadUnit{"EncoderTiny", true, 8, 8},
                                           BadUnit{"EncoderHuge", true, 8192, 288},
                                           BadUnit{"DecoderZero", false, 352, 0},
                                           BadUnit{"DecoderNegative", false, -352, 288},
                                           BadUnit{"DecoderHuge", false, 352, 5000}),
                         [](const ::testing::TestParamInfo<BadUnit>& i) { return std::string(i.param.name); });

struct AccessCase {
    const char* name;
    const char* sdkText;
    const char* logged;
};

class AccessTextTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessTextTest, UnitRefusedWithoutTheDeploymentsText)
{
    const AccessCase c = GetParam();
    SetCodecAccess(c.sdkText);
    LogCapture log;
    CPlayerCodecs codecs;
    EXPECT_FALSE(codecs.OpenDecoder(352, 288));
    EXPECT_FALSE(codecs.OpenEncoder(352, 288));
    EXPECT_EQ(codecs.Decoder(), 0);
    EXPECT_EQ(codecs.Encoder(), 0);
    std::string text = log.Text();
    EXPECT_NE(text.find(std::string("refused the decoder unit (access text ") + c.logged), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("refused the encoder unit (access text ") + c.logged), std::string::npos) << text;
    EXPECT_EQ(text.find(kAccessText), std::string::npos) << "the access text must never be logged";
    SetCodecAccess();
}

INSTANTIATE_TEST_SUITE_P(PlayerCases, AccessTextTest,
                         ::testing::Values(AccessCase{"Unset", "", "not set"},
                                           AccessCase{"Wrong", "player-test.access-4", "not accepted"}),
                         [](const ::testing::TestParamInfo<AccessCase>& i) { return std::string(i.param.name); });

struct OpenFailure {
    const char* name;
    int width, height;
    bool wrongAccess;
    const char* box;  // the one message box shown
    bool displayReady, encoderOpen;
};

class OpenCodecsFailureTest : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenCodecsFailureTest, StopsAtTheFirstFailureWithItsMessage)
{
    const OpenFailure c = GetParam();
    SetCodecAccess(c.wrongAccess ? "player-test.access-4" : kAccessText);
    MessageBoxes boxes;
    CPlayerCodecs codecs;
    EXPECT_FALSE(codecs.OpenCodecs(c.width, c.height));
    EXPECT_EQ(boxes.Get(), std::vector<std::string>{c.box});
    EXPECT_EQ(codecs.Display().IsReady(), c.displayReady);
    EXPECT_EQ(codecs.Decoder(), 0);
    EXPECT_EQ(codecs.Picture(), nullptr);
    codecs.CloseCodecs();
    EXPECT_FALSE(codecs.Display().IsReady());
    EXPECT_EQ(codecs.Encoder(), 0);

    // After closing, a good size opens everything.
    SetCodecAccess();
    EXPECT_TRUE(codecs.OpenCodecs(352, 288));
    EXPECT_EQ(boxes.Get().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    PlayerCases, OpenCodecsFailureTest,
    ::testing::Values(OpenFailure{"NoSize", 0, 0, false, "DirectDraw init failed!", false, false},
                      OpenFailure{"OddSize", 353, 288, false, "编码库初始化失败!", true, false},
                      OpenFailure{"WrongAccess", 352, 288, true, "编码库初始化失败!", true, false}),
    [](const ::testing::TestParamInfo<OpenFailure>& i) { return std::string(i.param.name); });

TEST(PlayerCodecs, DecodeAndEncodeRefuseWithoutUnitsOrData)
{
    SetCodecAccess();
    CPlayerCodecs codecs;
    uint8_t data[16] = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    EXPECT_FALSE(codecs.DecodeFrame(data, sizeof data, false, false));
    EXPECT_EQ(codecs.EncodePicture(out.data(), int(out.size())), 0);
    ASSERT_TRUE(codecs.OpenCodecs(176, 144));
    EXPECT_FALSE(codecs.DecodeFrame(nullptr, 10, false, false));
    EXPECT_FALSE(codecs.DecodeFrame(data, 0, false, false));
    LogCapture log;
    EXPECT_EQ(codecs.EncodePicture(out.data(), 1000), 0);
    EXPECT_NE(log.Text().find("output of 1000 bytes is too small"), std::string::npos);
    bool key = false;
    EXPECT_GT(codecs.EncodePicture(out.data(), int(out.size()), &key), 0);
    EXPECT_TRUE(key);  // the first picture of a unit is a key frame
}

}  // namespace
