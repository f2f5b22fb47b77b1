// A hostile or broken control server against a session made through the exports: unsolicited
// list messages that cost no memory, floods of messages that cost the log a handful of lines,
// a master whose name never resolves, a master array with a huge count.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ExportsSession.h"
#include "HostLookup.h"
#include "ProcessState.h"
#include "SessionSlots.h"
#include "TcpSession.h"
#include "VELK_VIEW_SDK.h"
#include "file_util.h"
#include "tree_peer.h"

namespace {

using peers::FrameOf;
using peers::MasterPeer;
using peers::Raw;
using peers::Reply;
using peers::ServerMessage;
using peers::TreePeer;

class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ProcessStartup()); }
    void TearDown() override { ProcessShutdown(); }
};
const testing::Environment* const kLibrary = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

bool WaitUntil(const std::function<bool()>& pred, unsigned ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
constexpr unsigned kEventWaitMs = 30000;

std::string LogText() { return ReadFileBytes("LOG/Quellor.log"); }

// The most memory the process has held so far (Wine: the peak resident size).
size_t PeakMemory()
{
    PROCESS_MEMORY_COUNTERS c;
    ZeroMemory(&c, sizeof c);
    c.cb = sizeof c;
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c));
    return c.PeakWorkingSetSize;
}

// The sessions' clock, moved by the tests.
std::atomic<uint32_t> g_now{100000};

// A session made through the exports and logged in, on a clock of the test's.
class HostilePeer : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        SessionTimings t;
        t.replyWaitMs = 3000;
        t.link.heartbeatPeriodMs = 600000;
        t.link.tick = [] { return g_now.load(); };
        SetSessionTimingsForTest(t);
        master.PointTo("127.0.0.1", tree.Port());
        const char* list[] = {"127.0.0.1"};
        handle = VELK_VIEW_Connect(list, 1, master.Port(), "viewer");
        ASSERT_NE(handle, nullptr);
        SDK_LoginInfo info;
        ASSERT_TRUE(VELK_VIEW_Login(handle, "alice", "secret", &info));
        session = static_cast<CTcpSession*>(handle);
    }
    void TearDown() override
    {
        VELK_VIEW_DisConnect(&handle);
        ResetSessionTimingsForTest();
    }
    // A "1004" behind everything pushed before: once the session has stored it, it has handled
    // all of that.
    void Drain()
    {
        const uint32_t before = session->Notices().nodeResult.Stores();
        ASSERT_TRUE(tree.Push({Reply(ServerMessage(1, "1004", "View-CS", {{"result", "1"}}))}));
        ASSERT_TRUE(WaitUntil([&] { return session->Notices().nodeResult.Stores() > before; }, kEventWaitMs));
    }

    MasterPeer master;
    TreePeer tree;
    void* handle = nullptr;
    CTcpSession* session = nullptr;
};

// A list text of n items "1".
std::string Items(size_t n)
{
    std::string text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) text += i ? ",1" : "1";
    return text;
}

// ------------------------------------------------------------------ memory

