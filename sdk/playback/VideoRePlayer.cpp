#include "VideoRePlayer.h"

#include <process.h>

#include <cstring>
#include <ctime>
#include <new>

#include "Lock.h"
#include "LogFile.h"
#include "RePlayProtocol.h"
#include "StreamFormat.h"
#include "UiSeam.h"

namespace {

const char kCaption[] = "VELK_VIEW_SDK";
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMaxRangeDays = 7;

void Box(const char* text) { SdkMessageBox(nullptr, text, kCaption, MB_OK); }

int32_t NewRequestId() { return replay::RequestId(std::time(nullptr)); }

}  // namespace

CVideoRePlayer::CVideoRePlayer(const VideoRePlayerTimings& timings)
    : CPBNet(timings.player), m_playerTimings(timings)
{
    m_startReported = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

CVideoRePlayer::~CVideoRePlayer()
{
    // Release has ended the message thread; a player that was never released ends it here, so
    // that the thread never runs on a deleted player.
    EndMsgThread();
    // As in the direct player: waits for an end-of-recording Release still running on the data
    // thread before the player's locks go.
    Disconnect();
    m_queues.ClearVideo();
    m_queues.ClearAudio();
    DeleteControlSocket();
    if (m_msgReady != nullptr) CloseHandle(m_msgReady);
    if (m_startReported != nullptr) CloseHandle(m_startReported);
}

// ---------------------------------------------------------------------------------------------
// Init, Start, Stop, Release

bool CVideoRePlayer::Init(HWND window, int32_t playerId, PlayBackCallback callback, uint32_t user)
{
    if (window == nullptr || callback == nullptr) return false;
    m_window = window;
    m_codecs.SetWindow(window);
    m_playerId = playerId;
    m_callback = callback;
    m_user = user;
    m_snapshotRequested = 0;
    m_playing = 0;
    {
        LockGuard lock(m_idLock);
        m_fileServerHost.clear();
        m_fileServerPort = 0;
    }
    m_fileNo = 0;
    m_fileLength = 0;

    if (m_audio == nullptr) Box("初始化音频设备失败！");

    {
        LockGuard lock(m_socketLock);
        if (m_controlSocket == nullptr) {
            m_controlSocket = new (std::nothrow) CClientSocket(m_playerTimings.link);
            if (m_controlSocket == nullptr) {
                Box("CvelkPlayerCtrl OnInitDialog error");
                return false;
            }
        }
        if (m_controlSocket->InitWinsock() != 1) {
            Box("尝试网络连接失败！");
            return false;
        }
    }
    if (StartDeliverThread() != 1 || StartAudioThread() != 1) {
        Box("初始化解码线程失败！");
        return false;
    }
    m_controlSocket->SetOwner(this);
    m_controlSocket->SetRecvCallback(&CVideoRePlayer::OnReply);
    m_controlSocket->SetReConnectCallback(&CVideoRePlayer::ReConnectSocketThread);

    {
        LockGuard lock(m_idLock);
        m_processId.clear();
    }
    if (m_msgThread == nullptr) {
        if (m_msgReady == nullptr) m_msgReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_msgReady == nullptr) {
            WriteLog("CVideoRePlayer::Init: no event for the message thread");
            return false;
        }
        ResetEvent(m_msgReady);
        unsigned id = 0;
        HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CVideoRePlayer::MsgThreadProc, this, 0, &id));
        if (thread == nullptr) {
            WriteLog("CVideoRePlayer::Init: the message thread cannot be created");
            return false;
        }
        // The thread's message queue exists once it signals: a reply posted from now on is never lost.
        HANDLE waits[2] = {m_msgReady, thread};
        const DWORD ready = WaitForMultipleObjects(2, waits, FALSE, m_playerTimings.msgThreadWaitMs);
        if (ready == WAIT_OBJECT_0 + 1) {
            WriteLog("CVideoRePlayer::Init: the message thread ended at once");
            CloseHandle(thread);
            return false;
        }
        if (ready != WAIT_OBJECT_0)
            WriteLog("CVideoRePlayer::Init: the message thread was not ready within %lu ms; replies stay queued until it is",
                     static_cast<unsigned long>(m_playerTimings.msgThreadWaitMs));
        m_msgThreadId = id;
        m_msgThread = thread;
        m_msgPostId = id;
    }
    return true;
}

