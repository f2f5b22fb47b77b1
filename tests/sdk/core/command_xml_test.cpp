// Command XML: the printed documents byte for byte, the reader's table of cases, the refusal of
// documents nested too deeply (the scanner itself: xml_depth_test.cpp), and the frame packer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#ifdef _WIN32
#include <malloc.h>
#endif

#include <tinyxml.h>

#include "CommandMsg.h"
#include "LogFile.h"
#include "Sequence.h"
#include "XmlDepthScan.h"
#include "file_util.h"
#include "xml_depth_util.h"

namespace {

// Each test case logs into a folder of its own (the cases may also share one process natively).
class LogCapture {
public:
    // Must be constructed inside a running test, because current_test_info() is null outside one.
    LogCapture()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::string("xmllog_") + info->test_suite_name() + "_" + info->name();
        // Parameterized suites and cases have a slash in their names; left in, it would turn the
        // one folder name into a nested path.
        for (char& c : m_dir)
            if (c == '/') c = '_';
        m_log.reset(new CLogFile(m_dir.c_str(), "Quellor.log", 10000));
        m_saved = g_logFile;
        g_logFile = m_log.get();
    }
    // The destructor body runs before the members are destroyed, so the global pointer has left
    // m_log by the time the log object is deleted. Putting back the saved pointer, not null, lets
    // captures nest.
    ~LogCapture() { g_logFile = m_saved; }
    std::string Text() const { return ReadFileBytes(m_dir + "/Quellor.log"); }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::unique_ptr<CLogFile> m_log;
    CLogFile* m_saved = nullptr;
};

// The diagnostic copy goes to a file of the test's own unless a test looks at the real one.
class ErrorCopyTo {
public:
    // The old path is read in the initializer, before the body replaces it; the destructor then
    // restores it. Tests that pass a std::string's c_str() declare that string first, so it
    // outlives the redirection.
    explicit ErrorCopyTo(const char* path) : m_saved(CommandXmlErrorCopyPath()) { SetCommandXmlErrorCopyPath(path); }
    ~ErrorCopyTo() { SetCommandXmlErrorCopyPath(m_saved); }

private:
    const char* m_saved;
};

