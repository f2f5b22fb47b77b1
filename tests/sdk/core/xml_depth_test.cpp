// The nesting-depth scanner on its own: its bound for each kind of markup, compared with the depth
// that TinyXML itself builds from the same text; the end of the text; depths that the parser
// could not take.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "XmlDepthScan.h"
#include "xml_depth_util.h"

namespace {

struct ScanCase {
    const char* label;
    std::string text;
    size_t bound;  // what the scan gives
    bool exact;    // true when TinyXML reaches just that depth, false when it stays below
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }

class XmlDepthScan : public testing::TestWithParam<ScanCase> {};

TEST_P(XmlDepthScan, BoundOfTheMarkup)
{
    const ScanCase& c = GetParam();
    const size_t bound = XmlElementDepthBound(c.text.c_str(), c.text.size());
    EXPECT_EQ(bound, c.bound);
    const size_t parsed = ParsedDepth(c.text);
    if (c.exact)
        EXPECT_EQ(parsed, bound);
    else
        EXPECT_LT(parsed, bound);
}

INSTANTIATE_TEST_SUITE_P(
    Markup, XmlDepthScan,
    testing::Values(
        ScanCase{"Empty", "", 0, true},
        ScanCase{"WhiteSpaceOnly", " \t\r\n ", 0, true},
        ScanCase{"TextAtDocumentLevelEndsTheDocument", "text<a><b/></a>", 0, true},
        ScanCase{"SelfClosingSiblings", "<a/><b/><c />", 1, true},
        ScanCase{"Nested", "<a><b><c></c></b></a>", 3, true},
        ScanCase{"ClosedLevelsDoNotAdd", "<a><b></b><b><c/></b></a>", 3, true},
        ScanCase{"EndTagWithWhiteSpace", "<a><b></b ></a ><c/>", 2, true},
        ScanCase{"ProtocolDocument",
                 "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\n<command><id>1</id><params><param><key>k</key>"
                 "<value>v</value></param></params></command>",
                 4, true},
        ScanCase{"CommentHidesMarkup", "<a><!--<b><c>--></a>", 1, true},
        ScanCase{"CdataHidesMarkup", "<a><![CDATA[<b><c>]]></a>", 1, true},
        ScanCase{"UnknownNodeEndsAtItsBracket", "<a><!DOCTYPE x><b/></a>", 2, true},
        ScanCase{"QuotedAttributesHideMarkup", "<a x='<b>' y=\"/>\"><c/></a>", 2, true},
        ScanCase{"BareAttributeValue", "<a x=1><b/></a>", 2, true},
        ScanCase{"EntitiesInText", "<a>&lt;b&gt;&#x41;&#66;&amp;<b/></a>", 2, true},
        ScanCase{"LegacyWithoutDeclaration", "<a>\xE4</a><b/>", 1, true},
        ScanCase{"ByteOrderMarkReadsUtf8", "\xEF\xBB\xBF<a>\xE4</a><b/>", 2, true},
        ScanCase{"DeclarationWithoutEncodingReadsUtf8", "<?xml version=\"1.0\"?><a>\xE4</a><b/>", 2, true},
        // The scan does not tell encoding names apart: it keeps the deeper of both readings.
        ScanCase{"DeclaredLegacyKeepsTheDeeperReading", "<?xml version=\"1.0\" encoding=\"GB2312\"?><a>\xE4</a><b/>", 2,
                 false}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.label); });

TEST(XmlDepthScanEnd, LengthStopsTheScanLikeAZeroByte)
{
    const std::string text = "<a><b><c>";
    EXPECT_EQ(XmlElementDepthBound(text.c_str(), 3), 1u);
    EXPECT_EQ(XmlElementDepthBound(text.c_str(), text.size()), 3u);
    const char withZero[] = "<a>\0<b><c>";
    EXPECT_EQ(XmlElementDepthBound(withZero, sizeof withZero - 1), 1u);
    EXPECT_EQ(XmlElementDepthBound(nullptr, 10), 0u);
}

TEST(XmlDepthScanEnd, MarkupCutAtTheEndIsReadInsideTheText)
{
    // Each text ends inside a construct that would go on; the scan stops at the end and counts
    // what it opened (under AddressSanitizer a read behind the end shows).
    const struct {
        const char* text;
        size_t bound;
    } cuts[] = {{"<a><b x=\"", 2}, {"<a><!--", 1}, {"<a><![CDATA[", 1}, {"<a>&#x", 1},
                {"<a><b", 2},       {"<?xml version=\"1.0\"?><a>\xF0", 1}};
    for (const auto& cut : cuts) {
        const std::string text(cut.text);
        const size_t n = text.size();
        std::unique_ptr<char[]> exact(new char[n]);  // no terminating zero: only the length ends it
        std::memcpy(exact.get(), text.data(), n);
        EXPECT_EQ(XmlElementDepthBound(exact.get(), n), cut.bound) << text;
    }
}

// Far deeper than the parser could take: the scan itself does not recurse.
TEST(XmlDepthScanEnd, HundredThousandLevelsAreCounted)
{
    const size_t levels = 100000;
    const std::string open = Repeat("<a>", levels);
    EXPECT_EQ(XmlElementDepthBound(open.c_str(), open.size()), levels);
    const std::string closed = open + Repeat("</a>", levels) + "<b/>";
    EXPECT_EQ(XmlElementDepthBound(closed.c_str(), closed.size()), levels);
}

}  // namespace