bool CVideoRePlayer::Start(int64_t startTime, int64_t stopTime)
{
    LockGuard lock(m_playerLock);
    if (m_playing.load() != 0) {
        Box("已经开始一个播放过程");
        return false;
    }
    if (TeardownStarted()) return false;
    if (m_msgThread == nullptr || m_controlSocket == nullptr || !DeliverWorkerRunning() || !AudioWorkerRunning()) {
        // Released by an end-of-recording notice: made ready again as Init does (its message
        // boxes tell what failed).
        WriteLog("CVideoRePlayer::Start: the player was released; initialised again");
        if (!Init(m_window, m_playerId, m_callback, m_user)) return false;
    }
    // Start and Stop of one player do not overlap; the stop lock is left before the start is
    // reported and before a refusal is shown.
    const char* refusal = nullptr;
    {
        LockGuard stopLock(m_stopLock);
        refusal = SendStart(startTime, stopTime);
        if (refusal != nullptr) m_playing = 0;
    }
    if (refusal != nullptr) {
        Box(refusal);
        return false;
    }
    Report(PB_CODE_PLAYING, 1);
    SetEvent(m_startReported);
    return true;
}

const char* CVideoRePlayer::SendStart(int64_t startTime, int64_t stopTime)
{
    m_playing = 1;
    if (startTime > stopTime) return "开始时间不能大于结束时间";
    if ((stopTime - startTime) / kSecondsPerDay > kMaxRangeDays) return "时间间隔不能超过7天";

    bool linked = false;
    {
        LockGuard socketLock(m_socketLock);
        if (m_controlSocket != nullptr) {
            linked = m_controlSocket->IsConnected();
            if (!linked) {
                ProxyInfo direct;
                std::memset(&direct, 0, sizeof direct);
                linked = m_controlSocket->Connect(m_host.c_str(), m_port, direct, 1) == 1;
            }
        }
    }
    if (!linked) return "连接控制服务器失败";

    // The answer's reports wait (a bounded time) until the start has reported code 0 with 1.
    ResetEvent(m_startReported);
    m_answerDeadline = GetTickCount() + m_playerTimings.answerWaitMs;
    m_awaitingAnswer = 1;
    if (SendCommand134(startTime, stopTime, m_cameraId, m_nodeId) != 1) {
        m_awaitingAnswer = 0;
        SetEvent(m_startReported);
        return "发送开始命令失败";
    }
    m_speed = 1.0;
    m_fileNo = 0;
    m_fileLength = 0;
    m_startTime = startTime;
    m_stopTime = stopTime;
    return nullptr;
}

bool CVideoRePlayer::Stop()
{
    {
        LockGuard lock(m_stopLock);
        m_awaitingAnswer = 0;
        if (m_playing.exchange(0) == 0) return false;
        CClientSocket* control = m_controlSocket;  // deleted only after the message thread has ended
        if (control != nullptr) control->Stop();
        Disconnect();
        ClearIds();
        m_queues.ClearVideo();
        m_queues.ClearAudio();
        StopSaveAVI();
        m_videoTimeBase = -1;
        m_audioTimeBase = -1;
    }
    // Reported with the stop lock left, as Start reports: the caller's code may take its own lock
    // that another of its threads holds around a start of this player.
    Report(PB_CODE_PLAYING, 0);
    return true;
}

void CVideoRePlayer::Release()
{
    LockGuard lock(m_playerLock);
    // The message thread ends before the playback stops and the connection goes, so that no
    // reply is processed meanwhile: it could start a data connection again, or use the
    // connection while it is deleted.
    EndMsgThread();
    StopWorkers();
    CloseCodecs();
    SendCommand138(replay::kControlStop, 0.0, m_cameraId, GetSocketId(), GetProcessId());
    Stop();
    // A second Init while playing leaves the data connection open with playing cleared, so Stop
    // did not close it: it is closed here, and no data callback runs into a deleted player.
    if (m_connected.load()) Disconnect();
    // While the message thread is still inside a reply the connection stays: the reply may send.
    if (m_msgThread == nullptr) DeleteControlSocket();
}

void CVideoRePlayer::OnDataLinkLost()
{
    if (Stop()) Report(PB_CODE_START, 6);
}

void CVideoRePlayer::DeleteControlSocket()
{
    // Taken out under the socket lock, deleted outside it: the connection's destructor waits
    // for its reconnect thread, whose callback ("141") takes the socket lock.
    CClientSocket* control = nullptr;
    {
        LockGuard lock(m_socketLock);
        control = m_controlSocket;
        m_controlSocket = nullptr;
    }
    delete control;
}

