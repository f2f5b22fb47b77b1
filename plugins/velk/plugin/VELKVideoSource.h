// The object behind every video source that the host creates from Ostrel_VELK: its settings,
// its login with the viewing SDK, the host's frame callback, the format it reports and a
// frame-rate limiter. Switching video on logs in, finds the configured camera below its saved
// parent node and starts live play with decoded RGB24 frames, which go to the host in place.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "FrameRateControl.h"
#include "HostFrameCallback.h"
#include "OstrelHost.h"
#include "ThreadBase.h"
#include "VELKConfig.h"
#include "VELKSession.h"

class CVELKVideoSource : public CThreadBase {
public:
    // api: the viewing SDK's functions (null: the imports); clock: the limiter's millisecond
    // clock (null: timeGetTime).
    // callbackWaitMs: how long SetFrameCallback and Close wait for a host callback in flight.
    explicit CVELKVideoSource(const VelkSdkApi* api = nullptr, FrameClockFn clock = nullptr,
                              DWORD callbackWaitMs = CHostFrameCallback::kDefaultWaitMs);
    // Close, then the limiter, the session and the settings go.
    ~CVELKVideoSource() override;

    // The source never runs a thread of its own; the body returns at once.
    uint32_t ThreadProcEx() override;
    using CThreadBase::Start;

    // Loads the settings file (the result is not used: defaults stay where the file fails). 0.
    int Open(IUnknown* host, const wchar_t* settingsPath);
    // Stop, ReleaseOutput, then the host callback is cleared. The video-on flag stays.
    void Close();
    void SetOption(uint32_t value);
    // Runs the settings dialog; when the settings changed and video is on, restarts the play.
    void ShowSettings(HWND parent);
    // Kind 2 only, and only when the flag changes: on starts, off stops. A failed start leaves
    // video off (logged out), so the next "on" tries again.
    void EnableMedia(int32_t kind, uint32_t on);
    void SetFrameCallback(int32_t kind, OstrelFrameCallback callback, void* user);
    // -1 for a wrong kind, a null record or a size other than 28 (and without a limiter); else 0.
    int32_t SetFormat(int32_t kind, const OstrelVideoFormat* format, uint32_t size);
    int32_t GetFormat(int32_t kind, OstrelVideoFormat* format, uint32_t size);

    // 0 when live play of the configured camera started, -1 otherwise.
    int Start();
    // Logs out, which ends the live play.
    void Stop();
    void ReleaseOutput();
    int InitOutput();

    // One frame from the viewing SDK's video thread.
    void OnFrame(const PlayFrameInfo& frame);

    CVELKConfig& Settings() { return m_settings; }
    CVELKSession& Session() { return m_session; }
    bool VideoOn() const { return m_videoOn.load() != 0; }
    void* FrameCtl() const { return m_hFrameCtl; }

protected:
    // Runs the settings dialog on the settings record (the file is saved on OK).
    virtual void RunSettingsDialog(HWND parent);

private:
    const VelkSdkApi* m_api;  // null: the SDK's imports
    CVELKConfig m_settings;
    CVELKSession m_session;
    // The host callback and its user value, taken as a pair on the SDK's video thread and called
    // outside any lock.
    CHostFrameCallback m_hostCallback;
    std::atomic<uint32_t> m_videoOn;
    // Pointed to by every frame handed to the host; its fields are single 32-bit words.
    OstrelVideoFormat m_format;
    void* m_hFrameCtl;  // the frame-rate limiter; null when it could not be made
};

// The PlayFrameCallback given to the viewing SDK: the user value is the source.
void __stdcall ProcFrameCallback(uint32_t user, PlayFrameInfo frame);
