/*
 * Detects processor features at run time, points two global copy routines at the fastest matching
 * pair, and holds codec function tables and libraries for as long as their owner lives.
 * Constructing a CCpuDispatch fills g_cpuFlags from CPUID and passes it to ChooseCopyRoutines,
 * which sets g_pfnCopy and g_pfnPlaneCopy. Both pointers start at the plain versions, so a call
 * through them works before any dispatch object exists. The MMX variants move large blocks
 * themselves, finish the remainder with ordinary byte or word copies, and reset the MMX state
 * before returning.
 */
#include "CodecHolders.h"

#include <cpuid.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

uint32_t g_cpuFlags = 0;
CpuCopyFn g_pfnCopy = &CopyPlain;
CpuPlaneCopyFn g_pfnPlaneCopy = &PlaneCopyPlain;

// ---- processor identification ----

uint32_t CpuFlagsFrom(const char* vendor, uint32_t maxFunction, uint32_t edx1, uint32_t maxExtended,
                      uint32_t edxExt1)
{
    // Without function 1 there is no meaningful edx1, so no feature is reported.
    if (maxFunction == 0) return 0;
    uint32_t flags = 0;
    if (edx1 & (1u << 23)) flags |= CPU_FLAG_MMX;
    // SSE brings the MMX extensions with it, so this one bit sets both flags: edx1 = 0x02800000
    // (bits 23 and 25) yields MMX, MMXEXT and SSE.
    if (edx1 & (1u << 25)) flags |= CPU_FLAG_MMXEXT | CPU_FLAG_SSE;
    if (edx1 & (1u << 26)) flags |= CPU_FLAG_SSE2;
    if (edx1 & (1u << 4)) flags |= CPU_FLAG_TSC;
    // A maximum of exactly 0x80000000 still lacks function 0x80000001, the source of edxExt1.
    if (maxExtended <= 0x80000000u) return flags;
    // The vendor is twelve bytes without a terminator, hence memcmp. The extended bit 22 gives
    // MMXEXT to processors of this vendor that lack SSE.
    if (vendor != nullptr && std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
        if (edxExt1 & (1u << 31)) flags |= CPU_FLAG_3DNOW;
        if (edxExt1 & (1u << 30)) flags |= CPU_FLAG_3DNOWEXT;
        if (edxExt1 & (1u << 22)) flags |= CPU_FLAG_MMXEXT;
    }
    return flags;
}

uint32_t GetCpuFlags()
{
    // On x86 __get_cpuid_max first checks that bit 21 of EFLAGS can be toggled; 0 without the
    // identification instruction.
    unsigned vendorWords[3] = {0, 0, 0};
    const unsigned maxFunction = __get_cpuid_max(0, &vendorWords[0]);
    if (maxFunction == 0) return 0;
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    char vendor[12];
    // CPUID returns the vendor text in the order EBX, EDX, ECX: "Auth", "enti", "cAMD".
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    __cpuid(1, a, b, c, d);
    const uint32_t edx1 = d;
    const unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    uint32_t edxExt1 = 0;
    if (maxExtended > 0x80000000u) {
        __cpuid(0x80000001u, a, b, c, d);
        edxExt1 = d;
    }
    return CpuFlagsFrom(vendor, maxFunction, edx1, maxExtended, edxExt1);
}

// ---- plain routines ----

size_t CopyPlain(void* dst, const void* src, size_t count)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (count <= 3) {
        for (size_t i = 0; i < count; ++i) d[i] = s[i];
        return count;
    }
    size_t words = count / 4;
    while (words--) {
        // Going through a local with memcpy allows unaligned pointers. A count of 7 takes one word
        // here, then the two-byte step, then the last byte.
        uint32_t w;
        std::memcpy(&w, s, 4);
        std::memcpy(d, &w, 4);
        d += 4;
        s += 4;
    }
    if (count & 2) {
        uint16_t h;
        std::memcpy(&h, s, 2);
        std::memcpy(d, &h, 2);
        d += 2;
        s += 2;
    }
    if (count & 1) *d = *s;
    return count;
}

