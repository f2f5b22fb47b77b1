#include "WaveDevice.h"

#include <new>

#include "LogFile.h"
#include "UiSeam.h"

WAVEFORMATEX MakePcmFormat(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

// ---- CWaveDevice ----

MMRESULT WaveInCalls::Open(HWAVEIN* h, const WAVEFORMATEX* f, DWORD_PTR cb, DWORD_PTR inst, DWORD flags)
{
    return waveInOpen(h, WAVE_MAPPER, f, cb, inst, flags);
}
MMRESULT WaveInCalls::Reset(HWAVEIN h) { return waveInReset(h); }
MMRESULT WaveInCalls::Close(HWAVEIN h) { return waveInClose(h); }

MMRESULT WaveOutCalls::Open(HWAVEOUT* h, const WAVEFORMATEX* f, DWORD_PTR cb, DWORD_PTR inst, DWORD flags)
{
    return waveOutOpen(h, WAVE_MAPPER, f, cb, inst, flags);
}
MMRESULT WaveOutCalls::Reset(HWAVEOUT h) { return waveOutReset(h); }
MMRESULT WaveOutCalls::Close(HWAVEOUT h) { return waveOutClose(h); }

template <typename Calls>
CWaveDevice<Calls>::~CWaveDevice() { CWaveDevice::Close(); }

template <typename Calls>
bool CWaveDevice<Calls>::Open(const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    WAVEFORMATEX def = MakePcmFormat(Calls::kDefaultRate);
    const WAVEFORMATEX* f = format ? format : &def;
    m_result = Calls::Open(nullptr, f, 0, 0, WAVE_FORMAT_QUERY);
    if (m_result != MMSYSERR_NOERROR) return false;
    Handle h = nullptr;
    m_result = Calls::Open(&h, f, callback, instance, flags);
    if (m_result != MMSYSERR_NOERROR) return false;
    m_handle = h;
    return true;
}

template <typename Calls>
bool CWaveDevice<Calls>::Close()
{
    if (m_handle == nullptr) return true;
    m_result = Calls::Reset(m_handle);
    m_result = Calls::Close(m_handle);
    if (m_result != MMSYSERR_NOERROR) return false;
    m_handle = nullptr;
    return true;
}

template class CWaveDevice<WaveInCalls>;
template class CWaveDevice<WaveOutCalls>;

// ---- CAudioRec ----

CAudioRec::~CAudioRec()
{
    Stop();
    Close();
}

bool CAudioRec::Start(DWORD blockBytes)
{
    if (m_handle == nullptr || blockBytes == 0) return false;
    Stop();
    m_blockBytes = blockBytes;
    for (WAVEHDR& b : m_blocks) {
        b = WAVEHDR{};
        b.lpData = new (std::nothrow) char[blockBytes];
        if (b.lpData == nullptr) {
            WriteLog("CAudioRec::Start: no memory for capture blocks");
            FreeBlocks();
            return false;
        }
        b.dwBufferLength = blockBytes;
    }
    m_started = true;
    for (WAVEHDR& b : m_blocks) {
        m_result = waveInPrepareHeader(m_handle, &b, sizeof b);
        if (m_result == MMSYSERR_NOERROR) m_result = waveInAddBuffer(m_handle, &b, sizeof b);
        if (m_result != MMSYSERR_NOERROR) {
            Stop();
            return false;
        }
    }
    m_result = waveInStart(m_handle);
    if (m_result != MMSYSERR_NOERROR) {
        Stop();
        return false;
    }
    return true;
}

void CAudioRec::Stop()
{
    if (!m_started) return;
    if (m_handle != nullptr) m_result = waveInReset(m_handle);
    FreeBlocks();
    m_started = false;
}

void CAudioRec::FreeBlocks()
{
    for (WAVEHDR& b : m_blocks) {
        if (m_handle != nullptr && (b.dwFlags & WHDR_PREPARED)) waveInUnprepareHeader(m_handle, &b, sizeof b);
        delete[] b.lpData;
        b = WAVEHDR{};
    }
}

bool CAudioRec::Unprepare(WAVEHDR* block)
{
    if (m_handle == nullptr || !Owns(block)) return false;
    m_result = waveInUnprepareHeader(m_handle, block, sizeof *block);
    return m_result == MMSYSERR_NOERROR;
}

bool CAudioRec::Requeue(WAVEHDR* block)
{
    if (m_handle == nullptr || !Owns(block) || block->lpData == nullptr) return false;
    block->dwBufferLength = m_blockBytes;
    block->dwBytesRecorded = 0;
    block->dwFlags = 0;
    m_result = waveInPrepareHeader(m_handle, block, sizeof *block);
    if (m_result == MMSYSERR_NOERROR) m_result = waveInAddBuffer(m_handle, block, sizeof *block);
    return m_result == MMSYSERR_NOERROR;
}

bool CAudioRec::Owns(const WAVEHDR* block) const
{
    for (const WAVEHDR& b : m_blocks)
        if (&b == block) return m_started;
    return false;
}

// ---- CAudioPlay ----

CAudioPlay::~CAudioPlay() { CAudioPlay::Close(); }

bool CAudioPlay::Play(const void* bytes, DWORD length)
{
    if (m_handle == nullptr || bytes == nullptr || length == 0) return false;
    WAVEHDR* block = new (std::nothrow) WAVEHDR();
    if (block == nullptr) {
        SdkMessageBox(nullptr, "CAudioPlay::Play new erorr 1", "", MB_OK);
        return false;
    }
    char* copy = new (std::nothrow) char[length];
    if (copy == nullptr) {
        delete block;
        SdkMessageBox(nullptr, "CAudioPlay::Play new erorr 2", "", MB_OK);
        return false;
    }
    CopyMemory(copy, bytes, length);
    block->lpData = copy;
    block->dwBufferLength = length;
    m_result = waveOutPrepareHeader(m_handle, block, sizeof *block);
    if (m_result == MMSYSERR_NOERROR) {
        m_result = waveOutWrite(m_handle, block, sizeof *block);
        if (m_result == MMSYSERR_NOERROR) {
            m_outstanding.insert(block);
            return true;
        }
        waveOutUnprepareHeader(m_handle, block, sizeof *block);
    }
    delete[] copy;
    delete block;
    return false;
}

bool CAudioPlay::Done(WAVEHDR* block)
{
    auto it = m_outstanding.find(block);
    // A message of a block that Close already freed may name an address that a newer block
    // has taken since; such a newer block is still playing and has no WHDR_DONE.
    if (it == m_outstanding.end() || !(block->dwFlags & WHDR_DONE)) return false;
    m_outstanding.erase(it);
    FreeBlock(block);
    return true;
}

void CAudioPlay::FreeBlock(WAVEHDR* block)
{
    if (m_handle != nullptr && (block->dwFlags & WHDR_PREPARED)) waveOutUnprepareHeader(m_handle, block, sizeof *block);
    delete[] block->lpData;
    delete block;
}

bool CAudioPlay::Close()
{
    if (m_handle == nullptr) return true;
    m_result = waveOutReset(m_handle);  // every written block is returned (done) now
    for (WAVEHDR* block : m_outstanding) FreeBlock(block);
    m_outstanding.clear();
    m_result = waveOutClose(m_handle);
    if (m_result != MMSYSERR_NOERROR) {
        WriteLog("CAudioPlay::Close: waveOutClose failed (%u)", static_cast<unsigned>(m_result));
        return false;
    }
    m_handle = nullptr;
    return true;
}
