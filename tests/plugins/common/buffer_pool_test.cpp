// Byte buffer growth and the buffer pool between a producer and a consumer thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommonLog.h"
#include "KorvexBuffer.h"

namespace {

std::vector<std::wstring> g_logLines;
void CaptureLog(const wchar_t* line) { g_logLines.push_back(line); }

struct LogCapture {
    LogCapture() { g_logLines.clear(); SetCommonLogSink(&CaptureLog); }
    ~LogCapture() { SetCommonLogSink(nullptr); }
};

std::vector<uint8_t> Pattern(uint32_t length, uint8_t seed)
{
    std::vector<uint8_t> v(length);
    for (uint32_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

}  // namespace

struct GrowthCase {
    uint32_t initial;
    std::vector<uint32_t> blocks;     // SetData lengths in order
    std::vector<uint32_t> capacities;  // capacity after each
};

class KorvexBufferGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(KorvexBufferGrowth, GrowsToTheLargestBlockAndNeverShrinks)
{
    const GrowthCase& c = GetParam();
    KorvexBuffer b(c.initial);
    EXPECT_EQ(c.initial, b.GetCapacity());
    EXPECT_EQ(0u, b.GetLength());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        std::vector<uint8_t> data = Pattern(c.blocks[i], static_cast<uint8_t>(i));
        ASSERT_EQ(1, b.SetData(data.data(), c.blocks[i]));
        EXPECT_EQ(c.capacities[i], b.GetCapacity()) << "block " << i;
        ASSERT_EQ(c.blocks[i], b.GetLength());
        if (c.blocks[i]) {
            EXPECT_EQ(0, std::memcmp(data.data(), b.GetData(), c.blocks[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KorvexBufferGrowth,
    testing::Values(GrowthCase{100, {150, 80}, {150, 150}},
                    GrowthCase{100, {100, 99, 0}, {100, 100, 100}},
                    GrowthCase{0, {1, 4096, 10}, {1, 4096, 4096}},
                    GrowthCase{100, {101, 65536, 65535}, {101, 65536, 65536}}));

TEST(KorvexBufferTest, SetLengthIsStoredUnchecked)
{
    KorvexBuffer b(100);
    b.SetLength(5000);
    EXPECT_EQ(5000u, b.GetLength());
    EXPECT_EQ(100u, b.GetCapacity());
}

TEST(KorvexBufferTest, GetBufferGrowsAndReturnsTheStorage)
{
    KorvexBuffer b(16);
    uint8_t* p = b.GetBuffer(8);
    EXPECT_EQ(p, b.GetData());
    EXPECT_EQ(16u, b.GetCapacity());
    p = b.GetBuffer(200);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(200u, b.GetCapacity());
    std::memset(p, 0xAB, 200);  // the whole capacity is writable
    EXPECT_EQ(p, b.GetData());
}

// A block that cannot be allocated (4 GiB less one in a 32-bit process) fails cleanly: no storage,
// capacity 0, and no stale length that would describe the lost storage.
TEST(KorvexBufferTest, FailedGrowthLeavesAnEmptyBufferAndLogs)
{
    LogCapture log;
    KorvexBuffer b(100);
    std::vector<uint8_t> small = Pattern(50, 1);
    ASSERT_EQ(1, b.SetData(small.data(), 50));
    EXPECT_EQ(0, b.Reserve(0xFFFFFFFFu));
    EXPECT_EQ(0u, b.GetCapacity());
    EXPECT_EQ(nullptr, b.GetData());
    EXPECT_EQ(0u, b.GetLength());
    ASSERT_FALSE(g_logLines.empty());
    EXPECT_NE(std::wstring::npos, g_logLines.back().find(L"4294967295"));
    // The buffer is usable again for the next block.
    ASSERT_EQ(1, b.SetData(small.data(), 50));
    EXPECT_EQ(50u, b.GetCapacity());
    EXPECT_EQ(0, std::memcmp(small.data(), b.GetData(), 50));
}

TEST(KorvexBufferTest, SetDataWithNullSourceIsRefused)
{
    KorvexBuffer b(10);
    std::vector<uint8_t> data = Pattern(4, 9);
    ASSERT_EQ(1, b.SetData(data.data(), 4));
    EXPECT_EQ(0, b.SetData(nullptr, 8));
    EXPECT_EQ(4u, b.GetLength());
    EXPECT_EQ(1, b.SetData(nullptr, 0));
    EXPECT_EQ(0u, b.GetLength());
}

TEST(KorvexBufferPoolTest, HandsOutTenFreeBuffersThenTheEleventhWaits)
{
    KorvexBufferPool pool;
    std::vector<KorvexBuffer*> taken;
    for (int i = 0; i < 10; ++i) {
        KorvexBuffer* b = pool.GetFreeBuffer();
        ASSERT_NE(nullptr, b) << i;
        EXPECT_EQ(100u, b->GetCapacity());
        for (KorvexBuffer* t : taken) EXPECT_NE(t, b);
        taken.push_back(b);
    }
    std::atomic<KorvexBuffer*> eleventh{nullptr};
    std::atomic<bool> returned{false};
    HANDLE started = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::thread producer([&] {
        SetEvent(started);
        eleventh = pool.GetFreeBuffer();
        returned = true;
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started, 10000));
    Sleep(200);
    EXPECT_FALSE(returned.load());  // all ten are out: it waits
    ASSERT_TRUE(pool.PutFreeBuffer(taken[3]));
    producer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(taken[3], eleventh.load());
    CloseHandle(started);
}

TEST(KorvexBufferPoolTest, StopReleasesAWaitingProducer)
{
    KorvexBufferPool pool;
    for (int i = 0; i < 10; ++i) ASSERT_NE(nullptr, pool.GetFreeBuffer());
    std::atomic<int> result{-1};
    std::thread producer([&] { result = pool.GetFreeBuffer() == nullptr ? 1 : 0; });
    Sleep(100);
    pool.Stop();
    producer.join();
    EXPECT_EQ(1, result.load());
}

TEST(KorvexBufferPoolTest, ProducersWaitOnAFullPoolIsBounded)
{
    KorvexBufferPool pool;
    KorvexBuffer* taken[10];
    for (int i = 0; i < 10; ++i) ASSERT_NE(nullptr, taken[i] = pool.GetFreeBuffer());
    // No buffer comes free: the bounded wait ends empty-handed (the block is the caller's to drop).
    EXPECT_EQ(nullptr, pool.GetFreeBuffer(50));
    // One that comes free within the bound is handed out.
    std::thread consumer([&] {
        Sleep(50);
        pool.PutFreeBuffer(taken[4]);
    });
    EXPECT_EQ(taken[4], pool.GetFreeBuffer(20000));
    consumer.join();
    // The pool still counts right: the next bounded wait is empty again.
    EXPECT_EQ(nullptr, pool.GetFreeBuffer(10));
}

TEST(KorvexBufferPoolTest, StopReleasesAWaitingConsumer)
{
    KorvexBufferPool pool;
    std::atomic<int> result{-1};
    std::thread consumer([&] { result = pool.GetFilledBuffer() == nullptr ? 1 : 0; });
    Sleep(100);
    pool.Stop();
    consumer.join();
    EXPECT_EQ(1, result.load());
}

TEST(KorvexBufferPoolTest, AfterStopBothSidesGetNullEvenWithBuffersQueued)
{
    KorvexBufferPool pool;
    KorvexBuffer* b = pool.GetFreeBuffer();
    ASSERT_NE(nullptr, b);
    ASSERT_TRUE(pool.PutFilledBuffer(b));
    pool.Stop();
    EXPECT_EQ(nullptr, pool.GetFilledBuffer());
    EXPECT_EQ(nullptr, pool.GetFreeBuffer());
}

TEST(KorvexBufferPoolTest, FilledBuffersComeOutOldestFirst)
{
    KorvexBufferPool pool;
    std::vector<KorvexBuffer*> order;
    for (int i = 0; i < 10; ++i) {
        KorvexBuffer* b = pool.GetFreeBuffer();
        ASSERT_NE(nullptr, b);
        uint8_t v = static_cast<uint8_t>(i);
        ASSERT_EQ(1, b->SetData(&v, 1));
        ASSERT_TRUE(pool.PutFilledBuffer(b));
        order.push_back(b);
    }
    for (int i = 0; i < 10; ++i) {
        KorvexBuffer* b = pool.GetFilledBuffer();
        ASSERT_EQ(order[i], b);
        EXPECT_EQ(i, b->GetData()[0]);
        ASSERT_TRUE(pool.PutFreeBuffer(b));
    }
}

TEST(KorvexBufferPoolTest, NullOrForeignBuffersAreRefusedAndLogged)
{
    LogCapture log;
    KorvexBufferPool pool;
    EXPECT_FALSE(pool.PutFilledBuffer(nullptr));
    EXPECT_FALSE(pool.PutFreeBuffer(nullptr));
    ASSERT_EQ(2u, g_logLines.size());
    EXPECT_NE(std::wstring::npos, g_logLines[0].find(L"PutFilledBuffer"));
    // The free list is full already: an eleventh buffer has no place and is refused.
    KorvexBuffer foreign(10);
    EXPECT_FALSE(pool.PutFreeBuffer(&foreign));
    EXPECT_EQ(3u, g_logLines.size());
    // The pool's own counts are untouched: ten free buffers, then none.
    for (int i = 0; i < 10; ++i) {
        KorvexBuffer* b = pool.GetFreeBuffer();
        ASSERT_NE(nullptr, b);
        EXPECT_NE(&foreign, b);
    }
}

// A producer thread sends numbered blocks of varying sizes; a consumer thread checks every byte.
// Nothing is lost, the order is kept, and the pool never holds more than its ten buffers.
struct FlowCase {
    int blocks;
    uint32_t maxSize;
    int consumerSleepEvery;  // 0: never
};

class KorvexPoolFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(KorvexPoolFlow, EveryBlockArrivesIntactAndInOrder)
{
    const FlowCase c = GetParam();
    KorvexBufferPool pool;
    std::atomic<int> outstanding{0};  // buffers taken by the producer and not yet given back
    std::atomic<int> maxOutstanding{0};
    std::atomic<int> producerFailures{0};

    auto sizeOf = [&](int i) { return 1 + static_cast<uint32_t>((i * 2654435761u) % c.maxSize); };

    std::thread producer([&] {
        for (int i = 0; i < c.blocks; ++i) {
            KorvexBuffer* b = pool.GetFreeBuffer();
            if (!b) { ++producerFailures; return; }
            int now = ++outstanding;
            int seen = maxOutstanding.load();
            while (now > seen && !maxOutstanding.compare_exchange_weak(seen, now)) {}
            uint32_t len = sizeOf(i);
            std::vector<uint8_t> data = Pattern(len, static_cast<uint8_t>(i));
            std::memcpy(data.data(), &i, sizeof i < len ? sizeof i : len);
            if (!b->SetData(data.data(), len)) { ++producerFailures; pool.PutFreeBuffer(b); return; }
            pool.PutFilledBuffer(b);
        }
    });

    int received = 0;
    int mismatches = 0;
    std::thread consumer([&] {
        for (int i = 0; i < c.blocks; ++i) {
            KorvexBuffer* b = pool.GetFilledBuffer();
            if (!b) return;
            uint32_t len = sizeOf(i);
            std::vector<uint8_t> expect = Pattern(len, static_cast<uint8_t>(i));
            std::memcpy(expect.data(), &i, sizeof i < len ? sizeof i : len);
            if (b->GetLength() != len || std::memcmp(expect.data(), b->GetData(), len) != 0)
                ++mismatches;
            ++received;
            --outstanding;
            pool.PutFreeBuffer(b);
            if (c.consumerSleepEvery && i % c.consumerSleepEvery == 0) Sleep(1);
        }
    });

    producer.join();
    consumer.join();
    EXPECT_EQ(0, producerFailures.load());
    EXPECT_EQ(c.blocks, received);
    EXPECT_EQ(0, mismatches);
    EXPECT_LE(maxOutstanding.load(), 10);
    EXPECT_GE(maxOutstanding.load(), 1);
    // A slow consumer makes the producer use every buffer and then wait for one.
    if (c.consumerSleepEvery) {
        EXPECT_EQ(10, maxOutstanding.load());
    }
    // Every buffer is free again.
    for (int i = 0; i < 10; ++i) ASSERT_NE(nullptr, pool.GetFreeBuffer()) << i;
}

INSTANTIATE_TEST_SUITE_P(Flows, KorvexPoolFlow,
                         testing::Values(FlowCase{2000, 64, 0}, FlowCase{500, 8192, 0},
                                         FlowCase{300, 2000, 7}));