void PlaneCopyPlain(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, size_t width,
                    size_t rows)
{
    if (rows == 0 || width == 0) return;
    // Rows without gaps form one block, so a single copy does. A negative stride never matches the
    // width and goes row by row.
    if (dstStride == srcStride && srcStride == static_cast<ptrdiff_t>(width)) {
        CopyPlain(dst, src, width * rows);
        return;
    }
    // The row index is made signed so that a negative stride steps backwards through memory.
    for (size_t r = 0; r < rows; ++r)
        CopyPlain(dst + static_cast<ptrdiff_t>(r) * dstStride, src + static_cast<ptrdiff_t>(r) * srcStride, width);
}

// ---- MMX routines ----

namespace {

__attribute__((target("mmx"))) inline __m64 LoadM64(const uint8_t* p)
{
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

__attribute__((target("mmx"))) inline void StoreM64(uint8_t* p, __m64 v)
{
    std::memcpy(p, &v, 8);
}

}  // namespace

__attribute__((target("mmx"))) size_t CopyMmx(void* dst, const void* src, size_t count)
{
    // With a count of 200 and a destination 3 bytes short of a boundary, 3 bytes go singly, three
    // blocks take 192, and CopyPlain gets the last 5.
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    size_t left = count;
    // Destination to an 8-byte boundary.
    while (left > 0 && (reinterpret_cast<uintptr_t>(d) & 7) != 0) {
        *d++ = *s++;
        --left;
    }
    while (left >= 64) {
        for (int k = 0; k < 64; k += 8) StoreM64(d + k, LoadM64(s + k));
        d += 64;
        s += 64;
        left -= 64;
    }
    // MMX registers share the x87 state, so floating-point code run later would fail without this.
    // It must follow the last MMX operation; CopyPlain uses none.
    _mm_empty();
    CopyPlain(d, s, left);
    return count;
}

__attribute__((target("mmx"))) void PlaneCopyMmx(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                                                 ptrdiff_t srcStride, size_t width, size_t rows)
{
    if (rows == 0 || width == 0) return;
    // Rows run from last to first; testing before decrementing lets the unsigned counter end
    // cleanly after row 0.
    for (size_t r = rows; r-- > 0;) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStride;
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStride;
        size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            StoreM64(d + x, LoadM64(s + x));
            StoreM64(d + x + 8, LoadM64(s + x + 8));
        }
        for (; x < width; ++x) d[x] = s[x];
    }
    _mm_empty();
}

// ---- MMX-extension routines: prefetch and non-temporal stores ----

size_t CopyMmxExt(void* dst, const void* src, size_t count) __attribute__((target("mmx,sse")));
size_t CopyMmxExt(void* dst, const void* src, size_t count)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    size_t left = count;
    // Warms up to five 64-byte lines, the distance by which the main loop then prefetches ahead.
    for (size_t k = 0; k < left && k < 320; k += 64) _mm_prefetch(reinterpret_cast<const char*>(s + k), _MM_HINT_NTA);
    while (left > 0 && (reinterpret_cast<uintptr_t>(d) & 7) != 0) {
        *d++ = *s++;
        --left;
    }
    if (left >= 64) {
        while (left >= 64) {
            // At least 384 bytes left means the line at offset 320 to 383 is still part of the
            // source.
            if (left >= 384) _mm_prefetch(reinterpret_cast<const char*>(s + 320), _MM_HINT_NTA);
            for (int k = 0; k < 64; k += 8) _mm_stream_pi(reinterpret_cast<__m64*>(d + k), LoadM64(s + k));
            d += 64;
            s += 64;
            left -= 64;
        }
        // Streaming stores are weakly ordered; the fence puts them ahead of any later store, such
        // as a flag telling another thread that the data is ready.
        _mm_sfence();
    }
    _mm_empty();
    CopyPlain(d, s, left);
    return count;
}

