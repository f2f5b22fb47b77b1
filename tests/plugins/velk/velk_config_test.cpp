// Settings record and settings file of the camera-platform plug-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "VELKConfig.h"
#include "VELKDefaults.h"
#include "file_util.h"
#include "settings_test_util.h"

using namespace settings_test;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Elements;

// A settings file as a user or an older version might have written it (LF line ends, UTF-8).
std::string ConfigText(const Elements& elements, const std::string& extra = "")
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    for (const auto& e : elements) text += "  <" + e.first + ">" + e.second + "</" + e.first + ">\n";
    text += extra + "</config>\n";
    return text;
}

Elements FullElements()
{
    return {{"SrvIP", "10.1.2.3"},     {"SrvPort", "9100"},
            {"UserName", kAdminUtf8},  {"Password", "p@ss&amp;word"},
            {"CameraID", "CAM0001"},   {"CameraParentNodeID", "N0002"}};
}

const char kFullPath[] =
    "  <CameraPath>\n    <Node>U0001</Node>\n    <Node>N0002</Node>\n"
    "    <Node>CAM0001</Node>\n  </CameraPath>\n";

void ExpectDefaults(const CVELKConfig& c, bool camera = true)
{
    EXPECT_STREQ(OSTREL_VELK_DEFAULT_SERVER, c.SrvIP);
    EXPECT_EQ(8006, c.SrvPort);
    EXPECT_STREQ("kelp", c.UserName);
    EXPECT_STREQ("kelp", c.Password);
    if (camera) {
        EXPECT_STREQ("", c.CameraID);
        EXPECT_STREQ("", c.CameraParentNodeID);
        EXPECT_TRUE(c.CameraPath.empty());
    }
}

std::vector<std::string> PathOf(const CVELKConfig& c)
{
    return std::vector<std::string>(c.CameraPath.begin(), c.CameraPath.end());
}

}  // namespace

TEST(VelkConfig, StartsWithTheBuiltInValues)
{
    CVELKConfig c;
    ExpectDefaults(c);
    EXPECT_STREQ("", c.Path);
    EXPECT_EQ(0u, c.Changed);
    EXPECT_STREQ("kelp", kVelkDefaultAccount);
    EXPECT_EQ(8006, kVelkDefaultServerPort);
}

TEST(VelkConfig, SetDefaultsEmptiesEverythingButKeepsTheChangedFlag)
{
    CVELKConfig c;
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(FullElements(), kFullPath)));
    ASSERT_TRUE(c.LoadConfig(L"s.xml"));
    c.SetDefaults();
    ExpectDefaults(c);
    EXPECT_STREQ("", c.Path);
    EXPECT_EQ(1u, c.Changed);
}

TEST(VelkConfig, WritesTheExactDocument)
{
    CVELKConfig c;
    std::strcpy(c.SrvIP, "192.168.0.20");
    c.SrvPort = -1;
    std::strcpy(c.UserName, kAdminGbk);
    std::strcpy(c.Password, "a<b>&\"c'");
    std::strcpy(c.CameraID, "CAM0001");
    c.CameraParentNodeID[0] = '\0';
    c.CameraPath = {"U0001", kOfficeGbk, "CAM0001"};
    ASSERT_TRUE(c.SaveConfig("out.xml"));
    const std::string expected =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                    "<config>\r\n"
                    "    <SrvIP>192.168.0.20</SrvIP>\r\n"
                    "    <SrvPort>-1</SrvPort>\r\n"
                    "    <UserName>") + kAdminUtf8 + "</UserName>\r\n"
        "    <Password>a&lt;b&gt;&amp;&quot;c&apos;</Password>\r\n"
        "    <CameraID>CAM0001</CameraID>\r\n"
        "    <CameraParentNodeID></CameraParentNodeID>\r\n"
        "    <CameraPath>\r\n"
        "        <Node>U0001</Node>\r\n"
        "        <Node>" + kOfficeUtf8 + "</Node>\r\n"
        "        <Node>CAM0001</Node>\r\n"
        "    </CameraPath>\r\n"
        "</config>\r\n";
    EXPECT_EQ(expected, ReadFileBytes("out.xml"));
    EXPECT_FALSE(FileExists("out.xml.tmp"));
}

