// The process-wide codec lock. A slim reader/writer lock is statically initialised, so it is
// usable before any call and KJ_InitLock has nothing to set up. The owner and depth kept beside
// it make a second take on the owning thread harmless and let a stray unlock be refused instead
// of releasing a lock that another thread holds.
#define FENNICK_BUILD
#include "Fennick.h"

#include <windows.h>

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
// Written only by the thread that holds g_lock; read by others only to compare with their own id.
volatile LONG g_owner = 0;
LONG g_depth = 0;

bool HeldByCaller()
{
    return InterlockedCompareExchange(&g_owner, 0, 0) == static_cast<LONG>(GetCurrentThreadId());
}

}  // namespace

extern "C" int FENNICK_API KJ_InitLock(void)
{
    return 1;
}

extern "C" int FENNICK_API KJ_Lock(void)
{
    if (HeldByCaller()) {
        ++g_depth;
        return 1;
    }
    AcquireSRWLockExclusive(&g_lock);
    InterlockedExchange(&g_owner, static_cast<LONG>(GetCurrentThreadId()));
    g_depth = 1;
    return 1;
}

extern "C" int FENNICK_API KJ_Unlock(void)
{
    if (!HeldByCaller()) return 0;
    if (--g_depth > 0) return 1;
    InterlockedExchange(&g_owner, 0);
    ReleaseSRWLockExclusive(&g_lock);
    return 1;
}

extern "C" int FENNICK_API KJ_IsHeldByCaller(void)
{
    return HeldByCaller() ? 1 : 0;
}