bool CVideoRePlayer::EndMsgThread()
{
    if (m_msgThread == nullptr) return true;
    if (GetCurrentThreadId() == m_msgThreadId) {
        WriteLog("CVideoRePlayer: the message thread cannot end itself; left to the player's teardown");
        return false;
    }
    m_msgPostId = 0;  // replies from now on stay queued (freed with the player)
    m_msgQuit = 1;
    PostThreadMessageA(m_msgThreadId, WM_QUIT, 0, 0);
    if (WaitForSingleObject(m_msgThread, m_playerTimings.msgThreadWaitMs) != WAIT_OBJECT_0) {
        // The thread is inside a reply or a callback. It is not killed (a killed thread could
        // leave a lock held), and the player is not freed under it: the teardown waits again.
        WriteLog("CVideoRePlayer: the message thread did not end within %lu ms",
                 static_cast<unsigned long>(m_playerTimings.msgThreadWaitMs));
        return false;
    }
    CloseHandle(m_msgThread);
    m_msgThread = nullptr;
    m_msgThreadId = DWORD(-1);
    return true;
}

void CVideoRePlayer::ClearIds()
{
    LockGuard lock(m_idLock);
    m_processId.clear();
    m_socketId.clear();
}

// ---------------------------------------------------------------------------------------------
// Pause, speed, seek

bool CVideoRePlayer::Pause(bool pause)
{
    if (!SendCommand138(pause ? replay::kControlPause : replay::kControlResume, 0.0, m_cameraId, GetSocketId(),
                        GetProcessId()))
        return false;
    Report(PB_CODE_PAUSE, pause ? 1 : 0);
    return true;
}

bool CVideoRePlayer::ChangeSpeed(bool faster)
{
    double next = m_speed;
    if (!replay::NextSpeed(m_speed, faster, &next)) return false;
    m_speed = next;
    if (!SendCommand138(replay::kControlSpeed, next, m_cameraId, GetSocketId(), GetProcessId())) return false;
    Report(PB_CODE_SPEED, replay::SpeedReport(next));
    return true;
}

