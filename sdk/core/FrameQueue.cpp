#include "FrameQueue.h"

#include <cstring>
#include <new>

#include "LogFile.h"

CFrameQueue::CFrameQueue(TickClock clock) : m_clock(clock ? std::move(clock) : TickClock(SystemTick)) {}

CFrameQueue::~CFrameQueue()
{
    ClearVideo();
    ClearAudio();
}

VideoFrame* CFrameQueue::NewVideoFrame() { return new (std::nothrow) VideoFrame; }

AudioFrame* CFrameQueue::NewAudioFrame() { return new (std::nothrow) AudioFrame; }

// Frames go back to a list; if even that allocation fails the frame is freed, never lost
// in a list that does not hold it.
void CFrameQueue::ReturnVideo(VideoFrame* frame)
{
    try {
        m_videoPool.PushFront(frame);
    } catch (const std::bad_alloc&) {
        delete frame;
    }
}

void CFrameQueue::RequeueVideo(VideoFrame* frame)
{
    try {
        m_videoQueue.PushFront(frame);
    } catch (const std::bad_alloc&) {
        delete frame;
    }
}

void CFrameQueue::ReturnAudio(AudioFrame* frame)
{
    try {
        m_audioPool.PushFront(frame);
    } catch (const std::bad_alloc&) {
        delete frame;
    }
}

bool CFrameQueue::IsDue(uint32_t timeStamp, int32_t limit, int32_t timeBase) const
{
    const uint32_t mapped = timeStamp + static_cast<uint32_t>(timeBase);
    const uint32_t d = TickDistance(m_clock(), mapped);
    return limit < 0 || d > static_cast<uint32_t>(limit);
}

// ---------------------------------------------------------------- video

VideoFrame* CFrameQueue::GetVideoBuffer()
{
    VideoFrame* frame = nullptr;
    // Keep one buffer in reserve: reuse only when the pool holds two or more.
    if (m_videoPool.Count() > 1 && m_videoPool.PopBack(frame)) {
    } else {
        frame = NewVideoFrame();
        if (frame == nullptr) return nullptr;
    }
    std::memset(frame, 0, sizeof(VideoFrame));
    return frame;
}

void CFrameQueue::DropToKeyFrameLocked()
{
    VideoFrame* frame = nullptr;
    if (!m_videoQueue.PopFront(frame)) return;
    ReturnVideo(frame);
    // The frames behind a dropped frame depend on it up to the next key frame: drop them too,
    // so that the queue starts again at a key frame (or is empty).
    for (;;) {
        if (!m_videoQueue.PopFront(frame)) return;
        if (frame->IsKeyFrame()) {
            RequeueVideo(frame);
            return;
        }
        ReturnVideo(frame);
    }
}

void CFrameQueue::DropToKeyFrame()
{
    std::lock_guard<std::mutex> g(m_mainLock);
    DropToKeyFrameLocked();
}

bool CFrameQueue::PushVideo(VideoFrame* frame)
{
    if (frame == nullptr) return false;
    std::lock_guard<std::mutex> g(m_mainLock);
    if (m_videoQueue.Count() >= kMaxQueuedVideo) DropToKeyFrameLocked();
    try {
        m_videoQueue.PushBack(frame);
    } catch (const std::bad_alloc&) {
        delete frame;
        WriteLog("video frame dropped: out of memory");
        return false;
    }
    return true;
}

VideoFrame* CFrameQueue::PopVideo(int32_t limit, int32_t timeBase)
{
    std::lock_guard<std::mutex> g(m_mainLock);
    VideoFrame* frame = nullptr;
    if (!m_videoQueue.PopFront(frame)) return nullptr;
    if (!IsDue(frame->TimeStamp(), limit, timeBase)) {
        RequeueVideo(frame);
        return nullptr;
    }
    if (!CheckFrameNo(frame)) {
        delete frame;
        return nullptr;
    }
    return frame;
}

void CFrameQueue::FreeVideo(VideoFrame* frame)
{
    if (frame != nullptr) ReturnVideo(frame);
}

bool CFrameQueue::CheckFrameNo(const VideoFrame* frame) const
{
    if (frame == nullptr) return false;
    const int32_t last = m_lastFrameNo.load();
    if (last < 0) return true;
    const uint32_t n = frame->FrameNo();
    if (n == static_cast<uint32_t>(last)) return false;
    if (n == ((static_cast<uint32_t>(last) + 1) & stream::kFrameNoMask)) return true;
    return frame->IsKeyFrame();
}

void CFrameQueue::SetLastFrameNo(uint32_t number)
{
    m_lastFrameNo.store(static_cast<int32_t>(number & stream::kFrameNoMask));
}

void CFrameQueue::ClearVideo()
{
    std::lock_guard<std::mutex> g(m_mainLock);
    VideoFrame* frame = nullptr;
    while (m_videoQueue.PopFront(frame)) delete frame;
    m_lastFrameNo.store(-1);
    while (m_videoPool.PopFront(frame)) delete frame;
}

// ---------------------------------------------------------------- audio

void CFrameQueue::EnsureSize(AudioFrame& frame, size_t size)
{
    if (frame.data.size() < size) frame.data.resize(size);
}

AudioFrame* CFrameQueue::GetAudioBuffer(int32_t length)
{
    if (length < 0 || length > kMaxAudioData) return nullptr;
    AudioFrame* frame = nullptr;
    bool fresh = false;
    if (!m_audioPool.PopFront(frame)) {
        frame = NewAudioFrame();
        if (frame == nullptr) return nullptr;
        fresh = true;
    }
    try {
        EnsureSize(*frame, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        if (fresh)
            delete frame;
        else
            ReturnAudio(frame);
        return nullptr;
    }
    frame->tag = 0;
    frame->timeStamp = 0;
    frame->dataLength = 0;
    frame->extra = 0;
    frame->used = static_cast<uint32_t>(length);
    return frame;
}

bool CFrameQueue::PushAudio(AudioFrame* frame)
{
    if (frame == nullptr) return false;
    std::lock_guard<std::mutex> g(m_audioLock);
    const size_t before = m_audioQueue.Count();
    try {
        m_audioQueue.PushBack(frame);
    } catch (const std::bad_alloc&) {
        delete frame;
        WriteLog("audio frame dropped: out of memory");
        return false;
    }
    if (before >= kMaxQueuedAudio) {
        AudioFrame* oldest = nullptr;
        if (m_audioQueue.PopFront(oldest)) ReturnAudio(oldest);
    }
    return true;
}

AudioFrame* CFrameQueue::PopAudio(int32_t limit, int32_t timeBase)
{
    std::lock_guard<std::mutex> g(m_audioLock);
    AudioFrame* frame = nullptr;
    if (!m_audioQueue.PopFront(frame)) return nullptr;
    if (!IsDue(frame->timeStamp, limit, timeBase)) {
        try {
            m_audioQueue.PushFront(frame);
        } catch (const std::bad_alloc&) {
            delete frame;
        }
        return nullptr;
    }
    return frame;
}

void CFrameQueue::FreeAudio(AudioFrame* frame)
{
    if (frame != nullptr) ReturnAudio(frame);
}

void CFrameQueue::ClearAudio()
{
    std::lock_guard<std::mutex> g(m_audioLock);
    AudioFrame* frame = nullptr;
    while (m_audioQueue.PopFront(frame)) delete frame;
    while (m_audioPool.PopFront(frame)) delete frame;
}
