// The object behind every video source that the host creates from Ostrel_VELK: its settings and
// its login with the viewing SDK, over the video output that both plug-ins share (the host's
// frame callback, the format it reports and a frame-rate limiter). Switching video on logs in,
// finds the configured camera below its saved parent node and starts live play with decoded
// RGB24 frames, which go to the host in place.
#pragma once

#include <windows.h>

#include <cstdint>

#include "OstrelHost.h"
#include "OstrelVideoOutput.h"
#include "VELKConfig.h"
#include "VELKSession.h"

class CVELKVideoSource : public COstrelVideoOutput {
public:
    // api: the viewing SDK's functions (null: the imports); clock: the limiter's millisecond
    // clock (null: timeGetTime).
    // callbackWaitMs: how long SetFrameCallback and Close wait for a host callback in flight.
    explicit CVELKVideoSource(const VelkSdkApi* api = nullptr, FrameClockFn clock = nullptr,
                              DWORD callbackWaitMs = CHostFrameCallback::kDefaultWaitMs);
    // Close, then the session and the settings go.
    ~CVELKVideoSource() override;

    // The source never runs a thread of its own; the body returns at once.
    uint32_t ThreadProcEx() override;
    using CThreadBase::Start;

    // Loads the settings file (the result is not used: defaults stay where the file fails). 0.
    int Open(IUnknown* host, const wchar_t* settingsPath);
    void SetOption(uint32_t value);
    // Runs the settings dialog; when the settings changed and video is on, restarts the play.
    void ShowSettings(HWND parent);

    // 0 when live play of the configured camera started, -1 otherwise.
    int Start() override;
    // Logs out, which ends the live play.
    void Stop() override;

    // One frame from the viewing SDK's video thread.
    void OnFrame(const PlayFrameInfo& frame);

    CVELKConfig& Settings() { return m_settings; }
    CVELKSession& Session() { return m_session; }

protected:
    // Runs the settings dialog on the settings record (the file is saved on OK).
    virtual void RunSettingsDialog(HWND parent);
    // A format without a limiter is refused (logged).
    bool SetFormatWithoutLimiter() override;

private:
    const VelkSdkApi* m_api;  // null: the SDK's imports
    CVELKConfig m_settings;
    CVELKSession m_session;
};

// The PlayFrameCallback given to the viewing SDK: the user value is the source.
void __stdcall ProcFrameCallback(uint32_t user, PlayFrameInfo frame);
