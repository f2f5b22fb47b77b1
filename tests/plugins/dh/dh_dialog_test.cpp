// The DVR plug-in's settings dialog from its real template (Ostrel_DH.rc linked into this
// program, which stands in as the plug-in module): what it shows, what OK takes over into the
// record, what it refuses (focus on the bad field, record untouched), and the demo button.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "DHConfig.h"
#include "DHResource.h"
#include "DHSettingsDlg.h"
#include "OstrelHost.h"
#include "dialog_test_util.h"
#include "file_util.h"

namespace {

using dialog_test::BoxCapture;
using dialog_test::ModalRunner;
using dialog_test::Press;
using dialog_test::SetText;
using dialog_test::TextA;
using dialog_test::TextW;

// "北京总部" (Beijing head office) in GB2312, and as the dialog shows it.
const char kOfficeGbk[] = "\xB1\xB1\xBE\xA9\xD7\xDC\xB2\xBF";
const wchar_t kOfficeWide[] = L"\x5317\x4EAC\x603B\x90E8";
// "上海" (Shanghai) typed by the user, and its GB2312 bytes.
const wchar_t kShanghaiWide[] = L"\x4E0A\x6D77";
const char kShanghaiGbk[] = "\xC9\xCF\xBA\xA3";

void Fill(char (&field)[64], const std::string& text)
{
    ASSERT_LT(text.size(), sizeof field);
    memcpy(field, text.c_str(), text.size() + 1);
}

// The settings values, for comparing records.
std::string Values(const CDHConfig& c)
{
    return std::string(c.DvrName) + "|" + c.DvrIP + "|" + std::to_string(c.DvrPort) + "|" +
           c.UserName + "|" + c.Password + "|" + std::to_string(c.Channel) + "|" +
           std::to_string(c.NetStatus) + "|changed=" + std::to_string(c.Changed);
}

class DhDialog : public testing::Test {
protected:
    void SetUp() override
    {
        g_hModule = GetModuleHandleW(NULL);
        Fill(config.DvrName, kOfficeGbk);
        Fill(config.DvrIP, "127.0.0.1");
        config.DvrPort = 37777;
        Fill(config.UserName, "admin");
        Fill(config.Password, "pw-1");
        config.Channel = 3;
        config.NetStatus = 1;
        config.Changed = 0;
        dlg.settings = &config;
    }

    HWND Open()
    {
        before = Values(config);
        ui.reset(new ModalRunner([this] { return dlg.DoModal(NULL); }));
        return ui->WaitDialog();
    }
    // OK was refused: the dialog is still up and the record as it was.
    void ExpectStillOpenAndUntouched(HWND window)
    {
        EXPECT_FALSE(ui->Ended());
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(Values(config), before);
    }
    void CancelAndWait(HWND window)
    {
        Press(window, IDCANCEL);
        ASSERT_TRUE(ui->WaitEnded());
        EXPECT_FALSE(ui->Result());
    }

    CDHConfig config;
    CDHConfigDlg dlg;
    std::string before;
    std::unique_ptr<ModalRunner> ui;
};

TEST_F(DhDialog, ShowsTheRecordAndThePresetsInIndexOrder)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    wchar_t caption[64] = {0};
    GetWindowTextW(window, caption, 64);
    EXPECT_STREQ(caption, L"Setting");

    EXPECT_EQ(TextW(window, IDC_DH_NAME), kOfficeWide);  // GB2312 shown as its characters
    EXPECT_EQ(TextA(window, IDC_DH_NAME), kOfficeGbk);
    EXPECT_EQ(TextA(window, IDC_DH_IP), "127.0.0.1");
    EXPECT_EQ(TextA(window, IDC_DH_PORT), "37777");
    EXPECT_EQ(TextA(window, IDC_DH_USER), "admin");
    EXPECT_EQ(TextA(window, IDC_DH_PASSWORD), "pw-1");
    EXPECT_EQ(TextA(window, IDC_DH_CHANNEL), "3");

    HWND combo = GetDlgItem(window, IDC_DH_NETSTATUS);
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 5);
    const wchar_t* names[] = {L"best", L"better", L"common", L"worse", L"worst"};
    for (int i = 0; i < 5; ++i) {
        wchar_t entry[64] = {0};
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        EXPECT_STREQ(entry, names[i]) << i;
    }
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(TextW(window, IDC_DH_NETSTATUS), L"better");
    // The password field hides what is typed.
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(window, IDC_DH_PASSWORD), GWL_STYLE) & ES_PASSWORD);
    CancelAndWait(window);
    EXPECT_EQ(Values(config), before);
}

