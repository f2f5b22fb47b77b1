// Arbitrary message texts through the log writer: whole line out, nothing read past the text.
#include <cstdint>
#include <string>

#include "LogFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CLogFile log("fuzzlog", "Quellor.log", 200);
    std::string text(reinterpret_cast<const char*>(data), size);
    log.WriteLine(text.c_str());
    return 0;
}
