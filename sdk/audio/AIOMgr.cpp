#include "AIOMgr.h"

#include <algorithm>
#include <cstring>

#include "LogFile.h"
#include "UiSeam.h"
#include "StreamFormat.h"

namespace {

bool IsPlayableTag(uint32_t tag)
{
    return tag == stream::kTagAudioKJ || tag == stream::kTagAudioPX || tag == stream::kTagAudioEX ||
           tag == stream::kTagPlaybackAudio;
}

}  // namespace

CAIOMgr::CAIOMgr(DWORD loopMs, DWORD drainPollMs, int drainPolls)
    : m_loopMs(loopMs ? loopMs : 1), m_drainPollMs(drainPollMs), m_drainPolls(drainPolls)
{
}

CAIOMgr::~CAIOMgr()
{
    Stop();
    m_audioRec.Close();
    {
        LockGuard g(m_playLock);
        ClosePlayDevice();
    }
}

// ---- start and stop ----

int CAIOMgr::Start(int volume)
{
    if (m_started) return m_startResult;
    const int play = StartPlay();
    const int record = StartRecord(volume);
    if (!play && !record) {
        WriteLog("CAIOMgr::Start: neither playback nor capture could be opened");
        Stop();
        return 0;
    }
    if (!record) WriteLog("CAIOMgr::Start: capture could not be opened; playback runs without it");
    if (!play) WriteLog("CAIOMgr::Start: playback could not be opened; capture runs without it");
    m_started = true;
    m_startResult = play && record ? 1 : 0;
    return m_startResult;
}

void CAIOMgr::Stop()
{
    StopRecord();
    StopPlay();
    m_started = false;
    m_startResult = 0;
}

int CAIOMgr::StartRecord(int volume)
{
    m_volume = static_cast<uint8_t>(volume);
    {
        LockGuard g(m_captureLock);
        std::memset(m_captureBuffer, 0, sizeof m_captureBuffer);
        m_talkBlock.Reset();
    }
    StopRecord();
    if (!m_captureThread.Start(CaptureThreadProc, this)) {
        WriteLog("CAIOMgr::StartRecord: the capture thread could not be started");
        return 0;
    }
    // The device sends its messages to the thread it was opened with: open it for this one.
    m_audioRec.Close();
    const WAVEFORMATEX format = MakePcmFormat(audio::kPcmRate);
    if (!m_audioRec.Open(&format, m_captureThread.GetThreadId(), reinterpret_cast<DWORD_PTR>(this), CALLBACK_THREAD)) {
        WriteLog("CAIOMgr::StartRecord: waveInOpen failed (%u)", static_cast<unsigned>(m_audioRec.GetLastResult()));
        m_captureThread.Stop();
        return 0;
    }
    {
        LockGuard g(m_captureLock);
        m_captureStopping = false;
    }
    m_captureOutstanding = kCaptureBlocks;
    if (!m_audioRec.Start(static_cast<DWORD>(audio::kCaptureBlockBytes))) {
        WriteLog("CAIOMgr::StartRecord: capture could not start (%u)", static_cast<unsigned>(m_audioRec.GetLastResult()));
        {
            LockGuard g(m_captureLock);
            m_captureStopping = true;
        }
        m_captureThread.Stop();
        m_captureOutstanding = 0;
        return 0;
    }
    return 1;
}

void CAIOMgr::StopRecord()
{
    {
        LockGuard g(m_captureLock);
        m_captureStopping = true;
        m_talkBlock.Reset();
    }
    for (int i = 0; i < m_drainPolls && m_captureOutstanding.load() > 0 && m_captureThread.IsRunning(); ++i)
        Sleep(m_drainPollMs);
    m_captureThread.Stop();
    m_audioRec.Stop();
    m_captureOutstanding = 0;
}

int CAIOMgr::StartPlay()
{
    StopPlay();
    {
        LockGuard g(m_playLock);
        m_playStopping = false;
        m_writtenBlocks = 0;
    }
    if (!m_playThread.Start(PlayThreadProc, this)) {
        WriteLog("CAIOMgr::StartPlay: the play thread could not be started");
        return 0;
    }
    bool opened;
    {
        LockGuard g(m_playLock);
        // waveOut starts with its default format; the first frame opens it for its codec.
        m_openForGsm = m_openForG729 = false;
        opened = m_audioPlay.Open(nullptr, m_playThread.GetThreadId(), reinterpret_cast<DWORD_PTR>(this), CALLBACK_THREAD);
        if (opened) ++m_playOpens;
    }
    if (!opened) {
        WriteLog("CAIOMgr::StartPlay: waveOutOpen failed (%u)", static_cast<unsigned>(m_audioPlay.GetLastResult()));
        m_playThread.Stop();
        return 0;
    }
    return 1;
}

