// The simulated servers' own wire code against the byte layouts written out by hand. The peers
// are the far side of every link test, so their frames and documents are pinned here to literal
// bytes, never to anything the library produces.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "wire_command.h"
#include "wire_frame.h"

using peers::WireMsg;
using peers::wire::FrameCutter;

namespace {

std::string Bytes(const char* data, size_t n) { return std::string(data, n); }

const char kHeartbeat57[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n"
    "<command>\n"
    "    <id>57</id>\n"
    "    <name>1029</name>\n"
    "    <type>View-CS</type>\n"
    "    <params />\n"
    "</command>\n";

const char kTwoParams[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n"
    "<command>\n"
    "    <id>-3</id>\n"
    "    <name>1001</name>\n"
    "    <type></type>\n"
    "    <params>\n"
    "        <param>\n"
    "            <key>a</key>\n"
    "            <value>x&amp;&lt;y&gt;</value>\n"
    "        </param>\n"
    "        <param>\n"
    "            <key>b</key>\n"
    "            <value></value>\n"
    "        </param>\n"
    "    </params>\n"
    "</command>\n";

// Any record of the same four members converts both ways.
struct OtherRecord {
    int32_t id = 0;
    std::string name, type;
    std::map<std::string, std::string> params;
};

}  // namespace

TEST(PeerWire, FrameIsLengthTypePayloadAndZero)
{
    EXPECT_EQ(peers::wire::Frame(""), Bytes("\x02\x00\x00\x00\x00\x00", 6));
    EXPECT_EQ(peers::wire::Frame("ab"), Bytes("\x04\x00\x00\x00\x00" "ab\x00", 8));
    EXPECT_EQ(peers::wire::Frame(std::string(300, 'z')).substr(0, 5), Bytes("\x2e\x01\x00\x00\x00", 5));
    EXPECT_EQ(peers::wire::FrameHead(0x01020304u, 7), Bytes("\x04\x03\x02\x01\x07", 5));
}

TEST(PeerWire, HeartbeatPrintsAsTheSevenLinesOfTheDocument)
{
    WireMsg m;
    m.id = 57;
    m.name = "1029";
    m.type = "View-CS";
    EXPECT_EQ(peers::CommandXml(m), kHeartbeat57);
    EXPECT_EQ(peers::CommandFrame(m), peers::wire::Frame(kHeartbeat57));
}

TEST(PeerWire, ParametersPrintInKeyOrderEscapedAndEmptyTextsAsOpenAndClose)
{
    WireMsg m;
    m.id = -3;
    m.name = "1001";
    m.params = {{"b", ""}, {"a", "x&<y>"}};
    EXPECT_EQ(peers::CommandXml(m), kTwoParams);
}

TEST(PeerWire, TheDocumentReadsBackFieldByField)
{
    WireMsg m;
    ASSERT_TRUE(peers::ReadCommandXml(kTwoParams, &m));
    EXPECT_EQ(m.id, -3);
    EXPECT_EQ(m.name, "1001");
    EXPECT_EQ(m.type, "");
    const std::map<std::string, std::string> want = {{"a", "x&<y>"}, {"b", ""}};
    EXPECT_EQ(m.params, want);
    EXPECT_EQ(m.Param("a"), "x&<y>");
    EXPECT_EQ(m.Param("missing"), "");
    EXPECT_EQ(m.params.size(), 2u);
}

struct BadDocument {
    const char* label;
    std::string from, to;  // replaced in the two-parameter document
};

void PrintTo(const BadDocument& d, std::ostream* os) { *os << d.label; }

class PeerWireRefuses : public testing::TestWithParam<BadDocument> {};

TEST_P(PeerWireRefuses, DocumentsOfAnotherShape)
{
    std::string text = kTwoParams;
    const size_t at = text.find(GetParam().from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, GetParam().from.size(), GetParam().to);
    WireMsg m;
    EXPECT_FALSE(peers::ReadCommandXml(text, &m)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerWireRefuses,
    testing::Values(BadDocument{"OtherEncoding", "GB2312", "UTF-8"},
                    BadDocument{"OtherVersion", "\"1.0\"", "\"1.1\""},
                    BadDocument{"NoDeclaration", "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n", ""},
                    BadDocument{"OtherRoot", "<command>\n", "<cmd>\n"},
                    BadDocument{"NameBeforeId", "<id>-3</id>\n    <name>1001</name>", "<name>1001</name>\n    <id>-3</id>"},
                    BadDocument{"NoType", "<type></type>\n", ""},
                    BadDocument{"ExtraChild", "<type></type>\n", "<type></type>\n<more />\n"},
                    BadDocument{"IdNotANumber", "<id>-3</id>", "<id>3a</id>"},
                    BadDocument{"IdEmpty", "<id>-3</id>", "<id></id>"},
                    BadDocument{"Attribute", "<name>", "<name x=\"1\">"},
                    BadDocument{"EntryNotParam", "<param>", "<entry>"},
                    BadDocument{"ValueBeforeKey", "<key>a</key>\n            <value>x&amp;&lt;y&gt;</value>",
                                "<value>x</value>\n            <key>a</key>"},
                    BadDocument{"KeysOutOfOrder", "<key>b</key>", "<key>0</key>"},
                    BadDocument{"RepeatedKey", "<key>b</key>", "<key>a</key>"},
                    BadDocument{"NotWellFormed", "</command>", "</commando>"}),
    [](const testing::TestParamInfo<BadDocument>& info) { return std::string(info.param.label); });

TEST(PeerWire, CutterHandsOutWholeFramesInOrderFromAnyPieces)
{
    const std::string a = peers::wire::Frame("first"), b = peers::wire::Frame(""), c = peers::wire::Frame("third");
    const std::string stream = a + b + c;
    FrameCutter cutter(1024);
    std::string frame;
    std::vector<std::string> got;
    for (char ch : stream) {
        cutter.Add(&ch, 1);
        while (cutter.Next(&frame) == FrameCutter::kFrame) got.push_back(frame);
    }
    EXPECT_EQ(got, (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(cutter.Held(), 0u);
    cutter.Add(c.data(), c.size() - 1);
    EXPECT_EQ(cutter.Next(&frame), FrameCutter::kNeedMore);
    EXPECT_EQ(cutter.Held(), c.size() - 1);
}

TEST(PeerWire, CutterRefusesLengthsThatCannotBeAFrameAndStaysRefusing)
{
    for (uint32_t length : {0u, 1u, 1021u, 0xFFFFFFFFu}) {
        FrameCutter cutter(1024);
        const std::string head = peers::wire::FrameHead(length);
        cutter.Add(head.data(), head.size());
        std::string frame;
        EXPECT_EQ(cutter.Next(&frame), FrameCutter::kBad) << length;
        const std::string good = peers::wire::Frame("x");
        cutter.Add(good.data(), good.size());
        EXPECT_EQ(cutter.Next(&frame), FrameCutter::kBad) << length;
    }
    FrameCutter fits(1024);
    const std::string whole = peers::wire::Frame(std::string(1018, 'f'));
    ASSERT_EQ(whole.size(), 1024u);
    fits.Add(whole.data(), whole.size());
    std::string frame;
    EXPECT_EQ(fits.Next(&frame), FrameCutter::kFrame);
}

TEST(PeerWire, SplitFrameChecksTheLengthAndReportsTypeAndEndByte)
{
    peers::wire::FrameView v;
    ASSERT_TRUE(peers::wire::SplitFrame(Bytes("\x04\x00\x00\x00\x09" "ab\x00", 8), &v));
    EXPECT_EQ(v.type, 9);
    EXPECT_EQ(v.payload, "ab");
    EXPECT_TRUE(v.endZero);
    EXPECT_FALSE(v.IsTextFrame());  // type 9
    ASSERT_TRUE(peers::wire::SplitFrame(peers::wire::Frame("ab"), &v));
    EXPECT_TRUE(v.IsTextFrame());
    ASSERT_TRUE(peers::wire::SplitFrame(peers::wire::Frame(Bytes("ab\x00", 3)), &v));
    EXPECT_FALSE(v.IsTextFrame());  // the text carries a zero of its own
    ASSERT_TRUE(peers::wire::SplitFrame(Bytes("\x04\x00\x00\x00\x00" "a\x00\x07", 8), &v));
    EXPECT_EQ(v.Text(), "a");
    EXPECT_FALSE(v.endZero);
    EXPECT_FALSE(v.IsTextFrame());  // a zero inside the payload, another end byte
    EXPECT_FALSE(peers::wire::SplitFrame(Bytes("\x05\x00\x00\x00\x00" "ab\x00", 8), &v));
    EXPECT_FALSE(peers::wire::SplitFrame(Bytes("\x01\x00\x00\x00\x00", 5), &v));
}

TEST(PeerWire, RecordsOfTheSameShapeConvertBothWays)
{
    OtherRecord o;
    o.id = 7;
    o.name = "134";
    o.type = "Cap-CS";
    o.params = {{"k", "v"}};
    const WireMsg w = o;
    EXPECT_EQ(w.id, 7);
    EXPECT_EQ(w.name, "134");
    EXPECT_EQ(w.type, "Cap-CS");
    EXPECT_EQ(w.params, o.params);
    const OtherRecord back = w;
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.name, "134");
    EXPECT_EQ(back.type, "Cap-CS");
    EXPECT_EQ(back.params, o.params);
}

TEST(PeerWire, ParamIntReadsLikeAtoiAndClamps)
{
    WireMsg m;
    m.params = {{"a", " 42x"}, {"b", "-7"}, {"c", "99999999999"}, {"d", "x"}};
    EXPECT_EQ(m.ParamInt("a"), 42);
    EXPECT_EQ(m.ParamInt("b"), -7);
    EXPECT_EQ(m.ParamInt("c"), INT32_MAX);
    EXPECT_EQ(m.ParamInt("d"), 0);
    EXPECT_EQ(m.ParamInt("missing"), 0);
}
