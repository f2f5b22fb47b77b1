#include "MediaHandle.h"

#include <exception>
#include <new>

#include "LogFile.h"
#include "UiSeam.h"

namespace {
const char kCaption[] = "VELK_VIEW_SDK";
}

MediaHandle::MediaHandle(RealPlayInfo* info, VidDecSource::WindowFn window, VideoPullTimings timings)
    : m_info(info), m_window(std::move(window)), m_timings(timings)
{
}

MediaHandle::~MediaHandle() { Release(); }

int MediaHandle::Init()
{
    if (m_videoSource == nullptr) m_videoSource = new (std::nothrow) VideoSource(m_info, m_timings);
    if (m_videoSource == nullptr) {
        SdkMessageBox(nullptr, "数据包视频解析对象初始化失败", kCaption, MB_OK);
        return 0;
    }
    if (m_vidDecSource == nullptr) m_vidDecSource = new (std::nothrow) VidDecSource(m_info, m_window);
    if (m_vidDecSource == nullptr) {
        SdkMessageBox(nullptr, "视频解码ddraw对象初始化失败", kCaption, MB_OK);
        return 0;
    }
    return 1;
}

int MediaHandle::StartStream()
{
    if (m_videoSource == nullptr || m_vidDecSource == nullptr) {
        SdkMessageBox(nullptr, "对象未初始化", kCaption, MB_OK);
        return 0;
    }
    m_videoSource->Start(nullptr);
    m_vidDecSource->Start(m_videoSource);
    return 1;
}

int MediaHandle::StopStream()
{
    if (m_videoSource == nullptr || m_vidDecSource == nullptr) {
        WriteLog("StopStream pVideoSource || !pVidDecSource");
        return 0;
    }
    try {
        m_videoSource->Stop();
        m_vidDecSource->Stop();
    } catch (...) {
        WriteLog("MediaHandle:StopStream:出现异常错误!");
        return 0;
    }
    return 1;
}

void MediaHandle::SetFrameCallback(PlayFrameCallback callback, uint32_t user, int kind)
{
    if (m_vidDecSource != nullptr) m_vidDecSource->SetFrameCallback(callback, user, kind);
}

void MediaHandle::Release()
{
    delete m_videoSource;
    m_videoSource = nullptr;
    delete m_vidDecSource;
    m_vidDecSource = nullptr;
}

bool MediaHandle::HasFirstKeyFrame() const
{
    return m_videoSource != nullptr && m_videoSource->HasSeenKeyFrame();
}
