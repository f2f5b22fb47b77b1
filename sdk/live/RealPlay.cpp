#include "RealPlay.h"

#include <exception>
#include <new>

#include "AIOMgr.h"
#include "AudioSource.h"
#include "LogFile.h"
#include "MediaHandle.h"
#include "RealPlayInfo.h"
#include "StreamConfig.h"
#include "StreamConnection.h"

namespace {

// Size of a view's handle range: the number of hand-outs before a handle value comes back.
constexpr size_t kHandleRange = 65536;

// Holds a view's state lock for one scope.
class StateGuard {
public:
    explicit StateGuard(CRITICAL_SECTION& cs) : m_cs(&cs) { EnterCriticalSection(m_cs); }
    ~StateGuard() { LeaveCriticalSection(m_cs); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

}  // namespace

CRealPlay::CRealPlay(const RealPlayTimings& timings)
    : m_timings(timings), m_monitorShared(std::make_shared<PullThreadShared>())
{
    InitializeCriticalSection(&m_stateLock);
    m_handleBase = VirtualAlloc(nullptr, kHandleRange, MEM_RESERVE, PAGE_NOACCESS);
    try {
        m_audio = new AudioSource();
        m_firstDataEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_quitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_info = new RealPlayInfo(this);
        m_info->SetStatusSink([this](int32_t event, int32_t value) { NotifyStatus(event, value); });
        m_stream = new CStreamConnection(m_info, m_timings.tcp, m_timings.talkWaitMs);
        m_media = new MediaHandle(m_info, [this]() { return m_window.load(); }, m_timings.pull);
        if (!m_media->Init()) WriteLog("CRealPlay: the video pair could not be built");
    } catch (const std::exception& e) {
        WriteLog("CRealPlay: the view could not be built (%s)", e.what());
    }
}

CRealPlay::~CRealPlay()
{
    // A start in progress is stopped first, so that the monitor thread leaves its wait for the
    // first key frame at once and the destruction ends in bounded time.
    if (IsValid()) StopRealPlay();
    if (m_monitorThread != nullptr) {
        bool wait = false;
        for (;;) {
            int s = m_monitorShared->state.load();
            if (s == PullThreadShared::kIdle) {
                if (m_monitorShared->state.compare_exchange_weak(s, PullThreadShared::kClosing)) {
                    wait = true;
                    break;
                }
            } else if (s == PullThreadShared::kInCallback) {
                // The monitor thread runs the caller's status callback, which may wait for the
                // thread that destroys this view (for the API lock): it is left to end by itself
                // and touches nothing of the view when the callback returns.
                if (m_monitorShared->state.compare_exchange_weak(s, PullThreadShared::kDetached)) break;
            } else {
                break;
            }
        }
        SetEvent(m_quitEvent);
        if (wait && GetCurrentThreadId() != m_monitorThreadId) {
            WaitForSingleObject(m_monitorThread, INFINITE);
        } else if (!wait) {
            WriteLog("CRealPlay: monitor thread left while it runs a status callback");
        }
        CloseHandle(m_monitorThread);
        m_monitorThread = nullptr;
    }
    // The audio source goes first: its listen thread reads the parameters and its talk path
    // sends on the stream connection. The stream connection goes before the parameters, whose
    // queues its I/O thread fills.
    // The source was made here as exactly an AudioSource, so its own destructor is the right one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete m_audio;
#pragma GCC diagnostic pop
    m_audio = nullptr;
    if (m_media != nullptr) m_media->Release();
    delete m_stream;
    m_stream = nullptr;
    delete m_media;
    m_media = nullptr;
    delete m_info;
    m_info = nullptr;
    if (m_quitEvent != nullptr) CloseHandle(m_quitEvent);
    if (m_firstDataEvent != nullptr) CloseHandle(m_firstDataEvent);
    if (m_handleBase != nullptr) VirtualFree(m_handleBase, 0, MEM_RELEASE);
    DeleteCriticalSection(&m_stateLock);
}

bool CRealPlay::IsValid() const
{
    return m_audio != nullptr && m_firstDataEvent != nullptr && m_quitEvent != nullptr && m_info != nullptr &&
           m_stream != nullptr && m_media != nullptr && m_media->GetVideoSource() != nullptr &&
           m_media->GetVidDecSource() != nullptr && m_handleBase != nullptr;
}

void CRealPlay::SetStatusCallback(PlayStateCallback callback, uint32_t user)
{
    m_statusCallback = callback;
    m_statusUser = user;
}

void CRealPlay::SetFrameCallback(PlayFrameCallback callback, uint32_t user, int kind)
{
    if (m_media != nullptr) m_media->SetFrameCallback(callback, user, kind);
}

void CRealPlay::SetServer(const char* host, int32_t port)
{
    if (host != nullptr && m_info != nullptr) m_info->SetServer(port, host);
}

void CRealPlay::InitPlayParam(int32_t limit)
{
    if (m_info == nullptr) return;
    m_info->playoutLimit = limit;
    CopyTextField(m_info->openKey, sizeof m_info->openKey, StreamOpenKey());
    m_info->mode = RealPlayInfo::kModeSetUp;
}

void CRealPlay::SetCameraWnd(HWND window, const char* cameraId)
{
    if (cameraId == nullptr || m_info == nullptr) return;
    CopyTextField(m_info->cameraId, sizeof m_info->cameraId, cameraId);
    m_window = window;
}

int CRealPlay::IsUsed() const { return m_info != nullptr ? m_info->inUse.load() : 0; }

void CRealPlay::SetUsed(int value)
{
    if (m_info != nullptr) m_info->inUse = value;
}

void* CRealPlay::NewHandle()
{
    if (m_handleBase == nullptr) return nullptr;
    StateGuard g(m_stateLock);
    ++m_handleCount;
    void* h = static_cast<char*>(m_handleBase) + (m_handleCount % kHandleRange);
    m_handle = h;
    return h;
}

bool CRealPlay::SetAIOMgr(CAIOMgr* engine)
{
    m_engine = engine;
    if (engine != nullptr && m_audio != nullptr) m_audio->SetAIOMgr(engine);
    return engine != nullptr;
}

bool CRealPlay::IsStarted() const
{
    StateGuard g(m_stateLock);
    return m_startNumber != m_stoppedNumber;
}

bool CRealPlay::StartPlay()
{
    if (!IsValid()) {
        NotifyStatus(1, -1);
        SetUsed(0);
        return false;
    }
    uint32_t number = 0;
    {
        StateGuard g(m_stateLock);
        if (m_startNumber != m_stoppedNumber) {
            // A second start without a stop: the running start is left as it is.
            WriteLog("CRealPlay::StartPlay: the view is started already; a start needs a stop first");
            return false;
        }
        m_audio->SetSession(m_info, m_stream);
        if (m_monitorThread == nullptr) {
            MonitorStart* start = new (std::nothrow) MonitorStart{this, m_monitorShared};
            if (start != nullptr)
                m_monitorThread = m_timings.createThread(nullptr, 0, &CRealPlay::MonitorThreadProc, start, 0, &m_monitorThreadId);
            if (m_monitorThread == nullptr) {
                delete start;
                WriteLog("CRealPlay::StartPlay: the monitor thread cannot be created (%lu)", GetLastError());
                m_info->inUse = 0;
            }
        }
        if (m_monitorThread != nullptr) {
            number = ++m_startNumber;
            if (number == 0) number = ++m_startNumber;  // 0 stands for "nothing started"
        }
    }
    if (number == 0) {
        NotifyStatus(1, -1);
        return false;
    }
    NotifyStatus(1, 0);
    // Only now may the monitor thread take the start up, so that (1, 0) comes before anything
    // the start reports.
    m_startRequested = static_cast<int32_t>(number);
    return true;
}

void CRealPlay::StopRealPlay()
{
    if (!IsValid()) return;
    bool stopped = false;
    void* handle;
    {
        StateGuard g(m_stateLock);
        if (IsUsed()) {
            // Whatever start is running ends here; the monitor thread does nothing more for it.
            m_stoppedNumber = m_startNumber;
            StopPlayLocked(m_startNumber);
            stopped = true;
        }
        handle = m_handle.load();
        // Ends a pending wait for the first key frame at once.
        SetEvent(m_firstDataEvent);
    }
    if (stopped) {
        PlayStateCallback cb = m_statusCallback.load();
        uint32_t user = m_statusUser.load();
        if (cb != nullptr && user != 0) cb(user, handle, 2, 0);
    }
}

void CRealPlay::StopPlayLocked(uint32_t number)
{
    m_stoppedNumber = number;
    if (m_info->talkOn.load()) {
        m_audio->StopTalk();
        m_info->talkOn = 0;
    }
    if (m_info->listenOn.load()) {
        m_audio->StopListen();
        m_info->listenOn = 0;
    }
    m_stream->Disconnect();  // also resets the parameters
    m_media->StopStream();
    m_info->Reset();
}

DWORD WINAPI CRealPlay::MonitorThreadProc(LPVOID param)
{
    MonitorStart* start = static_cast<MonitorStart*>(param);
    CRealPlay* view = start->view;
    std::shared_ptr<PullThreadShared> shared = std::move(start->shared);
    delete start;
    SetCurrentPullThread(shared.get());
    view->MonitorThread();
    SetCurrentPullThread(nullptr);
    return 0;
}

bool CRealPlay::MonitorThread()
{
    for (;;) {
        if (WaitForSingleObject(m_quitEvent, m_timings.monitorPollMs) != WAIT_TIMEOUT) return true;
        if (m_monitorShared->state.load() != PullThreadShared::kIdle) return true;
        const uint32_t requested = static_cast<uint32_t>(m_startRequested.load());
        uint32_t number = 0;
        {
            StateGuard g(m_stateLock);
            if (requested != 0 && requested != m_pickedNumber) {
                m_pickedNumber = requested;
                number = requested;
            }
        }
        if (number == 0) continue;
        if (!RunStart(number)) return false;
    }
}

bool CRealPlay::RunStart(uint32_t number)
{
    bool ok;
    {
        StateGuard g(m_stateLock);
        if (StoppedLocked(number)) return true;  // stopped before the monitor thread took it up
        ResetEvent(m_firstDataEvent);
        const int connected = m_stream->Connect();
        ok = connected == 1;
        if (!ok) {
            WriteLog("CRealPlay: stream connection to %s:%d failed (%d)", m_info->host,
                     static_cast<int>(m_info->port.load()), connected);
        } else if (!m_media->StartStream()) {
            WriteLog("CRealPlay: the video pair did not start");
            ok = false;
        }
    }
    if (ok) ok = WaitFirstData(number);
    if (ok) return true;

    bool stopped = false;
    void* handle;
    {
        StateGuard g(m_stateLock);
        if (!StoppedLocked(number)) {
            WriteLog("CRealPlay: start of camera %s stopped", m_info->cameraId);
            StopPlayLocked(number);
            stopped = true;
        }
        handle = m_handle.load();
    }
    if (!stopped) return true;
    if (!EnterCallerCode()) return false;
    PlayStateCallback cb = m_statusCallback.load();
    uint32_t user = m_statusUser.load();
    if (cb != nullptr && user != 0) cb(user, handle, 2, 0);
    return LeaveCallerCode();
}

bool CRealPlay::WaitFirstData(uint32_t number)
{
    if (m_media->HasFirstKeyFrame()) return true;
    HANDLE events[2] = {m_firstDataEvent, m_quitEvent};
    for (int i = 0; i < m_timings.firstDataWaits; ++i) {
        DWORD r = WaitForMultipleObjects(2, events, FALSE, m_timings.firstDataWaitMs);
        if (r == WAIT_OBJECT_0 + 1) {
            SetEvent(m_quitEvent);  // auto-reset: the monitor loop sees it again
            return false;
        }
        if (r != WAIT_TIMEOUT) return false;  // a stop
        if (m_media->HasFirstKeyFrame()) return true;
        StateGuard g(m_stateLock);
        if (StoppedLocked(number)) return false;
    }
    WriteLog("CRealPlay: no key frame within %d waits of %lu ms", m_timings.firstDataWaits,
             static_cast<unsigned long>(m_timings.firstDataWaitMs));
    return false;
}

bool CRealPlay::PTZControl(int32_t a, int32_t b, int32_t c)
{
    if (!IsValid() || IsUsed() == 0) return false;
    if (!m_stream->GetTcpClient().IsConnected()) {
        WriteLog("PTZControl: the view's stream is not connected; command not sent");
        return false;
    }
    return m_stream->SendPtz(static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(b & 0xFF),
                             static_cast<uint8_t>(c & 0xFF));
}

bool CRealPlay::OpenAudioTalk()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    StateGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->talkOn.load()) return true;
    if (!m_audio->OpenTalk()) return false;  // asks the server, then starts talk audio
    m_info->talkOn = 1;
    return true;
}

bool CRealPlay::CloseAudioTalk()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    StateGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->talkOn.load() != 1) return true;
    m_info->talkOn = 0;
    return m_audio->CloseTalk();  // stops talk audio, then tells the server
}

bool CRealPlay::OpenAudioListen()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    StateGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->listenOn.load()) return true;
    m_info->listenOn = 1;
    m_audio->StartListen();
    return true;
}

bool CRealPlay::CloseAudioListen()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    StateGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->listenOn.load() != 1) return true;
    m_info->listenOn = 0;
    m_audio->StopListen();
    return true;
}

void CRealPlay::NotifyStatus(int32_t event, int32_t value)
{
    PlayStateCallback cb = m_statusCallback.load();
    uint32_t user = m_statusUser.load();
    if (cb != nullptr && user != 0) cb(user, m_handle.load(), event, value);
}