void PlaneCopyMmxExt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, size_t width,
                     size_t rows) __attribute__((target("mmx,sse")));
void PlaneCopyMmxExt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, size_t width,
                     size_t rows)
{
    if (rows == 0 || width == 0) return;
    bool streamed = false;
    for (size_t r = rows; r-- > 0;) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStride;
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStride;
        // Rows too narrow for one 64-byte block use no streaming store, so they need no fence at
        // the end.
        if (width < 64) {
            for (size_t x = 0; x < width; ++x) d[x] = s[x];
            continue;
        }
        size_t x = 0;
        // Or-ing the addresses tests both at once: any low bit set in either one rules out direct
        // __m64 access. Checked per row, because a stride that is no multiple of 8 changes the
        // alignment.
        const bool aligned = ((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 7) == 0;
        if (aligned) {
            for (; x + 64 <= width; x += 64) {
                // This may point beyond the row's end; a prefetch is only a hint and does not
                // fault.
                _mm_prefetch(reinterpret_cast<const char*>(s + x + 64), _MM_HINT_NTA);
                const __m64* sv = reinterpret_cast<const __m64*>(s + x);
                __m64* dv = reinterpret_cast<__m64*>(d + x);
                for (int k = 0; k < 8; ++k) _mm_stream_pi(dv + k, sv[k]);
            }
        } else {
            for (; x + 64 <= width; x += 64) {
                for (int k = 0; k < 64; k += 8) _mm_stream_pi(reinterpret_cast<__m64*>(d + x + k), LoadM64(s + x + k));
            }
        }
        streamed = true;
        for (; x < width; ++x) d[x] = s[x];
    }
    if (streamed) _mm_sfence();
    _mm_empty();
}

void ChooseCopyRoutines(uint32_t flags, CpuCopyFn* copy, CpuPlaneCopyFn* planeCopy)
{
    // The extension is tested first because processors with it normally report MMX too, and the
    // plain MMX pair would otherwise win.
    if (flags & CPU_FLAG_MMXEXT) {
        *copy = &CopyMmxExt;
        *planeCopy = &PlaneCopyMmxExt;
    } else if (flags & CPU_FLAG_MMX) {
        *copy = &CopyMmx;
        *planeCopy = &PlaneCopyMmx;
    } else {
        *copy = &CopyPlain;
        *planeCopy = &PlaneCopyPlain;
    }
}

// ---- holders ----

CMpeg4CodecModule::CMpeg4CodecModule() : module(nullptr)
{
    std::memset(functions, 0, sizeof functions);
}

CMpeg4CodecModule::~CMpeg4CodecModule() {}

CDivxLibrary::CDivxLibrary() : decoder(nullptr), encoder(nullptr), module(nullptr) {}

CDivxLibrary::~CDivxLibrary()
{
    // A null module means there is nothing to unload.
    if (module != nullptr) FreeLibrary(module);
    decoder = nullptr;
    encoder = nullptr;
    module = nullptr;
}

CVPCodecModule::CVPCodecModule()
{
    std::memset(functions, 0, sizeof functions);
}

CVPCodecModule::~CVPCodecModule() {}

H264Config::H264Config()
{
    std::memset(functions, 0, sizeof functions);
}

H264Config::~H264Config()
{
    library.Free();
    // Cleared after the release so that no old entry stays in the table.
    std::memset(functions, 0, sizeof functions);
}

FFDecConfig::FFDecConfig()
{
    std::memset(tables, 0, sizeof tables);
}

FFDecConfig::~FFDecConfig()
{
    library.Free();
    std::memset(tables, 0, 2 * 32);
}

CCpuDispatch::CCpuDispatch()
{
    // Each construction repeats the detection and overwrites the same globals; the destructor
    // leaves them set, so the chosen routines outlive the object.
    g_cpuFlags = GetCpuFlags();
    ChooseCopyRoutines(g_cpuFlags, &g_pfnCopy, &g_pfnPlaneCopy);
}

CCpuDispatch::~CCpuDispatch() {}
