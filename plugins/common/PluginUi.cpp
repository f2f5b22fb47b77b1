#include "PluginUi.h"

#include <psapi.h>

#include <cstdio>
#include <cstring>

#include "OstrelHost.h"

namespace {
const size_t kPathBufferSize = 1024;
}  // namespace

bool LaunchHostProgram(const char* relativePath, const wchar_t* caption, int startupShow)
{
    bool started = false;
    char folder[kPathBufferSize];
    DWORD n = GetModuleFileNameExA(GetCurrentProcess(), NULL, folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) {
        // No path, or one cut to the buffer: a cut path would name another program.
        OSTREL_LOG(L"LaunchHostProgram: the host's path is not available (error %lu).\n",
                   GetLastError());
    } else {
        folder[n] = '\0';
        if (char* slash = std::strrchr(folder, '\\')) *slash = '\0';
        // The program's path is quoted, so that a folder with blanks cannot make the system
        // start a different program from a shorter prefix of the path.
        char commandLine[kPathBufferSize];
        int len = std::snprintf(commandLine, sizeof commandLine, "\"%s\\%s\"", folder,
                                relativePath);
        if (len < 0 || static_cast<size_t>(len) >= sizeof commandLine) {
            OSTREL_LOG(L"LaunchHostProgram: the command line does not fit in %u bytes.\n",
                       static_cast<unsigned>(sizeof commandLine));
        } else {
            STARTUPINFOA startup;
            std::memset(&startup, 0, sizeof startup);
            startup.cb = sizeof startup;
            if (startupShow >= 0) startup.wShowWindow = static_cast<WORD>(startupShow);
            PROCESS_INFORMATION process;
            std::memset(&process, 0, sizeof process);
            if (CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, CREATE_NEW_CONSOLE, NULL,
                               NULL, &startup, &process)) {
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
                started = true;
            } else {
                OSTREL_LOG(L"LaunchHostProgram: the program could not be started (error %lu).\n",
                           GetLastError());
            }
        }
    }
    if (!started) MessageBoxW(NULL, L"Open Authority Demo Fail ", caption, MB_OK);
    return started;
}
