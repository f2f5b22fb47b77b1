// Names of the players' snapshot and recording files.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>

#include "PlayerFiles.h"
#include "player_test_util.h"

using namespace playertest;

namespace {

SYSTEMTIME Time(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME t = {};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    return t;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

struct SnapshotCase {
    const char* name;
    const char* folder;
    const char* expected;
};

class SnapshotNameTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotNameTest, FolderThenTimeWithoutLeadingZeros)
{
    const SnapshotCase c = GetParam();
    std::string name = "untouched";
    ASSERT_TRUE(MakeSnapshotName(c.folder, Time(2024, 1, 5, 9, 3, 7), name));
    EXPECT_EQ(name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    PlayerCases, SnapshotNameTest,
    ::testing::Values(SnapshotCase{"FolderWithSeparator", "D:\\shots\\", "D:\\shots\\202415_937.bmp"},
                      // Without a closing separator the file still goes into the folder.
                      SnapshotCase{"FolderWithoutSeparator", "D:\\shots", "D:\\shots\\202415_937.bmp"},
                      SnapshotCase{"ForwardSlash", "D:/shots/", "D:/shots/202415_937.bmp"},
                      SnapshotCase{"EmptyFolder", "", "C:\\202415_937.bmp"}),
    [](const ::testing::TestParamInfo<SnapshotCase>& i) { return std::string(i.param.name); });

TEST(PlayerSnapshotName, TwoDigitFieldsAndSameSecondGiveTheSameName)
{
    std::string a, b;
    ASSERT_TRUE(MakeSnapshotName("E:\\s\\", Time(2012, 12, 31, 23, 59, 58), a));
    EXPECT_EQ(a, "E:\\s\\20121231_235958.bmp");
    ASSERT_TRUE(MakeSnapshotName("E:\\s\\", Time(2012, 12, 31, 23, 59, 58), b));
    EXPECT_EQ(a, b);
}

struct BadFolder {
    const char* name;
    std::string folder;
    const char* logged;
};

class BadFolderTest : public ::testing::TestWithParam<BadFolder> {};

TEST_P(BadFolderTest, NoNameIsMadeAndALineIsLogged)
{
    const BadFolder& c = GetParam();
    LogCapture log;
    std::string name = "untouched";
    EXPECT_FALSE(MakeSnapshotName(c.folder, Time(2024, 1, 5, 9, 3, 7), name));
    EXPECT_FALSE(MakeRecordingName(c.folder, LocalTime(2012, 3, 1, 10, 0, 0), LocalTime(2012, 3, 1, 11, 0, 0), 0, name));
    EXPECT_FALSE(ChooseRecordingName(c.folder, LocalTime(2012, 3, 1, 10, 0, 0), LocalTime(2012, 3, 1, 11, 0, 0), name));
    EXPECT_EQ(name, "untouched");
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    PlayerCases, BadFolderTest,
    ::testing::Values(BadFolder{"Pipe", "D:\\a|b\\", "no path may hold (0x7C)"},
                      BadFolder{"Wildcard", "D:\\*\\", "no path may hold (0x2A)"},
                      BadFolder{"Quote", "D:\\\"x\\", "no path may hold (0x22)"},
                      BadFolder{"LineBreak", "D:\\a\nb\\", "no path may hold (0x0A)"},
                      BadFolder{"TooLong", "D:\\" + std::string(250, 'x') + "\\", "characters long"}),
    [](const ::testing::TestParamInfo<BadFolder>& i) { return std::string(i.param.name); });

struct RecordingCase {
    const char* name;
    const char* folder;
    int n;
    const char* expected;
};

class RecordingNameTest : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingNameTest, StartAndStopFieldsAndNumber)
{
    const RecordingCase c = GetParam();
    std::string name;
    ASSERT_TRUE(
        MakeRecordingName(c.folder, LocalTime(2012, 3, 1, 10, 0, 0), LocalTime(2012, 11, 30, 9, 5, 59), c.n, name));
    EXPECT_EQ(name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    PlayerCases, RecordingNameTest,
    ::testing::Values(RecordingCase{"Folder", "D:\\rec", 0, "D:\\rec\\2012-3-1-10-0-0_2012-11-30-9-5-59_0.avi"},
                      RecordingCase{"FolderWithSeparator", "D:\\rec\\", 7,
                                    "D:\\rec\\2012-3-1-10-0-0_2012-11-30-9-5-59_7.avi"},
                      RecordingCase{"EmptyFolder", "", 99, "\\2012-3-1-10-0-0_2012-11-30-9-5-59_99.avi"}),
    [](const ::testing::TestParamInfo<RecordingCase>& i) { return std::string(i.param.name); });

TEST(PlayerRecordingName, TimesThatCannotBeConvertedGiveZeroAndMinusOne)
{
    std::string name;
    ASSERT_TRUE(MakeRecordingName("D:\\r\\", time_t(-1), LocalTime(2012, 3, 1, 10, 0, 0), 0, name));
    EXPECT_EQ(name, "D:\\r\\0-0-0--1--1--1_2012-3-1-10-0-0_0.avi");
}

TEST(PlayerRecordingName, ChoosesTheFirstFreeNumberAndNeverReplacesARecording)
{
    std::string folder = WorkFolder() + "recs";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    time_t start = LocalTime(2020, 6, 7, 8, 9, 10), stop = LocalTime(2020, 6, 7, 9, 0, 0);
    std::string name;
    ASSERT_TRUE(ChooseRecordingName(folder, start, stop, name));
    EXPECT_EQ(name, folder + "\\2020-6-7-8-9-10_2020-6-7-9-0-0_0.avi");

    for (int n = 0; n < 2; ++n) {
        std::string existing;
        ASSERT_TRUE(MakeRecordingName(folder, start, stop, n, existing));
        ASSERT_TRUE(WriteFileBytes(existing, "earlier"));
    }
    ASSERT_TRUE(ChooseRecordingName(folder, start, stop, name));
    EXPECT_EQ(name, folder + "\\2020-6-7-8-9-10_2020-6-7-9-0-0_2.avi");

    for (int n = 2; n < 100; ++n) {
        std::string existing;
        ASSERT_TRUE(MakeRecordingName(folder, start, stop, n, existing));
        ASSERT_TRUE(WriteFileBytes(existing, "earlier"));
    }
    LogCapture log;
    name = "untouched";
    EXPECT_FALSE(ChooseRecordingName(folder, start, stop, name));
    EXPECT_EQ(name, "untouched");
    EXPECT_NE(log.Text().find("recordings 0 to 99 of this range exist already"), std::string::npos);
    std::string last;
    ASSERT_TRUE(MakeRecordingName(folder, start, stop, 99, last));
    EXPECT_EQ(ReadFileBytes(last), "earlier");
}

}  // namespace
