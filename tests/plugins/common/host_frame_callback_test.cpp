// The host frame callback pair: taken under its lock and called outside it, Set and Release
// wait (bounded, logged when the bound runs out) for a call on another thread and never for one
// on their own thread, and a call whose owner went away meanwhile is told so.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CommonLog.h"
#include "HostFrameCallback.h"

namespace {

std::vector<std::wstring> g_lines;
void Collect(const wchar_t* line) { g_lines.push_back(line); }

struct Probe {
    HANDLE entered = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE release = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::atomic<int> calls{0};
    std::function<void()> inside;
    ~Probe()
    {
        CloseHandle(entered);
        CloseHandle(release);
    }
};

void __stdcall Blocking(const OstrelFrame*, void* user)
{
    Probe* p = static_cast<Probe*>(user);
    ++p->calls;
    SetEvent(p->entered);
    WaitForSingleObject(p->release, 30000);
}

void __stdcall Inside(const OstrelFrame*, void* user)
{
    Probe* p = static_cast<Probe*>(user);
    ++p->calls;
    if (p->inside) p->inside();
}

OstrelFrame Frame()
{
    OstrelFrame f = {};
    f.size = sizeof f;
    return f;
}

TEST(HostFrameCallback, SetWaitsForACallOnAnotherThreadUntilItEnds)
{
    CHostFrameCallback slot(30000);
    Probe p;
    slot.Set(&Blocking, &p);
    std::thread deliverer([&] { EXPECT_TRUE(slot.Deliver(Frame())); });
    ASSERT_EQ(WaitForSingleObject(p.entered, 10000), WAIT_OBJECT_0);
    std::atomic<bool> setReturned{false};
    std::thread setter([&] {
        slot.Set(nullptr, nullptr);
        setReturned = true;
    });
    Sleep(200);
    EXPECT_FALSE(setReturned) << "Set returned while the old callback still ran";
    SetEvent(p.release);
    setter.join();
    deliverer.join();
    EXPECT_TRUE(setReturned);
    EXPECT_TRUE(slot.Deliver(Frame()));
    EXPECT_EQ(p.calls, 1) << "the cleared callback was called";
}

TEST(HostFrameCallback, AWaitThatRunsOutIsLoggedAndTheLateCallIsToldItsOwnerIsGone)
{
    g_lines.clear();
    SetCommonLogSink(&Collect);
    Probe p;
    std::atomic<int> result{-1};
    std::thread deliverer;
    {
        CHostFrameCallback slot(100);
        slot.Set(&Blocking, &p);
        deliverer = std::thread([&] { result = slot.Deliver(Frame()) ? 1 : 0; });
        ASSERT_EQ(WaitForSingleObject(p.entered, 10000), WAIT_OBJECT_0);
        slot.Release();  // gives up after 100 ms; the slot then goes
    }
    SetEvent(p.release);
    deliverer.join();
    SetCommonLogSink(nullptr);
    EXPECT_EQ(result, 0) << "the late call was not told that its owner is gone";
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find(L"host frame callback still running after 100 ms"), std::wstring::npos);
}

TEST(HostFrameCallback, SetAndReleaseFromInsideTheCallbackDoNotWaitForThemselves)
{
    Probe p;
    CHostFrameCallback* slot = new CHostFrameCallback(30000);
    slot->Set(&Inside, &p);
    HANDLE done = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::atomic<int> first{-1}, second{-1};
    std::thread deliverer([&] {
        p.inside = [&] { slot->Set(&Inside, &p); };  // the host sets its callback again from inside
        first = slot->Deliver(Frame()) ? 1 : 0;
        p.inside = [&] {
            delete slot;  // and destroys the owner from inside
        };
        second = slot->Deliver(Frame()) ? 1 : 0;
        SetEvent(done);
    });
    const bool ended = WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
    if (!ended) {
        deliverer.detach();
        FAIL() << "a call from inside the callback waited for the callback itself";
    }
    deliverer.join();
    CloseHandle(done);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0) << "the call did not learn that its owner was destroyed inside it";
    EXPECT_EQ(p.calls, 2);
}

}  // namespace