// A message without parameters prints its params element in the self-closing form. The number 57
// is the id a builder takes after SetSequenceForTest(56).
const char kHeartbeat57[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n"
    "<command>\n"
    "    <id>57</id>\n"
    "    <name>1029</name>\n"
    "    <type>View-CS</type>\n"
    "    <params />\n"
    "</command>\n";

// The parameters stand in the sorted order of the map that holds them, not in the order of
// BuildLogin's arguments. devtype, oem and version are not passed by the test; the builder
// supplies them.
const char kLogin57[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n"
    "<command>\n"
    "    <id>57</id>\n"
    "    <name>1001</name>\n"
    "    <type>View-CS</type>\n"
    "    <params>\n"
    "        <param>\n"
    "            <key>devkey</key>\n"
    "            <value>00-1A-2B-3C-4D-5E</value>\n"
    "        </param>\n"
    "        <param>\n"
    "            <key>devtype</key>\n"
    "            <value>5</value>\n"
    "        </param>\n"
    "        <param>\n"
    "            <key>oem</key>\n"
    "            <value>49</value>\n"
    "        </param>\n"
    "        <param>\n"
    "            <key>password</key>\n"
    "            <value>5EBE2294ECD0E0F08EAB7690D2A6EE69</value>\n"
    "        </param>\n"
    "        <param>\n"
    "            <key>user</key>\n"
    "            <value>alice</value>\n"
    "        </param>\n"
    "        <param>\n"
    "            <key>version</key>\n"
    "            <value>2.1.1</value>\n"
    "        </param>\n"
    "    </params>\n"
    "</command>\n";

TEST(CommandXmlWrite, HeartbeatWithId57PrintsSevenLinesByteForByte)
{
    // The sequence is state shared by the whole process and the builder takes the next number, so
    // 56 gives id 57. A test that compares an id must set it first, as other cases may have
    // advanced it.
    SetSequenceForTest(56);
    CommandMsg hb = CommandMsg::BuildHeartbeat();
    ASSERT_EQ(hb.id, 57);
    std::string text;
    CommandMsgToXml(hb, text);
    EXPECT_EQ(text, kHeartbeat57);
    EXPECT_EQ(CountOf(text, "\n"), 7u);
}

TEST(CommandXmlWrite, LoginDocumentKeepsKeyOrderAndPrintsByteForByte)
{
    SetSequenceForTest(56);
    CommandMsg login = CommandMsg::BuildLogin("alice", "5EBE2294ECD0E0F08EAB7690D2A6EE69", "00-1A-2B-3C-4D-5E");
    std::string text;
    CommandMsgToXml(login, text);
    EXPECT_EQ(text, kLogin57);
}

TEST(CommandXmlWrite, ReLoginCarriesTheKeyInItsKeyOrder)
{
    SetSequenceForTest(9);
    CommandMsg m = CommandMsg::BuildReLogin("alice", "secret", "00-1A-2B-3C-4D-5E");
    std::string text;
    CommandMsgToXml(m, text);
    const char* order[] = {"<key>devkey</key>", "<key>devtype</key>", "<key>key</key>", "<key>oem</key>",
                           "<key>user</key>"};
    size_t at = 0;
    for (const char* k : order) {
        // Each search starts where the previous key was found, so a key that stands too early is
        // not found and the order is proved. Searching for the whole element keeps "key" from
        // matching inside "devkey".
        size_t p = text.find(k, at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    EXPECT_NE(text.find("<name>1030</name>"), std::string::npos);
    EXPECT_NE(text.find("<value>secret</value>"), std::string::npos);
    // The count closes the list: with the five keys above present, exactly five param elements
    // leave no room for the login's password or version.
    EXPECT_EQ(CountOf(text, "<param>"), 5u);
}

TEST(CommandXmlWrite, EmptyTextsKeepOneTextNodeAndMarkupIsEscaped)
{
    CommandMsg m;
    m.id = -3;
    m.params["a"] = "";
    // The last character is a control byte, which is written as the numeric entity &#x01; while
    // the five markup characters get their named entities.
    m.params["b"] = "x<y&z>\"'\x01";
    std::string text;
    CommandMsgToXml(m, text);
    // An empty name still prints an opening and a closing tag, because it holds an empty text
    // node; an element with no child at all would print as a single self-closing tag.
    EXPECT_NE(text.find("    <id>-3</id>\n    <name></name>\n    <type></type>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<value></value>"), std::string::npos);
    EXPECT_NE(text.find("<value>x&lt;y&amp;z&gt;&quot;&apos;&#x01;</value>"), std::string::npos) << text;
}

TEST(CommandXmlWrite, WriteThenReadGivesTheSameMessage)
{
    CommandMsg m;
    // The largest 32-bit value must survive being printed and read back, as it lies just inside
    // the range that the reader clamps to.
    m.id = 2147483647;
    m.name = "1003";
    m.type = "View-CS";
    m.params["cameranamelist"] = "\xC9\xE3\xCF\xF1\xBB\xFA,cam 2";  // GB2312 bytes pass through
    m.params["marks"] = "a<b>&\"'";
    m.params["empty"] = "";
    m.params["ctl"] = "x\x02y";
    std::string text;
    CommandMsgToXml(m, text);
    CommandMsg back;
    ASSERT_EQ(XmlToCommandMsg(text.c_str(), &back), 1);
    EXPECT_EQ(back.id, m.id);
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.type, m.type);
    EXPECT_EQ(back.params, m.params);
}

TEST(CommandXmlWrite, WhiteSpaceComesBackAsTheParserCondensesIt)
{
    CommandMsg m;
    // TinyXML by default drops leading and trailing blanks and folds inner runs into one, so a
    // value's exact spacing does not survive a round trip. The message in the test above uses only
    // single inner blanks for that reason.
    m.params["k"] = "  two   words  ";
    std::string text;
    CommandMsgToXml(m, text);
    CommandMsg back;
    ASSERT_EQ(XmlToCommandMsg(text.c_str(), &back), 1);
    EXPECT_EQ(back.params["k"], "two words");
}

// ---- reading table ----

struct ReadCase {
    // Used as the test's name by the generator below the table, so it has to be unique there and
    // made of letters and digits only.
    const char* label;
    const char* text;
    int result;
    int32_t id;
    const char* name;
    const char* type;
    std::map<std::string, std::string> params;
};

// GoogleTest finds this by argument lookup and prints the label in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class CommandXmlRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CommandXmlRead, GivesResultAndFields)
{
    LogCapture log;
    ErrorCopyTo copy(nullptr);
    const ReadCase& c = GetParam();
    CommandMsg m;
    // A result of 0 does not by itself mean a parse error: a document holding only a comment
    // parses, has no root element and gives 0 without a log line.
    EXPECT_EQ(XmlToCommandMsg(c.text, &m), c.result);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.params, c.params);
    // Only documents that do not parse leave a line in the log.
    EXPECT_EQ(log.Text().find("Error in"), std::string::npos) << log.Text();
}

// Joins by literal concatenation, so body must be a string literal or several adjacent ones, not a
// variable.
#define DOC(body) "<?xml version=\"1.0\" encoding=\"GB2312\" ?>" body

// The reader moves forward only: it finds the id, then a name after it, then a type after that
// name. A type before the name, or parameters before the id, are therefore lost. Inside a
// parameter the value must likewise follow the key, though other elements may stand between: of
// the four entries in the OtherChildNames case only a=1 and c=4 remain. The text "(null)" becomes
// empty as a value but stays as it is when it is a key.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandXmlRead,
    testing::Values(
        ReadCase{"NoParamsSelfClosing", DOC("<command><id>5</id><name>1029</name><type>View-CS</type><params /></command>"),
                 1, 5, "1029", "View-CS", {}},
        ReadCase{"NullValueIsEmptyNullKeyStays",
                 DOC("<command><id>1</id><name>n</name><type>t</type><params>"
                     "<param><key>a</key><value>(null)</value></param>"
                     "<param><key>(null)</key><value>v</value></param></params></command>"),
                 1, 1, "n", "t", {{"a", ""}, {"(null)", "v"}}},
        ReadCase{"RepeatedKeyLaterWins",
                 DOC("<command><id>1</id><params><param><key>k</key><value>first</value></param>"
                     "<param><key>k</key><value>second</value></param></params></command>"),
                 1, 1, "", "", {{"k", "second"}}},
        ReadCase{"OtherChildNamesReadValueBeforeKeySkippedNoKeySkipped",
                 DOC("<command><id>1</id><params><entry><key>a</key><value>1</value></entry>"
                     "<param><value>2</value><key>b</key></param>"
                     "<param><value>3</value></param>"
                     "<param><key>c</key><x/><value>4</value></param></params></command>"),
                 1, 1, "", "", {{"a", "1"}, {"c", "4"}}},
        ReadCase{"IdDigitsThenLetters", DOC("<command><id>12abc</id></command>"), 1, 12, "", "", {}},
        ReadCase{"IdWithoutText", DOC("<command><id/><name>x</name></command>"), 1, 0, "x", "", {}},
        ReadCase{"IdSignAndBlanks", DOC("<command><id>  -7</id></command>"), 1, -7, "", "", {}},
        ReadCase{"IdBeyondRangeIsClamped", DOC("<command><id>99999999999</id></command>"), 1, 2147483647, "", "", {}},
        ReadCase{"TypeBeforeNameNotRead", DOC("<command><id>1</id><type>View-CS</type><name>1001</name></command>"), 1, 1,
                 "1001", "", {}},
        ReadCase{"NoNameLeavesTypeEmpty", DOC("<command><id>1</id><type>View-CS</type></command>"), 1, 1, "", "", {}},
        ReadCase{"NameAndTypeNeedNotBeNeighbours",
                 DOC("<command><id>4</id><x/><name>1002</name><y>z</y><type>View-CS</type></command>"), 1, 4, "1002",
                 "View-CS", {}},
        ReadCase{"ElementsBeforeIdAreNotLookedAt",
                 DOC("<command><name>early</name><params><param><key>e</key><value>1</value></param></params>"
                     "<id>2</id></command>"),
                 1, 2, "", "", {}},
        ReadCase{"OtherRootNameAccepted", DOC("<message><id>8</id><name>1003</name><type>View-CS</type></message>"), 1, 8,
                 "1003", "View-CS", {}},
        ReadCase{"NoIdUnderRootLeavesMessageEmpty", DOC("<command><name>1001</name><type>View-CS</type></command>"), 1, 0,
                 "", "", {}},
        ReadCase{"WellFormedWithoutElement", DOC("<!-- nothing -->"), 0, 0, "", "", {}},
        ReadCase{"TextWhoseFirstChildIsNoTextIsEmpty",
                 DOC("<command><id>1</id><name><b/>late</name><type><![CDATA[View-CS]]></type></command>"), 1, 1, "",
                 "View-CS", {}},
        ReadCase{"EntitiesDecoded",
                 DOC("<command><id>1</id><params><param><key>k</key><value>&lt;&amp;&gt;&quot;&apos;&#x41;&#66;</value>"
                     "</param></params></command>"),
                 1, 1, "", "", {{"k", "<&>\"'AB"}}},
        ReadCase{"Gb2312BytesUnchanged",
                 DOC("<command><id>1</id><name>\xC4\xE3\xBA\xC3</name><params><param><key>\xC3\xFB</key>"
                     "<value>\xD6\xD0\xCE\xC4</value></param></params></command>"),
                 1, 1, "\xC4\xE3\xBA\xC3", "", {{"\xC3\xFB", "\xD6\xD0\xCE\xC4"}}},
        ReadCase{"FirstParamsElementIsUsed",
                 DOC("<command><id>1</id><params><param><key>a</key><value>1</value></param></params>"
                     "<params><param><key>b</key><value>2</value></param></params></command>"),
                 1, 1, "", "", {{"a", "1"}}},
        ReadCase{"WithoutDeclaration", "<command><id>3</id><name>1029</name><type>View-CS</type></command>", 1, 3, "1029",
                 "View-CS", {}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// ---- documents that do not parse ----

class CommandXmlBroken : public testing::TestWithParam<const char*> {};

TEST_P(CommandXmlBroken, GivesZeroOneLogLineAndAFileCopy)
{
    LogCapture log;
    const std::string copyPath = log.Dir() + "/copy.xml";
    ErrorCopyTo copy(copyPath.c_str());
    CommandMsg m;
    // On a parse error the message keeps its default state; nothing read before the error may leak
    // into it, as with the texts below that contain a complete id element.
    EXPECT_EQ(XmlToCommandMsg(GetParam(), &m), 0);
    EXPECT_EQ(m.id, 0);
    EXPECT_TRUE(m.name.empty());
    EXPECT_TRUE(m.params.empty());
    const std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "Error in : "), 1u) << text;
    EXPECT_TRUE(FileExists(copyPath));
}

// An empty or blank text counts as a parse error here, unlike the document with only a comment in
// the table above. The others break the syntax in different ways: no markup, a missing or
// mismatched end tag, a doubled attribute, a malformed entity.
INSTANTIATE_TEST_SUITE_P(Texts, CommandXmlBroken,
                         testing::Values("", "   ", "not xml at all", "<command><id>1</id>", "<command><id>1</name></command>",
                                         "<command a='1' a='2'><id>1</id></command>", "<command><id>&#xZZ;</id></command>"));

TEST(CommandXmlBrokenCopy, PartlyParsedDocumentGoesToTheDiagnosticFileAndTheLogNamesTheReason)
{
    LogCapture log;
    // The default path; natively this is a file of that name in the working folder.
    ASSERT_STREQ(CommandXmlErrorCopyPath(), "C:\\error.xml");
    // The marker is built at run time from the address of log, so the search below is not met by
    // just any file that already lies at the default path. The mask keeps the number to 24 bits.
    const std::string marker = std::string("marker") + std::to_string(reinterpret_cast<uintptr_t>(&log) & 0xFFFFFF);
    const std::string doc = "<command><id>1</id><name>" + marker + "</name><params><param>";
    CommandMsg m;
    EXPECT_EQ(XmlToCommandMsg(doc.c_str(), &m), 0);
    const std::string copy = ReadFileBytes("C:\\error.xml");
    EXPECT_NE(copy.find("<name>" + marker + "</name>"), std::string::npos) << copy;
    // A second parse of the same text supplies the expected reason, so the test does not depend on
    // the wording of TinyXML's messages.
    TiXmlDocument probe;
    probe.Parse(doc.c_str());
    ASSERT_TRUE(probe.Error());
    EXPECT_NE(log.Text().find(std::string("Error in : ") + probe.ErrorDesc()), std::string::npos) << log.Text();
}

TEST(CommandXmlBrokenCopy, NullTextIsAnEmptyDocument)
{
    LogCapture log;
    ErrorCopyTo copy(nullptr);
    CommandMsg m;
    EXPECT_EQ(XmlToCommandMsg(nullptr, &m), 0);
    EXPECT_EQ(CountOf(log.Text(), "Error in : "), 1u);
    // A null target gives 0 even for a good document. The log lines are counted before this call,
    // so it has no part in that check.
    EXPECT_EQ(XmlToCommandMsg("<command><id>1</id></command>", nullptr), 0);
}

// ---- nesting bound ----

struct DepthCase {
    const char* label;
    std::string text;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.label; }

class CommandXmlDepth : public testing::TestWithParam<DepthCase> {};

// Markup that a scanner looking only for "<x" and "</" would count wrongly: each repetition
// opens one element in TinyXML's reading, so the bound must reach the real depth.
TEST_P(CommandXmlDepth, BoundIsAtLeastWhatTheParserReaches)
{
    const std::string& text = GetParam().text;
    const size_t real = ParsedDepth(text);
    const size_t bound = XmlElementDepthBound(text.c_str(), text.size());
    // The bound may be too high but never too low: an underestimate would let a document deeper
    // than the limit through to the parser.
    EXPECT_GE(bound, real);
    // Guards the case itself: 150 lies well above the limit of 64, so the refusal expected below
    // follows from the real depth, not from an overestimate.
    EXPECT_GE(real, 150u) << "the case should really nest";
    LogCapture log;
    ErrorCopyTo copy(nullptr);
    CommandMsg m;
    EXPECT_EQ(XmlToCommandMsg(text.c_str(), &m), 0);
    EXPECT_NE(log.Text().find("Error in : elements nested too deeply"), std::string::npos);
}

// In the trick cases a plain count of tags gives one open and one close per repetition and never
// gets past depth 1, while the parser nests 200 deep. With UTF-8, \xE4 announces a three-byte
// character, so the parser takes the following "<" and "/" as part of it and no end tag remains. A
// declaration that names no encoding is read as UTF-8 too.
INSTANTIATE_TEST_SUITE_P(
    Tricks, CommandXmlDepth,
    testing::Values(DepthCase{"EndTagInAttribute", Repeat("<a x=\"</a>\">", 200)},
                    DepthCase{"EndTagInComment", Repeat("<a><!--</a>-->", 200)},
                    DepthCase{"EndTagInCdata", Repeat("<a><![CDATA[</a>]]>", 200)},
                    DepthCase{"EndTagInsideNumericEntity", Repeat("<a>&#x</a>x;", 200)},
                    DepthCase{"EndTagInsideDecimalEntity", Repeat("<a>&#</a>#;", 200)},
                    DepthCase{"EndTagSwallowedByUtf8Sequence",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Repeat("<a>\xE4</a>", 200)},
                    DepthCase{"EndTagSwallowedWithoutEncodingName", "<?xml version=\"1.0\"?>" + Repeat("<a>\xE4</a>", 200)},
                    DepthCase{"EndTagInDeclarationValue", Repeat("<a><?xml version=\"</a>\"?>", 200)},
                    DepthCase{"EndTagInUnknownNode", Repeat("<a><!DOCTYPE </a>>", 200)},
                    DepthCase{"PlainNesting", Repeat("<a>", 200)}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.label); });

TEST(CommandXmlDepthBound, ExactForPlainDocumentsAndTheLimitItself)
{
    const std::string ok = Repeat("<a>", kMaxCommandXmlDepth) + Repeat("</a>", kMaxCommandXmlDepth);
    EXPECT_EQ(XmlElementDepthBound(ok.c_str(), ok.size()), kMaxCommandXmlDepth);
    CommandMsg m;
    EXPECT_EQ(XmlToCommandMsg(ok.c_str(), &m), 1);  // 64 levels are still parsed

    // One level more, 65, must be refused, which shows that the limit is inclusive. The document
    // is otherwise well formed, so depth is the only ground for refusal.
    const std::string deeper = Repeat("<a>", kMaxCommandXmlDepth + 1) + Repeat("</a>", kMaxCommandXmlDepth + 1);
    EXPECT_EQ(XmlElementDepthBound(deeper.c_str(), deeper.size()), kMaxCommandXmlDepth + 1);
    LogCapture log;
    ErrorCopyTo copy(nullptr);
    EXPECT_EQ(XmlToCommandMsg(deeper.c_str(), &m), 0);

    std::string doc = "<command><id>1</id><params><param><key>k</key><value>v</value></param></params></command>";
    // Depth counts open ancestors, not elements: command, params, param and key make 4, and value,
    // as key's sibling, adds nothing.
    EXPECT_EQ(XmlElementDepthBound(doc.c_str(), doc.size()), 4u);
    // A self-closing element counts as a level of its own but is closed again at once, so a gives
    // 1 and c inside b gives 2.
    doc = "<a/><b><c/></b>";
    EXPECT_EQ(XmlElementDepthBound(doc.c_str(), doc.size()), 2u);
}

// Refused for its depth like any other document that does not parse: the copy of the text in the
// diagnostic file and the one log line.
TEST(CommandXmlDepthBound, RefusedDocumentGoesToTheDiagnosticFileAsAnyParseError)
{
    LogCapture log;
    const std::string copyPath = log.Dir() + "/deep-error.xml";
    ErrorCopyTo copy(copyPath.c_str());
    const std::string deep = "<command><id>5</id>" + Repeat("<a>", 500);
    CommandMsg m;
    EXPECT_EQ(XmlToCommandMsg(deep.c_str(), &m), 0);
    // The whole input is expected byte for byte, whereas the partly parsed document further up is
    // only searched for its name element.
    EXPECT_EQ(ReadFileBytes(copyPath), deep);
    EXPECT_EQ(CountOf(log.Text(), "Error in : elements nested too deeply"), 1u);
}

TEST(CommandXmlDepthBound, HundredThousandLevelsAreRefusedWithoutCrashing)
{
    LogCapture log;
    ErrorCopyTo copy(nullptr);
    // TinyXML parses child elements by recursion, so each level costs stack. The refusal has to
    // come before the parser sees the text; an error found during parsing would be too late.
    const std::string deep = Repeat("<a>", 100000);
    CommandMsg m;
    EXPECT_EQ(XmlToCommandMsg(deep.c_str(), &m), 0);
    EXPECT_EQ(CountOf(log.Text(), "Error in : elements nested too deeply"), 1u);
}

TEST(CommandXmlDepthBound, TextEndingInsideAMultiByteSequenceIsReadInsideItsBuffer)
{
    // Exactly as long as the text: a read behind its zero would leave the allocation.
    for (const char* tail : {"\xE4", "\xE4\xB8", "\xF0", "\xC3"}) {
        // The tails announce more bytes than they have: \xE4 three, \xF0 four, \xC3 two. After a
        // lone \xE4 the sequence would cover the terminating zero and one byte beyond it. The
        // declaration without an encoding is what selects the UTF-8 reading.
        const std::string text = std::string("<?xml version=\"1.0\"?><command><id>1</id><name>") + tail;
        std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        // The extra byte copies the terminator, which is the last byte the array has. A
        // std::string's own buffer may have spare room that would hide a read past the end.
        std::memcpy(exact.get(), text.c_str(), text.size() + 1);
        LogCapture log;
        ErrorCopyTo copy(nullptr);
        CommandMsg m;
        EXPECT_EQ(XmlToCommandMsg(exact.get(), &m), 0);
    }
}

// ---- numbers and packing ----

struct NumberCase {
    const char* text;
    int32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DecimalValueTable : public testing::TestWithParam<NumberCase> {};

TEST_P(DecimalValueTable, ReadsLikeAtoi)
{
    EXPECT_EQ(DecimalValue(GetParam().text), GetParam().value);
}

// Leading blanks and one sign are skipped, then digits are read up to the first other character;
// "- 3" gives 0 because a blank follows the sign. Values out of range are clamped, a case that
// atoi leaves undefined. The minimum is written as -2147483647 - 1 because 2147483648 does not fit
// an int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(Numbers, DecimalValueTable,
                         testing::Values(NumberCase{"8000", 8000}, NumberCase{"8000x", 8000}, NumberCase{"  \t-12", -12},
                                         NumberCase{"+5", 5}, NumberCase{"abc", 0}, NumberCase{"", 0},
                                         NumberCase{"- 3", 0}, NumberCase{"4 2", 4},
                                         NumberCase{"99999999999", 2147483647},
                                         NumberCase{"-99999999999", -2147483647 - 1},
                                         NumberCase{"-2147483648", -2147483647 - 1}, NumberCase{"65536", 65536}));

TEST(PackCommandFrame, EmptyTextPacksAsSixBytes)
{
    uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(PackCommandFrame("", buf, sizeof buf), 6);
    // The length field, low byte first, does not count its own four bytes: 2 stands for the type
    // byte and the terminator, which are there even without text.
    const uint8_t expected[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(buf, expected, 6), 0);
    EXPECT_EQ(buf[6], 0xAA);
}

TEST(PackCommandFrame, TextFramedWithLengthTypeAndTerminator)
{
    uint8_t buf[9];
    // The buffer is exactly large enough: 4 length bytes, 1 type byte, 3 characters and 1
    // terminator make 9, and the length field holds 9 - 4 = 5.
    ASSERT_EQ(PackCommandFrame("abc", buf, sizeof buf), 9);
    const uint8_t expected[] = {0x05, 0x00, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x00};
    EXPECT_EQ(std::memcmp(buf, expected, 9), 0);
}

TEST(PackCommandFrame, RefusesWithoutBufferOrRoomAndWritesNothing)
{
    uint8_t buf[8];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(PackCommandFrame("abc", nullptr, 100), 0);
    // One byte short in both calls: "abc" needs 9 and the empty text needs 6. The room must be
    // checked before the first write, or the loop below would find changed bytes.
    EXPECT_EQ(PackCommandFrame("abc", buf, 8), 0);
    EXPECT_EQ(PackCommandFrame("", buf, 5), 0);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xAA);
}