void CAIOMgr::StopPlay()
{
    {
        LockGuard g(m_playLock);
        m_playStopping = true;
    }
    for (int i = 0; i < m_drainPolls && m_writtenBlocks.load() > 0 && m_playThread.IsRunning(); ++i)
        Sleep(m_drainPollMs);
    m_playThread.Stop();
    LockGuard g(m_playLock);
    ClosePlayDevice();
}

void CAIOMgr::ClosePlayDevice()
{
    m_audioPlay.Close();  // blocks still written are freed here
    m_writtenBlocks = 0;
    m_openForGsm = m_openForG729 = false;
}

// ---- thread loops ----

DWORD WINAPI CAIOMgr::PlayThreadProc(CWorkThread* thread)
{
    CAIOMgr* self = static_cast<CAIOMgr*>(thread->GetContext());
    while (thread->Wait(self->m_loopMs)) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) self->OnPlayMessage(msg);
    }
    return 0;
}

DWORD WINAPI CAIOMgr::CaptureThreadProc(CWorkThread* thread)
{
    CAIOMgr* self = static_cast<CAIOMgr*>(thread->GetContext());
    while (thread->Wait(self->m_loopMs)) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) self->OnCaptureMessage(msg);
    }
    return 0;
}

void CAIOMgr::OnPlayMessage(const MSG& msg)
{
    if (msg.message == MM_WOM_DONE) {
        LockGuard g(m_playLock);
        if (m_audioPlay.Done(reinterpret_cast<WAVEHDR*>(msg.lParam))) --m_writtenBlocks;
    } else if (msg.message == WM_AIO_PLAYQUEUE) {
        OnPlayQueue();
    }
}

void CAIOMgr::OnCaptureMessage(const MSG& msg)
{
    if (msg.message != MM_WIM_DATA) return;
    WAVEHDR* block = reinterpret_cast<WAVEHDR*>(msg.lParam);
    if (!m_audioRec.Owns(block)) return;
    --m_captureOutstanding;
    m_audioRec.Unprepare(block);
    if (OnWaveInData(block) && m_audioRec.Requeue(block)) ++m_captureOutstanding;
}

// ---- capture and talk ----

bool CAIOMgr::OnWaveInData(WAVEHDR* block)
{
    if (block == nullptr || block->lpData == nullptr) return false;
    LockGuard g(m_captureLock);
    if (m_captureStopping) return false;
    size_t bytes = std::min<size_t>(block->dwBytesRecorded, block->dwBufferLength);
    bytes = std::min(bytes, sizeof m_captureBuffer);
    std::memcpy(m_captureBuffer, block->lpData, bytes);
    ProcRecordData(m_captureBuffer, bytes);
    return true;
}

void CAIOMgr::ProcRecordData(uint8_t* pcm, size_t bytes)
{
    audio::ScaleVolume(pcm, bytes, m_volume);
    if (m_talkSinks.empty()) {
        // Nobody talks: audio captured now is never sent later.
        m_talkBlock.Reset();
        return;
    }
    // A callback may change the registrations (on this thread); deliver to a snapshot.
    const std::vector<std::pair<TalkCallback, void*>> sinks = m_talkSinks;
    m_talkBlock.Append(pcm, bytes, [&](const uint8_t* block) {
        if (m_codec.EncodeGSM(block, audio::kGsmBlockPcmBytes, m_encoded, sizeof m_encoded) != sizeof m_encoded) return;
        for (const auto& sink : sinks) sink.first(sink.second, m_encoded, static_cast<int>(sizeof m_encoded));
    });
}

void CAIOMgr::SetTalkCallback(void* context, TalkCallback callback)
{
    LockGuard g(m_captureLock);
    auto it = std::find_if(m_talkSinks.begin(), m_talkSinks.end(),
                           [context](const std::pair<TalkCallback, void*>& s) { return s.second == context; });
    if (callback == nullptr) {
        if (it != m_talkSinks.end()) m_talkSinks.erase(it);
    } else if (it != m_talkSinks.end()) {
        it->first = callback;
    } else {
        m_talkSinks.emplace_back(callback, context);
    }
}

// ---- playback ----

