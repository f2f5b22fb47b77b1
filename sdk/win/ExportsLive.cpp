// Live-view, PTZ, talk and listen exports. Each holds the API lock for its whole run, accepts
// only the current session and only a view handle that is current in that session's pool, and
// hands the work to the view.
#include <cstring>

#include "ExportGuard.h"
#include "LogFile.h"
#include "ProcessState.h"
#include "RealPlay.h"
#include "TcpSession.h"
#include "UiSeam.h"

namespace {

// The session test and the pool test: the view of the current session that owns this handle.
CRealPlay* PooledView(void* session, void* view)
{
    CTcpSession* s = CurrentSession(session);
    return s != nullptr ? s->FindRealPlay(view) : nullptr;
}

// A text fits a field of width bytes (zero included); a null text counts as fitting.
bool FitsField(const char* text, size_t width)
{
    if (text == nullptr) return true;
    for (size_t i = 0; i < width; ++i)
        if (text[i] == 0) return true;
    return false;
}

void* NewView(void* session, PlayFrameCallback callback, int32_t stream, uint32_t user)
{
    CTcpSession* s = CurrentSession(session);
    if (s == nullptr) return nullptr;
    CRealPlay* view = s->AllocRealPlay();
    if (view == nullptr) return nullptr;
    view->SetStatusCallback(g_callback, g_callbackUser);
    view->SetFrameCallback(callback, user, stream);
    return view->Handle();
}

// Runs one view operation under the API lock; false when a test fails or something threw.
// Message boxes the operation asks for (the talk answers) show after the locks are left.
template <class Op>
bool OnView(void* session, void* view, const char* what, Op op)
{
    MessageBoxDeferral boxes;
    return GuardedExport(what, ApiLocking::kTake, false, [&] {
        CRealPlay* v = PooledView(session, view);
        if (v == nullptr) return false;
        return op(*v);
    });
}

}  // namespace

extern "C" void* VELK_CALL VELK_VIEW_InitRealPlay(void* session, int32_t, int32_t)
{
    return GuardedExport("VELK_VIEW_InitRealPlay", ApiLocking::kTake, static_cast<void*>(nullptr),
                         [&] { return NewView(session, nullptr, 0, 0); });
}

extern "C" void* VELK_CALL VELK_VIEW_InitRealPlayEX(void* session, PlayFrameCallback callback, int32_t streamtype,
                                                   uint32_t user)
{
    return GuardedExport("VELK_VIEW_InitRealPlayEX", ApiLocking::kTake, static_cast<void*>(nullptr),
                         [&] { return NewView(session, callback, streamtype, user); });
}

extern "C" bool VELK_CALL VELK_VIEW_RealPlay(void* session, void* view, const char* host, int32_t port, HWND window,
                                            const char* cameraid)
{
    return OnView(session, view, "VELK_VIEW_RealPlay", [&](CRealPlay& v) {
        if (v.IsUsed() == 0) {
            // A stopped view is idle: starting it would play a view the pool may give away.
            WriteLog("VELK_VIEW_RealPlay: the view is stopped; take a view from the pool first");
            return false;
        }
        if (v.IsStarted()) {
            WriteLog("VELK_VIEW_RealPlay: the view is started already; stop it first");
            return false;
        }
        // Texts that do not fit their fields are refused rather than cut: a cut host or camera
        // id would open another server or camera than the one asked for.
        if (!FitsField(host, CRealPlay::kHostChars + 1)) {
            WriteLog("VELK_VIEW_RealPlay: host text longer than %u characters, refused",
                     static_cast<unsigned>(CRealPlay::kHostChars));
            return false;
        }
        if (!FitsField(cameraid, CRealPlay::kCameraIdChars + 1)) {
            WriteLog("VELK_VIEW_RealPlay: camera id longer than %u characters, refused",
                     static_cast<unsigned>(CRealPlay::kCameraIdChars));
            return false;
        }
        v.SetServer(host, port);
        v.InitPlayParam(CRealPlay::kPlayoutLimit);
        v.SetCameraWnd(window, cameraid);
        return v.StartPlay();
    });
}

extern "C" void VELK_CALL VELK_VIEW_StopRealPlay(void* session, void* view)
{
    OnView(session, view, "VELK_VIEW_StopRealPlay", [](CRealPlay& v) {
        v.StopRealPlay();
        return true;
    });
}

extern "C" bool VELK_CALL VELK_VIEW_PTZControl(void* session, void* view, int32_t a, int32_t b, int32_t c)
{
    return OnView(session, view, "VELK_VIEW_PTZControl", [=](CRealPlay& v) { return v.PTZControl(a, b, c); });
}

extern "C" bool VELK_CALL VELK_VIEW_OpenAudioTalk(void* session, void* view)
{
    return OnView(session, view, "VELK_VIEW_OpenAudioTalk", [](CRealPlay& v) { return v.OpenAudioTalk(); });
}

extern "C" bool VELK_CALL VELK_VIEW_CloseAudioTalk(void* session, void* view)
{
    return OnView(session, view, "VELK_VIEW_CloseAudioTalk", [](CRealPlay& v) { return v.CloseAudioTalk(); });
}

extern "C" bool VELK_CALL VELK_VIEW_OpenAudioListen(void* session, void* view)
{
    return OnView(session, view, "VELK_VIEW_OpenAudioListen", [](CRealPlay& v) { return v.OpenAudioListen(); });
}

extern "C" bool VELK_CALL VELK_VIEW_CloseAudioListen(void* session, void* view)
{
    return OnView(session, view, "VELK_VIEW_CloseAudioListen", [](CRealPlay& v) { return v.CloseAudioListen(); });
}
