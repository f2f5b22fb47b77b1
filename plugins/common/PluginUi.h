// User-visible pieces shared by the plug-ins' settings dialogs: the start of a device vendor's
// demo program below the host's folder.
#pragma once

#include <windows.h>

// Starts the program at relativePath (backslashes, below the folder of the host process's main
// executable) in a new console, without waiting for it. startupShow, when not negative, is put in
// the start-up record's show value. On failure shows "Open Authority Demo Fail " with the given
// caption and an OK button (a modal message box), and returns false.
bool LaunchHostProgram(const char* relativePath, const wchar_t* caption, int startupShow);
