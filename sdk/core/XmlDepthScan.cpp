// The nesting-depth scanner of XmlDepthScan.h.
//
// It reads the text the way TinyXML 2.6.2 reads it: the same node kinds chosen by the same
// prefixes, the same ends of comments, CDATA, declarations and unknown nodes, the same attribute
// values (quoted or bare), the same entities (a numeric entity may jump to the next ';'), and in
// UTF-8 mode the same multi-byte steps, which can step over markup characters. The scan itself
// is iterative. Where TinyXML would report an error the scan may stop or go on: TinyXML stops
// there, so everything it reached was already counted.
//
// TinyXML's encoding is unknown until the first declaration at document level; after it the
// parse is UTF-8 or legacy by the declared name. The scan is run once for each outcome and the
// larger bound is kept (a byte-order mark at the start fixes UTF-8 for both).
#include "XmlDepthScan.h"

#include <cctype>
#include <cstring>

namespace {

const int kUtf8Step[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

class DepthScan {
public:
    DepthScan(const unsigned char* text, size_t length, bool declarationMeansUtf8)
        : m_s(text), m_n(length), m_declUtf8(declarationMeansUtf8)
    {
    }

    size_t Run();

private:
    static constexpr size_t kStop = static_cast<size_t>(-1);

    unsigned At(size_t i) const { return i < m_n ? m_s[i] : 0u; }
    static bool IsWs(unsigned c) { return std::isspace(static_cast<int>(c)) || c == '\n' || c == '\r'; }
    static bool IsAlpha(unsigned c) { return c < 127 ? std::isalpha(static_cast<int>(c)) != 0 : true; }
    static bool IsAlnum(unsigned c) { return c < 127 ? std::isalnum(static_cast<int>(c)) != 0 : true; }
    static bool IsNameChar(unsigned c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.' || c == ':'; }
    static unsigned Lower(unsigned c) { return c < 128 ? static_cast<unsigned>(std::tolower(static_cast<int>(c))) : c; }

    bool Starts(size_t p, const char* tag) const
    {
        for (size_t i = 0; tag[i]; ++i)
            if (At(p + i) != static_cast<unsigned char>(tag[i])) return false;
        return true;
    }
    bool StartsNoCase(size_t p, const char* tag) const
    {
        for (size_t i = 0; tag[i]; ++i) {
            unsigned c = At(p + i);
            if (c == 0 || Lower(c) != Lower(static_cast<unsigned char>(tag[i]))) return false;
        }
        return true;
    }
    size_t SkipWs(size_t p) const
    {
        while (At(p)) {
            if (m_utf8 && At(p) == 0xEF &&
                ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) || (At(p + 1) == 0xBF && At(p + 2) == 0xBE) ||
                 (At(p + 1) == 0xBF && At(p + 2) == 0xBF))) {
                p += 3;
                continue;
            }
            if (!IsWs(At(p))) break;
            ++p;
        }
        return p;
    }
    size_t Find(size_t p, unsigned c) const
    {
        for (; At(p); ++p)
            if (At(p) == c) return p;
        return kStop;
    }
    size_t Entity(size_t p) const;
    size_t GetChar(size_t p) const
    {
        const int step = m_utf8 ? kUtf8Step[At(p)] : 1;
        if (step == 1) return At(p) == '&' ? Entity(p) : p + 1;
        return p + static_cast<size_t>(step);  // may pass the end; At() reads zeros there
    }
    size_t QuotedValue(size_t p, unsigned quote) const;
    size_t Attribute(size_t p) const;
    size_t Text(size_t p) const;
    size_t Declaration(size_t p) const;
    size_t OtherNode(size_t p) const;  // any node at '<' that is not an element

    void Open()
    {
        if (++m_depth > m_max) m_max = m_depth;
    }
    // Reads the start tag of an element whose '<' is at p. Returns the position after it;
    // *empty tells whether it was self-closing.
    size_t StartTag(size_t p, bool* empty) const;

    const unsigned char* m_s;
    size_t m_n;
    bool m_declUtf8;
    bool m_utf8 = false;
    size_t m_depth = 0;
    size_t m_max = 0;
};

size_t DepthScan::Entity(size_t p) const
{
    if (At(p + 1) == '#' && At(p + 2)) {
        const bool hex = At(p + 2) == 'x';
        if (hex && !At(p + 3)) return kStop;
        const size_t q = Find(p + (hex ? 3 : 2), ';');
        if (q == kStop) return kStop;
        // TinyXML walks back from the ';' to the nearest 'x' (or '#') and needs digits there.
        for (size_t r = q - 1; At(r) != (hex ? 'x' : '#'); --r) {
            const unsigned c = At(r);
            const bool digit = hex ? std::isxdigit(static_cast<int>(c)) != 0 : (c >= '0' && c <= '9');
            if (!digit) return kStop;
        }
        return q + 1;
    }
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* e : kNamed)
        if (Starts(p, e)) return p + std::strlen(e);
    return p + 1;
}

