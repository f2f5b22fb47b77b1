// Settings record, settings file and network presets of the DVR plug-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DHConfig.h"
#include "file_util.h"
#include "settings_test_util.h"

using namespace settings_test;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Elements;

std::string ConfigText(const Elements& elements, const std::string& extra = "")
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    for (const auto& e : elements) text += "  <" + e.first + ">" + e.second + "</" + e.first + ">\n";
    text += extra + "</config>\n";
    return text;
}

Elements FullElements()
{
    return {{"DvrName", kOfficeUtf8}, {"DvrIP", "dvr.example.test"}, {"DvrPort", "37778"},
            {"UserName", kAdminUtf8}, {"Password", "pw&amp;1"},          {"Channel", "3"},
            {"NetStatus", "4"}};
}

void ExpectDefaults(const CDHConfig& c)
{
    EXPECT_STREQ("", c.DvrName);
    EXPECT_STREQ("", c.DvrIP);
    EXPECT_EQ(37777, c.DvrPort);
    EXPECT_STREQ("", c.UserName);
    EXPECT_STREQ("", c.Password);
    EXPECT_EQ(0, c.Channel);
    EXPECT_EQ(1, c.NetStatus);
}

}  // namespace

struct PresetCase {
    int index;
    const char* name;
    int32_t values[4];
};

void PrintTo(const PresetCase& p, std::ostream* os) { *os << p.name; }

class DhPresets : public testing::TestWithParam<PresetCase> {};

TEST_P(DhPresets, TableHoldsTheFixedPresets)
{
    const PresetCase& p = GetParam();
    CDHConfig c;
    const NetStatusPreset& preset = c.Presets[p.index];
    EXPECT_STREQ(p.name, preset.name);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.values[i], preset.values[i]) << "value " << i + 1;
    const uint8_t zero[32] = {};
    EXPECT_EQ(0, std::memcmp(zero, preset.reserved, sizeof zero));
    EXPECT_EQ(0, std::memcmp(&kNetStatusPresets[p.index], &preset, sizeof preset));

    // The block handed to the network library: the four values, then 32 zero bytes.
    c.NetStatus = p.index;
    const uint8_t* block = static_cast<const uint8_t*>(c.SelectedPresetBlock());
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&preset) + 32, block);
    uint8_t expected[48] = {};
    for (int i = 0; i < 4; ++i) {
        uint32_t v = static_cast<uint32_t>(p.values[i]);
        for (int b = 0; b < 4; ++b) expected[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    EXPECT_EQ(0, std::memcmp(expected, block, sizeof expected));
}

INSTANTIATE_TEST_SUITE_P(
    Presets, DhPresets,
    testing::Values(PresetCase{0, "best", {3000, 1500, 1, 10}},
                    PresetCase{1, "better", {5000, 2000, 2, 50}},
                    PresetCase{2, "common", {8000, 3000, 3, 100}},
                    PresetCase{3, "worse", {13000, 5000, 5, 1000}},
                    PresetCase{4, "worst", {21000, 8000, 8, 2000}}),
    [](const testing::TestParamInfo<PresetCase>& info) { return std::string(info.param.name); });

TEST(DhPresets, LayoutIsEightyBytesWithTheValuesAtThirtyTwo)
{
    EXPECT_EQ(80u, sizeof(NetStatusPreset));
    EXPECT_EQ(32u, offsetof(NetStatusPreset, values));
    EXPECT_EQ(48u, offsetof(NetStatusPreset, reserved));
    EXPECT_EQ(5, kNetStatusPresetCount);
}

class DhPresetOutOfRange : public testing::TestWithParam<int> {};

TEST_P(DhPresetOutOfRange, SelectsNoBlock)
{
    CDHConfig c;
    c.NetStatus = GetParam();
    EXPECT_EQ(nullptr, c.SelectedPresetBlock());
}

INSTANTIATE_TEST_SUITE_P(Indexes, DhPresetOutOfRange, testing::Values(-1, 5, 100, -2147483647 - 1));

TEST(DhConfig, StartsWithTheDefaults)
{
    CDHConfig c;
    ExpectDefaults(c);
    EXPECT_STREQ("", c.Path);
    EXPECT_EQ(0, c.Changed);
    ASSERT_NE(nullptr, c.SelectedPresetBlock());
    EXPECT_EQ(c.Presets[1].values, c.SelectedPresetBlock());
}

TEST(DhConfig, WritesTheExactDocument)
{
    CDHConfig c;
    std::strcpy(c.DvrName, kOfficeGbk);
    std::strcpy(c.DvrIP, "192.168.1.108");
    c.DvrPort = 37777;
    std::strcpy(c.UserName, "admin");
    std::strcpy(c.Password, "<&>");
    c.Channel = -1;
    c.NetStatus = 4;
    ASSERT_TRUE(c.SaveConfig("dh.xml"));
    const std::string expected = std::string(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<config>\r\n"
        "    <DvrName>") + kOfficeUtf8 + "</DvrName>\r\n"
        "    <DvrIP>192.168.1.108</DvrIP>\r\n"
        "    <DvrPort>37777</DvrPort>\r\n"
        "    <UserName>admin</UserName>\r\n"
        "    <Password>&lt;&amp;&gt;</Password>\r\n"
        "    <Channel>-1</Channel>\r\n"
        "    <NetStatus>4</NetStatus>\r\n"
        "</config>\r\n";
    EXPECT_EQ(expected, ReadFileBytes("dh.xml"));
    EXPECT_FALSE(FileExists("dh.xml.tmp"));
}

TEST(DhConfig, WritesEmptyTextsAsElementsWithoutText)
{
    CDHConfig c;
    ASSERT_TRUE(c.SaveConfig("dh.xml"));
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<config>\r\n"
        "    <DvrName></DvrName>\r\n    <DvrIP></DvrIP>\r\n    <DvrPort>37777</DvrPort>\r\n"
        "    <UserName></UserName>\r\n    <Password></Password>\r\n"
        "    <Channel>0</Channel>\r\n    <NetStatus>1</NetStatus>\r\n</config>\r\n",
        ReadFileBytes("dh.xml"));
    // Saved from empty fields, the file does not load completely.
    CDHConfig back;
    EXPECT_EQ(0, back.LoadConfig(L"dh.xml"));
    EXPECT_EQ(0, back.Changed);
}

