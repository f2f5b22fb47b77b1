#include "VELKVideoSource.h"

#include <cstdint>
#include <cstring>
#include <new>

#ifdef OSTREL_VELK_HAVE_DIALOG
#include "VELKSettingsDlg.h"
#endif

namespace {

// FourCC "I420": the format a source reports before its first picture.
const uint32_t kFourccI420 = 0x30323449;
const int32_t kInitialFrameRate = 15;
const int32_t kInitialBitCount = 12;
// The stream kind of decoded RGB24 pictures.
const int32_t kStreamRgb24 = 1;

// True when the fixed text field holds a terminated text.
template <size_t N>
bool Terminated(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

#ifdef OSTREL_VELK_HAVE_DIALOG
// The settings dialog's own login with the viewing SDK, for browsing the camera tree.
class CDialogSession : public IVELKBrowseSession {
public:
    explicit CDialogSession(const VelkSdkApi* api) : m_session(api) {}
    ~CDialogSession() override { m_session.Logout(); }
    bool Login(const char* address, int32_t port, const char* user, const char* password) override
    {
        return m_session.Login(address, port, user, password);
    }
    void Logout() override { m_session.Logout(); }
    const SDK_LoginInfo& GetLoginInfo() const override { return m_session.GetLoginInfo(); }
    bool GetNodeInfo(const char* nodeId, int32_t* count) override { return m_session.GetNodeInfo(nodeId, count); }
    bool GetCameraInfo(const char* nodeId, int32_t* count) override
    {
        return m_session.GetCameraInfo(nodeId, count);
    }
    void GetNodeValue(SDK_NodeInfo* nodes, int32_t count) override { m_session.GetNodeValue(nodes, count); }
    void GetCameraValue(SDK_CameraInfo* cameras, int32_t count) override
    {
        m_session.GetCameraValue(cameras, count);
    }

private:
    CVELKSession m_session;
};
#endif

}  // namespace

void __stdcall ProcFrameCallback(uint32_t user, PlayFrameInfo frame)
{
    CVELKVideoSource* source = reinterpret_cast<CVELKVideoSource*>(static_cast<uintptr_t>(user));
    if (source != nullptr) source->OnFrame(frame);
}

CVELKVideoSource::CVELKVideoSource(const VelkSdkApi* api, FrameClockFn clock, DWORD callbackWaitMs)
    : m_api(api), m_session(api), m_hostCallback(callbackWaitMs), m_videoOn(0), m_hFrameCtl(nullptr)
{
    m_format.size = sizeof(OstrelVideoFormat);
    m_format.fourcc = kFourccI420;
    m_format.frameRate = kInitialFrameRate;
    m_format.width = 0;
    m_format.height = 0;
    m_format.bitCount = kInitialBitCount;
    m_format.imageSize = 0;
    if (clock == nullptr)
        m_hFrameCtl = CreateFrameCtl();
    else
        m_hFrameCtl = new (std::nothrow) CFrameRateControl(clock);
    SetFrameCtlRate(m_hFrameCtl, kInitialFrameRate);
}

CVELKVideoSource::~CVELKVideoSource()
{
    Close();
    DestroyFrameCtl(m_hFrameCtl);
    m_hFrameCtl = nullptr;
}

uint32_t CVELKVideoSource::ThreadProcEx()
{
    return 0;
}

int CVELKVideoSource::Open(IUnknown* host, const wchar_t* settingsPath)
{
    m_settings.LoadConfig(settingsPath);
    return 0;
}

void CVELKVideoSource::Close()
{
    Stop();
    ReleaseOutput();
    m_hostCallback.Release();
}

void CVELKVideoSource::SetOption(uint32_t value)
{
    m_settings.SetOption(value);
}

void CVELKVideoSource::RunSettingsDialog(HWND parent)
{
#ifdef OSTREL_VELK_HAVE_DIALOG
    // The dialog browses with a login of its own and ends it when it closes; OK saves the file,
    // whether or not a value changed.
    CDialogSession browse(m_api);
    CVELKConfigDlg dialog(browse);
    dialog.settings = &m_settings;
    if (dialog.DoModal(parent)) m_settings.SaveConfig(m_settings.Path);
#endif
}

void CVELKVideoSource::ShowSettings(HWND parent)
{
    RunSettingsDialog(parent);
    if (m_settings.Changed) {
        m_settings.Changed = 0;
        if (m_videoOn.load()) {
            Stop();
            if (Start() != 0) {
                Stop();
                m_videoOn.store(0);
            }
        }
    }
}

void CVELKVideoSource::EnableMedia(int32_t kind, uint32_t on)
{
    if (kind != OSTREL_MEDIA_VIDEO) return;
    const uint32_t wanted = on != 0 ? 1 : 0;
    if (wanted == m_videoOn.load()) return;
    m_videoOn.store(wanted);
    if (!wanted) {
        Stop();
        return;
    }
    // The host has no error channel: a source left "on" with nothing playing would never try
    // again, so a failed start releases what it holds and leaves video off.
    if (Start() != 0) {
        Stop();
        m_videoOn.store(0);
    }
}

void CVELKVideoSource::SetFrameCallback(int32_t kind, OstrelFrameCallback callback, void* user)
{
    if (kind != OSTREL_MEDIA_VIDEO) return;
    m_hostCallback.Set(callback, user);
}

int32_t CVELKVideoSource::SetFormat(int32_t kind, const OstrelVideoFormat* format, uint32_t size)
{
    if (kind != OSTREL_MEDIA_VIDEO || format == nullptr || size != sizeof(OstrelVideoFormat)) return -1;
    m_format.frameRate = format->frameRate;
    if (m_hFrameCtl == nullptr) {
        OSTREL_LOG(L"[error] m_hFrameCtl == NULL \n");
        return -1;
    }
    SetFrameCtlRate(m_hFrameCtl, format->frameRate);
    if (format->fourcc != m_format.fourcc || format->bitCount != m_format.bitCount) {
        m_format.fourcc = format->fourcc;
        m_format.bitCount = format->bitCount;
        ReleaseOutput();
        InitOutput();
    }
    return 0;
}

int32_t CVELKVideoSource::GetFormat(int32_t kind, OstrelVideoFormat* format, uint32_t size)
{
    if (kind != OSTREL_MEDIA_VIDEO || format == nullptr || size != sizeof(OstrelVideoFormat)) return -1;
    std::memcpy(format, &m_format, sizeof m_format);
    return 0;
}

int CVELKVideoSource::Start()
{
    if (m_settings.CameraPath.empty() || m_settings.CameraID[0] == '\0' || m_settings.CameraParentNodeID[0] == '\0')
        return -1;
    if (!m_session.Login(m_settings.SrvIP, m_settings.SrvPort, m_settings.UserName, m_settings.Password)) return -1;

    int32_t count = 0;
    m_session.GetCameraInfo(m_settings.CameraParentNodeID, &count);
    if (count <= 0) {
        m_session.Logout();
        return -1;
    }
    // Zeroed, so that records the SDK did not fill (a list that changed meanwhile) match nothing.
    // A count whose byte size does not fit makes new[] throw even in its nothrow form.
    SDK_CameraInfo* cameras = static_cast<size_t>(count) <= PTRDIFF_MAX / sizeof(SDK_CameraInfo)
                                  ? new (std::nothrow) SDK_CameraInfo[count]()
                                  : nullptr;
    if (cameras == nullptr) {
        OSTREL_LOG(L"new SDK_CameraInfo fail \n");
        m_session.Logout();
        return -1;
    }
    m_session.GetCameraValue(cameras, count);

    bool started = false;
    for (int32_t i = 0; i < count; ++i) {
        const SDK_CameraInfo& camera = cameras[i];
        if (!Terminated(camera.cameraid) || std::strcmp(camera.cameraid, m_settings.CameraID) != 0) continue;
        if (Terminated(camera.serverip))
            started = m_session.StartRealPlay(&ProcFrameCallback, kStreamRgb24, this, camera.serverip,
                                              camera.serverport, &camera);
        break;
    }
    delete[] cameras;
    if (started) return 0;
    m_session.Logout();
    return -1;
}

void CVELKVideoSource::Stop()
{
    m_session.Logout();
}

void CVELKVideoSource::ReleaseOutput()
{
}

int CVELKVideoSource::InitOutput()
{
    return 1;
}

void CVELKVideoSource::OnFrame(const PlayFrameInfo& frame)
{
    if (m_hFrameCtl == nullptr) return;
    if (!CheckFrameCtl(m_hFrameCtl)) return;
    if (frame.streamtype != kStreamRgb24) return;
    if (frame.data == nullptr || frame.datalen <= 0) return;

    m_format.width = frame.width;
    m_format.height = frame.height;
    m_format.fourcc = 0;
    m_format.bitCount = 24;
    m_format.imageSize = static_cast<uint32_t>(static_cast<int64_t>(frame.width) * frame.height * 24 / 8);

    if (!m_videoOn.load()) return;
    OstrelFrame out;
    out.size = sizeof(OstrelFrame);
    out.mediaType = OSTREL_MEDIA_VIDEO;
    out.format = &m_format;
    out.formatSize = sizeof(OstrelVideoFormat);
    out.timeStamp = static_cast<uint32_t>(frame.timestamp);
    out.reserved = 0;
    out.data = frame.data;
    out.dataLength = static_cast<uint32_t>(frame.datalen);
    // The host may destroy this source from inside its callback: nothing of it is touched after.
    m_hostCallback.Deliver(out);
}
