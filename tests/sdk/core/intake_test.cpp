// Intake of the live stream: malformed and boundary payloads, the key-frame gate of each
// connect, time bases, notices, and a frame dropped with a log line when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LogFile.h"
#include "StreamIntake.h"
#include "file_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v)
{
    uint8_t t[4];
    stream::PutU32(t, v);
    b.insert(b.end(), t, t + 4);
}

Bytes Video(uint32_t ts, uint32_t frameNo, bool key, size_t dataSize, int64_t lengthField = -1)
{
    Bytes b;
    Put32(b, stream::kTagVideo);
    Put32(b, ts);
    Put32(b, lengthField < 0 ? static_cast<uint32_t>(dataSize) : static_cast<uint32_t>(lengthField));
    Put32(b, 0);
    Put32(b, frameNo);
    Put32(b, key ? stream::kVideoKeyFlag : 0);
    Put32(b, 0x00000C80);  // size code 1... any video info word
    for (size_t i = 0; i < dataSize; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 1));
    return b;
}

Bytes AudioShort(uint32_t tag, uint32_t ts, size_t totalSize)
{
    Bytes b;
    Put32(b, tag);
    Put32(b, ts);
    Put32(b, 0x41101F40);
    while (b.size() < totalSize) b.push_back(static_cast<uint8_t>(b.size() * 3));
    b.resize(totalSize);
    return b;
}

Bytes AudioExt(uint32_t ts, uint32_t lengthField, size_t dataSize)
{
    Bytes b;
    Put32(b, stream::kTagAudioEX);
    Put32(b, ts);
    Put32(b, 0x01101F40);
    Put32(b, lengthField);
    Put32(b, 0xA5A5A5A5);
    for (size_t i = 0; i < dataSize; ++i) b.push_back(static_cast<uint8_t>(i + 9));
    return b;
}

Bytes Command(uint8_t kind, std::initializer_list<int32_t> words, size_t cut = SIZE_MAX)
{
    Bytes b;
    Put32(b, stream::kTagCommand);
    b.push_back(kind);
    for (int32_t w : words) Put32(b, static_cast<uint32_t>(w));
    if (cut < b.size()) b.resize(cut);
    return b;
}

Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

int KindOf(const Bytes& b)
{
    return b.size() >= 4 && stream::GetU32(b.data()) == stream::kTagCommand ? CStreamIntake::kKindCommand
                                                                           : CStreamIntake::kKindMedia;
}

// Each test logs to a file of its own and reads back what was written.
class IntakeFixture : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string dir = std::string("intake_") + info->test_suite_name() + "_" + info->name();
        for (char& c : dir)
            if (c == '/') c = '_';
        m_log = std::make_unique<CLogFile>(dir.c_str(), "Quellor.log", 10000);
        g_logFile = m_log.get();
        m_info = std::make_unique<RealPlayInfo>(nullptr, [this] { return now; });
        m_info->SetStatusSink([this](int32_t e, int32_t v) { events.push_back({e, v}); });
        m_intake = std::make_unique<CStreamIntake>(m_info.get());
        m_intake->SetTalkSink([this](uint8_t s) { talk.push_back(s); });
    }
    void TearDown() override
    {
        m_intake.reset();
        m_info.reset();
        g_logFile = nullptr;
        m_log.reset();
    }
    IntakeResult Feed(const Bytes& b) { return m_intake->OnPayload(b.data(), static_cast<uint32_t>(b.size()), KindOf(b)); }
    std::string Log() const { return ReadFileBytes(m_log->Path()); }

    uint32_t now = 100000;
    std::vector<std::pair<int32_t, int32_t>> events;
    std::vector<uint8_t> talk;
    std::unique_ptr<CLogFile> m_log;
    std::unique_ptr<RealPlayInfo> m_info;
    std::unique_ptr<CStreamIntake> m_intake;
};

// ------------------------------------------------------------------ malformed and boundary media

struct MediaCase {
    const char* name;
    Bytes payload;
    IntakeResult result;
    size_t video;  // frames queued afterwards
    size_t audio;
    uint32_t audioUsed;  // bytes of the queued audio frame
    const char* logText;  // a line the log must hold, or null
};

std::ostream& operator<<(std::ostream& o, const MediaCase& c) { return o << c.name; }

class MalformedMedia : public IntakeFixture, public testing::WithParamInterface<MediaCase> {};

