#include "MediaSource.h"

MediaSource::MediaSource(RealPlayInfo* info) : m_info(info)
{
    m_last.data = nullptr;
    m_last.length = 0;
    m_last.key = 0;
    m_last.sizeCode = -1;
    m_last.rate = 6;
    m_last.tag = stream::kTagVideo;
    m_last.timeStamp = 0;
    m_last.reserved = 0;
    m_last.frameNo = 0;
}

MediaSource::~MediaSource() = default;

void MediaSource::SetSink(MediaSinkFn fn, void* context)
{
    LockGuard g(m_lock);
    m_sink = fn;
    m_sinkContext = context;
}

void MediaSource::OnFrame(uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate, uint32_t tag,
                          uint32_t timeStamp, uint32_t reserved, uint32_t frameNo)
{
    MediaSinkFn sink;
    void* context;
    {
        LockGuard g(m_lock);
        if (m_stopped) return;
        m_last = MediaFrameRecord{data, length, key, sizeCode, rate, tag, timeStamp, reserved, frameNo};
        sink = m_sink;
        context = m_sinkContext;
    }
    if (sink) sink(context, data, length, key, sizeCode, rate, tag, timeStamp, reserved, frameNo);
}

void MediaSource::FrameSink(void* source, uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate,
                            uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo)
{
    if (source)
        static_cast<MediaSource*>(source)->OnFrame(data, length, key, sizeCode, rate, tag, timeStamp, reserved,
                                                   frameNo);
}

bool MediaSource::IsStopped() const
{
    LockGuard g(m_lock);
    return m_stopped != 0;
}

MediaFrameRecord MediaSource::GetLastFrame() const
{
    LockGuard g(m_lock);
    return m_last;
}
