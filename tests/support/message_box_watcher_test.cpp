// The test support's message box watcher against real message boxes of this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "message_box_watcher.h"

namespace {

using boxwatch::MessageBoxWatcher;
using boxwatch::ShownBox;

const DWORD kWaitMs = 15000;

// A message box shown on a thread of its own; the box's answer is kept.
class BoxThread {
public:
    BoxThread(std::string text, const char* caption, UINT type)
        : m_text(std::move(text)), m_caption(caption ? caption : ""), m_nullCaption(caption == nullptr)
    {
        m_thread = std::thread([this, type] {
            m_answer = MessageBoxA(nullptr, m_text.c_str(), m_nullCaption ? nullptr : m_caption.c_str(), type);
            m_done = true;
        });
    }
    ~BoxThread() { m_thread.join(); }
    int Answer()
    {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_answer;
    }
    bool Done() const { return m_done; }

private:
    std::string m_text, m_caption;
    bool m_nullCaption;
    std::atomic<int> m_answer{0};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

BOOL CALLBACK CountBoxes(HWND w, LPARAM p)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(w) && boxwatch::IsMessageBox(w)) ++*reinterpret_cast<int*>(p);
    return TRUE;
}
int BoxesUp()
{
    int n = 0;
    EnumWindows(&CountBoxes, reinterpret_cast<LPARAM>(&n));
    return n;
}

TEST(MessageBoxWatcher, ReadsTextCaptionAndTypeAndAnswersOk)
{
    MessageBoxWatcher watcher;
    // 解码 in the GB2312 code page of the test runs.
    BoxThread box("\xBD\xE2\xC2\xEB failed", "VELK_VIEW_SDK", MB_OK | MB_ICONERROR);
    ASSERT_TRUE(watcher.WaitForCount(1, kWaitMs));
    EXPECT_EQ(box.Answer(), IDOK);
    const std::vector<ShownBox> shown = watcher.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"\x89E3\x7801 failed");
    EXPECT_EQ(shown[0].textA, "\xBD\xE2\xC2\xEB failed");
    EXPECT_EQ(shown[0].caption, L"VELK_VIEW_SDK");
    EXPECT_EQ(shown[0].captionA, "VELK_VIEW_SDK");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"\xBD\xE2\xC2\xEB failed"});
    EXPECT_EQ(watcher.Count("\xBD\xE2\xC2\xEB failed"), 1u);
}

struct TypeCase {
    const char* name;
    UINT type;
    int answer;
};
class MessageBoxWatcherTypes : public testing::TestWithParam<TypeCase> {};
TEST_P(MessageBoxWatcherTypes, ReadsTheButtonsAndIconAndPressesTheAnswer)
{
    MessageBoxWatcher::Options options;
    options.answer = GetParam().answer;
    MessageBoxWatcher watcher(options);
    BoxThread box("question", "", GetParam().type);
    ASSERT_TRUE(watcher.WaitForCount(1, kWaitMs));
    EXPECT_EQ(box.Answer(), GetParam().answer);
    ASSERT_EQ(watcher.Shown().size(), 1u);
    EXPECT_EQ(watcher.Shown()[0].type, GetParam().type);
    EXPECT_EQ(watcher.Shown()[0].caption, L"");
}
INSTANTIATE_TEST_SUITE_P(Types, MessageBoxWatcherTypes,
                         testing::Values(TypeCase{"Ok", MB_OK, IDOK},
                                         TypeCase{"OkCancelQuestion", MB_OKCANCEL | MB_ICONQUESTION, IDCANCEL},
                                         TypeCase{"YesNoWarning", MB_YESNO | MB_ICONWARNING, IDNO},
                                         TypeCase{"YesNoCancelInformation", MB_YESNOCANCEL | MB_ICONINFORMATION, IDYES},
                                         TypeCase{"RetryCancel", MB_RETRYCANCEL, IDRETRY},
                                         TypeCase{"AbortRetryIgnore", MB_ABORTRETRYIGNORE, IDIGNORE}),
                         [](const testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST(MessageBoxWatcher, SeesABoxThatWasUpBeforeItStarted)
{
    BoxThread box("early", "c", MB_OK);
    int up = 0;
    const DWORD start = GetTickCount();
    while ((up = BoxesUp()) == 0 && GetTickCount() - start < kWaitMs) Sleep(10);
    ASSERT_EQ(up, 1) << "the box did not come up";
    MessageBoxWatcher watcher;
    ASSERT_TRUE(watcher.WaitForCount(1, kWaitMs));
    EXPECT_EQ(box.Answer(), IDOK);
    EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"early"});
}

