// The stream message builder, the hello record, the live-view parameter record and the
// open-key setting.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BuildMsgVideo.h"
#include "RealPlayInfo.h"
#include "StreamConfig.h"

namespace {

struct BuildCase {
    uint32_t len;
    bool ok;
};

std::ostream& operator<<(std::ostream& o, const BuildCase& c) { return o << "len " << c.len; }

class BuildMsg : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildMsg, FramesPayloadsOfOneTo145994Bytes)
{
    const BuildCase& c = GetParam();
    std::vector<uint8_t> payload(c.len + 1);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + 5);
    CBuildMsgVideo b;
    ASSERT_TRUE(b.BuildMsg(0, "x", 1));  // earlier content, kept when the build is refused
    EXPECT_EQ(b.BuildMsg(0, payload.data(), c.len), c.ok);
    if (!c.ok) {
        EXPECT_EQ(b.GetLength(), 7u);
        return;
    }
    ASSERT_EQ(b.GetLength(), c.len + 6);
    const uint8_t* f = b.GetBuffer();
    EXPECT_EQ(stream::GetU32(f), c.len + 2);
    EXPECT_EQ(f[4], 0);
    EXPECT_EQ(0, std::memcmp(f + 5, payload.data(), c.len));
    EXPECT_EQ(f[5 + c.len], 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BuildMsg,
                         testing::Values(BuildCase{0, false}, BuildCase{1, true}, BuildCase{104598, true},
                                         BuildCase{145994, true}, BuildCase{145995, false},
                                         BuildCase{0xFFFFFFFFu, false}),
                         [](const testing::TestParamInfo<BuildCase>& i) { return "Len" + std::to_string(i.param.len); });

TEST(BuildMsgVideo, OneBytePayloadIsSevenBytesOnTheWire)
{
    CBuildMsgVideo b;
    const uint8_t p = 0x5A;
    ASSERT_TRUE(b.BuildMsg(0, &p, 1));
    const std::vector<uint8_t> want{3, 0, 0, 0, 0, 0x5A, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.GetBuffer(), b.GetBuffer() + b.GetLength()), want);
}

TEST(BuildMsgVideo, AppendStopsAtTheBufferEnd)
{
    CBuildMsgVideo b;
    std::vector<uint8_t> big(145994, 1);
    ASSERT_TRUE(b.BuildMsg(0, big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_EQ(b.GetLength(), 146000u);
    EXPECT_FALSE(b.AppendByte(1));
    EXPECT_FALSE(b.AppendInt(1));
    EXPECT_EQ(b.GetLength(), 146000u);
    ASSERT_TRUE(b.BuildMsg(0, big.data(), 145991));
    EXPECT_FALSE(b.AppendInt(0x01020304)) << "4 bytes do not fit in the 3 left";
    EXPECT_TRUE(b.AppendByte(9));
    EXPECT_TRUE(b.AppendByte(9));
    EXPECT_TRUE(b.AppendByte(9));
    EXPECT_FALSE(b.AppendByte(9));
}

TEST(BuildMsgVideo, AppendIntIsLittleEndian)
{
    CBuildMsgVideo b;
    ASSERT_TRUE(b.BuildMsg(0, "a", 1));
    ASSERT_TRUE(b.AppendInt(0x11223344));
    const uint8_t* f = b.GetBuffer();
    EXPECT_EQ(f[7], 0x44);
    EXPECT_EQ(f[10], 0x11);
}

TEST(OpenInfo, HelloRecordLayout)
{
    uint8_t rec[55];
    std::memset(rec, 0xEE, sizeof rec);
    ASSERT_TRUE(BuildOpenInfo("12345", "cam-0001", rec));
    const uint8_t head[] = {0x44, 0x4D, 0x43, 0x54, 0x01};
    EXPECT_EQ(0, std::memcmp(rec, head, 5));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 5)), "12345");
    for (int i = 5 + 5; i < 25; ++i) EXPECT_EQ(rec[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 25)), "cam-0001");
    for (int i = 25 + 8; i < 55; ++i) EXPECT_EQ(rec[i], 0) << i;
}

TEST(OpenInfo, TextsThatDoNotFitTheirFieldsAreRefused)
{
    uint8_t rec[55];
    EXPECT_TRUE(BuildOpenInfo(std::string(19, '1').c_str(), std::string(29, 'c').c_str(), rec));
    EXPECT_FALSE(BuildOpenInfo(std::string(20, '1').c_str(), "c", rec));
    EXPECT_FALSE(BuildOpenInfo("1", std::string(30, 'c').c_str(), rec));
    EXPECT_FALSE(BuildOpenInfo(nullptr, "c", rec));
}

// ------------------------------------------------------------------ RealPlayInfo

TEST(RealPlayInfo, ConstructedValues)
{
    RealPlayInfo info(nullptr);
    EXPECT_EQ(info.port.load(), -1);
    EXPECT_EQ(info.videoTimeBase.load(), -1);
    EXPECT_EQ(info.audioTimeBase.load(), -1);
    EXPECT_EQ(info.mode.load(), 255);
    EXPECT_EQ(info.playoutLimit.load(), 500);
    EXPECT_EQ(info.inUse.load(), 0);
    EXPECT_EQ(info.talkOn.load(), 0);
    EXPECT_EQ(info.listenOn.load(), 0);
    EXPECT_EQ(info.host[0], 0);
    EXPECT_EQ(info.openKey[0], 0);
    EXPECT_EQ(info.cameraId[0], 0);
}

