#include "AudioSource.h"

#include <exception>

#include <algorithm>
#include <stdexcept>

#include "AIOMgr.h"
#include "AudioFormat.h"
#include "LogFile.h"
#include "RealPlayInfo.h"
#include "StreamConnection.h"
#include "StreamFormat.h"

namespace {
const DWORD kListenEndBoundMs = 5000;
}

AudioSource::AudioSource(RealPlayInfo* info, DWORD listenWaitMs, DWORD idleSleepMs)
    : MediaSource(info), m_listenWaitMs(listenWaitMs), m_idleSleepMs(idleSleepMs),
      m_stopEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
    if (m_stopEvent == nullptr) throw std::runtime_error("AudioSource: no stop event");
}

AudioSource::~AudioSource()
{
    HANDLE thread;
    {
        LockGuard g(m_lock);
        m_listenStopped = true;
        thread = m_listenThread;  // taken over here: the thread leaves it alone now
        m_listenThread = nullptr;
        m_listenThreadId = 0;
    }
    if (thread != nullptr) {
        SetEvent(m_stopEvent);
        // The listen thread runs no caller code and ends at its next wait; the bound is a guard.
        if (WaitForSingleObject(thread, kListenEndBoundMs) != WAIT_OBJECT_0)
            WriteLog("AudioSource: the listen thread did not end within %lu ms; left",
                     static_cast<unsigned long>(kListenEndBoundMs));
        CloseHandle(thread);
    }
    CAIOMgr* engine = m_engine.load();
    if (engine != nullptr) engine->SetTalkCallback(this, nullptr);
    CloseHandle(m_stopEvent);
}

void AudioSource::SetAIOMgr(CAIOMgr* engine)
{
    CAIOMgr* old = m_engine.exchange(engine);
    if (old != nullptr && old != engine) old->SetTalkCallback(this, nullptr);
}

void AudioSource::SetSession(RealPlayInfo* info, CStreamConnection* stream)
{
    LockGuard g(m_lock);
    m_info = info;
    m_stream = stream;
    m_talkStopped = true;
    m_listenStopped = true;
}

int AudioSource::StartTalk()
{
    CAIOMgr* engine = nullptr;
    {
        LockGuard g(m_lock);
        if (m_talkStopped && m_engine.load() != nullptr) {
            m_talkStopped = false;
            engine = m_engine.load();
            engine->SetLiveAudio(1);
        }
    }
    if (engine != nullptr) engine->SetTalkCallback(this, &AudioSource::SendTalkData);
    return 1;
}

int AudioSource::StopTalk()
{
    {
        LockGuard g(m_lock);
        m_talkStopped = true;
    }
    // Only this source's registration goes: other views of the session keep talking. The
    // engine waits for a running callback, so nothing is sent after this returns.
    CAIOMgr* engine = m_engine.load();
    if (engine != nullptr) engine->SetTalkCallback(this, nullptr);
    return 1;
}

void WINAPI AudioSource::SendTalkData(void* context, const unsigned char* data, int length)
{
    AudioSource* self = static_cast<AudioSource*>(context);
    if (self == nullptr || data == nullptr || length != static_cast<int>(audio::kGsmBlockBytes)) return;
    LockGuard g(self->m_lock);
    if (self->m_talkStopped || self->m_stream == nullptr) return;
    uint8_t packet[audio::kTalkPacketSize];
    audio::BuildTalkAudio(packet, GetTickCount(), data);
    // A packet the connection cannot take is dropped there; talk goes on with the next block.
    self->m_stream->Send(packet, sizeof packet);
}

bool AudioSource::OpenTalk()
{
    CStreamConnection* stream;
    {
        LockGuard g(m_lock);
        stream = m_stream;
    }
    if (stream == nullptr || m_engine.load() == nullptr) return false;
    if (stream->RequestTalk(1) != 1) return false;
    StartTalk();
    return true;
}

bool AudioSource::CloseTalk()
{
    StopTalk();
    CStreamConnection* stream;
    {
        LockGuard g(m_lock);
        stream = m_stream;
    }
    if (stream == nullptr) return false;
    return stream->RequestTalk(0) == 1;
}

