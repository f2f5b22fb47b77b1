// Exports of Brannock.dll: argument checks, the access text, and forwarding to the units.
#define BRANNOCK_BUILD
#include "Brannock.h"

#include <windows.h>

#include <new>

#include "CodecUnits.h"

extern "C" {
#include <libavutil/log.h>
}

using brannock::CodecUnit;
using brannock::DecoderUnit;
using brannock::EncoderUnit;

namespace {

brannock::UnitTable g_units;

constexpr DWORD kMaxAccessText = 1024;

// Compares the caller's text with the deployment's (in the ANSI code page), in time that does
// not depend on where they differ. The expected text is wiped afterwards.
bool AccessTextMatches(const char* text, int32_t length)
{
    if (text == nullptr || length <= 0 || static_cast<DWORD>(length) > kMaxAccessText) return false;
    // Read as UTF-16 and converted here: the ANSI form of the call miscounts multi-byte texts on
    // some systems.
    wchar_t wide[kMaxAccessText + 1];
    char expected[kMaxAccessText * 2 + 1];
    DWORD units = GetEnvironmentVariableW(L"" BRANNOCK_ACCESS_VARIABLE, wide, kMaxAccessText + 1);
    int n = 0;
    if (units > 0 && units <= kMaxAccessText)
        n = WideCharToMultiByte(CP_ACP, 0, wide, int(units), expected, int(sizeof expected), nullptr, nullptr);
    bool match = false;
    if (n > 0 && n == length) {
        unsigned char diff = 0;
        for (int i = 0; i < n; ++i) diff |= static_cast<unsigned char>(expected[i] ^ text[i]);
        match = diff == 0;
    }
    SecureZeroMemory(wide, sizeof wide);
    SecureZeroMemory(expected, sizeof expected);
    return match;
}

CodecUnit* FindUnit(int32_t kind, int32_t unit)
{
    if (kind != BRANNOCK_KIND_DECODER && kind != BRANNOCK_KIND_ENCODER) return nullptr;
    return g_units.Find(unit, kind);
}

EncoderUnit* FindEncoder(int32_t unit)
{
    return static_cast<EncoderUnit*>(g_units.Find(unit, BRANNOCK_KIND_ENCODER));
}

// Calls made without the process's codec lock. The lock library is asked through its module,
// looked up at each call: it may be loaded after this one, and a process without it holds no
// codec lock at all.
volatile LONG g_unlockedCalls = 0;
const char* volatile g_firstUnlocked = "";

void NoteCall(const char* function)
{
    using HeldFn = int(__stdcall*)();
    HMODULE lockLib = GetModuleHandleW(L"Fennick.dll");
    HeldFn held = lockLib ? reinterpret_cast<HeldFn>(GetProcAddress(lockLib, "KJ_IsHeldByCaller")) : nullptr;
    if (held != nullptr && held() != 0) return;
    if (InterlockedIncrement(&g_unlockedCalls) == 1) g_firstUnlocked = function;
}

}  // namespace

