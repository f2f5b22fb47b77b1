// The video source of the DVR plug-in: logs in to one DVR, plays one channel, queues the stream
// blocks in a buffer pool, feeds them on its own thread into the player and hands each decoded
// picture that the frame-rate limiter lets through to the host's frame callback.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "DHConfig.h"
#include "KorvexBuffer.h"
#include "OstrelHost.h"
#include "OstrelVideoOutput.h"
#include "dhplay.h"

class CDHVideoSource : public COstrelVideoOutput {
public:
    // How long the feeding thread pauses after the player refused a block before it offers the
    // block again.
    static const DWORD kDefaultRefusedPauseMs = 5;
    // How long the feeding thread offers one block to a player that keeps refusing it before the
    // block is dropped; until the player takes a block again, the next ones are offered once.
    static const DWORD kDefaultRefusedLimitMs = 2000;
    // How long the network library's thread waits for a free buffer before its block is dropped.
    static const DWORD kDefaultProducerWaitMs = 1000;

    // limiterClock: the frame-rate limiter's clock (timeGetTime when null).
    explicit CDHVideoSource(DWORD threadStartWaitMs = CThreadBase::kDefaultStartWaitMs,
                            DWORD refusedPauseMs = kDefaultRefusedPauseMs,
                            DWORD refusedLimitMs = kDefaultRefusedLimitMs,
                            DWORD producerWaitMs = kDefaultProducerWaitMs,
                            DWORD callbackWaitMs = CHostFrameCallback::kDefaultWaitMs,
                            FrameClockFn limiterClock = nullptr);
    // Close, then the settings go.
    ~CDHVideoSource() override;

    // Loads the settings file (a missing or incomplete file leaves the defaults); always 0.
    int Open(IUnknown* host, const wchar_t* settingsPath);
    void SetOption(uint32_t value);
    // Runs the settings dialog; restarts running video when the settings changed.
    void ShowSettings(HWND parent);

    // Takes the network library, opens a player port and the feeding thread, logs in and opens
    // the configured channel: 0, or -1 at the first step that fails (logged).
    int Start() override;
    // Ends the feeding thread, the player, the real play and the login, and gives the network
    // library back; also when nothing was started.
    void Stop() override;
    void StopPlayer();
    void OpenSingleChannel(int channel, int type);

    // On a thread of the network library: queues one stream block.
    void OnRealData(int32_t first, uint32_t second, const uint8_t* data, uint32_t length);
    // On a thread of the player: delivers one decoded picture.
    void OnFrame(int32_t port, const uint8_t* picture, int32_t length, const DHPLAY_FRAME_INFO* info);

    uint32_t ThreadProcEx() override;

    // What the source holds, for tests.
    int32_t PlayerPort() const { return m_port; }
    bool HoldsSdkRef() const { return m_holdsSdkRef; }
    bool HasPool() const { return m_pool.load() != nullptr; }

private:
    CDHConfig m_config;
    // Set on a host thread; the port and the pool are also read on the feeding thread and the
    // network library's thread.
    std::atomic<int32_t> m_loginId;
    std::atomic<int32_t> m_realHandle;
    std::atomic<int32_t> m_port;
    std::atomic<KorvexBufferPool*> m_pool;
    bool m_holdsSdkRef;

    // Set while Stop runs: the feeding thread then drops refused blocks at once.
    std::atomic<bool> m_stopping;
    DWORD m_refusedPauseMs;
    DWORD m_refusedLimitMs;
    DWORD m_producerWaitMs;
    // Within a run of dropped blocks (one log line per run), per side of the pool; cleared by
    // Start on a host thread.
    std::atomic<bool> m_feederDropping;
    std::atomic<bool> m_producerDropping;
};
