// A view whose monitor thread cannot be made: the start fails with status event (1, -1) on the
// calling thread, the view is no longer in use, and nothing is left started.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "RealPlay.h"

namespace {

HANDLE WINAPI NoThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

struct StatusCall {
    void* handle;
    int32_t event, value;
    DWORD thread;
};
std::vector<StatusCall> g_calls;

void __stdcall RecordStatus(uint32_t, void* handle, int32_t event, int32_t value)
{
    g_calls.push_back({handle, event, value, GetCurrentThreadId()});
}

TEST(RealPlayStart, MonitorThreadThatCannotBeMadeGivesStatusOneMinusOne)
{
    RealPlayTimings t;
    t.createThread = &NoThread;
    CRealPlay view(t);
    ASSERT_TRUE(view.IsValid());
    g_calls.clear();
    view.SetStatusCallback(&RecordStatus, 5);
    view.SetUsed(1);
    view.SetServer("127.0.0.1", 1);
    view.InitPlayParam(CRealPlay::kPlayoutLimit);
    EXPECT_FALSE(view.StartPlay());
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].event, 1);
    EXPECT_EQ(g_calls[0].value, -1);
    EXPECT_EQ(g_calls[0].thread, GetCurrentThreadId());
    EXPECT_EQ(view.IsUsed(), 0);
    EXPECT_FALSE(view.IsStarted());
}

}  // namespace
