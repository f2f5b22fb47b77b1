#include "DHSdkRef.h"

#include "dhnetsdk.h"

volatile LONG g_nSdkRef = 0;
int g_bSdkInit = 0;

namespace {

// Keeps the first and the last reference of concurrent host threads apart, so that an
// initialisation and a clean-up never overlap or run in the wrong order.
CRITICAL_SECTION* SdkLock()
{
    static CRITICAL_SECTION cs;
    static const bool made = (InitializeCriticalSection(&cs), true);
    (void)made;
    return &cs;
}

int InitSdk()
{
    if (g_bSdkInit) return 1;
    int r = DhNetInit(NULL, 0);
    g_bSdkInit = r;
    if (!r) return 0;
    DhNetSetCallback127(NULL, 0);
    DhNetSetCallback7(NULL, 0);
    DhNetSetConnectOptions(3000, 3);
    return r;
}

void CleanupSdk()
{
    if (g_bSdkInit) {
        CLIENT_Cleanup();
        g_bSdkInit = 0;
    }
}

}  // namespace

void AddSdkRef()
{
    EnterCriticalSection(SdkLock());
    if (InterlockedIncrement(&g_nSdkRef) > 0) InitSdk();
    LeaveCriticalSection(SdkLock());
}

void ReleaseSdkRef()
{
    EnterCriticalSection(SdkLock());
    if (InterlockedDecrement(&g_nSdkRef) <= 0) CleanupSdk();
    LeaveCriticalSection(SdkLock());
}
