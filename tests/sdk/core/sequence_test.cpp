#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "Sequence.h"

TEST(NextSequence, CountsUpFromOneAndWrapsToZero)
{
    SetSequenceForTest(0);
    EXPECT_EQ(NextSequence(), 1);
    EXPECT_EQ(NextSequence(), 2);
    SetSequenceForTest(2147483646);
    EXPECT_EQ(NextSequence(), 2147483647);
    EXPECT_EQ(NextSequence(), 0);
    EXPECT_EQ(NextSequence(), 1);
}

TEST(NextSequence, TwoThreadsNeverReceiveTheSameId)
{
    SetSequenceForTest(2147483647 - 5000);
    std::vector<int32_t> ids[4];
    std::vector<std::thread> threads;
    for (auto& out : ids)
        threads.emplace_back([&out] {
            for (int i = 0; i < 5000; ++i) out.push_back(NextSequence());
        });
    for (auto& t : threads) t.join();
    std::set<int32_t> all;
    for (auto& out : ids) all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 20000u);
    EXPECT_TRUE(all.count(0));
    EXPECT_TRUE(all.count(2147483647));
}
