// The codec-module holders and the processor dispatch: identification flags against the
// system's own feature report and against identification tables, the choice of copy routines,
// and every copy variant against memcpy on the sizes and alignments that take each path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CodecHolders.h"

namespace {

TEST(CpuFlags, AgreeWithTheSystemsFeatureReport)
{
    const uint32_t f = GetCpuFlags();
    EXPECT_EQ((f & CPU_FLAG_MMX) != 0, IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((f & CPU_FLAG_SSE) != 0, IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((f & CPU_FLAG_SSE2) != 0, IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((f & CPU_FLAG_TSC) != 0, IsProcessorFeaturePresent(PF_RDTSC_INSTRUCTION_AVAILABLE) != 0);
    if (f & CPU_FLAG_SSE) {
        EXPECT_NE(f & CPU_FLAG_MMXEXT, 0u);
    }
    EXPECT_EQ(f & ~0x7Fu, 0u);
}

struct FlagsCase {
    const char* name;
    const char* vendor;
    uint32_t maxFunction, edx1, maxExtended, edxExt1;
    uint32_t flags;
};

class CpuFlagsTable : public testing::TestWithParam<FlagsCase> {};

TEST_P(CpuFlagsTable, FollowTheIdentificationBits)
{
    const FlagsCase& c = GetParam();
    EXPECT_EQ(CpuFlagsFrom(c.vendor, c.maxFunction, c.edx1, c.maxExtended, c.edxExt1), c.flags);
}

const uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kTsc = 1u << 4;
const uint32_t k3dNow = 1u << 31, k3dNowExt = 1u << 30, kAmdMmxExt = 1u << 22;

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuFlagsTable,
    testing::Values(FlagsCase{"NoFunctions", "GenuineIntel", 0, kMmx | kSse, 0x80000008u, 0, 0},
                    FlagsCase{"IntelAll", "GenuineIntel", 13, kMmx | kSse | kSse2 | kTsc, 0x80000008u,
                              k3dNow | k3dNowExt | kAmdMmxExt, 0x4F},
                    FlagsCase{"MmxOnly", "GenuineIntel", 1, kMmx, 0x80000000u, 0, 0x01},
                    FlagsCase{"AmdExtensions", "AuthenticAMD", 1, kMmx | kTsc, 0x80000001u,
                              k3dNow | k3dNowExt | kAmdMmxExt, 0x73},
                    FlagsCase{"AmdWithoutExtendedFunction", "AuthenticAMD", 1, kMmx, 0x80000000u,
                              k3dNow | kAmdMmxExt, 0x01},
                    FlagsCase{"AmdSse2", "AuthenticAMD", 1, kSse | kSse2, 0x80000008u, 0, 0x0E}),
    [](const testing::TestParamInfo<FlagsCase>& i) { return std::string(i.param.name); });

struct ChoiceCase {
    uint32_t flags;
    CpuCopyFn copy;
    CpuPlaneCopyFn plane;
};

class CopyChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(CopyChoice, MmxExtensionsFirstThenMmxElsePlain)
{
    CpuCopyFn copy = nullptr;
    CpuPlaneCopyFn plane = nullptr;
    ChooseCopyRoutines(GetParam().flags, &copy, &plane);
    EXPECT_EQ(copy, GetParam().copy);
    EXPECT_EQ(plane, GetParam().plane);
}

INSTANTIATE_TEST_SUITE_P(Flags, CopyChoice,
                         testing::Values(ChoiceCase{0x00, &CopyPlain, &PlaneCopyPlain},
                                         ChoiceCase{0x40, &CopyPlain, &PlaneCopyPlain},
                                         ChoiceCase{0x01, &CopyMmx, &PlaneCopyMmx},
                                         ChoiceCase{0x02, &CopyMmxExt, &PlaneCopyMmxExt},
                                         ChoiceCase{0x4F, &CopyMmxExt, &PlaneCopyMmxExt}));

// Construction replaces whatever the globals held with this processor's flags and the copy
// routines for them, judged by the system's own feature report; the stored routine copies.
TEST(CpuDispatch, ConstructionStoresTheFlagsAndTheirRoutines)
{
    g_cpuFlags = 0x80;  // outside every flag the identification gives
    g_pfnCopy = nullptr;
    g_pfnPlaneCopy = nullptr;
    CCpuDispatch dispatch;
    const bool mmx = IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE) != 0;
    const bool sse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
    EXPECT_EQ((g_cpuFlags & CPU_FLAG_MMX) != 0, mmx);
    EXPECT_EQ((g_cpuFlags & CPU_FLAG_SSE) != 0, sse);
    EXPECT_EQ((g_cpuFlags & CPU_FLAG_SSE2) != 0, IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ(g_cpuFlags & 0x80u, 0u);
    const CpuCopyFn expectCopy = sse ? &CopyMmxExt : mmx ? &CopyMmx : &CopyPlain;
    const CpuPlaneCopyFn expectPlane = sse ? &PlaneCopyMmxExt : mmx ? &PlaneCopyMmx : &PlaneCopyPlain;
    EXPECT_EQ(g_pfnCopy, expectCopy);
    EXPECT_EQ(g_pfnPlaneCopy, expectPlane);
    ASSERT_NE(g_pfnCopy, nullptr);
    std::vector<uint8_t> src(1000), dst(1000, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
    g_pfnCopy(dst.data(), src.data(), src.size());
    EXPECT_EQ(dst, src);
}

// ---- copy variants ----

struct Variant {
    const char* name;
    CpuCopyFn copy;
    CpuPlaneCopyFn plane;
    uint32_t needs;  // flags the processor must have
};

const Variant kVariants[] = {{"Plain", &CopyPlain, &PlaneCopyPlain, 0},
                             {"Mmx", &CopyMmx, &PlaneCopyMmx, CPU_FLAG_MMX},
                             {"MmxExt", &CopyMmxExt, &PlaneCopyMmxExt, CPU_FLAG_MMX | CPU_FLAG_MMXEXT}};

struct CopyCase {
    int variant;
    size_t count, srcOffset, dstOffset;
};

class CopyRoutine : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyRoutine, CopiesExactlyTheBytesAndReturnsTheirCount)
{
    const CopyCase& c = GetParam();
    const Variant& v = kVariants[c.variant];
    if ((GetCpuFlags() & v.needs) != v.needs) GTEST_SKIP() << "the processor lacks " << v.name;
    std::vector<uint8_t> src(c.count + 64), dst(c.count + 64, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
    EXPECT_EQ(v.copy(dst.data() + c.dstOffset, src.data() + c.srcOffset, c.count), c.count);
    EXPECT_EQ(std::memcmp(dst.data() + c.dstOffset, src.data() + c.srcOffset, c.count), 0);
    for (size_t i = 0; i < c.dstOffset; ++i) ASSERT_EQ(dst[i], 0xEE) << "byte before, " << i;
    for (size_t i = c.dstOffset + c.count; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << "byte after, " << i;
}

std::vector<CopyCase> CopyCases()
{
    std::vector<CopyCase> out;
    const size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 63, 64, 65, 127, 200, 1000, 4099};
    const size_t offsets[][2] = {{0, 0}, {1, 3}, {5, 0}, {0, 7}};
    for (int v = 0; v < 3; ++v)
        for (size_t n : counts)
            for (const auto& o : offsets) out.push_back(CopyCase{v, n, o[0], o[1]});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyRoutine, testing::ValuesIn(CopyCases()),
                         [](const testing::TestParamInfo<CopyCase>& i) {
                             return std::string(kVariants[i.param.variant].name) + "_" +
                                    std::to_string(i.param.count) + "_" + std::to_string(i.param.srcOffset) + "_" +
                                    std::to_string(i.param.dstOffset);
                         });

struct PlaneCase {
    int variant;
    size_t width, rows;
    ptrdiff_t srcStride, dstStride;
    size_t offset;  // added to both base addresses (unaligned operands)
};

class PlaneCopyRoutine : public testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneCopyRoutine, CopiesEachRowToTheRowOfTheSameIndexAndNothingElse)
{
    const PlaneCase& c = GetParam();
    const Variant& v = kVariants[c.variant];
    if ((GetCpuFlags() & v.needs) != v.needs) GTEST_SKIP() << "the processor lacks " << v.name;
    const size_t rows = c.rows == 0 ? 1 : c.rows;
    std::vector<uint8_t> src(size_t(c.srcStride) * rows + 16), dst(size_t(c.dstStride) * rows + 16, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13 + 1);
    v.plane(dst.data() + c.offset, c.dstStride, src.data() + c.offset, c.srcStride, c.width, c.rows);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t x = 0; x < size_t(c.dstStride); ++x) {
            const size_t at = c.offset + r * size_t(c.dstStride) + x;
            if (at >= dst.size()) break;
            const bool copied = r < c.rows && x < c.width;
            const uint8_t want = copied ? src[c.offset + r * size_t(c.srcStride) + x] : 0xEE;
            ASSERT_EQ(dst[at], want) << "row " << r << " byte " << x;
        }
    }
    for (size_t i = 0; i < c.offset; ++i) ASSERT_EQ(dst[i], 0xEE);
}

std::vector<PlaneCase> PlaneCases()
{
    std::vector<PlaneCase> out;
    for (int v = 0; v < 3; ++v) {
        out.push_back(PlaneCase{v, 0, 4, 16, 16, 0});     // zero width
        out.push_back(PlaneCase{v, 16, 0, 16, 16, 0});    // zero rows
        out.push_back(PlaneCase{v, 37, 5, 37, 37, 0});    // packed: one copy
        out.push_back(PlaneCase{v, 37, 5, 40, 48, 0});    // narrow rows
        out.push_back(PlaneCase{v, 176, 9, 192, 200, 0}); // wide rows, aligned
        out.push_back(PlaneCase{v, 176, 9, 181, 187, 3}); // wide rows, unaligned
        out.push_back(PlaneCase{v, 64, 3, 64, 80, 1});    // exactly one block per row
        out.push_back(PlaneCase{v, 1056, 4, 1056, 1056, 0});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneCopyRoutine, testing::ValuesIn(PlaneCases()),
                         [](const testing::TestParamInfo<PlaneCase>& i) {
                             return std::string(kVariants[i.param.variant].name) + "_" +
                                    std::to_string(i.param.width) + "x" + std::to_string(i.param.rows) + "_" +
                                    std::to_string(i.param.srcStride) + "_" + std::to_string(i.param.dstStride) +
                                    "_" + std::to_string(i.param.offset);
                         });

// ---- holders ----

TEST(CodecHolders, AreEmptyWhenBuiltAndReleaseNothingTheyDoNotHold)
{
    CMpeg4CodecModule mpeg4;
    CDivxLibrary divx;
    CVPCodecModule vp;
    H264Config h264;
    FFDecConfig ffdec;
    for (void* p : mpeg4.functions) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mpeg4.module, nullptr);
    EXPECT_EQ(divx.decoder, nullptr);
    EXPECT_EQ(divx.encoder, nullptr);
    EXPECT_EQ(divx.module, nullptr);
    for (void* p : vp.functions) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(vp.library.GetHandle(), nullptr);
    for (void* p : h264.functions) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(h264.library.GetHandle(), nullptr);
    for (void* p : ffdec.tables) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ffdec.library.GetHandle(), nullptr);
    EXPECT_EQ(sizeof mpeg4.functions, 32u);
    EXPECT_EQ(sizeof vp.functions, 64u);
    EXPECT_EQ(sizeof h264.functions, 32u);
    EXPECT_EQ(sizeof ffdec.tables, 96u);
}

TEST(CodecHolders, DivxHolderFreesAModuleItHolds)
{
    // A library nothing else in the process uses: loaded once by the test and once by the holder.
    const char* kLibrary = "msimg32.dll";
    ASSERT_EQ(GetModuleHandleA(kLibrary), nullptr) << "the library is already in use";
    HMODULE ours = LoadLibraryA(kLibrary);
    ASSERT_NE(ours, nullptr);
    {
        CDivxLibrary divx;
        divx.module = LoadLibraryA(kLibrary);
        divx.decoder = reinterpret_cast<void*>(GetProcAddress(divx.module, "AlphaBlend"));
        ASSERT_EQ(divx.module, ours);
    }
    // The holder gave its reference back: our own release now unloads the library.
    ASSERT_TRUE(FreeLibrary(ours));
    EXPECT_EQ(GetModuleHandleA(kLibrary), nullptr);
}

}  // namespace