bool CVideoRePlayer::HScroll(int32_t position)
{
    if (m_playing.load() == 0) return false;
    SendCommand138(replay::kControlSeek, static_cast<double>(position), m_cameraId, GetSocketId(), GetProcessId());
    m_keyFrameGate = 1;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Requests to the control server

int CVideoRePlayer::SendCommand134(int64_t startTime, int64_t stopTime, const std::string& cameraId,
                                   const std::string& nodeId)
{
    int sent = -1;
    try {
        const CommandMsg msg = replay::BuildStartRequest(NewRequestId(), nodeId, cameraId, startTime, stopTime);
        LockGuard lock(m_socketLock);
        if (m_controlSocket != nullptr) sent = m_controlSocket->Send(msg);
    } catch (const std::bad_alloc&) {
        WriteLog("CvelkPlayerCtrl SendCommand134 error");
        return 0;
    }
    return sent > 0 ? 1 : 0;
}

bool CVideoRePlayer::SendCommand138(int type, double param, const std::string& cameraId,
                                    const std::string& socketId, const std::string& processId)
{
    int sent = -1;
    try {
        const CommandMsg msg =
            replay::BuildControlRequest(NewRequestId(), cameraId, socketId, processId, type, param);
        LockGuard lock(m_socketLock);
        if (m_controlSocket != nullptr) sent = m_controlSocket->Send(msg);
    } catch (const std::bad_alloc&) {
        WriteLog("CvelkPlayerCtrl SendCommand138 error");
        return false;
    }
    return sent > 0;
}

void __stdcall CVideoRePlayer::ReConnectSocketThread(void* owner)
{
    CVideoRePlayer* self = static_cast<CVideoRePlayer*>(owner);
    if (self == nullptr) return;
    try {
        const CommandMsg msg = replay::BuildAttachRequest(NewRequestId(), self->GetProcessId());
        LockGuard lock(self->m_socketLock);
        if (self->m_controlSocket != nullptr) self->m_controlSocket->Send(msg);
    } catch (const std::bad_alloc&) {
        Box("CvelkPlayerCtrl ReConnectSocketThread error");
    }
}

// ---------------------------------------------------------------------------------------------
// Replies

void __stdcall CVideoRePlayer::OnReply(void* owner, CommandMsg* msg)
{
    CVideoRePlayer* self = static_cast<CVideoRePlayer*>(owner);
    if (self == nullptr || msg == nullptr) return;
    CommandMsg* copy = new (std::nothrow) CommandMsg();
    if (copy == nullptr) {
        WriteLog("CVideoRePlayer: reply %s dropped, no memory for its copy", msg->name.c_str());
        return;
    }
    try {
        *copy = *msg;
        LockGuard lock(self->m_replyQueueLock);
        self->m_replyQueue.push_back(copy);
    } catch (const std::bad_alloc&) {
        delete copy;
        WriteLog("CVideoRePlayer: reply dropped, no memory to queue it");
        return;
    }
    // Without a message thread the reply stays queued for the next one (or the destructor).
    const DWORD thread = self->m_msgPostId.load();
    if (thread != 0) PostThreadMessageA(thread, WM_REPLAY_REPLY, 0, 0);
}

unsigned __stdcall CVideoRePlayer::MsgThreadProc(void* self)
{
    try {
        static_cast<CVideoRePlayer*>(self)->MsgThread();
    } catch (const std::exception& e) {
        WriteLog("CVideoRePlayer: the message thread ended by a failure: %s", e.what());
    } catch (...) {
        WriteLog("CVideoRePlayer: the message thread ended by a failure");
    }
    return 0;
}

void CVideoRePlayer::CheckAnswerDeadline()
{
    if (m_awaitingAnswer.load() == 0) return;
    if (static_cast<int32_t>(GetTickCount() - m_answerDeadline.load()) < 0) return;
    if (m_awaitingAnswer.exchange(0) == 0) return;
    WriteLog("CVideoRePlayer: no answer 137 within %lu ms; the playback ends",
             static_cast<unsigned long>(m_playerTimings.answerWaitMs));
    WaitStartReported();
    if (Stop()) Report(PB_CODE_START, 6);
}

void CVideoRePlayer::WaitStartReported()
{
    if (WaitForSingleObject(m_startReported, m_playerTimings.msgThreadWaitMs) != WAIT_OBJECT_0)
        WriteLog("CVideoRePlayer: the start was not reported within %lu ms; the answer is handled now",
                 static_cast<unsigned long>(m_playerTimings.msgThreadWaitMs));
}

void CVideoRePlayer::MsgThread()
{
    MSG m;
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    m_msgQuit = 0;
    SetEvent(m_msgReady);
    for (;;) {
        // Woken by a message, or every answer check period for the wait on "137".
        MsgWaitForMultipleObjects(0, nullptr, FALSE, m_playerTimings.answerCheckMs, QS_ALLINPUT);
        bool quit = m_msgQuit.load() != 0;
        bool replies = false;
        while (!quit && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) quit = true;
            else if (m.message == WM_REPLAY_REPLY) replies = true;
        }
        if (quit) break;
        CheckAnswerDeadline();
        if (!replies) continue;
        for (;;) {
            CommandMsg* reply = nullptr;
            {
                LockGuard lock(m_replyQueueLock);
                if (m_replyQueue.empty()) break;
                reply = m_replyQueue.front();
                m_replyQueue.erase(m_replyQueue.begin());
            }
            try {
                ProcReply(*reply);
            } catch (const std::exception& e) {
                WriteLog("CVideoRePlayer: reply %s: %s", reply->name.c_str(), e.what());
            }
            delete reply;
        }
    }
}

void CVideoRePlayer::ProcReply(CommandMsg& msg)
{
    // Waits while a start is between its "134" and its code 0 report.
    WaitStartReported();
    if (msg.name == replay::kCmdEnded) {
        Stop();
        return;
    }
    if (msg.name != replay::kCmdStartReply) return;
    m_awaitingAnswer = 0;
    const replay::StartAnswer answer = replay::ReadStartAnswer(msg);
    if (answer.result != 1) {
        if (!Stop()) {
            // The playback was stopped (or timed out) after its "134": the late refusal is dropped.
            WriteLog("CVideoRePlayer: refusal 137 (result %d) for a stopped playback ignored", answer.result);
            return;
        }
        const int code = replay::StartFailureCode(answer.result);
        if (code >= 0) Report(PB_CODE_START, code);
        return;
    }
    if (m_playing.load() == 0) {
        // The playback was stopped after its "134": a late answer must not start it again.
        WriteLog("CVideoRePlayer: answer 137 for a stopped playback ignored (process %s)", answer.processId.c_str());
        return;
    }
    {
        LockGuard lock(m_idLock);
        m_fileServerHost = answer.fileServerHost;
        m_fileServerPort = answer.fileServerPort;
        m_socketId = answer.socketId;
        m_processId = answer.processId;
    }
    const int connected = Connect(answer.fileServerHost.c_str(), answer.fileServerPort, &CVideoRePlayer::DataHandler,
                                  this, 3);
    if (connected == 1 && answer.filesFound > 0) {
        Report(PB_CODE_LENGTH, answer.filesFound);
        m_fileLength = answer.firstFileLength;
        m_playing = 1;
        Report(PB_CODE_START, 1);
        if (m_playing.load() && m_connected.load()) m_linkWatch = 1;
        return;
    }
    if (connected != 1)
        WriteLog("CVideoRePlayer: file server %s:%d not reached (%d)", answer.fileServerHost.c_str(),
                 answer.fileServerPort, connected);
    Stop();
    Report(PB_CODE_START, 6);
}

