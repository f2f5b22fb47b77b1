#include "DHSdkRef.h"

#include "SyncObjects.h"
#include "dhnetsdk.h"

std::atomic<LONG> g_nSdkRef{0};
int g_bSdkInit = 0;

namespace {

// Keeps the first and the last reference of concurrent host threads apart, so that an
// initialisation and a clean-up never overlap or run in the wrong order.
CSyncLock& SdkLock()
{
    static CSyncLock lock;
    return lock;
}

int InitSdk()
{
    if (g_bSdkInit) return 1;
    int r = DhNetInit(nullptr, 0);
    g_bSdkInit = r;
    if (!r) return 0;
    DhNetSetCallback127(nullptr, 0);
    DhNetSetCallback7(nullptr, 0);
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
    CSyncLockGuard held(SdkLock());
    if (++g_nSdkRef > 0) InitSdk();
}

void ReleaseSdkRef()
{
    CSyncLockGuard held(SdkLock());
    if (--g_nSdkRef <= 0) CleanupSdk();
}
