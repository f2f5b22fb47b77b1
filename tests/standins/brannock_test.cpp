// Brannock.dll through its exports: access text, handles, encode and decode round trips,
// orientation and colour settings, size changes, bad input, encoder settings and output limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Brannock.h"
#include "CodecUnits.h"
#include "Fennick.h"
#include "picture_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

const char kAccess[] = "k7-Quorn.access";
const uint8_t kGuard = 0xA5;
const size_t kGuardBytes = 64;

void SetAccessSetting(const char* value)
{
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, value);
}

int32_t OpenUnit(int kind)
{
    return X264UnitOpen(kind, kAccess, int32_t(std::strlen(kAccess)));
}

// A buffer with a guard zone behind its useful part.
struct Guarded {
    explicit Guarded(size_t size, uint8_t fill = 0x3C) : useful(size), bytes(size + kGuardBytes, fill)
    {
        std::fill(bytes.begin() + long(size), bytes.end(), kGuard);
    }
    uint8_t* data() { return bytes.data(); }
    bool GuardIntact() const
    {
        return std::all_of(bytes.begin() + long(useful), bytes.end(), [](uint8_t b) { return b == kGuard; });
    }
    bool UsefulAll(uint8_t value) const
    {
        return std::all_of(bytes.begin(), bytes.begin() + long(useful), [=](uint8_t b) { return b == value; });
    }
    Picture Useful() const { return Picture(bytes.begin(), bytes.begin() + long(useful)); }
    size_t useful;
    std::vector<uint8_t> bytes;
};

struct EncoderSettings {
    int keyFrameRate = 20, bitrate = 10000, qp = 22;
    bool flip = true, swapUV = true;
};

class Encoder {
public:
    Encoder(int width, int height, const EncoderSettings& s = EncoderSettings()) : m_width(width), m_height(height)
    {
        m_unit = OpenUnit(BRANNOCK_KIND_ENCODER);
        if (m_unit == 0) return;
        SetUnitWidth(0, m_unit, width);
        SetUnitHeight(0, m_unit, height);
        if (s.keyFrameRate) SetUnitKeyFrameRate(m_unit, s.keyFrameRate);
        if (s.bitrate) SetUnitBitrate(m_unit, s.bitrate);
        if (s.qp) SetUnitQPConstant(m_unit, s.qp);
        m_ready = InitUnit(0, m_unit) != 0;
        SetBFlip(0, m_unit, s.flip ? 1 : 0);
        SetUnitFilpUV(0, m_unit, s.swapUV ? 1 : 0);
    }
    ~Encoder()
    {
        if (m_unit) ReleaseUnit(0, m_unit);
    }
    bool Ready() const { return m_ready; }
    int32_t Unit() const { return m_unit; }

    // One access unit; empty when Encode gave 0. Checks that nothing beyond the limit is written.
    std::vector<uint8_t> Encode(const Picture& picture, bool* key = nullptr)
    {
        Guarded out(BRANNOCK_MAX_ENCODED_BYTES);
        int32_t keyFrame = 0;
        int32_t n = ::Encode(m_unit, picture.data(), out.data(), &keyFrame, 0, 0, 0);
        EXPECT_TRUE(out.GuardIntact());
        EXPECT_GE(n, 0);
        EXPECT_LE(n, BRANNOCK_MAX_ENCODED_BYTES);
        if (key) *key = keyFrame != 0;
        if (n <= 0) return {};
        return std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + n);
    }

private:
    int m_width, m_height;
    int32_t m_unit = 0;
    bool m_ready = false;
};

class Decoder {
public:
    Decoder(int width, int height) : m_width(width), m_height(height)
    {
        m_unit = OpenUnit(BRANNOCK_KIND_DECODER);
        if (m_unit == 0) return;
        SetUnitWidth(1, m_unit, width);
        SetUnitHeight(1, m_unit, height);
        m_ready = InitUnit(1, m_unit) != 0;
    }
    ~Decoder()
    {
        if (m_unit) ReleaseUnit(1, m_unit);
    }
    bool Ready() const { return m_ready; }
    int32_t Unit() const { return m_unit; }
    void SetFlags(bool flip, bool swapUV)
    {
        SetBFlip(1, m_unit, flip ? 1 : 0);
        SetUnitFilpUV(1, m_unit, swapUV ? 1 : 0);
    }
    void Resize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }

    // The picture, or empty when Decode gave 0; a 0 must leave the buffer untouched.
    Picture Decode(const std::vector<uint8_t>& au)
    {
        Guarded out(size_t(m_width) * m_height * 3);
        int32_t got = ::Decode(m_unit, au.data(), int32_t(au.size()), out.data());
        EXPECT_TRUE(out.GuardIntact());
        if (!got) {
            EXPECT_TRUE(out.UsefulAll(0x3C)) << "Decode gave 0 but wrote into the picture";
            return {};
        }
        return out.Useful();
    }

private:
    int m_width, m_height;
    int32_t m_unit = 0;
    bool m_ready = false;
};

std::vector<std::vector<uint8_t>> EncodeScene(int width, int height, int frames, const EncoderSettings& s = {})
{
    Encoder enc(width, height, s);
    EXPECT_TRUE(enc.Ready());
    std::vector<std::vector<uint8_t>> aus;
    for (int t = 0; t < frames; ++t) aus.push_back(enc.Encode(ScenePicture(width, height, t)));
    return aus;
}

