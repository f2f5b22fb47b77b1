// Helpers of the nesting-depth tests: the depth that TinyXML itself builds, and repeated markup.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

// Depth of the document that TinyXML builds from the text (also from a text it refuses: the
// nodes read before the error stay), measured without recursion. The text is parsed from a
// copy with zeros behind it, for the parser's reads past a cut multi-byte sequence.
inline size_t ParsedDepth(const std::string& text)
{
    std::string padded = text;
    padded.append(8, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str());
    size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> todo;
    for (const TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling()) todo.push_back({n, 1});
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (!node->ToElement()) continue;
        if (depth > deepest) deepest = depth;
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) todo.push_back({c, depth + 1});
    }
    // Freeing a deep document recurses as well; callers keep their texts shallow enough for that.
    return deepest;
}

inline std::string Repeat(const std::string& piece, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}
