// Arbitrary bytes through the nesting-depth scanner straight from the fuzzer's buffer, which has
// no zero behind it: the scan must stay inside the length it is given. The bound is never below
// the depth that TinyXML itself builds from the same text, and never above the number of '<'
// in it (each element it counts starts at one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "XmlDepthScan.h"
#include "parsed_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const size_t bound = XmlElementDepthBound(text, size);

    const size_t length = strnlen(text, size);
    size_t opens = 0;
    for (size_t i = 0; i < length; ++i) opens += text[i] == '<';
    if (bound > opens) __builtin_trap();

    // The parser, from a copy with zeros behind it (its reads past a cut multi-byte sequence).
    // A bound far above the parser's reach is not parsed: the parser would recurse too deeply.
    if (bound > 2000) return 0;
    std::string padded(text, length);
    padded.append(8, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str());
    if (ParsedDepth(doc) > bound) __builtin_trap();
    return 0;
}