bool CAIOMgr::AddPlayFrame(AudioFrame frame)
{
    // Keep only the frame's own bytes: a pooled frame's vector may be longer than its data.
    frame.data.resize(std::min<size_t>(frame.used, frame.data.size()));
    frame.used = static_cast<uint32_t>(frame.data.size());
    LockGuard g(m_playLock);
    if (m_playQueue.size() >= kMaxPlayQueue) return false;
    m_playQueue.push_back(std::move(frame));
    return true;
}

void CAIOMgr::OnPlayQueue()
{
    MessageBoxDeferral boxes;  // a box of the wave device shows after the lock is left
    LockGuard g(m_playLock);
    if (m_playStopping || m_playQueue.empty()) return;
    AudioFrame frame = std::move(m_playQueue.front());
    m_playQueue.erase(m_playQueue.begin());
    PlayFrame(frame);
}

bool CAIOMgr::ReopenPlay(const WAVEFORMATEX& format)
{
    ClosePlayDevice();
    if (!m_audioPlay.Open(&format, m_playThread.GetThreadId(), reinterpret_cast<DWORD_PTR>(this), CALLBACK_THREAD)) {
        WriteLog("CAIOMgr: waveOutOpen %lu Hz failed (%u)", static_cast<unsigned long>(format.nSamplesPerSec),
                 static_cast<unsigned>(m_audioPlay.GetLastResult()));
        return false;
    }
    ++m_playOpens;
    return true;
}

void CAIOMgr::PlayFrame(AudioFrame& frame)
{
    if (!IsPlayableTag(frame.tag)) return;  // freed without a sound
    const audio::FormatFields f = audio::SplitFormat(frame.format);
    if (f.codec != m_lastCodec || f.bits != m_lastBits || f.rate != m_lastRate) {
        m_lastCodec = f.codec;
        m_lastBits = f.bits;
        m_lastRate = f.rate;
        m_openForGsm = m_openForG729 = false;
    }
    const size_t have = std::min<size_t>(frame.used, frame.data.size());
    size_t pcmBytes = 0;
    if (f.codec == audio::kCodecGsm) {
        if (have < audio::kGsmBlockBytes) return;
        if (!audio::IsPlayableGsmFormat(frame.format)) {
            if (m_badFormatLogged != frame.format) {
                m_badFormatLogged = frame.format;
                WriteLog("CAIOMgr: GSM frame with format 0x%08lX cannot be played; dropped",
                         static_cast<unsigned long>(frame.format));
            }
            return;
        }
        if (!m_openForGsm) {
            const WAVEFORMATEX format = MakePcmFormat(f.rate, static_cast<WORD>(f.channels), static_cast<WORD>(f.bits));
            if (!ReopenPlay(format)) return;
            m_openForGsm = true;
            m_openForG729 = false;
        }
        pcmBytes = m_codec.DecodeGSM(frame.data.data(), audio::kGsmBlockBytes, m_playBuffer, sizeof m_playBuffer);
    } else if (f.codec == audio::kCodecG729) {
        if (have < audio::kG729BlockBytes) return;
        if (!m_openForG729) {
            if (!ReopenPlay(MakePcmFormat(audio::kPcmRate))) return;
            m_openForG729 = true;
            m_openForGsm = false;
        }
        pcmBytes = m_codec.DecodeG729(frame.data.data(), audio::kG729BlockBytes, m_playBuffer, sizeof m_playBuffer);
    } else {
        return;
    }
    if (pcmBytes == 0) return;
    if (m_writtenBlocks.load() >= kMaxWrittenBlocks) {
        ++m_droppedBlocks;
        return;
    }
    if (m_audioPlay.Play(m_playBuffer, static_cast<DWORD>(pcmBytes))) ++m_writtenBlocks;
}

// ---- state ----

size_t CAIOMgr::GetPlayQueueSize() const
{
    LockGuard g(m_playLock);
    return m_playQueue.size();
}

bool CAIOMgr::IsPlaying() const
{
    LockGuard g(m_playLock);
    return !m_playStopping && m_audioPlay.IsOpen();
}

bool CAIOMgr::IsRecording() const
{
    LockGuard g(m_captureLock);
    return !m_captureStopping && m_audioRec.IsOpen();
}

HWAVEOUT CAIOMgr::GetPlayDevice() const
{
    LockGuard g(m_playLock);
    return m_audioPlay.GetHandle();
}

HWAVEIN CAIOMgr::GetRecordDevice() const
{
    LockGuard g(m_captureLock);
    return m_audioRec.GetHandle();
}