TEST_F(DhDialog, TheWindowHasTheTemplatesSize)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    RECT units = {0, 0, 174, 196};
    ASSERT_TRUE(MapDialogRect(window, &units));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
    CancelAndWait(window);
}

// The template as the plug-in's resources hold it: size, caption, font, and every control with
// its text, position (dialog units) and style.
TEST(DhDialogTemplate, MatchesTheLayoutOfTheSettingsDialog)
{
    dialog_test::DialogTemplate t;
    ASSERT_TRUE(dialog_test::ReadDialogTemplate(GetModuleHandleW(NULL), IDD_DH_SETTINGS, &t));
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
    EXPECT_EQ(t.style & frame, frame);
    EXPECT_EQ(t.cx, 174);
    EXPECT_EQ(t.cy, 196);
    EXPECT_EQ(t.caption, L"Setting");
    EXPECT_EQ(t.font, L"MS Sans Serif");
    EXPECT_EQ(t.pointSize, 8);

    const DWORD edit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    struct Expected {
        const wchar_t* item;
        DWORD style;   // bits that must be set
        DWORD absent;  // bits that must not be
    };
    const Expected expected[] = {
        {L"-1 #130 'Dvr Name' 7,13,34,8", 0, 0},
        {L"1000 #129 '' 74,7,93,14", edit, ES_NUMBER | ES_PASSWORD},
        {L"-1 #130 'Dvr Ip' 7,32,25,8", 0, 0},
        {L"1001 #129 '' 74,26,93,14", edit, ES_NUMBER | ES_PASSWORD},
        {L"-1 #130 'Dvr Port' 7,52,33,8", 0, 0},
        {L"1002 #129 '' 74,46,93,14", edit, ES_NUMBER | ES_PASSWORD},  // any text may be typed
        {L"-1 #130 'UserName' 7,72,33,8", 0, 0},
        {L"1007 #129 '' 74,66,93,14", edit, ES_NUMBER | ES_PASSWORD},
        {L"-1 #130 'Password' 7,92,33,8", 0, 0},
        {L"1006 #129 '' 74,86,93,14", edit | ES_PASSWORD, ES_NUMBER},
        {L"-1 #130 'Channel' 7,111,29,8", 0, 0},
        {L"1010 #129 '' 74,105,93,14", edit | ES_NUMBER, ES_PASSWORD},
        {L"-1 #130 'NetStatus' 7,129,37,8", 0, 0},
        {L"1005 #133 '' 74,125,93,129", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
        // OK is the one default button: Enter in any field means OK.
        {L"1 #128 'OK' 24,147,50,14", BS_DEFPUSHBUTTON, 0},
        {L"2 #128 'Cancel' 94,147,50,14", 0, BS_DEFPUSHBUTTON},
        {L"3 #128 'Official Demo Test' 40,168,101,14", 0, BS_DEFPUSHBUTTON},
    };
    ASSERT_EQ(t.items.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < t.items.size(); ++i) {
        EXPECT_EQ(dialog_test::Describe(t.items[i]), expected[i].item);
        EXPECT_EQ(t.items[i].style & expected[i].style, expected[i].style) << i;
        EXPECT_EQ(t.items[i].style & expected[i].absent, 0u) << i;
    }
}


TEST_F(DhDialog, OkWithoutAnyChangeKeepsTheChangedFlagAsItWas)
{
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        config.Changed = flag;
        HWND window = Open();
        ASSERT_NE(window, nullptr);
        Press(window, IDOK);
        ASSERT_TRUE(ui->WaitEnded());
        EXPECT_TRUE(ui->Result());
        EXPECT_EQ(Values(config), before);
        ui.reset();
    }
}

TEST_F(DhDialog, ChangingOnlyThePresetStoresItsIndexAndSetsTheChangedFlag)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    SendDlgItemMessageW(window, IDC_DH_NETSTATUS, CB_SETCURSEL, 4, 0);  // "worst"
    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    CDHConfig expected;
    Fill(expected.DvrName, kOfficeGbk);
    Fill(expected.DvrIP, "127.0.0.1");
    Fill(expected.UserName, "admin");
    Fill(expected.Password, "pw-1");
    expected.Channel = 3;
    expected.NetStatus = 4;
    expected.Changed = 1;
    EXPECT_EQ(Values(config), Values(expected));
}

