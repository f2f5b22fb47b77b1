// Ostrel_VELK.dll through the test host: the exports by ordinal and their HRESULTs, the
// descriptor byte by byte, the host logger obtained once per process, the entries with a null
// source, entries 3 and 5, and the source's format records through entries 8 and 9.
#include <climits>
#include <cstring>
#include <thread>

#include "file_util.h"
#include "platform_peer.h"
#include "plugin_util.h"

namespace plugintest {
namespace {

using ostrelhost::HostObject;

class PluginExports : public PluginFixture {};

TEST_F(PluginExports, ExportsSitAtOrdinalsOneToThree)
{
    HMODULE m = plugin.Module();
    EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), GetProcAddress(m, "DllMain"));
    EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(2)), GetProcAddress(m, "QDOstrelGetCount"));
    EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(3)), GetProcAddress(m, "QDOstrelGetInfo"));
    // Two failed lookups would compare equal as well, so this shows that the first comparison
    // matched a real address.
    EXPECT_NE(GetProcAddress(m, "DllMain"), nullptr);
    EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(4)), nullptr);
}

TEST_F(PluginExports, GetCountRefusesNullAndReportsOnePlugin)
{
    EXPECT_EQ(plugin.GetCount(nullptr), HRESULT(0x80004003));
    // The start value differs from the expected 1, so the result has to come from the call.
    uint32_t count = 77;
    EXPECT_EQ(plugin.GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

class PluginBadIndex : public PluginFixture, public testing::WithParamInterface<int32_t> {};

TEST_P(PluginBadIndex, GetInfoRefusesTheIndexAndWritesNothing)
{
    // The 16 bytes beyond the 204 of the descriptor are a guard area, and the fill pattern makes a
    // write to either part visible.
    unsigned char buffer[204 + 16];
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(plugin.GetInfo(GetParam(), buffer), HRESULT(0x80070057));
    for (unsigned char b : buffer) ASSERT_EQ(b, 0xAB);
    EXPECT_EQ(plugin.GetInfo(GetParam(), nullptr), HRESULT(0x80070057));  // the index comes first
}

// Index 1 is the first one past the single plug-in. The negative and extreme values would expose a
// check that tests only the upper bound or does arithmetic on the index first.
INSTANTIATE_TEST_SUITE_P(Indexes, PluginBadIndex, testing::Values(1, -1, 2, INT_MAX, INT_MIN));

TEST_F(PluginExports, GetInfoRefusesANullBuffer)
{
    EXPECT_EQ(plugin.GetInfo(0, nullptr), HRESULT(0x80004003));
}

// The offsets used below add up to 204: a size word at 0, the GUID at 4, three words at 20, 24 and
// 28, a name of 64 two-byte units from 32 to 159, and eleven four-byte entry addresses from 160.
TEST_F(PluginExports, DescriptorBytes)
{
    unsigned char b[204 + 16];
    std::memset(b, 0xAB, sizeof b);
    ASSERT_EQ(plugin.GetInfo(0, b), S_OK);
    for (size_t i = 204; i < sizeof b; ++i) ASSERT_EQ(b[i], 0xAB) << "written past the descriptor at " << i;
    // Puts a word together from its bytes, lowest first, so the offset needs no alignment: A0 00
    // 00 00 reads as 160.
    auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    EXPECT_EQ(u32(0), 160u);
    // {8E548964-D6A9-414D-9063-88E1AD38B76A} in the Windows GUID layout.
    const unsigned char guid[16] = {0x64, 0x89, 0x54, 0x8E, 0xA9, 0xD6, 0x4D, 0x41,
                                    0x90, 0x63, 0x88, 0xE1, 0xAD, 0x38, 0xB7, 0x6A};
    // The first three GUID fields are stored lowest byte first, so 8E548964 appears as 64 89 54
    // 8E, while the last eight bytes keep their written order.
    EXPECT_EQ(std::memcmp(b + 4, guid, 16), 0);
    EXPECT_EQ(u32(20), 0x01000000u);
    EXPECT_EQ(u32(24), 0x00000102u);
    EXPECT_EQ(u32(28), 0x00000012u);
    const char name[] = "VELK Plugin";
    // The name has 11 characters, sizeof less the terminator, so units 0 to 10 are compared with
    // the text and units 11 to 63 must be zero. Unit 1 comes from bytes 34 and 35.
    for (size_t i = 0; i < 64; ++i) {
        const unsigned unit = b[32 + 2 * i] | b[33 + 2 * i] << 8;
        ASSERT_EQ(unit, i < sizeof name - 1 ? unsigned(name[i]) : 0u) << "name unit " << i;
    }
    // Eleven entry points inside the plug-in's own code, entry 5 a function of its own.
    MEMORY_BASIC_INFORMATION mbi;
    for (int e = 0; e < 11; ++e) {
        // Entry addresses are four bytes wide, so entry 10 lies at 200 to 203 and ends the
        // descriptor.
        const uint32_t addr = u32(160 + 4 * e);
        ASSERT_NE(addr, 0u) << "entry " << e;
        ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(uintptr_t(addr)), &mbi, sizeof mbi), 0u);
        // For an address inside a loaded module the allocation base equals the module handle, so a
        // function that lives in another DLL would fail here.
        EXPECT_EQ(mbi.AllocationBase, static_cast<void*>(plugin.Module())) << "entry " << e;
        EXPECT_TRUE(mbi.Protect & (PAGE_EXECUTE_READ | PAGE_EXECUTE | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))
            << "entry " << e;
        // Comparing with the earlier entries covers each pair once. Entries 3 and 5 must differ
        // too, although they have the same effect.
        for (int o = 0; o < e; ++o) EXPECT_NE(addr, u32(160 + 4 * o)) << "entries " << o << " and " << e;
    }
    // Copies are identical.
    unsigned char again[204];
    ASSERT_EQ(plugin.GetInfo(0, again), S_OK);
    // This buffer was not filled beforehand while the first one held 0xAB, so a byte that GetInfo
    // leaves unwritten is likely to show up as a difference.
    EXPECT_EQ(std::memcmp(again, b, 204), 0);
}

