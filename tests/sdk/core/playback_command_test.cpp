// The direct-playback wire layout and the players' arithmetic (platform-neutral: also runs
// natively under the sanitizers). Expected bytes are spelled out as they travel.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "FrameQueue.h"
#include "PlaybackCommand.h"
#include "PlaybackTime.h"
#include "VideoInfo.h"

namespace {

std::string Le(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---------------------------------------------------------------------- commands

TEST(PlaybackCommand, OpenCommandLayout)
{
    uint8_t out[pbcmd::kOpenSize];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_TRUE(pbcmd::BuildOpen(2, 1330567200, 1330570800, "cam-0042", out));
    std::string camera("cam-0042");
    camera.resize(30, '\0');
    EXPECT_EQ(Bytes(out, sizeof out), std::string("DMCT") + char(11) + char(2) + Le(1330567200) + Le(1330570800) + camera);
}

TEST(PlaybackCommand, OpenCarriesLow32BitsOfTimes)
{
    uint8_t out[pbcmd::kOpenSize];
    const int64_t start = (int64_t(1) << 32) + 5, stop = (int64_t(3) << 32) + 0xFFFFFFF0ll;
    ASSERT_TRUE(pbcmd::BuildOpen(2, start, stop, "", out));
    EXPECT_EQ(Bytes(out + 6, 8), Le(5) + Le(0xFFFFFFF0u));
    EXPECT_EQ(Bytes(out + 14, 30), std::string(30, '\0'));
}

TEST(PlaybackCommand, CameraIdOf29CharactersEndsWithItsNul)
{
    uint8_t out[pbcmd::kOpenSize];
    const std::string id(29, 'k');
    ASSERT_TRUE(pbcmd::BuildOpen(2, 0, 0, id, out));
    EXPECT_EQ(Bytes(out + 14, 29), id);
    EXPECT_EQ(out[43], 0);
}

TEST(PlaybackCommand, LongerCameraIdIsRefusedAndNothingWritten)
{
    uint8_t out[pbcmd::kOpenSize];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_FALSE(pbcmd::BuildOpen(2, 0, 0, std::string(30, 'k'), out));
    EXPECT_EQ(Bytes(out, sizeof out), std::string(sizeof out, char(0xEE)));
}

struct CtrlCase {
    int32_t action, value;
    const char* bytes;  // after "DMCT" and the kind
};
void PrintTo(const CtrlCase& c, std::ostream* os) { *os << "action" << c.action << "_value" << c.value; }
class PlaybackCtrl : public testing::TestWithParam<CtrlCase> {};
TEST_P(PlaybackCtrl, Layout)
{
    uint8_t out[pbcmd::kCtrlSize];
    pbcmd::BuildCtrl(GetParam().action, GetParam().value, out);
    EXPECT_EQ(Bytes(out, sizeof out), std::string("DMCT") + char(13) + std::string(GetParam().bytes, 8));
}
INSTANTIATE_TEST_SUITE_P(Actions, PlaybackCtrl,
                         testing::Values(CtrlCase{0, 0, "\0\0\0\0\0\0\0\0"}, CtrlCase{1, 0, "\1\0\0\0\0\0\0\0"},
                                         CtrlCase{2, 0, "\2\0\0\0\0\0\0\0"}, CtrlCase{3, 8, "\3\0\0\0\x08\0\0\0"},
                                         CtrlCase{3, 21, "\3\0\0\0\x15\0\0\0"},
                                         CtrlCase{3, -1, "\3\0\0\0\xFF\xFF\xFF\xFF"}));

TEST(PlaybackCommand, SeekLayout)
{
    uint8_t out[pbcmd::kSeekSize];
    pbcmd::BuildSeek(1330567320, (int64_t(1) << 33) | 1330570800, out);
    EXPECT_EQ(Bytes(out, sizeof out), std::string("DMCT") + char(19) + Le(1330567320) + Le(1330570800));
}

// ---------------------------------------------------------------------- replies and kinds

struct KindCase {
    std::string payload;
    int kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.payload.size() << "bytes_kind" << c.kind; }
class PlaybackKind : public testing::TestWithParam<KindCase> {};
TEST_P(PlaybackKind, Read)
{
    EXPECT_EQ(pbcmd::CommandKind(U8(GetParam().payload), GetParam().payload.size()), GetParam().kind);
}
INSTANTIATE_TEST_SUITE_P(Payloads, PlaybackKind,
                         testing::Values(KindCase{std::string("DMCT") + char(12), 12},
                                         KindCase{std::string("DMCT") + char(20), 20},
                                         KindCase{std::string("DMCT") + char(0xF0) + "xyz", -16},
                                         KindCase{"DMCT", pbcmd::kNoKind},
                                         KindCase{std::string("TCMD") + char(12), pbcmd::kNoKind},
                                         KindCase{"", pbcmd::kNoKind}));

TEST(PlaybackReply, FourValuesRead)
{
    const std::string p = std::string("DMCT") + char(12) + Le(uint32_t(-7)) + Le(1) + Le(2) + Le(0x7FFFFFFF);
    pbcmd::Reply r;
    ASSERT_TRUE(pbcmd::ParseReply(U8(p), p.size(), r));
    EXPECT_EQ(r.result, -7);
    EXPECT_EQ(r.value2, 1);
    EXPECT_EQ(r.value3, 2);
    EXPECT_EQ(r.value4, 0x7FFFFFFF);
}

TEST(PlaybackReply, ShortOrOtherKindIsRefused)
{
    const std::string full = std::string("DMCT") + char(12) + Le(1) + Le(1) + Le(1) + Le(1);
    pbcmd::Reply r;
    EXPECT_FALSE(pbcmd::ParseReply(U8(full), 20, r));
    std::string other = full;
    other[4] = 13;
    EXPECT_FALSE(pbcmd::ParseReply(U8(other), other.size(), r));
    EXPECT_EQ(r.result, -1) << "nothing was read";
}

// ---------------------------------------------------------------------- media

TEST(PlaybackMedia, TagOfHandler)
{
    const std::string v = "DVBPxxxx", a = "UABPxxxx", other = "JKUAxxxx";
    EXPECT_EQ(pbcmd::MediaTag(U8(v), v.size()), pbcmd::kTagPBVD);
    EXPECT_EQ(pbcmd::MediaTag(U8(a), a.size()), pbcmd::kTagPBAU);
    EXPECT_EQ(pbcmd::MediaTag(U8(other), other.size()), pbcmd::kTagPBAU) << "every other payload goes as 'PBAU'";
    EXPECT_EQ(pbcmd::MediaTag(U8(v), 3), pbcmd::kTagPBAU);
}

std::string PbVideo(uint32_t lengthField, size_t dataBytes)
{
    return std::string("DVBP") + Le(0) + Le(lengthField) + Le(0) + Le(0) + Le(0) + Le(0) + Le(0) +
           std::string(dataBytes, 'd');
}

struct VideoCase {
    uint32_t lengthField;
    size_t dataBytes;
    bool ok;
};
void PrintTo(const VideoCase& c, std::ostream* os) { *os << "length" << c.lengthField << "_data" << c.dataBytes; }
class PlaybackVideoCheck : public testing::TestWithParam<VideoCase> {};
TEST_P(PlaybackVideoCheck, Fits)
{
    const std::string p = PbVideo(GetParam().lengthField, GetParam().dataBytes);
    EXPECT_EQ(pbcmd::CheckPbVideo(U8(p), p.size()), GetParam().ok);
}
INSTANTIATE_TEST_SUITE_P(Lengths, PlaybackVideoCheck,
                         testing::Values(VideoCase{0, 0, true}, VideoCase{100, 100, true}, VideoCase{99, 100, true},
                                         VideoCase{101, 100, false}, VideoCase{0xFFFFFFFFu, 10, false}));

TEST(PlaybackMedia, VideoWithoutPackedTimeIsRefused)
{
    const std::string p = PbVideo(0, 0).substr(0, 31);
    EXPECT_FALSE(pbcmd::CheckPbVideo(U8(p), p.size()));
}

struct AudioCase {
    std::string payload;
    bool ok;
    uint32_t length;
    size_t offset;
};
void PrintTo(const AudioCase& c, std::ostream* os)
{
    *os << c.payload.substr(0, 4) << "_" << c.payload.size() << "bytes";
    if (c.payload.size() >= 16) *os << "_word" << (uint8_t(c.payload[12]) | uint8_t(c.payload[13]) << 8);
}
class PlaybackAudio : public testing::TestWithParam<AudioCase> {};
TEST_P(PlaybackAudio, Layout)
{
    pbcmd::AudioLayout l;
    const std::string& p = GetParam().payload;
    ASSERT_EQ(pbcmd::ParseAudio(U8(p), p.size(), l), GetParam().ok);
    if (!GetParam().ok) return;
    EXPECT_EQ(l.length, GetParam().length);
    EXPECT_EQ(l.dataOffset, GetParam().offset);
    EXPECT_EQ(l.tick, 0x01020304u);
    EXPECT_EQ(l.format, 0x41101F40u);
}
std::string Ext(const char* tag, uint32_t len, size_t data)
{
    return std::string(tag, 4) + Le(0x01020304) + Le(0x41101F40) + Le(len) + Le(9) + std::string(data, 's');
}
std::string Short(const char* tag, size_t total)
{
    std::string p = std::string(tag, 4) + Le(0x01020304) + Le(0x41101F40);
    p.resize(total, 's');
    return p;
}
INSTANTIATE_TEST_SUITE_P(
    Forms, PlaybackAudio,
    testing::Values(AudioCase{Ext("UABP", 66, 66), true, 66, 20}, AudioCase{Ext("XEUA", 33, 40), true, 33, 20},
                    AudioCase{Ext("UABP", 67, 66), false, 0, 0}, AudioCase{Ext("UABP", 0xFFFFFFFFu, 8), false, 0, 0},
                    AudioCase{Ext("UABP", 0, 0), true, 0, 20}, AudioCase{Ext("UABP", 0, 0).substr(0, 19), false, 0, 0},
                    AudioCase{Short("JKUA", 14), false, 0, 0}, AudioCase{Short("JKUA", 15), true, 0, 12},
                    AudioCase{Short("XPUA", 48), true, 33, 12},
                    AudioCase{Short("JKUA", 102399 + 15), true, 102399, 12},
                    AudioCase{Short("JKUA", 102400 + 15), false, 0, 0}));

TEST(PlaybackMedia, ExtendedAudioKeepsItsWords)
{
    const std::string p = Ext("UABP", 4, 4);
    pbcmd::AudioLayout l;
    ASSERT_TRUE(pbcmd::ParseAudio(U8(p), p.size(), l));
    EXPECT_EQ(l.tag, pbcmd::kTagPBAU);
    EXPECT_EQ(l.dataLength, 4u);
    EXPECT_EQ(l.extra, 9u);
}

// ---------------------------------------------------------------------- speed

struct SpeedCase {
    double speed;
    int32_t code;
    int32_t reported;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << "speed" << c.speed << "_code" << c.code; }
class PlaybackSpeedCode : public testing::TestWithParam<SpeedCase> {};
TEST_P(PlaybackSpeedCode, Codes)
{
    EXPECT_EQ(pbcmd::SpeedToCode(GetParam().speed), GetParam().code);
    EXPECT_EQ(pbcmd::ReportedSpeed(GetParam().code), GetParam().reported);
}
INSTANTIATE_TEST_SUITE_P(Speeds, PlaybackSpeedCode,
                         testing::Values(SpeedCase{1, 1, 1}, SpeedCase{2, 2, 2}, SpeedCase{4, 4, 4}, SpeedCase{8, 8, 8},
                                         SpeedCase{0.5, 20, -2}, SpeedCase{0.25, 21, -4}, SpeedCase{16, -1, -1},
                                         SpeedCase{0.125, -1, -1}, SpeedCase{3, -1, -1}));

TEST(PlaybackSpeed, FasterStepsStopAboveEight)
{
    double s = 1, next = 0;
    std::vector<double> seen;
    while (pbcmd::NextDirectSpeed(s, true, next)) seen.push_back(s = next);
    EXPECT_EQ(seen, (std::vector<double>{2, 4, 8}));
    EXPECT_EQ(s, 8);
    EXPECT_EQ(next, 8) << "a refused step leaves the result alone";
}

TEST(PlaybackSpeed, SlowerStepsStopBelowAQuarter)
{
    double s = 1, next = 0;
    std::vector<double> seen;
    while (pbcmd::NextDirectSpeed(s, false, next)) seen.push_back(s = next);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.25}));
}

