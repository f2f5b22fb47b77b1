// The process's codec lock, seen from the tests: the codec stand-in (Brannock.dll) counts the
// calls made without the lock library's lock (Fennick.dll). A program that includes this header
// in one of its sources checks, when all its tests have run, that the code under test made no
// such call. Test code that codes clips itself holds the same lock (peers::CodecLockHolder), as
// every user of the codec in a process must. The codec library is looked up by name, so a
// program that does not link it still builds.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

namespace codeclock {

// Calls of the loaded codec library made without the lock so far (0 when it is not loaded), and
// the name of the first one.
inline int UnlockedCodecCalls(const char** first = nullptr)
{
    if (first != nullptr) *first = "";
    HMODULE lib = GetModuleHandleA("Brannock.dll");
    if (lib == nullptr) return 0;
    using CountFn = int(__stdcall*)();
    using NameFn = const char*(__stdcall*)();
    auto count = reinterpret_cast<CountFn>(GetProcAddress(lib, "BrannockUnlockedCalls"));
    auto name = reinterpret_cast<NameFn>(GetProcAddress(lib, "BrannockFirstUnlockedCall"));
    if (count == nullptr) return -1;
    if (first != nullptr && name != nullptr) *first = name();
    return count();
}

class CodecLockCheck : public testing::Environment {
public:
    void TearDown() override
    {
        const char* first = "";
        const int calls = UnlockedCodecCalls(&first);
        EXPECT_EQ(calls, 0) << "codec calls made without the codec lock; the first was " << first;
    }
};

// One registration per program (an inline variable is made once however many sources include
// this header).
inline testing::Environment* const kCodecLockCheck = testing::AddGlobalTestEnvironment(new CodecLockCheck);

}  // namespace codeclock
