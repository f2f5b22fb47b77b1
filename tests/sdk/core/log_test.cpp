// The rotating log file: layout of a line, rotation, directories, failures that stay silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "file_util.h"

#ifdef _WIN32
#include <direct.h>
#define MKDIR(p) _mkdir(p)
static const char* kNewline = "\r\n";
#else
#define MKDIR(p) mkdir(p, 0777)
static const char* kNewline = "\n";
#endif

namespace {

// Each test works in a folder of its own, so the cases can also run in one process.
std::string TestDir()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string("logtest_") + info->test_suite_name() + "_" + info->name();
    for (char& c : dir)
        if (c == '/') c = '_';
    // A rerun in the same folder (native builds) starts from nothing too.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return dir;
}

TEST(LogFile, FirstLineInANewFolderWithCtimeStampAndLineBreak)
{
    const std::string dir = TestDir();
    ASSERT_FALSE(IsDir(dir));
    {
        CLogFile log(dir.c_str(), "Quellor.log", 10000);
        EXPECT_TRUE(IsDir(dir));
        log.WriteLine("hello log");
    }
    std::string bytes = ReadFileBytes(dir + "/Quellor.log");
    // "Fri Dec 14 09:05:03 2012" then the text directly behind it.
    std::regex line("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                    "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}hello log$");
    std::string expectedTail = std::string("hello log") + kNewline;
    ASSERT_GE(bytes.size(), 24 + expectedTail.size());
    EXPECT_EQ(bytes.substr(24), expectedTail);
    EXPECT_TRUE(std::regex_match(bytes.substr(0, bytes.size() - std::strlen(kNewline)), line)) << bytes;
}

TEST(LogFile, WriteLogFormatsLongMessagesWhole)
{
    const std::string dir = TestDir();
    CLogFile log(dir.c_str(), "Quellor.log", 10000);
    CLogFile* saved = g_logFile;
    g_logFile = &log;
    std::string big(5000, 'x');
    big[0] = 'A';
    big[4999] = 'Z';
    WriteLog("%s|%d", big.c_str(), 42);
    WriteLogEx(&log, "second %s", "line");
    g_logFile = saved;
    std::string bytes = ReadFileBytes(dir + "/Quellor.log");
    EXPECT_NE(bytes.find(big + "|42" + kNewline), std::string::npos);
    EXPECT_NE(bytes.find(std::string("second line") + kNewline), std::string::npos);
    EXPECT_EQ(CountOf(bytes, kNewline), 2u);
}

TEST(LogFile, ServerTextWithPercentSignsIsWrittenAsIs)
{
    const std::string dir = TestDir();
    CLogFile log(dir.c_str(), "Quellor.log", 10000);
    log.WriteLine("100%s %n %d");
    std::string bytes = ReadFileBytes(dir + "/Quellor.log");
    EXPECT_NE(bytes.find(std::string("100%s %n %d") + kNewline), std::string::npos);
}

TEST(LogFile, LoadRotatesExistingFilesAndDropsTheOldest)
{
    const std::string dir = TestDir();
    ASSERT_EQ(MKDIR(dir.c_str()), 0);
    const std::string path = dir + "/Quellor.log";
    ASSERT_TRUE(WriteFileBytes(path, "current"));
    for (int n = 0; n <= 48; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", n);
        ASSERT_TRUE(WriteFileBytes(path + name, "old" + std::to_string(n)));
    }
    CLogFile log(dir.c_str(), "Quellor.log", 10000);
    EXPECT_EQ(ReadFileBytes(path), "");
    EXPECT_EQ(ReadFileBytes(path + "00"), "current");
    for (int n = 1; n <= 48; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", n);
        EXPECT_EQ(ReadFileBytes(path + name), "old" + std::to_string(n - 1)) << name;
    }
    EXPECT_FALSE(FileExists(path + "49"));
}

TEST(LogFile, LineTenThousandStaysInTheOldFileAndTheNextStartsANewOne)
{
    const std::string dir = TestDir();
    CLogFile log(dir.c_str(), "Quellor.log", 10000);
    for (int i = 1; i <= 10001; ++i) log.WriteLine(("line " + std::to_string(i)).c_str());
    std::string old = ReadFileBytes(dir + "/Quellor.log00");
    std::string cur = ReadFileBytes(dir + "/Quellor.log");
    EXPECT_EQ(CountOf(old, kNewline), 10000u);
    EXPECT_NE(old.find(std::string("line 10000") + kNewline), std::string::npos);
    EXPECT_EQ(old.find("line 10001"), std::string::npos);
    EXPECT_EQ(CountOf(cur, kNewline), 1u);
    EXPECT_NE(cur.find(std::string("line 10001") + kNewline), std::string::npos);
}

TEST(LogFile, RotationKeepsFortyNineOlderFiles)
{
    const std::string dir = TestDir();
    CLogFile log(dir.c_str(), "Quellor.log", 2);
    for (int i = 1; i <= 2 * 52; ++i) log.WriteLine(("n" + std::to_string(i)).c_str());
    const std::string path = dir + "/Quellor.log";
    for (int n = 0; n <= 48; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", n);
        EXPECT_TRUE(FileExists(path + name)) << name;
    }
    EXPECT_FALSE(FileExists(path + "49"));
    // The newest rotated file holds the last full pair; 48 the oldest kept.
    EXPECT_NE(ReadFileBytes(path + "00").find("n104"), std::string::npos);
    EXPECT_NE(ReadFileBytes(path + "48").find("n8"), std::string::npos);
}