// ---------------------------------------------------------------------- time

TEST(PlaybackTime, PackedFieldsRoundTrip)
{
    const uint32_t w = pbtime::PackPlayTime(12, 31, 23, 59, 59, 0x2A);
    EXPECT_EQ(w & 0x3Fu, 0x2Au);
    const pbtime::PlayTimeFields f = pbtime::UnpackPlayTime(w);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 31);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.minute, 59);
    EXPECT_EQ(f.second, 59);
}

TEST(PlaybackTime, PackedBitPositions)
{
    // month 3 at bit 6, day 5 at 10, hour 10 at 15, minute 7 at 20, second 9 at 26
    const uint32_t w = (3u << 6) | (5u << 10) | (10u << 15) | (7u << 20) | (9u << 26);
    const pbtime::PlayTimeFields f = pbtime::UnpackPlayTime(w);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 5);
    EXPECT_EQ(f.hour, 10);
    EXPECT_EQ(f.minute, 7);
    EXPECT_EQ(f.second, 9);
    EXPECT_EQ(pbtime::PackPlayTime(3, 5, 10, 7, 9), w);
}

struct ProgressCase {
    pbtime::LocalFields start;
    pbtime::PlayTimeFields now;
    int32_t seconds;
};
void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << "from" << c.start.month << "-" << c.start.day << "_seconds" << c.seconds;
}
class PlaybackProgress : public testing::TestWithParam<ProgressCase> {};
TEST_P(PlaybackProgress, Seconds) { EXPECT_EQ(pbtime::ProgressSeconds(GetParam().start, GetParam().now), GetParam().seconds); }
pbtime::LocalFields L(int mo, int d, int h, int mi, int s) { return pbtime::LocalFields{2024, mo, d, h, mi, s}; }
pbtime::PlayTimeFields P(int mo, int d, int h, int mi, int s) { return pbtime::PlayTimeFields{mo, d, h, mi, s}; }
INSTANTIATE_TEST_SUITE_P(
    Ranges, PlaybackProgress,
    testing::Values(ProgressCase{L(3, 1, 10, 0, 0), P(3, 1, 10, 0, 0), 0},
                    ProgressCase{L(3, 1, 10, 0, 0), P(3, 1, 10, 2, 7), 127},
                    ProgressCase{L(3, 1, 23, 59, 50), P(3, 2, 0, 0, 5), 15},
                    // every month counts 30 days: 31 January to 1 February is one day less one
                    ProgressCase{L(1, 31, 0, 0, 0), P(2, 1, 0, 0, 0), 0},
                    ProgressCase{L(3, 1, 10, 0, 0), P(3, 1, 9, 59, 0), -60},
                    // a failed conversion of the start: 0 for month and day, -1 for the time
                    ProgressCase{pbtime::LocalFields{0, 0, 0, -1, -1, -1}, P(0, 0, 0, 0, 0), 3661}));