class BrannockTest : public testing::Test {
protected:
    void SetUp() override { SetAccessSetting(kAccess); }
    void TearDown() override { SetAccessSetting(nullptr); }
};

// ---------------------------------------------------------------- access text

constexpr int kWholeText = -1000000;

struct AccessCase {
    const char* name;
    const char* setting;  // null: the variable is not set
    const char* text;
    int length;           // kWholeText: strlen(text)
    bool accepted;
};

class AccessTextTest : public testing::TestWithParam<AccessCase> {
protected:
    void TearDown() override { SetAccessSetting(nullptr); }
};

TEST_P(AccessTextTest, UnitOpensOnlyWithTheDeploymentsText)
{
    const AccessCase& c = GetParam();
    SetAccessSetting(c.setting);
    int length = c.length == kWholeText ? int(std::strlen(c.text)) : c.length;
    for (int kind : {BRANNOCK_KIND_ENCODER, BRANNOCK_KIND_DECODER}) {
        int32_t unit = X264UnitOpen(kind, c.text, length);
        if (c.accepted) {
            EXPECT_NE(unit, 0) << "kind " << kind;
            EXPECT_EQ(SetUnitWidth(kind, unit, 176), 1);
        } else {
            EXPECT_EQ(unit, 0) << "kind " << kind;
        }
    }
}

const char kLongerBuffer[] = "k7-Quorn.access\0tail";

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessTextTest,
    testing::Values(AccessCase{"Matching", kAccess, kAccess, kWholeText, true},
                    AccessCase{"ChineseText", "\xb7\xc3\xce\xca", "\xb7\xc3\xce\xca", kWholeText, true},
                    AccessCase{"SettingUnset", nullptr, kAccess, kWholeText, false},
                    AccessCase{"SettingEmpty", "", kAccess, kWholeText, false},
                    AccessCase{"LastByteDiffers", kAccess, "k7-Quorn.accesz", kWholeText, false},
                    AccessCase{"CaseDiffers", kAccess, "K7-Quorn.access", kWholeText, false},
                    AccessCase{"Prefix", kAccess, "k7-Quorn", kWholeText, false},
                    AccessCase{"Longer", kAccess, "k7-Quorn.access!", kWholeText, false},
                    AccessCase{"LengthCountsTheTerminator", kAccess, kLongerBuffer, 16, false},
                    AccessCase{"LengthShort", kAccess, kAccess, 14, false},
                    AccessCase{"NullText", kAccess, nullptr, 15, false},
                    AccessCase{"ZeroLength", kAccess, kAccess, 0, false},
                    AccessCase{"NegativeLength", kAccess, kAccess, -5, false}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

TEST(AccessText, SettingIsReadAtEveryOpen)
{
    SetAccessSetting("first-text");
    EXPECT_NE(X264UnitOpen(1, "first-text", 10), 0);
    SetAccessSetting("second-text");
    EXPECT_EQ(X264UnitOpen(1, "first-text", 10), 0);
    EXPECT_NE(X264UnitOpen(1, "second-text", 11), 0);
    SetAccessSetting(nullptr);
    EXPECT_EQ(X264UnitOpen(1, "second-text", 11), 0);
}

// ---------------------------------------------------------------- codec lock

// Each call without the lock library's lock is counted, whatever it does; the name of the
// first stays. Calls under the lock, on this thread or while another thread holds it, are not.
TEST_F(BrannockTest, CallsWithoutTheCodecLockAreCounted)
{
    const int before = BrannockUnlockedCalls();
    ASSERT_EQ(KJ_Lock(), 1);
    const int32_t unit = X264UnitOpen(BRANNOCK_KIND_DECODER, kAccess, int32_t(std::strlen(kAccess)));
    EXPECT_EQ(SetUnitWidth(BRANNOCK_KIND_DECODER, unit, 176), 1);
    ASSERT_EQ(KJ_Unlock(), 1);
    EXPECT_EQ(BrannockUnlockedCalls(), before);
    if (before == 0) EXPECT_STREQ(BrannockFirstUnlockedCall(), "");

    // Another thread's lock is not the caller's.
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
        KJ_Lock();
        SetEvent(taken);
        WaitForSingleObject(done, INFINITE);
        KJ_Unlock();
    });
    ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(SetUnitHeight(BRANNOCK_KIND_DECODER, unit, 144), 1);
    SetEvent(done);
    other.join();
    CloseHandle(taken);
    CloseHandle(done);
    EXPECT_EQ(BrannockUnlockedCalls(), before + 1);
    if (before == 0) EXPECT_STREQ(BrannockFirstUnlockedCall(), "SetUnitHeight");
    EXPECT_EQ(ReleaseUnit(BRANNOCK_KIND_DECODER, unit), 1);
    EXPECT_EQ(Decode(unit, nullptr, 0, nullptr), 0);
    EXPECT_EQ(BrannockUnlockedCalls(), before + 3) << "refused calls count too";
}

// ---------------------------------------------------------------- handles