TEST_F(DhDialog, EveryEditedValueIsTakenOverAndAChineseNameArrivesAsGb2312)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    SetDlgItemTextW(window, IDC_DH_NAME, kShanghaiWide);
    SetText(window, IDC_DH_IP, "dvr.example.test");
    SetText(window, IDC_DH_PORT, "8000");
    SetText(window, IDC_DH_USER, "operator");
    SetText(window, IDC_DH_PASSWORD, "new pass");
    SetText(window, IDC_DH_CHANNEL, "12");
    SendDlgItemMessageW(window, IDC_DH_NETSTATUS, CB_SETCURSEL, 0, 0);
    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_EQ(Values(config), std::string(kShanghaiGbk) +
                                  "|dvr.example.test|8000|operator|new pass|12|0|changed=1");
}

// ------------------------------------------------------------------ refused input

struct Refusal {
    const char* name;
    int control;       // the field set to text
    const char* text;
    int focus;         // the field that gets the focus
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class DhDialogRefuses : public DhDialog, public testing::WithParamInterface<Refusal> {};

TEST_P(DhDialogRefuses, PutsTheFocusOnTheBadFieldAndStoresNothing)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    BoxCapture boxes;
    // A valid change earlier in the form must not be stored either.
    if (GetParam().control != IDC_DH_USER) SetText(window, IDC_DH_USER, "someone-else");
    SetText(window, GetParam().control, GetParam().text);
    Press(window, IDOK);
    ExpectStillOpenAndUntouched(window);
    EXPECT_EQ(ui->Focus(), GetDlgItem(window, GetParam().focus));
    EXPECT_TRUE(boxes.Shown().empty());  // no message
    CancelAndWait(window);
    EXPECT_EQ(Values(config), before);
}

const std::string k64Chars(64, 'n');

INSTANTIATE_TEST_SUITE_P(
    Fields, DhDialogRefuses,
    testing::Values(Refusal{"EmptyName", IDC_DH_NAME, "", IDC_DH_NAME},
                    Refusal{"EmptyAddress", IDC_DH_IP, "", IDC_DH_IP},
                    Refusal{"PortZero", IDC_DH_PORT, "0", IDC_DH_PORT},
                    Refusal{"Port65535", IDC_DH_PORT, "65535", IDC_DH_PORT},
                    Refusal{"PortNegative", IDC_DH_PORT, "-5", IDC_DH_PORT},
                    Refusal{"PortNotANumber", IDC_DH_PORT, "http", IDC_DH_PORT},
                    Refusal{"PortEmpty", IDC_DH_PORT, "", IDC_DH_PORT},
                    Refusal{"EmptyUser", IDC_DH_USER, "", IDC_DH_USER},
                    Refusal{"EmptyPassword", IDC_DH_PASSWORD, "", IDC_DH_PASSWORD},
                    Refusal{"NegativeChannel", IDC_DH_CHANNEL, "-1", IDC_DH_CHANNEL},
                    // Longer than the 64-byte field holds: refused rather than cut.
                    Refusal{"NameOf64Bytes", IDC_DH_NAME, k64Chars.c_str(), IDC_DH_NAME},
                    Refusal{"PasswordOf64Bytes", IDC_DH_PASSWORD, k64Chars.c_str(), IDC_DH_PASSWORD}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ accepted edge values

struct Accepted {
    const char* name;
    int control;
    const char* text;
    std::string (*field)(const CDHConfig&);
    const char* stored;
};
void PrintTo(const Accepted& a, std::ostream* os) { *os << a.name; }

class DhDialogAccepts : public DhDialog, public testing::WithParamInterface<Accepted> {};

TEST_P(DhDialogAccepts, StoresTheValueAndSetsTheChangedFlag)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    SetText(window, GetParam().control, GetParam().text);
    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_EQ(GetParam().field(config), GetParam().stored);
    EXPECT_EQ(config.Changed, 1);
}

const std::string k63Chars(63, 'x');

INSTANTIATE_TEST_SUITE_P(
    Fields, DhDialogAccepts,
    testing::Values(
        Accepted{"PortOne", IDC_DH_PORT, "1", [](const CDHConfig& c) { return std::to_string(c.DvrPort); }, "1"},
        Accepted{"Port65534", IDC_DH_PORT, "65534", [](const CDHConfig& c) { return std::to_string(c.DvrPort); }, "65534"},
        Accepted{"EmptyChannelIsZero", IDC_DH_CHANNEL, "", [](const CDHConfig& c) { return std::to_string(c.Channel); }, "0"},
        Accepted{"NameOf63Bytes", IDC_DH_NAME, k63Chars.c_str(), [](const CDHConfig& c) { return std::string(c.DvrName); }, k63Chars.c_str()},
        Accepted{"UserOf63Bytes", IDC_DH_USER, k63Chars.c_str(), [](const CDHConfig& c) { return std::string(c.UserName); }, k63Chars.c_str()}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

TEST_F(DhDialog, AStoredPresetOutsideTheListSelectsNothingAndOkWaitsForAChoice)
{
    config.NetStatus = 7;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendDlgItemMessageW(window, IDC_DH_NETSTATUS, CB_GETCURSEL, 0, 0), CB_ERR);
    Press(window, IDOK);
    ExpectStillOpenAndUntouched(window);
    EXPECT_EQ(ui->Focus(), GetDlgItem(window, IDC_DH_NETSTATUS));

    SendDlgItemMessageW(window, IDC_DH_NETSTATUS, CB_SETCURSEL, 2, 0);  // "common"
    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_EQ(config.NetStatus, 2);
    EXPECT_EQ(config.Changed, 1);
}

TEST_F(DhDialog, CancelAfterEditsLeavesTheRecordUntouched)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    SetText(window, IDC_DH_NAME, "other");
    SetText(window, IDC_DH_PORT, "1234");
    SendDlgItemMessageW(window, IDC_DH_NETSTATUS, CB_SETCURSEL, 3, 0);
    // Escape, as the user would press it.
    dialog_test::PostKey(GetDlgItem(window, IDC_DH_PORT), VK_ESCAPE);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_FALSE(ui->Result());
    EXPECT_EQ(Values(config), before);
}

TEST_F(DhDialog, OkWithoutARecordIsRefused)
{
    dlg.settings = nullptr;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendDlgItemMessageW(window, IDC_DH_NETSTATUS, CB_GETCOUNT, 0, 0), 0);
    Press(window, IDOK);
    EXPECT_FALSE(ui->Ended());
    CancelAndWait(window);
}