TEST_P(MalformedMedia, IsCheckedBeforeAnyLengthIsUsed)
{
    const MediaCase& c = GetParam();
    // Open the key-frame gate first, so that video cases test the length checks.
    ASSERT_EQ(Feed(Video(1, 1, true, 10)), IntakeResult::VideoQueued);
    const size_t videoBefore = m_info->queues.VideoCount();

    // An exactly sized copy: a read past the payload is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.payload.size() ? c.payload.size() : 1]);
    if (!c.payload.empty()) std::memcpy(exact.get(), c.payload.data(), c.payload.size());
    EXPECT_EQ(m_intake->OnPayload(exact.get(), static_cast<uint32_t>(c.payload.size()), KindOf(c.payload)),
              c.result);
    EXPECT_EQ(m_info->queues.VideoCount() - videoBefore, c.video);
    EXPECT_EQ(m_info->queues.AudioCount(), c.audio);
    if (c.audio) {
        AudioFrame* a = m_info->queues.PopAudio(-1, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->used, c.audioUsed);
        m_info->queues.FreeAudio(a);
    }
    if (c.logText) {
        EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
    }
}

const uint32_t kEx = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedMedia,
    testing::Values(
        MediaCase{"VideoShorterThanHeader", Cut(Video(5, 2, false, 0), 27),
                  IntakeResult::VideoMalformed, 0, 0, 0, "数据包有错，丢弃"},
        MediaCase{"VideoJustTheHeader", Video(5, 2, false, 0), IntakeResult::VideoQueued, 1, 0, 0, nullptr},
        MediaCase{"VideoLengthFitsExactly", Video(5, 2, false, 500), IntakeResult::VideoQueued, 1, 0, 0, nullptr},
        MediaCase{"VideoLengthOneByteTooLong", Video(5, 2, false, 500, 501), IntakeResult::VideoMalformed, 0, 0, 0,
                  "数据包有错，丢弃"},
        MediaCase{"VideoLengthNear2Pow32", Video(5, 2, false, 500, kEx), IntakeResult::VideoMalformed, 0, 0, 0,
                  "数据包有错，丢弃"},
        MediaCase{"VideoLengthWrappingWithHeader", Video(5, 2, false, 500, 0x100000000LL - 28),
                  IntakeResult::VideoMalformed, 0, 0, 0, "数据包有错，丢弃"},
        MediaCase{"ShortAudioOfTwentyOneBytesHasNoData", AudioShort(stream::kTagAudioPX, 9, 21),
                  IntakeResult::AudioQueued, 0, 1, 0, nullptr},
        MediaCase{"ShortAudioOfTwentyBytesDropped", AudioShort(stream::kTagAudioPX, 9, 20), IntakeResult::AudioDropped,
                  0, 0, 0, nullptr},
        MediaCase{"ShortAudioOfFourBytesDropped", AudioShort(stream::kTagAudioKJ, 9, 4), IntakeResult::AudioDropped, 0,
                  0, 0, nullptr},
        MediaCase{"ShortAudioGsmBlock", AudioShort(stream::kTagAudioKJ, 9, 351), IntakeResult::AudioQueued, 0, 1, 330,
                  nullptr},
        MediaCase{"ShortAudioAboveTheFrameLimit", AudioShort(stream::kTagAudioKJ, 9, 102400 + 21),
                  IntakeResult::AudioDropped, 0, 0, 0, nullptr},
        MediaCase{"ShortAudioAtTheFrameLimit", AudioShort(stream::kTagAudioKJ, 9, 102399 + 21),
                  IntakeResult::AudioQueued, 0, 1, 102399, nullptr},
        MediaCase{"ExtAudioLengthFitsExactly", AudioExt(9, 40, 40), IntakeResult::AudioQueued, 0, 1, 40, nullptr},
        MediaCase{"ExtAudioLengthOneByteTooLong", AudioExt(9, 41, 40), IntakeResult::AudioDropped, 0, 0, 0, nullptr},
        MediaCase{"ExtAudioLengthNear2Pow32", AudioExt(9, kEx, 40), IntakeResult::AudioDropped, 0, 0, 0, nullptr},
        MediaCase{"ExtAudioLengthWrappingWithHeader", AudioExt(9, 0xFFFFFFECu, 40), IntakeResult::AudioDropped, 0, 0,
                  0, nullptr},
        MediaCase{"ExtAudioLengthNegativeAsInt", AudioExt(9, 0x80000000u, 40), IntakeResult::AudioDropped, 0, 0, 0,
                  nullptr},
        MediaCase{"ExtAudioHeaderCut", Cut(AudioExt(9, 0, 0), 19),
                  IntakeResult::AudioDropped, 0, 0, 0, nullptr},
        MediaCase{"ExtAudioAboveTheFrameLimit", AudioExt(9, 102400, 102400), IntakeResult::AudioDropped, 0, 0, 0,
                  nullptr},
        MediaCase{"ExtAudioNoData", AudioExt(9, 0, 0), IntakeResult::AudioQueued, 0, 1, 0, nullptr},
        MediaCase{"PayloadOfTwoBytesIgnored", Bytes{0x4A, 0x4B}, IntakeResult::Ignored, 0, 0, 0, nullptr},
        MediaCase{"PayloadOfThreeBytesHasNoTag", Bytes{0x4A, 0x4B, 0x44}, IntakeResult::Ignored, 0, 0, 0, nullptr},
        MediaCase{"PayloadAboveTheLimitIgnored", AudioShort(stream::kTagAudioKJ, 9, 146000), IntakeResult::Ignored, 0,
                  0, 0, nullptr},
        MediaCase{"UnknownTagIgnored", AudioShort(stream::kTagPlaybackAudio, 9, 100), IntakeResult::Ignored, 0, 0, 0,
                  nullptr},
        MediaCase{"CommandTagWithoutKind", Command(2, {}, 4), IntakeResult::ControlIgnored, 0, 0, 0, nullptr},
        MediaCase{"NoticeWithoutSubCode", Command(2, {5, 3}, 8), IntakeResult::NoticeMalformed, 0, 0, 0,
                  "has no sub-code"},
        MediaCase{"ViewerLimitWithoutLimit", Command(2, {5, 3}, 12), IntakeResult::NoticeMalformed, 0, 0, 0,
                  "has no limit"},
        MediaCase{"InfoReplyChangesNothing", Command(7, {0, 1, 2}), IntakeResult::ControlIgnored, 0, 0, 0, nullptr},
        MediaCase{"TextNoticeIgnored", Command(2, {1, 0x6F6C6568}), IntakeResult::ControlIgnored, 0, 0, 0, nullptr}),
    [](const testing::TestParamInfo<MediaCase>& i) { return std::string(i.param.name); });

