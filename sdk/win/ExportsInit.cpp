// VELK_VIEW_Init: registration of the status callback.
#include "ExportGuard.h"
#include "ProcessState.h"

extern "C" bool VELK_CALL VELK_VIEW_Init(PlayStateCallback callback, uint32_t user)
{
    // Without the API lock: it only stores the pair.
    return GuardedExport("VELK_VIEW_Init", ApiLocking::kNone, false, [&] {
        // Both are stored even when one of them is missing; sessions and views made from now on
        // copy them.
        g_callback = callback;
        g_callbackUser = user;
        return callback != nullptr && user != 0;
    });
}