extern "C" {

int32_t BRANNOCK_API BrannockUnlockedCalls(void)
{
    return InterlockedCompareExchange(&g_unlockedCalls, 0, 0);
}

const char* BRANNOCK_API BrannockFirstUnlockedCall(void)
{
    return g_firstUnlocked;
}

int32_t BRANNOCK_API BrannockOpenedUnits(int32_t kind)
{
    if (kind != BRANNOCK_KIND_DECODER && kind != BRANNOCK_KIND_ENCODER) return 0;
    return static_cast<int32_t>(g_units.Count(kind));
}

int32_t BRANNOCK_API X264UnitOpen(int32_t kind, const char* accessText, int32_t length)
{
    NoteCall("X264UnitOpen");
    if (kind != BRANNOCK_KIND_DECODER && kind != BRANNOCK_KIND_ENCODER) return 0;
    if (!AccessTextMatches(accessText, length)) {
        OutputDebugStringA("Brannock: unit refused, access text does not match " BRANNOCK_ACCESS_VARIABLE "\n");
        return 0;
    }
    std::unique_ptr<CodecUnit> unit;
    if (kind == BRANNOCK_KIND_DECODER)
        unit.reset(new (std::nothrow) DecoderUnit());
    else
        unit.reset(new (std::nothrow) EncoderUnit(BRANNOCK_MAX_ENCODED_BYTES));
    return g_units.Add(std::move(unit));
}

int32_t BRANNOCK_API SetUnitWidth(int32_t kind, int32_t unit, int32_t width)
{
    NoteCall("SetUnitWidth");
    CodecUnit* u = FindUnit(kind, unit);
    return u != nullptr && u->SetWidth(width) ? 1 : 0;
}

int32_t BRANNOCK_API SetUnitHeight(int32_t kind, int32_t unit, int32_t height)
{
    NoteCall("SetUnitHeight");
    CodecUnit* u = FindUnit(kind, unit);
    return u != nullptr && u->SetHeight(height) ? 1 : 0;
}

int32_t BRANNOCK_API SetUnitKeyFrameRate(int32_t unit, int32_t pictures)
{
    NoteCall("SetUnitKeyFrameRate");
    EncoderUnit* u = FindEncoder(unit);
    return u != nullptr && u->SetKeyFrameRate(pictures) ? 1 : 0;
}

int32_t BRANNOCK_API SetUnitBitrate(int32_t unit, int32_t kbitPerSecond)
{
    NoteCall("SetUnitBitrate");
    EncoderUnit* u = FindEncoder(unit);
    return u != nullptr && u->SetBitrate(kbitPerSecond) ? 1 : 0;
}

int32_t BRANNOCK_API SetUnitQPConstant(int32_t unit, int32_t qp)
{
    NoteCall("SetUnitQPConstant");
    EncoderUnit* u = FindEncoder(unit);
    return u != nullptr && u->SetQP(qp) ? 1 : 0;
}

int32_t BRANNOCK_API InitUnit(int32_t kind, int32_t unit)
{
    NoteCall("InitUnit");
    CodecUnit* u = FindUnit(kind, unit);
    return u != nullptr && u->Init() ? 1 : 0;
}

int32_t BRANNOCK_API SetBFlip(int32_t kind, int32_t unit, int32_t flip)
{
    NoteCall("SetBFlip");
    CodecUnit* u = FindUnit(kind, unit);
    if (u == nullptr) return 0;
    u->SetFlip(flip != 0);
    return 1;
}

int32_t BRANNOCK_API SetUnitFilpUV(int32_t kind, int32_t unit, int32_t swap)
{
    NoteCall("SetUnitFilpUV");
    CodecUnit* u = FindUnit(kind, unit);
    if (u == nullptr) return 0;
    u->SetSwapUV(swap != 0);
    return 1;
}

int32_t BRANNOCK_API Decode(int32_t unit, const uint8_t* data, int32_t length, uint8_t* picture)
{
    NoteCall("Decode");
    auto* u = static_cast<DecoderUnit*>(g_units.Find(unit, BRANNOCK_KIND_DECODER));
    return u != nullptr && u->Decode(data, length, picture) ? 1 : 0;
}

int32_t BRANNOCK_API Encode(int32_t unit, const uint8_t* picture, uint8_t* output, int32_t* keyFrame, int32_t,
                            int32_t, int32_t)
{
    NoteCall("Encode");
    EncoderUnit* u = FindEncoder(unit);
    if (u == nullptr) {
        if (keyFrame != nullptr) *keyFrame = 0;
        return 0;
    }
    return u->Encode(picture, output, keyFrame);
}

int32_t BRANNOCK_API ReleaseUnit(int32_t kind, int32_t unit)
{
    NoteCall("ReleaseUnit");
    CodecUnit* u = FindUnit(kind, unit);
    if (u == nullptr) return 0;
    u->Release();
    return 1;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // The library shows nothing and writes nothing to the console.
    if (reason == DLL_PROCESS_ATTACH) av_log_set_level(AV_LOG_QUIET);
    return TRUE;
}
