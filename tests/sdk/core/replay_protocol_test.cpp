// The wire records of playback through the control server, without any connection: the
// "Cap-CS" requests and the reading of "137", the data connection's payloads, the speed steps
// and the reading of the playback's start and stop times. Runs natively (sanitizers) and under Wine.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "RePlayProtocol.h"

namespace {

// Four bytes, lowest first, whatever the byte order of the machine: U32(40) gives 28 00 00 00.
std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// A 'VDKJ' payload as the file server sends it, spelled out on the wire ("JKDV").
const std::string kTrailer("\x03\x00\x01", 3);

// Builds a 28-byte header (the tag and six 32-bit fields), then the data and the trailer. The tick
// is at offset 4 and the length at offset 8. The length is passed apart from the data so that a
// case can claim a size the payload does not have.
std::string Video(uint32_t tick, uint32_t lengthField, const std::string& data, const std::string& trailer)
{
    std::string p = "JKDV" + U32(tick) + U32(lengthField) + U32(0) + U32(5) + U32(0x80000000u) + U32(0);
    return p + data + trailer;
}

replay::PayloadInfo Classify(const std::string& p)
{
    return replay::ClassifyPayload(reinterpret_cast<const uint8_t*>(p.data()), p.size());
}

// ---- requests ----

TEST(RePlayRequests, StartRequestCarriesNodeCameraAndLow32BitTimes)
{
    const CommandMsg m = replay::BuildStartRequest(1234, "node-7", "cam-1", 1355443200, 0x1FFFFFFFFLL);
    EXPECT_EQ(m.id, 1234);
    EXPECT_EQ(m.name, "134");
    EXPECT_EQ(m.type, "Cap-CS");
    EXPECT_EQ(m.params.size(), 4u);
    EXPECT_EQ(m.params.at("nodeid"), "node-7");
    EXPECT_EQ(m.params.at("sxtid"), "cam-1");
    EXPECT_EQ(m.params.at("starttime"), "1355443200");
    EXPECT_EQ(m.params.at("stoptime"), "-1");  // low 32 bits of 0x1FFFFFFFF as "%d"
}

TEST(RePlayRequests, ControlRequestFormatsTypeAndParameter)
{
    const CommandMsg m = replay::BuildControlRequest(9, "cam-1", "77", "pid-9", 3, 0.25);
    EXPECT_EQ(m.name, "138");
    EXPECT_EQ(m.type, "Cap-CS");
    EXPECT_EQ(m.params.size(), 5u);
    EXPECT_EQ(m.params.at("sxtid"), "cam-1");
    EXPECT_EQ(m.params.at("SockIdnum"), "77");
    EXPECT_EQ(m.params.at("processid"), "pid-9");
    EXPECT_EQ(m.params.at("type"), "3");
    EXPECT_EQ(m.params.at("param"), "0.250000");
    // The parameter is written with six decimals also for zero and for a negative number, so the
    // text form does not depend on the value.
    EXPECT_EQ(replay::BuildControlRequest(9, "c", "", "", 0, 0.0).params.at("param"), "0.000000");
    EXPECT_EQ(replay::BuildControlRequest(9, "c", "", "", 4, -120.0).params.at("param"), "-120.000000");
}

// A C runtime locale whose decimal point is a comma, or null when none is installed.
const char* CommaLocale()
{
    static const char* const names[] = {"German", "German_Germany.1252", "deu", "French", "de_DE.UTF-8", "de_DE",
                                        "fr_FR.UTF-8", "fr_FR", "ru_RU.UTF-8", "nl_NL.UTF-8"};
    // A locale that can be set need not use a comma, so each candidate is tried by formatting 0.5.
    // The one that passes stays set when its name is returned; the caller has to put the old one
    // back.
    for (const char* name : names) {
        if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", 0.5);
        if (std::strcmp(buf, "0,500000") == 0) return name;
    }
    // A candidate that was set but failed the check is still in force here, so the numeric locale
    // goes back to "C" before giving up.
    std::setlocale(LC_NUMERIC, "C");
    return nullptr;
}

TEST(RePlayRequests, ControlParameterIgnoresTheRuntimesDecimalComma)
{
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returned.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* locale = CommaLocale();
#ifdef _WIN32
    ASSERT_NE(locale, nullptr) << "no decimal-comma locale in the C runtime";
#else
    if (locale == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
#endif
    // Both texts are built while the comma locale is in force, and the old locale is restored
    // before they are compared. The setting belongs to the whole process, so leaving it would
    // change number formatting in the tests that follow.
    const std::string half = replay::BuildControlRequest(9, "c", "", "", 3, 0.5).params.at("param");
    const std::string seek = replay::BuildControlRequest(9, "c", "", "", 4, -120.0).params.at("param");
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(half, "0.500000") << "in " << locale;
    EXPECT_EQ(seek, "-120.000000");
}

TEST(RePlayRequests, AttachRequestCarriesTheProcessId)
{
    const CommandMsg m = replay::BuildAttachRequest(5, "pid-9");
    EXPECT_EQ(m.name, "141");
    EXPECT_EQ(m.type, "Cap-CS");
    ASSERT_EQ(m.params.size(), 1u);
    EXPECT_EQ(m.params.at("processid"), "pid-9");
}

TEST(RePlayRequests, RequestIdIsTheLowWordOfTheTime)
{
    // Both times fit in a signed 32-bit number, so the id equals the time itself.
    EXPECT_EQ(replay::RequestId(static_cast<time_t>(1355443200)), 1355443200);
    EXPECT_EQ(replay::RequestId(static_cast<time_t>(0)), 0);
}

// ---- "137" ----

TEST(RePlayStartAnswer, ReadsEveryFieldOfASuccess)
{
    CommandMsg m;
    // The answer spells the key "sockidnum", while the control request above sends "SockIdnum";
    // the two are different map keys. The last two values are malformed on purpose, to show that
    // numbers are read leniently and do not make the answer fail.
    m.params = {{"result", "1"},        {"fsip", "10.1.2.3"},      {"fsport", "8200"}, {"sockidnum", "77"},
                {"processid", "pid-9"}, {"fileexistnum", " 3abc"}, {"firstfilelen", "x"}};
    const replay::StartAnswer a = replay::ReadStartAnswer(m);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.fileServerHost, "10.1.2.3");
    EXPECT_EQ(a.fileServerPort, 8200);
    EXPECT_EQ(a.socketId, "77");
    EXPECT_EQ(a.processId, "pid-9");
    EXPECT_EQ(a.filesFound, 3);       // read as atoi reads it
    EXPECT_EQ(a.firstFileLength, 0);  // no digits: 0
}

TEST(RePlayStartAnswer, AFailureReadsOnlyTheResult)
{
    CommandMsg m;
    // The server address is present here, yet it must stay at its defaults: with a result other
    // than 1 the remaining fields are not taken over.
    m.params = {{"result", "4"}, {"fsip", "10.1.2.3"}, {"fsport", "8200"}};
    const replay::StartAnswer a = replay::ReadStartAnswer(m);
    EXPECT_EQ(a.result, 4);
    EXPECT_EQ(a.fileServerHost, "");
    EXPECT_EQ(a.fileServerPort, 0);
    CommandMsg none;
    // A message with no result at all reads as 0 and not as the success value 1.
    EXPECT_EQ(replay::ReadStartAnswer(none).result, 0);
}

struct FailureCase {
    int32_t result;
    int code;
};
class RePlayStartFailure : public testing::TestWithParam<FailureCase> {};
TEST_P(RePlayStartFailure, MapsTheServerResultToTheReportedCode)
{
    EXPECT_EQ(replay::StartFailureCode(GetParam().result), GetParam().code);
}
// Results 2 and 3 share code 2, while 4 and 5 keep their own numbers. Values outside the known
// range, such as 6 or -1, give -1. Result 1 is not listed because it is the success value.
INSTANTIATE_TEST_SUITE_P(Results, RePlayStartFailure,
                         testing::Values(FailureCase{0, 0}, FailureCase{2, 2}, FailureCase{3, 2}, FailureCase{4, 4},
                                         FailureCase{5, 5}, FailureCase{6, -1}, FailureCase{7, -1},
                                         FailureCase{-1, -1}));

// ---- speed ----

struct SpeedCase {
    double from;
    bool faster;
    bool ok;
    double to;
    // The speed as a signed whole number: 1 and above as it is, below 1 as the negative
    // reciprocal, so 0.5 gives -2 and 0.25 gives -4.
    int32_t report;
};
class RePlaySpeed : public testing::TestWithParam<SpeedCase> {};
TEST_P(RePlaySpeed, StepsBetweenAQuarterAndFour)
{
    const SpeedCase& c = GetParam();
    // A value that no step can produce, so a refused step is seen to leave the output alone.
    double out = -99.0;
    EXPECT_EQ(replay::NextSpeed(c.from, c.faster, &out), c.ok);
    if (c.ok) {
        // Exact comparison works because the speeds are powers of two, which a double holds
        // without rounding.
        EXPECT_EQ(out, c.to);
        EXPECT_EQ(replay::SpeedReport(out), c.report);
    } else {
        EXPECT_EQ(out, -99.0);
    }
}
// The steps double or halve the speed. At 4.0 faster is refused and at 0.25 slower is refused; the
// zeros in those two cases are fillers that are not compared.
INSTANTIATE_TEST_SUITE_P(Steps, RePlaySpeed,
                         testing::Values(SpeedCase{1.0, true, true, 2.0, 2}, SpeedCase{2.0, true, true, 4.0, 4},
                                         SpeedCase{4.0, true, false, 0, 0}, SpeedCase{1.0, false, true, 0.5, -2},
                                         SpeedCase{0.5, false, true, 0.25, -4},
                                         SpeedCase{0.25, false, false, 0, 0},
                                         SpeedCase{0.25, true, true, 0.5, -2}, SpeedCase{0.5, true, true, 1.0, 1}));

// ---- data connection ----

TEST(RePlayPayloads, FileNoticeNumbersAreBigEndian)
{
    // The size is given because the literal holds zero bytes, which would otherwise end the
    // string. After the tag come the file number 00 00 01 02, which is 258, and the length 00 01
    // 00 00, which is 65536. The video fields built by U32 have the opposite byte order.
    const replay::PayloadInfo i = Classify(std::string("File\x00\x00\x01\x02\x00\x01\x00\x00tail", 16));
    ASSERT_EQ(i.kind, replay::PayloadKind::kFileNotice);
    EXPECT_EQ(i.fileNo, 0x102u);
    EXPECT_EQ(i.fileLength, 0x10000u);
}

TEST(RePlayPayloads, ShortFileNoticeIsIgnoredWithAReason)
{
    // Eleven bytes: the tag and seven of the eight bytes that the two numbers need.
    const replay::PayloadInfo i = Classify(std::string("File\0\0\0\2\0\0\0", 11));
    EXPECT_EQ(i.kind, replay::PayloadKind::kIgnored);
    // A reason marks a payload of a known kind that is malformed; a kind that is not read at all
    // has a null reason, as the "DVBP" case below shows.
    EXPECT_NE(i.reason, nullptr);
}

struct VideoCase {
    const char* name;
    // What the header claims; dataBytes is what really follows it.
    uint32_t lengthField;
    size_t dataBytes;
    size_t trailerBytes;
    bool taken;
};
class RePlayVideoPayload : public testing::TestWithParam<VideoCase> {};
TEST_P(RePlayVideoPayload, IsTakenOnlyWhenPictureAndTrailerAreInside)
{
    const VideoCase& c = GetParam();
    const std::string p = Video(40, c.lengthField, std::string(c.dataBytes, 'd'), std::string(c.trailerBytes, '\x01'));
    const replay::PayloadInfo i = Classify(p);
    EXPECT_EQ(i.kind == replay::PayloadKind::kVideo, c.taken) << c.name;
    if (c.taken) {
        EXPECT_EQ(i.tick, 40u);
        EXPECT_EQ(i.dataLength, c.lengthField);
    } else {
        EXPECT_NE(i.reason, nullptr);
    }
}
// A payload is taken when the 28 header bytes, the claimed length and 3 trailer bytes fit in it;
// extra bytes at the end do no harm. "exact" has 28 + 100 + 3 = 131 bytes. For the huge length the
// sum with 31 would wrap to 30 in 32 bits and seem to fit, so the check must not be fooled by
// that. An empty picture of 31 bytes is valid.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RePlayVideoPayload,
    testing::Values(VideoCase{"exact", 100, 100, 3, true}, VideoCase{"longer trailer", 100, 100, 7, true},
                    VideoCase{"no trailer", 100, 100, 0, false}, VideoCase{"two trailer bytes", 100, 100, 2, false},
                    VideoCase{"length beyond payload", 5000, 100, 3, false},
                    VideoCase{"huge length", 0xFFFFFFFFu, 100, 3, false}, VideoCase{"empty picture", 0, 0, 3, true}),
    [](const testing::TestParamInfo<VideoCase>& info) {
        // Spaces become underscores because googletest accepts only letters, digits and
        // underscores in a parameter name.
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(RePlayPayloads, SizeLimitsAndOtherKinds)
{
    EXPECT_EQ(Classify("ab").kind, replay::PayloadKind::kIgnored);
    // 24 bytes with the right tag, four short of the video header.
    EXPECT_EQ(Classify(std::string("JKDV") + std::string(20, '\0')).kind, replay::PayloadKind::kIgnored);
    // 153,600 bytes: above the player's limit even with a fitting header.
    std::string big = Video(0, 153600 - 31, std::string(153600 - 31, 'x'), kTrailer);
    ASSERT_EQ(big.size(), 153600u);
    EXPECT_EQ(Classify(big).kind, replay::PayloadKind::kIgnored);
    // One byte less, 28 + 153568 + 3 = 153599, is the largest size still taken, which pins the
    // limit from both sides.
    EXPECT_EQ(Classify(Video(0, 153599 - 31, std::string(153599 - 31, 'x'), kTrailer)).kind,
              replay::PayloadKind::kVideo);
    const replay::PayloadInfo a = Classify("JKUA" + U32(77) + U32(0) + "samples");
    EXPECT_EQ(a.kind, replay::PayloadKind::kAudio);
    EXPECT_EQ(a.tick, 77u);
    // Twelve bytes without any samples still count as audio; the next case breaks off inside the
    // tick and does not.
    EXPECT_EQ(Classify("XPUA" + U32(78) + U32(0)).kind, replay::PayloadKind::kAudio);
    EXPECT_EQ(Classify("XPUA" + std::string("\x01\x02", 2)).kind, replay::PayloadKind::kIgnored);
    EXPECT_EQ(Classify("DVBP" + std::string(40, '\0')).kind, replay::PayloadKind::kIgnored);
    EXPECT_EQ(Classify("DVBP" + std::string(40, '\0')).reason, nullptr);  // a kind this player does not read
}

TEST(RePlayPayloads, FilledFrameKeepsHeaderDataAndTrailer)
{
    const std::string p = Video(40, 4, "abcd", std::string("\x03\x09\x01", 3));
    // The frame is placed in a zeroed heap buffer of its own size, and f only points into it, so
    // storage must outlive every use of f.
    std::vector<uint8_t> storage(sizeof(VideoFrame));
    VideoFrame* f = reinterpret_cast<VideoFrame*>(storage.data());
    ASSERT_TRUE(replay::FillVideoFrame(reinterpret_cast<const uint8_t*>(p.data()), p.size(), f));
    EXPECT_EQ(std::memcmp(f->header, p.data(), 28), 0);
    // The trailer is kept directly behind the picture, at data[4] here, so its place depends on
    // the length in the header.
    EXPECT_EQ(std::memcmp(f->data, "abcd\x03\x09\x01", 7), 0);
    EXPECT_EQ(f->DataLength(), 4u);
    replay::VideoTrailer t;
    ASSERT_TRUE(replay::ReadTrailer(*f, &t));
    EXPECT_EQ(t.sizeCode, 3);
    EXPECT_TRUE(t.key);
    // A key byte other than 1 is no key frame; a size code of 200 is read as it is.
    const std::string q = Video(40, 4, "abcd", std::string("\xC8\x01\x02", 3));
    // The same frame is filled again, so these values must replace the earlier trailer. 0xC8 would
    // read as -56 through a signed char; 200 shows that the byte is taken as unsigned.
    ASSERT_TRUE(replay::FillVideoFrame(reinterpret_cast<const uint8_t*>(q.data()), q.size(), f));
    ASSERT_TRUE(replay::ReadTrailer(*f, &t));
    EXPECT_EQ(t.sizeCode, 200);
    EXPECT_FALSE(t.key);
}

// ---- start and stop times ----

struct FieldsCase {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    bool ok;
};
class RePlayLocalFields : public testing::TestWithParam<FieldsCase> {};
TEST_P(RePlayLocalFields, AcceptsOnlyCalendarFieldsFrom1970)
{
    const FieldsCase& c = GetParam();
    // A marker that must survive a refusal: the output is written only on success.
    int64_t t = -5;
    EXPECT_EQ(replay::LocalFieldsToTime(c.y, c.mo, c.d, c.h, c.mi, c.s, &t), c.ok);
    if (!c.ok) {
        EXPECT_EQ(t, -5);
        return;
    }
    // The expected value comes from mktime in the machine's own time zone, so the test holds in
    // any zone; tm_isdst of -1 lets the runtime decide about summer time.
    std::tm want{};
    want.tm_year = c.y - 1900;
    want.tm_mon = c.mo - 1;
    want.tm_mday = c.d;
    want.tm_hour = c.h;
    want.tm_min = c.mi;
    want.tm_sec = c.s;
    want.tm_isdst = -1;
    EXPECT_EQ(t, static_cast<int64_t>(std::mktime(&want)));
    // The local fields of the result are the given ones.
    const time_t back = static_cast<time_t>(t);
    // Converting back guards against normalised fields: mktime alone would turn an impossible date
    // into a neighbouring valid one without an error.
    const std::tm* local = std::localtime(&back);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->tm_year + 1900, c.y);
    EXPECT_EQ(local->tm_mon + 1, c.mo);
    EXPECT_EQ(local->tm_mday, c.d);
    EXPECT_EQ(local->tm_hour, c.h);
    EXPECT_EQ(local->tm_min, c.mi);
    EXPECT_EQ(local->tm_sec, c.s);
}
// The refused cases go one step outside a range: month 13 or 0, day 32 or 0, hour 24, minute 60,
// second 60. mktime would accept month 13 of 2012 as January 2013, so the fields have to be
// checked before it is relied on.
INSTANTIATE_TEST_SUITE_P(Fields, RePlayLocalFields,
                         testing::Values(FieldsCase{2012, 12, 14, 8, 0, 0, true},
                                         FieldsCase{2012, 12, 14, 8, 0, 59, true},
                                         FieldsCase{2024, 1, 5, 9, 3, 7, true}, FieldsCase{1969, 12, 31, 12, 0, 0, false},
                                         FieldsCase{1899, 12, 30, 8, 0, 0, false},
                                         FieldsCase{2012, 13, 1, 0, 0, 0, false}, FieldsCase{2012, 0, 1, 0, 0, 0, false},
                                         FieldsCase{2012, 1, 32, 0, 0, 0, false}, FieldsCase{2012, 1, 0, 0, 0, 0, false},
                                         FieldsCase{2012, 1, 1, 24, 0, 0, false},
                                         FieldsCase{2012, 1, 1, 0, 60, 0, false},
                                         FieldsCase{2012, 1, 1, 0, 0, 60, false}));

struct TextCase {
    const char* text;
    // Placed before the numbers, unlike in FieldsCase, so that a refused text can leave them out.
    bool ok;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};
class RePlayNumericText : public testing::TestWithParam<TextCase> {};
TEST_P(RePlayNumericText, ReadsTheNumericFormOnly)
{
    const TextCase& c = GetParam();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(replay::ParseNumericDateTime(c.text, &y, &mo, &d, &h, &mi, &s), c.ok) << (c.text ? c.text : "(null)");
    if (c.ok) {
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(mo, c.mo);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(mi, c.mi);
        EXPECT_EQ(s, c.s);
    }
}
// Outer spaces, several spaces in the middle and one-digit fields are accepted, and the date may
// use dashes or slashes but not a mix. The whole text must match: a missing time, a trailing "x"
// or a five-digit year is refused.
INSTANTIATE_TEST_SUITE_P(Texts, RePlayNumericText,
                         testing::Values(TextCase{"2012-12-14 08:00:00", true, 2012, 12, 14, 8, 0, 0},
                                         TextCase{" 2012-3-1  10:0:59 ", true, 2012, 3, 1, 10, 0, 59},
                                         TextCase{"2012/12/14 08:00:00", true, 2012, 12, 14, 8, 0, 0},
                                         TextCase{"2012-12/14 08:00:00", false}, TextCase{"08:00:00", false},
                                         TextCase{"2012-12-14", false}, TextCase{"not a date", false},
                                         TextCase{"", false}, TextCase{nullptr, false},
                                         TextCase{"2012-12-14 08:00:00x", false},
                                         TextCase{"12012-12-14 08:00:00", false}));

}  // namespace
