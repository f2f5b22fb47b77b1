#include "OstrelVideoOutput.h"

#include <cstring>
#include <new>

namespace {

const int32_t kInitialBitCount = 12;

bool IsVideoRecord(int32_t kind, const void* record, uint32_t size)
{
    return kind == OSTREL_MEDIA_VIDEO && record != nullptr && size == sizeof(OstrelVideoFormat);
}

}  // namespace

COstrelVideoOutput::COstrelVideoOutput(DWORD threadStartWaitMs, FrameClockFn limiterClock, DWORD callbackWaitMs)
    : CThreadBase(threadStartWaitMs),
      m_hFrameCtl(limiterClock ? new (std::nothrow) CFrameRateControl(limiterClock) : CreateFrameCtl()),
      m_videoOn(false),
      m_hostCallback(callbackWaitMs)
{
    m_format.size = sizeof(OstrelVideoFormat);
    m_format.fourcc = kOstrelFourccI420;
    m_format.frameRate = kInitialFrameRate;
    m_format.width = 0;
    m_format.height = 0;
    m_format.bitCount = kInitialBitCount;
    m_format.imageSize = 0;
    SetFrameCtlRate(m_hFrameCtl, kInitialFrameRate);
}

COstrelVideoOutput::~COstrelVideoOutput()
{
    DestroyFrameCtl(m_hFrameCtl);
    m_hFrameCtl = nullptr;
}

int COstrelVideoOutput::Close()
{
    Stop();
    ReleaseOutput();
    m_hostCallback.Release();
    return 0;
}

int COstrelVideoOutput::StartOrSwitchOff()
{
    const int result = Start();
    if (result != 0) {
        Stop();
        m_videoOn.store(false);
    }
    return result;
}

int COstrelVideoOutput::EnableMedia(int32_t kind, uint32_t on)
{
    if (kind != OSTREL_MEDIA_VIDEO) return 0;
    const bool wanted = on != 0;
    if (wanted == m_videoOn.load()) return 0;
    m_videoOn.store(wanted);
    if (!wanted) {
        Stop();
        return 0;
    }
    return StartOrSwitchOff();
}

void COstrelVideoOutput::RestartVideo()
{
    if (!m_videoOn.load()) return;
    Stop();
    StartOrSwitchOff();
}

void COstrelVideoOutput::SetFrameCallback(int32_t kind, OstrelFrameCallback callback, void* user)
{
    if (kind != OSTREL_MEDIA_VIDEO) return;
    m_hostCallback.Set(callback, user);
}

int32_t COstrelVideoOutput::SetFormat(int32_t kind, const OstrelVideoFormat* format, uint32_t size)
{
    if (!IsVideoRecord(kind, format, size)) return -1;
    m_format.frameRate = format->frameRate;
    if (m_hFrameCtl != nullptr)
        SetFrameCtlRate(m_hFrameCtl, format->frameRate);
    else if (!SetFormatWithoutLimiter())
        return -1;
    if (format->fourcc != m_format.fourcc || format->bitCount != m_format.bitCount) {
        m_format.fourcc = format->fourcc;
        m_format.bitCount = format->bitCount;
        ReleaseOutput();
        InitOutput();
    }
    return 0;
}

int32_t COstrelVideoOutput::GetFormat(int32_t kind, OstrelVideoFormat* format, uint32_t size) const
{
    if (!IsVideoRecord(kind, format, size)) return -1;
    std::memcpy(format, &m_format, sizeof m_format);
    return 0;
}

void COstrelVideoOutput::DeliverPicture(const OstrelPicture& picture)
{
    if (picture.hasFrameRate) m_format.frameRate = picture.frameRate;
    m_format.width = picture.width;
    m_format.height = picture.height;
    m_format.fourcc = picture.fourcc;
    m_format.bitCount = picture.bitCount;
    m_format.imageSize =
        static_cast<uint32_t>(static_cast<int64_t>(picture.bitCount) * picture.height * picture.width / 8);

    if (!m_videoOn.load()) return;
    OstrelFrame frame;
    frame.size = sizeof(OstrelFrame);
    frame.mediaType = OSTREL_MEDIA_VIDEO;
    frame.format = &m_format;
    frame.formatSize = sizeof(OstrelVideoFormat);
    frame.timeStamp = picture.timeStamp;
    frame.reserved = 0;
    frame.data = picture.data;
    frame.dataLength = picture.length;
    m_hostCallback.Deliver(frame);
}
