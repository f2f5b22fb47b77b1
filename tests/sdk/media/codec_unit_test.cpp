// The codec-unit holder: units opened with the deployment's access text and used under the
// codec lock (no codec call without it), the unit kept across opens, refused opens, release at
// destruction, and the codec lock's scoped guard.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CodecUnit.h"
#include "media_test_util.h"

using namespace mediatest;

namespace {

const int kWidth = 352, kHeight = 288;
const CodecUnit::EncoderSettings kSettings = {10, 4000, 22};

class CodecUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCodecAccess();
        m_unlockedBefore = codeclock::UnlockedCodecCalls();
    }
    void TearDown() override
    {
        SetCodecAccess();
        const char* first = "";
        EXPECT_EQ(codeclock::UnlockedCodecCalls(&first), m_unlockedBefore)
            << "a codec call was made without the codec lock; the first was " << first;
    }

    // The test card coded as one key frame by a held encoder unit.
    static std::vector<uint8_t> EncodeCard(CodecUnit& encoder)
    {
        std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
        Picture card = CardPicture(kWidth, kHeight);
        int32_t key = -1;
        const int32_t n = encoder.Encode(card.data(), out.data(), &key, true, true);
        EXPECT_GT(n, 0);
        EXPECT_EQ(key, 1) << "the first picture of a unit is a key frame";
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

    // A key frame of the test card from a unit of the test's own.
    static const std::vector<uint8_t>& CardKeyFrame()
    {
        static std::vector<uint8_t> frame;
        if (frame.empty()) {
            CodecUnit encoder(CodecUnit::kEncoder);
            if (encoder.Open() == CodecUnit::kOpened && encoder.SetUp(kWidth, kHeight, &kSettings))
                frame = EncodeCard(encoder);
        }
        return frame;
    }

    int m_unlockedBefore = 0;
};

TEST_F(CodecUnitTest, EncoderAndDecoderCodeTheCardUnderTheLock)
{
    CodecUnit encoder(CodecUnit::kEncoder);
    ASSERT_EQ(encoder.Open(), CodecUnit::kOpened);
    ASSERT_TRUE(encoder.Held());
    ASSERT_TRUE(encoder.SetUp(kWidth, kHeight, &kSettings));
    std::vector<uint8_t> frame = EncodeCard(encoder);
    ASSERT_FALSE(frame.empty());

    CodecUnit decoder(CodecUnit::kDecoder);
    ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
    EXPECT_NE(decoder.Handle(), encoder.Handle());
    ASSERT_TRUE(decoder.SetUp(kWidth, kHeight));
    Picture picture(size_t(kWidth) * kHeight * 3);
    ASSERT_TRUE(decoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), false, false));
    ExpectCard(QuadrantColours(picture, kWidth, kHeight), "decoded");
}

// The sender's flip bit reaches the unit: a standard stream decoded as "stored upside down" comes
// out turned over.
TEST_F(CodecUnitTest, DecodePassesTheSendersFlip)
{
    const std::vector<uint8_t>& frame = CardKeyFrame();
    ASSERT_FALSE(frame.empty());
    CodecUnit decoder(CodecUnit::kDecoder);
    ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
    ASSERT_TRUE(decoder.SetUp(kWidth, kHeight));
    Picture picture(size_t(kWidth) * kHeight * 3);
    ASSERT_TRUE(decoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), true, false));
    const Quadrants q = QuadrantColours(picture, kWidth, kHeight);
    EXPECT_TRUE(Near(q.topLeft, kCardBlue, kColourTolerance)) << Describe(q.topLeft);
    EXPECT_TRUE(Near(q.bottomLeft, kCardRed, kColourTolerance)) << Describe(q.bottomLeft);
}

