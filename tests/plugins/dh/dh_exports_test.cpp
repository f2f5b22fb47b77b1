// Ostrel_DH.dll at its boundary: exports and their ordinals (and those of the two DVR libraries
// it binds by ordinal), the descriptor byte by byte, entries with a null source, the host
// logger and the defaults of a new source.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "TestHost.h"
#include "dh_test_util.h"

using namespace dhtest;
using ostrelhost::HostObject;
using ostrelhost::PluginLibrary;

namespace {

// One row per export: the module to load, the name to look up and the ordinal that name must keep.
// The number is part of the interface, because a client bound by ordinal calls whatever function
// sits at that number.
struct ExportCase {
    const wchar_t* dll;
    const char* name;
    int ordinal;
};

// Googletest finds this overload by argument lookup and uses it to name the parameter, for example
// "DhNetLogin @5". Without it a failure would show the raw bytes of the struct, which are mostly
// pointers.
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name << " @" << c.ordinal; }

class DhExportTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(DhExportTest, NameSitsAtItsOrdinal)
{
    const ExportCase c = GetParam();
    HMODULE m = LoadLibraryW(c.dll);
    ASSERT_NE(m, nullptr);
    FARPROC byName = GetProcAddress(m, c.name);
    // MAKEINTRESOURCEA puts the number into the low word of a pointer whose high word is zero,
    // which GetProcAddress reads as an ordinal instead of the address of a name.
    FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(c.ordinal));
    // Needed beside the comparison: if both lookups failed, two null pointers would be equal and
    // the next check would pass.
    EXPECT_NE(byName, nullptr) << c.name;
    EXPECT_EQ(byName, byOrdinal) << c.name << " is not at ordinal " << c.ordinal;
    FreeLibrary(m);
}

// The ordinals have gaps, such as 3 to 5 and 7 to 81 in dhnetsdk.dll, so they cannot be renumbered
// in sequence. A row added here also needs the count in the DhExportCountTest values raised, and
// for the two DVR libraries the sets in DhImports describe the same numbers.
INSTANTIATE_TEST_SUITE_P(
    Libraries, DhExportTest,
    ::testing::Values(
        ExportCase{L"Ostrel_DH.dll", "DllMain", 1}, ExportCase{L"Ostrel_DH.dll", "QDOstrelGetCount", 2},
        ExportCase{L"Ostrel_DH.dll", "QDOstrelGetInfo", 3}, ExportCase{L"dhnetsdk.dll", "DhNetInit", 1},
        ExportCase{L"dhnetsdk.dll", "CLIENT_Cleanup", 2}, ExportCase{L"dhnetsdk.dll", "DhNetSetConnectOptions", 3},
        ExportCase{L"dhnetsdk.dll", "DhNetLogin", 5}, ExportCase{L"dhnetsdk.dll", "DhNetLogout", 6},
        ExportCase{L"dhnetsdk.dll", "DhNetSetCallback7", 7},
        ExportCase{L"dhnetsdk.dll", "CLIENT_SetRealDataCallBackEx", 81},
        ExportCase{L"dhnetsdk.dll", "DhNetRealPlay", 88}, ExportCase{L"dhnetsdk.dll", "DhNetStopRealPlay", 89},
        ExportCase{L"dhnetsdk.dll", "DhNetGetLastError", 90}, ExportCase{L"dhnetsdk.dll", "DhNetSetCallback127", 127},
        ExportCase{L"dhnetsdk.dll", "DhNetSetNetStatus", 133}, ExportCase{L"dhplay.dll", "PLAY_Play", 5},
        ExportCase{L"dhplay.dll", "DhPlayStop", 6}, ExportCase{L"dhplay.dll", "PLAY_OpenStream", 17},
        ExportCase{L"dhplay.dll", "DhPlayInputData", 18}, ExportCase{L"dhplay.dll", "DhPlayCloseStream", 19},
        ExportCase{L"dhplay.dll", "PLAY_SetStreamOpenMode", 34}, ExportCase{L"dhplay.dll", "PlayM4_SetDecCBStream", 69},
        ExportCase{L"dhplay.dll", "PLAY_SetEncTypeChangeCallBack", 87},
        ExportCase{L"dhplay.dll", "PLAY_SetDecCallBackEx", 109}, ExportCase{L"dhplay.dll", "PLAY_GetFreePort", 111},
        ExportCase{L"dhplay.dll", "DhPlayReleasePort", 112}));

