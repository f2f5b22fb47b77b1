// The system's Chinese texts leave the library as GB2312 bytes (ANSI code page 936).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "LogFile.h"
#include "file_util.h"

// Checks the bytes of Chinese literals at three points: as compiled, as written to the log, and as
// decoded by Windows.
TEST(Charset, ChineseLiteralsAreCompiledToGb2312Bytes)
{
    const std::string text = "超过观看人数%d";
    const std::string expected = "\xB3\xAC\xB9\xFD\xB9\xDB\xBF\xB4\xC8\xCB\xCA\xFD%d";
    EXPECT_EQ(text, expected);
}

TEST(Charset, LogLinesCarryTheGb2312BytesUnchanged)
{
    CLogFile log("LOGCS", "Quellor.log", 10000);
    CLogFile* saved = g_logFile;
    g_logFile = &log;
    WriteLog("超过观看人数%d", 7);
    // The global is put back before log goes out of scope.
    g_logFile = saved;
    std::string bytes = ReadFileBytes("LOGCS/Quellor.log");
    // The literal is split before 7, or \xFD7 would be read as one escape.
    EXPECT_EQ(bytes.substr(24), "\xB3\xAC\xB9\xFD\xB9\xDB\xBF\xB4\xC8\xCB\xCA\xFD" "7\r\n");
}

TEST(Charset, TheAnsiCodePageIsGb2312AndDecodesTheBytes)
{
    ASSERT_EQ(GetACP(), 936u);
    const char* bytes = "超过";
    wchar_t wide[8] = {};
    // The 3 counts the terminator.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide, 8), 3);
    EXPECT_EQ(wide[0], 0x8D85);
    EXPECT_EQ(wide[1], 0x8FC7);
}
