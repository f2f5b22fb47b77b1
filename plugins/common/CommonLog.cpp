#include "CommonLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<CommonLogSink> g_sink{nullptr};
}

void SetCommonLogSink(CommonLogSink sink)
{
    g_sink.store(sink);
}

void CommonLog(const wchar_t* format, ...)
{
    CommonLogSink sink = g_sink.load();
    if (!sink || !format) return;
    wchar_t line[512];
    line[0] = L'\0';
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(line, sizeof line / sizeof line[0], format, args);
    va_end(args);
    if (n < 0) line[sizeof line / sizeof line[0] - 1] = L'\0';  // cut, or a bad format
    sink(line);
}
