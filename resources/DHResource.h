// Resource ids of the DVR plug-in (Ostrel_DH.rc): the settings dialog and its controls. Only
// #define lines, so that both the compiler and windres can read it.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_DH_SETTINGS 101

#define IDC_DH_DEMO 3
#define IDC_DH_NAME 1000
#define IDC_DH_IP 1001
#define IDC_DH_PORT 1002
#define IDC_DH_NETSTATUS 1005
#define IDC_DH_PASSWORD 1006
#define IDC_DH_USER 1007
#define IDC_DH_CHANNEL 1010