TEST(MessageBoxWatcher, SeesBoxesInARowAndAtOnceEachOnce)
{
    MessageBoxWatcher watcher;
    std::atomic<int> answers{0};
    std::thread row([&] {
        answers += MessageBoxA(nullptr, "first", "row", MB_OK) == IDOK;
        answers += MessageBoxA(nullptr, "second", "row", MB_OK) == IDOK;
    });
    BoxThread beside("beside", "other", MB_OK);
    row.join();
    EXPECT_EQ(beside.Answer(), IDOK);
    EXPECT_EQ(answers.load(), 2);
    const std::vector<std::string> texts = watcher.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "first"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "second"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "beside"), 1);
    EXPECT_LT(std::find(texts.begin(), texts.end(), "first"), std::find(texts.begin(), texts.end(), "second"));
    watcher.Clear();
    EXPECT_TRUE(watcher.Texts().empty());
}

TEST(MessageBoxWatcher, CallsBackWhileTheBoxIsUpBeforeItIsAnswered)
{
    std::atomic<bool> returned{false};
    std::vector<bool> upInCallback;  // written on the watcher's thread, read after it ended
    std::vector<DWORD> threads;
    DWORD showing = 0;
    {
        MessageBoxWatcher::Options options;
        options.onBox = [&](const ShownBox& b) {
            Sleep(100);  // a box answered before the call would be closing by now
            upInCallback.push_back(!returned && BoxesUp() == 1);
            threads.push_back(b.thread);
        };
        MessageBoxWatcher watcher(options);
        std::thread shower([&] {
            showing = GetCurrentThreadId();
            MessageBoxA(nullptr, "probe", "c", MB_OK);
            returned = true;
        });
        shower.join();
        EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"probe"});
    }
    EXPECT_EQ(upInCallback, std::vector<bool>{true});
    EXPECT_EQ(threads, std::vector<DWORD>{showing});
}

TEST(MessageBoxWatcher, ASecondWatcherAtOnceIsReported)
{
    std::vector<std::string> reports;
    MessageBoxWatcher::Options options;
    options.report = [&](const std::string& what) { reports.push_back(what); };
    MessageBoxWatcher first(options);
    EXPECT_TRUE(reports.empty());
    { MessageBoxWatcher second(options); }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("second"), std::string::npos) << reports[0];
}

TEST(MessageBoxWatcher, ReportsABoxStillUpWhenItEndsAndClosesIt)
{
    std::vector<std::string> reports;
    BoxThread* box = nullptr;
    {
        MessageBoxWatcher::Options options;
        options.answer = 0;  // leaves the box up
        options.report = [&](const std::string& what) { reports.push_back(what); };
        MessageBoxWatcher watcher(options);
        box = new BoxThread("left open", "stray", MB_OK);
        ASSERT_TRUE(watcher.WaitForCount(1, kWaitMs));
        Sleep(200);
        EXPECT_FALSE(box->Done()) << "a watcher that answers nothing answered";
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("left open"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("stray"), std::string::npos) << reports[0];
    EXPECT_EQ(box->Answer(), IDOK);
    delete box;
    EXPECT_EQ(BoxesUp(), 0);
}

INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(MessageBoxWatcher, LeavesOtherDialogsAlone)
{
    // A dialog without a box's controls, on this thread.
    struct {
        DLGTEMPLATE t;
        WORD menu, cls, title;
    } tmpl = {};
    tmpl.t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    tmpl.t.cx = 100;
    tmpl.t.cy = 50;
    HWND dialog = CreateDialogIndirectParamW(nullptr, &tmpl.t, nullptr, &PlainDialog, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(boxwatch::IsMessageBox(dialog));
    {
        std::vector<std::string> reports;
        MessageBoxWatcher::Options options;
        options.report = [&](const std::string& what) { reports.push_back(what); };
        MessageBoxWatcher watcher(options);
        BoxThread box("a box", "c", MB_OK);
        ASSERT_TRUE(watcher.WaitForCount(1, kWaitMs));
        EXPECT_EQ(box.Answer(), IDOK);
        EXPECT_EQ(watcher.Texts(), std::vector<std::string>{"a box"});
        EXPECT_TRUE(reports.empty());
    }
    EXPECT_TRUE(IsWindow(dialog));
    DestroyWindow(dialog);
}

}  // namespace
