// XML value helpers and the UTF-8 <-> ANSI conversion (the test programs run with code page 936).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "XmlHelpers.h"

namespace {

// "中文设置" in UTF-8 and in GB2312 bytes.
const char kChineseUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87\xE8\xAE\xBE\xE7\xBD\xAE";
const char kChineseGbk[] = "\xD6\xD0\xCE\xC4\xC9\xE8\xD6\xC3";
// "摄像机1号" (camera no. 1), mixed with ASCII.
const char kCameraUtf8[] = "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA" "1" "\xE5\x8F\xB7";
const char kCameraGbk[] = "\xC9\xE3\xCF\xF1\xBB\xFA" "1" "\xBA\xC5";

std::string Print(const TiXmlNode& node)
{
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    node.Accept(&printer);
    return printer.CStr();
}

}  // namespace

TEST(TextConversion, RunsUnderCodePage936)
{
    ASSERT_EQ(936u, GetACP());
}

struct ConvCase {
    const char* name;
    const char* utf8;
    const char* ansi;
};

class TextConversionTable : public testing::TestWithParam<ConvCase> {};

TEST_P(TextConversionTable, BothDirectionsGiveTheOtherBytesAndTheirCount)
{
    const ConvCase& c = GetParam();
    char buf[256];
    std::memset(buf, 0x55, sizeof buf);
    int n = Utf8ToAnsi(c.utf8, buf, sizeof buf);
    EXPECT_EQ(static_cast<int>(std::strlen(c.ansi)) + 1, n);
    EXPECT_STREQ(c.ansi, buf);
    std::memset(buf, 0x55, sizeof buf);
    n = AnsiToUtf8(c.ansi, buf, sizeof buf);
    EXPECT_EQ(static_cast<int>(std::strlen(c.utf8)) + 1, n);
    EXPECT_STREQ(c.utf8, buf);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextConversionTable,
    testing::Values(ConvCase{"Empty", "", ""}, ConvCase{"Ascii", "192.168.1.10", "192.168.1.10"},
                    ConvCase{"Chinese", kChineseUtf8, kChineseGbk},
                    ConvCase{"Mixed", kCameraUtf8, kCameraGbk}),
    [](const testing::TestParamInfo<ConvCase>& info) { return std::string(info.param.name); });

// The buffer must be larger than the bytes needed with the terminator.
struct FitCase {
    int textBytes;
    int size;
    bool fits;
};

class TextConversionFit : public testing::TestWithParam<FitCase> {};

TEST_P(TextConversionFit, ATextFitsOnlyWithOneByteToSpare)
{
    const FitCase& c = GetParam();
    std::string text(static_cast<size_t>(c.textBytes), 'a');
    std::string buf(static_cast<size_t>(c.size) + 8, '#');
    int n = Utf8ToAnsi(text.c_str(), &buf[0], c.size);
    if (c.fits) {
        EXPECT_EQ(c.textBytes + 1, n);
        EXPECT_EQ(text, std::string(buf.c_str()));
    } else {
        EXPECT_EQ(0, n);
        EXPECT_EQ('#', buf[0]);  // not written
    }
    EXPECT_EQ('#', buf[static_cast<size_t>(c.size)]);  // never past the stated size
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextConversionFit,
                         testing::Values(FitCase{62, 64, true}, FitCase{63, 64, false},
                                         FitCase{64, 64, false}, FitCase{0, 2, true},
                                         FitCase{0, 1, false}, FitCase{5, 0, false}));

TEST(TextConversion, ChineseNeedsItsGbkBytesToFit)
{
    // 8 GB2312 bytes + terminator = 9: a 10-byte buffer takes it, a 9-byte one does not.
    char buf[16];
    EXPECT_EQ(9, Utf8ToAnsi(kChineseUtf8, buf, 10));
    EXPECT_STREQ(kChineseGbk, buf);
    EXPECT_EQ(0, Utf8ToAnsi(kChineseUtf8, buf, 9));
    // 12 UTF-8 bytes + terminator = 13.
    EXPECT_EQ(13, AnsiToUtf8(kChineseGbk, buf, 14));
    EXPECT_EQ(0, AnsiToUtf8(kChineseGbk, buf, 13));
}

