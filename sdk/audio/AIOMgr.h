// The audio engine of one control session. It captures microphone audio with waveIn, encodes
// it with GSM 06.10 and hands each encoded block to the talk callbacks of the views that talk;
// and it plays the audio frames that live listening or a playback player put into its play
// queue, decoding GSM 06.10 or G.729 Annex A and writing PCM to waveOut.
//
// Threads: a capture thread (waveIn messages, encoding, talk callbacks) and a play thread
// (waveOut messages, message 1075, decoding, writing), each taking at most one thread message
// per loop period (5 ms). Producers add a frame with AddPlayFrame and then post message 1075
// to GetPlayThreadId; each such message plays one queued frame.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "AudioFormat.h"
#include "CodecMgr.h"
#include "FrameQueue.h"
#include "Lock.h"
#include "WaveDevice.h"
#include "WorkThread.h"

// Receives every encoded talk block: 330 bytes, 10 GSM 06.10 frames (200 ms of speech).
// Runs on the engine's capture thread while the engine's capture lock is held.
typedef void (WINAPI *TalkCallback)(void* context, const unsigned char* data, int length);

// Thread message to the play thread: a frame was added to the play queue (no parameters).
constexpr UINT WM_AIO_PLAYQUEUE = WM_USER + 51;  // 1075
static_assert(WM_AIO_PLAYQUEUE == 1075, "play-queue message");

class CAIOMgr {
public:
    static constexpr size_t kMaxPlayQueue = 100;    // frames waiting in the play queue
    static constexpr int kMaxWrittenBlocks = 6;     // blocks at waveOut not yet returned
    static constexpr int kCaptureBlocks = CAudioRec::kBlocks;

    // loopMs: period of both thread loops; drainPollMs x drainPolls: how long a stop waits
    // for the device to return its blocks before it resets it.
    explicit CAIOMgr(DWORD loopMs = 5, DWORD drainPollMs = 5, int drainPolls = 20);
    virtual ~CAIOMgr();  // Stop, then both devices are closed
    CAIOMgr(const CAIOMgr&) = delete;
    CAIOMgr& operator=(const CAIOMgr&) = delete;

    // Starts playback, then capture. 1 when both run. When one side cannot be opened (a
    // machine without a microphone, or without speakers) the other side keeps running and the
    // result is 0; when neither opens, both are stopped. A second call while started does
    // nothing and returns the first call's result.
    int Start(int volume);
    // Stops capture, then playback.
    void Stop();

    int StartPlay();
    void StopPlay();
    int StartRecord(int volume);
    void StopRecord();

    // Registers callback for context (replacing that context's earlier callback); a null
    // callback ends delivery to that context only, so views of one session never silence
    // each other's talk. Waits while a talk callback runs.
    void SetTalkCallback(void* context, TalkCallback callback);

    // Appends a copy of the frame when fewer than 100 are queued; false when it was dropped.
    // Only the frame's own bytes (its `used` count) are kept.
    bool AddPlayFrame(AudioFrame frame);
    DWORD GetPlayThreadId() const { return m_playThread.GetThreadId(); }

    // 1 while live talk or listening may use the engine, 0 while a playback player holds it.
    int GetLiveAudio() const { return m_liveAudio.load(); }
    void SetLiveAudio(int value) { m_liveAudio.store(value); }

    // A capture block returned by waveIn. True when it is to be handed to waveIn again: every
    // block is, short ones included, until capture stops. Its recorded bytes go to the talk
    // path. Called on the capture thread.
    bool OnWaveInData(WAVEHDR* block);
    // Message 1075: plays the oldest queued frame unless playback is stopping.
    void OnPlayQueue();

    // ---- state, for diagnostics and tests (each a snapshot) ----
    size_t GetPlayQueueSize() const;
    int GetWrittenBlocks() const { return m_writtenBlocks.load(); }
    int GetCaptureOutstanding() const { return m_captureOutstanding.load(); }
    unsigned GetDroppedBlocks() const { return m_droppedBlocks.load(); }  // decoded, not written (6 out)
    unsigned GetPlayOpens() const { return m_playOpens.load(); }          // waveOut opens so far
    bool IsPlaying() const;
    bool IsRecording() const;
    HWAVEOUT GetPlayDevice() const;
    HWAVEIN GetRecordDevice() const;

private:
    static DWORD WINAPI PlayThreadProc(CWorkThread* thread);
    static DWORD WINAPI CaptureThreadProc(CWorkThread* thread);
    void OnPlayMessage(const MSG& msg);
    void OnCaptureMessage(const MSG& msg);

    // Plays one frame; runs under the play lock.
    void PlayFrame(AudioFrame& frame);
    bool ReopenPlay(const WAVEFORMATEX& format);
    void ClosePlayDevice();
    // Volume, then the talk path; runs under the capture lock.
    void ProcRecordData(uint8_t* pcm, size_t bytes);

    const DWORD m_loopMs;
    const DWORD m_drainPollMs;
    const int m_drainPolls;

    std::atomic<int> m_liveAudio{0};

    // Format of the last frame played, and what waveOut is open for.
    uint32_t m_lastCodec = 0xFFFFFFFFu;
    uint32_t m_lastBits = 0;
    uint32_t m_lastRate = 0;
    bool m_openForGsm = false;
    bool m_openForG729 = false;

    mutable CLock m_playLock;
    bool m_playStopping = true;
    std::atomic<int> m_writtenBlocks{0};
    CWorkThread m_playThread;

    mutable CLock m_captureLock;
    CWorkThread m_captureThread;
    std::atomic<int> m_captureOutstanding{0};
    bool m_captureStopping = true;

    uint8_t m_encoded[audio::kGsmBlockBytes] = {};
    uint8_t m_captureBuffer[audio::kGsmBlockPcmBytes] = {};
    uint8_t m_playBuffer[audio::kGsmBlockPcmBytes] = {};
    audio::CTalkAccumulator m_talkBlock;

    std::vector<AudioFrame> m_playQueue;

    uint8_t m_volume = 1;

    CAudioPlay m_audioPlay;
    CAudioRec m_audioRec;
    CCodecMgr m_codec;

    std::vector<std::pair<TalkCallback, void*>> m_talkSinks;

    bool m_started = false;
    int m_startResult = 0;

    std::atomic<unsigned> m_droppedBlocks{0};
    std::atomic<unsigned> m_playOpens{0};
    uint32_t m_badFormatLogged = 0;
};
