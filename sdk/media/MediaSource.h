// Base of the media sources of a live view: the video pull source, the video decoder and the
// audio source. A source keeps the view's parameters (not owned), a recursive lock, the record
// of the last frame it handled, a peer and the sink that it delivers frames to.
#pragma once
#include <windows.h>
#include <cstdint>

#include "Lock.h"
#include "StreamFormat.h"

class RealPlayInfo;

// The nine values of one delivered frame, in the order a sink receives them.
struct MediaFrameRecord {
    uint8_t* data;       // frame data, or null when no frame was due
    uint32_t length;     // data length in bytes
    uint32_t key;        // 1 for a key frame, else 0
    int32_t sizeCode;    // size code of the video-info word (-1 when built)
    int32_t rate;        // frame rate of the video-info word (6 when built)
    uint32_t tag;        // frame tag ('VDKJ' when built)
    uint32_t timeStamp;  // sender's milliseconds
    uint32_t reserved;   // always 0
    uint32_t frameNo;    // frame number (low 18 bits)
};

// Where a source delivers: the sink's context followed by the nine values above.
typedef void (*MediaSinkFn)(void* context, uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode,
                            int32_t rate, uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo);

class MediaSource {
public:
    virtual int Start(MediaSource* peer) = 0;
    virtual int Stop() = 0;

    // Sets where OnFrame delivers (null function: nowhere).
    void SetSink(MediaSinkFn fn, void* context);
    // While not stopped: stores the values as the last-frame record and hands them to the sink.
    // The sink is called after the source's lock has been left, so that whatever the sink does
    // (decoding, the caller's frame callback) never runs under this source's lock.
    void OnFrame(uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate, uint32_t tag,
                 uint32_t timeStamp, uint32_t reserved, uint32_t frameNo);
    // Static sink that calls OnFrame of the source given as context.
    static void FrameSink(void* source, uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate,
                          uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo);

    bool IsStopped() const;
    MediaFrameRecord GetLastFrame() const;
    RealPlayInfo* GetPlayInfo() const { return m_info; }

protected:
    explicit MediaSource(RealPlayInfo* info);
    // Sources are deleted through their own type (no virtual destructor).
    ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    int m_stopped = 1;                      // 1 when built
    RealPlayInfo* m_info;                   // the view's parameters, not owned
    mutable CLock m_lock;                   // recursive
    MediaFrameRecord m_last;                // last frame handled
    MediaSource* m_peer = nullptr;          // not owned
    MediaSinkFn m_sink = nullptr;
    void* m_sinkContext = nullptr;
};
