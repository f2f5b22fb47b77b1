// The dialog base with a small template of the test program's own: how a dialog ends (OK
// accepted or refused, Cancel, Escape, the close box), help requests, a missing template, a
// second modal loop on the same object, the item operations, and the start of a host program
// that is not there.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DialogBase.h"
#include "OstrelHost.h"
#include "PluginUi.h"
#include "dialog_test_util.h"
#include "file_util.h"

namespace {

using dialog_test::BoxCapture;
using dialog_test::CapturingLogger;
using dialog_test::ModalRunner;
using dialog_test::Press;

// Runs a CDialogBase subclass in a real modal loop on a second thread while the test thread drives
// it with window messages and then checks what the subclass recorded. Most tests follow one order:
// start a ModalRunner around DoModal, wait for the window, act on it, close it, wait for the loop
// to end, and only then read the result. Code that must call the dialog's own methods is handed
// over through onRun and the kRun command, so it executes inside the loop. The remaining tests
// need no dialog: one calls the dialog procedure directly on a plain window, and the last two
// check the message box and log line of a host program that fails to start.
const int kTemplate = 200;
const int kEdit = 1000;
const int kCombo = 1005;
const int kRun = 1100;

// Records the virtual calls it receives. They arrive on the dialog's thread while the test thread
// reads, so the counters are atomic and the two vectors may be touched only under lock.
class TestDialog : public CDialogBase {
public:
    TestDialog() : CDialogBase(GetModuleHandleW(NULL)) {}

    void OnInitDialog() override { ++inits; }
    bool OnCommand(int controlId, int notifyCode) override
    {
        {
            std::lock_guard<std::mutex> l(lock);
            commands.push_back(controlId);
        }
        // Called after the lock is released: the code may set a control's text, and the resulting
        // notification can re-enter OnCommand on this same thread, which would deadlock on the
        // non-recursive mutex.
        if (controlId == kRun && onRun) onRun(*this);
        return false;
    }
    bool OnHelp(int controlId) override
    {
        {
            std::lock_guard<std::mutex> l(lock);
            helps.push_back(controlId);
        }
        // Passing on the base's answer lets the help test see what the base class itself returns.
        return CDialogBase::OnHelp(controlId);
    }
    bool OnOK() override
    {
        ++oks;
        return acceptOk;
    }

    std::atomic<bool> acceptOk{true};
    std::function<void(TestDialog&)> onRun;  // runs on the dialog's thread
    std::atomic<int> inits{0}, oks{0};
    std::mutex lock;
    std::vector<int> commands, helps;
};

// Runs code on the dialog's thread, inside its modal loop, and waits for it.
void RunOnDialog(TestDialog& dlg, HWND window, std::function<void(TestDialog&)> code)
{
    // Press uses SendMessageW, which returns only once the dialog's thread has handled the
    // command. So onRun is set before it is read and cleared after it has run, and the code may
    // capture the caller's locals by reference.
    dlg.onRun = std::move(code);
    Press(window, kRun);
    dlg.onRun = nullptr;
}

// ------------------------------------------------------------------ how a dialog ends

struct EndCase {
    const char* name;
    std::function<void(HWND dlg)> action;
    bool result;  // DoModal's
    int oks;      // OnOK calls
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DialogEnd : public testing::TestWithParam<EndCase> {};

TEST_P(DialogEnd, EndsTheModalLoopWithItsResult)
{
    TestDialog dlg;
    // Declared after dlg so that it is destroyed first: its destructor cancels a dialog left open
    // by a failed assertion and joins the thread while dlg still exists.
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dlg.inits.load(), 1);
    EXPECT_EQ(dlg.GetWindow(), window);

