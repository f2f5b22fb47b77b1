// The entry points that both plug-in libraries give the host: entry 0 makes a video source of
// type Source (obtaining the host logger named LoggerName first), every other one checks the
// source pointer and forwards to the source behind it. Also the two descriptor exports' common
// body.
#pragma once

#include <cstring>
#include <new>

#include "OstrelHost.h"

// LoggerName: a wide text of static storage (the name the host logger is obtained with).
template <class Source, const wchar_t* LoggerName>
struct OstrelEntries {
    static Source* AsSource(void* source) { return static_cast<Source*>(source); }

    // A new source with its settings file loaded; null when it cannot be made or opened.
    static void* __stdcall Create(IUnknown* host, const wchar_t* settingsPath)
    {
        InitHostLogger(host, LoggerName);
        Source* source = new (std::nothrow) Source();
        if (source == nullptr) return nullptr;
        if (source->Open(host, settingsPath) != 0) {
            delete source;
            return nullptr;
        }
        return source;
    }

    static void __stdcall SetOption(void* source, uint32_t value)
    {
        if (source) AsSource(source)->SetOption(value);
    }

    static void __stdcall ShowSettings(void* source, HWND parent)
    {
        if (source) AsSource(source)->ShowSettings(parent);
    }

    static void __stdcall EnableMedia(void* source, int32_t kind, uint32_t on)
    {
        if (source) AsSource(source)->EnableMedia(kind, on);
    }

    // The same effect as EnableMedia, from a function of its own (for a table whose entry 5 is
    // not the function of entry 3).
    static void __stdcall EnableMedia2(void* source, int32_t kind, uint32_t on)
    {
        if (source) AsSource(source)->EnableMedia(kind, on);
    }

    static void __stdcall SetFrameCallback(void* source, int32_t kind, OstrelFrameCallback callback, void* user)
    {
        if (source) AsSource(source)->SetFrameCallback(kind, callback, user);
    }

    static void __stdcall Reserved6(void* source, uint32_t value) {}

    static int32_t __stdcall Reserved7(void* source, uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return -1; }

    static int32_t __stdcall SetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size)
    {
        return source ? AsSource(source)->SetFormat(kind, format, size) : -1;
    }

    static int32_t __stdcall GetFormat(void* source, int32_t kind, OstrelVideoFormat* format, uint32_t size)
    {
        return source ? AsSource(source)->GetFormat(kind, format, size) : -1;
    }

    static void __stdcall Destroy(void* source)
    {
        if (source == nullptr) return;
        AsSource(source)->Close();
        delete AsSource(source);
    }

    // The entry table of a descriptor; entry 5 is EnableMedia2 when ownEntry5 is set, else the
    // function of entry 3.
    static constexpr OstrelEntryTable Table(bool ownEntry5)
    {
        return {&Create,    &SetOption, &ShowSettings, &EnableMedia, &SetFrameCallback,
                ownEntry5 ? &EnableMedia2 : &EnableMedia,
                &Reserved6, &Reserved7, &SetFormat,    &GetFormat,   &Destroy};
    }

    // A descriptor with the shared head values, the plug-in's GUID, its display name (NUL-padded
    // to 64 units) and Table(ownEntry5); built at compile time.
    template <size_t N>
    static constexpr QDOstrelInfoImage Descriptor(const GUID& guid, const wchar_t (&name)[N], bool ownEntry5)
    {
        static_assert(N <= 64, "the display name fits its field with its terminator");
        QDOstrelInfoImage d{};
        d.headSize = OSTREL_INFO_HEAD_SIZE;
        d.guid = guid;
        d.value20 = OSTREL_INFO_VALUE20;
        d.value24 = OSTREL_INFO_VALUE24;
        d.value28 = OSTREL_INFO_VALUE28;
        for (size_t i = 0; i < N; ++i) d.name[i] = name[i];
        d.entries = Table(ownEntry5);
        return d;
    }
};

// QDOstrelGetCount's body over the library's table of descriptors.
template <size_t N>
HRESULT OstrelGetCount(const QDOstrelInfoImage (&table)[N], uint32_t* count)
{
    if (count == nullptr) return E_POINTER;
    *count = static_cast<uint32_t>(N);
    return S_OK;
}

// QDOstrelGetInfo's body: the 204 bytes of descriptor index of the library's table.
template <size_t N>
HRESULT OstrelGetInfo(const QDOstrelInfoImage (&table)[N], int32_t index, void* buffer)
{
    if (index < 0 || static_cast<size_t>(index) >= N) return E_INVALIDARG;
    if (buffer == nullptr) return E_POINTER;
    std::memcpy(buffer, &table[index], sizeof(QDOstrelInfo));
    return S_OK;
}
