// Process-wide holders that keep places for optional codec modules, and the processor dispatch
// that identifies the processor's instruction-set extensions and chooses memory-copy routines
// by them. Each plug-in library builds one of each at load (static/StaticHolders.cpp) and
// destroys them at unload; no holder is asked to load a module.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "SyncObjects.h"

// Processor flags of GetCpuFlags.
enum : uint32_t {
    CPU_FLAG_MMX = 0x01,
    CPU_FLAG_MMXEXT = 0x02,  // SSE, or AMD's MMX extensions
    CPU_FLAG_SSE = 0x04,
    CPU_FLAG_SSE2 = 0x08,
    CPU_FLAG_3DNOW = 0x10,     // AMD only
    CPU_FLAG_3DNOWEXT = 0x20,  // AMD only
    CPU_FLAG_TSC = 0x40,
};

// The flags of the processor this runs on; 0 without the identification instruction.
uint32_t GetCpuFlags();
// The flags as computed from identification results (for tests): vendor text (12 characters),
// the EDX of function 1, whether extended function 0x8000_0001 exists and its EDX.
uint32_t CpuFlagsFrom(const char* vendor, uint32_t maxFunction, uint32_t edx1, uint32_t maxExtended,
                      uint32_t edxExt1);

// Copy routine: copies count bytes, returns count.
typedef size_t (*CpuCopyFn)(void* dst, const void* src, size_t count);
// Plane copy: rows rows of width bytes; row i of the source goes to row i of the destination.
typedef void (*CpuPlaneCopyFn)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                               size_t width, size_t rows);

// The three variants of each: plain C, MMX, and MMX extensions (prefetch and non-temporal stores).
size_t CopyPlain(void* dst, const void* src, size_t count);
size_t CopyMmx(void* dst, const void* src, size_t count);
size_t CopyMmxExt(void* dst, const void* src, size_t count);
void PlaneCopyPlain(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, size_t width,
                    size_t rows);
void PlaneCopyMmx(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, size_t width,
                  size_t rows);
void PlaneCopyMmxExt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, size_t width,
                     size_t rows);

// The routines for a set of flags: MMX extensions first, then MMX, else plain.
void ChooseCopyRoutines(uint32_t flags, CpuCopyFn* copy, CpuPlaneCopyFn* planeCopy);

// Set by the construction of CCpuDispatch.
extern uint32_t g_cpuFlags;
extern CpuCopyFn g_pfnCopy;
extern CpuPlaneCopyFn g_pfnPlaneCopy;

// Place for the codec module Sabrevole.dll.
class CMpeg4CodecModule {
public:
    CMpeg4CodecModule();
    virtual ~CMpeg4CodecModule();  // releases nothing
    void* functions[8];            // the module's function table (32 bytes)
    HMODULE module;
};

// Place for the DivX library.
class CDivxLibrary {
public:
    CDivxLibrary();
    virtual ~CDivxLibrary();  // frees a held module, clears the fields
    void* decoder;
    void* encoder;
    HMODULE module;
};

// Place for the codec module Quintarel.dll.
class CVPCodecModule {
public:
    CVPCodecModule();
    virtual ~CVPCodecModule();  // the library holder goes with it
    void* functions[16];        // 64 bytes of function tables
    CDllModule library;
};

// Place for the encoder module Mirrostave.dll.
class H264Config {
public:
    H264Config();
    virtual ~H264Config();  // frees the library holder, clears the table
    CDllModule library;
    void* functions[8];  // 32 bytes
};

// Place for the decoder module Mirrovane.dll.
class FFDecConfig {
public:
    FFDecConfig();
    virtual ~FFDecConfig();  // frees the library holder, clears the first two tables
    CDllModule library;
    void* tables[24];  // 96 bytes: three 32-byte decoder tables
};

// Identifies the processor and chooses the copy routines when it is built.
class CCpuDispatch {
public:
    CCpuDispatch();
    virtual ~CCpuDispatch();  // releases nothing
};
