// The pull side of a live view's video: one thread per view takes the view's due video frames
// from its queue, waits for the first key frame of each start and delivers the frames one by
// one to its sink (the decoder).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "CallerThread.h"
#include "MediaSource.h"

// Periods of the pull loop, in milliseconds.
struct VideoPullTimings {
    DWORD waitMs = 10;   // wait on the stop event at the start of each pass
    DWORD pauseMs = 25;  // pause after a pass that delivered no frame
};

class VideoSource final : public MediaSource {
public:
    explicit VideoSource(RealPlayInfo* info, VideoPullTimings timings = VideoPullTimings());
    // Ends the pull thread. When the thread is inside the caller's code (a frame callback or a
    // status event) it is not waited for: it ends by itself when that call returns.
    ~VideoSource();

    // Keeps the peer. When stopped: clears the stopped and key-frame-seen flags, creates the
    // pull thread unless it exists, and makes FrameSink with this source the peer's sink when a
    // peer is given. 1; 0 only when the thread cannot be created.
    int Start(MediaSource* peer) override;
    // When running: stopped, key-frame-seen cleared; the thread stays and idles. 1.
    int Stop() override;

    // True once the first key frame of the current start was delivered.
    bool HasSeenKeyFrame() const { return m_keySeen.load() != 0; }

    // Waits up to boundMs for a caller call in flight on the pull thread (CallerThread).
    bool WaitCallerIdle(DWORD boundMs) { return m_thread.WaitCallerIdle(boundMs); }
    bool OnPullThread() const { return m_thread.IsCurrent(); }

private:
    static void PullBody(void* context);
    void PullLoop();

    CallerThread m_thread{"video pull"};
    std::atomic<int> m_keySeen{0};
    VideoPullTimings m_timings;
};
