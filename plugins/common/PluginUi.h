// User-visible pieces shared by the plug-ins' settings dialogs: the message box seam (every
// message box of the plug-ins goes through PluginMessageBox, so unattended runs can take the
// texts instead of a modal window) and the start of a device vendor's demo program below the
// host's folder.
#pragma once

#include <windows.h>

typedef int(WINAPI* PluginMessageBoxFn)(HWND owner, const wchar_t* text, const wchar_t* caption,
                                        UINT type);

// Shows a message box through the installed function (MessageBoxW by default).
int PluginMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// Replaces the message box function; null restores MessageBoxW.
void SetPluginMessageBoxHook(PluginMessageBoxFn hook);

// Starts the program at relativePath (backslashes, below the folder of the host process's main
// executable) in a new console, without waiting for it. startupShow, when not negative, is put in
// the start-up record's show value. On failure shows "Open Authority Demo Fail " with the given
// caption and an OK button, and returns false.
bool LaunchHostProgram(const char* relativePath, const wchar_t* caption, int startupShow);