// ---- host logger ----

TEST_F(PluginExports, LoggerIsObtainedOnceWithTheLibrarysNameAndNeverReleased)
{
    void* a = Create(&host(), nullptr);
    void* b = Create(&host(), nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    const auto requests = host().LoggerRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, L"Ostrel_VELK");
    EXPECT_EQ(requests[0].a, 2u);
    EXPECT_EQ(requests[0].b, 2u);
    EXPECT_EQ(host().FactoryQueries(), 1);
    EXPECT_EQ(host().FactoryReleases(), 1);
    EXPECT_EQ(host().FactoryRefs(), 0);  // the factory was released
    EXPECT_EQ(host().LoggerRefs(), 1);   // the logger was kept
    Destroy(a);
    Destroy(b);
    // The reference is held for the loaded library and not for a source, so destroying both
    // sources leaves the count at 1.
    EXPECT_EQ(host().LoggerRefs(), 1);
}

// Host threads that create their first sources at the same time obtain one logger between them.
TEST_F(PluginExports, ConcurrentFirstCreatesObtainOneLogger)
{
    host().SetCreateLoggerDelay(200);  // the first request is still being answered when the others come
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts, so each thread writes its own
    // element and nothing is reallocated under it.
    std::vector<void*> made(6, nullptr);
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&, i] { made[i] = plugin.Create(&host(), nullptr); });
    for (std::thread& t : threads) t.join();
    for (void* s : made) {
        EXPECT_NE(s, nullptr);
        // The shared list is filled only after the joins, on the test's own thread, so it needs no
        // lock.
        if (s != nullptr) sources.push_back(s);
    }
    EXPECT_EQ(host().LoggerRequests().size(), 1u) << "the logger was requested more than once";
    EXPECT_EQ(host().LoggerRefs(), 1);
}

TEST_F(PluginExports, UnloadLogsTheDetachThroughTheLogger)
{
    // Creating a source is what obtains the logger, and it outlasts that source. Clearing the
    // lines afterwards leaves only what the unload writes.
    Destroy(Create(&host(), nullptr));
    host().ClearLines();
    plugin.Unload();
    const auto lines = host().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"DLL_PROCESS_DETACH.\n");
    // The detach uses the logger but does not give its reference back.
    EXPECT_EQ(host().LoggerRefs(), 1);
}

