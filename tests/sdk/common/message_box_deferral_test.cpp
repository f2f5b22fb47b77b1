// Message boxes asked for under a lock inside a deferral show once the outermost deferral ends:
// in order, with their texts and captions, and with the lock free while they are up.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "UiSeam.h"

namespace {

struct Shown {
    std::string text;
    std::string caption;
    bool nullCaption;
    bool lockFree;  // another thread could take the test's lock while the box was up
};

CRITICAL_SECTION g_lock;
std::vector<Shown> g_shown;

int WINAPI Hook(HWND, const char* text, const char* caption, UINT)
{
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (TryEnterCriticalSection(&g_lock)) {
            taken = true;
            LeaveCriticalSection(&g_lock);
        }
    });
    other.join();
    g_shown.push_back(Shown{text ? text : "", caption ? caption : "", caption == nullptr, taken.load()});
    return IDCANCEL;
}

class Deferral : public testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&g_lock);
        g_shown.clear();
        VelkSetMessageBoxHook(&Hook);
    }
    void TearDown() override
    {
        VelkSetMessageBoxHook(nullptr);
        DeleteCriticalSection(&g_lock);
    }
};

TEST_F(Deferral, WithoutADeferralTheBoxShowsAtOnce)
{
    EnterCriticalSection(&g_lock);
    EXPECT_EQ(SdkMessageBox(nullptr, "now", "cap", MB_OK), IDCANCEL);
    LeaveCriticalSection(&g_lock);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_FALSE(g_shown[0].lockFree);
}

TEST_F(Deferral, BoxesAskedUnderALockShowInOrderAfterTheOutermostDeferral)
{
    {
        MessageBoxDeferral outer;
        {
            MessageBoxDeferral inner;
            EnterCriticalSection(&g_lock);
            EXPECT_EQ(SdkMessageBox(nullptr, "解码器初始化失败！", "VELK_VIEW_SDK", MB_OK), IDOK);
            LeaveCriticalSection(&g_lock);
        }
        EXPECT_TRUE(g_shown.empty()) << "shown before the outermost deferral ended";
        EnterCriticalSection(&g_lock);
        SdkMessageBox(nullptr, "CAudioPlay::Play new erorr 1", "", MB_OK);
        SdkMessageBox(nullptr, "no caption", nullptr, MB_OK);
        // The outermost deferral ends after the lock: its guard was declared later.
        LeaveCriticalSection(&g_lock);
        EXPECT_TRUE(g_shown.empty());
    }
    ASSERT_EQ(g_shown.size(), 3u);
    EXPECT_EQ(g_shown[0].text, "解码器初始化失败！");
    EXPECT_EQ(g_shown[0].caption, "VELK_VIEW_SDK");
    EXPECT_EQ(g_shown[1].text, "CAudioPlay::Play new erorr 1");
    EXPECT_EQ(g_shown[1].caption, "");
    EXPECT_FALSE(g_shown[1].nullCaption);
    EXPECT_EQ(g_shown[2].text, "no caption");
    EXPECT_TRUE(g_shown[2].nullCaption);
    for (const Shown& s : g_shown) EXPECT_TRUE(s.lockFree) << s.text;

    // A later deferral starts empty.
    g_shown.clear();
    { MessageBoxDeferral again; }
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(Deferral, DeferralsAreOfTheirOwnThread)
{
    MessageBoxDeferral here;
    std::thread other([] { SdkMessageBox(nullptr, "other thread", "c", MB_OK); });
    other.join();
    ASSERT_EQ(g_shown.size(), 1u) << "a deferral of another thread held the box back";
    EXPECT_EQ(g_shown[0].text, "other thread");
}

}  // namespace
