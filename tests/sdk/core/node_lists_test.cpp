// Parallel comma-list parsing of the node, camera and server-initiated list messages, field
// cutting, copy-out into the exported records and the date fields of the sub-user message.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "NodeLists.h"

namespace {

std::string Field(const char* f, size_t width)
{
    const void* zero = std::memchr(f, 0, width);
    return std::string(f, zero ? static_cast<const char*>(zero) - f : width);
}
template <size_t N>
std::string Field(const char (&f)[N])
{
    return Field(f, N);
}

// Every byte from the text's zero to the end of the field is zero.
template <size_t N>
bool ZeroFilledAfterText(const char (&f)[N])
{
    size_t n = Field(f).size();
    if (n >= N) return false;
    for (size_t i = n; i < N; ++i)
        if (f[i] != 0) return false;
    return true;
}

// ------------------------------------------------------------------ items

struct ItemCase {
    const char* name;
    std::string list;
    std::vector<std::string> items;  // items 0..n-1; item n and beyond read empty
};
std::ostream& operator<<(std::ostream& os, const ItemCase& c) { return os << c.name; }

class CommaItems : public testing::TestWithParam<ItemCase> {};

TEST_P(CommaItems, SplitAtEveryCommaOnly)
{
    const ItemCase& c = GetParam();
    CommaList list(c.list);
    ASSERT_EQ(list.Count(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(list.Item(i), c.items[i]) << "item " << i;
    EXPECT_EQ(list.Item(c.items.size()), "");
    EXPECT_EQ(list.Item(size_t(-1)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommaItems,
    testing::Values(ItemCase{"Empty", "", {""}}, ItemCase{"One", "a", {"a"}},
                    ItemCase{"TrailingComma", "10,11,", {"10", "11", ""}},
                    ItemCase{"BlankMiddle", "1,,3", {"1", "", "3"}},
                    ItemCase{"KeepsBlanks", " 1 , 2", {" 1 ", " 2"}},
                    ItemCase{"NoQuoting", "\"a,b\"", {"\"a", "b\""}},
                    ItemCase{"OnlyCommas", ",,", {"", "", ""}}),
    [](const testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ trimming and numbers

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};
std::ostream& operator<<(std::ostream& os, const TrimCase& c) { return os << c.name; }

class Trimming : public testing::TestWithParam<TrimCase> {};

TEST_P(Trimming, CutsTheSixWhiteSpaceCharactersAtBothEnds)
{
    EXPECT_EQ(TrimSpace(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trimming,
                         testing::Values(TrimCase{"Blanks", " 10 ", "10"},
                                         TrimCase{"AllKinds", "\t\r\n\v\f x y \f\v\n\r\t", "x y"},
                                         TrimCase{"OnlySpace", " \t ", ""}, TrimCase{"Empty", "", ""},
                                         TrimCase{"InnerKept", "a  b", "a  b"},
                                         TrimCase{"NbspIsNotSpace", "\xA1\xA1" "a", "\xA1\xA1" "a"}),
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    std::string text;
    int32_t value;
};
std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << c.name; }

class Numbers : public testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, ReadLikeAtoi) { EXPECT_EQ(DecimalNumber(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Numbers,
    testing::Values(NumberCase{"Plain", "8000", 8000}, NumberCase{"TrailingLetter", "8000a", 8000},
                    NumberCase{"LeadingSpace", " \t 42", 42}, NumberCase{"Negative", "-17", -17},
                    NumberCase{"Plus", "+5", 5}, NumberCase{"Letters", "abc", 0}, NumberCase{"Empty", "", 0},
                    NumberCase{"SignOnly", "-", 0}, NumberCase{"SpaceAfterSign", "- 3", 0},
                    NumberCase{"Hex", "0x1F", 0}, NumberCase{"Max", "2147483647", INT32_MAX},
                    NumberCase{"Min", "-2147483648", INT32_MIN},
                    NumberCase{"TooBig", "99999999999999999999999", INT32_MAX},
                    NumberCase{"TooSmall", "-99999999999999999999999", INT32_MIN},
                    NumberCase{"TrailingSpace", "7 ", 7}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

struct FractionCase {
    const char* name;
    std::string text;
    double value;
};
std::ostream& operator<<(std::ostream& os, const FractionCase& c) { return os << c.name; }

class Fractions : public testing::TestWithParam<FractionCase> {};

TEST_P(Fractions, ReadLikeAtof) { EXPECT_DOUBLE_EQ(DecimalFraction(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Cases, Fractions,
                         testing::Values(FractionCase{"Longitude", "113.5", 113.5},
                                         FractionCase{"Negative", " -22.25", -22.25},
                                         FractionCase{"TrailingText", "3.5E", 3.5},
                                         FractionCase{"Exponent", "1e3", 1000.0},
                                         FractionCase{"NoDigits", "east", 0.0}, FractionCase{"Empty", "", 0.0}),
                         [](const testing::TestParamInfo<FractionCase>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------ field cutting

struct FitCase {
    const char* name;
    size_t width;
    std::string text;
    std::string stored;
};
std::ostream& operator<<(std::ostream& os, const FitCase& c) { return os << c.name; }

class FieldCutting : public testing::TestWithParam<FitCase> {};

TEST_P(FieldCutting, KeepsAtMostWidthLessOneBytesZeroFilled)
{
    const FitCase& c = GetParam();
    std::vector<char> field(c.width + 8, '\x5A');
    FitTextField(field.data(), c.width, c.text);
    EXPECT_EQ(std::string(field.data()), c.stored);
    for (size_t i = c.stored.size(); i < c.width; ++i) EXPECT_EQ(field[i], 0) << "byte " << i;
    for (size_t i = c.width; i < field.size(); ++i) EXPECT_EQ(field[i], '\x5A') << "past the field, byte " << i;
}

const std::string kGb = "\xC4\xCF\xC9\xBD";  // two GB2312 characters ("南山"), four bytes

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCutting,
    testing::Values(FitCase{"Name60To49", 50, std::string(60, 'n'), std::string(49, 'n')},
                    FitCase{"Address25To19", 20, std::string(25, '1'), std::string(19, '1')},
                    FitCase{"Exactly49Whole", 50, std::string(49, 'x'), std::string(49, 'x')},
                    FitCase{"Exactly50Cut", 50, std::string(50, 'x'), std::string(49, 'x')},
                    FitCase{"Short", 50, "cam", "cam"}, FitCase{"Empty", 50, "", ""},
                    // 30 Chinese characters are 60 bytes: the cut keeps 24 whole ones (48 bytes)
                    // rather than ending in the lead byte of the 25th.
                    FitCase{"Chinese60KeepsWholeCharacters", 50,
                            [] { std::string s; for (int i = 0; i < 15; ++i) s += kGb; return s; }(),
                            [] { std::string s; for (int i = 0; i < 12; ++i) s += kGb; return s; }()},
                    // An odd ASCII prefix puts a character boundary on byte 49.
                    FitCase{"ChineseAfterOddPrefixFillsAll49", 50,
                            [] { std::string s = "a"; for (int i = 0; i < 15; ++i) s += kGb; return s; }(),
                            [] { std::string s = "a"; for (int i = 0; i < 12; ++i) s += kGb; return s; }()},
                    FitCase{"ChineseAddressCut", 20,
                            [] { std::string s; for (int i = 0; i < 6; ++i) s += kGb; return s; }(),
                            [] { std::string s; for (int i = 0; i < 4; ++i) s += kGb; s += "\xC4\xCF"; return s; }()},
                    FitCase{"EmbeddedZeroEnds", 50, std::string("ab\0cd", 5), "ab"}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ node lists

NodeListTexts Nodes(std::string ids, std::string names = "", std::string parents = "", std::string active = "",
                    std::string cameras = "", std::string nodes = "", std::string maxCameras = "")
{
    return {ids, names, parents, active, cameras, nodes, maxCameras};
}

struct ExpectedNode {
    std::string id, name, parent;
    int32_t active, cameras, nodes, maxCameras;
};

struct NodeCase {
    const char* name;
    NodeListTexts lists;
    std::vector<ExpectedNode> nodes;
};
std::ostream& operator<<(std::ostream& os, const NodeCase& c) { return os << c.name; }

class NodeLists : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeLists, BuildOneRecordPerLeadingNonBlankId)
{
    const NodeCase& c = GetParam();
    std::vector<SDK_NodeInfo> got = ParseNodeList(c.lists);
    ASSERT_EQ(got.size(), c.nodes.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const ExpectedNode& e = c.nodes[i];
        EXPECT_EQ(Field(got[i].nodeid), e.id);
        EXPECT_EQ(Field(got[i].nodename), e.name);
        EXPECT_EQ(Field(got[i].parentid), e.parent);
        EXPECT_TRUE(ZeroFilledAfterText(got[i].nodeid));
        EXPECT_TRUE(ZeroFilledAfterText(got[i].nodename));
        EXPECT_TRUE(ZeroFilledAfterText(got[i].parentid));
        EXPECT_EQ(got[i].active, e.active);
        EXPECT_EQ(got[i].subcameracount, e.cameras);
        EXPECT_EQ(got[i].subnodecount, e.nodes);
        EXPECT_EQ(got[i].maxcameracount, e.maxCameras);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeLists,
    testing::Values(
        NodeCase{"TrailingCommaAddsNone", Nodes("10,11,", "A"), {{"10", "A", "", 0, 0, 0, 0}, {"11", "", "", 0, 0, 0, 0}}},
        NodeCase{"BlankItemEndsTheList", Nodes(" 10 , ,12", "a,b,c"), {{"10", "a", "", 0, 0, 0, 0}}},
        NodeCase{"NoListsNoRecords", Nodes(""), {}},
        NodeCase{"BlankFirstItem", Nodes("  ,1"), {}},
        NodeCase{"OtherListsUntrimmedAndNumbersRead",
                 Nodes("1,2", " n1 ,n2", "0 ,1", "1,0", "3,x", "2 ,-1", "16,8z"),
                 {{"1", " n1 ", "0 ", 1, 3, 2, 16}, {"2", "n2", "1", 0, 0, -1, 8}}},
        NodeCase{"ExtraItemsOfOtherListsIgnored", Nodes("7", "a,b,c", "p,q"), {{"7", "a", "p", 0, 0, 0, 0}}},
        NodeCase{"IdTrimmedOfEveryKindOfSpace", Nodes("\t\r\n5\v\f"), {{"5", "", "", 0, 0, 0, 0}}},
        NodeCase{"LongIdCut", Nodes(std::string(60, 'i')), {{std::string(49, 'i'), "", "", 0, 0, 0, 0}}},
        NodeCase{"Chinese", Nodes("1", "\xC4\xCF\xC9\xBD\xC7\xF8", "0"), {{"1", "\xC4\xCF\xC9\xBD\xC7\xF8", "0", 0, 0, 0, 0}}}),
    [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ camera lists

TEST(CameraLists, EveryFieldComesFromItsOwnList)
{
    CameraListTexts lists = {" c1 ,c2",           "Gate,Hall",     "n1,n2",  "10.0.0.1,10.0.0.2",
                             "8000x,9000",        "2030-01-01,",   "1,0",    "1,2",
                             "3,4",               "5,6",           "7,8",    "9,10"};
    std::vector<SXTInfo> got = ParseCameraList(lists);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Field(got[0].cameraid), "c1");
    EXPECT_EQ(Field(got[0].cameraname), "Gate");
    EXPECT_EQ(Field(got[0].parentnodeid), "n1");
    EXPECT_EQ(Field(got[0].serverip), "10.0.0.1");
    EXPECT_EQ(got[0].serverport, 8000);
    EXPECT_EQ(Field(got[0].validdate), "2030-01-01");
    EXPECT_EQ(got[0].atterm, 1);
    EXPECT_EQ(got[0].active, 1);
    EXPECT_EQ(got[0].acquisitiontype, 3);
    EXPECT_EQ(got[0].ptzflag, 5);
    EXPECT_EQ(got[0].audioswitch, 7);
    EXPECT_EQ(got[0].liveflag, 9);
    EXPECT_EQ(Field(got[1].cameraid), "c2");
    EXPECT_EQ(Field(got[1].cameraname), "Hall");
    EXPECT_EQ(Field(got[1].serverip), "10.0.0.2");
    EXPECT_EQ(got[1].serverport, 9000);
    EXPECT_EQ(Field(got[1].validdate), "");
    EXPECT_EQ(got[1].atterm, 0);
    EXPECT_EQ(got[1].active, 2);
    EXPECT_EQ(got[1].acquisitiontype, 4);
    EXPECT_EQ(got[1].ptzflag, 6);
    EXPECT_EQ(got[1].audioswitch, 8);
    EXPECT_EQ(got[1].liveflag, 10);
}

TEST(CameraLists, LongNameAndAddressAreCut)
{
    CameraListTexts lists{};
    lists[0] = "c";
    lists[1] = std::string(60, 'N');
    lists[3] = std::string(25, '9');
    lists[5] = std::string(70, 'd');
    std::vector<SXTInfo> got = ParseCameraList(lists);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Field(got[0].cameraname), std::string(49, 'N'));
    EXPECT_EQ(got[0].cameraname[49], 0);
    EXPECT_EQ(Field(got[0].serverip), std::string(19, '9'));
    EXPECT_EQ(got[0].serverip[19], 0);
    EXPECT_EQ(Field(got[0].validdate), std::string(49, 'd'));
}

struct TermCase {
    const char* name;
    std::string item;
    uint8_t atterm;
};
std::ostream& operator<<(std::ostream& os, const TermCase& c) { return os << c.name; }

class TermFlag : public testing::TestWithParam<TermCase> {};

TEST_P(TermFlag, IsOneForAnyNonZeroNumber)
{
    CameraListTexts lists{};
    lists[0] = "c";
    lists[6] = GetParam().item;
    std::vector<SXTInfo> got = ParseCameraList(lists);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].atterm, GetParam().atterm);
}

INSTANTIATE_TEST_SUITE_P(Cases, TermFlag,
                         testing::Values(TermCase{"Zero", "0", 0}, TermCase{"Empty", "", 0}, TermCase{"Letters", "abc", 0},
                                         TermCase{"Two", "2", 1}, TermCase{"MinusOne", "-1", 1},
                                         TermCase{"Huge", "4294967296", 1}),
                         [](const testing::TestParamInfo<TermCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ server-initiated lists

TEST(ModelLists, TrimmedIdIsTheNumberAndABlankIdEndsTheList)
{
    std::vector<ModelInfo> got = ParseModelList({"m1,m2,m3", " 7 ,\t, 9"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].modelid, 7);
    EXPECT_EQ(got[0].modelname, "m1");
    got = ParseModelList({" a , b", "1,x"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].modelname, " a ");
    EXPECT_EQ(got[1].modelname, " b");
    EXPECT_EQ(got[1].modelid, 0);  // "x" is not blank, so it is a record, and reads as 0
}

TEST(NodeDetailLists, TextsWholeFractionsAndCount)
{
    const std::string longName(80, 'L');
    std::vector<NodeDetailInfo> got = ParseNodeDetailList(
        {longName + ",n2", " 5 ,6", "tv1", "qq1,qq2", "tel1", "113.5,east", "22.25", "10,", "4,x"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].nodeid, "5");
    EXPECT_EQ(got[0].nodename, longName);  // no width limit here
    EXPECT_EQ(got[0].teamviewerid, "tv1");
    EXPECT_EQ(got[0].qqnum, "qq1");
    EXPECT_EQ(got[0].telephonenum, "tel1");
    EXPECT_DOUBLE_EQ(got[0].longitude, 113.5);
    EXPECT_DOUBLE_EQ(got[0].latitude, 22.25);
    EXPECT_DOUBLE_EQ(got[0].height, 10.0);
    EXPECT_EQ(got[0].maxcameracount, 4);
    EXPECT_EQ(got[1].nodeid, "6");
    EXPECT_EQ(got[1].nodename, "n2");
    EXPECT_EQ(got[1].teamviewerid, "");
    EXPECT_EQ(got[1].qqnum, "qq2");
    EXPECT_DOUBLE_EQ(got[1].longitude, 0.0);
    EXPECT_DOUBLE_EQ(got[1].latitude, 0.0);
    EXPECT_DOUBLE_EQ(got[1].height, 0.0);
    EXPECT_EQ(got[1].maxcameracount, 0);
}

TEST(NodeNameLists, DrivenByTheIdList)
{
    std::vector<NodeNameInfo> got = ParseNodeNameList({"A,B,C", "1, 2 "});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].nodeid, "1");
    EXPECT_EQ(got[0].nodename, "A");
    EXPECT_EQ(got[1].nodeid, "2");
    EXPECT_EQ(got[1].nodename, "B");
    EXPECT_TRUE(ParseNodeNameList({"A,B", ""}).empty());
}

TEST(SubUserLists, FourTextsPerRecord)
{
    std::vector<SubUserInfo> got = ParseSubUserList({"u1,u2", "alice,bob", "k1", " Alice ,Bob"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].subuserid, "u1");
    EXPECT_EQ(got[0].subuser, "alice");
    EXPECT_EQ(got[0].subuserkey, "k1");
    EXPECT_EQ(got[0].subusername, " Alice ");
    EXPECT_EQ(got[1].subuserid, "u2");
    EXPECT_EQ(got[1].subuserkey, "");
    EXPECT_EQ(got[1].subusername, "Bob");
}

// ------------------------------------------------------------------ bounded lists

std::string Repeated(const std::string& item, size_t n)
{
    std::string text;
    text.reserve((item.size() + 1) * n);
    for (size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        text += item;
    }
    return text;
}

TEST(BoundedLists, CommaListSplitsOnlyTheFirstItems)
{
    CommaList list("a,b,c,d", 2);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Item(0), "a");
    EXPECT_EQ(list.Item(1), "b");
    EXPECT_EQ(list.Item(2), "");
    CommaList all("a,b", 2);
    EXPECT_EQ(all.Count(), 2u);
    EXPECT_EQ(all.Item(1), "b");
    EXPECT_EQ(CommaList("a,b,c", 0).Count(), 0u);
}

// Every parser stops at its bound; the records before it are whole, and a list below the bound
// is not touched by it.
TEST(BoundedLists, EveryParserKeepsAtMostItsBound)
{
    const size_t kItems = 100000;
    const std::string ids = Repeated("7", kItems);
    const std::string names = Repeated("n", kItems);
    CameraListTexts cameras{};
    cameras[0] = ids;
    cameras[1] = names;
    cameras[4] = Repeated("8000", kItems);
    std::vector<SXTInfo> c = ParseCameraList(cameras, 10);
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(Field(c[9].cameraid), "7");
    EXPECT_EQ(Field(c[9].cameraname), "n");
    EXPECT_EQ(c[9].serverport, 8000);
    EXPECT_EQ(ParseCameraList(cameras).size(), kItems);

    NodeListTexts nodes{};
    nodes[0] = ids;
    EXPECT_EQ(ParseNodeList(nodes, 3).size(), 3u);
    NodeDetailListTexts details{};
    details[1] = ids;
    details[0] = names;
    std::vector<NodeDetailInfo> d = ParseNodeDetailList(details, 5);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[4].nodename, "n");
    EXPECT_EQ(ParseModelList({names, ids}, 4).size(), 4u);
    EXPECT_EQ(ParseNodeNameList({names, ids}, 6).size(), 6u);
    SubUserListTexts users{};
    users[0] = ids;
    users[3] = names;
    std::vector<SubUserInfo> u = ParseSubUserList(users, 2);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[1].subusername, "n");
    // Below the bound nothing changes: a blank id still ends the list.
    EXPECT_EQ(ParseSubUserList({"a,b,,c", "", "", ""}, 10).size(), 2u);
}

// ------------------------------------------------------------------ copy-out

TEST(CopyOut, NodeFieldsLandAtTheirOffsetsAndTheGapIsUntouched)
{
    std::vector<SDK_NodeInfo> list = ParseNodeList(Nodes("n-1", "\xC4\xCF\xC9\xBD", "root", "1", "2", "3", "4"));
    ASSERT_EQ(list.size(), 1u);
    unsigned char raw[sizeof(SDK_NodeInfo)];
    std::memset(raw, 0xEE, sizeof raw);
    SDK_NodeInfo* out = reinterpret_cast<SDK_NodeInfo*>(raw);
    CopyNodeOut(list[0], *out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw)), "n-1");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 50)), "\xC4\xCF\xC9\xBD");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 100)), "root");
    for (size_t i = 3; i < 50; ++i) EXPECT_EQ(raw[i], 0) << i;
    for (size_t i = 54; i < 100; ++i) EXPECT_EQ(raw[i], 0) << i;
    for (size_t i = 104; i < 150; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(raw[150], 0xEE);
    EXPECT_EQ(raw[151], 0xEE);
    const unsigned char numbers[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw + 152, numbers, 16), 0);
}

TEST(CopyOut, CameraFieldsLandAtTheirOffsetsAndTheGapsAreUntouched)
{
    CameraListTexts lists = {"cam", "name", "node", "127.0.0.1", "-2", "never", "5", "258", "3", "4", "-5", "6"};
    std::vector<SXTInfo> list = ParseCameraList(lists);
    ASSERT_EQ(list.size(), 1u);
    unsigned char raw[sizeof(SDK_CameraInfo)];
    std::memset(raw, 0xEE, sizeof raw);
    CopyCameraOut(list[0], *reinterpret_cast<SDK_CameraInfo*>(raw));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw)), "cam");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 50)), "name");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 100)), "node");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 150)), "127.0.0.1");
    for (size_t i = 159; i < 170; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(raw[170], 0xEE);
    EXPECT_EQ(raw[171], 0xEE);
    const unsigned char port[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw + 172, port, 4), 0);
    EXPECT_EQ(raw[176], 1);
    EXPECT_EQ(raw[177], 0xEE);
    EXPECT_EQ(raw[178], 0xEE);
    EXPECT_EQ(raw[179], 0xEE);
    const unsigned char tail[16] = {2, 1, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw + 180, tail, 16), 0);
}

