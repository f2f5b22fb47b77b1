// Ostrel_VELK.dll: the host's entry into the platform plug-in. Three exports (DllMain,
// QDOstrelGetCount, QDOstrelGetInfo), one constant descriptor, and eleven entry points that check
// the source pointer and forward to the CVELKVideoSource behind it.
#include <windows.h>

#include <cstring>
#include <new>

#include "OstrelEntries.h"
#include "OstrelHost.h"
#include "VELKVideoSource.h"

namespace {

const wchar_t kLoggerName[] = L"Ostrel_VELK";

using Entries = OstrelEntries<CVELKVideoSource>;

void* __stdcall OstrelCreate(IUnknown* host, const wchar_t* settingsPath)
{
    InitHostLogger(host, kLoggerName);
    CVELKVideoSource* source = new (std::nothrow) CVELKVideoSource();
    if (source == nullptr) return nullptr;
    if (source->Open(host, settingsPath) != 0) {
        delete source;
        return nullptr;
    }
    return source;
}

// A function of its own with the same effect as entry 3.
void __stdcall OstrelEnableMedia2(void* source, int32_t kind, uint32_t on)
{
    if (source) Entries::AsSource(source)->EnableMedia(kind, on);
}

// {8E548964-D6A9-414D-9063-88E1AD38B76A}
const QDOstrelInfoImage kDescriptors[1] = {{
    OSTREL_INFO_HEAD_SIZE,
    {0x8E548964, 0xD6A9, 0x414D, {0x90, 0x63, 0x88, 0xE1, 0xAD, 0x38, 0xB7, 0x6A}},
    OSTREL_INFO_VALUE20,
    OSTREL_INFO_VALUE24,
    OSTREL_INFO_VALUE28,
    L"VELK Plugin",
    {&OstrelCreate, &Entries::SetOption, &Entries::ShowSettings, &Entries::EnableMedia, &Entries::SetFrameCallback,
     &OstrelEnableMedia2, &Entries::Reserved6, &Entries::Reserved7, &Entries::SetFormat, &Entries::GetFormat, &Entries::Destroy},
}};
const int32_t kDescriptorCount = sizeof kDescriptors / sizeof kDescriptors[0];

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
    return OstrelGetCount(kDescriptorCount, count);
}

HRESULT __stdcall QDOstrelGetInfo(int32_t index, void* buffer)
{
    return OstrelGetInfo(kDescriptors, kDescriptorCount, index, buffer);
}

}  // extern "C"
