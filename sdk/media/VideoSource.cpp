#include "VideoSource.h"

#include <cstring>
#include <new>

#include "LogFile.h"
#include "RealPlayInfo.h"
#include "StreamFormat.h"
#include "VideoSizeTable.h"

VideoSource::VideoSource(RealPlayInfo* info, VideoPullTimings timings)
    : MediaSource(info), m_timings(timings), m_shared(std::make_shared<PullThreadShared>())
{
    m_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

VideoSource::~VideoSource()
{
    if (m_thread != nullptr) {
        bool wait = false;
        for (;;) {
            int s = m_shared->state.load();
            if (s == PullThreadShared::kIdle) {
                if (m_shared->state.compare_exchange_weak(s, PullThreadShared::kClosing)) {
                    wait = true;
                    break;
                }
            } else if (s == PullThreadShared::kInCallback) {
                // The thread runs the caller's code, which may wait for this very thread (for
                // the API lock, or because it destroys the view itself): leave the thread.
                if (m_shared->state.compare_exchange_weak(s, PullThreadShared::kDetached)) break;
            } else {
                break;
            }
        }
        if (wait) {
            SetEvent(m_stopEvent);
            if (GetCurrentThreadId() != m_threadId) WaitForSingleObject(m_thread, INFINITE);
        } else {
            WriteLog("VideoSource: pull thread left while it runs a callback");
        }
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    // A left thread never touches the event again.
    if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
}

int VideoSource::Start(MediaSource* peer)
{
    Guard g(*this);
    m_peer = peer;
    if (!m_stopped) return 1;
    if (m_stopEvent == nullptr) {
        WriteLog("VideoSource::Start no stop event");
        return 0;
    }
    if (m_thread == nullptr) {
        ThreadStart* start = new (std::nothrow) ThreadStart{this, m_shared};
        if (start != nullptr) m_thread = CreateThread(nullptr, 0, &VideoSource::PullThread, start, 0, &m_threadId);
        if (m_thread == nullptr) {
            delete start;
            WriteLog("VideoSource::Start cannot create the pull thread (%lu)", GetLastError());
            return 0;
        }
    }
    m_stopped = 0;
    m_keySeen = 0;
    if (peer != nullptr) peer->SetSink(&MediaSource::FrameSink, this);
    return 1;
}

int VideoSource::Stop()
{
    Guard g(*this);
    if (!m_stopped) {
        m_stopped = 1;
        m_keySeen = 0;
    }
    return 1;
}

DWORD WINAPI VideoSource::PullThread(LPVOID param)
{
    ThreadStart* start = static_cast<ThreadStart*>(param);
    VideoSource* self = start->source;
    std::shared_ptr<PullThreadShared> shared = std::move(start->shared);
    delete start;
    SetCurrentPullThread(shared.get());
    self->PullLoop(*shared);
    SetCurrentPullThread(nullptr);
    return 0;
}

void VideoSource::PullLoop(PullThreadShared& shared)
{
    int32_t limit = 0;
    for (;;) {
        if (WaitForSingleObject(m_stopEvent, m_timings.waitMs) != WAIT_TIMEOUT) return;
        if (shared.state.load() != PullThreadShared::kIdle) return;

        RealPlayInfo* info = nullptr;
        VideoFrame* frame = nullptr;
        bool deliver = false, firstKey = false, noneDue = false;
        uint32_t key = 0, length = 0, timeStamp = 0, frameNo = 0;
        int32_t sizeCode = 0, rate = 0;
        {
            Guard g(*this);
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
        if (firstKey && EnterCallerCode()) {
            info->NotifyStatus(1, 1);
            if (!LeaveCallerCode()) {
                delete frame;  // the view is gone: its queue with it
                return;
            }
        }
        if (deliver)
            OnFrame(frame->data, length, key, sizeCode, rate, stream::kTagVideo, timeStamp, 0, frameNo);
        else if (noneDue)
            OnFrame(nullptr, 0, 0, 0, 0, stream::kTagVideo, 0, 0, 0);
        if (shared.state.load() == PullThreadShared::kDetached) {
            delete frame;
            return;
        }
        if (frame != nullptr) info->queues.FreeVideo(frame);

        // One frame per pass. After a delivered frame the next pass follows the short wait
        // only, so that streams faster than the pass rate are not left behind.
        if (!deliver && WaitForSingleObject(m_stopEvent, m_timings.pauseMs) != WAIT_TIMEOUT) return;
    }
}
