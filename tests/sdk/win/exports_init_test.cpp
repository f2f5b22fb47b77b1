// VELK_VIEW_Init and the process state it writes; load and unload of the library.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "LogFile.h"
#include "ProcessState.h"
#include "VELK_VIEW_SDK.h"
#include "file_util.h"
#include "sdk_export_list.h"

namespace {

void VELK_CALL StatusSink(uint32_t, void*, int32_t, int32_t) {}

struct InitCase {
    PlayStateCallback callback;
    uint32_t user;
    bool expected;
};

class InitTable : public testing::TestWithParam<InitCase> {};

TEST_P(InitTable, StoresBothAndReportsWhetherStatusCallsAreOn)
{
    const InitCase& c = GetParam();
    g_callback = reinterpret_cast<PlayStateCallback>(1);
    g_callbackUser = 77;
    EXPECT_EQ(VELK_VIEW_Init(c.callback, c.user), c.expected);
    EXPECT_EQ(g_callback, c.callback);
    EXPECT_EQ(g_callbackUser, c.user);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitTable,
                         testing::Values(InitCase{StatusSink, 0, false}, InitCase{nullptr, 5, false},
                                         InitCase{StatusSink, 9, true}, InitCase{nullptr, 0, false}),
                         [](const testing::TestParamInfo<InitCase>& info) {
                             return std::string(info.param.callback ? "cb" : "null") + "_user" +
                                    std::to_string(info.param.user);
                         });

TEST(Init, ResultIsOneByteOneOrZero)
{
    // Callers written in C read the result as a byte in AL.
    using RawInit = unsigned char(VELK_CALL*)(PlayStateCallback, uint32_t);
    auto raw = reinterpret_cast<RawInit>(&VELK_VIEW_Init);
    EXPECT_EQ(raw(StatusSink, 3), 1);
    EXPECT_EQ(raw(StatusSink, 0), 0);
}

TEST(ProcessState, StartupMakesTheLogAndTheLockAndShutdownUndoesThem)
{
    ASSERT_TRUE(ProcessStartup());
    ASSERT_NE(g_logFile, nullptr);
    EXPECT_EQ(g_logFile->Path(), "LOG/Quellor.log");
    EXPECT_TRUE(g_logFile->IsOpen());
    {
        LockGuard lock(g_apiMutex);
        LockGuard again(g_apiMutex);  // re-entrant for the thread that holds it
        WriteLog("first %s", "line");
    }
    // Winsock is up: a socket can be made.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    ProcessShutdown();
    EXPECT_EQ(g_logFile, nullptr);
    WriteLog("after unload");  // dropped
    std::string bytes = ReadFileBytes("LOG/Quellor.log");
    EXPECT_EQ(bytes.substr(24), "first line\r\n");
}

// The DLL itself, loaded at run time in a folder with an old log.
TEST(Library, LoadRotatesTheOldLogAndExportsInitByNameAndOrdinal)
{
    CreateDirectoryA("LOG", nullptr);
    ASSERT_TRUE(WriteFileBytes("LOG/Quellor.log", "previous run\r\n"));
    HMODULE dll = LoadLibraryA("VELK_VIEW_SDK.dll");
    ASSERT_NE(dll, nullptr) << GetLastError();
    EXPECT_EQ(ReadFileBytes("LOG/Quellor.log00"), "previous run\r\n");
    EXPECT_TRUE(FileExists("LOG/Quellor.log"));
    EXPECT_EQ(ReadFileBytes("LOG/Quellor.log"), "");
    FARPROC byName = GetProcAddress(dll, "VELK_VIEW_Init");
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(14));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName, byOrdinal);
    auto init = reinterpret_cast<bool(VELK_CALL*)(PlayStateCallback, uint32_t)>(byName);
    EXPECT_TRUE(init(StatusSink, 1));
    EXPECT_FALSE(init(nullptr, 1));
    EXPECT_TRUE(FreeLibrary(dll));
}

// Every name of the export list, looked up in the loaded DLL as a caller would, by name and by
// ordinal; no other ordinal up to 100 leads anywhere.
TEST(Library, EveryExportOfTheListIsFoundByNameAndAtItsOrdinal)
{
    HMODULE dll = LoadLibraryA("VELK_VIEW_SDK.dll");
    ASSERT_NE(dll, nullptr) << GetLastError();
    ASSERT_EQ(sizeof kSdkExports / sizeof kSdkExports[0], 30u);
    std::vector<bool> listed(101, false);
    for (const SdkExport& e : kSdkExports) {
        FARPROC byName = GetProcAddress(dll, e.name);
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal))) << e.name << " @" << e.ordinal;
        ASSERT_LE(e.ordinal, 100u);
        listed[e.ordinal] = true;
    }
    for (unsigned ordinal = 1; ordinal <= 100; ++ordinal) {
        if (!listed[ordinal]) {
            EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)), nullptr) << "ordinal " << ordinal;
        }
    }
    EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
