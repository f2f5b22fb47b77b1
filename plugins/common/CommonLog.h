// Log seam of the shared plug-in helpers. The helpers write printf-style UTF-16 lines through a
// sink that the plug-in installs once it has the host's logger; without a sink nothing is logged.
#pragma once

#include <cwchar>

typedef void (*CommonLogSink)(const wchar_t* line);

// Installs (or, with null, removes) the sink. Call before the helpers are used from other threads.
void SetCommonLogSink(CommonLogSink sink);

// Formats one line (at most 511 characters, longer lines are cut) and hands it to the sink.
void CommonLog(const wchar_t* format, ...);