TEST(PlaybackTime, LocalFieldsOfAKnownLocalTime)
{
    struct tm t = {};
    t.tm_year = 2012 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 10;
    t.tm_isdst = -1;
    const time_t v = mktime(&t);
    ASSERT_NE(v, time_t(-1));
    pbtime::LocalFields f;
    ASSERT_TRUE(pbtime::ToLocalFields(v, f));
    EXPECT_EQ(f.year, 2012);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.hour, 10);
    EXPECT_EQ(f.minute, 0);
    EXPECT_EQ(f.second, 0);
}

TEST(PlaybackTime, FailedConversionGivesZeroAndMinusOne)
{
    pbtime::LocalFields f;
    f.year = 77;
    EXPECT_FALSE(pbtime::ToLocalFields(INT64_MAX, f));
    EXPECT_EQ(f.year, 0);
    EXPECT_EQ(f.month, 0);
    EXPECT_EQ(f.day, 0);
    EXPECT_EQ(f.hour, -1);
    EXPECT_EQ(f.minute, -1);
    EXPECT_EQ(f.second, -1);
}

TEST(PlaybackTime, DurationUsesLow32Bits)
{
    EXPECT_EQ(pbtime::RangeDuration(1000, 4600), 3600);
    EXPECT_EQ(pbtime::RangeDuration(0xFFFFFFF0ll, (int64_t(1) << 32) + 0x10), 0x20) << "across the 32-bit wrap";
    EXPECT_EQ(pbtime::RangeDuration(4600, 1000), -3600);
}

