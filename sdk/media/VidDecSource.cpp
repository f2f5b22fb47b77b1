#include "VidDecSource.h"

#include <new>

#include "LogFile.h"
#include "RealPlayInfo.h"
#include "StreamFormat.h"
#include "UiSeam.h"
#include "VideoInfo.h"

#include "CallerThread.h"

namespace {

const char kCaption[] = "VELK_VIEW_SDK";

}  // namespace

VidDecSource::VidDecSource(RealPlayInfo* info, WindowFn window) : MediaSource(info), m_window(std::move(window)) {}

VidDecSource::~VidDecSource()
{
    Stop();
}

std::shared_ptr<uint8_t> VidDecSource::NewPicture(size_t bytes)
{
    try {
        return std::shared_ptr<uint8_t>(new uint8_t[bytes], std::default_delete<uint8_t[]>());
    } catch (const std::bad_alloc&) {
        return std::shared_ptr<uint8_t>();
    }
}

int VidDecSource::InitDisplay(CDDrawDisplay& display, HWND window, int width, int height)
{
    display.SetSize(width, height);
    return display.Init(window);
}

int VidDecSource::Start(MediaSource* peer)
{
    bool unit;
    {
        LockGuard g(m_lock);
        m_peer = peer;
        if (!m_stopped) return 1;
        m_stopped = 0;
        m_sizeCode = -1;
        m_displayMessageShown = false;
        m_memoryMessageShown = false;
        // The codec has no way to close a unit and a process can open only so many: the unit
        // of the first start is kept (released at each stop) and serves every later start.
        unit = m_unit.Open() == CodecUnit::kOpened;
        if (!unit) WriteLog("VidDecSource::Start no decoder unit");
    }
    // Messages and the peer's lock come after this source's lock has been left.
    if (!unit) {
        SdkMessageBox(nullptr, "解码器初始化失败！", kCaption, MB_OK);
        return 0;
    }
    if (peer != nullptr) peer->SetSink(&VidDecSource::DeliverSink, this);
    return 1;
}

void VidDecSource::ReleasePicture()
{
    m_display.Release();
    m_displayReady = false;
    // A frame callback that is still running keeps its own reference to the picture.
    m_picture.reset();
    m_pictureSize = 0;
}

int VidDecSource::Stop()
{
    LockGuard g(m_lock);
    if (m_stopped) return 1;
    m_stopped = 1;
    if (m_sizeCode != -1 || m_picture) ReleasePicture();
    // Released, not forgotten: the next start sets the same unit up again.
    m_unit.Release();
    m_sizeCode = -1;
    return 1;
}

void VidDecSource::SetFrameCallback(PlayFrameCallback callback, uint32_t user, int kind)
{
    LockGuard g(m_lock);
    m_callback = callback;
    m_user = user;
    m_kind = kind;
}

void VidDecSource::ChangeVideoSize(int32_t sizeCode, Messages& messages)
{
    if (sizeCode == m_sizeCode) return;
    if (m_sizeCode != -1 || m_picture) {
        ReleasePicture();
        m_unit.Release();
    }
    const VideoSize size = VideoSizeTable[sizeCode];

    // The display only when the view has a window; a display that cannot be set up leaves the
    // view without drawing, but decoding and delivery go on.
    HWND window = m_window ? m_window() : nullptr;
    if (window != nullptr) {
        if (InitDisplay(m_display, window, size.width, size.height)) {
            m_displayReady = true;
        } else if (!m_displayMessageShown) {
            m_displayMessageShown = true;
            messages.displayFailure = true;
        }
    }

    if (!m_unit.SetUp(size.width, size.height))
        WriteLog("VidDecSource: decoder unit cannot be set up for %dx%d", size.width, size.height);

    // The unit writes exactly width x height x 3 bytes, whatever size the stream was coded at.
    size_t bytes = size_t(size.width) * size_t(size.height) * 3;
    m_picture = NewPicture(bytes);
    m_pictureSize = m_picture ? bytes : 0;
    if (!m_picture) {
        WriteLog("VidDecSource: no memory for a %dx%d picture", size.width, size.height);
        if (!m_memoryMessageShown) {
            m_memoryMessageShown = true;
            messages.noMemory = true;
        }
    }
    m_width = size.width;
    m_height = size.height;
    m_sizeCode = sizeCode;
    ++m_sizeSetups;
}

