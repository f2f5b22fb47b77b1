// The settings dialog of a DVR video source: name, address and port of the DVR, the account,
// the channel and the network preset, and a button that starts the DVR vendor's demo program.
//
// How the plug-in uses it:
//  - link the library ostrel_dh_dialog, and add ${CMAKE_SOURCE_DIR}/resources/Ostrel_DH.rc to
//    the sources of the plug-in DLL (the template, dialog 101, is loaded from g_hModule);
//  - show it from the source's settings step:
//        CDHConfigDlg dlg;
//        dlg.settings = &config;
//        if (dlg.DoModal(parent)) config.SaveConfig(config.Path);
//    OK copies the changed values into the record and sets its changed flag; Cancel leaves
//    the record untouched.
#pragma once

#include <windows.h>

#include "DHConfig.h"
#include "DialogBase.h"

class CDHConfigDlg : public CDialogBase {
public:
    CDHConfigDlg();
    ~CDHConfigDlg() override {}

    // Dialog 101 over parent; true when it ended with OK.
    bool DoModal(HWND parent);

    // Index of the preset called name (exact, case-sensitive); 2 ("common") for a null or
    // empty name and for a name that is no preset's.
    int GetNetStatusIndex(const char* name) const;

    // Starts the DVR vendor's demo "Ostrels\DIRoravi\ClientDemo.exe" below the host's folder
    // (the "Official Demo Test" button); a message box tells when it cannot be started.
    static void LaunchVendorTool();

    // The record being edited; set before DoModal.
    CDHConfig* settings;

protected:
    void OnInitDialog() override;
    bool OnCommand(int controlId, int notifyCode) override;
    bool OnOK() override;
};
