// Ostrel_VELK.dll: the host's entry into the platform plug-in. Three exports (DllMain,
// QDOstrelGetCount, QDOstrelGetInfo), one constant descriptor, and eleven entry points that check
// the source pointer and forward to the CVELKVideoSource behind it.
#include <windows.h>

#include <cstring>
#include <new>

#include "OstrelHost.h"
#include "VELKVideoSource.h"

namespace {

const wchar_t kLoggerName[] = L"Ostrel_VELK";

CVELKVideoSource* AsSource(void* source)
{
    return static_cast<CVELKVideoSource*>(source);
}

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

void __stdcall OstrelSetOption(void* source, uint32_t value)
{
    if (source) AsSource(source)->SetOption(value);
}

void __stdcall OstrelShowSettings(void* source, HWND parent)
{
    if (source) AsSource(source)->ShowSettings(parent);
}

void __stdcall OstrelEnableMedia(void* source, int32_t kind, uint32_t on)
{
    if (source) AsSource(source)->EnableMedia(kind, on);
}

void __stdcall OstrelSetFrameCallback(void* source, int32_t kind, OstrelFrameCallback callback, void* user)
{
    if (source) AsSource(source)->SetFrameCallback(kind, callback, user);
}

// A function of its own with the same effect as entry 3.
void __stdcall OstrelEnableMedia2(void* source, int32_t kind, uint32_t on)
{
    if (source) AsSource(source)->EnableMedia(kind, on);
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
    return source ? AsSource(source)->SetFormat(kind, format, size) : -1;
}

int32_t __stdcall OstrelGetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size)
{
    return source ? AsSource(source)->GetFormat(kind, format, size) : -1;
}

void __stdcall OstrelDestroy(void* source)
{
    if (source == nullptr) return;
    AsSource(source)->Close();
    delete AsSource(source);
}

// {8E548964-D6A9-414D-9063-88E1AD38B76A}
const QDOstrelInfoImage kDescriptors[1] = {{
    OSTREL_INFO_HEAD_SIZE,
    {0x8E548964, 0xD6A9, 0x414D, {0x90, 0x63, 0x88, 0xE1, 0xAD, 0x38, 0xB7, 0x6A}},
    OSTREL_INFO_VALUE20,
    OSTREL_INFO_VALUE24,
    OSTREL_INFO_VALUE28,
    L"VELK Plugin",
    {&OstrelCreate, &OstrelSetOption, &OstrelShowSettings, &OstrelEnableMedia, &OstrelSetFrameCallback,
     &OstrelEnableMedia2, &OstrelReserved6, &OstrelReserved7, &OstrelSetFormat, &OstrelGetFormat, &OstrelDestroy},
}};
const int32_t kDescriptorCount = sizeof kDescriptors / sizeof kDescriptors[0];

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_hModule = module;
    } else if (reason == DLL_PROCESS_DETACH) {
        OSTREL_LOG(L"DLL_PROCESS_DETACH.\n");
    }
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
