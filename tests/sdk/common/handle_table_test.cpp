// Generation-checked handles: a value kept after its close or after a new hand-out is refused,
// a reused entry moves to a new value, foreign and null values are refused, and a block table
// gives committed memory at the value and takes it back at the close.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "HandleTable.h"

namespace {

int g_objects[4];

bool IsCommitted(const void* p)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(p, &mbi, sizeof mbi) == 0) return false;
    return mbi.State == MEM_COMMIT;
}

// Both kinds of table: names only, and blocks the objects are built in.
class HandleTableKinds : public ::testing::TestWithParam<size_t> {
};

TEST_P(HandleTableKinds, AValueKeptAfterItsCloseIsRefused)
{
    HandleTable table(GetParam(), 8);
    void* h = table.Open(&g_objects[0]);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(table.Find(h), &g_objects[0]);
    EXPECT_TRUE(table.Close(h));
    EXPECT_EQ(table.Find(h), nullptr);
    EXPECT_FALSE(table.Close(h)) << "a second close of the same value";
    EXPECT_FALSE(table.Bind(h, &g_objects[1]));
    EXPECT_EQ(table.Renew(h), nullptr);
    EXPECT_EQ(table.Find(h), nullptr);
}

TEST_P(HandleTableKinds, AReusedEntryHasANewValueAndTheOldOneStaysRefused)
{
    HandleTable table(GetParam(), 8);
    void* first = table.Open(&g_objects[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(table.Close(first));
    void* second = table.Open(&g_objects[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(table.EntryCount(), 1u) << "the closed entry is taken up again";
    EXPECT_NE(second, first);
    EXPECT_EQ(table.Find(second), &g_objects[1]);
    EXPECT_EQ(table.Find(first), nullptr) << "the earlier generation names nothing";
    EXPECT_FALSE(table.Close(first)) << "a stale close must not close the new generation";
    EXPECT_EQ(table.Find(second), &g_objects[1]);
}

TEST_P(HandleTableKinds, ARenewMovesTheValueOfAnOpenEntry)
{
    HandleTable table(GetParam(), 8);
    void* first = table.Open(&g_objects[2]);
    ASSERT_NE(first, nullptr);
    void* second = table.Renew(first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(table.Find(second), &g_objects[2]);
    EXPECT_EQ(table.Find(first), nullptr);
    EXPECT_EQ(table.Renew(first), nullptr);
    EXPECT_TRUE(table.Close(second));
}

TEST_P(HandleTableKinds, ForeignAndNullValuesAreRefused)
{
    HandleTable table(GetParam(), 8);
    void* h = table.Open(&g_objects[0]);
    ASSERT_NE(h, nullptr);
    int local = 0;
    const std::vector<const void*> foreign = {
        nullptr, &local, &g_objects[0], static_cast<const char*>(h) + 1, static_cast<const char*>(h) - 1,
        // The same entry's range at a position of no generation yet.
        static_cast<const char*>(h) + (GetParam() == 0 ? 3 : 3 * 4096)};
    for (const void* v : foreign) {
        EXPECT_EQ(table.Find(v), nullptr) << v;
        EXPECT_FALSE(table.Close(v)) << v;
        EXPECT_EQ(table.Renew(v), nullptr) << v;
    }
    EXPECT_EQ(table.Find(h), &g_objects[0]) << "the refusals changed nothing";
    HandleTable other(GetParam(), 8);
    void* o = other.Open(&g_objects[1]);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(table.Find(o), nullptr) << "a value of another table";
    EXPECT_EQ(other.Find(h), nullptr);
}

TEST_P(HandleTableKinds, AValueComesBackOnlyAfterAllGenerationsOfItsEntry)
{
    const uint32_t generations = 4;
    HandleTable table(GetParam(), generations);
    void* first = table.Open(&g_objects[0]);
    ASSERT_NE(first, nullptr);
    std::set<void*> seen = {first};
    void* h = first;
    for (uint32_t i = 1; i < generations; ++i) {
        ASSERT_TRUE(table.Close(h));
        h = table.Open(&g_objects[0]);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(seen.insert(h).second) << "value " << h << " came back after " << i << " openings";
    }
    ASSERT_TRUE(table.Close(h));
    EXPECT_EQ(table.Open(&g_objects[0]), first) << "the range holds this many generations";
    EXPECT_EQ(table.EntryCount(), 1u);
}

TEST_P(HandleTableKinds, OpenEntriesHaveValuesOfTheirOwnAndClosedOnesAreReusedOldestFirst)
{
    HandleTable table(GetParam(), 16);
    void* a = table.Open(&g_objects[0]);
    void* b = table.Open(&g_objects[1]);
    void* c = table.Open(&g_objects[2]);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(table.EntryCount(), 3u);
    EXPECT_EQ(table.Find(a), &g_objects[0]);
    EXPECT_EQ(table.Find(b), &g_objects[1]);
    EXPECT_EQ(table.Find(c), &g_objects[2]);
    ASSERT_TRUE(table.Close(b));
    ASSERT_TRUE(table.Close(a));
    EXPECT_EQ(table.OpenCount(), 1u);
    // b's entry was closed first: it is taken up first, at its next position.
    void* d = table.Open(&g_objects[3]);
    ASSERT_NE(d, nullptr);
    const size_t stride = GetParam() == 0 ? 1 : 4096;
    EXPECT_EQ(static_cast<char*>(d), static_cast<char*>(b) + stride);
    EXPECT_EQ(table.EntryCount(), 3u);
    EXPECT_EQ(table.Find(a), nullptr);
    EXPECT_EQ(table.Find(b), nullptr);
    EXPECT_EQ(table.Find(c), &g_objects[2]);
    EXPECT_EQ(table.Find(d), &g_objects[3]);
}

TEST_P(HandleTableKinds, AnEntryOpenedWithoutObjectIsFoundOnlyOnceBound)
{
    HandleTable table(GetParam(), 8);
    void* h = table.Open(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(table.Find(h), nullptr);
    EXPECT_EQ(table.OpenCount(), 1u) << "open all the same";
    EXPECT_TRUE(table.Bind(h, h));
    EXPECT_EQ(table.Find(h), h);
    EXPECT_TRUE(table.Close(h));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandleTableKinds, ::testing::Values(size_t{0}, size_t{100}));

TEST(HandleTable, NameValuesHaveNoMemoryBehindThem)
{
    HandleTable table(0, 64);
    void* h = table.Open(&g_objects[0]);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsCommitted(h));
    void* next = table.Renew(h);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(static_cast<char*>(next), static_cast<char*>(h) + 1);
    EXPECT_FALSE(IsCommitted(next));
}

TEST(HandleTable, ABlockIsCommittedWhileItsEntryIsOpenAndGivenBackAtTheClose)
{
    const size_t size = 3 * 4096 + 10;
    HandleTable table(size, 4);
    char* block = static_cast<char*>(table.Open(nullptr));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u) << "blocks are page aligned";
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[size - 1], 0x5A);
    EXPECT_TRUE(IsCommitted(block + size - 1));
    char* renewed = static_cast<char*>(table.Renew(block));
    ASSERT_NE(renewed, nullptr);
    EXPECT_TRUE(IsCommitted(renewed + size - 1));
    EXPECT_FALSE(IsCommitted(block)) << "the block of the earlier generation is given back";
    std::memset(renewed, 0, size);
    ASSERT_TRUE(table.Close(renewed));
    EXPECT_FALSE(IsCommitted(renewed));
    EXPECT_FALSE(IsCommitted(renewed + size - 1));
    char* again = static_cast<char*>(table.Open(nullptr));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, renewed);
    EXPECT_TRUE(IsCommitted(again));
    EXPECT_EQ(again[0], 0) << "fresh committed memory";
}

TEST(HandleTable, ThreadsOpeningAndClosingAtOnceNeverShareALiveValue)
{
    HandleTable table(0, 1024);
    const int kThreads = 6;
    const int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&table, &mismatches, t] {
            int mine = t;
            for (int i = 0; i < kRounds; ++i) {
                void* h = table.Open(&mine);
                if (h == nullptr || table.Find(h) != &mine) ++mismatches[t];
                if (!table.Close(h)) ++mismatches[t];
                if (table.Find(h) == &mine) ++mismatches[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_EQ(table.OpenCount(), 0u);
    EXPECT_LE(table.EntryCount(), static_cast<size_t>(kThreads));
}

}  // namespace