TEST_F(PluginExports, WithoutAHostObjectNothingIsLoggedUntilALaterCreateBringsOne)
{
    // A platform that refuses every connect makes a switched-on source log "Connect error.".
    Settings s;
    s.srvPort = peers::RefusingPort();
    // A camera has to be named, because a source without one attempts no login and would stay
    // silent for that reason alone.
    s.cameraId = "cam-1";
    s.parentId = "n1";
    s.path = {"u", "n1", "cam-1"};
    const std::string file = InWorkFolder("refused.xml");
    ASSERT_TRUE(WriteSettings(file, s));
    const std::wstring wfile = ostrelhost::Widen(file);

    void* quiet = Create(nullptr, wfile.c_str());
    ASSERT_NE(quiet, nullptr);
    plugin.EnableMedia(quiet, 2, 1);
    plugin.EnableMedia(quiet, 2, 0);
    EXPECT_TRUE(host().Lines().empty());
    // With a null host there is nobody to ask, so the silence comes from a missing logger and not
    // from a refused request.
    EXPECT_EQ(host().FactoryQueries(), 0);
    Destroy(quiet);
    plugin.Unload();
    EXPECT_TRUE(host().Lines().empty()) << "the detach was logged without a logger";

    // A fresh load: this time the second create brings the host object.
    ASSERT_TRUE(plugin.Load(PluginPath()));
    ASSERT_TRUE(plugin.ReadDescriptor(0));
    quiet = Create(nullptr, wfile.c_str());
    // The order matters: the source made without a host exists before the logger does, which lets
    // the last step show that the logger is shared by the sources and not bound to the one that
    // brought it.
    void* logged = Create(&host(), wfile.c_str());
    ASSERT_NE(logged, nullptr);
    plugin.EnableMedia(logged, 2, 1);
    EXPECT_EQ(host().CountLines(L"Connect error.\n"), 1u);
    plugin.EnableMedia(quiet, 2, 1);  // from now on every source logs
    EXPECT_EQ(host().CountLines(L"Connect error.\n"), 2u);
}

TEST_F(PluginExports, HostWithoutFactoryLeavesNoLoggerAndTheNextCreateTriesAgain)
{
    host().SetOfferFactory(false);
    Create(&host(), nullptr);
    EXPECT_EQ(host().FactoryQueries(), 1);
    EXPECT_TRUE(host().LoggerRequests().empty());
    host().SetOfferFactory(true);
    Create(&host(), nullptr);
    EXPECT_EQ(host().FactoryQueries(), 2);
    EXPECT_EQ(host().LoggerRequests().size(), 1u);
    // Once a logger is held, a further create does not query the host, so the count stays at 2.
    Create(&host(), nullptr);
    EXPECT_EQ(host().FactoryQueries(), 2);
}

TEST_F(PluginExports, FailedCreateLoggerReleasesTheFactoryAndIsTriedAgain)
{
    host().SetFailCreateLogger(true);
    // A logger that cannot be had does not stop the source from being created.
    ASSERT_NE(Create(&host(), nullptr), nullptr);
    // Failed requests are counted as well, which is why the successful retry below brings the
    // total to 2.
    EXPECT_EQ(host().LoggerRequests().size(), 1u);
    EXPECT_EQ(host().FactoryReleases(), 1);
    EXPECT_EQ(host().FactoryRefs(), 0);
    host().SetFailCreateLogger(false);
    Create(&host(), nullptr);
    EXPECT_EQ(host().LoggerRequests().size(), 2u);
    EXPECT_EQ(host().FactoryReleases(), 2);
    EXPECT_EQ(host().LoggerRefs(), 1);
}

// ---- entries ----

