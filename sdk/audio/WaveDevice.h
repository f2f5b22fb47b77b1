// Thin owners of a waveIn and a waveOut device opened through the wave mapper. The engine
// opens both with CALLBACK_THREAD, so the device's messages (MM_WIM_DATA, MM_WOM_DONE) arrive
// in the message queue of the engine's capture or play thread.
#pragma once
#include <windows.h>
#include <mmsystem.h>

#include <set>

// PCM, 1 channel, 16 bits at the given rate.
WAVEFORMATEX MakePcmFormat(DWORD rate, WORD channels = 1, WORD bits = 16);

// What a capture and a playback device differ in: the handle type, the default format's rate
// and the waveIn or waveOut calls.
struct WaveInCalls {
    using Handle = HWAVEIN;
    static constexpr DWORD kDefaultRate = 8000;
    static MMRESULT Open(HWAVEIN* h, const WAVEFORMATEX* f, DWORD_PTR cb, DWORD_PTR inst, DWORD flags);
    static MMRESULT Reset(HWAVEIN h);
    static MMRESULT Close(HWAVEIN h);
};
struct WaveOutCalls {
    using Handle = HWAVEOUT;
    static constexpr DWORD kDefaultRate = 22050;
    static MMRESULT Open(HWAVEOUT* h, const WAVEFORMATEX* f, DWORD_PTR cb, DWORD_PTR inst, DWORD flags);
    static MMRESULT Reset(HWAVEOUT h);
    static MMRESULT Close(HWAVEOUT h);
};

// A device opened through the wave mapper (CWaveIn: capture, CWaveOut: playback).
template <typename Calls>
class CWaveDevice {
public:
    using Handle = typename Calls::Handle;

    CWaveDevice() = default;
    virtual ~CWaveDevice();
    CWaveDevice(const CWaveDevice&) = delete;
    CWaveDevice& operator=(const CWaveDevice&) = delete;

    // Without a format: PCM at the device's default rate (capture 8,000 Hz, playback
    // 22,050 Hz), 1 channel, 16 bits. Asks the wave mapper whether the format can be opened
    // (WAVE_FORMAT_QUERY), then opens it. True on success; the result of each call is kept as
    // the last result.
    bool Open(const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    // Reset, then close; the handle is forgotten when closing succeeds. True when closed.
    bool Close();

    bool IsOpen() const { return m_handle != nullptr; }
    Handle GetHandle() const { return m_handle; }
    MMRESULT GetLastResult() const { return m_result; }

protected:
    MMRESULT m_result = MMSYSERR_NOERROR;
    Handle m_handle = nullptr;
};

extern template class CWaveDevice<WaveInCalls>;
extern template class CWaveDevice<WaveOutCalls>;

class CWaveIn : public CWaveDevice<WaveInCalls> {};
class CWaveOut : public CWaveDevice<WaveOutCalls> {};

// Capture with 10 blocks handed to waveIn.
class CAudioRec : public CWaveIn {
public:
    static constexpr int kBlocks = 10;

    CAudioRec() = default;
    ~CAudioRec() override;  // stops and closes

    // Allocates kBlocks blocks of blockBytes, prepares and adds them, starts capture. On any
    // failure everything done so far is undone and false is returned.
    bool Start(DWORD blockBytes);
    // waveInReset, then unprepares and frees the blocks.
    void Stop();
    // For a block that waveIn returned: unprepare it, or prepare and add it again.
    bool Unprepare(WAVEHDR* block);
    bool Requeue(WAVEHDR* block);
    // Whether the block is one of ours (messages of an earlier capture run are ignored).
    bool Owns(const WAVEHDR* block) const;

    DWORD GetBlockBytes() const { return m_blockBytes; }

private:
    void FreeBlocks();

    WAVEHDR m_blocks[kBlocks] = {};
    DWORD m_blockBytes = 0;
    bool m_started = false;
};

// Playback: every block written is a copy of the caller's bytes with its own header. The
// blocks written and not yet returned are kept, so that closing the device frees them.
class CAudioPlay : public CWaveOut {
public:
    CAudioPlay() = default;
    ~CAudioPlay() override;  // closes

    // Copies the bytes into a new block, prepares and writes it. True when both waveOut calls
    // succeeded; otherwise the block is freed again. Allocation failures are shown in a
    // message box ("CAudioPlay::Play new erorr 1" / "... 2").
    bool Play(const void* bytes, DWORD length);
    // A block that waveOut returned (MM_WOM_DONE): unprepares and frees it. False for a header
    // that is not an outstanding block of this device (already freed by Close).
    bool Done(WAVEHDR* block);
    // Reset, free every outstanding block, close.
    bool Close();

    size_t GetOutstanding() const { return m_outstanding.size(); }

private:
    void FreeBlock(WAVEHDR* block);

    std::set<WAVEHDR*> m_outstanding;
};