TEST_F(IntakeFixture, QueuedVideoCarriesTheHeaderAndDataAsReceived)
{
    const Bytes v = Video(777, 42, true, 300);
    ASSERT_EQ(Feed(v), IntakeResult::VideoQueued);
    VideoFrame* f = m_info->queues.PopVideo(-1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(0, std::memcmp(f->header, v.data(), 28));
    EXPECT_EQ(0, std::memcmp(f->data, v.data() + 28, 300));
    EXPECT_EQ(f->data[300], 0) << "the rest of the buffer stays zero";
    EXPECT_EQ(f->TimeStamp(), 777u);
    EXPECT_EQ(f->FrameNo(), 42u);
    m_info->queues.FreeVideo(f);
}

TEST_F(IntakeFixture, QueuedAudioCarriesItsHeaderWordsAndData)
{
    const Bytes s = AudioShort(stream::kTagAudioPX, 4242, 351);
    ASSERT_EQ(Feed(s), IntakeResult::AudioQueued);
    const Bytes e = AudioExt(4343, 30, 30);
    ASSERT_EQ(Feed(e), IntakeResult::AudioQueued);
    AudioFrame* a = m_info->queues.PopAudio(-1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tag, stream::kTagAudioPX);
    EXPECT_EQ(a->timeStamp, 4242u);
    EXPECT_EQ(a->format, 0x41101F40u);
    EXPECT_EQ(a->dataLength, 0u);
    EXPECT_EQ(a->extra, 0u);
    ASSERT_EQ(a->used, 330u);
    EXPECT_EQ(0, std::memcmp(a->data.data(), s.data() + 12, 330));
    m_info->queues.FreeAudio(a);
    AudioFrame* b = m_info->queues.PopAudio(-1, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->tag, stream::kTagAudioEX);
    EXPECT_EQ(b->dataLength, 30u);
    EXPECT_EQ(b->extra, 0xA5A5A5A5u);
    ASSERT_EQ(b->used, 30u);
    EXPECT_EQ(0, std::memcmp(b->data.data(), e.data() + 20, 30));
    m_info->queues.FreeAudio(b);
}

// ------------------------------------------------------------------ key-frame gate

TEST_F(IntakeFixture, VideoBeforeTheFirstKeyFrameIsDroppedAndLoggedWithItsNumber)
{
    EXPECT_EQ(Feed(Video(1, 11, false, 10)), IntakeResult::VideoBeforeKey);
    EXPECT_EQ(Feed(Video(2, 0x40000 | 12, false, 10)), IntakeResult::VideoBeforeKey);
    EXPECT_EQ(m_info->queues.VideoCount(), 0u);
    EXPECT_FALSE(m_intake->KeyGateOpen());
    EXPECT_EQ(Feed(Video(3, 13, true, 10)), IntakeResult::VideoQueued);
    EXPECT_EQ(Feed(Video(4, 14, false, 10)), IntakeResult::VideoQueued);
    EXPECT_EQ(Feed(Video(5, 15, true, 10)), IntakeResult::VideoQueued);
    EXPECT_EQ(m_info->queues.VideoCount(), 3u);
    const std::string log = Log();
    EXPECT_NE(log.find("第一帧非关键帧 k0 ,fnum 11"), std::string::npos) << log;
    EXPECT_NE(log.find("第一帧非关键帧 k0 ,fnum 12"), std::string::npos) << "low 18 bits only\n" << log;
    EXPECT_EQ(CountOf(log, "收到数据"), 1u) << log;
}

TEST_F(IntakeFixture, GateClosesAgainForTheNextConnect)
{
    ASSERT_EQ(Feed(Video(1, 1, true, 10)), IntakeResult::VideoQueued);
    m_intake->ResetKeyGate();
    EXPECT_EQ(Feed(Video(2, 2, false, 10)), IntakeResult::VideoBeforeKey);
    EXPECT_EQ(Feed(Video(3, 3, true, 10)), IntakeResult::VideoQueued);
    EXPECT_EQ(CountOf(Log(), "收到数据"), 2u);
}

TEST_F(IntakeFixture, MalformedKeyFrameDoesNotOpenTheGate)
{
    EXPECT_EQ(Feed(Video(1, 1, true, 10, 11)), IntakeResult::VideoMalformed);
    EXPECT_FALSE(m_intake->KeyGateOpen());
    EXPECT_EQ(Feed(Video(2, 2, false, 10)), IntakeResult::VideoBeforeKey);
    EXPECT_EQ(CountOf(Log(), "收到数据"), 0u);
}

// ------------------------------------------------------------------ time bases

TEST_F(IntakeFixture, TimeBasesAreSetByTheFirstQueuedFrameOnly)
{
    now = 0xFFFFFFF0u;  // near the wrap: the base is a 32-bit difference
    ASSERT_EQ(Feed(Video(1, 1, false, 10)), IntakeResult::VideoBeforeKey);
    EXPECT_EQ(m_info->videoTimeBase.load(), -1) << "a dropped frame sets nothing";
    ASSERT_EQ(Feed(Video(0x20, 2, true, 10)), IntakeResult::VideoQueued);
    EXPECT_EQ(m_info->videoTimeBase.load(), static_cast<int32_t>(0xFFFFFFF0u - 0x20u));
    now += 1000;
    ASSERT_EQ(Feed(Video(0x40, 3, false, 10)), IntakeResult::VideoQueued);
    EXPECT_EQ(m_info->videoTimeBase.load(), static_cast<int32_t>(0xFFFFFFF0u - 0x20u));

    ASSERT_EQ(Feed(AudioShort(stream::kTagAudioKJ, 5000, 351)), IntakeResult::AudioQueued);
    EXPECT_EQ(m_info->audioTimeBase.load(), static_cast<int32_t>(now - 5000u));
    const int32_t audioBase = m_info->audioTimeBase.load();
    now += 77;
    ASSERT_EQ(Feed(AudioExt(6000, 10, 10)), IntakeResult::AudioQueued);
    EXPECT_EQ(m_info->audioTimeBase.load(), audioBase);

    m_info->Reset();
    EXPECT_EQ(m_info->videoTimeBase.load(), -1);
    EXPECT_EQ(m_info->audioTimeBase.load(), -1);
}

// ------------------------------------------------------------------ notices

TEST_F(IntakeFixture, ViewerLimitIsLoggedAndReportedAndTheStreamGoesOn)
{
    EXPECT_EQ(Feed(Command(2, {5, 16})), IntakeResult::ViewerLimit);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(1, -2));
    EXPECT_NE(Log().find("超过观看人数16"), std::string::npos) << Log();
    EXPECT_EQ(Feed(Video(1, 1, true, 10)), IntakeResult::VideoQueued);
}

