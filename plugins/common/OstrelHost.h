// The calling interface between the host application and a plug-in library: the descriptor the
// host reads, the video format and frame records, the frame callback, the host's logger (COM) and
// the process-wide globals every plug-in library holds. Shared by Ostrel_VELK and Ostrel_DH; each
// library links its own copy of the globals.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

// Media kind of every entry point that concerns a medium; only video is handled.
enum { OSTREL_MEDIA_VIDEO = 2 };

#pragma pack(push, 1)
struct QDOstrelInfo {
    uint32_t headSize;        // 160, the offset of the entry table
    GUID guid;                // plug-in GUID
    uint32_t value20;         // 0x01000000
    uint32_t value24;         // 0x00000102
    uint32_t value28;         // 0x00000012
    wchar_t name[64];         // display name, NUL-terminated and NUL-padded
    uint32_t entries[11];     // addresses of entry points 0 to 10
};
#pragma pack(pop)
static_assert(sizeof(QDOstrelInfo) == 204, "descriptor is 204 bytes");
static_assert(offsetof(QDOstrelInfo, name) == 32, "name at 32");
static_assert(offsetof(QDOstrelInfo, entries) == 160, "entry table at 160");

struct OstrelVideoFormat {
    uint32_t size;        // 28
    uint32_t fourcc;      // 0: uncompressed RGB
    int32_t frameRate;
    int32_t width;
    int32_t height;
    int32_t bitCount;
    uint32_t imageSize;
};
static_assert(sizeof(OstrelVideoFormat) == 28, "format record is 28 bytes");

struct OstrelFrame {
    uint32_t size;                  // 32
    uint32_t mediaType;             // 2 (video)
    OstrelVideoFormat* format;      // the source's own format record
    uint32_t formatSize;            // 28
    uint32_t timeStamp;
    uint16_t reserved;              // 0
    // two bytes of padding, not written
    const uint8_t* data;
    uint32_t dataLength;
};
static_assert(sizeof(OstrelFrame) == 32, "frame record is 32 bytes");
static_assert(offsetof(OstrelFrame, timeStamp) == 16, "time stamp at 16");
static_assert(offsetof(OstrelFrame, data) == 24, "data at 24");

typedef void(__stdcall* OstrelFrameCallback)(const OstrelFrame* frame, void* user);

// The eleven entry points of a plug-in, in the order of the descriptor's table (all stdcall).
// "source" is the pointer that entry 0 returned.
typedef void*(__stdcall* OstrelCreateFn)(IUnknown* host, const wchar_t* settingsPath);      // 0
typedef void(__stdcall* OstrelSetOptionFn)(void* source, uint32_t value);                  // 1
typedef void(__stdcall* OstrelShowSettingsFn)(void* source, HWND parent);                  // 2
typedef void(__stdcall* OstrelEnableMediaFn)(void* source, int32_t kind, uint32_t on);     // 3, 5
typedef void(__stdcall* OstrelSetFrameCallbackFn)(void* source, int32_t kind, OstrelFrameCallback callback,
                                                  void* user);                             // 4
typedef void(__stdcall* OstrelReserved6Fn)(void* source, uint32_t value);                  // 6
typedef int32_t(__stdcall* OstrelReserved7Fn)(void* source, uint32_t a, uint32_t b, uint32_t c,
                                              uint32_t d);                                 // 7
typedef int32_t(__stdcall* OstrelFormatFn)(void* source, int32_t kind, OstrelVideoFormat* format,
                                           uint32_t size);                                 // 8, 9
typedef void(__stdcall* OstrelDestroyFn)(void* source);                                    // 10

// The descriptor as a plug-in defines it: the same 204 bytes as QDOstrelInfo, with the entry
// table typed, so that a constant descriptor is built at compile time into read-only data.
struct OstrelEntryTable {
    OstrelCreateFn create;
    OstrelSetOptionFn setOption;
    OstrelShowSettingsFn showSettings;
    OstrelEnableMediaFn enableMedia;
    OstrelSetFrameCallbackFn setFrameCallback;
    OstrelEnableMediaFn enableMedia2;
    OstrelReserved6Fn reserved6;
    OstrelReserved7Fn reserved7;
    OstrelFormatFn setFormat;
    OstrelFormatFn getFormat;
    OstrelDestroyFn destroy;
};
#pragma pack(push, 1)
struct QDOstrelInfoImage {
    uint32_t headSize;
    GUID guid;
    uint32_t value20;
    uint32_t value24;
    uint32_t value28;
    wchar_t name[64];
    OstrelEntryTable entries;
};
#pragma pack(pop)
static_assert(sizeof(void*) != 4 || sizeof(QDOstrelInfoImage) == sizeof(QDOstrelInfo),
              "descriptor image has the descriptor's layout");
static_assert(offsetof(QDOstrelInfoImage, entries) == offsetof(QDOstrelInfo, entries), "entry table at 160");

// Values of the descriptor head shared by the plug-ins.
enum : uint32_t {
    OSTREL_INFO_HEAD_SIZE = 160,
    OSTREL_INFO_VALUE20 = 0x01000000,
    OSTREL_INFO_VALUE24 = 0x00000102,
    OSTREL_INFO_VALUE28 = 0x00000012,
};

// The host's logger. Methods 1 to 9 after IUnknown are not used by the plug-ins; Printf is the
// tenth (entry 13 of the method table), cdecl with the logger as its first argument.
struct IQDLogger : public IUnknown {
    virtual void STDMETHODCALLTYPE Unused1() = 0;
    virtual void STDMETHODCALLTYPE Unused2() = 0;
    virtual void STDMETHODCALLTYPE Unused3() = 0;
    virtual void STDMETHODCALLTYPE Unused4() = 0;
    virtual void STDMETHODCALLTYPE Unused5() = 0;
    virtual void STDMETHODCALLTYPE Unused6() = 0;
    virtual void STDMETHODCALLTYPE Unused7() = 0;
    virtual void STDMETHODCALLTYPE Unused8() = 0;
    virtual void STDMETHODCALLTYPE Unused9() = 0;
    virtual void __cdecl Printf(const wchar_t* format, ...) = 0;
};

// {19B9932D-1068-4ADD-A642-0B95EBF338A9}
extern const IID IID_IQDLogFactory;

struct IQDLogFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateLogger(const wchar_t* name, uint32_t a, uint32_t b,
                                                   IQDLogger** logger) = 0;
};

// Process-wide globals of the plug-in library (one copy per library).
extern HMODULE g_hModule;
extern IQDLogger* g_pHostLogger;

// Obtains the host logger once per process through the host object's IQDLogFactory; does
// nothing when a logger is already held or the host object is null. A failure leaves the
// logger null so that the next create tries again. Safe from several threads at once: the
// first obtains the logger, the others find it.
void InitHostLogger(IUnknown* host, const wchar_t* loggerName);

// One log line: a single Printf call on the host logger with the given wide format, and only
// when a logger is held.
#define OSTREL_LOG(...)                                              \
    do {                                                             \
        IQDLogger* ostrelLogger_ = g_pHostLogger;                    \
        if (ostrelLogger_) ostrelLogger_->Printf(__VA_ARGS__);       \
    } while (0)
