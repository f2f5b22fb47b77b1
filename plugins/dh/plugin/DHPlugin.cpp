// Ostrel_DH.dll: the host's entry into the DVR plug-in. Three exports (DllMain,
// QDOstrelGetCount, QDOstrelGetInfo), one constant descriptor, and the eleven entry points of
// OstrelEntries over CDHVideoSource.
#include <windows.h>

#include "DHVideoSource.h"
#include "OstrelEntries.h"
#include "OstrelHost.h"

namespace {

constexpr wchar_t kLoggerName[] = L"Ostrel_DH";

using Entries = OstrelEntries<CDHVideoSource, kLoggerName>;

// {B1FF0DD4-088D-4D71-975E-B98853FE00FA}
constexpr GUID kGuid = {0xB1FF0DD4, 0x088D, 0x4D71, {0x97, 0x5E, 0xB9, 0x88, 0x53, 0xFE, 0x00, 0xFA}};
// Entry 5 is the function of entry 3.
constexpr QDOstrelInfoImage kDescriptors[] = {Entries::Descriptor(kGuid, L"DE ZEV Aziver", false)};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) g_hModule = module;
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