// What an intake reports goes to the sink of the view it belongs to, and only there: another
// view's sink hears nothing, a sink set later hears only what comes after it, and a view
// without a sink drops its events.
TEST(RealPlayInfo, StatusEventsGoToTheOwnersSink)
{
    RealPlayInfo mine(nullptr), other(nullptr), silent(nullptr);
    std::vector<std::pair<int32_t, int32_t>> seenMine, seenOther;
    other.SetStatusSink([&](int32_t e, int32_t v) { seenOther.push_back({e, v}); });
    CStreamIntake intake(&mine), quiet(&silent);
    const Bytes limit = Command(2, {5, 16});
    ASSERT_EQ(intake.OnPayload(limit.data(), uint32_t(limit.size()), KindOf(limit)), IntakeResult::ViewerLimit);
    EXPECT_TRUE(seenMine.empty());
    mine.SetStatusSink([&](int32_t e, int32_t v) { seenMine.push_back({e, v}); });
    ASSERT_EQ(intake.OnPayload(limit.data(), uint32_t(limit.size()), KindOf(limit)), IntakeResult::ViewerLimit);
    ASSERT_EQ(quiet.OnPayload(limit.data(), uint32_t(limit.size()), KindOf(limit)), IntakeResult::ViewerLimit);
    ASSERT_EQ(seenMine.size(), 1u);
    EXPECT_EQ(seenMine[0], std::make_pair(1, -2));
    EXPECT_TRUE(seenOther.empty());
}

