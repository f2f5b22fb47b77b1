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
#include "XmlDepthScan.h"
#include "parsed_depth.h"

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
