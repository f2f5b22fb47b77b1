#include <windows.h>

#include "ProcessState.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return ProcessStartup() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        ProcessShutdown();
        break;
    default:
        break;
    }
    return TRUE;
}
