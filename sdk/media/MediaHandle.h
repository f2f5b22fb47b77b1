// A live view's video pair: the VideoSource that pulls the view's frames and the VidDecSource
// that decodes, draws and hands them to the caller, chained one behind the other.
#pragma once
#include <cstdint>

#include "VELK_VIEW_SDK.h"
#include "VidDecSource.h"
#include "VideoSource.h"

class RealPlayInfo;

class MediaHandle {
public:
    // window: the view's display window (may give null); timings: the pull loop's periods.
    explicit MediaHandle(RealPlayInfo* info, VidDecSource::WindowFn window = VidDecSource::WindowFn(),
                         VideoPullTimings timings = VideoPullTimings());
    ~MediaHandle();  // Release
    MediaHandle(const MediaHandle&) = delete;
    MediaHandle& operator=(const MediaHandle&) = delete;

    // Creates the VideoSource, then the VidDecSource; 1, or 0 when either cannot be created.
    int Init();
    // VideoSource::Start without a peer, then VidDecSource::Start with the VideoSource as
    // peer; 1 whatever those report. 0 (message "对象未初始化") without both sources.
    int StartStream();
    // VideoSource::Stop, then VidDecSource::Stop; 1. 0 without both sources.
    int StopStream();
    // Passed to the VidDecSource when it exists.
    void SetFrameCallback(PlayFrameCallback callback, uint32_t user, int kind);
    // Deletes the VideoSource (which ends its thread), then the VidDecSource.
    void Release();

    // True once the first key frame of the current start was delivered.
    bool HasFirstKeyFrame() const;

    VideoSource* GetVideoSource() const { return m_videoSource; }
    VidDecSource* GetVidDecSource() const { return m_vidDecSource; }

private:
    VidDecSource* m_vidDecSource = nullptr;
    RealPlayInfo* m_info;
    VideoSource* m_videoSource = nullptr;
    VidDecSource::WindowFn m_window;
    VideoPullTimings m_timings;
};
