// Every message box of the library goes through here, so that unattended runs can take the
// texts instead of a modal window. By default the real MessageBoxA is shown.
#pragma once
#include <windows.h>

typedef int (WINAPI *VelkMessageBoxFn)(HWND owner, const char* text, const char* caption, UINT type);

int SdkMessageBox(HWND owner, const char* text, const char* caption, UINT type);

// Replaces the message box function (null restores MessageBoxA). Exported without a name at
// ordinal 100 for test programs; not part of the documented API.
extern "C" void WINAPI VelkSetMessageBoxHook(VelkMessageBoxFn hook);
