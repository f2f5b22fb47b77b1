// Ostrel_DH.dll: the host's entry into the DVR plug-in. Three exports (DllMain,
// QDOstrelGetCount, QDOstrelGetInfo), one constant descriptor, and eleven entry points that check
// the source pointer and forward to the CDHVideoSource behind it.
#include <windows.h>

#include <cstring>
#include <new>

#include "DHVideoSource.h"
#include "OstrelEntries.h"
#include "OstrelHost.h"

namespace {

const wchar_t kLoggerName[] = L"Ostrel_DH";

using Entries = OstrelEntries<CDHVideoSource>;

void* __stdcall OstrelCreate(IUnknown* host, const wchar_t* settingsPath)
{
    InitHostLogger(host, kLoggerName);
    CDHVideoSource* source = new (std::nothrow) CDHVideoSource();
    if (source == nullptr) return nullptr;
    if (source->Open(host, settingsPath) != 0) {
        delete source;
        return nullptr;
    }
    return source;
}

// {B1FF0DD4-088D-4D71-975E-B98853FE00FA}
const QDOstrelInfoImage kDescriptors[1] = {{
    OSTREL_INFO_HEAD_SIZE,
    {0xB1FF0DD4, 0x088D, 0x4D71, {0x97, 0x5E, 0xB9, 0x88, 0x53, 0xFE, 0x00, 0xFA}},
    OSTREL_INFO_VALUE20,
    OSTREL_INFO_VALUE24,
    OSTREL_INFO_VALUE28,
    L"DE ZEV Aziver",
    {&OstrelCreate, &Entries::SetOption, &Entries::ShowSettings, &Entries::EnableMedia, &Entries::SetFrameCallback,
     &Entries::EnableMedia, &Entries::Reserved6, &Entries::Reserved7, &Entries::SetFormat, &Entries::GetFormat, &Entries::Destroy},
}};
const int32_t kDescriptorCount = sizeof kDescriptors / sizeof kDescriptors[0];

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) g_hModule = module;
    return TRUE;
}

HRESULT __stdcall QDOstrelGetCount(uint32_t* count)
{
    return OstrelGetCount(kDescriptorCount, count);
}

HRESULT __stdcall QDOstrelGetInfo(int32_t index, void* buffer)
{
    return OstrelGetInfo(kDescriptors, kDescriptorCount, index, buffer);
}

}  // extern "C"