    // Some actions only post their message and return at once, so the result and the OnOK count
    // are read after WaitEnded, not directly after the action.
    GetParam().action(window);
    ASSERT_TRUE(ui.WaitEnded());
    EXPECT_EQ(ui.Result(), GetParam().result);
    EXPECT_EQ(dlg.oks.load(), GetParam().oks);
    EXPECT_FALSE(IsWindow(window));
    // The window member keeps the ended dialog's handle.
    EXPECT_EQ(dlg.GetWindow(), window);
}

// The two key cases are posted to the edit control because the modal loop turns Escape and Enter
// into commands as it retrieves messages; a key sent straight to the control would bypass that
// step.
INSTANTIATE_TEST_SUITE_P(
    Ways, DialogEnd,
    testing::Values(
        EndCase{"OkAccepted", [](HWND d) { Press(d, IDOK); }, true, 1},
        EndCase{"CancelButton", [](HWND d) { Press(d, IDCANCEL); }, false, 0},
        EndCase{"EscapeKey", [](HWND d) { dialog_test::PostKey(GetDlgItem(d, kEdit), VK_ESCAPE); },
                false, 0},
        EndCase{"CloseBox", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, false, 0},
        EndCase{"EnterOnDefaultOk", [](HWND d) { dialog_test::PostKey(GetDlgItem(d, kEdit), VK_RETURN); },
                true, 1}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(DialogBase, RefusedOkKeepsTheDialogOpenUntilOkIsAccepted)
{
    TestDialog dlg;
    dlg.acceptOk = false;
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);

    // Both presses are synchronous, so the count is exactly 2 on return and a wrongly accepted OK
    // would already have taken effect.
    Press(window, IDOK);
    Press(window, IDOK);
    EXPECT_EQ(dlg.oks.load(), 2);
    EXPECT_FALSE(ui.Ended());
    EXPECT_TRUE(IsWindowVisible(window));

    dlg.acceptOk = true;
    Press(window, IDOK);
    ASSERT_TRUE(ui.WaitEnded());
    EXPECT_TRUE(ui.Result());
    EXPECT_EQ(dlg.oks.load(), 3);
}

TEST(DialogBase, OtherCommandsGoToOnCommandWithTheirIdAndAnswerFalse)
{
    TestDialog dlg;
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);
    // The low word carries the id 4321 and the high word the notification code; only the id is
    // recorded.
    LRESULT r = SendMessageW(window, WM_COMMAND, MAKEWPARAM(4321, EN_CHANGE), 0);
    EXPECT_EQ(r, 0);
    {
        std::lock_guard<std::mutex> l(dlg.lock);
        // Only the last entry is compared, since controls may have sent commands of their own
        // while the dialog was opening.
        ASSERT_FALSE(dlg.commands.empty());
        EXPECT_EQ(dlg.commands.back(), 4321);
    }
    EXPECT_FALSE(ui.Ended());
    Press(window, IDCANCEL);
    ASSERT_TRUE(ui.WaitEnded());
}

TEST(DialogBase, HelpOverAControlCallsOnHelpWithThatIdAndTheBaseAnswersFalse)
{
    TestDialog dlg;
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);

    // The structure can live on this stack because the message is sent, not posted, and the
    // receiver is in the same process.
    HELPINFO help;
    ZeroMemory(&help, sizeof help);
    help.cbSize = sizeof help;
    help.iContextType = HELPINFO_WINDOW;
    help.iCtrlId = kCombo;
    help.hItemHandle = GetDlgItem(window, kCombo);
    LRESULT r = SendMessageW(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
    EXPECT_EQ(r, 0);
    {
        std::lock_guard<std::mutex> l(dlg.lock);
        ASSERT_EQ(dlg.helps.size(), 1u);
        EXPECT_EQ(dlg.helps[0], kCombo);
    }
    EXPECT_FALSE(ui.Ended());
    Press(window, IDCANCEL);
    ASSERT_TRUE(ui.WaitEnded());
}

TEST(DialogBase, MissingTemplateFailsAndTheObjectCanBeShownAgain)
{
    CapturingLogger logger;
    TestDialog dlg;
    {
        ModalRunner ui([&] { return dlg.DoModal(4242, NULL); });
        ASSERT_TRUE(ui.WaitEnded());
        EXPECT_FALSE(ui.Result());
    }
    // No window was created, so the init handler must not have run; the later showing is what
    // proves the object was left reusable.
    EXPECT_EQ(dlg.inits.load(), 0);
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_NE(logger.Lines()[0].find(L"dialog 4242 could not be shown"), std::wstring::npos);

    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);
    Press(window, IDOK);
    ASSERT_TRUE(ui.WaitEnded());
    EXPECT_TRUE(ui.Result());
}