TEST(CopyOut, OldBytesInTheCallersTextFieldsAreCleared)
{
    std::vector<SDK_NodeInfo> list = ParseNodeList(Nodes("1", std::string(49, 'z')));
    SDK_NodeInfo out;
    std::memset(&out, 'q', sizeof out);
    CopyNodeOut(list[0], out);
    EXPECT_EQ(Field(out.nodeid), "1");
    EXPECT_TRUE(ZeroFilledAfterText(out.nodeid));
    EXPECT_EQ(Field(out.nodename), std::string(49, 'z'));  // exactly 49 arrive whole, terminated
    EXPECT_EQ(out.nodename[49], 0);
    EXPECT_TRUE(ZeroFilledAfterText(out.parentid));
}

// ------------------------------------------------------------------ dates

struct DateCase {
    const char* name;
    std::string text;
    std::array<int32_t, 7> fields;
};
std::ostream& operator<<(std::ostream& os, const DateCase& c) { return os << c.name; }

class DateFields : public testing::TestWithParam<DateCase> {};

TEST_P(DateFields, SplitAtHyphens) { EXPECT_EQ(SplitDateFields(GetParam().text), GetParam().fields); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DateFields,
    testing::Values(DateCase{"Full", "2024-3-9-14-30-15-250", {2024, 3, 9, 14, 30, 15, 250}},
                    DateCase{"DayOnly", "2024-03-09", {2024, 3, 9, 0, 0, 0, 0}},
                    DateCase{"Empty", "", {0, 0, 0, 0, 0, 0, 0}},
                    DateCase{"EmptyFields", "2024--9", {2024, 0, 9, 0, 0, 0, 0}},
                    DateCase{"ExtraFieldsIgnored", "1-2-3-4-5-6-7-8-9", {1, 2, 3, 4, 5, 6, 7}},
                    DateCase{"Letters", "y-m", {0, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

}  // namespace
