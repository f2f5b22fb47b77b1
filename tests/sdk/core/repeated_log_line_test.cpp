// A log line that a peer can cause once per message: written once, then counted, the count
// written at most once per interval (clock injected).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "RepeatedLogLine.h"
#include "file_util.h"

namespace {

// The library's log redirected to a file of the test's own while an instance lives.
class OwnLog {
public:
    OwnLog()
    {
        // The directory is named after the running test, and what an earlier run left there is
        // removed first, so the text holds lines of this run alone.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::string("repeatlog_") + info->name();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        m_log.reset(new CLogFile(m_dir.c_str(), "Quellor.log", 100000));
        // The old pointer is kept before the global is redirected, so the destructor can put it
        // back.
        m_saved = g_logFile;
        g_logFile = m_log.get();
    }
    // The body runs before the members are destroyed, so the global no longer points at m_log's
    // object when that is deleted.
    ~OwnLog() { g_logFile = m_saved; }
    std::string Text() const { return ReadFileBytes(m_dir + "/Quellor.log"); }

private:
    std::string m_dir;
    std::unique_ptr<CLogFile> m_log;
    CLogFile* m_saved = nullptr;
};

TEST(RepeatedLogLine, FirstLineWrittenThenRepeatsCountedAndTheCountWrittenOncePerInterval)
{
    OwnLog log;
    std::atomic<uint32_t> now{1000};
    {
        // The inner block ends the line's life while the log is still redirected, because its
        // destructor writes the last held count.
        CRepeatedLogLine line("Peer: stray message", [&] { return now.load(); }, 5000);
        EXPECT_TRUE(line.Write("message %d dropped", 1));
        for (int i = 2; i <= 100000; ++i) EXPECT_FALSE(line.Write("message %d dropped", i));
        EXPECT_EQ(line.Held(), 99999u);
        // 4999 after the first write is one short of the interval; 5000 after it is enough.
        now = 1000 + 4999;
        EXPECT_FALSE(line.Write("message %d dropped", 100001));
        now = 1000 + 5000;
        EXPECT_TRUE(line.Write("message %d dropped", 100002));
        EXPECT_EQ(line.Held(), 0u);
        EXPECT_FALSE(line.Write("message %d dropped", 100003));
    }
    const std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "dropped"), 2u) << text;
    EXPECT_NE(text.find("message 1 dropped"), std::string::npos) << text;
    // 100000 is the 99999 repeats of the loop plus call 100001; the line that carries the count is
    // not in it.
    EXPECT_NE(text.find("message 100002 dropped (100000 more like it since)"), std::string::npos) << text;
    // The one held back at the end is counted when the line's owner goes.
    EXPECT_NE(text.find("Peer: stray message: 1 more like it not written"), std::string::npos) << text;
    EXPECT_EQ(CountOf(text, "\n"), 3u) << text;
}

TEST(RepeatedLogLine, IntervalCountsAcrossTheTickWrap)
{
    OwnLog log;
    uint32_t now = 0xFFFFF000u;
    CRepeatedLogLine line("wrap", [&] { return now; }, 5000);
    EXPECT_TRUE(line.Write("a"));
    now += 4000;  // past the wrap, 4 s later
    EXPECT_FALSE(line.Write("a"));
    // The start lies 4096 below the wrap, so this step crosses it: the clock now reads 904, and
    // the unsigned difference to 0xFFFFF000 is still 5000.
    now += 1000;
    EXPECT_TRUE(line.Write("a"));
}

TEST(RepeatedLogLine, LongLineWithItsCountStaysWhole)
{
    OwnLog log;
    uint32_t now = 0;
    const std::string big(3000, 'q');
    {
        CRepeatedLogLine line("long", [&] { return now; }, 10);
        line.Write("%s", big.c_str());
        line.Write("%s", big.c_str());
        now = 10;
        line.Write("%s|%d", big.c_str(), 7);
    }
    // The count comes after 3002 characters of text, so finding it shows that the line was not
    // cut.
    EXPECT_NE(log.Text().find(big + "|7 (1 more like it since)"), std::string::npos);
}

TEST(RepeatedLogLine, WritersOnSeveralThreadsLoseNoCount)
{
    OwnLog log;
    std::atomic<uint32_t> now{0};
    CRepeatedLogLine line("threads", [&] { return now.load(); }, 1000);
    line.Write("first");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) line.Write("again");
        });
    for (std::thread& t : threads) t.join();
    // The clock stands at 0 while the threads write, so the 4 times 10000 repeats are held and
    // none is written.
    EXPECT_EQ(line.Held(), 40000u);
    now = 1000;
    EXPECT_TRUE(line.Write("last"));
    EXPECT_NE(log.Text().find("last (40000 more like it since)"), std::string::npos);
}

}  // namespace