// Every opened unit is counted under its kind; refused opens, releases and set-ups count nothing.
TEST_F(BrannockTest, OpenedUnitsAreCountedByKind)
{
    const int32_t length = int32_t(std::strlen(kAccess));
    ASSERT_EQ(KJ_Lock(), 1);
    const int32_t decoders = BrannockOpenedUnits(BRANNOCK_KIND_DECODER);
    const int32_t encoders = BrannockOpenedUnits(BRANNOCK_KIND_ENCODER);
    const int32_t unit = X264UnitOpen(BRANNOCK_KIND_DECODER, kAccess, length);
    ASSERT_NE(unit, 0);
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), decoders + 1);
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_ENCODER), encoders);
    EXPECT_EQ(SetUnitWidth(BRANNOCK_KIND_DECODER, unit, 176), 1);
    EXPECT_EQ(SetUnitHeight(BRANNOCK_KIND_DECODER, unit, 144), 1);
    EXPECT_EQ(InitUnit(BRANNOCK_KIND_DECODER, unit), 1);
    EXPECT_EQ(ReleaseUnit(BRANNOCK_KIND_DECODER, unit), 1);
    EXPECT_EQ(X264UnitOpen(BRANNOCK_KIND_DECODER, "wrong", 5), 0);
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_DECODER), decoders + 1);
    EXPECT_NE(X264UnitOpen(BRANNOCK_KIND_ENCODER, kAccess, length), 0);
    EXPECT_EQ(BrannockOpenedUnits(BRANNOCK_KIND_ENCODER), encoders + 1);
    EXPECT_EQ(BrannockOpenedUnits(2), 0);
    ASSERT_EQ(KJ_Unlock(), 1);
}

TEST_F(BrannockTest, UnknownKindsAndHandlesAreRefused)
{
    EXPECT_EQ(X264UnitOpen(2, kAccess, int32_t(std::strlen(kAccess))), 0);
    EXPECT_EQ(X264UnitOpen(-1, kAccess, int32_t(std::strlen(kAccess))), 0);
    int32_t decoder = OpenUnit(1), encoder = OpenUnit(0);
    ASSERT_NE(decoder, 0);
    ASSERT_NE(encoder, 0);
    EXPECT_NE(decoder, encoder);
    uint8_t buffer[64] = {};
    int32_t key = 7;
    for (int32_t bad : {0, -1, 0x7fffffff, decoder + encoder + 1000}) {
        EXPECT_EQ(SetUnitWidth(1, bad, 352), 0);
        EXPECT_EQ(InitUnit(0, bad), 0);
        EXPECT_EQ(Decode(bad, buffer, 8, buffer), 0);
        EXPECT_EQ(Encode(bad, buffer, buffer, &key, 0, 0, 0), 0);
        EXPECT_EQ(key, 0);
        EXPECT_EQ(ReleaseUnit(1, bad), 0);
    }
    // A handle with the other kind, or with a kind that does not exist.
    EXPECT_EQ(SetUnitWidth(0, decoder, 352), 0);
    EXPECT_EQ(SetUnitWidth(2, decoder, 352), 0);
    EXPECT_EQ(SetUnitKeyFrameRate(decoder, 20), 0);
    EXPECT_EQ(SetBFlip(1, encoder, 1), 0);
    EXPECT_EQ(Encode(decoder, buffer, buffer, &key, 0, 0, 0), 0);
    EXPECT_EQ(Decode(encoder, buffer, 8, buffer), 0);
    EXPECT_EQ(ReleaseUnit(0, decoder), 0);
    EXPECT_EQ(SetUnitWidth(1, decoder, 352), 1);
    EXPECT_EQ(SetUnitWidth(0, encoder, 352), 1);
}

// ---------------------------------------------------------------- round trip

struct Size {
    int width, height;
};