struct TalkCase {
    int32_t subCode;
    uint8_t status;
};

class TalkNotice : public IntakeFixture, public testing::WithParamInterface<TalkCase> {};

TEST_P(TalkNotice, HandsItsStatusToTheTalkSink)
{
    EXPECT_EQ(Feed(Command(2, {GetParam().subCode})), IntakeResult::TalkStatus);
    ASSERT_EQ(talk.size(), 1u);
    EXPECT_EQ(talk[0], GetParam().status);
    EXPECT_TRUE(events.empty());
}

std::ostream& operator<<(std::ostream& o, const TalkCase& c) { return o << "sub-code " << c.subCode; }

INSTANTIATE_TEST_SUITE_P(Table, TalkNotice, testing::Values(TalkCase{6, 1}, TalkCase{7, 2}, TalkCase{8, 3}),
                         [](const testing::TestParamInfo<TalkCase>& i) {
                             return "SubCode" + std::to_string(i.param.subCode);
                         });

TEST_F(IntakeFixture, OtherSubCodesAndKindsChangeNothing)
{
    for (int32_t sub : {0, 1, 2, 3, 4, 9, -1}) EXPECT_EQ(Feed(Command(2, {sub, 0})), IntakeResult::ControlIgnored);
    EXPECT_EQ(Feed(Command(7, {1, 2, 3})), IntakeResult::ControlIgnored);
    EXPECT_EQ(Feed(Command(1, {1, 2, 3})), IntakeResult::ControlIgnored);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(talk.empty());
    EXPECT_EQ(m_info->queues.VideoCount() + m_info->queues.AudioCount(), 0u);
}

// ------------------------------------------------------------------ memory

class StarvedQueue : public CFrameQueue {
protected:
    VideoFrame* NewVideoFrame() override { return nullptr; }
    AudioFrame* NewAudioFrame() override { return nullptr; }
};

TEST_F(IntakeFixture, AllocationFailureDropsTheFrameWithALogLine)
{
    StarvedQueue starved;
    CStreamIntake intake(m_info.get(), &starved);
    const Bytes v = Video(1, 1, true, 100);
    EXPECT_EQ(intake.OnPayload(v.data(), static_cast<uint32_t>(v.size()), CStreamIntake::kKindMedia),
              IntakeResult::NoMemory);
    const Bytes a = AudioShort(stream::kTagAudioKJ, 1, 351);
    EXPECT_EQ(intake.OnPayload(a.data(), static_cast<uint32_t>(a.size()), CStreamIntake::kKindMedia),
              IntakeResult::NoMemory);
    const std::string log = Log();
    EXPECT_NE(log.find("video frame of 100 bytes dropped: out of memory"), std::string::npos) << log;
    EXPECT_NE(log.find("audio frame of 330 bytes dropped: out of memory"), std::string::npos) << log;
    // The intake goes on with the next frame once memory is back.
    EXPECT_EQ(Feed(Video(2, 2, true, 10)), IntakeResult::VideoQueued);
}

}  // namespace