void VidDecSource::ShowMessages(const Messages& messages)
{
    if (messages.displayFailure) {
        m_display.ShowInitFailure(nullptr);
        SdkMessageBox(nullptr, "DirectDraw init failed!", kCaption, MB_OK);
    }
    if (messages.noMemory) SdkMessageBox(nullptr, "CvelkPlayerCtrl VrtpVideoDeliverFunc error", kCaption, MB_OK);
}

void VidDecSource::VrtpVideoDeliverFunc(uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode, int32_t rate,
                                        uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo)
{
    if (sizeCode < 0 || sizeCode >= kVideoSizeCodes || rate < 0 || rate > kMaxRate || length > kMaxFrameData) {
        WriteLog("数据包出错 nVideoSize %d,frameRate %d,frameSize %d", int(sizeCode), int(rate), int(length));
        return;
    }

    Messages messages;
    PlayFrameInfo out = {};
    PlayFrameCallback callback = nullptr;
    uint32_t user = 0;
    std::shared_ptr<uint8_t> picture;  // keeps the picture alive for the callback
    {
        LockGuard g(m_lock);
        if (m_stopped) return;
        if (data == nullptr) {
            if (m_picture && m_displayReady) m_display.Draw(m_picture.get());
            return;
        }
        if (!m_unit.Held()) return;
        ChangeVideoSize(sizeCode, messages);
        if (m_picture) {
            uint32_t videoInfo = m_info ? stream::GetU32(m_info->lastVideoHeader + stream::kVideoInfoOffset) : 0;
            uint32_t vflip = VideoInfoVFlip(videoInfo), uvswap = VideoInfoUVSwap(videoInfo);
            if (m_unit.Decode(data, int32_t(length), m_picture.get(), vflip != 0, uvswap != 0)) {
                if (m_info) m_info->queues.SetLastFrameNo(frameNo);
                if (m_displayReady) m_display.Draw(m_picture.get());
                if (m_callback != nullptr && (m_kind == kKindCompressed || m_kind == kKindPicture)) {
                    callback = m_callback;
                    user = m_user;
                    out.width = m_width;
                    out.height = m_height;
                    out.framerate = rate;
                    out.timestamp = int32_t(timeStamp);
                    out.framenumber = int32_t(frameNo);
                    out.streamtype = m_kind;
                    out.keyframe = key ? 1 : 0;
                    if (m_kind == kKindCompressed) {
                        out.vflip = uint8_t(vflip);
                        out.uvswap = uint8_t(uvswap);
                        out.datalen = int32_t(length);
                        out.data = data;
                    } else {
                        picture = m_picture;
                        out.datalen = int32_t(m_pictureSize);
                        out.data = picture.get();
                    }
                }
            }
        }
    }
    ShowMessages(messages);
    if (callback == nullptr) return;
    // The callback and its user value are read again, together, under the lock that Stop and
    // SetFrameCallback take, and the caller's code is marked before the lock is left: after
    // either has returned no new call starts, and a call in flight can be waited for.
    {
        LockGuard g(m_lock);
        if (m_stopped || m_callback == nullptr) return;
        callback = m_callback;
        user = m_user;
        if (!CallerThread::EnterCallerCode()) return;
    }
    // The caller's callback runs without any lock of the library's video path.
    callback(user, out);
    CallerThread::LeaveCallerCode();  // nothing of this object is touched afterwards
}

void VidDecSource::DeliverSink(void* source, uint8_t* data, uint32_t length, uint32_t key, int32_t sizeCode,
                               int32_t rate, uint32_t tag, uint32_t timeStamp, uint32_t reserved, uint32_t frameNo)
{
    if (source)
        static_cast<VidDecSource*>(source)->VrtpVideoDeliverFunc(data, length, key, sizeCode, rate, tag, timeStamp,
                                                                 reserved, frameNo);
}

int32_t VidDecSource::CurrentSizeCode() const
{
    LockGuard g(m_lock);
    return m_sizeCode;
}

int32_t VidDecSource::Width() const
{
    LockGuard g(m_lock);
    return m_width;
}

int32_t VidDecSource::Height() const
{
    LockGuard g(m_lock);
    return m_height;
}

bool VidDecSource::HasPicture() const
{
    LockGuard g(m_lock);
    return m_picture != nullptr;
}

bool VidDecSource::DisplayReady()
{
    LockGuard g(m_lock);
    return m_displayReady;
}

int VidDecSource::SizeSetups() const
{
    LockGuard g(m_lock);
    return m_sizeSetups;
}