size_t DepthScan::QuotedValue(size_t p, unsigned quote) const
{
    while (At(p) && At(p) != quote) {
        p = GetChar(p);
        if (p == kStop) return kStop;
    }
    return At(p) ? p + 1 : p;
}

size_t DepthScan::Attribute(size_t p) const
{
    p = SkipWs(p);
    if (!At(p) || !(IsAlpha(At(p)) || At(p) == '_')) return kStop;
    while (At(p) && IsNameChar(At(p))) ++p;
    if (!At(p)) return kStop;
    p = SkipWs(p);
    if (At(p) != '=') return kStop;
    p = SkipWs(p + 1);
    if (!At(p)) return kStop;
    if (At(p) == '\'' || At(p) == '"') return QuotedValue(p + 1, At(p));
    while (At(p) && !IsWs(At(p)) && At(p) != '/' && At(p) != '>') {
        if (At(p) == '\'' || At(p) == '"') return kStop;
        ++p;
    }
    return p;
}

size_t DepthScan::Text(size_t p) const
{
    p = SkipWs(p);
    while (At(p) && At(p) != '<') {
        if (IsWs(At(p))) {
            ++p;
        } else {
            p = GetChar(p);
            if (p == kStop) return kStop;
        }
    }
    // TinyXML steps over the '<' and then wants something behind it.
    if (!At(p) || !At(p + 1)) return kStop;
    return p;
}

size_t DepthScan::Declaration(size_t p) const
{
    p += 5;
    while (At(p)) {
        if (At(p) == '>') return p + 1;
        p = SkipWs(p);
        if (!At(p)) break;
        if (StartsNoCase(p, "version") || StartsNoCase(p, "encoding") || StartsNoCase(p, "standalone")) {
            p = Attribute(p);
            if (p == kStop) return kStop;
        } else {
            while (At(p) && At(p) != '>' && !IsWs(At(p))) ++p;
        }
    }
    return kStop;
}

size_t DepthScan::OtherNode(size_t p) const
{
    if (StartsNoCase(p, "<?xml")) return Declaration(p);
    const char* end = nullptr;
    size_t skip = 0;
    if (Starts(p, "<!--")) {
        end = "-->";
        skip = 4;
    } else if (Starts(p, "<![CDATA[")) {
        end = "]]>";
        skip = 9;
    }
    if (end) {
        p += skip;
        while (At(p) && !Starts(p, end)) ++p;
        return At(p) ? p + 3 : p;
    }
    // "<!...>" and every other '<' that starts no element: read up to the next '>'.
    ++p;
    while (At(p) && At(p) != '>') ++p;
    return At(p) == '>' ? p + 1 : p;
}

size_t DepthScan::StartTag(size_t p, bool* empty) const
{
    p = SkipWs(p + 1);
    while (At(p) && IsNameChar(At(p))) ++p;
    while (At(p)) {
        p = SkipWs(p);
        if (!At(p)) return kStop;
        if (At(p) == '/') {
            if (At(p + 1) != '>') return kStop;
            *empty = true;
            return p + 2;
        }
        if (At(p) == '>') {
            *empty = false;
            return p + 1;
        }
        p = Attribute(p);
        if (p == kStop || !At(p)) return kStop;
    }
    return kStop;
}

size_t DepthScan::Run()
{
    size_t p = 0;
    if (!At(0)) return 0;
    m_utf8 = At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF;
    bool encodingKnown = m_utf8;
    for (;;) {
        p = SkipWs(p);
        if (!At(p)) break;
        if (m_depth == 0) {
            // Document level: only nodes that start with '<'.
            if (At(p) != '<') break;
        } else if (At(p) != '<') {
            p = Text(p);
            if (p == kStop) break;
            continue;
        } else if (Starts(p, "</")) {
            // End tag of the innermost element: "</" name, white space, '>'.
            p += 2;
            while (At(p) && IsNameChar(At(p))) ++p;
            p = SkipWs(p);
            if (At(p) != '>') break;
            ++p;
            --m_depth;
            continue;
        }
        const unsigned next = At(p + 1);
        const bool declaration = StartsNoCase(p, "<?xml");
        if (!declaration && (IsAlpha(next) || next == '_')) {
            Open();
            bool empty = false;
            p = StartTag(p, &empty);
            if (p == kStop) break;
            if (empty) --m_depth;
            continue;
        }
        p = OtherNode(p);
        if (m_depth == 0 && declaration && !encodingKnown) {
            m_utf8 = m_declUtf8;
            encodingKnown = true;
        }
        if (p == kStop) break;
    }
    return m_max;
}

}  // namespace

size_t XmlElementDepthBound(const char* text, size_t length)
{
    if (text == nullptr) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const void* zero = std::memchr(s, 0, length);
    if (zero) length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - s);
    const size_t asUtf8 = DepthScan(s, length, true).Run();
    const size_t asLegacy = DepthScan(s, length, false).Run();
    return asUtf8 > asLegacy ? asUtf8 : asLegacy;
}
