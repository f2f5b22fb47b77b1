// Message boxes asked for under a lock inside a deferral show once the outermost deferral ends:
// in order, with their texts and captions, and with the lock free while they are up (the real
// boxes, seen and answered by the test support's watcher).
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UiSeam.h"
#include "message_box_watcher.h"

namespace {

struct Shown {
    std::string text;
    std::string caption;
    bool lockFree;  // another thread could take the test's lock while the box was up
};

CRITICAL_SECTION g_lock;
std::mutex g_shownLock;
std::vector<Shown> g_shown;

std::vector<Shown> ShownBoxes()
{
    std::lock_guard<std::mutex> g(g_shownLock);
    return g_shown;
}

// Runs on the watcher's thread while a box is up, before it is answered.
void OnBox(const boxwatch::ShownBox& box)
{
    bool taken = false;
    if (TryEnterCriticalSection(&g_lock)) {
        taken = true;
        LeaveCriticalSection(&g_lock);
    }
    std::lock_guard<std::mutex> g(g_shownLock);
    g_shown.push_back(Shown{box.textA, box.captionA, taken});
}

class Deferral : public testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&g_lock);
        Watch(IDOK);
    }
    void TearDown() override
    {
        watcher.reset();
        DeleteCriticalSection(&g_lock);
    }
    // A fresh watcher that answers each box with the given button.
    void Watch(int answer)
    {
        watcher.reset();
        g_shown.clear();
        boxwatch::MessageBoxWatcher::Options options;
        options.answer = answer;
        options.onBox = &OnBox;
        watcher = std::make_unique<boxwatch::MessageBoxWatcher>(options);
    }
    // The caption the system gives a box shown without one.
    std::string DefaultCaption()
    {
        MessageBoxA(nullptr, "reference", nullptr, MB_OK);
        std::vector<Shown> shown = ShownBoxes();
        g_shown.clear();
        return shown.size() == 1 ? shown[0].caption : std::string();
    }

    std::unique_ptr<boxwatch::MessageBoxWatcher> watcher;
};

TEST_F(Deferral, WithoutADeferralTheBoxShowsAtOnce)
{
    Watch(IDCANCEL);
    EnterCriticalSection(&g_lock);
    EXPECT_EQ(SdkMessageBox(nullptr, "now", "cap", MB_OKCANCEL), IDCANCEL);
    LeaveCriticalSection(&g_lock);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_FALSE(g_shown[0].lockFree);
}

TEST_F(Deferral, BoxesAskedUnderALockShowInOrderAfterTheOutermostDeferral)
{
    const std::string defaultCaption = DefaultCaption();
    ASSERT_FALSE(defaultCaption.empty());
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
    EXPECT_EQ(g_shown[2].text, "no caption");
    EXPECT_EQ(g_shown[2].caption, defaultCaption) << "shown with a caption where none was given";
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
