// Resource ids of the camera-platform plug-in (Ostrel_VELK.rc): the settings dialog and its
// controls. Only #define lines, so that both the compiler and windres can read it.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDD_VELK_SETTINGS 101

#define IDC_VELK_DEMO 3
#define IDC_VELK_SERVER_IP 1000
#define IDC_VELK_SERVER_PORT 1001
#define IDC_VELK_USER 1002
#define IDC_VELK_PASSWORD 1003
#define IDC_VELK_TREE 1006
#define IDC_VELK_UPDATE 1008
