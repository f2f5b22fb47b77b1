// Shared pieces of the settings tests (the test programs run with ANSI code page 936).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "CommonLog.h"

namespace settings_test {

// "摄像机1号" (camera no. 1) in UTF-8 and in GB2312 bytes.
const char kCameraUtf8[] = "\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA" "1" "\xE5\x8F\xB7";
const char kCameraGbk[] = "\xC9\xE3\xCF\xF1\xBB\xFA" "1" "\xBA\xC5";
// "北京总部" (Beijing head office).
const char kOfficeUtf8[] = "\xE5\x8C\x97\xE4\xBA\xAC\xE6\x80\xBB\xE9\x83\xA8";
const char kOfficeGbk[] = "\xB1\xB1\xBE\xA9\xD7\xDC\xB2\xBF";
// "管理员" (administrator).
const char kAdminUtf8[] = "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98";
const char kAdminGbk[] = "\xB9\xDC\xC0\xED\xD4\xB1";
// "中文.xml" as UTF-16: a settings path with Chinese characters.
const wchar_t kChinesePath[] = L"\x4E2D\x6587.xml";
const char kChinesePathGbk[] = "\xD6\xD0\xCE\xC4.xml";

// Lines that the settings code logged through the helpers' log seam.
inline std::vector<std::wstring>& LoggedLines()
{
    static std::vector<std::wstring> lines;
    return lines;
}

inline void CollectLine(const wchar_t* line)
{
    LoggedLines().push_back(line);
}

// Installs the collecting sink for the lifetime of the object.
struct LogCapture {
    LogCapture()
    {
        LoggedLines().clear();
        SetCommonLogSink(CollectLine);
    }
    ~LogCapture() { SetCommonLogSink(nullptr); }
    std::wstring All() const
    {
        std::wstring all;
        for (const std::wstring& l : LoggedLines()) all += l;
        return all;
    }
};

inline std::wstring Widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace settings_test