int AudioSource::StartListen()
{
    LockGuard g(m_lock);
    if (!m_listenStopped || m_engine.load() == nullptr) return 1;
    m_listenStopped = false;
    if (m_info != nullptr && m_info->mode.load() == RealPlayInfo::kModeSetUp) m_engine.load()->SetLiveAudio(1);
    if (m_listenThread == nullptr) {
        ResetEvent(m_stopEvent);
        DWORD id = 0;
        m_listenThread = CreateThread(nullptr, 0, &AudioSource::ListenThread, this, 0, &id);
        if (m_listenThread == nullptr) {
            WriteLog("AudioSource::StartListen: the listen thread could not be started");
            m_listenStopped = true;
            return 1;
        }
        m_listenThreadId = id;
    }
    // Listening starts with what arrives from now on.
    if (m_info != nullptr) m_info->queues.ClearAudio();
    return 1;
}

int AudioSource::StopListen()
{
    LockGuard g(m_lock);
    m_listenStopped = true;
    return 1;
}

bool AudioSource::IsTalking() const
{
    LockGuard g(m_lock);
    return !m_talkStopped;
}

bool AudioSource::IsListening() const
{
    LockGuard g(m_lock);
    return !m_listenStopped;
}

bool AudioSource::HasListenThread() const
{
    LockGuard g(m_lock);
    return m_listenThread != nullptr;
}

DWORD WINAPI AudioSource::ListenThread(LPVOID param)
{
    try {
        static_cast<AudioSource*>(param)->ListenLoop();
    } catch (const std::exception& e) {
        WriteLog("AudioSource: listen thread ended by an exception: %s", e.what());
    } catch (...) {
        WriteLog("AudioSource: listen thread ended by an exception");
    }
    return 0;
}

void AudioSource::EndListenThreadLocked()
{
    if (m_listenThread != nullptr && m_listenThreadId == GetCurrentThreadId()) {
        CloseHandle(m_listenThread);
        m_listenThread = nullptr;
        m_listenThreadId = 0;
    }
}

void AudioSource::ListenLoop()
{
    int32_t limit = 0;
    for (;;) {
        CAIOMgr* engine = m_engine.load();
        {
            // Deciding to end and giving up the handle happen under one lock, so a StartListen
            // either finds this thread going on or finds no thread and starts a new one.
            LockGuard g(m_lock);
            if (m_listenStopped || engine == nullptr) {
                EndListenThreadLocked();
                return;
            }
        }
        if (engine->GetLiveAudio() != 1) {
            // A playback player holds the engine: queued audio waits.
            if (WaitForSingleObject(m_stopEvent, m_idleSleepMs) == WAIT_OBJECT_0) break;
            continue;
        }
        {
            LockGuard g(m_lock);
            if (m_listenStopped) {
                EndListenThreadLocked();
                return;
            }
            RealPlayInfo* info = m_info;
            if (info == nullptr || info->inUse.load() == 0) {
                EndListenThreadLocked();
                return;
            }
            AudioFrame* frame = info->queues.PopAudio(limit, info->audioTimeBase.load());
            if (frame != nullptr) {
                if (frame->tag == stream::kTagAudioKJ || frame->tag == stream::kTagAudioPX ||
                    frame->tag == stream::kTagAudioEX) {
                    limit = info->playoutLimit.load();
                    if (info->mode.load() == RealPlayInfo::kModeSetUp) {
                        // Copy only the frame's own bytes: the pooled vector may be longer.
                        AudioFrame copy;
                        copy.tag = frame->tag;
                        copy.timeStamp = frame->timeStamp;
                        copy.format = frame->format;
                        copy.dataLength = frame->dataLength;
                        copy.extra = frame->extra;
                        const size_t n = std::min<size_t>(frame->used, frame->data.size());
                        copy.data.assign(frame->data.begin(), frame->data.begin() + n);
                        copy.used = static_cast<uint32_t>(n);
                        engine->AddPlayFrame(std::move(copy));
                        // The frame stays queued for the next message. One line per run of
                        // failures (an engine without playback would fail every frame).
                        // Thread id 0 means the engine has no play thread.
                        const DWORD playThread = engine->GetPlayThreadId();
                        const bool posted =
                            playThread != 0 && PostThreadMessageA(playThread, WM_AIO_PLAYQUEUE, 0, 0) != 0;
                        if (!posted && !m_postFailing) WriteLog("观看视频播放时，发送音频失败");
                        m_postFailing = !posted;
                    }
                }
                info->queues.FreeAudio(frame);
            }
        }
        if (WaitForSingleObject(m_stopEvent, m_listenWaitMs) == WAIT_OBJECT_0) break;
    }
    LockGuard g(m_lock);
    EndListenThreadLocked();
}
