#include "DHSettingsDlg.h"

#include <cstring>

#include "DHResource.h"
#include "OstrelHost.h"
#include "PluginUi.h"

namespace {

const int kDefaultPresetIndex = 2;

// Copies a changed text into its record field and raises the changed flag.
void TakeText(char (&field)[64], const char (&value)[64], int* changed)
{
    if (std::strcmp(field, value) == 0) return;
    std::memcpy(field, value, sizeof field);
    *changed = 1;
}

void TakeInt(int* field, int value, int* changed)
{
    if (*field == value) return;
    *field = value;
    *changed = 1;
}

}  // namespace

CDHConfigDlg::CDHConfigDlg() : CDialogBase(g_hModule), settings(nullptr) {}

bool CDHConfigDlg::DoModal(HWND parent)
{
    return CDialogBase::DoModal(IDD_DH_SETTINGS, parent);
}

void CDHConfigDlg::LaunchVendorTool()
{
    LaunchHostProgram("Ostrels\\DIRoravi\\ClientDemo.exe", L"DIRoravi", SW_SHOW);
}

int CDHConfigDlg::GetNetStatusIndex(const char* name) const
{
    if (!name || !name[0]) return kDefaultPresetIndex;
    const NetStatusPreset* presets = settings ? settings->Presets : kNetStatusPresets;
    for (int i = 0; i < kNetStatusPresetCount; ++i)
        if (std::strncmp(presets[i].name, name, sizeof presets[i].name) == 0 &&
            std::strlen(name) < sizeof presets[i].name)
            return i;
    return kDefaultPresetIndex;
}

void CDHConfigDlg::OnInitDialog()
{
    if (!settings) return;
    SetItemText(IDC_DH_NAME, settings->DvrName);
    SetItemText(IDC_DH_IP, settings->DvrIP);
    SetItemText(IDC_DH_USER, settings->UserName);
    SetItemText(IDC_DH_PASSWORD, settings->Password);
    SetItemInt(IDC_DH_PORT, settings->DvrPort);
    SetItemInt(IDC_DH_CHANNEL, settings->Channel);
    for (int i = 0; i < kNetStatusPresetCount; ++i) {
        wchar_t name[sizeof settings->Presets[i].name];
        char ansi[sizeof settings->Presets[i].name];
        std::memcpy(ansi, settings->Presets[i].name, sizeof ansi);
        ansi[sizeof ansi - 1] = '\0';
        if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, name, sizeof name / sizeof name[0]) <= 0)
            name[0] = L'\0';
        AddComboString(IDC_DH_NETSTATUS, name);
    }
    // A stored index that names no preset selects nothing, so OK waits for a choice.
    const int index = settings->NetStatus;
    SetComboSel(IDC_DH_NETSTATUS,
                index >= 0 && index < kNetStatusPresetCount ? index : -1);
}

bool CDHConfigDlg::OnCommand(int controlId, int notifyCode)
{
    if (controlId == IDC_DH_DEMO) LaunchVendorTool();
    return false;
}

bool CDHConfigDlg::OnOK()
{
    if (!settings) return false;
    char name[64] = {}, ip[64] = {}, user[64] = {}, password[64] = {}, preset[64] = {};
    // A text is refused when it is empty or longer than its 64-byte field holds.
    auto readText = [this](int id, char* buffer) {
        if (GetItemText(id, buffer, 64) && ItemTextFits(id, 64)) return true;
        SetFocus(GetDlgItem(m_hWnd, id));
        return false;
    };
    if (!readText(IDC_DH_NAME, name)) return false;
    if (!readText(IDC_DH_IP, ip)) return false;
    const int port = GetItemInt(IDC_DH_PORT);
    if (port < 1 || port > 65534) {
        SetFocus(GetDlgItem(m_hWnd, IDC_DH_PORT));
        return false;
    }
    if (!readText(IDC_DH_USER, user)) return false;
    if (!readText(IDC_DH_PASSWORD, password)) return false;
    const int channel = GetItemInt(IDC_DH_CHANNEL);
    if (channel < 0) {
        SetFocus(GetDlgItem(m_hWnd, IDC_DH_CHANNEL));
        return false;
    }
    if (!readText(IDC_DH_NETSTATUS, preset)) return false;

    const int netStatus = GetNetStatusIndex(preset);
    TakeText(settings->DvrName, name, &settings->Changed);
    TakeText(settings->DvrIP, ip, &settings->Changed);
    TakeInt(&settings->DvrPort, port, &settings->Changed);
    TakeText(settings->UserName, user, &settings->Changed);
    TakeText(settings->Password, password, &settings->Changed);
    TakeInt(&settings->Channel, channel, &settings->Changed);
    TakeInt(&settings->NetStatus, netStatus, &settings->Changed);
    return true;
}