TEST_F(PluginExports, EntriesWithANullSourceDoNothingAndReportMinusOne)
{
    OstrelVideoFormat f;
    std::memset(&f, 0xCD, sizeof f);
    const OstrelVideoFormat untouched = f;
    plugin.SetOption(nullptr, 5);
    plugin.ShowSettings(nullptr, nullptr);
    plugin.EnableMedia(nullptr, 2, 1);
    plugin.SetFrameCallback(nullptr, 2, nullptr, nullptr);
    plugin.EnableMedia2(nullptr, 2, 1);
    plugin.Reserved6(nullptr, 1);
    EXPECT_EQ(plugin.Reserved7(nullptr, 1, 2, 3, 4), -1);
    // Kind 2 and size 28 are valid, so the null source alone accounts for the -1.
    EXPECT_EQ(plugin.SetFormat(nullptr, 2, &f, 28), -1);
    EXPECT_EQ(plugin.GetFormat(nullptr, 2, &f, 28), -1);
    plugin.Destroy(nullptr);
    EXPECT_EQ(std::memcmp(&f, &untouched, sizeof f), 0);
    // Entry 7 answers -1 for a real source too.
    void* s = Create(&host(), nullptr);
    EXPECT_EQ(plugin.Reserved7(s, 0, 0, 0, 0), -1);
    plugin.Reserved6(s, 9);
    plugin.SetOption(s, 9);
    // The calls with arbitrary values just above must leave the source usable and its format at
    // the defaults.
    EXPECT_EQ(plugin.GetFormat(s, 2, &f, 28), 0);
    EXPECT_EQ(f.fourcc, 0x30323449u);
}

// The name becomes the test's suffix, and null selects a null path instead of the path of a file
// that does not exist.
struct CreatePath {
    const char* name;
    bool null;
};

class PluginCreatePath : public PluginFixture, public testing::WithParamInterface<CreatePath> {};

TEST_P(PluginCreatePath, MissingSettingsGiveAWorkingSourceWithTheDefaults)
{
    const std::wstring missing = ostrelhost::Widen(InWorkFolder("no-such-file.xml"));
    void* s = Create(&host(), GetParam().null ? nullptr : missing.c_str());
    ASSERT_NE(s, nullptr);
    OstrelVideoFormat f;
    ASSERT_EQ(plugin.GetFormat(s, 2, &f, sizeof f), 0);
    EXPECT_EQ(f.size, 28u);
    EXPECT_EQ(f.fourcc, 0x30323449u);
    EXPECT_EQ(f.frameRate, 15);
    EXPECT_EQ(f.bitCount, 12);
    EXPECT_EQ(f.width, 0);
    // Default settings have no camera: switching on attempts no login at all.
    plugin.EnableMedia(s, 2, 1);
    EXPECT_EQ(host().CountLines(L"Connect error."), 0u);
    EXPECT_EQ(host().CountLines(L"Login error."), 0u);
    plugin.EnableMedia(s, 2, 0);
    // Checked after the source has been switched on and off, so neither creation nor use may write
    // a settings file at the missing path.
    EXPECT_FALSE(FileExists(ostrelhost::Narrow(missing)));
}

INSTANTIATE_TEST_SUITE_P(Paths, PluginCreatePath,
                         testing::Values(CreatePath{"NullPath", true}, CreatePath{"MissingFile", false}),
                         [](const testing::TestParamInfo<CreatePath>& i) { return std::string(i.param.name); });

// Entries 3 and 5 are two functions with one effect. Against a refusing server every start
// fails and leaves video off, so each "on" through either entry tries again (a source that did
// start is not started twice: the source tests show that).
struct EnableStep {
    int entry;  // 3 or 5
    // Zero switches off and any other value switches on, as the steps with 2 and 9 show.
    uint32_t on;
    size_t connectErrors;  // "Connect error." lines after the step
};

class PluginEnableEntries : public PluginFixture, public testing::WithParamInterface<std::vector<EnableStep>> {};