TEST(DialogBase, ASecondModalLoopOnTheSameObjectIsRefusedAtOnce)
{
    TestDialog dlg;
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);
    // Stays -1 if the code never ran, becomes 0 for a refusal and 1 for an accepted second dialog.
    // An accepted one would run its loop inside the command handler and hold up Press until it
    // closed.
    int nested = -1;
    RunOnDialog(dlg, window, [&](TestDialog& d) { nested = d.DoModal(kTemplate, window) ? 1 : 0; });
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(dlg.inits.load(), 1);
    // The running loop is not disturbed.
    EXPECT_EQ(dlg.GetWindow(), window);
    Press(window, IDOK);
    ASSERT_TRUE(ui.WaitEnded());
    EXPECT_TRUE(ui.Result());
}

TEST(DialogBase, MessagesBeforeInitDialogFindNoObject)
{
    // A window with no dialog object attached stands for the time before WM_INITDIALOG, when a
    // real dialog already receives messages such as WM_SETFONT. FALSE means not handled, and even
    // IDOK must have no effect.
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(CDialogBase::StaticDialogProc(plain, WM_SETFONT, 0, 0), FALSE);
    EXPECT_EQ(CDialogBase::StaticDialogProc(plain, WM_COMMAND, IDOK, 0), FALSE);
    EXPECT_TRUE(IsWindow(plain));
    DestroyWindow(plain);
}

// ------------------------------------------------------------------ item operations

struct IntCase {
    const char* name;
    const char* text;
    int value;
};
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class ItemInt : public testing::TestWithParam<IntCase> {};