// The codec cannot close a unit: a held unit serves every later Open, a released one is set up
// again, and only Reset lets the next Open take a new one.
TEST_F(CodecUnitTest, OpenKeepsTheHeldUnitAndResetLetsGoOfIt)
{
    const std::vector<uint8_t>& frame = CardKeyFrame();
    ASSERT_FALSE(frame.empty());
    const int32_t before = BrannockOpenedUnits(BRANNOCK_KIND_DECODER);
    CodecUnit decoder(CodecUnit::kDecoder);
    ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
    const int32_t handle = decoder.Handle();
    ASSERT_NE(handle, 0);
    EXPECT_EQ(decoder.Open(), CodecUnit::kOpened);
    EXPECT_EQ(decoder.Handle(), handle);
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before + 1);

    Picture picture(size_t(kWidth) * kHeight * 3);
    ASSERT_TRUE(decoder.SetUp(kWidth, kHeight));
    EXPECT_TRUE(decoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), false, false));
    decoder.Release();
    EXPECT_TRUE(decoder.Held());
    EXPECT_EQ(decoder.Handle(), handle);
    EXPECT_FALSE(decoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), false, false))
        << "a released unit decodes nothing until it is set up again";
    ASSERT_TRUE(decoder.SetUp(kWidth / 2, kHeight / 2));
    Picture half(size_t(kWidth / 2) * (kHeight / 2) * 3);
    EXPECT_TRUE(decoder.Decode(frame.data(), int32_t(frame.size()), half.data(), false, false));
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before + 1);

    decoder.Reset();
    EXPECT_FALSE(decoder.Held());
    EXPECT_EQ(decoder.Handle(), 0);
    ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
    EXPECT_NE(decoder.Handle(), handle);
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before + 2);
}

TEST_F(CodecUnitTest, EachUnitCodesOnlyItsKind)
{
    const std::vector<uint8_t>& frame = CardKeyFrame();
    ASSERT_FALSE(frame.empty());
    CodecUnit encoder(CodecUnit::kEncoder);
    ASSERT_EQ(encoder.Open(), CodecUnit::kOpened);
    ASSERT_TRUE(encoder.SetUp(kWidth, kHeight, &kSettings));
    Picture picture(size_t(kWidth) * kHeight * 3, 0x11);
    EXPECT_FALSE(encoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), false, false));
    EXPECT_EQ(picture, Picture(picture.size(), 0x11));

    CodecUnit decoder(CodecUnit::kDecoder);
    ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
    ASSERT_TRUE(decoder.SetUp(kWidth, kHeight));
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    int32_t key = -1;
    EXPECT_EQ(decoder.Encode(picture.data(), out.data(), &key, true, true), 0);
    EXPECT_EQ(key, 0);
}

struct RefusedOpen {
    const char* name;
    const char* sdkText;  // the SDK's access text; null: unset
    CodecUnit::OpenResult result;
};

class CodecUnitRefusedTest : public CodecUnitTest, public ::testing::WithParamInterface<RefusedOpen> {};

