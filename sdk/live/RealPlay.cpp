#include "RealPlay.h"

#include <exception>
#include <new>

#include "AIOMgr.h"
#include "AudioSource.h"
#include "Lock.h"
#include "HandleTable.h"
#include "LogFile.h"
#include "MediaHandle.h"
#include "RealPlayInfo.h"
#include "StreamConfig.h"
#include "StreamConnection.h"
#include "UiSeam.h"

namespace {

// The views' handles: names of the library's handle table, one entry per view. The number of
// hand-outs of one view before one of its handle values comes back.
constexpr uint32_t kHandleGenerations = 65536;

// Never destroyed: a view may outlive the unload of a host that never disconnected it.
HandleTable& ViewHandles()
{
    static HandleTable* table = new HandleTable(0, kHandleGenerations);
    return *table;
}

}  // namespace

CRealPlay::CRealPlay(const RealPlayTimings& timings)
    : m_timings(timings), m_monitor("live monitor", timings.createThread),
      m_life(std::make_shared<std::atomic<bool>>(true))
{
    // The entry's first value is not handed out: each hand-out takes the next one (NewHandle).
    m_handleKey = ViewHandles().Open(this);
    m_handleMade = m_handleKey != nullptr;
    try {
        m_audio = new AudioSource();
        m_firstDataEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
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
    // On the monitor thread itself, or while it runs a status callback (which may wait for the
    // thread that destroys this view, for the API lock), the thread is left: it ends by itself
    // and touches nothing of the view when the callback returns. Otherwise it is waited for.
    m_monitor.Stop();
    *m_life = false;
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
    if (m_firstDataEvent != nullptr) CloseHandle(m_firstDataEvent);
    if (m_handleMade) ViewHandles().Close(m_handleKey);
}

bool CRealPlay::IsValid() const
{
    return m_audio != nullptr && m_firstDataEvent != nullptr && m_info != nullptr &&
           m_stream != nullptr && m_media != nullptr && m_media->GetVideoSource() != nullptr &&
           m_media->GetVidDecSource() != nullptr && m_handleMade;
}

void CRealPlay::SetStatusCallback(PlayStateCallback callback, uint32_t user)
{
    LockGuard g(m_callbackLock);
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

bool CRealPlay::TryClaim()
{
    if (m_info == nullptr || !m_handleMade) return false;
    LockGuard g(m_stateLock);
    if (m_info->inUse.load() != 0) return false;
    m_info->inUse = 1;
    NewHandle();
    return true;
}

void* CRealPlay::NewHandle()
{
    if (!m_handleMade) return nullptr;
    LockGuard g(m_stateLock);
    void* h = ViewHandles().Renew(m_handleKey);
    if (h == nullptr) return nullptr;
    m_handleKey = h;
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
    LockGuard g(m_stateLock);
    return m_startNumber != m_stoppedNumber;
}

bool CRealPlay::StartPlay()
{
    if (!IsValid()) {
        RaiseStatus(nullptr, 1, -1, false);
        SetUsed(0);
        return false;
    }
    uint32_t number = 0;
    {
        LockGuard g(m_stateLock);
        if (m_info->inUse.load() == 0) {
            // Given back to the pool meanwhile (the stop of a failed start has just ended).
            WriteLog("CRealPlay::StartPlay: the view is stopped; take a view from the pool first");
            return false;
        }
        if (m_startNumber != m_stoppedNumber) {
            // A second start without a stop: the running start is left as it is.
            WriteLog("CRealPlay::StartPlay: the view is started already; a start needs a stop first");
            return false;
        }
        m_audio->SetSession(m_info, m_stream);
        if (!m_monitor.IsRunning() && !m_monitor.Start(&CRealPlay::MonitorBody, this)) {
            WriteLog("CRealPlay::StartPlay: the monitor thread cannot be created (%lu)", GetLastError());
            m_info->inUse = 0;
        } else {
            number = ++m_startNumber;
            if (number == 0) number = ++m_startNumber;  // 0 stands for "nothing started"
            LockGuard cb(m_callbackLock);
            m_statusOpen = true;
        }
    }
    if (number == 0) {
        RaiseStatus(nullptr, 1, -1, false);
        return false;
    }
    // The (1, 0) callback may stop or even destroy the view.
    const std::shared_ptr<std::atomic<bool>> life = m_life;
    RaiseStatus(nullptr, 1, 0, false);
    if (!life->load()) return true;
    // Only now may the monitor thread take the start up, so that (1, 0) comes before anything
    // the start reports.
    m_startRequested = static_cast<int32_t>(number);
    return true;
}

void CRealPlay::StopRealPlay()
{
    if (!IsValid()) return;
    bool report = false;
    void* handle;
    {
        LockGuard g(m_stateLock);
        if (IsUsed()) {
            // A start whose failure the monitor thread has reported already is not reported again.
            const bool reported = m_startNumber != 0 && m_reportedNumber == m_startNumber;
            // Whatever start is running ends here; the monitor thread does nothing more for it.
            m_stoppedNumber = m_startNumber;
            StopPlayLocked(m_startNumber, true);
            report = !reported;
        }
        handle = m_handle.load();
        // Ends a pending wait for the first key frame at once.
        SetEvent(m_firstDataEvent);
    }
    // Callbacks that began before the stop end before it reports and returns.
    WaitCallbacksDone();
    if (report) RaiseStatus(handle, 2, 0, false);
}

void CRealPlay::WaitCallbacksDone()
{
    const DWORD bound = m_timings.callerWaitMs;
    if (VideoSource* pull = m_media->GetVideoSource()) pull->WaitCallerIdle(bound);
    m_stream->GetTcpClient().WaitCallerIdle(bound);
    m_monitor.WaitCallerIdle(bound);
}

void CRealPlay::StopPlayLocked(uint32_t number, bool clearUse)
{
    m_stoppedNumber = number;
    {
        LockGuard cb(m_callbackLock);
        m_statusOpen = false;
    }
    if (m_info->talkOn.load()) {
        m_audio->StopTalk();
        m_info->talkOn = 0;
    }
    if (m_info->listenOn.load()) {
        m_audio->StopListen();
        m_info->listenOn = 0;
    }
    m_stream->Disconnect();  // also resets the parameters, in-use aside
    m_media->StopStream();
    if (clearUse)
        m_info->Reset();
    else
        m_info->ResetParameters();
}

void CRealPlay::MonitorBody(void* context) { static_cast<CRealPlay*>(context)->MonitorThread(); }

bool CRealPlay::MonitorThread()
{
    for (;;) {
        if (!CallerThread::Wait(m_timings.monitorPollMs)) return true;
        const uint32_t requested = static_cast<uint32_t>(m_startRequested.load());
        uint32_t number = 0;
        {
            LockGuard g(m_stateLock);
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
        MessageBoxDeferral boxes;  // the decoder's box shows once the state lock is left
        LockGuard g(m_stateLock);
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
        LockGuard g(m_stateLock);
        if (!StoppedLocked(number)) {
            WriteLog("CRealPlay: start of camera %s stopped", m_info->cameraId);
            // The view stays in use until its stop is reported: the pool cannot hand it out
            // while this thread still acts for it.
            StopPlayLocked(number, false);
            m_reportedNumber = number;
            stopped = true;
        }
        handle = m_handle.load();
    }
    if (!stopped) return true;
    if (!RaiseStatus(handle, 2, 0, false)) return false;
    LockGuard g(m_stateLock);
    // Back to the pool, unless the callback started the view again or released it meanwhile.
    if (m_startNumber == number && m_handle.load() == handle) m_info->inUse = 0;
    return true;
}

bool CRealPlay::WaitFirstData(uint32_t number)
{
    if (m_media->HasFirstKeyFrame()) return true;
    HANDLE events[2] = {m_firstDataEvent, CallerThread::CurrentStopEvent()};
    for (int i = 0; i < m_timings.firstDataWaits; ++i) {
        DWORD r = WaitForMultipleObjects(2, events, FALSE, m_timings.firstDataWaitMs);
        if (r != WAIT_TIMEOUT) return false;  // a stop of the start or of the thread
        if (m_media->HasFirstKeyFrame()) return true;
        LockGuard g(m_stateLock);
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
    LockGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->talkOn.load()) return true;
    if (!m_audio->OpenTalk()) return false;  // asks the server, then starts talk audio
    m_info->talkOn = 1;
    return true;
}

bool CRealPlay::CloseAudioTalk()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    LockGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->talkOn.load() != 1) return true;
    m_info->talkOn = 0;
    return m_audio->CloseTalk();  // stops talk audio, then tells the server
}

bool CRealPlay::OpenAudioListen()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    LockGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->listenOn.load()) return true;
    m_info->listenOn = 1;
    m_audio->StartListen();
    return true;
}

bool CRealPlay::CloseAudioListen()
{
    if (!IsValid() || m_engine.load() == nullptr) return false;
    LockGuard g(m_stateLock);
    if (m_info->mode.load() != RealPlayInfo::kModeSetUp || m_info->listenOn.load() != 1) return true;
    m_info->listenOn = 0;
    m_audio->StopListen();
    return true;
}

bool CRealPlay::NotifyStatus(int32_t event, int32_t value) { return RaiseStatus(nullptr, event, value, true); }

bool CRealPlay::RaiseStatus(void* handle, int32_t event, int32_t value, bool gated)
{
    const std::shared_ptr<std::atomic<bool>> life = m_life;
    PlayStateCallback cb;
    uint32_t user;
    {
        LockGuard g(m_callbackLock);
        if (gated && !m_statusOpen) return true;
        cb = m_statusCallback;
        user = m_statusUser;
        if (handle == nullptr) handle = m_handle.load();
        if (cb == nullptr || user == 0) return true;
        if (!CallerThread::EnterCallerCode()) return false;
    }
    cb(user, handle, event, value);
    const bool stays = CallerThread::LeaveCallerCode();
    return stays && life->load();
}