TEST(TextConversion, UnrepresentableCharactersBecomeTheDefaultCharacter)
{
    // Thai letters KO KAI and KHO KHAI are not in code page 936.
    char buf[32];
    int n = Utf8ToAnsi("A\xE0\xB8\x81\xE0\xB8\x82Z", buf, sizeof buf);
    EXPECT_EQ(5, n);
    EXPECT_STREQ("A??Z", buf);
}

TEST(TextConversion, BadArgumentsGiveZero)
{
    char buf[8] = "keep";
    EXPECT_EQ(0, Utf8ToAnsi(nullptr, buf, sizeof buf));
    EXPECT_EQ(0, AnsiToUtf8(nullptr, buf, sizeof buf));
    EXPECT_EQ(0, Utf8ToAnsi("x", nullptr, 8));
    EXPECT_EQ(0, AnsiToUtf8("x", buf, -1));
    EXPECT_STREQ("keep", buf);
}

// Settings written from ANSI texts land in the file as UTF-8 and read back as the same ANSI bytes.
TEST(XmlHelpers, SettingsRoundTripThroughAFile)
{
    std::string fileText;
    {
        TiXmlDocument doc;
        doc.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
        TiXmlElement root("config");
        XmlAddChildString(&root, "DvrName", kChineseGbk);
        XmlAddChildString(&root, "DvrIP", "10.0.0.7");
        XmlAddChildInt(&root, "DvrPort", 37777);
        XmlAddChildInt(&root, "Channel", -1);
        XmlAddChildString(&root, "CameraName", kCameraGbk);
        doc.InsertEndChild(root);
        ASSERT_TRUE(doc.SaveFile("settings.xml"));
        FILE* f = std::fopen("settings.xml", "rb");
        ASSERT_NE(nullptr, f);
        char chunk[4096];
        size_t n = std::fread(chunk, 1, sizeof chunk, f);
        std::fclose(f);
        fileText.assign(chunk, n);
    }
    // The file holds the UTF-8 bytes and the decimal values.
    EXPECT_NE(std::string::npos, fileText.find(std::string("<DvrName>") + kChineseUtf8 + "</DvrName>"));
    EXPECT_NE(std::string::npos, fileText.find(std::string("<CameraName>") + kCameraUtf8 + "</CameraName>"));
    EXPECT_NE(std::string::npos, fileText.find("<DvrPort>37777</DvrPort>"));
    EXPECT_NE(std::string::npos, fileText.find("<Channel>-1</Channel>"));
    EXPECT_EQ(std::string::npos, fileText.find(kChineseGbk));

    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile("settings.xml"));
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(nullptr, root);
    char name[64];
    const char* utf8 = XmlGetChildString(root, "DvrName", name, sizeof name);
    ASSERT_NE(nullptr, utf8);
    EXPECT_STREQ(kChineseUtf8, utf8);
    EXPECT_STREQ(kChineseGbk, name);
    char camera[64];
    ASSERT_NE(nullptr, XmlGetChildString(root, "CameraName", camera, sizeof camera));
    EXPECT_STREQ(kCameraGbk, camera);
    char ip[64];
    ASSERT_NE(nullptr, XmlGetChildString(root, "DvrIP", ip, sizeof ip));
    EXPECT_STREQ("10.0.0.7", ip);
    int port = 0, channel = 0;
    EXPECT_STREQ("37777", XmlGetChildInt(root, "DvrPort", &port));
    EXPECT_EQ(37777, port);
    EXPECT_STREQ("-1", XmlGetChildInt(root, "Channel", &channel));
    EXPECT_EQ(-1, channel);
}

struct IntCase {
    const char* text;
    int expect;
};

class XmlHelpersInt : public testing::TestWithParam<IntCase> {};

TEST_P(XmlHelpersInt, StoresAtoiAndReturnsTheText)
{
    TiXmlElement root("config");
    XmlAddChildText(&root, "Value", GetParam().text);
    int out = 12345;
    const char* text = XmlGetChildInt(&root, "Value", &out);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(GetParam().text, text);
    EXPECT_EQ(GetParam().expect, out);
}