struct SeekCase {
    int64_t start, stop;
    int32_t position, duration;
    bool ok;
    int64_t target;
};
void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << "position" << c.position << "_duration" << c.duration << (c.ok ? "_target" : "_refused");
    if (c.ok) *os << c.target;
}
class PlaybackSeek : public testing::TestWithParam<SeekCase> {};
TEST_P(PlaybackSeek, Target)
{
    int64_t target = -12345;
    ASSERT_EQ(pbtime::SeekTarget(GetParam().start, GetParam().stop, GetParam().position, GetParam().duration, target),
              GetParam().ok);
    if (GetParam().ok)
        EXPECT_EQ(target, GetParam().target);
    else
        EXPECT_EQ(target, -12345) << "no target on failure";
}
INSTANTIATE_TEST_SUITE_P(
    Positions, PlaybackSeek,
    testing::Values(SeekCase{1330567200, 1330570800, 120, 3600, true, 1330567320},
                    SeekCase{1330567200, 1330570800, 0, 3600, true, 1330567200},
                    SeekCase{1330567200, 1330570800, -30, 3600, true, 1330567170},
                    SeekCase{100, 107, 1, 2, true, 103},  // 7 / 2 truncated
                    SeekCase{100, 93, 1, 2, true, 97},    // toward zero, also below
                    SeekCase{100, 100, 5, 0, false, 0},
                    SeekCase{0, INT64_MAX, INT32_MAX, 1, false, 0},
                    SeekCase{INT64_MIN, INT64_MAX, 1, 1, false, 0}));

TEST(PlayerSizes, FifteenRowsAndNoneBeyond)
{
    VideoSize s{0, 0};
    ASSERT_TRUE(PlayerSizeOf(0, s));
    EXPECT_EQ(s.width, 160);
    EXPECT_EQ(s.height, 120);
    ASSERT_TRUE(PlayerSizeOf(14, s));
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
    EXPECT_FALSE(PlayerSizeOf(15, s));
    EXPECT_FALSE(PlayerSizeOf(200, s));
    EXPECT_FALSE(PlayerSizeOf(-1, s));
    EXPECT_EQ(s.width, 1920) << "a refused code leaves the size alone";
}

}  // namespace
