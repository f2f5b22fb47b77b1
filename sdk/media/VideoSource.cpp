#include "VideoSource.h"

#include <cstring>
#include <new>

#include "LogFile.h"
#include "RealPlayInfo.h"
#include "StreamFormat.h"
#include "VideoInfo.h"

VideoSource::VideoSource(RealPlayInfo* info, VideoPullTimings timings) : MediaSource(info), m_timings(timings) {}

VideoSource::~VideoSource()
{
    // Inside the caller's code (a frame callback or a status event, which may wait for this
    // very teardown) or on the pull thread itself the thread is left: it ends by itself when
    // that call returns, touching nothing of this source.
    m_thread.Stop();
}

int VideoSource::Start(MediaSource* peer)
{
    LockGuard g(m_lock);
    m_peer = peer;
    if (!m_stopped) return 1;
    if (!m_thread.IsRunning() && !m_thread.Start(&VideoSource::PullBody, this)) {
        WriteLog("VideoSource::Start cannot create the pull thread (%lu)", GetLastError());
        return 0;
    }
    m_stopped = 0;
    m_keySeen = 0;
    if (peer != nullptr) peer->SetSink(&MediaSource::FrameSink, this);
    return 1;
}

int VideoSource::Stop()
{
    LockGuard g(m_lock);
    if (!m_stopped) {
        m_stopped = 1;
        m_keySeen = 0;
    }
    return 1;
}

void VideoSource::PullBody(void* context) { static_cast<VideoSource*>(context)->PullLoop(); }

void VideoSource::PullLoop()
{
    int32_t limit = 0;
    for (;;) {
        if (!CallerThread::Wait(m_timings.waitMs)) return;

        RealPlayInfo* info = nullptr;
        VideoFrame* frame = nullptr;
        bool deliver = false, firstKey = false, noneDue = false;
        uint32_t key = 0, length = 0, timeStamp = 0, frameNo = 0;
        int32_t sizeCode = 0, rate = 0;
        {
            LockGuard g(m_lock);
            info = m_info;
            if (m_stopped || info == nullptr || info->inUse.load() == 0) continue;
            frame = info->queues.PopVideo(limit, info->videoTimeBase.load());
            if (frame == nullptr) {
                noneDue = true;
            } else if (stream::GetU32(frame->header) == stream::kTagVideo &&
                       info->mode.load() == RealPlayInfo::kModeSetUp) {
                limit = info->playoutLimit.load();
                key = frame->IsKeyFrame() ? 1 : 0;
                uint32_t videoInfo = frame->VideoInfo();
                sizeCode = VideoInfoSizeCode(videoInfo);
                rate = VideoInfoRate(videoInfo);
                length = frame->DataLength();
                timeStamp = frame->TimeStamp();
                frameNo = frame->FrameNo();
                if (!m_keySeen.load()) {
                    if (!key) {
                        WriteLog("第一帧非关键帧 k%d ,rate %d size %d,fnum %d", 0, rate, sizeCode, int(frameNo));
                    } else {
                        m_keySeen = 1;
                        firstKey = true;
                    }
                }
                std::memcpy(info->lastVideoHeader, frame->header, stream::kVideoHeaderSize);
                deliver = m_keySeen.load() != 0;
            }
        }

        // The caller's status event and the decoder run without this source's lock, so that a
        // callback may stop the view (or wait for a thread that does) without a deadlock.
        // (The view marks the caller's code once it has read its callback.)
        if (firstKey) {
            info->NotifyStatus(1, 1);
            if (CallerThread::OwnerLeft()) {
                delete frame;  // the view is gone: its queue with it
                return;
            }
        }
        if (deliver)
            OnFrame(frame->data, length, key, sizeCode, rate, stream::kTagVideo, timeStamp, 0, frameNo);
        else if (noneDue)
            OnFrame(nullptr, 0, 0, 0, 0, stream::kTagVideo, 0, 0, 0);
        if (CallerThread::OwnerLeft()) {
            delete frame;
            return;
        }
        if (frame != nullptr) info->queues.FreeVideo(frame);

        // One frame per pass. After a delivered frame the next pass follows the short wait
        // only, so that streams faster than the pass rate are not left behind.
        if (!deliver && !CallerThread::Wait(m_timings.pauseMs)) return;
    }
}