TEST(DhConfig, LoadsAHandWrittenFileInAnyOrderIgnoringOtherContent)
{
    Elements e = FullElements();
    std::swap(e[0], e[6]);
    std::swap(e[2], e[4]);
    ASSERT_TRUE(WriteFileBytes(
        "dh.xml", ConfigText(e, "  <Extra a=\"1\">ignored</Extra>\n  <!-- a note -->\n")));
    CDHConfig c;
    EXPECT_EQ(1, c.LoadConfig(L"dh.xml"));
    EXPECT_STREQ("dh.xml", c.Path);
    EXPECT_STREQ(kOfficeGbk, c.DvrName);
    EXPECT_STREQ("dvr.example.test", c.DvrIP);
    EXPECT_EQ(37778, c.DvrPort);
    EXPECT_STREQ(kAdminGbk, c.UserName);
    EXPECT_STREQ("pw&1", c.Password);
    EXPECT_EQ(3, c.Channel);
    EXPECT_EQ(4, c.NetStatus);
    EXPECT_EQ(1, c.Changed);
}

TEST(DhConfig, KeepsAChineseSettingsPathInTheAnsiCodePage)
{
    CDHConfig c;
    EXPECT_EQ(0, c.LoadConfig(kChinesePath));  // no such file yet
    EXPECT_STREQ(kChinesePathGbk, c.Path);
    if (!WriteFileBytes(kChinesePathGbk, ConfigText(FullElements())))
        GTEST_SKIP() << "this file system cannot hold a file with a Chinese name";
    EXPECT_EQ(1, c.LoadConfig(kChinesePath));
    c.Channel = 9;
    ASSERT_TRUE(c.SaveConfig(c.Path));
    EXPECT_NE(std::string::npos, ReadFileBytes(kChinesePathGbk).find("<Channel>9</Channel>"));
}

// One setting left out or without text: those before it are read, the rest keep their values.
struct DhMissingCase {
    int missing;  // index into FullElements()
    bool emptyInstead;
};

void PrintTo(const DhMissingCase& m, std::ostream* os)
{
    *os << m.missing << (m.emptyInstead ? " empty" : " absent");
}

class DhConfigMissing : public testing::TestWithParam<DhMissingCase> {};