TEST(PackCommandFrame, HeartbeatFrameCarriesTheDocument)
{
    SetSequenceForTest(56);
    std::string text;
    CommandMsgToXml(CommandMsg::BuildHeartbeat(), text);
    std::vector<uint8_t> buf(text.size() + 6);
    ASSERT_EQ(PackCommandFrame(text, buf.data(), buf.size()), static_cast<int>(text.size() + 6));
    EXPECT_EQ(buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24, static_cast<int>(text.size() + 2));
    EXPECT_EQ(buf[4], 0);
    // The string is built up to the first zero byte, so this relies on the frame's terminator and
    // also shows that the document contains no earlier zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 5), kHeartbeat57);
    EXPECT_EQ(buf.back(), 0);
}

TEST(CommandMsg, MissingKeyReadsEmptyAndZero)
{
    CommandMsg m;
    EXPECT_EQ(m.id, 0);
    EXPECT_EQ(m.Param("absent"), "");
    EXPECT_EQ(m.ParamInt("port"), 0);
    m.SetParam("port", "8000abc");
    // The value is stored as text and converted on reading, so the digits before the first letter
    // count, as in the number table above.
    EXPECT_EQ(m.ParamInt("port"), 8000);
}

// ---- freed-memory scan (Windows: this program replaces operator delete) ----
std::vector<std::string> g_scanNeedles;
std::atomic<bool> g_scanArmed{false};
// g_scanHolders goes up once per needle found, so one block that holds two needles counts twice;
// g_scanFreed goes up once per scanned block.
std::atomic<int> g_scanHolders{0}, g_scanFreed{0};

