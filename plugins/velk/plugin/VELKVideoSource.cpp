#include "VELKVideoSource.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "VELKSettingsDlg.h"

namespace {

// The stream kind of decoded RGB24 pictures.
const int32_t kStreamRgb24 = 1;

// True when the fixed text field holds a terminated text.
template <size_t N>
bool Terminated(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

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

}  // namespace

void __stdcall ProcFrameCallback(uint32_t user, PlayFrameInfo frame)
{
    CVELKVideoSource* source = reinterpret_cast<CVELKVideoSource*>(static_cast<uintptr_t>(user));
    if (source != nullptr) source->OnFrame(frame);
}

CVELKVideoSource::CVELKVideoSource(const VelkSdkApi* api, FrameClockFn clock, DWORD callbackWaitMs)
    : COstrelVideoOutput(CThreadBase::kDefaultStartWaitMs, clock, callbackWaitMs), m_api(api), m_session(api)
{
}

CVELKVideoSource::~CVELKVideoSource()
{
    Close();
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

void CVELKVideoSource::SetOption(uint32_t value)
{
    m_settings.SetOption(value);
}

void CVELKVideoSource::RunSettingsDialog(HWND parent)
{
    // The dialog browses with a login of its own and ends it when it closes; OK saves the file,
    // whether or not a value changed.
    CDialogSession browse(m_api);
    CVELKConfigDlg dialog(browse);
    dialog.settings = &m_settings;
    if (dialog.DoModal(parent)) m_settings.SaveConfig(m_settings.Path);
}

bool CVELKVideoSource::SetFormatWithoutLimiter()
{
    OSTREL_LOG(L"[error] m_hFrameCtl == NULL \n");
    return false;
}

void CVELKVideoSource::ShowSettings(HWND parent)
{
    RunSettingsDialog(parent);
    if (!m_settings.Changed) return;
    m_settings.Changed = 0;
    RestartVideo();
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

void CVELKVideoSource::OnFrame(const PlayFrameInfo& frame)
{
    if (!LetFramePass()) return;
    if (frame.streamtype != kStreamRgb24) return;
    if (frame.data == nullptr || frame.datalen <= 0) return;

    OstrelPicture picture;
    picture.data = frame.data;
    picture.length = static_cast<uint32_t>(frame.datalen);
    picture.width = frame.width;
    picture.height = frame.height;
    picture.fourcc = 0;
    picture.bitCount = 24;
    picture.timeStamp = static_cast<uint32_t>(frame.timestamp);
    picture.hasFrameRate = false;
    picture.frameRate = 0;
    DeliverPicture(picture);
}