TEST(VelkConfig, WritesAnEmptyPathAsAnEmptyElement)
{
    CVELKConfig c;
    ASSERT_TRUE(c.SaveConfig("out.xml"));
    const std::string expected = std::string(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<config>\r\n"
        "    <SrvIP>") + OSTREL_VELK_DEFAULT_SERVER + "</SrvIP>\r\n"
        "    <SrvPort>8006</SrvPort>\r\n"
        "    <UserName>kelp</UserName>\r\n"
        "    <Password>kelp</Password>\r\n"
        "    <CameraID></CameraID>\r\n"
        "    <CameraParentNodeID></CameraParentNodeID>\r\n"
        "    <CameraPath />\r\n"
        "</config>\r\n";
    EXPECT_EQ(expected, ReadFileBytes("out.xml"));
}

TEST(VelkConfig, LoadsAHandWrittenFileWithChineseTexts)
{
    Elements e = FullElements();
    e[3].second = kCameraUtf8;  // Password
    e[4].second = kCameraUtf8;  // CameraID
    e[5].second = kOfficeUtf8;  // CameraParentNodeID
    const std::string path = std::string("  <CameraPath>\n    <Node>U0001</Node>\n    <Node>") +
                             kOfficeUtf8 + "</Node>\n    <Node>" + kCameraUtf8 +
                             "</Node>\n  </CameraPath>\n";
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(e, path)));
    CVELKConfig c;
    ASSERT_TRUE(c.LoadConfig(L"s.xml"));
    EXPECT_STREQ("s.xml", c.Path);
    EXPECT_STREQ("10.1.2.3", c.SrvIP);
    EXPECT_EQ(9100, c.SrvPort);
    EXPECT_STREQ(kAdminGbk, c.UserName);
    EXPECT_STREQ(kCameraGbk, c.Password);
    EXPECT_STREQ(kCameraGbk, c.CameraID);
    EXPECT_STREQ(kOfficeGbk, c.CameraParentNodeID);
    // Path entries are kept in the ANSI code page like the ids they are compared with.
    EXPECT_EQ((std::vector<std::string>{"U0001", kOfficeGbk, kCameraGbk}), PathOf(c));
    EXPECT_EQ(1u, c.Changed);
}

TEST(VelkConfig, KeepsAChineseSettingsPathInTheAnsiCodePage)
{
    CVELKConfig c;
    EXPECT_FALSE(c.LoadConfig(kChinesePath));  // no such file yet
    EXPECT_STREQ(kChinesePathGbk, c.Path);
    if (!WriteFileBytes(kChinesePathGbk, ConfigText(FullElements(), kFullPath)))
        GTEST_SKIP() << "this file system cannot hold a file with a Chinese name";
    ASSERT_TRUE(c.LoadConfig(kChinesePath));
    EXPECT_STREQ("CAM0001", c.CameraID);
    c.SrvPort = 1234;
    ASSERT_TRUE(c.SaveConfig(c.Path));
    EXPECT_NE(std::string::npos, ReadFileBytes(kChinesePathGbk).find("<SrvPort>1234</SrvPort>"));
}

TEST(VelkConfig, NoFileKeepsTheDefaultsAndThePathSoTheFirstSaveCreatesIt)
{
    CVELKConfig c;
    EXPECT_FALSE(c.LoadConfig(L"absent.xml"));
    ExpectDefaults(c);
    EXPECT_EQ(0u, c.Changed);
    EXPECT_STREQ("absent.xml", c.Path);
    ASSERT_TRUE(c.SaveConfig(c.Path));
    CVELKConfig again;
    EXPECT_TRUE(again.LoadConfig(L"absent.xml"));
    ExpectDefaults(again);
}