TEST_P(ItemInt, ReadsTheSignedNumberOrZero)
{
    TestDialog dlg;
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);
    // No case expects 12345, so a read that never happened cannot pass as a result.
    int value = 12345;
    RunOnDialog(dlg, window, [&](TestDialog& d) {
        d.SetItemText(kEdit, GetParam().text);
        value = d.GetItemInt(kEdit);
    });
    EXPECT_EQ(value, GetParam().value);
    Press(window, IDCANCEL);
    ASSERT_TRUE(ui.WaitEnded());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ItemInt,
    testing::Values(IntCase{"Empty", "", 0}, IntCase{"NotANumber", "abc", 0},
                    IntCase{"Positive", "8006", 8006}, IntCase{"Negative", "-42", -42},
                    IntCase{"Zero", "0", 0}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

TEST(DialogBase, ItemTextsNumbersAndComboEntries)
{
    TestDialog dlg;
    ModalRunner ui([&] { return dlg.DoModal(kTemplate, NULL); });
    HWND window = ui.WaitDialog();
    ASSERT_NE(window, nullptr);

    // The starting values differ from the expected ones: a non-null pointer here, inverted flags,
    // and -5, which is neither a list index nor CB_ERR (-1). A step that did not run therefore
    // fails its check.
    char* emptyRead = reinterpret_cast<char*>(1);
    std::string cut, whole, shownNumber;
    char buffer[64];
    char small[4];
    bool fitsWhole = false, fitsCut = true;
    LRESULT add0 = -5, add1 = -5, add2 = -5, sel = -5, none = -5;
    std::wstring comboText;
    RunOnDialog(dlg, window, [&](TestDialog& d) {
        d.SetItemText(kEdit, "");
        emptyRead = d.GetItemText(kEdit, buffer, sizeof buffer);
        d.SetItemText(kEdit, "hello");
        // GetItemText gives null for an empty control, and building a std::string from null is
        // undefined, hence the substitute text.
        whole = d.GetItemText(kEdit, buffer, sizeof buffer) ? buffer : "(null)";
        cut = d.GetItemText(kEdit, small, sizeof small) ? small : "(null)";
        // The size counts the terminator: "hello" needs 5 + 1 = 6 bytes, so 6 fits and 5 does not.
        fitsWhole = d.ItemTextFits(kEdit, 6);
        fitsCut = d.ItemTextFits(kEdit, 5);
        // Written as a subtraction because 2147483648 does not fit an int, so the smallest int
        // cannot be written as one negated int literal.
        d.SetItemInt(kEdit, -2147483647 - 1);
        shownNumber = d.GetItemText(kEdit, buffer, sizeof buffer) ? buffer : "(null)";
        // The expected indexes 0, 1 and 2 hold only if the list starts empty and keeps insertion
        // order.
        add0 = d.AddComboString(kCombo, L"best");
        add1 = d.AddComboString(kCombo, L"\x4E2D\x6587");  // 中文
        add2 = d.AddComboString(kCombo, L"worst");
        sel = d.SetComboSel(kCombo, 1);
    });
    EXPECT_EQ(emptyRead, nullptr);
    EXPECT_EQ(whole, "hello");
    EXPECT_EQ(cut, "hel");  // cut to the buffer, terminated
    EXPECT_TRUE(fitsWhole);
    EXPECT_FALSE(fitsCut);
    EXPECT_EQ(shownNumber, "-2147483648");
    EXPECT_EQ(add0, 0);
    EXPECT_EQ(add1, 1);
    EXPECT_EQ(add2, 2);
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(dialog_test::TextW(window, kCombo), L"\x4E2D\x6587");
    EXPECT_EQ(SendDlgItemMessageW(window, kCombo, CB_GETCOUNT, 0, 0), 3);

    RunOnDialog(dlg, window, [&](TestDialog& d) { none = d.SetComboSel(kCombo, -1); });
    // Selecting -1 clears the selection, and the combo box reports CB_ERR for that request even
    // though it succeeded; the next check confirms that nothing is selected.
    EXPECT_EQ(none, CB_ERR);
    EXPECT_EQ(SendDlgItemMessageW(window, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);

    // A Chinese text in the ANSI code page (GB2312) is shown as its characters.
    RunOnDialog(dlg, window, [&](TestDialog& d) { d.SetItemText(kEdit, "\xB1\xB1\xBE\xA9"); });
    // Four bytes become two characters, B1 B1 to U+5317 and BE A9 to U+4EAC, which requires the
    // process's ANSI code page to be a GB2312-compatible one.
    EXPECT_EQ(dialog_test::TextW(window, kEdit), L"\x5317\x4EAC");  // 北京
    Press(window, IDCANCEL);
    ASSERT_TRUE(ui.WaitEnded());
}

// ------------------------------------------------------------------ host programs

TEST(HostProgram, AProgramThatIsNotThereShowsTheFailureBox)
{
    // Must exist before the launch: the failure box is modal on this thread, and the capture's
    // watcher is what answers it.
    BoxCapture boxes;
    CapturingLogger logger;
    EXPECT_FALSE(LaunchHostProgram("Ostrels\\nothing-here\\Missing.exe", L"Caption-1", -1));
    std::vector<dialog_test::ShownBox> shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    // The trailing space is part of the expected text.
    EXPECT_EQ(shown[0].text, L"Open Authority Demo Fail ");
    EXPECT_EQ(shown[0].caption, L"Caption-1");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK));
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_NE(logger.Lines()[0].find(L"could not be started"), std::wstring::npos);
}

TEST(HostProgram, ACommandLineTooLongForItsBufferIsNotCutButRefused)
{
    BoxCapture boxes;
    CapturingLogger logger;
    const std::string longName(1100, 'a');
    EXPECT_FALSE(LaunchHostProgram(longName.c_str(), L"Caption-2", SW_SHOW));
    std::vector<dialog_test::ShownBox> shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, L"Caption-2");
    ASSERT_EQ(logger.Lines().size(), 1u);
    // The log wording tells this refusal apart from a failed start, which logs "could not be
    // started"; a command line that was cut and then tried would not produce this line.
    EXPECT_NE(logger.Lines()[0].find(L"does not fit"), std::wstring::npos);
}

}  // namespace
