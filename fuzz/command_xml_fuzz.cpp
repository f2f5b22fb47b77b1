// Arbitrary text through XmlToCommandMsg from a buffer exactly as long as the text, so that any
// read behind its zero shows. Also checks that the nesting bound in front of the parser is never
// below the depth that TinyXML itself reaches on the same text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "CommandMsg.h"

namespace {

size_t ParsedDepth(const TiXmlDocument& doc)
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetCommandXmlErrorCopyPath(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> exact(new char[length + 1]);
    std::memcpy(exact.get(), data, length);
    exact[length] = 0;

    CommandMsg msg;
    const int r = XmlToCommandMsg(exact.get(), &msg);
    if (r != 0 && r != 1) __builtin_trap();

    // The bound against the parser itself (inputs are small enough to parse without it; the
    // copy has zeros behind it for the parser's reads past a cut multi-byte sequence).
    const size_t bound = XmlElementDepthBound(exact.get(), length);
    std::string padded(exact.get(), length);
    padded.append(8, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str());
    if (ParsedDepth(doc) > bound) __builtin_trap();

    // What was read prints and reads back.
    if (r == 1) {
        std::string text;
        CommandMsgToXml(msg, text);
        CommandMsg again;
        if (XmlToCommandMsg(text.c_str(), &again) != 1) __builtin_trap();
        if (again.id != msg.id) __builtin_trap();
    }
    return 0;
}