TEST(RealPlayInfo, ResetKeepsTextsAndEmptiesQueuesAndPools)
{
    RealPlayInfo info(nullptr);
    info.SetServer(9000, "10.1.2.3");
    CopyTextField(info.openKey, sizeof info.openKey, "54321");
    CopyTextField(info.cameraId, sizeof info.cameraId, "cam");
    info.inUse = 1, info.mode = 0, info.playoutLimit = 80, info.talkOn = 1, info.listenOn = 1;
    info.videoTimeBase = 5, info.audioTimeBase = 6;
    for (int i = 0; i < 3; ++i) info.queues.PushVideo(info.queues.GetVideoBuffer());
    info.queues.FreeVideo(info.queues.GetVideoBuffer());
    info.queues.FreeVideo(info.queues.GetVideoBuffer());
    info.queues.PushAudio(info.queues.GetAudioBuffer(10));
    info.queues.FreeAudio(info.queues.GetAudioBuffer(10));
    ASSERT_GT(info.queues.VideoCount() + info.queues.VideoPoolCount(), 0u);
    ASSERT_GT(info.queues.AudioCount() + info.queues.AudioPoolCount(), 0u);
    info.queues.SetLastFrameNo(77);

    info.Reset();
    EXPECT_EQ(info.port.load(), -1);
    EXPECT_EQ(info.mode.load(), 255);
    EXPECT_EQ(info.playoutLimit.load(), 500);
    EXPECT_EQ(info.inUse.load(), 0);
    EXPECT_EQ(info.talkOn.load(), 0);
    EXPECT_EQ(info.listenOn.load(), 0);
    EXPECT_EQ(info.videoTimeBase.load(), -1);
    EXPECT_EQ(info.audioTimeBase.load(), -1);
    EXPECT_EQ(info.queues.VideoCount(), 0u);
    EXPECT_EQ(info.queues.VideoPoolCount(), 0u);
    EXPECT_EQ(info.queues.AudioCount(), 0u);
    EXPECT_EQ(info.queues.AudioPoolCount(), 0u);
    EXPECT_EQ(info.queues.GetLastFrameNo(), -1);
    EXPECT_STREQ(info.host, "10.1.2.3");
    EXPECT_STREQ(info.openKey, "54321");
    EXPECT_STREQ(info.cameraId, "cam");
}

struct HostCase {
    const char* name;
    std::string host;
    std::string stored;
};

std::ostream& operator<<(std::ostream& o, const HostCase& c) { return o << c.name; }

class SetServer : public testing::TestWithParam<HostCase> {};

TEST_P(SetServer, StoresTheHostTerminatedInItsTwentyBytes)
{
    RealPlayInfo info(nullptr);
    std::memset(info.host, 'Z', sizeof info.host);
    info.SetServer(554, GetParam().host.c_str());
    EXPECT_EQ(info.port.load(), 554);
    EXPECT_EQ(std::string(info.host), GetParam().stored);
    for (size_t i = GetParam().stored.size(); i < sizeof info.host; ++i) EXPECT_EQ(info.host[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, SetServer,
                         testing::Values(HostCase{"Short", "127.0.0.1", "127.0.0.1"},
                                         HostCase{"NineteenWhole", std::string(19, 'h'), std::string(19, 'h')},
                                         HostCase{"TwentyCut", std::string(20, 'h'), std::string(19, 'h')},
                                         HostCase{"Empty", "", ""}),
                         [](const testing::TestParamInfo<HostCase>& i) { return std::string(i.param.name); });

TEST(RealPlayInfo, SetServerWithoutTextEmptiesTheHost)
{
    RealPlayInfo info(nullptr);
    info.SetServer(1, "abc");
    info.SetServer(2, nullptr);
    EXPECT_EQ(info.host[0], 0);
    EXPECT_EQ(info.port.load(), 2);
}

// ------------------------------------------------------------------ open key setting

struct KeyCase {
    const char* value;
    bool valid;
};

std::ostream& operator<<(std::ostream& o, const KeyCase& c) { return o << (c.value ? c.value : "(null)"); }

class OpenKeyValue : public testing::TestWithParam<KeyCase> {};

TEST_P(OpenKeyValue, MustBeFiveDecimalDigits)
{
    EXPECT_EQ(ValidOpenKey(GetParam().value) != nullptr, GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenKeyValue,
                         testing::Values(KeyCase{"12345", true}, KeyCase{"00000", true}, KeyCase{"1234", false},
                                         KeyCase{"123456", false}, KeyCase{"1234a", false}, KeyCase{" 1234", false},
                                         KeyCase{"", false}, KeyCase{nullptr, false}),
                         [](const testing::TestParamInfo<KeyCase>& i) { return "Case" + std::to_string(i.index); });

// The test programs run with the setting of the test set-up (see CMakeLists.txt).
TEST(OpenKeySetting, IsReadFromTheEnvironment)
{
    EXPECT_STREQ(StreamOpenKey(), "31415");
    EXPECT_EQ(StreamOpenKey(), StreamOpenKey()) << "read once";
}

}  // namespace