struct ListCase {
    const char* label;
    const char* name;
    const char* key;  // the list that drives the parse
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class UnsolicitedList : public HostilePeer, public testing::WithParamInterface<ListCase> {};

// One list message of one megabyte, with half a million records in it: an answer that no query waits
// for is dropped before it is parsed, a kept list keeps its bound. Either way the process holds
// only the message's own copies for a moment, not a hundred megabytes of records.
TEST_P(UnsolicitedList, OfOneMegabyteCostsOnlyAFewMegabytes)
{
    const ListCase& c = GetParam();
    // Just below the largest frame the link takes (1,024,000 bytes).
    const CommandMsg msg = ServerMessage(424242, c.name, "View-CS", {{c.key, Items(490 * 1024)}});
    const std::string frame = FrameOf(msg);
    ASSERT_GT(frame.size(), 1000000u);
    ASSERT_LT(frame.size(), ClientIOCP::kBufferSize);
    Drain();
    const size_t before = PeakMemory();
    ASSERT_TRUE(tree.Push({Raw(frame)}));
    Drain();
    const size_t grown = PeakMemory() - before;
    std::printf("peak memory grew by %u KiB\n", static_cast<unsigned>(grown / 1024));
    EXPECT_LT(grown, 4u * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UnsolicitedList,
    testing::Values(ListCase{"CameraAnswer", "1003", "cameraidlist"}, ListCase{"NodeAnswer", "1002", "nodeidlist"},
                    ListCase{"CameraNotice", "1017", "cameraidlist"}, ListCase{"NodeDetailNotice", "1011", "nodeidlist"},
                    ListCase{"SubUserNotice", "1028", "subuseridlist"}, ListCase{"ModelNotice", "1013", "modelidlist"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

TEST_F(HostilePeer, UnsolicitedAnswerChangesNoListAndKeptListsStopAtTheirBound)
{
    Drain();
    ASSERT_TRUE(tree.Push({Reply(ServerMessage(77, "1003", "View-CS", {{"cameraidlist", Items(10)}})),
                           Reply(ServerMessage(78, "1017", "View-CS", {{"cameraidlist", Items(10000)}})),
                           Reply(ServerMessage(79, "1028", "View-CS", {{"subuseridlist", Items(3)}}))}));
    Drain();
    std::vector<SXTInfo> cameras;
    EXPECT_TRUE(session->CopyCameraList(cameras));
    EXPECT_TRUE(cameras.empty());
    EXPECT_EQ(session->Notices().cameras2.Current().size(), CSessionSlots::kMaxKeptRecords);
    EXPECT_EQ(session->Notices().subUsers.Current().size(), 3u);
    const std::string log = LogText();
    EXPECT_NE(log.find("OnCameraListRet: message 77 \"1003\" answers no waiting request, dropped"), std::string::npos);
    EXPECT_NE(log.find("message 78 \"1017\" keeps its first 4096 records only"), std::string::npos);
}

// ------------------------------------------------------------------ the log

// 100,000 messages without a receiver, then 1,000 without a handler and 1,000 list answers
// that no query waits for: each kind is written once; after the interval the next one is
// written with the count of those held back.
TEST_F(HostilePeer, FloodOfStrayMessagesCostsTheLogAHandfulOfLines)
{
    Drain();
    // Short documents, so that the link reads the flood in a few seconds.
    std::string flood;
    for (int i = 0; i < 100000; ++i) {
        const std::string doc = "<c><id>" + std::to_string(i) + "</id><name>2001</name><type>Other</type></c>";
        flood += peers::FrameWithLength(static_cast<uint32_t>(doc.size() + 2), doc) + std::string(1, '\0');
    }
    std::string others;
    for (int i = 0; i < 1000; ++i) {
        others += FrameOf(ServerMessage(i, "1999", "View-CS", {}));
        others += FrameOf(ServerMessage(i, "1003", "View-CS", {{"cameraidlist", "c1"}}));
    }
    ASSERT_TRUE(tree.Push({Raw(flood), Raw(others)}));
    Drain();
    g_now += 5000;
    ASSERT_TRUE(tree.Push({Reply(ServerMessage(100000, "2001", "Other", {})),
                           Reply(ServerMessage(1000, "1999", "View-CS", {})),
                           Reply(ServerMessage(1000, "1003", "View-CS", {{"cameraidlist", "c1"}}))}));
    Drain();
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "has no receiver, dropped"), 2u);
    EXPECT_NE(log.find("message 0 \"2001\" of type \"Other\" has no receiver, dropped\r\n"), std::string::npos);
    EXPECT_NE(log.find("message 100000 \"2001\" of type \"Other\" has no receiver, dropped (99999 more like it since)"),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_EQ(CountOf(log, "\"1999\" has no handler, dropped"), 2u);
    EXPECT_NE(log.find("(999 more like it since)"), std::string::npos);
    EXPECT_EQ(CountOf(log, "\"1003\" answers no waiting request, dropped"), 2u);
    EXPECT_LT(CountOf(log, "\n"), 100u) << "a handful of lines, not one per message";
}

// ------------------------------------------------------------------ name lookup

HANDLE g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
bool NeverAnswers(const char* host, in_addr* address)
{
    if (std::string(host) == "master.hang") {
        WaitForSingleObject(g_release, 60000);
        return false;
    }
    return SystemHostLookup(host, address);
}

class UnansweredLookup : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        ResetEvent(g_release);
        SetHostLookupForTest(&NeverAnswers);
        master.PointTo("127.0.0.1", tree.Port());
    }
    void TearDown() override
    {
        if (handle) VELK_VIEW_DisConnect(&handle);
        SetEvent(g_release);
        EXPECT_TRUE(WaitUntil([] { return PendingHostLookups() == 0; }, kEventWaitMs));
        SetHostLookupForTest(nullptr);
    }
    MasterPeer master;
    TreePeer tree;
    void* handle = nullptr;
};

// The real connect bound (5 s) applies to the lookup: Connect returns, and goes on to the next
// master when there is one.
TEST_F(UnansweredLookup, ConnectThroughAMasterWhoseNameNeverResolvesReturnsWithinItsBound)
{
    const char* hanging[] = {"master.hang"};
    std::atomic<bool> returned{false};
    auto begin = std::chrono::steady_clock::now();
    std::thread connecting([&] {
        EXPECT_EQ(VELK_VIEW_Connect(hanging, 1, master.Port(), "viewer"), nullptr);
        returned = true;
    });
    // Meanwhile the API lock is free: another export that takes it returns at once.
    ASSERT_TRUE(WaitUntil([] { return PendingHostLookups() >= 1; }, kEventWaitMs));
    int32_t count = 0;
    EXPECT_FALSE(VELK_VIEW_GetNodeInfo(nullptr, "u", "1", &count));
    EXPECT_FALSE(returned.load()) << "the lookup is still under way";
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 15000)) << "the bound is 5 s";
    connecting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    EXPECT_NE(LogText().find("LookupHost: master.hang did not resolve within 5000 ms"), std::string::npos);

    const char* two[] = {"master.hang", "127.0.0.1"};
    begin = std::chrono::steady_clock::now();
    handle = VELK_VIEW_Connect(two, 2, master.Port(), "viewer");
    EXPECT_NE(handle, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    EXPECT_EQ(master.FramesNamed(CMD_GET_SVR_INFO).size(), 1u);
}

// ------------------------------------------------------------------ the master array

// A count far beyond the array's length over readable memory: at most kMaxMasterEntries
// entries are looked at, each unusable one costing one line.
TEST(MasterArray, HugeCountLooksAtABoundedNumberOfEntries)
{
    std::vector<const char*> entries(200000, nullptr);
    entries[kMaxMasterEntries + 5] = "127.0.0.1";
    EXPECT_EQ(VELK_VIEW_Connect(entries.data(), 0x7FFFFFFF, 1, "viewer"), nullptr);
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "is not a server address, skipped"), kMaxMasterEntries);
    EXPECT_NE(log.find("entries after the first 64 of the master array are not looked at"), std::string::npos);
}

}  // namespace
