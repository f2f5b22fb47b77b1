/*
 * Lends the dialog a pointer to the caller's record, not a copy.
 */
#include "DHSettingsStep.h"

#include "DHSettingsDlg.h"

void RunDHSettingsDialog(CDHConfig& config, HWND parent)
{
    CDHConfigDlg dlg;
    dlg.settings = &config;
    if (dlg.DoModal(parent)) config.SaveConfig(config.Path);
}