TEST_F(DhDialog, TheDemoButtonStartsTheVendorDemoBelowTheHostFolder)
{
    BoxCapture boxes;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Press(window, IDC_DH_DEMO);
    // The demo runs in the dialog's current folder, with the quoted path below the host's
    // folder as its whole command line.
    dialog_test::StartedDemo demo("ClientDemo.exe");
    ASSERT_TRUE(demo.Wait());
    const std::string expected = "\"" + dialog_test::HostFolder() + "\\Ostrels\\DIRoravi\\ClientDemo.exe\"";
    EXPECT_EQ(demo.startedFile, expected);
    EXPECT_EQ(demo.commandLine, expected);
    EXPECT_EQ(demo.folder, dialog_test::CurrentFolder());
    EXPECT_TRUE(boxes.Shown().empty());
    // Not waited for: the dialog stays open while the demo runs.
    EXPECT_FALSE(ui->Ended());
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(demo.Close());
    CancelAndWait(window);
    EXPECT_EQ(Values(config), before);
}

// ------------------------------------------------------------------ preset names

struct PresetName {
    const char* name;
    const char* text;  // null: a null name
    int index;
};
void PrintTo(const PresetName& p, std::ostream* os) { *os << p.name; }

class NetStatusIndex : public testing::TestWithParam<PresetName> {};

TEST_P(NetStatusIndex, FindsThePresetByItsExactName)
{
    CDHConfig config;
    CDHConfigDlg dlg;
    EXPECT_EQ(dlg.GetNetStatusIndex(GetParam().text), GetParam().index);
    dlg.settings = &config;
    EXPECT_EQ(dlg.GetNetStatusIndex(GetParam().text), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NetStatusIndex,
    testing::Values(PresetName{"Null", nullptr, 2}, PresetName{"Empty", "", 2},
                    PresetName{"Best", "best", 0}, PresetName{"Better", "better", 1},
                    PresetName{"Common", "common", 2}, PresetName{"Worse", "worse", 3},
                    PresetName{"Worst", "worst", 4}, PresetName{"OtherCase", "Worst", 2},
                    PresetName{"Prefix", "bett", 2}, PresetName{"Longer", "worst ", 2}),
    [](const testing::TestParamInfo<PresetName>& info) { return std::string(info.param.name); });

}  // namespace
