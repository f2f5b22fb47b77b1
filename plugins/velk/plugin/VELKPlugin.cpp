// Ostrel_VELK.dll: the host's entry into the platform plug-in. Three exports (DllMain,
// QDOstrelGetCount, QDOstrelGetInfo), one constant descriptor, and the eleven entry points of
// OstrelEntries over CVELKVideoSource.
#include <windows.h>

#include "OstrelEntries.h"
#include "OstrelHost.h"
#include "VELKVideoSource.h"

namespace {

constexpr wchar_t kLoggerName[] = L"Ostrel_VELK";

using Entries = OstrelEntries<CVELKVideoSource, kLoggerName>;

// {8E548964-D6A9-414D-9063-88E1AD38B76A}
constexpr GUID kGuid = {0x8E548964, 0xD6A9, 0x414D, {0x90, 0x63, 0x88, 0xE1, 0xAD, 0x38, 0xB7, 0x6A}};
// Entry 5 has the effect of entry 3 from a function of its own.
constexpr QDOstrelInfoImage kDescriptors[] = {Entries::Descriptor(kGuid, L"VELK Plugin", true)};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_hModule = module;
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Only on an unload: when the process ends, its other threads are gone (one may have
        // held a lock the logger needs) and the host's logger may be torn down already.
        OSTREL_LOG(L"DLL_PROCESS_DETACH.\n");
    }
    return TRUE;
}

HRESULT __stdcall QDOstrelGetCount(uint32_t* count)
{
    return OstrelGetCount(kDescriptors, count);
}

HRESULT __stdcall QDOstrelGetInfo(int32_t index, void* buffer)
{
    return OstrelGetInfo(kDescriptors, index, buffer);
}

}  // extern "C"