std::string SizeName(const testing::TestParamInfo<Size>& info)
{
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

class RoundTripTest : public BrannockTest, public testing::WithParamInterface<Size> {};

TEST_P(RoundTripTest, MovingSequenceComesBackAboveThePsnrBound)
{
    const int w = GetParam().width, h = GetParam().height;
    Encoder enc(w, h);
    ASSERT_TRUE(enc.Ready());
    Decoder dec(w, h);
    ASSERT_TRUE(dec.Ready());
    double worst = 99;
    for (int t = 0; t < 30; ++t) {
        Picture original = ScenePicture(w, h, t);
        bool key = false;
        std::vector<uint8_t> au = enc.Encode(original, &key);
        ASSERT_FALSE(au.empty()) << "picture " << t;
        if (t == 0) {
            EXPECT_TRUE(key);
        }
        Picture decoded = dec.Decode(au);
        ASSERT_EQ(decoded.size(), size_t(w) * h * 3) << "picture " << t;
        worst = std::min(worst, Psnr(original, decoded));
    }
    EXPECT_GT(worst, 32.0);
    RecordProperty("worst_psnr_db", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest,
                         testing::Values(Size{160, 120}, Size{352, 288}, Size{704, 576}, Size{1280, 720}), SizeName);

// ---------------------------------------------------------------- orientation and colours

struct OrientationCase {
    const char* name;
    bool encFlip, encSwap;        // encoder settings; the input picture is laid out to match
    bool decFlip, decSwap;        // decoder settings
    bool mirrored, chromaSwapped;  // what the viewer should see
};

class OrientationTest : public BrannockTest, public testing::WithParamInterface<OrientationCase> {};

TEST_P(OrientationTest, TestCardComesBackAsTheSettingsSay)
{
    const OrientationCase& c = GetParam();
    const int w = 352, h = 288;
    EncoderSettings s;
    s.flip = c.encFlip;
    s.swapUV = c.encSwap;
    Encoder enc(w, h, s);
    ASSERT_TRUE(enc.Ready());
    // Input rows bottom-up when the encoder's flip is on, B, G, R when its swap is on.
    Picture input = CardPicture(w, h, c.encFlip, c.encSwap);
    std::vector<uint8_t> au = enc.Encode(input);
    ASSERT_FALSE(au.empty());

    Decoder dec(w, h);
    ASSERT_TRUE(dec.Ready());
    dec.SetFlags(c.decFlip, c.decSwap);
    Picture out = dec.Decode(au);
    ASSERT_EQ(out.size(), size_t(w) * h * 3);

    struct Spot {
        int x, y;
    } spots[] = {{w / 4, h / 4}, {w * 3 / 4, h / 4}, {w / 4, h * 3 / 4}, {w * 3 / 4, h * 3 / 4}};
    for (const Spot& spot : spots) {
        int srcY = c.mirrored ? h - 1 - spot.y : spot.y;
        Rgb want = CardColour(w, h, spot.x, srcY);
        Rgb got = MeanColour(out, w, h, spot.x, spot.y, 10);
        if (!c.chromaSwapped) {
            EXPECT_TRUE(Near(got, want, 12)) << "at " << spot.x << "," << spot.y << " got " << Describe(got)
                                             << " want " << Describe(want);
        } else if (want.r > 200 && want.b < 50) {
            EXPECT_GT(got.b, got.r + 100) << "red should turn blue, got " << Describe(got);
        } else if (want.b > 200 && want.r < 50) {
            EXPECT_GT(got.r, got.b + 100) << "blue should turn red, got " << Describe(got);
        } else if (want.r > 200 && want.g > 200 && want.b > 200) {
            EXPECT_TRUE(Near(got, want, 12)) << "white stays white, got " << Describe(got);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OrientationTest,
    testing::Values(OrientationCase{"DibInputDefaultDecode", true, true, false, false, false, false},
                    OrientationCase{"TopDownRgbInput", false, false, false, false, false, false},
                    OrientationCase{"BottomUpRgbInput", true, false, false, false, false, false},
                    OrientationCase{"TopDownBgrInput", false, true, false, false, false, false},
                    OrientationCase{"DecoderFlip", true, true, true, false, true, false},
                    OrientationCase{"DecoderSwapUV", true, true, false, true, false, true},
                    OrientationCase{"DecoderFlipAndSwap", true, true, true, true, true, true}),
    [](const testing::TestParamInfo<OrientationCase>& info) { return std::string(info.param.name); });

// The encoder's stream is a standard one: another decoder sees the red quarter at the top left
// (high Cr) and the blue one at the bottom left (high Cb).
TEST_F(BrannockTest, EncodedStreamIsUprightWithNormalChromaForAnyDecoder)
{
    const int w = 352, h = 288;
    Encoder enc(w, h);
    ASSERT_TRUE(enc.Ready());
    std::vector<uint8_t> au = enc.Encode(CardPicture(w, h));
    ASSERT_FALSE(au.empty());

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, int(au.size())), 0);
    std::memcpy(pkt->data, au.data(), au.size());
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    AVFrame* f = av_frame_alloc();
    ASSERT_EQ(avcodec_receive_frame(ctx, f), 0);
    EXPECT_EQ(f->width, w);
    EXPECT_EQ(f->height, h);
    EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(f->colorspace, AVCOL_SPC_SMPTE170M);
    auto chroma = [&](int plane, int x, int y) { return int(f->data[plane][(y / 2) * f->linesize[plane] + x / 2]); };
    EXPECT_GT(chroma(2, w / 4, h / 4), 200);      // Cr of red, top left
    EXPECT_LT(chroma(1, w / 4, h / 4), 110);
    EXPECT_GT(chroma(1, w / 4, h * 3 / 4), 200);  // Cb of blue, bottom left
    EXPECT_LT(chroma(2, w / 4, h * 3 / 4), 140);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

// ---------------------------------------------------------------- sizes

TEST_F(BrannockTest, ReleaseAndInitSetsTheSameUnitUpForANewSize)
{
    auto small = EncodeScene(352, 288, 3);
    auto large = EncodeScene(704, 576, 3);
    ASSERT_FALSE(small[0].empty());
    ASSERT_FALSE(large[0].empty());

    Decoder dec(352, 288);
    ASSERT_TRUE(dec.Ready());
    Picture first = dec.Decode(small[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_GT(Psnr(first, ScenePicture(352, 288, 0)), 32.0);

    // Released: no picture until it is set up again.
    EXPECT_EQ(ReleaseUnit(1, dec.Unit()), 1);
    EXPECT_TRUE(dec.Decode(small[1]).empty());

    ASSERT_EQ(SetUnitWidth(1, dec.Unit(), 704), 1);
    ASSERT_EQ(SetUnitHeight(1, dec.Unit(), 576), 1);
    ASSERT_EQ(InitUnit(1, dec.Unit()), 1);
    dec.Resize(704, 576);
    for (int t = 0; t < 3; ++t) {
        Picture p = dec.Decode(large[size_t(t)]);
        ASSERT_EQ(p.size(), size_t(704) * 576 * 3) << t;
        EXPECT_GT(Psnr(p, ScenePicture(704, 576, t)), 32.0) << t;
    }

    // And back, with a second release in between that changes nothing.
    EXPECT_EQ(ReleaseUnit(1, dec.Unit()), 1);
    EXPECT_EQ(ReleaseUnit(1, dec.Unit()), 1);
    ASSERT_EQ(SetUnitWidth(1, dec.Unit(), 352), 1);
    ASSERT_EQ(SetUnitHeight(1, dec.Unit(), 288), 1);
    ASSERT_EQ(InitUnit(1, dec.Unit()), 1);
    dec.Resize(352, 288);
    Picture again = dec.Decode(small[0]);
    ASSERT_FALSE(again.empty());
    EXPECT_GT(Psnr(again, ScenePicture(352, 288, 0)), 32.0);
}

TEST_F(BrannockTest, EncoderUnitIsReusableAfterReleaseAtANewSize)
{
    Encoder enc(352, 288);
    ASSERT_TRUE(enc.Ready());
    EXPECT_FALSE(enc.Encode(ScenePicture(352, 288, 0)).empty());
    ASSERT_EQ(ReleaseUnit(0, enc.Unit()), 1);
    EXPECT_TRUE(enc.Encode(ScenePicture(352, 288, 1)).empty());
    ASSERT_EQ(SetUnitWidth(0, enc.Unit(), 640), 1);
    ASSERT_EQ(SetUnitHeight(0, enc.Unit(), 480), 1);
    ASSERT_EQ(InitUnit(0, enc.Unit()), 1);
    bool key = false;
    std::vector<uint8_t> au = enc.Encode(ScenePicture(640, 480, 0), &key);
    ASSERT_FALSE(au.empty());
    EXPECT_TRUE(key);
    Decoder dec(640, 480);
    Picture p = dec.Decode(au);
    ASSERT_FALSE(p.empty());
    EXPECT_GT(Psnr(p, ScenePicture(640, 480, 0)), 32.0);
}

class ScalingTest : public BrannockTest, public testing::WithParamInterface<Size> {};

TEST_P(ScalingTest, CodedSizeOtherThanTheUnitsIsScaledToExactlyTheUnitsSize)
{
    Encoder enc(352, 288);
    ASSERT_TRUE(enc.Ready());
    std::vector<uint8_t> au = enc.Encode(CardPicture(352, 288));
    ASSERT_FALSE(au.empty());
    const int w = GetParam().width, h = GetParam().height;
    Decoder dec(w, h);
    ASSERT_TRUE(dec.Ready());
    Picture out = dec.Decode(au);  // also checks that nothing is written past w * h * 3
    ASSERT_EQ(out.size(), size_t(w) * h * 3);
    if (w == 1 && h == 1) {
        // One pixel: the mean of the whole card.
        Rgb got = ReadPixel(out, 1, 1, 0, 0);
        EXPECT_TRUE(Near(got, Rgb{126, 126, 126}, 14)) << Describe(got);
        return;
    }
    int radius = std::max(1, std::min(w, h) / 10);
    for (int qy : {1, 3})
        for (int qx : {1, 3}) {
            int x = w * qx / 4, y = h * qy / 4;
            Rgb want = CardColour(w, h, x, y), got = MeanColour(out, w, h, x, y, radius);
            EXPECT_TRUE(Near(got, want, 14)) << x << "," << y << " got " << Describe(got) << " want " << Describe(want);
        }
}

INSTANTIATE_TEST_SUITE_P(UnitSizes, ScalingTest,
                         testing::Values(Size{176, 144}, Size{1280, 720}, Size{352, 576}, Size{101, 75}, Size{1, 1}),
                         SizeName);

TEST_F(BrannockTest, DecoderSizesOutsideTheRangeAreRefused)
{
    int32_t unit = OpenUnit(1);
    ASSERT_NE(unit, 0);
    EXPECT_EQ(InitUnit(1, unit), 0);  // no size yet
    EXPECT_EQ(SetUnitWidth(1, unit, 0), 0);
    EXPECT_EQ(SetUnitWidth(1, unit, -352), 0);
    EXPECT_EQ(SetUnitHeight(1, unit, 4097), 0);
    EXPECT_EQ(SetUnitWidth(1, unit, 4096), 1);
    EXPECT_EQ(InitUnit(1, unit), 0);  // still no height
    EXPECT_EQ(SetUnitHeight(1, unit, 2), 1);
    EXPECT_EQ(InitUnit(1, unit), 1);
    EXPECT_EQ(ReleaseUnit(1, unit), 1);
}

// ---------------------------------------------------------------- bad input

struct BadInputCase {
    const char* name;
    std::vector<uint8_t> (*make)(const std::vector<std::vector<uint8_t>>& stream);
};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    uint32_t s = seed;
    for (auto& b : v) {
        s = s * 1103515245u + 12345u;
        b = uint8_t(s >> 16);
    }
    return v;
}

// The units of an access unit, each with its start code, and their types.
std::vector<std::pair<int, std::vector<uint8_t>>> SplitNals(const std::vector<uint8_t>& au)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i);
    std::vector<std::pair<int, std::vector<uint8_t>>> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : au.size();
        if (k + 1 < starts.size() && starts[k + 1] > 0 && au[starts[k + 1] - 1] == 0) --end;  // 4-byte start code
        int type = begin + 3 < au.size() ? au[begin + 3] & 0x1f : -1;
        nals.emplace_back(type, std::vector<uint8_t>(au.begin() + long(begin), au.begin() + long(end)));
    }
    return nals;
}

std::vector<uint8_t> OnlyNals(const std::vector<uint8_t>& au, bool keepParameterSets)
{
    std::vector<uint8_t> out;
    for (auto& [type, bytes] : SplitNals(au)) {
        bool parameterSet = type == 7 || type == 8;
        if (parameterSet == keepParameterSets) out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<uint8_t> Truncated(const std::vector<uint8_t>& au, int percent)
{
    return std::vector<uint8_t>(au.begin(), au.begin() + long(au.size() * size_t(percent) / 100));
}

const BadInputCase kBadInputs[] = {
    {"OneRandomByte", [](const auto&) { return RandomBytes(1, 1); }},
    {"RandomBytes100", [](const auto&) { return RandomBytes(100, 2); }},
    {"RandomBytes5000", [](const auto&) { return RandomBytes(5000, 3); }},
    {"RandomBytes204800", [](const auto&) { return RandomBytes(204800, 4); }},
    {"Zeros", [](const auto&) { return std::vector<uint8_t>(4096, 0); }},
    {"StartCodesWithRandomUnits",
     [](const auto&) {
         std::vector<uint8_t> v;
         for (unsigned k = 0; k < 40; ++k) {
             v.insert(v.end(), {0, 0, 0, 1});
             auto body = RandomBytes(30 + k * 7, 100 + k);
             v.insert(v.end(), body.begin(), body.end());
         }
         return v;
     }},
    {"ParameterSetsOnly", [](const auto& s) { return OnlyNals(s[0], true); }},
    {"KeySliceWithoutParameterSets", [](const auto& s) { return OnlyNals(s[0], false); }},
    {"FollowingPictureWithoutKeyFrame", [](const auto& s) { return s[1]; }},
    {"KeyFrameCutAt10Percent", [](const auto& s) { return Truncated(s[0], 10); }},
    {"KeyFrameCutAt50Percent", [](const auto& s) { return Truncated(s[0], 50); }},
    {"KeyFrameCutAt90Percent", [](const auto& s) { return Truncated(s[0], 90); }},
    {"KeyFrameWithItsSliceScrambled",
     [](const auto& s) {
         std::vector<uint8_t> v = OnlyNals(s[0], true);
         for (auto& [type, bytes] : SplitNals(s[0]))
             if (type == 5) {
                 auto noise = RandomBytes(bytes.size() - 6, 77);
                 std::copy(noise.begin(), noise.end(), bytes.begin() + 6);
                 v.insert(v.end(), bytes.begin(), bytes.end());
             }
         return v;
     }},
};

class BadInputTest : public BrannockTest, public testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, GivesNoPictureAndTheUnitStillDecodesAfterwards)
{
    static const std::vector<std::vector<uint8_t>> stream = EncodeScene(352, 288, 3);
    ASSERT_FALSE(stream[0].empty());
    std::vector<uint8_t> bad = GetParam().make(stream);
    ASSERT_FALSE(bad.empty());
    Decoder dec(352, 288);
    ASSERT_TRUE(dec.Ready());
    EXPECT_TRUE(dec.Decode(bad).empty());
    EXPECT_TRUE(dec.Decode(bad).empty());
    Picture p = dec.Decode(stream[0]);
    ASSERT_FALSE(p.empty());
    EXPECT_GT(Psnr(p, ScenePicture(352, 288, 0)), 32.0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

TEST_F(BrannockTest, EmptyAndNullArgumentsGiveNoPicture)
{
    auto stream = EncodeScene(176, 144, 1);
    Decoder dec(176, 144);
    ASSERT_TRUE(dec.Ready());
    Guarded out(176 * 144 * 3);
    EXPECT_EQ(Decode(dec.Unit(), stream[0].data(), 0, out.data()), 0);
    EXPECT_EQ(Decode(dec.Unit(), stream[0].data(), -1, out.data()), 0);
    EXPECT_EQ(Decode(dec.Unit(), nullptr, 100, out.data()), 0);
    EXPECT_EQ(Decode(dec.Unit(), stream[0].data(), int32_t(stream[0].size()), nullptr), 0);
    EXPECT_TRUE(out.UsefulAll(0x3C));
    EXPECT_EQ(Decode(dec.Unit(), stream[0].data(), int32_t(stream[0].size()), out.data()), 1);
    EXPECT_TRUE(out.GuardIntact());
}

// Mutated pictures of a real stream, one after the other into one unit: any result, no crash,
// nothing written past the picture, and the next key frame decodes cleanly.
TEST_F(BrannockTest, SurvivesAThousandMutatedAccessUnits)
{
    auto stream = EncodeScene(176, 144, 12);
    Decoder dec(176, 144);
    ASSERT_TRUE(dec.Ready());
    uint32_t s = 12345;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> au = stream[size_t(next() % stream.size())];
        switch (next() % 4) {
        case 0:  // flip a few bits
            for (int k = 0; k < 1 + int(next() % 8); ++k) au[next() % au.size()] ^= uint8_t(1u << (next() % 8));
            break;
        case 1:  // cut
            au.resize(1 + next() % au.size());
            break;
        case 2: {  // splice two pictures
            const auto& other = stream[size_t(next() % stream.size())];
            size_t cut = next() % au.size();
            au.resize(cut);
            au.insert(au.end(), other.begin() + long(next() % other.size()), other.end());
            break;
        }
        default:  // overwrite a run with noise
        {
            size_t at = next() % au.size(), n = std::min<size_t>(au.size() - at, 1 + next() % 64);
            for (size_t k = 0; k < n; ++k) au[at + k] = uint8_t(next());
        }
        }
        if (au.empty()) continue;
        Guarded out(176 * 144 * 3);
        int32_t r = Decode(dec.Unit(), au.data(), int32_t(au.size()), out.data());
        ASSERT_TRUE(r == 0 || r == 1);
        ASSERT_TRUE(out.GuardIntact()) << "mutation " << i;
    }
    Picture p = dec.Decode(stream[0]);
    ASSERT_FALSE(p.empty());
    EXPECT_GT(Psnr(p, ScenePicture(176, 144, 0)), 32.0);
}

TEST_F(BrannockTest, UnitsOfSeveralThreadsDecodeSideBySide)
{
    auto stream = EncodeScene(352, 288, 10);
    std::vector<double> worst(4, 99);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < worst.size(); ++k)
        threads.emplace_back([&, k] {
            Decoder dec(352, 288);
            for (int t = 0; t < 10; ++t) {
                Picture p = dec.Decode(stream[size_t(t)]);
                worst[k] = std::min(worst[k], p.empty() ? 0.0 : Psnr(p, ScenePicture(352, 288, t)));
            }
        });
    for (auto& t : threads) t.join();
    for (double w : worst) EXPECT_GT(w, 32.0);
}

// ---------------------------------------------------------------- encoder settings

class KeyFrameRateTest : public BrannockTest, public testing::WithParamInterface<int> {};

TEST_P(KeyFrameRateTest, KeyFramesComeAtLeastThatOftenWithTheirParameterSets)
{
    const int rate = GetParam();
    EncoderSettings s;
    s.keyFrameRate = rate;
    Encoder enc(352, 288, s);
    ASSERT_TRUE(enc.Ready());
    int lastKey = -1, keys = 0;
    for (int t = 0; t < 60; ++t) {
        bool key = false;
        std::vector<uint8_t> au = enc.Encode(ScenePicture(352, 288, t), &key);
        ASSERT_FALSE(au.empty());
        std::vector<int> types = NalTypes(au.data(), au.size());
        bool idr = std::count(types.begin(), types.end(), 5) > 0;
        EXPECT_EQ(key, idr) << "picture " << t;
        if (key) {
            EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end()) << "no SPS before key picture " << t;
            EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end()) << "no PPS before key picture " << t;
            EXPECT_LE(t - lastKey, rate) << "picture " << t;
            lastKey = t;
            ++keys;
        } else {
            EXPECT_EQ(std::count(types.begin(), types.end(), 7), 0);
        }
        if (t == 0) {
            EXPECT_TRUE(key);
        }
    }
    EXPECT_LT(59 - lastKey, rate);
    EXPECT_GE(keys, (60 + rate - 1) / rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, KeyFrameRateTest, testing::Values(1, 5, 20, 50));

TEST_F(BrannockTest, LowerQpGivesLargerAndBetterPictures)
{
    struct Result {
        size_t bytes = 0;
        double worst = 99;
    };
    auto run = [](int qp) {
        EncoderSettings s;
        s.qp = qp;
        Encoder enc(352, 288, s);
        Decoder dec(352, 288);
        Result r;
        for (int t = 0; t < 20; ++t) {
            Picture original = ScenePicture(352, 288, t);
            auto au = enc.Encode(original);
            r.bytes += au.size();
            Picture p = dec.Decode(au);
            r.worst = std::min(r.worst, p.empty() ? 0.0 : Psnr(original, p));
        }
        return r;
    };
    Result fine = run(12), coarse = run(40);
    EXPECT_GT(fine.bytes, coarse.bytes * 3);
    EXPECT_GT(fine.worst, coarse.worst + 6);
}

// Without a quality level the bitrate is the target: two seconds of a busy scene at 25 pictures
// a second land near it.
class BitrateTest : public BrannockTest, public testing::WithParamInterface<int> {};

TEST_P(BitrateTest, StreamRateFollowsTheBitrate)
{
    const int kbit = GetParam();
    EncoderSettings s;
    s.qp = 0;
    s.bitrate = kbit;
    s.keyFrameRate = 25;
    Encoder enc(704, 576, s);
    ASSERT_TRUE(enc.Ready());
    size_t bytes = 0;
    for (int t = 0; t < 50; ++t) {
        Picture p = ScenePicture(704, 576, t);
        Picture noise = NoisePicture(704, 576, unsigned(t));
        for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((p[i] * 3 + noise[i]) / 4);
        bytes += enc.Encode(p).size();
    }
    double rate = bytes * 8.0 / 2.0 / 1000.0;  // kbit/s
    RecordProperty("kbit_per_second", std::to_string(rate));
    EXPECT_LT(rate, kbit * 1.5);
    EXPECT_GT(rate, kbit * 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rates, BitrateTest, testing::Values(300, 1500, 6000));

TEST_F(BrannockTest, EncoderRefusesBadSettingsAndUnreadyUse)
{
    int32_t unit = OpenUnit(0);
    ASSERT_NE(unit, 0);
    Picture picture = ScenePicture(352, 288, 0);
    Guarded out(BRANNOCK_MAX_ENCODED_BYTES);
    int32_t key = 5;
    EXPECT_EQ(Encode(unit, picture.data(), out.data(), &key, 0, 0, 0), 0);  // not set up
    EXPECT_EQ(key, 0);
    EXPECT_EQ(SetUnitWidth(0, unit, 8), 0);
    EXPECT_EQ(SetUnitWidth(0, unit, 4098), 0);
    EXPECT_EQ(SetUnitKeyFrameRate(unit, 0), 0);
    EXPECT_EQ(SetUnitKeyFrameRate(unit, 1001), 0);
    EXPECT_EQ(SetUnitBitrate(unit, 0), 0);
    EXPECT_EQ(SetUnitBitrate(unit, 25001), 0);
    EXPECT_EQ(SetUnitQPConstant(unit, -1), 0);
    EXPECT_EQ(SetUnitQPConstant(unit, 52), 0);
    EXPECT_EQ(SetUnitWidth(0, unit, 353), 1);
    EXPECT_EQ(SetUnitHeight(0, unit, 288), 1);
    EXPECT_EQ(InitUnit(0, unit), 0);  // 4:2:0 needs an even size
    EXPECT_EQ(SetUnitWidth(0, unit, 352), 1);
    EXPECT_EQ(InitUnit(0, unit), 1);
    EXPECT_EQ(Encode(unit, nullptr, out.data(), &key, 0, 0, 0), 0);
    EXPECT_EQ(Encode(unit, picture.data(), nullptr, &key, 0, 0, 0), 0);
    EXPECT_TRUE(out.UsefulAll(0x3C));
    int32_t n = Encode(unit, picture.data(), out.data(), nullptr, 0, 0, 0);  // the key flag is optional
    EXPECT_GT(n, 0);
    EXPECT_TRUE(out.GuardIntact());
    EXPECT_EQ(ReleaseUnit(0, unit), 1);
}

// The largest pictures the players use, as hard to code as it gets: no access unit is longer
// than the documented limit, and a dropped one is followed by a key frame.
TEST_F(BrannockTest, NoAccessUnitExceedsTheLimitEvenForNoiseAtFullHd)
{
    EncoderSettings s;
    s.qp = 1;
    s.bitrate = 25000;
    Encoder enc(1920, 1080, s);
    ASSERT_TRUE(enc.Ready());
    bool dropped = false;
    for (int t = 0; t < 8; ++t) {
        bool key = false;
        std::vector<uint8_t> au = enc.Encode(NoisePicture(1920, 1080, unsigned(t)), &key);
        EXPECT_LE(au.size(), size_t(BRANNOCK_MAX_ENCODED_BYTES));
        if (au.empty()) {
            dropped = true;
        } else if (dropped) {
            EXPECT_TRUE(key) << "picture " << t << " follows a dropped one";
            dropped = false;
        }
    }
}

// With a small limit the drop path is certain: a noise picture does not fit and gives 0 with
// nothing written; the next, plain picture is a key frame that decodes on its own.
TEST_F(BrannockTest, PictureThatDoesNotFitGivesZeroAndTheNextIsAKeyFrame)
{
    const int w = 320, h = 240, limit = 3000;
    brannock::EncoderUnit unit(limit);
    ASSERT_TRUE(unit.SetWidth(w));
    ASSERT_TRUE(unit.SetHeight(h));
    ASSERT_TRUE(unit.SetKeyFrameRate(50));
    ASSERT_TRUE(unit.SetQP(22));
    ASSERT_TRUE(unit.Init());

    Picture flat(size_t(w) * h * 3, 128);
    Guarded out(size_t(limit), 0x3C);
    int32_t key = 9;
    EXPECT_GT(unit.Encode(flat.data(), out.data(), &key), 0);  // first key frame fits
    EXPECT_EQ(key, 1);
    int n = unit.Encode(NoisePicture(w, h, 1).data(), out.data(), &key);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(out.GuardIntact());

    Guarded out2(size_t(limit), 0x3C);
    n = unit.Encode(flat.data(), out2.data(), &key);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, limit);
    EXPECT_EQ(key, 1);
    EXPECT_TRUE(out2.GuardIntact());
    std::vector<uint8_t> au(out2.bytes.begin(), out2.bytes.begin() + n);
    Decoder dec(w, h);
    Picture p = dec.Decode(au);
    ASSERT_FALSE(p.empty());
    EXPECT_GT(Psnr(p, flat), 30.0);
}

}  // namespace