// The number of named exports of a module (its export directory).
DWORD NamedExports(HMODULE m)
{
    // A module handle is the address at which the image is mapped, so each relative address in its
    // headers becomes a pointer by adding this base.
    const BYTE* base = reinterpret_cast<const BYTE*>(m);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    // The entry holds a relative address. The function expects a module that has an export
    // directory.
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // NumberOfNames leaves out the empty slots between ordinals. NumberOfFunctions would count
    // them too, and so give far more than 12 for dhnetsdk.dll, whose ordinals run from 1 to 133.
    return exp->NumberOfNames;
}

// The other half of the export check: DhExportTest finds a missing or moved function, while the
// total here finds an extra one that no row mentions.
struct ExportCount {
    const wchar_t* dll;
    DWORD names;
};

// The name is converted first because a narrow stream does not print a wide string as text.
void PrintTo(const ExportCount& c, std::ostream* os) { *os << ostrelhost::Narrow(c.dll); }

class DhExportCountTest : public ::testing::TestWithParam<ExportCount> {};

TEST_P(DhExportCountTest, ExportsExactlyTheListedFunctions)
{
    HMODULE m = LoadLibraryW(GetParam().dll);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(NamedExports(m), GetParam().names);
    FreeLibrary(m);
}

// The totals equal the number of ExportCase rows for each library: 3, 12 and 11.
INSTANTIATE_TEST_SUITE_P(Libraries, DhExportCountTest,
                         ::testing::Values(ExportCount{L"Ostrel_DH.dll", 3}, ExportCount{L"dhnetsdk.dll", 12},
                                           ExportCount{L"dhplay.dll", 11}));

// The ordinals that a module imports from dll; names imported by name go to *byName.
std::set<int> ImportedOrdinals(HMODULE m, const char* dll, std::vector<std::string>* byName)
{
    std::set<int> out;
    const BYTE* base = reinterpret_cast<const BYTE*>(m);
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The import table has no count; a record whose Name is zero ends it.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        // Module names are compared without regard to case, since Windows treats them so and the
        // spelling in the import table may differ.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        // OriginalFirstThunk still holds what was asked for. The parallel FirstThunk table is
        // overwritten with function addresses when the module is loaded, so it could not tell an
        // ordinal from a name. A zero entry ends the list, and the 32-bit thunk type means this
        // walk fits a 32-bit image.
        for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk); t->u1.AddressOfData;
             ++t) {
            // The top bit marks an import by ordinal and the low 16 bits carry the number, so
            // 0x80000051 gives 81. With the bit clear, the value is the relative address of a
            // record with a hint and the name.
            if (IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal))
                out.insert(int(IMAGE_ORDINAL32(t->u1.Ordinal)));
            else
                byName->push_back(reinterpret_cast<const char*>(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + t->u1.AddressOfData)->Name));
        }
    }
    return out;
}

TEST(DhImports, BothDvrLibrariesAreBoundByOrdinalOnly)
{
    HMODULE m = LoadLibraryW(L"Ostrel_DH.dll");
    ASSERT_NE(m, nullptr);
    std::vector<std::string> byName;
    // The sets are compared whole, so an additional import fails the test just as a missing one
    // does.
    EXPECT_EQ(ImportedOrdinals(m, "dhnetsdk.dll", &byName),
              (std::set<int>{1, 2, 3, 5, 6, 7, 81, 88, 89, 90, 127, 133}));
    EXPECT_EQ(ImportedOrdinals(m, "dhplay.dll", &byName),
              (std::set<int>{5, 6, 17, 18, 19, 34, 69, 87, 109, 111, 112}));
    // Both calls append to the same vector, so this one check covers both libraries.
    EXPECT_TRUE(byName.empty()) << "imported by name: " << (byName.empty() ? "" : byName[0]);
    FreeLibrary(m);
}

class DhDescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host object is shared by the whole process. The tests below count its log lines,
        // logger requests and factory queries from zero, so it is reset before the plug-in is
        // loaded.
        HostObject::Instance().Reset();
        ASSERT_TRUE(lib.Load(L"Ostrel_DH.dll"));
    }
    PluginLibrary lib;
};

TEST_F(DhDescriptorTest, GetCountReportsOnePlugin)
{
    EXPECT_EQ(lib.GetCount(nullptr), HRESULT(0x80004003));
    // The start value differs from the expected 1, so the check also proves that the call wrote
    // the count.
    uint32_t count = 77;
    EXPECT_EQ(lib.GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

class DhBadIndexTest : public DhDescriptorTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DhBadIndexTest, IndexOutsideZeroIsRefusedAndNothingWritten)
{
    // 204 bytes are the 160 of the descriptor plus eleven 4-byte entries. The fill pattern shows
    // any byte written by a refused call.
    std::vector<uint8_t> buf(204, 0xCD);
    EXPECT_EQ(lib.GetInfo(GetParam(), buf.data()), HRESULT(0x80070057));
    EXPECT_EQ(buf, std::vector<uint8_t>(204, 0xCD));
}

// The values are the first index past the end, a negative one, a further one and the largest
// 32-bit integer, which would overflow if it were multiplied or increased before the range check.
INSTANTIATE_TEST_SUITE_P(Indexes, DhBadIndexTest, ::testing::Values(1, -1, 2, 0x7FFFFFFF));

TEST_F(DhDescriptorTest, DescriptorBytes)
{
    EXPECT_EQ(lib.GetInfo(0, nullptr), HRESULT(0x80004003));
    // 16 bytes longer than the 204 expected, so that a write past the end lands in the buffer and
    // can be seen.
    std::vector<uint8_t> buf(220, 0xCD);
    ASSERT_EQ(lib.GetInfo(0, buf.data()), S_OK);
    // Puts a little-endian number together from bytes, so alignment does not matter. The top byte
    // is made unsigned before its shift, because a value of 0x80 or more shifted by 24 does not
    // fit a signed int.
    auto u32 = [&](size_t at) { return uint32_t(buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 | uint32_t(buf[at + 3]) << 24); };
    // The stated size ends with the name field: offset 32 plus 64 units of 2 bytes is 160. The
    // entries that follow are not included in it.
    EXPECT_EQ(u32(0), 160u);
    // {B1FF0DD4-088D-4D71-975E-B98853FE00FA} in the Windows GUID layout.
    const uint8_t guid[16] = {0xD4, 0x0D, 0xFF, 0xB1, 0x8D, 0x08, 0x71, 0x4D,
                              0x97, 0x5E, 0xB9, 0x88, 0x53, 0xFE, 0x00, 0xFA};
    EXPECT_EQ(std::memcmp(&buf[4], guid, 16), 0);
    EXPECT_EQ(u32(20), 0x01000000u);
    EXPECT_EQ(u32(24), 0x00000102u);
    EXPECT_EQ(u32(28), 0x00000012u);
    const std::wstring name = L"DE ZEV Aziver";
    // All 64 units are compared: the 13 letters of the name, then zeros from unit 13 to 63, so
    // leftovers of the 0xCD fill in the tail count as a failure.
    for (size_t i = 0; i < 64; ++i) {
        const wchar_t unit = wchar_t(buf[32 + 2 * i] | buf[33 + 2 * i] << 8);
        EXPECT_EQ(unit, i < name.size() ? name[i] : L'\0') << "name unit " << i;
    }
    // Eleven entries inside the plug-in's image; entry 5 is the function of entry 3.
    const BYTE* base = reinterpret_cast<const BYTE*>(lib.Module());
    const IMAGE_NT_HEADERS* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const uintptr_t lo = uintptr_t(base), hi = lo + nt->OptionalHeader.SizeOfImage;
    std::set<uint32_t> distinct;
    for (int i = 0; i < 11; ++i) {
        const uint32_t e = u32(160 + 4 * i);
        EXPECT_GE(e, lo) << "entry " << i;
        EXPECT_LT(e, hi) << "entry " << i;
        distinct.insert(e);
    }
    EXPECT_EQ(u32(160 + 4 * 5), u32(160 + 4 * 3));
    // Eleven entries with one shared pair leave ten addresses, so together with the check above no
    // other two entries may be the same function.
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(buf[204], 0xCD) << "nothing written past the 204 bytes";
}

TEST_F(DhDescriptorTest, EntriesWithANullSourceDoNothing)
{
    ASSERT_TRUE(lib.ReadDescriptor(0));
    // The record is well formed and states its size of 28, which leaves the null source as the
    // reason for the -1 results below.
    OstrelVideoFormat f = {28, 0, 15, 0, 0, 32, 0};
    lib.SetOption(nullptr, 5);
    lib.ShowSettings(nullptr, nullptr);
    lib.EnableMedia(nullptr, 2, 1);
    lib.SetFrameCallback(nullptr, 2, nullptr, nullptr);
    lib.EnableMedia2(nullptr, 2, 1);
    lib.Reserved6(nullptr, 1);
    lib.Destroy(nullptr);
    EXPECT_EQ(lib.Reserved7(nullptr, 1, 2, 3, 4), -1);
    EXPECT_EQ(lib.SetFormat(nullptr, 2, &f, 28), -1);
    EXPECT_EQ(lib.GetFormat(nullptr, 2, &f, 28), -1);
    EXPECT_TRUE(ReadFileBytes(kNetTrace).empty()) << "no library call";
}

// The four arguments of entry 7. The test also reuses a as the value for SetOption and b as the
// value for Reserved6.
struct Reserved7Case {
    uint32_t a, b, c, d;
};

void PrintTo(const Reserved7Case& c, std::ostream* os) { *os << c.a << "," << c.b << "," << c.c << "," << c.d; }

class DhReserved7Test : public DhDescriptorTest, public ::testing::WithParamInterface<Reserved7Case> {};

TEST_P(DhReserved7Test, AlwaysMinusOne)
{
    ASSERT_TRUE(lib.ReadDescriptor(0));
    void* src = lib.Create(nullptr, nullptr);
    ASSERT_NE(src, nullptr);
    const Reserved7Case c = GetParam();
    EXPECT_EQ(lib.Reserved7(src, c.a, c.b, c.c, c.d), -1);
    lib.SetOption(src, c.a);
    lib.Reserved6(src, c.b);
    // Entries 1 and 6 return nothing to check, so their lack of effect is read from the format,
    // which must still hold the defaults of a new source.
    OstrelVideoFormat f = {};
    ASSERT_EQ(lib.GetFormat(src, 2, &f, sizeof f), 0);
    EXPECT_EQ(f.fourcc, kFourccI420) << "entries 1 and 6 change nothing";
    EXPECT_EQ(f.frameRate, 15);
    lib.Destroy(src);
}

// The row 2, 1 repeats the values that switch video on through EnableMedia; the last row sets
// every bit of all four arguments.
INSTANTIATE_TEST_SUITE_P(Values, DhReserved7Test,
                         ::testing::Values(Reserved7Case{0, 0, 0, 0}, Reserved7Case{2, 1, 0, 0},
                                           Reserved7Case{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));

// The order of the steps matters: once the plug-in holds a logger it keeps using it for later
// sources, so the cases without a logger have to come first.
TEST_F(DhDescriptorTest, LoggerComesFromTheFirstCreateWithAHostThatOffersIt)
{
    ASSERT_TRUE(lib.ReadDescriptor(0));
    HostObject& host = HostObject::Instance();
    // No host object: a working source that logs nothing.
    void* a = lib.Create(nullptr, L"missing.xml");
    ASSERT_NE(a, nullptr);
    lib.EnableMedia(a, 2, 0);
    lib.Destroy(a);  // would log "logout success!" with a logger
    EXPECT_TRUE(host.LoggerRequests().empty());
    EXPECT_TRUE(host.Lines().empty());

    // A host without the factory, and one whose factory fails: still no logger.
    host.SetOfferFactory(false);
    void* b = lib.Create(&host, nullptr);
    ASSERT_NE(b, nullptr);
    host.SetOfferFactory(true);
    host.SetFailCreateLogger(true);
    void* c = lib.Create(&host, nullptr);
    ASSERT_NE(c, nullptr);
    lib.Destroy(b);
    lib.Destroy(c);
    EXPECT_TRUE(host.Lines().empty());
    // The source made without a host asked nothing; the next two asked once each, one finding no
    // factory and one a factory that failed.
    EXPECT_EQ(host.FactoryQueries(), 2);

    // Now the logger is obtained once, with the plug-in's name and the values 2 and 2.
    host.SetFailCreateLogger(false);
    void* d = lib.Create(&host, nullptr);
    void* e = lib.Create(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(e, nullptr);
    std::vector<ostrelhost::LoggerRequest> req = host.LoggerRequests();
    ASSERT_EQ(req.size(), 2u);  // the failing one and this one
    EXPECT_EQ(req[1].name, L"Ostrel_DH");
    EXPECT_EQ(req[1].a, 2u);
    EXPECT_EQ(req[1].b, 2u);
    EXPECT_EQ(host.FactoryQueries(), 3) << "once a logger is held the factory is not asked again";
    EXPECT_EQ(host.FactoryRefs(), 0) << "the factory is released";
    // A source created without a host object logs too; destroying logs the stop twice (the
    // destroy entry and the destructor each stop the source).
    lib.Destroy(e);
    EXPECT_EQ(host.CountLines(L"logout success!\n"), 2u);
    lib.Destroy(d);
    EXPECT_EQ(host.CountLines(L"logout success!\n"), 4u);
}

TEST_F(DhDescriptorTest, NewSourceWithoutSettingsFileHasTheDefaults)
{
    ASSERT_TRUE(lib.ReadDescriptor(0));
    // Null and a missing file must give the same result. The cast is needed because the elements
    // of a braced list must share one type for the loop to deduce it.
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"no-such-file.xml"}) {
        void* src = lib.Create(&HostObject::Instance(), path);
        ASSERT_NE(src, nullptr);
        OstrelVideoFormat f;
        // The fill makes any field that GetFormat leaves unwritten differ from the expected
        // record, and the comparison below covers all 28 bytes.
        std::memset(&f, 0xEE, sizeof f);
        ASSERT_EQ(lib.GetFormat(src, 2, &f, sizeof f), 0);
        const OstrelVideoFormat want = {28, kFourccI420, 15, 0, 0, 12, 0};
        EXPECT_EQ(std::memcmp(&f, &want, sizeof f), 0);
        lib.Destroy(src);
    }
}

TEST_F(DhDescriptorTest, EmptyDvrAddressFailsWithALogLineAndNoTraffic)
{
    ASSERT_TRUE(lib.ReadDescriptor(0));
    void* src = lib.Create(&HostObject::Instance(), L"no-such-file.xml");
    ASSERT_NE(src, nullptr);
    // Without a settings file the DVR address stays empty, so switching video on must end at the
    // log line before any login is tried.
    lib.EnableMedia(src, 2, 1);
    EXPECT_EQ(HostObject::Instance().CountLines(L"DvrIP is empty"), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogin").size(), 0u);
    lib.Destroy(src);
}

}  // namespace