TEST(LogFile, AnUnopenableLogDropsLinesSilently)
{
    const std::string dir = TestDir();
    ASSERT_EQ(MKDIR(dir.c_str()), 0);
    // A folder where the file should be: the open fails and every write is dropped.
    ASSERT_EQ(MKDIR((dir + "/Quellor.log").c_str()), 0);
    CLogFile log(dir.c_str(), "Quellor.log", 10000);
    EXPECT_FALSE(log.IsOpen());
    for (int i = 0; i < 100; ++i) log.WriteLine("dropped");
    CLogFile* saved = g_logFile;
    g_logFile = &log;
    WriteLog("also %s", "dropped");
    g_logFile = saved;
    EXPECT_TRUE(IsDir(dir + "/Quellor.log"));
}

// Lines written while the library has no log object go nowhere: not to the log that was there
// before, nor to one that comes later.
TEST(LogFile, NoLogObjectMeansNoWrite)
{
    const std::string dir = TestDir();
    CLogFile log(dir.c_str(), "Quellor.log", 10000);
    CLogFile* saved = g_logFile;
    g_logFile = &log;
    WriteLog("before %d", 1);
    g_logFile = nullptr;
    WriteLog("nothing %d", 1);
    WriteLogEx(nullptr, "nothing %d", 2);
    g_logFile = &log;
    WriteLog("after %d", 3);
    g_logFile = saved;
    const std::string text = ReadFileBytes(log.Path());
    EXPECT_EQ(text.find("nothing"), std::string::npos) << text;
    EXPECT_NE(text.find("before 1"), std::string::npos) << text;
    EXPECT_NE(text.find("after 3"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// A writer waits 2000 ms for the mutex; when another writer holds it longer, the line is
// dropped and the writer returns, and the next line after the release is written.
class HeldLog : public CLogFile {
public:
    using CLogFile::CLogFile;
    using CLogFile::Lock;
    using CLogFile::Unlock;
    std::atomic<unsigned> lastWait{0};

protected:
    bool WaitForMutex(unsigned ms) override
    {
        lastWait = ms;
        return CLogFile::WaitForMutex(ms);
    }
};

TEST(LogFile, WriterGivesUpItsLineAfterTwoSecondsOfAHeldMutex)
{
    const std::string dir = TestDir();
    HeldLog log(dir.c_str(), "Quellor.log", 10000);
    std::atomic<bool> held{false}, writerDone{false}, releasedAfterWriter{false};
    std::thread holder([&] {
        if (!log.Lock()) return;
        held = true;
        // Held until the writer gave up (bounded: a writer that never gives up fails below).
        for (int i = 0; i < 2000 && !writerDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        releasedAfterWriter = writerDone.load();
        log.Unlock();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log.lastWait = 0;
    log.WriteLine("dropped");
    writerDone = true;
    holder.join();
    EXPECT_EQ(log.lastWait.load(), 2000u);
    EXPECT_TRUE(releasedAfterWriter.load()) << "the writer returned only after the mutex was let go";
    log.WriteLine("kept");
    const std::string text = ReadFileBytes(log.Path());
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    EXPECT_NE(text.find("kept"), std::string::npos) << text;
}

TEST(LogFile, ConcurrentWritersNeverInterleaveWithinALine)
{
    const std::string dir = TestDir();
    CLogFile log(dir.c_str(), "Quellor.log", 700);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&log, t] {
            std::string text(200, static_cast<char>('a' + t));
            for (int i = 0; i < 250; ++i) log.WriteLine(text.c_str());
        });
    }
    for (auto& w : writers) w.join();
    // 2000 lines with 700 per file: 00, 01 full, the current file holds 600.
    std::string all = ReadFileBytes(dir + "/Quellor.log01") + ReadFileBytes(dir + "/Quellor.log00") +
                      ReadFileBytes(dir + "/Quellor.log");
    EXPECT_EQ(CountOf(all, kNewline), 2000u);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find(kNewline, pos);
        ASSERT_NE(end, std::string::npos);
        std::string text = all.substr(pos + 24, end - pos - 24);
        ASSERT_EQ(text.size(), 200u);
        EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
        pos = end + std::strlen(kNewline);
    }
}

#ifdef _WIN32
TEST(LogFile, MakeDirsCreatesBackslashLevelsOneByOne)
{
    const std::string dir = TestDir();
    CLogFile::MakeDirs(dir + "\\a\\b\\c");
    EXPECT_TRUE(IsDir(dir + "/a"));
    EXPECT_TRUE(IsDir(dir + "/a/b"));
    EXPECT_TRUE(IsDir(dir + "/a/b/c"));
}

TEST(LogFile, MakeDirsDoesNotSplitAtSlashes)
{
    const std::string dir = TestDir();
    // Only the backslash separates levels: with no parent the single create fails.
    CLogFile::MakeDirs(dir + "/x/y");
    EXPECT_FALSE(IsDir(dir + "/x"));
    ASSERT_EQ(MKDIR(dir.c_str()), 0);
    CLogFile::MakeDirs(dir + "/x");
    EXPECT_TRUE(IsDir(dir + "/x"));
}
#endif

}  // namespace