INSTANTIATE_TEST_SUITE_P(Texts, XmlHelpersInt,
                         testing::Values(IntCase{"12abc", 12}, IntCase{"abc", 0},
                                         IntCase{"-1", -1}, IntCase{"  42", 42},
                                         IntCase{"2147483647", 2147483647}));

TEST(XmlHelpers, MissingOrEmptySettingsReadAsMissing)
{
    TiXmlElement written("config");
    XmlAddChildString(&written, "Empty", "");
    XmlAddChildText(&written, "Name", "abc");
    const std::string text = Print(written);
    EXPECT_EQ("<config><Empty></Empty><Name>abc</Name></config>", text);

    // Saved and read back, the empty setting is an element without a text node: missing.
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.Error());
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("abc", XmlGetChildText(root, "Name"));
    EXPECT_EQ(nullptr, XmlGetChildText(root, "Empty"));
    EXPECT_EQ(nullptr, XmlGetChildText(root, "Missing"));
    char buf[16] = "keep";
    EXPECT_EQ(nullptr, XmlGetChildString(root, "Empty", buf, sizeof buf));
    EXPECT_STREQ("keep", buf);
    int out = 7;
    EXPECT_EQ(nullptr, XmlGetChildInt(root, "Missing", &out));
    EXPECT_EQ(7, out);
    EXPECT_EQ(nullptr, XmlGetChildInt(root, "Empty", &out));
    EXPECT_EQ(7, out);
    EXPECT_EQ(nullptr, XmlGetChildText(nullptr, "Name"));
    EXPECT_EQ(nullptr, XmlGetChildText(root, nullptr));
}

TEST(XmlHelpers, FirstChildOfTheNameWins)
{
    TiXmlElement root("config");
    XmlAddChildText(&root, "Node", "first");
    XmlAddChildText(&root, "Node", "second");
    EXPECT_STREQ("first", XmlGetChildText(&root, "Node"));
}

TEST(XmlHelpers, TooLongTextsAreNotReadOrWritten)
{
    TiXmlElement root("config");
    XmlAddChildString(&root, "Fits", std::string(1022, 'x').c_str());
    XmlAddChildString(&root, "TooLong", std::string(1023, 'y').c_str());
    const char* fits = XmlGetChildText(&root, "Fits");
    ASSERT_NE(nullptr, fits);
    EXPECT_EQ(1022u, std::strlen(fits));
    EXPECT_EQ(nullptr, root.FirstChildElement("TooLong"));

    // A 64-byte field takes 62 bytes of text; 63 make the getter report the setting as missing.
    XmlAddChildText(&root, "A62", std::string(62, 'a').c_str());
    XmlAddChildText(&root, "A63", std::string(63, 'a').c_str());
    char field[64];
    EXPECT_NE(nullptr, XmlGetChildString(&root, "A62", field, sizeof field));
    EXPECT_EQ(std::string(62, 'a'), field);
    EXPECT_EQ(nullptr, XmlGetChildString(&root, "A63", field, sizeof field));
    // 21 Chinese characters are 63 UTF-8 bytes but 42 GB2312 bytes: they fit the field.
    std::string longChinese;
    for (int i = 0; i < 21; ++i) longChinese += "\xE4\xB8\xAD";
    XmlAddChildText(&root, "Zh", longChinese.c_str());
    ASSERT_NE(nullptr, XmlGetChildString(&root, "Zh", field, sizeof field));
    EXPECT_EQ(42u, std::strlen(field));
}

TEST(XmlHelpers, NullArgumentsWriteNothing)
{
    TiXmlElement root("config");
    XmlAddChildText(nullptr, "A", "x");
    XmlAddChildText(&root, nullptr, "x");
    XmlAddChildText(&root, "A", nullptr);
    XmlAddChildString(&root, "B", nullptr);
    XmlAddChildString(nullptr, "B", "x");
    XmlAddChildInt(&root, nullptr, 3);
    XmlAddChildInt(nullptr, "C", 3);
    EXPECT_EQ(nullptr, root.FirstChild());
}