// ---------------------------------------------------------------------------------------------
// Data connection and decoding

void __stdcall CVideoRePlayer::DataHandler(const uint8_t* payload, uint32_t size, uint32_t /*tag*/, void* context)
{
    CVideoRePlayer* self = static_cast<CVideoRePlayer*>(context);
    if (self == nullptr) return;
    const replay::PayloadInfo info = replay::ClassifyPayload(payload, size);
    switch (info.kind) {
    case replay::PayloadKind::kFileNotice:
        self->m_fileNo = static_cast<int>(info.fileNo);
        self->m_fileLength = static_cast<int>(info.fileLength);
        if (info.fileLength != 0) self->ReportFileNo();
        break;
    case replay::PayloadKind::kVideo: {
        // The time base is in place before the frame can be taken from the queue.
        self->SetTimeBaseOnce(self->m_videoTimeBase, info.tick);
        VideoFrame* frame = self->m_queues.GetVideoBuffer();
        if (frame != nullptr) {
            replay::FillVideoFrame(payload, size, frame);
            self->m_queues.PushVideo(frame);  // a refused frame has been freed by the queue
        }
        break;
    }
    case replay::PayloadKind::kAudio:
        self->SetTimeBaseOnce(self->m_audioTimeBase, info.tick);
        self->PushAudioData(payload, size);
        break;
    case replay::PayloadKind::kIgnored:
        if (info.reason != nullptr) WriteLog("CVideoRePlayer: payload of %u bytes dropped: %s", size, info.reason);
        break;
    }
}

bool CVideoRePlayer::PassKeyFrameGate(bool key)
{
    if (m_keyFrameGate.load() == 0) return true;
    if (!key) return false;
    m_keyFrameGate = 0;
    return true;
}

bool CVideoRePlayer::AcceptFrame(CPBNet* player, const VideoFrame& frame)
{
    if (stream::GetU32(frame.header) != stream::kTagVideo) return false;
    replay::VideoTrailer trailer;
    if (!replay::ReadTrailer(frame, &trailer)) return false;
    return static_cast<CVideoRePlayer*>(player)->PassKeyFrameGate(trailer.key);
}

int CVideoRePlayer::FrameSizeCode(CPBNet* /*player*/, const VideoFrame& frame)
{
    replay::VideoTrailer trailer;
    if (!replay::ReadTrailer(frame, &trailer)) return 255;
    return trailer.sizeCode;
}

DWORD CVideoRePlayer::PlayBackVideoDeliverFunc(CWorkThread* thread)
{
    WriteLogEx(this, "begin PlayBackVideoDeliverFunc RTPlay_start %d", m_playing.load());
    DeliverSteps steps;
    steps.accept = &CVideoRePlayer::AcceptFrame;
    steps.sizeCode = &CVideoRePlayer::FrameSizeCode;
    steps.passFrameNo = true;
    steps.encodeCapacity = kReplayEncodeCapacity;
    return RunDeliverLoop(thread, steps);
}

// ---------------------------------------------------------------------------------------------
// State

std::string CVideoRePlayer::GetProcessId() const
{
    LockGuard lock(m_idLock);
    return m_processId;
}

std::string CVideoRePlayer::GetSocketId() const
{
    LockGuard lock(m_idLock);
    return m_socketId;
}

std::string CVideoRePlayer::GetFileServerHost() const
{
    LockGuard lock(m_idLock);
    return m_fileServerHost;
}

int CVideoRePlayer::GetFileServerPort() const
{
    LockGuard lock(m_idLock);
    return m_fileServerPort;
}

bool CVideoRePlayer::ControlConnected() const
{
    CClientSocket* control = m_controlSocket;
    return control != nullptr && control->IsConnected();
}
