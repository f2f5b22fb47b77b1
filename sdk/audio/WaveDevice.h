// Thin owners of a waveIn and a waveOut device opened through the wave mapper. The engine
// opens both with CALLBACK_THREAD, so the device's messages (MM_WIM_DATA, MM_WOM_DONE) arrive
// in the message queue of the engine's capture or play thread.
#pragma once
#include <windows.h>
#include <mmsystem.h>

#include <set>

// PCM, 1 channel, 16 bits at the given rate.
WAVEFORMATEX MakePcmFormat(DWORD rate, WORD channels = 1, WORD bits = 16);

class CWaveIn {
public:
    CWaveIn() = default;
    virtual ~CWaveIn();
    CWaveIn(const CWaveIn&) = delete;
    CWaveIn& operator=(const CWaveIn&) = delete;

    // Without a format: PCM 8,000 Hz, 1 channel, 16 bits. Asks the wave mapper whether the
    // format can be opened (WAVE_FORMAT_QUERY), then opens it. True on success; the result
    // of each call is kept as the last result.
    bool Open(const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    // Reset, then close; the handle is forgotten when closing succeeds. True when closed.
    bool Close();

    bool IsOpen() const { return m_handle != nullptr; }
    HWAVEIN GetHandle() const { return m_handle; }
    MMRESULT GetLastResult() const { return m_result; }

protected:
    MMRESULT m_result = MMSYSERR_NOERROR;
    HWAVEIN m_handle = nullptr;
};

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

class CWaveOut {
public:
    CWaveOut() = default;
    virtual ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    // Without a format: PCM 22,050 Hz, 1 channel, 16 bits. Query, then open, as CWaveIn.
    bool Open(const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    // Reset, then close; the handle is forgotten when closing succeeds.
    bool Close();

    bool IsOpen() const { return m_handle != nullptr; }
    HWAVEOUT GetHandle() const { return m_handle; }
    MMRESULT GetLastResult() const { return m_result; }

protected:
    MMRESULT m_result = MMSYSERR_NOERROR;
    HWAVEOUT m_handle = nullptr;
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