TEST_P(PluginEnableEntries, FailedStartIsTriedAgainByTheNextOnWhicheverEntrySwitches)
{
    Settings st;
    st.srvPort = peers::RefusingPort();
    st.cameraId = "cam-1";
    st.parentId = "n1";
    st.path = {"u", "n1", "cam-1"};
    const std::string file = InWorkFolder("refused.xml");
    ASSERT_TRUE(WriteSettings(file, st));
    void* s = Create(&host(), ostrelhost::Widen(file).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(plugin.Entry(3), plugin.Entry(5));
    size_t i = 0;
    for (const EnableStep& step : GetParam()) {
        if (step.entry == 3)
            plugin.EnableMedia(s, 2, step.on);
        else
            plugin.EnableMedia2(s, 2, step.on);
        // The expected number is a running total: a failed "on" adds one line, an "off" adds none.
        EXPECT_EQ(host().CountLines(L"Connect error.\n"), step.connectErrors) << "step " << i;
        ++i;
    }
    plugin.EnableMedia(s, 1, 0);  // another media kind changes nothing
    // The server still refuses, so if kind 1 were taken for video this call would add another
    // line.
    plugin.EnableMedia(s, 1, 1);
    EXPECT_EQ(host().CountLines(L"Connect error.\n"), GetParam().back().connectErrors);
}

// The first sequence alternates the entries, the second uses 2 and 9 as "on", and the third
// switches off a source that was never on, which logs nothing, before its first "on" logs one
// line.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PluginEnableEntries,
    testing::Values(std::vector<EnableStep>{{3, 1, 1}, {5, 1, 2}, {5, 0, 2}, {3, 1, 3}},
                    std::vector<EnableStep>{{5, 1, 1}, {3, 2, 2}, {3, 0, 2}, {5, 9, 3}, {5, 0, 3}},
                    std::vector<EnableStep>{{3, 0, 0}, {5, 0, 0}, {5, 1, 1}}));

// One result serves both directions, since SetFormat and GetFormat are expected to judge kind,
// record and size alike.
struct FormatEntryCase {
    const char* name;
    int32_t kind;
    uint32_t size;
    bool null;
    int32_t result;
};

class PluginFormatEntries : public PluginFixture, public testing::WithParamInterface<FormatEntryCase> {};

TEST_P(PluginFormatEntries, SetAndGetFormatCheckKindRecordAndSize)
{
    const FormatEntryCase& c = GetParam();
    void* s = Create(&host(), nullptr);
    // Frame rate, fourcc and bit count differ from the defaults of a new source, so a request that
    // was taken can be told from one that was refused.
    OstrelVideoFormat req = {28, 0, 60, 640, 480, 24, 640 * 480 * 3};
    EXPECT_EQ(plugin.SetFormat(s, c.kind, c.null ? nullptr : &req, c.size), c.result);
    OstrelVideoFormat got;
    std::memset(&got, 0xEE, sizeof got);
    EXPECT_EQ(plugin.GetFormat(s, c.kind, c.null ? nullptr : &got, c.size), c.result);
    OstrelVideoFormat now;
    // Reads the state through a call known to be valid, because in the refused cases the record
    // above holds only its fill pattern.
    ASSERT_EQ(plugin.GetFormat(s, 2, &now, sizeof now), 0);
    if (c.result == 0) {
        EXPECT_EQ(now.frameRate, 60);  // kept as asked (the limiter takes at most 30)
        EXPECT_EQ(now.fourcc, 0u);
        EXPECT_EQ(now.bitCount, 24);
        EXPECT_EQ(now.width, 0);  // width, height and size are not taken
        EXPECT_EQ(now.imageSize, 0u);
        EXPECT_EQ(std::memcmp(&got, &now, sizeof now), 0);
    } else {
        EXPECT_EQ(now.frameRate, 15);
        EXPECT_EQ(now.fourcc, 0x30323449u);
        // A refused GetFormat must not write to the record, so its first field still shows the
        // fill bytes.
        EXPECT_EQ(got.size, 0xEEEEEEEEu);
    }
}

// Each refused case changes one thing from the accepted "Video" case. Size204 shows that a larger
// size is refused too, so the size has to match the record and not merely cover it.
INSTANTIATE_TEST_SUITE_P(Cases, PluginFormatEntries,
                         testing::Values(FormatEntryCase{"Video", 2, 28, false, 0},
                                         FormatEntryCase{"Audio", 1, 28, false, -1},
                                         FormatEntryCase{"Size0", 2, 0, false, -1},
                                         FormatEntryCase{"Size204", 2, 204, false, -1},
                                         FormatEntryCase{"Null", 2, 28, true, -1}),
                         [](const testing::TestParamInfo<FormatEntryCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace plugintest