TEST_P(DhConfigMissing, StopsAtTheFirstMissingSetting)
{
    const DhMissingCase& m = GetParam();
    Elements e = FullElements();
    if (m.emptyInstead) e[m.missing].second = "";
    else e.erase(e.begin() + m.missing);
    ASSERT_TRUE(WriteFileBytes("dh.xml", ConfigText(e)));
    CDHConfig c;
    EXPECT_EQ(0, c.LoadConfig(L"dh.xml"));
    EXPECT_EQ(0, c.Changed);
    EXPECT_STREQ(m.missing > 0 ? kOfficeGbk : "", c.DvrName);
    EXPECT_STREQ(m.missing > 1 ? "dvr.example.test" : "", c.DvrIP);
    EXPECT_EQ(m.missing > 2 ? 37778 : 37777, c.DvrPort);
    EXPECT_STREQ(m.missing > 3 ? kAdminGbk : "", c.UserName);
    EXPECT_STREQ(m.missing > 4 ? "pw&1" : "", c.Password);
    EXPECT_EQ(m.missing > 5 ? 3 : 0, c.Channel);
    EXPECT_EQ(1, c.NetStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DhConfigMissing,
    testing::Values(DhMissingCase{0, false}, DhMissingCase{1, false}, DhMissingCase{2, false},
                    DhMissingCase{3, false}, DhMissingCase{4, false}, DhMissingCase{5, false},
                    DhMissingCase{6, false}, DhMissingCase{0, true}, DhMissingCase{2, true},
                    DhMissingCase{4, true}, DhMissingCase{5, true}),
    [](const testing::TestParamInfo<DhMissingCase>& info) {
        return FullElements()[info.param.missing].first +
               (info.param.emptyInstead ? "Empty" : "Absent");
    });

struct DhBadFileCase {
    const char* name;
    std::string bytes;
    bool write;
};

void PrintTo(const DhBadFileCase& b, std::ostream* os) { *os << b.name; }

class DhConfigBadFile : public testing::TestWithParam<DhBadFileCase> {};

TEST_P(DhConfigBadFile, GivesZeroAndKeepsTheDefaults)
{
    if (GetParam().write) {
        ASSERT_TRUE(WriteFileBytes("dh.xml", GetParam().bytes));
    }
    CDHConfig c;
    EXPECT_EQ(0, c.LoadConfig(L"dh.xml"));
    ExpectDefaults(c);
    EXPECT_EQ(0, c.Changed);
    EXPECT_STREQ("dh.xml", c.Path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DhConfigBadFile,
    testing::Values(DhBadFileCase{"NoFile", "", false}, DhBadFileCase{"Empty", "", true},
                    DhBadFileCase{"Truncated", "<config><DvrName>a</DvrName><DvrIP>1.2", true},
                    DhBadFileCase{"Garbage", "\x01\x02\xFF\xFE not xml", true},
                    DhBadFileCase{"OtherRoot", "<cfg><DvrName>a</DvrName></cfg>", true}),
    [](const testing::TestParamInfo<DhBadFileCase>& info) { return std::string(info.param.name); });

TEST(DhConfig, NullPathChangesNothingAndASaveWritesNowhere)
{
    CDHConfig c;
    std::strcpy(c.DvrIP, "1.2.3.4");
    EXPECT_EQ(0, c.LoadConfig(nullptr));
    EXPECT_STREQ("1.2.3.4", c.DvrIP);
    EXPECT_STREQ("", c.Path);
    EXPECT_FALSE(c.SaveConfig(c.Path));
    EXPECT_FALSE(FileExists(".tmp"));
}

struct DhNumberCase {
    const char* text;
    int value;
};

void PrintTo(const DhNumberCase& n, std::ostream* os) { *os << n.text; }

class DhConfigNumbers : public testing::TestWithParam<DhNumberCase> {};

TEST_P(DhConfigNumbers, AreTakenAsTheFileGivesThem)
{
    Elements e = FullElements();
    e[2].second = GetParam().text;  // DvrPort
    e[5].second = GetParam().text;  // Channel
    e[6].second = GetParam().text;  // NetStatus
    ASSERT_TRUE(WriteFileBytes("dh.xml", ConfigText(e)));
    CDHConfig c;
    EXPECT_EQ(1, c.LoadConfig(L"dh.xml"));
    EXPECT_EQ(GetParam().value, c.DvrPort);
    EXPECT_EQ(GetParam().value, c.Channel);
    EXPECT_EQ(GetParam().value, c.NetStatus);
    // A preset index outside the table selects no block rather than memory past it.
    if (GetParam().value < 0 || GetParam().value > 4) {
        EXPECT_EQ(nullptr, c.SelectedPresetBlock());
    } else {
        EXPECT_EQ(c.Presets[GetParam().value].values, c.SelectedPresetBlock());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, DhConfigNumbers,
                         testing::Values(DhNumberCase{"2", 2}, DhNumberCase{"80abc", 80},
                                         DhNumberCase{"abc", 0}, DhNumberCase{"-3", -3},
                                         DhNumberCase{"70000", 70000}));

TEST(DhConfig, SaveThenLoadGivesBackTextsUpToTheFieldsWidth)
{
    CDHConfig c;
    std::strcpy(c.DvrName, kCameraGbk);
    std::memset(c.DvrIP, 'i', 62);
    c.DvrIP[62] = '\0';
    c.DvrPort = 65534;
    // A 63-byte user name, as many as the dialog takes, no longer hides the later settings.
    std::memset(c.UserName, 'u', 63);
    c.UserName[63] = '\0';
    std::strcpy(c.Password, kAdminGbk);
    c.Channel = 15;
    c.NetStatus = 0;
    ASSERT_TRUE(c.SaveConfig("dh.xml"));
    CDHConfig back;
    EXPECT_EQ(1, back.LoadConfig(L"dh.xml"));
    EXPECT_STREQ(kCameraGbk, back.DvrName);
    EXPECT_STREQ(c.DvrIP, back.DvrIP);
    EXPECT_EQ(65534, back.DvrPort);
    EXPECT_STREQ(c.UserName, back.UserName);
    EXPECT_STREQ(kAdminGbk, back.Password);
    EXPECT_EQ(15, back.Channel);
    EXPECT_EQ(0, back.NetStatus);
}

TEST(DhConfig, AnOverLongTextCountsAsMissingAndIsNotLogged)
{
    LogCapture log;
    Elements e = FullElements();
    e[3].second = std::string(64, 'u');          // UserName: 64 bytes do not fit
    e[4].second = "hidden-password-text";
    ASSERT_TRUE(WriteFileBytes("dh.xml", ConfigText(e)));
    CDHConfig c;
    EXPECT_EQ(0, c.LoadConfig(L"dh.xml"));
    EXPECT_EQ(37778, c.DvrPort);
    EXPECT_STREQ("", c.UserName);
    EXPECT_STREQ("", c.Password);
    EXPECT_EQ(0, c.Channel);
    EXPECT_EQ(1, c.NetStatus);
    EXPECT_FALSE(log.All().empty());  // the refusal is logged ...
    EXPECT_EQ(std::wstring::npos, log.All().find(L"uuuu"));  // ... without the text
}

TEST(DhConfig, FieldsWithoutTerminatorAreSavedWithinTheirWidth)
{
    CDHConfig c;
    std::memset(c.DvrName, 'n', sizeof c.DvrName);  // no terminator
    std::strcpy(c.DvrIP, "1.2.3.4");
    ASSERT_TRUE(c.SaveConfig("dh.xml"));
    EXPECT_NE(std::string::npos,
              ReadFileBytes("dh.xml").find("<DvrName>" + std::string(63, 'n') + "</DvrName>"));
}

TEST(DhConfig, AFailedWriteLeavesThePreviousFileAsItWas)
{
    LogCapture log;
    CDHConfig c;
    std::strcpy(c.DvrIP, "1.2.3.4");
    ASSERT_TRUE(c.SaveConfig("dh.xml"));
    const std::string before = ReadFileBytes("dh.xml");
    std::strcpy(c.DvrIP, "5.6.7.8");
    std::strcpy(c.Password, "secret-pass");
    ASSERT_TRUE(CreateDirectoryA("dh.xml.tmp", NULL));
    EXPECT_FALSE(c.SaveConfig("dh.xml"));
    EXPECT_EQ(before, ReadFileBytes("dh.xml"));
    ASSERT_TRUE(RemoveDirectoryA("dh.xml.tmp"));
    // The file cannot be replaced: another program holds it open without sharing its deletion.
    HANDLE held = CreateFileA("dh.xml", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(c.SaveConfig("dh.xml"));
    CloseHandle(held);
    EXPECT_EQ(before, ReadFileBytes("dh.xml"));
    EXPECT_FALSE(FileExists("dh.xml.tmp"));
    EXPECT_EQ(2u, LoggedLines().size());
    EXPECT_EQ(std::wstring::npos, log.All().find(L"secret"));
    EXPECT_TRUE(c.SaveConfig("dh.xml"));
    EXPECT_NE(std::string::npos, ReadFileBytes("dh.xml").find("<DvrIP>5.6.7.8</DvrIP>"));
}

TEST(DhConfig, SettingsPathsThatHaveNoExactAnsiFormAreRefused)
{
    CDHConfig c;
    std::wstring tooLong(260, L'a');
    EXPECT_EQ(0, c.LoadConfig(tooLong.c_str()));
    EXPECT_EQ(0, c.LoadConfig(L"\x0E01.xml"));
    EXPECT_STREQ("", c.Path);
}
