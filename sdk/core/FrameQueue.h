// Frame queues between the thread that receives media and the threads that play it.
// One CFrameQueue holds four lists: queued video frames, free video buffers, queued audio
// frames and free audio frames. Both queues are bounded (40 frames), buffers are reused, frames
// are held back for a play-out delay, and video frames whose numbers do not follow are refused.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "StreamFormat.h"
#include "TickClock.h"

// One video buffer, a fixed block: the 28-byte VideoFrameHeader as received, 4 more bytes
// (the direct player keeps a packed time there, otherwise zero) and room for the frame data.
struct VideoFrame {
    static constexpr size_t kDataCapacity = 204800;

    uint8_t header[stream::kVideoHeaderSize];
    uint8_t extra[4];
    uint8_t data[kDataCapacity];

    uint32_t TimeStamp() const { return stream::GetU32(header + stream::kVideoTimeStampOffset); }
    uint32_t DataLength() const { return stream::GetU32(header + stream::kVideoLengthOffset); }
    uint32_t FrameNo() const { return stream::GetU32(header + stream::kVideoFrameNoOffset) & stream::kFrameNoMask; }
    uint32_t Flags() const { return stream::GetU32(header + stream::kVideoFlagsOffset); }
    bool IsKeyFrame() const { return (Flags() & stream::kVideoKeyFlag) != 0; }
    uint32_t VideoInfo() const { return stream::GetU32(header + stream::kVideoInfoOffset); }
};
static_assert(offsetof(VideoFrame, extra) == 28 && offsetof(VideoFrame, data) == 32, "VideoFrame layout");

// One audio frame. `data` holds at least the frame's bytes; a reused frame keeps a longer
// vector from earlier use, so `used` tells how many bytes at its start belong to this frame.
struct AudioFrame {
    uint32_t tag = 0;
    uint32_t timeStamp = 0;   // milliseconds on the sender's clock
    uint32_t format = 0;      // codec, channels, bits per sample, sample rate
    uint32_t dataLength = 0;  // the length field of the extended form, 0 otherwise
    uint32_t extra = 0;       // the word at byte 16 of the extended form, 0 otherwise
    std::vector<uint8_t> data;
    uint32_t used = 0;        // bytes of `data` that belong to this frame
};

// A list of frame pointers with its own lock; every operation holds it for its own duration.
template <class T>
class CLockedList {
public:
    void PushBack(T* p)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back(p);
    }
    void PushFront(T* p)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_front(p);
    }
    bool PopFront(T*& out)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_items.empty()) return false;
        out = m_items.front();
        m_items.pop_front();
        return true;
    }
    bool PopBack(T*& out)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_items.empty()) return false;
        out = m_items.back();
        m_items.pop_back();
        return true;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.size();
    }

private:
    mutable std::mutex m_lock;
    std::deque<T*> m_items;
};

class CFrameQueue {
public:
    static constexpr size_t kMaxQueuedVideo = 40;
    static constexpr size_t kMaxQueuedAudio = 40;
    static constexpr int32_t kMaxAudioData = 102399;

    // clock: the tick that timed pops compare against (GetTickCount by default).
    explicit CFrameQueue(TickClock clock = SystemTick);
    // The owner frees the frames first (ClearVideo, ClearAudio); whatever is left is freed here.
    virtual ~CFrameQueue();
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    // ---- video ----
    // A zero-filled buffer: the one at the back of the pool when it holds two or more,
    // otherwise a new one. Null (never an exception) when memory runs out.
    VideoFrame* GetVideoBuffer();
    // Appends the frame. When 40 or more are queued, DropToKeyFrame first, so the queue
    // restarts at a key frame. False only when memory for the list ran out; the frame is then
    // freed.
    bool PushVideo(VideoFrame* frame);
    // Moves the oldest queued frame to the pool, then keeps moving frames until the oldest
    // one left is a key frame or the queue is empty.
    void DropToKeyFrame();
    // The oldest frame once it is due: its distance |now - (time stamp + time base)| exceeds
    // limit (ms). A due frame that fails CheckFrameNo is freed and none is returned.
    VideoFrame* PopVideo(int32_t limit, int32_t timeBase);
    // Gives a popped frame back (to the front of the pool); null is ignored.
    void FreeVideo(VideoFrame* frame);
    // With no decoded frame yet any number passes; otherwise the number must be the next one
    // (262,143 is followed by 0), or the frame must be a key frame. A repeat never passes.
    bool CheckFrameNo(const VideoFrame* frame) const;
    // The decoder stores the number of each frame it decoded (low 18 bits are kept).
    void SetLastFrameNo(uint32_t number);
    // The last decoded frame number, or -1 when none was decoded since the last ClearVideo.
    int32_t GetLastFrameNo() const { return m_lastFrameNo.load(); }
    // Deletes every queued frame, forgets the last decoded number, deletes every pooled buffer.
    void ClearVideo();

    // ---- audio ----
    // A frame with room for length bytes (used = length), or null when length lies outside
    // 0 to 102,399 or memory runs out. Tag, time stamp, data length and extra word are 0; the
    // format word is left as it was (every caller sets it).
    AudioFrame* GetAudioBuffer(int32_t length);
    // Appends the frame; when 40 or more were queued before, the oldest goes to the pool.
    // False only when memory for the list ran out; the frame is then freed.
    bool PushAudio(AudioFrame* frame);
    // As PopVideo, without the frame-number check.
    AudioFrame* PopAudio(int32_t limit, int32_t timeBase);
    void FreeAudio(AudioFrame* frame);
    void ClearAudio();
    // Grows the data vector to at least size bytes; never shrinks it. May throw std::bad_alloc.
    static void EnsureSize(AudioFrame& frame, size_t size);

    // ---- counts (each a snapshot) ----
    size_t VideoCount() const { return m_videoQueue.Count(); }
    size_t VideoPoolCount() const { return m_videoPool.Count(); }
    size_t AudioCount() const { return m_audioQueue.Count(); }
    size_t AudioPoolCount() const { return m_audioPool.Count(); }

protected:
    // Allocation of new buffers; null on failure. Tests override these to simulate failure.
    virtual VideoFrame* NewVideoFrame();
    virtual AudioFrame* NewAudioFrame();

private:
    bool IsDue(uint32_t timeStamp, int32_t limit, int32_t timeBase) const;
    void DropToKeyFrameLocked();
    void ReturnVideo(VideoFrame* frame);
    void RequeueVideo(VideoFrame* frame);
    void ReturnAudio(AudioFrame* frame);

    TickClock m_clock;

    std::mutex m_mainLock;
    CLockedList<VideoFrame> m_videoQueue;
    CLockedList<VideoFrame> m_videoPool;
    std::atomic<int32_t> m_lastFrameNo{-1};

    std::mutex m_audioLock;
    CLockedList<AudioFrame> m_audioQueue;
    CLockedList<AudioFrame> m_audioPool;
};