// A refused open holds no unit, every later call does nothing and reports failure, and a later
// open with the deployment's text succeeds.
TEST_P(CodecUnitRefusedTest, RefusedOpenHoldsNoUnitAndALaterOpenSucceeds)
{
    const RefusedOpen c = GetParam();
    const std::vector<uint8_t>& frame = CardKeyFrame();
    ASSERT_FALSE(frame.empty());
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, c.sdkText);
    const int32_t before = BrannockOpenedUnits(BRANNOCK_KIND_DECODER);
    {
        CodecUnit decoder(CodecUnit::kDecoder);
        EXPECT_EQ(decoder.Open(), c.result);
        EXPECT_FALSE(decoder.Held());
        EXPECT_EQ(decoder.Handle(), 0);
        EXPECT_FALSE(decoder.SetUp(kWidth, kHeight));
        Picture picture(size_t(kWidth) * kHeight * 3);
        EXPECT_FALSE(decoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), false, false));
        decoder.Release();
        decoder.Reset();
        EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before);

        SetCodecAccess();
        EXPECT_EQ(decoder.Open(), CodecUnit::kOpened);
        EXPECT_TRUE(decoder.Held());
        EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), before + 1);
    }
    // The text is read at each open: the encoder is refused as well.
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, c.sdkText);
    CodecUnit encoder(CodecUnit::kEncoder);
    EXPECT_EQ(encoder.Open(), c.result);
    EXPECT_FALSE(encoder.SetUp(kWidth, kHeight, &kSettings));
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    Picture card = CardPicture(kWidth, kHeight);
    EXPECT_EQ(encoder.Encode(card.data(), out.data(), nullptr, true, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, CodecUnitRefusedTest,
                         ::testing::Values(RefusedOpen{"Unset", nullptr, CodecUnit::kNoAccessText},
                                           RefusedOpen{"Empty", "", CodecUnit::kNoAccessText},
                                           RefusedOpen{"Wrong", "codec-unit.wrong-text", CodecUnit::kRefused},
                                           RefusedOpen{"Prefix", "view-test.access", CodecUnit::kRefused}),
                         [](const ::testing::TestParamInfo<RefusedOpen>& i) { return std::string(i.param.name); });

// A holder that goes releases its unit: the handle still exists in the library but holds no codec
// until it is set up again.
TEST_F(CodecUnitTest, DestructionReleasesTheUnit)
{
    const std::vector<uint8_t>& frame = CardKeyFrame();
    ASSERT_FALSE(frame.empty());
    Picture picture(size_t(kWidth) * kHeight * 3);
    int32_t handle = 0;
    {
        CodecUnit decoder(CodecUnit::kDecoder);
        ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
        ASSERT_TRUE(decoder.SetUp(kWidth, kHeight));
        ASSERT_TRUE(decoder.Decode(frame.data(), int32_t(frame.size()), picture.data(), false, false));
        handle = decoder.Handle();
    }
    CodecLock lock;
    EXPECT_EQ(::Decode(handle, frame.data(), int32_t(frame.size()), picture.data()), 0) << "the unit was not released";
    EXPECT_EQ(SetUnitWidth(BRANNOCK_KIND_DECODER, handle, kWidth), 1) << "the handle is gone";
    ASSERT_EQ(InitUnit(BRANNOCK_KIND_DECODER, handle), 1);
    EXPECT_EQ(::Decode(handle, frame.data(), int32_t(frame.size()), picture.data()), 1);
    EXPECT_EQ(ReleaseUnit(BRANNOCK_KIND_DECODER, handle), 1);
}

// The guard holds the codec lock for its scope, also nested, and a holder's calls made inside it
// leave it held: several calls can be one group.
TEST_F(CodecUnitTest, CodecLockHoldsTheLockForItsScope)
{
    ASSERT_EQ(KJ_IsHeldByCaller(), 0);
    {
        CodecLock outer;
        EXPECT_EQ(KJ_IsHeldByCaller(), 1);
        {
            CodecLock inner;
            EXPECT_EQ(KJ_IsHeldByCaller(), 1);
        }
        EXPECT_EQ(KJ_IsHeldByCaller(), 1) << "the inner guard left the outer one's level";
        CodecUnit decoder(CodecUnit::kDecoder);
        ASSERT_EQ(decoder.Open(), CodecUnit::kOpened);
        EXPECT_TRUE(decoder.SetUp(kWidth, kHeight));
        decoder.Reset();
        EXPECT_EQ(KJ_IsHeldByCaller(), 1) << "a holder call left the caller's level of the lock";
    }
    EXPECT_EQ(KJ_IsHeldByCaller(), 0);

    // Another thread does not hold it while this one's guard does.
    struct Probe {
        static DWORD WINAPI Run(void* held)
        {
            *static_cast<int*>(held) = KJ_IsHeldByCaller();
            return 0;
        }
    };
    CodecLock lock;
    int otherHolds = -1;
    HANDLE thread = CreateThread(nullptr, 0, &Probe::Run, &otherHolds, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(otherHolds, 0);
}

}  // namespace