TEST(VelkConfig, NullPathLoadsNothingAndTheLaterSaveWritesNoFile)
{
    LogCapture log;
    CVELKConfig c;
    EXPECT_FALSE(c.LoadConfig(nullptr));
    EXPECT_STREQ("", c.Path);
    EXPECT_EQ(0u, c.Changed);
    EXPECT_FALSE(c.SaveConfig(c.Path));
    EXPECT_FALSE(c.SaveConfig(nullptr));
    EXPECT_FALSE(FileExists(".tmp"));
    EXPECT_NE(std::wstring::npos, log.All().find(L"nothing written"));
}

struct BadFileCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const BadFileCase& b, std::ostream* os) { *os << b.name; }

class VelkConfigBadFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(VelkConfigBadFile, GivesFalseAndKeepsTheDefaults)
{
    ASSERT_TRUE(WriteFileBytes("s.xml", GetParam().bytes));
    CVELKConfig c;
    EXPECT_FALSE(c.LoadConfig(L"s.xml"));
    ExpectDefaults(c);
    EXPECT_EQ(0u, c.Changed);
    EXPECT_STREQ("s.xml", c.Path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VelkConfigBadFile,
    testing::Values(
        BadFileCase{"Empty", ""},
        BadFileCase{"Unclosed", "<?xml version=\"1.0\"?>\n<config>\n  <SrvIP>10.1.2.3</SrvIP>\n"},
        BadFileCase{"Mismatched", "<config><SrvIP>1.2.3.4</SrvPort></config>"},
        BadFileCase{"NotXml", "SrvIP=10.1.2.3\nSrvPort=9100\n"},
        BadFileCase{"OtherRoot",
                    "<settings><SrvIP>1.2.3.4</SrvIP><SrvPort>1</SrvPort><UserName>u</UserName>"
                    "<Password>p</Password></settings>"},
        BadFileCase{"ConfigNotAtTop",
                    "<root><config><SrvIP>1.2.3.4</SrvIP><SrvPort>1</SrvPort>"
                    "<UserName>u</UserName><Password>p</Password></config></root>"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// One element left out (or left without text): the values before it are read, the rest keep
// their defaults.
struct MissingCase {
    const char* element;
    bool emptyInstead;  // written as an element without text rather than left out
    bool result;
    int valuesRead;     // of SrvIP, SrvPort, UserName, Password
    bool cameraRead;    // CameraID, CameraParentNodeID and the path were read
};

void PrintTo(const MissingCase& m, std::ostream* os)
{
    *os << m.element << (m.emptyInstead ? " empty" : " absent");
}

class VelkConfigMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(VelkConfigMissing, StopsAtTheFirstMissingRequiredValue)
{
    const MissingCase& m = GetParam();
    Elements e;
    for (const auto& item : FullElements()) {
        if (item.first != m.element) e.push_back(item);
        else if (m.emptyInstead) e.push_back({item.first, ""});
    }
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(e, kFullPath)));
    CVELKConfig c;
    EXPECT_EQ(m.result, c.LoadConfig(L"s.xml"));
    EXPECT_EQ(m.result ? 1u : 0u, c.Changed);
    EXPECT_STREQ(m.valuesRead > 0 ? "10.1.2.3" : OSTREL_VELK_DEFAULT_SERVER, c.SrvIP);
    EXPECT_EQ(m.valuesRead > 1 ? 9100 : 8006, c.SrvPort);
    EXPECT_STREQ(m.valuesRead > 2 ? kAdminGbk : "kelp", c.UserName);
    EXPECT_STREQ(m.valuesRead > 3 ? "p@ss&word" : "kelp", c.Password);
    if (m.cameraRead) {
        EXPECT_STREQ(std::strcmp(m.element, "CameraID") ? "CAM0001" : "", c.CameraID);
        EXPECT_STREQ(std::strcmp(m.element, "CameraParentNodeID") ? "N0002" : "",
                     c.CameraParentNodeID);
        EXPECT_EQ((std::vector<std::string>{"U0001", "N0002", "CAM0001"}), PathOf(c));
    } else {
        EXPECT_STREQ("", c.CameraID);
        EXPECT_STREQ("", c.CameraParentNodeID);
        EXPECT_TRUE(c.CameraPath.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, VelkConfigMissing,
    testing::Values(MissingCase{"SrvIP", false, false, 0, false},
                    MissingCase{"SrvPort", false, false, 1, false},
                    MissingCase{"UserName", false, false, 2, false},
                    MissingCase{"UserName", true, false, 2, false},
                    MissingCase{"Password", false, false, 3, false},
                    MissingCase{"SrvPort", true, false, 1, false},
                    MissingCase{"CameraID", false, true, 4, true},
                    MissingCase{"CameraID", true, true, 4, true},
                    MissingCase{"CameraParentNodeID", false, true, 4, true}),
    [](const testing::TestParamInfo<MissingCase>& info) {
        return std::string(info.param.element) + (info.param.emptyInstead ? "Empty" : "Absent");
    });

TEST(VelkConfig, NoCameraPathLoadsWithAnEmptyPath)
{
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(FullElements())));
    CVELKConfig c;
    EXPECT_TRUE(c.LoadConfig(L"s.xml"));
    EXPECT_STREQ("CAM0001", c.CameraID);
    EXPECT_TRUE(c.CameraPath.empty());
    EXPECT_EQ(1u, c.Changed);
}

struct PortCase {
    const char* text;
    int port;
};

void PrintTo(const PortCase& p, std::ostream* os) { *os << p.text; }

class VelkConfigPort : public testing::TestWithParam<PortCase> {};

TEST_P(VelkConfigPort, ReadsTheLeadingDigits)
{
    Elements e = FullElements();
    e[1].second = GetParam().text;
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(e)));
    CVELKConfig c;
    EXPECT_TRUE(c.LoadConfig(L"s.xml"));
    EXPECT_EQ(GetParam().port, c.SrvPort);
    EXPECT_STREQ(kAdminGbk, c.UserName);  // reading went on past the port
}

