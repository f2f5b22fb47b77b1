// The element depth of a document that TinyXML built, measured without recursion (the fuzz
// targets compare the nesting-depth scanner's bound with it).
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include <tinyxml.h>

inline size_t ParsedDepth(const TiXmlDocument& doc)
{
    size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> todo;
    for (const TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling()) todo.push_back({n, 1});
    while (!todo.empty()) {
        const TiXmlNode* node = todo.back().first;
        const size_t depth = todo.back().second;
        todo.pop_back();
        if (!node->ToElement()) continue;
        if (depth > deepest) deepest = depth;
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) todo.push_back({c, depth + 1});
    }
    return deepest;
}
