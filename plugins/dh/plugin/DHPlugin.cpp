// Ostrel_DH.dll: the host's entry into the DVR plug-in. Three exports (DllMain,
// QDOstrelGetCount, QDOstrelGetInfo), one constant descriptor, and eleven entry points that check
// the source pointer and forward to the CDHVideoSource behind it.
#include <windows.h>

#include <cstring>
#include <new>

#include "DHVideoSource.h"
#include "OstrelHost.h"

namespace {

const wchar_t kLoggerName[] = L"Ostrel_DH";

CDHVideoSource* AsSource(void* source)
{
    return static_cast<CDHVideoSource*>(source);
}

// Two host threads creating their first sources at once obtain one logger, not two.
CRITICAL_SECTION* CreateLock()
{
    static CRITICAL_SECTION cs;
    static const bool made = (InitializeCriticalSection(&cs), true);
    (void)made;
    return &cs;
}

void* __stdcall OstrelCreate(IUnknown* host, const wchar_t* settingsPath)
{
    EnterCriticalSection(CreateLock());
    InitHostLogger(host, kLoggerName);
    LeaveCriticalSection(CreateLock());
    CDHVideoSource* source = new (std::nothrow) CDHVideoSource();
    if (source == nullptr) return nullptr;
    if (source->Open(host, settingsPath) != 0) {
        delete source;
        return nullptr;
    }
    return source;
}

void __stdcall OstrelSetOption(void* source, uint32_t value)
{
    if (source) AsSource(source)->SetOption(value);
}

void __stdcall OstrelShowSettings(void* source, HWND parent)
{
    if (source) AsSource(source)->ShowSettings(parent);
}

// Entries 3 and 5.
void __stdcall OstrelEnableMedia(void* source, int32_t kind, uint32_t on)
{
    if (source) AsSource(source)->EnableMedia(kind, on);
}

void __stdcall OstrelSetFrameCallback(void* source, int32_t kind, OstrelFrameCallback callback, void* user)
{
    if (source) AsSource(source)->SetFrameCallback(kind, callback, user);
}

void __stdcall OstrelReserved6(void* source, uint32_t value)
{
}

int32_t __stdcall OstrelReserved7(void* source, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return -1;
}

int32_t __stdcall OstrelSetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size)
{
    return source ? AsSource(source)->SetFormat(kind, format, static_cast<int>(size)) : -1;
}

int32_t __stdcall OstrelGetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size)
{
    return source ? AsSource(source)->GetFormat(kind, format, static_cast<int>(size)) : -1;
}

void __stdcall OstrelDestroy(void* source)
{
    if (source == nullptr) return;
    AsSource(source)->Close();
    delete AsSource(source);
}

// {B1FF0DD4-088D-4D71-975E-B98853FE00FA}
const QDOstrelInfoImage kDescriptors[1] = {{
    OSTREL_INFO_HEAD_SIZE,
    {0xB1FF0DD4, 0x088D, 0x4D71, {0x97, 0x5E, 0xB9, 0x88, 0x53, 0xFE, 0x00, 0xFA}},
    OSTREL_INFO_VALUE20,
    OSTREL_INFO_VALUE24,
    OSTREL_INFO_VALUE28,
    L"DE ZEV Aziver",
    {&OstrelCreate, &OstrelSetOption, &OstrelShowSettings, &OstrelEnableMedia, &OstrelSetFrameCallback,
     &OstrelEnableMedia, &OstrelReserved6, &OstrelReserved7, &OstrelSetFormat, &OstrelGetFormat, &OstrelDestroy},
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
    if (count == nullptr) return E_POINTER;
    *count = kDescriptorCount;
    return S_OK;
}

HRESULT __stdcall QDOstrelGetInfo(int32_t index, void* buffer)
{
    if (index < 0 || index >= kDescriptorCount) return E_INVALIDARG;
    if (buffer == nullptr) return E_POINTER;
    std::memcpy(buffer, &kDescriptors[index], sizeof(QDOstrelInfo));
    return S_OK;
}

}  // extern "C"
