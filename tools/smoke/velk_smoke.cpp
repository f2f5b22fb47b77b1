// Smoke check of VELK_VIEW_SDK.dll: loads the library as a caller would, looks up its exports
// by name and ordinal, registers a status callback and shows the log the library opened.
#include <windows.h>

#include <cstdio>

#include "VELK_VIEW_SDK.h"

static void VELK_CALL OnStatus(uint32_t, void*, int32_t event, int32_t value)
{
    std::printf("status event (%d, %d)\n", event, value);
}

int main()
{
    HMODULE dll = LoadLibraryA("VELK_VIEW_SDK.dll");
    if (!dll) {
        std::printf("cannot load VELK_VIEW_SDK.dll (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("VELK_VIEW_SDK.dll loaded\n");
    auto init = reinterpret_cast<bool(VELK_CALL*)(PlayStateCallback, uint32_t)>(GetProcAddress(dll, "VELK_VIEW_Init"));
    if (!init || reinterpret_cast<FARPROC>(init) != GetProcAddress(dll, MAKEINTRESOURCEA(14))) {
        std::printf("VELK_VIEW_Init missing or not at ordinal 14\n");
        return 1;
    }
    std::printf("VELK_VIEW_Init at ordinal 14\n");
    std::printf("VELK_VIEW_Init(callback, 0)   -> %s\n", init(OnStatus, 0) ? "true" : "false");
    std::printf("VELK_VIEW_Init(callback, 1)   -> %s\n", init(OnStatus, 1) ? "true" : "false");
    DWORD attr = GetFileAttributesA("LOG\\Quellor.log");
    std::printf("log file LOG\\Quellor.log %s\n", attr != INVALID_FILE_ATTRIBUTES ? "opened" : "missing");
    FreeLibrary(dll);
    std::printf("unloaded\n");
    return 0;
}