INSTANTIATE_TEST_SUITE_P(Texts, VelkConfigPort,
                         testing::Values(PortCase{"8006", 8006}, PortCase{"12ab", 12},
                                         PortCase{"abc", 0}, PortCase{"-5", -5},
                                         PortCase{"99999", 99999}));

// A text fits when its ANSI form, with the terminator, fits the 64-byte field.
struct LengthCase {
    const char* name;
    std::string utf8;
    std::string ansi;
    bool fits;
};

void PrintTo(const LengthCase& l, std::ostream* os) { *os << l.name; }

class VelkConfigLength : public testing::TestWithParam<LengthCase> {};

TEST_P(VelkConfigLength, TextsThatDoNotFitTheirFieldCountAsMissing)
{
    const LengthCase& l = GetParam();
    LogCapture log;
    Elements e = FullElements();
    e[3].second = l.utf8;  // Password
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(e, kFullPath)));
    CVELKConfig c;
    EXPECT_EQ(l.fits, c.LoadConfig(L"s.xml"));
    EXPECT_STREQ(kAdminGbk, c.UserName);
    if (l.fits) {
        EXPECT_EQ(l.ansi, std::string(c.Password));
        EXPECT_STREQ("CAM0001", c.CameraID);
    } else {
        EXPECT_STREQ("kelp", c.Password);
        EXPECT_STREQ("", c.CameraID);
        EXPECT_EQ(0u, c.Changed);
    }
    // Whatever happened, the password itself is never logged.
    EXPECT_EQ(std::wstring::npos, log.All().find(L"xxxx"));
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VelkConfigLength,
    testing::Values(
        LengthCase{"Ascii62", std::string(62, 'x'), std::string(62, 'x'), true},
        LengthCase{"Ascii63", std::string(63, 'x'), std::string(63, 'x'), true},
        LengthCase{"Ascii64", std::string(64, 'x'), "", false},
        LengthCase{"Ascii1000", std::string(1000, 'x'), "", false},
        // 31 Chinese characters are 62 GB2312 bytes (93 UTF-8 bytes).
        LengthCase{"Chinese31Plus1", Repeat("\xE4\xB8\xAD", 31) + "x",
                   Repeat("\xD6\xD0", 31) + "x", true},
        LengthCase{"Chinese32", Repeat("\xE4\xB8\xAD", 32), "", false}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST(VelkConfig, SaveThenLoadGivesBackEveryValue)
{
    CVELKConfig c;
    std::memset(c.SrvIP, 's', 63);
    c.SrvIP[63] = '\0';
    c.SrvPort = 65535;
    std::strcpy(c.UserName, kCameraGbk);
    std::memset(c.Password, 'p', 63);
    c.Password[63] = '\0';
    std::strcpy(c.CameraID, "CAM9");
    std::strcpy(c.CameraParentNodeID, kOfficeGbk);
    c.CameraPath = {"U1", kOfficeGbk, "CAM9"};
    ASSERT_TRUE(c.SaveConfig("rt.xml"));

    CVELKConfig back;
    ASSERT_TRUE(back.LoadConfig(L"rt.xml"));
    EXPECT_STREQ(c.SrvIP, back.SrvIP);
    EXPECT_EQ(65535, back.SrvPort);
    EXPECT_STREQ(kCameraGbk, back.UserName);
    EXPECT_STREQ(c.Password, back.Password);
    EXPECT_STREQ("CAM9", back.CameraID);
    EXPECT_STREQ(kOfficeGbk, back.CameraParentNodeID);
    EXPECT_EQ(PathOf(c), PathOf(back));
}

TEST(VelkConfig, EmptyCameraIdIsWrittenWithoutTextAndReadsBackAsMissing)
{
    CVELKConfig c;
    c.CameraPath = {"U1"};
    ASSERT_TRUE(c.SaveConfig("rt.xml"));
    EXPECT_NE(std::string::npos, ReadFileBytes("rt.xml").find("<CameraID></CameraID>"));
    CVELKConfig back;
    std::strcpy(back.CameraID, "before");
    ASSERT_TRUE(back.LoadConfig(L"rt.xml"));
    EXPECT_STREQ("before", back.CameraID);  // missing: the field stays as it was
}

TEST(VelkConfig, NodeListKeepsOrderSkipsEmptyNodesAndAppends)
{
    const std::string path =
        "  <CameraPath>\n    <Node>U1</Node>\n    <Node></Node>\n    <Node/>\n"
        "    <Other>X</Other>\n    <Node>N2</Node>\n    <Node>CAM3</Node>\n  </CameraPath>\n";
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(FullElements(), path)));
    CVELKConfig c;
    c.CameraPath = {"kept"};
    ASSERT_TRUE(c.LoadConfig(L"s.xml"));
    EXPECT_EQ((std::vector<std::string>{"kept", "U1", "N2", "CAM3"}), PathOf(c));
}

