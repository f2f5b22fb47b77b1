// The playback exports: VELK_VIEW_InitPlayBack, VELK_VIEW_ReleasePlayBack,
// VELK_VIEW_SetPBCameraInfo, VELK_VIEW_SetPlayParam, VELK_VIEW_StartPlayBack,
// VELK_VIEW_StopPlayBack, VELK_VIEW_Pause, VELK_VIEW_ChangeSpeed, VELK_VIEW_Capture,
// VELK_VIEW_HScroll and VELK_VIEW_SaveToAVI. Each one accepts only the current playback handle
// (the one of the last VELK_VIEW_InitPlayBack); only VELK_VIEW_InitPlayBack takes the API lock.
// The others run on the caller's thread without it, so that a playback callback (raised on the
// players' threads) may call locked exports while a player is being released.
#include "ExportsPlayback.h"

#include <memory>
#include <mutex>

#include "ExportGuard.h"
#include "LogFile.h"
#include "PlayBackMgr.h"
#include "ProcessState.h"
#include "StreamConfig.h"
#include "TcpSession.h"

namespace {

// Guards g_curPlayBack against a release on another thread between the playback test and the
// reference an export takes on the manager. Never held while a manager's code runs.
std::mutex& CurrentLock()
{
    static std::mutex lock;
    return lock;
}

// The playback test: the current manager with a reference for the caller, or null.
CPlayBackMgr* AcquireCurrent(void* handle)
{
    std::lock_guard<std::mutex> g(CurrentLock());
    if (handle == nullptr || handle != g_curPlayBack) return nullptr;
    g_curPlayBack->AddRef();
    return g_curPlayBack;
}

// Takes the current manager out (only when it is `handle`, unless handle is null).
CPlayBackMgr* TakeCurrent(void* handle)
{
    std::lock_guard<std::mutex> g(CurrentLock());
    CPlayBackMgr* mgr = g_curPlayBack;
    if (mgr == nullptr || (handle != nullptr && handle != mgr)) return nullptr;
    g_curPlayBack = nullptr;
    return mgr;
}

void Destroy(CPlayBackMgr* mgr)
{
    if (mgr == nullptr) return;
    try {
        // The players stop now; the manager itself goes when no export runs on it any more.
        mgr->Shutdown();
    } catch (...) {
        WriteLog("playback manager: failure while it was destroyed");
    }
    mgr->Unref();
}

// Runs op on the current manager; false when the test fails or op throws.
template <class Op>
bool Forward(void* handle, const char* name, Op op)
{
    CPlayBackMgr* mgr = AcquireCurrent(handle);
    if (mgr == nullptr) return false;
    const bool result = GuardedExport(name, ApiLocking::kNone, false, [&] { return op(mgr); });
    mgr->Unref();
    return result;
}

}  // namespace

void DestroyCurrentPlayBack()
{
    // The handle is refused from here on, also by a callback raised while the players stop.
    Destroy(TakeCurrent(nullptr));
}

extern "C" void* VELK_CALL VELK_VIEW_InitPlayBack(void* session, HWND window, PlayBackCallback callback,
                                                  uint32_t user)
{
    return GuardedExport("VELK_VIEW_InitPlayBack", ApiLocking::kTake, static_cast<void*>(nullptr), [&]() -> void* {
        CTcpSession* current = CurrentSession(session);
        if (current == nullptr) return nullptr;
        if (window == nullptr || callback == nullptr || user == 0) return nullptr;
        // Deleted again when it cannot be set up; it was never handed out.
        std::unique_ptr<CPlayBackMgr> made(CPlayBackMgr::Create());
        if (made == nullptr) return nullptr;
        made->Init(current, window, callback, user);
        DestroyCurrentPlayBack();
        {
            std::lock_guard<std::mutex> g(CurrentLock());
            g_curPlayBack = made.get();
        }
        return made.release();
    });
}

extern "C" void VELK_CALL VELK_VIEW_ReleasePlayBack(void* playback)
{
    if (playback == nullptr) return;
    GuardedExport("VELK_VIEW_ReleasePlayBack", ApiLocking::kNone, [&] { Destroy(TakeCurrent(playback)); });
}

extern "C" bool VELK_CALL VELK_VIEW_SetPBCameraInfo(void* playback, const char* nodeid, const char* cameraid,
                                                    const char* host, int32_t port)
{
    return Forward(playback, "VELK_VIEW_SetPBCameraInfo", [&](CPlayBackMgr* mgr) {
        return mgr->SetPBCameraInfo(nodeid, cameraid, host, port, StreamOpenKey());
    });
}

extern "C" bool VELK_CALL VELK_VIEW_SetPlayParam(void* playback, int32_t mode, const char* folder)
{
    return Forward(playback, "VELK_VIEW_SetPlayParam",
                   [&](CPlayBackMgr* mgr) { return mgr->SetPlayParam(mode, folder); });
}

extern "C" bool VELK_CALL VELK_VIEW_StartPlayBack(void* playback, const char* starttime, const char* stoptime)
{
    return Forward(playback, "VELK_VIEW_StartPlayBack",
                   [&](CPlayBackMgr* mgr) { return mgr->StartPlayBack(starttime, stoptime); });
}

extern "C" bool VELK_CALL VELK_VIEW_StopPlayBack(void* playback)
{
    return Forward(playback, "VELK_VIEW_StopPlayBack", [](CPlayBackMgr* mgr) {
        mgr->StopPlayBack();
        return true;
    });
}

extern "C" bool VELK_CALL VELK_VIEW_Pause(void* playback, bool pause)
{
    return Forward(playback, "VELK_VIEW_Pause", [&](CPlayBackMgr* mgr) { return mgr->Pause(pause); });
}

extern "C" bool VELK_CALL VELK_VIEW_ChangeSpeed(void* playback, bool faster)
{
    return Forward(playback, "VELK_VIEW_ChangeSpeed", [&](CPlayBackMgr* mgr) { return mgr->ChangeSpeed(faster); });
}

extern "C" bool VELK_CALL VELK_VIEW_Capture(void* playback)
{
    return Forward(playback, "VELK_VIEW_Capture", [](CPlayBackMgr* mgr) { return mgr->Capture(); });
}

extern "C" bool VELK_CALL VELK_VIEW_HScroll(void* playback, int32_t position)
{
    return Forward(playback, "VELK_VIEW_HScroll", [&](CPlayBackMgr* mgr) { return mgr->HScroll(position); });
}

extern "C" bool VELK_CALL VELK_VIEW_SaveToAVI(void* playback, bool record)
{
    return Forward(playback, "VELK_VIEW_SaveToAVI", [&](CPlayBackMgr* mgr) { return mgr->SaveToAVI(record); });
}
