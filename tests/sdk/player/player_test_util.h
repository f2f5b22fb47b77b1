// Shared set-up of the player tests: the codec access texts, message boxes taken as texts, the
// library's log and little-endian readers.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Brannock.h"
#include "CodecAccess.h"
#include "codec_lock_check.h"
#include "LogFile.h"
#include "UiSeam.h"
#include "file_util.h"
#include "picture_util.h"
#include "sdk_capture.h"

namespace playertest {

using sdktest::LogCapture;
using sdktest::MessageBoxes;

// The value the test programs are started with (see CMakeLists.txt).
constexpr char kAccessText[] = "player-test.access-3";

inline void SetCodecAccess(const char* sdkText = kAccessText, const char* codecText = kAccessText)
{
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, codecText);
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, sdkText);
}


inline uint32_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
inline uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// The working folder of the test (each test case runs in a fresh one), with a closing separator.
inline std::string WorkFolder()
{
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    std::string s(dir, n);
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

}  // namespace playertest