TEST(VelkConfig, OnlyTheFirstCameraPathIsRead)
{
    const std::string path = "  <CameraPath><Node>A</Node></CameraPath>\n"
                             "  <CameraPath><Node>B</Node></CameraPath>\n";
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(FullElements(), path)));
    CVELKConfig c;
    ASSERT_TRUE(c.LoadConfig(L"s.xml"));
    EXPECT_EQ((std::vector<std::string>{"A"}), PathOf(c));
}

TEST(VelkConfig, LongPathEntriesAreNeitherCutNorLeftOut)
{
    CVELKConfig c;
    const std::string longAscii(3000, 'n');
    const std::string longChinese = Repeat("\xD6\xD0", 600);  // 1,800 UTF-8 bytes
    c.CameraPath = {"U1", longAscii, longChinese, "CAM"};
    ASSERT_TRUE(c.SaveConfig("rt.xml"));
    const std::string file = ReadFileBytes("rt.xml");
    EXPECT_EQ(4u, CountOf(file, "<Node>"));
    EXPECT_NE(std::string::npos,
              file.find("<Node>" + Repeat("\xE4\xB8\xAD", 600) + "</Node>"));
    CVELKConfig back;
    ASSERT_TRUE(back.LoadConfig(L"rt.xml"));
    EXPECT_EQ(PathOf(c), PathOf(back));
}