// needles must outlive the scan: nothing the test owns may be freed while it is armed.
void ArmFreedScan(const std::vector<std::string>& needles)
{
    // Filled before the scan is armed, since the assignment itself may free memory. Arming comes
    // last, so the counters start from zero for the first block seen.
    g_scanNeedles = needles;
    g_scanHolders = 0;
    g_scanFreed = 0;
    g_scanArmed = true;
}
int DisarmFreedScan()
{
    g_scanArmed = false;
    return g_scanHolders.load();
}
int FreedBlocksSeen() { return g_scanFreed.load(); }

}  // namespace

#ifdef _WIN32
// Scans the bytes the block was asked for (the sized form tells them; otherwise the whole
// block, whose tail may hold older data).
void ScanFreedBlock(void* p, size_t size)
{
    if (p == nullptr || !g_scanArmed.load()) return;
    // Also keeps a nested delete from entering the scan again and changing the counters halfway.
    g_scanArmed = false;  // the scan itself allocates nothing, but stays out of its own way
    const char* bytes = static_cast<const char*>(p);
    ++g_scanFreed;
    for (const std::string& needle : g_scanNeedles)
        if (needle.size() <= size && std::search(bytes, bytes + size, needle.begin(), needle.end()) != bytes + size)
            ++g_scanHolders;
    g_scanArmed = true;
}
void operator delete(void* p) noexcept
{
    // The null check is needed here because _msize must not be called with null; the sized form
    // below leaves that check to ScanFreedBlock. The scan must come before free, as the bytes may
    // not be read afterwards.
    if (p != nullptr) ScanFreedBlock(p, _msize(p));
    std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept
{
    ScanFreedBlock(p, size);
    std::free(p);
}
#endif

namespace {

// A wiped message is empty, and the texts it held were overwritten before their memory went:
// the name and type keep their buffers, which hold zeros now, and no block freed during the
// wipe still holds a parameter's value (Windows: the test program sees every freed block).
TEST(CommandMsg, WipeLeavesAnEmptyMessage)
{
    // The lengths matter: a long string has a heap block of its own, while a short one such as
    // "pw7" usually lies inside the string object and thus in the map's node. Both kinds of freed
    // block are covered.
    const std::string secret = "pw-wipe-secret-0123456789", shortSecret = "pw7";
    CommandMsg m = CommandMsg::BuildReLogin("user-wipe-0123456789", secret, shortSecret);
    m.name = "name-wipe-0123456789";
    m.type = "type-wipe-0123456789";
    // Buffer addresses and sizes are taken before the wipe, because afterwards the strings report
    // a size of zero and the old extent would be unknown.
    const char* nameBuffer = m.name.data();
    const char* typeBuffer = m.type.data();
    const size_t nameSize = m.name.size(), typeSize = m.type.size();
    const std::vector<std::string> needles{secret, shortSecret, "user-wipe-0123456789"};
    // Only Wipe runs between arming and disarming. The assertions below build and free strings of
    // their own, which would otherwise be scanned as well.
    ArmFreedScan(needles);
    m.Wipe();
    const int holders = DisarmFreedScan();
    EXPECT_EQ(m.id, 0);
    EXPECT_TRUE(m.name.empty());
    EXPECT_TRUE(m.type.empty());
    EXPECT_TRUE(m.params.empty());
    // Clearing keeps a string's buffer: the bytes it held are zero.
    ASSERT_EQ(m.name.data(), nameBuffer);
    // A fatal assertion, because the loops below read through the old pointers; had the string
    // moved to another buffer, they would read freed memory.
    ASSERT_EQ(m.type.data(), typeBuffer);
    for (size_t i = 0; i < nameSize; ++i) EXPECT_EQ(nameBuffer[i], 0) << "name byte " << i;
    for (size_t i = 0; i < typeSize; ++i) EXPECT_EQ(typeBuffer[i], 0) << "type byte " << i;
#ifdef _WIN32
    // Without this check the next one could pass for the wrong reason: zero holders mean something
    // only if the scan has seen freed blocks.
    EXPECT_GT(FreedBlocksSeen(), 0) << "the values' memory was freed through the scan";
    EXPECT_EQ(holders, 0) << "freed blocks that still held a value";
#else
    (void)holders;
#endif
}

}  // namespace