TEST(VelkConfig, SettingsPathsThatHaveNoExactAnsiFormAreRefused)
{
    LogCapture log;
    CVELKConfig c;
    ASSERT_TRUE(WriteFileBytes("s.xml", ConfigText(FullElements())));
    ASSERT_TRUE(c.LoadConfig(L"s.xml"));
    c.Changed = 0;
    // 260 ANSI bytes do not fit the 260-byte field with its terminator.
    std::wstring tooLong(260, L'a');
    EXPECT_FALSE(c.LoadConfig(tooLong.c_str()));
    // Thai letters have no form in code page 936: a replaced character would name another file.
    EXPECT_FALSE(c.LoadConfig(L"\x0E01\x0E02.xml"));
    EXPECT_STREQ("s.xml", c.Path);
    EXPECT_EQ(0u, c.Changed);
    EXPECT_NE(std::wstring::npos, log.All().find(L"settings path"));
    // 259 bytes fit.
    std::wstring longest(255, L'b');
    longest += L".xml";
    EXPECT_FALSE(c.LoadConfig(longest.c_str()));  // no such file, but the path is kept
    EXPECT_EQ(259u, std::strlen(c.Path));
}

TEST(VelkConfig, AFailedWriteLeavesThePreviousFileAsItWas)
{
    LogCapture log;
    CVELKConfig c;
    ASSERT_TRUE(c.SaveConfig("keep.xml"));
    const std::string before = ReadFileBytes("keep.xml");
    ASSERT_FALSE(before.empty());
    std::strcpy(c.Password, "secret-pass");
    // The temporary file cannot be made: a folder has its name.
    ASSERT_TRUE(CreateDirectoryA("keep.xml.tmp", NULL));
    EXPECT_FALSE(c.SaveConfig("keep.xml"));
    EXPECT_EQ(before, ReadFileBytes("keep.xml"));
    ASSERT_TRUE(RemoveDirectoryA("keep.xml.tmp"));
    // The file cannot be replaced: it is read-only.
    // The file cannot be replaced: another program holds it open without sharing its deletion.
    HANDLE held = CreateFileA("keep.xml", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(c.SaveConfig("keep.xml"));
    CloseHandle(held);
    EXPECT_EQ(before, ReadFileBytes("keep.xml"));
    EXPECT_FALSE(FileExists("keep.xml.tmp"));
    // A folder that does not exist.
    EXPECT_FALSE(c.SaveConfig("no-such-folder\\s.xml"));
    EXPECT_EQ(3u, LoggedLines().size());
    EXPECT_EQ(std::wstring::npos, log.All().find(L"secret"));
    // Once writable again, the save goes through.
    EXPECT_TRUE(c.SaveConfig("keep.xml"));
    EXPECT_NE(std::string::npos, ReadFileBytes("keep.xml").find("<Password>secret-pass</Password>"));
}

TEST(VelkConfig, SaveReplacesTheWholeFile)
{
    ASSERT_TRUE(WriteFileBytes("s.xml", std::string(5000, ' ') + ConfigText(FullElements())));
    CVELKConfig c;
    ASSERT_TRUE(c.SaveConfig("s.xml"));
    const std::string file = ReadFileBytes("s.xml");
    EXPECT_EQ(0u, file.find("<?xml"));
    EXPECT_EQ(std::string::npos, file.find("10.1.2.3"));
}
