#include "PBNet.h"

#include <cstring>
#include <new>

#include "AIOMgr.h"
#include "AVIRecorder.h"
#include "ClientSocket.h"
#include "CommandMsg.h"
#include "Lock.h"
#include "LogFile.h"
#include "PlayerFiles.h"
#include "UiSeam.h"

namespace {

const char kCaption[] = "VELK_VIEW_SDK";

}  // namespace

CPBNet::CPBNet(const PBNetTimings& timings)
    : m_dataClient(timings.tcp, timings.clock),
      m_queues(timings.clock ? timings.clock : TickClock(SystemTick)),
      m_timings(timings),
      m_clock(timings.clock ? timings.clock : TickClock(SystemTick))
{
    m_replyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_replyEvent == nullptr)
        WriteLogEx(this, "CPBNet: reply event or recorder mutex not created (error %lu)", GetLastError());
    m_playoutDelay = timings.playoutDelayMs;
}

CPBNet::~CPBNet()
{
    // The derived player has run Release; stopping again only catches a player that was not.
    StopWorkers();
    // From another thread Disconnect waits until the I/O thread has closed, so no data
    // callback runs into the members below once it returns.
    Disconnect();
    {
        LockGuard g(m_recorderLock);
        if (m_recorder != nullptr) {
            m_recorder->Close();
            delete m_recorder;
            m_recorder = nullptr;
        }
        m_recording = 0;
    }
    {
        LockGuard g(m_socketLock);
        delete m_controlSocket;
        m_controlSocket = nullptr;
    }
    {
        LockGuard g(m_replyQueueLock);
        for (CommandMsg* msg : m_replyQueue) delete msg;
        m_replyQueue.clear();
    }
    m_queues.ClearVideo();
    m_queues.ClearAudio();
    if (m_replyEvent != nullptr) CloseHandle(m_replyEvent);
    JoinCloser();
}

// ---------------------------------------------------------------------- settings

void CPBNet::SetServer(const char* host, int port)
{
    m_host = host ? host : "";
    m_port = port;
}

void CPBNet::SetCameraInfo(const char* cameraId, const char* openKey)
{
    m_cameraId = cameraId ? cameraId : "";
    m_openKey = openKey ? openKey : "";
}

void CPBNet::SetFolder(const char* folder)
{
    LockGuard g(m_folderLock);
    m_folder = folder ? folder : "";
}

std::string CPBNet::GetFolder() const
{
    LockGuard g(m_folderLock);
    return m_folder;
}

void CPBNet::Report(int32_t code, int32_t value)
{
    PlayBackCallback cb = m_callback;
    if (cb == nullptr) return;
    const uint32_t user = m_user;
    const int32_t id = m_playerId;
    m_gate.Run([&] { cb(user, id, code, value); });
}

void CPBNet::DetachAudio()
{
    m_audioWorker.Stop();
    m_audio = nullptr;
}

bool CPBNet::WaitThreadsEnded(DWORD ms) const
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (!m_deliverWorker.IsRunning() && !m_audioWorker.IsRunning() && m_msgThread == nullptr &&
            m_gate.InFlight() == 0 && CloserEnded())
            return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(5);
    }
}

// ---------------------------------------------------------------------- data connection

int CPBNet::Connect(const char* host, int port, PBDataHandler handler, void* context, int openKind)
{
    if (m_connected.load()) Disconnect();
    JoinCloser();  // a closer still finishing the last link
    LockGuard g(m_connectLock);
    if (host == nullptr || *host == 0 || port <= 0) {
        WriteLogEx(this, "CPBNet::Connect no server (host \"%s\", port %d)", host ? host : "", port);
        return -2;
    }
    m_dataClient.SetCallbacks(&CPBNet::OnDataReceived, &CPBNet::OnDataState, this, false);
    const std::string helloCamera = m_cameraId + "ps";
    if (!m_dataClient.SetOpenInfo(m_openKey.c_str(), helloCamera.c_str(), openKind) && openKind != 2) {
        // The hello would go out with empty texts, which no server accepts.
        WriteLogEx(this, "CPBNet::Connect open key or camera id too long for the hello");
        return -6;
    }
    // The handler is in place before the link exists: a server may send its first payload right
    // after the hello, before the connect wait below has returned.
    m_dataHandler = handler;
    m_handlerContext = context;
    m_closeDeferred = 0;
    m_linkLost = 0;
    if (!m_dataClient.Connect(host, port)) {
        WriteLogEx(this, "CPBNet::Connect cannot start connecting to %s:%d", host, port);
        m_dataClient.Disconnect();
        return -6;
    }
    if (m_dataClient.WaitConnected() != 1) {
        // Closed rather than left trying: a late connection would hold the server with nobody
        // reading it.
        WriteLogEx(this, "CPBNet::Connect %s:%d not connected", host, port);
        m_dataClient.Disconnect();
        return 0;
    }
    m_connected = 1;
    return 1;
}

void CPBNet::Disconnect()
{
    m_linkWatch = 0;
    if (m_ioThreadId.load() == GetCurrentThreadId()) {
        // On the data thread (end of the recording): a command queued just before, the stop
        // above all, is written by this thread once the callback has returned, so the link is
        // closed by a closer thread of its own once the write is done. What arrives meanwhile
        // is dropped.
        m_connected = 0;
        if (m_closeDeferred.exchange(1) == 0) StartCloser();
        return;
    }
    JoinCloser();
    LockGuard g(m_connectLock);
    m_connected = 0;
    m_dataClient.Disconnect();
}

DWORD WINAPI CPBNet::CloserThread(LPVOID param)
{
    CPBNet* self = static_cast<CPBNet*>(param);
    try {
        self->FlushCommands();
        LockGuard g(self->m_connectLock);
        if (self->m_closeDeferred.load()) self->m_dataClient.Disconnect();
    } catch (...) {
        WriteLogEx(self, "CPBNet: failure while the data connection was closed");
    }
    return 0;
}

void CPBNet::StartCloser()
{
    LockGuard g(m_closerLock);
    if (m_closer != nullptr) return;
    m_closer = CreateThread(nullptr, 0, &CPBNet::CloserThread, this, 0, nullptr);
    if (m_closer == nullptr)
        WriteLogEx(this, "CPBNet: no thread to close the data connection (error %lu); closed with the player",
                   GetLastError());
}

bool CPBNet::JoinCloser() const
{
    LockGuard g(m_closerLock);
    if (m_closer == nullptr) return true;
    const DWORD bound = m_timings.flushWaitMs + m_timings.tcp.closeWaitMs + 1000;
    if (WaitForSingleObject(m_closer, bound) != WAIT_OBJECT_0) {
        WriteLogEx(this, "CPBNet: the data connection's closer did not end within %lu ms",
                   static_cast<unsigned long>(bound));
        return false;
    }
    CloseHandle(m_closer);
    m_closer = nullptr;
    return true;
}

void __stdcall CPBNet::OnDataState(uint8_t, void*) {}

void __stdcall CPBNet::OnDataReceived(const unsigned char* payload, uint32_t size, int kind, void* context)
{
    CPBNet* self = static_cast<CPBNet*>(context);
    if (self == nullptr || payload == nullptr) return;
    self->m_ioThreadId = GetCurrentThreadId();
    if (self->m_closeDeferred.load()) return;
    if (size < pbcmd::kMinPayload || size > pbcmd::kMaxPayload) return;
    if (kind == 1)
        self->ProcControlMsg(payload, size);
    else
        self->ProcMediaData(payload, size);
}

void CPBNet::ProcControlMsg(const uint8_t* payload, uint32_t size)
{
    const int kind = pbcmd::CommandKind(payload, size);
    if (kind == pbcmd::kKindReply) {
        ProcPBRetMSG(payload, size);
    } else if (kind == pbcmd::kKindEnd) {
        WriteLogEx(this, "CPBNet: end of the recording");
        OnPlayEnd();
        Release();
    }
}

void CPBNet::ProcMediaData(const uint8_t* payload, uint32_t size)
{
    PBDataHandler handler = m_dataHandler;
    void* context = m_handlerContext;
    if (handler != nullptr && context != nullptr) handler(payload, size, pbcmd::MediaTag(payload, size), context);
}

// ---------------------------------------------------------------------- direct-playback commands

bool CPBNet::SendCommand(const uint8_t* bytes, uint32_t size)
{
    // The client drops what it is given while its link is down: test the link itself, so a
    // command that cannot go out is not reported as sent.
    if (!m_connected.load() || !m_dataClient.IsConnected()) return false;
    return m_dataClient.Send(bytes, size);
}

int CPBNet::SendControl(int32_t action, int32_t value)
{
    uint8_t command[pbcmd::kCtrlSize];
    pbcmd::BuildCtrl(action, value, command);
    return SendCommand(command, sizeof command) ? 1 : 0;
}

bool CPBNet::SendSeek(int64_t targetTime, int64_t stopTime)
{
    uint8_t command[pbcmd::kSeekSize];
    pbcmd::BuildSeek(targetTime, stopTime, command);
    return SendCommand(command, sizeof command);
}

int CPBNet::RequestPlayBack(int64_t startTime, int64_t stopTime, uint8_t mode, int32_t& result)
{
    if (!m_connected.load()) return 0;
    uint8_t command[pbcmd::kOpenSize];
    if (!pbcmd::BuildOpen(mode, startTime, stopTime, m_cameraId, command)) {
        WriteLogEx(this, "CPBNet::RequestPlayBack camera id of %u characters does not fit the open command",
                   static_cast<unsigned>(m_cameraId.size()));
        return 0;
    }
    // A late answer to an earlier request must not pass for the answer to this one.
    ResetEvent(m_replyEvent);
    m_replyResult = -1;
    if (!SendCommand(command, sizeof command)) {
        WriteLogEx(this, "CPBNet::RequestPlayBack open command not sent");
        return 0;
    }
    if (WaitForSingleObject(m_replyEvent, m_timings.replyWaitMs) != WAIT_OBJECT_0) {
        WriteLogEx(this, "CPBNet::RequestPlayBack TimeOut");
        return -1;
    }
    ResetEvent(m_replyEvent);
    result = m_replyResult.load();
    m_replyResult = -1;
    m_replyValue2 = 0;
    return 1;
}

void CPBNet::ProcPBRetMSG(const uint8_t* payload, uint32_t size)
{
    pbcmd::Reply reply;
    if (!pbcmd::ParseReply(payload, size, reply)) {
        WriteLogEx(this, "CPBNet::ProcPBRetMSG reply of %u bytes is too short; ignored", size);
        return;
    }
    WriteLog("ProcPBRetMSG1");
    m_replyValue2 = reply.value2;
    m_replyValue3 = reply.value3;
    m_replyValue4 = reply.value4;
    m_replyResult = reply.result;
    SetEvent(m_replyEvent);
    WriteLog("ProcPBRetMSG2");
}

bool CPBNet::CloserEnded() const
{
    LockGuard g(m_closerLock);
    return m_closer == nullptr || WaitForSingleObject(m_closer, 0) == WAIT_OBJECT_0;
}

void CPBNet::FlushCommands()
{
    // The I/O thread writes the queue; waiting there for it would only time out.
    if (GetCurrentThreadId() == m_ioThreadId.load()) return;
    CTcpConnection* conn = m_dataClient.Connection();
    if (conn == nullptr) return;
    for (DWORD waited = 0; conn->IsConnected() && conn->QueuedPackets() > 0; waited += 5) {
        if (waited >= m_timings.flushWaitMs) {
            WriteLogEx(this, "CPBNet: %u commands not written within %lu ms",
                       static_cast<unsigned>(conn->QueuedPackets()), m_timings.flushWaitMs);
            return;
        }
        Sleep(5);
    }
}

void CPBNet::StopPlay()
{
    if (SendControl(pbcmd::kActionStop, 0)) FlushCommands();  // the stop goes out before the close
    Disconnect();
    OnPlayEnd();
    m_speed = 1.0;
    StopSaveAVI();
}

// ---------------------------------------------------------------------- virtual operations

bool CPBNet::SaveToAVI(bool on) { return on ? StartSaveAVI() : StopSaveAVI(); }

void CPBNet::Capture() { m_snapshotRequested = 1; }

void CPBNet::OnPlayEnd() {}

// ---------------------------------------------------------------------- workers

DWORD WINAPI CPBNet::DeliverTrampoline(CWorkThread* thread)
{
    CPBNet* self = static_cast<CPBNet*>(thread->GetContext());
    if (self == nullptr) return 0;
    try {
        return self->PlayBackVideoDeliverFunc(thread);
    } catch (const std::exception& e) {
        WriteLogEx(self, "CPBNet: decode/display worker ended by a failure: %s", e.what());
    } catch (...) {
        WriteLogEx(self, "CPBNet: decode/display worker ended by a failure");
    }
    return 2;
}

DWORD WINAPI CPBNet::AudioTrampoline(CWorkThread* thread)
{
    CPBNet* self = static_cast<CPBNet*>(thread->GetContext());
    if (self == nullptr) return 0;
    try {
        return self->AudioLoop(thread);
    } catch (const std::exception& e) {
        WriteLogEx(self, "CPBNet: audio worker ended by a failure: %s", e.what());
    } catch (...) {
        WriteLogEx(self, "CPBNet: audio worker ended by a failure");
    }
    return 2;
}

int CPBNet::StartDeliverThread()
{
    if (m_deliverWorker.IsRunning()) return 1;
    return m_deliverWorker.Start(&CPBNet::DeliverTrampoline, this);
}

int CPBNet::StartAudioThread()
{
    if (m_audioWorker.IsRunning()) return 1;
    return m_audioWorker.Start(&CPBNet::AudioTrampoline, this);
}

void CPBNet::StopWorkers()
{
    m_deliverWorker.Stop();
    m_audioWorker.Stop();
}

DWORD CPBNet::AudioLoop(CWorkThread* thread)
{
    while (thread->Wait(m_timings.audioPeriodMs)) {
        CAIOMgr* engine = m_audio;
        if (!m_playing.load() || engine == nullptr || engine->GetLiveAudio()) continue;
        AudioFrame* frame = m_queues.PopAudio(m_playoutDelay, m_audioTimeBase.load());
        if (frame == nullptr) continue;
        if (frame->tag == pbcmd::kTagAUKJ || frame->tag == pbcmd::kTagAUPX || frame->tag == pbcmd::kTagPBAU) {
            if (engine->AddPlayFrame(*frame)) PostThreadMessageA(engine->GetPlayThreadId(), WM_AIO_PLAYQUEUE, 0, 0);
        }
        m_queues.FreeAudio(frame);
    }
    return 0;
}

DWORD CPBNet::RunDeliverLoop(CWorkThread* thread, const DeliverSteps& steps)
{
    try {
        m_encodeBuffer.assign(size_t(steps.encodeCapacity), 0);
    } catch (const std::bad_alloc&) {
        m_encodeBuffer.clear();
        WriteLogEx(this, "CPBNet: no memory for the recording buffer; pictures are not recorded");
    }
    int lastCode = -1;
    while (thread->Wait(m_timings.deliverPeriodMs)) {
        // A data link that the server (or a fault) closed under a running playback.
        if (m_linkWatch.load() && m_playing.load() && m_connected.load() && !m_dataClient.IsConnected() &&
            !m_linkLost.exchange(1)) {
            WriteLogEx(this, "CPBNet: the data connection to %s closed; the playback ends", m_host.c_str());
            OnDataLinkLost();
            continue;
        }
        VideoFrame* frame = m_queues.PopVideo(m_playoutDelay, m_videoTimeBase.load());
        if (frame == nullptr) continue;
        if (!steps.accept(this, *frame)) {
            m_queues.FreeVideo(frame);
            continue;
        }
        const int code = steps.sizeCode(this, *frame);
        VideoSize size;
        if (!PlayerSizeOf(code, size)) {
            m_queues.FreeVideo(frame);
            continue;
        }
        if (code != lastCode) {
            CloseCodecs();
            m_codecs.SetWindow(m_window);
            if (!OpenCodecs(size.width, size.height)) {
                WriteLogEx(this, "CPBNet: units cannot be opened for %dx%d; decoding ends", size.width, size.height);
                m_queues.FreeVideo(frame);
                return 1;
            }
            lastCode = code;
            m_pictureWidth = size.width;
            m_pictureHeight = size.height;
        }
        const uint32_t length = frame->DataLength();
        const uint32_t info = frame->VideoInfo();
        if (length == 0 || length > VideoFrame::kDataCapacity ||
            !m_codecs.DecodeFrame(frame->data, int(length), VideoInfoVFlip(info) != 0, VideoInfoUVSwap(info) != 0)) {
            m_queues.FreeVideo(frame);
            continue;
        }
        m_codecs.Display().Draw(m_codecs.Picture());
        ++m_decodedPictures;

        bool writeFailed = false, reopenFailed = false;
        {
            LockGuard g(m_recorderLock);
            if (m_recorder != nullptr && m_recording.load() && !m_encodeBuffer.empty()) {
                if (m_recorder->Width() != m_pictureWidth.load() || m_recorder->Height() != m_pictureHeight.load())
                    reopenFailed = !RestartRecordingLocked();
            }
            if (m_recorder != nullptr && m_recording.load() && !m_encodeBuffer.empty()) {
                const int n = m_codecs.EncodePicture(m_encodeBuffer.data(), int(m_encodeBuffer.size()));
                if (n <= 0) {
                    WriteLogEx(this, "CPBNet: the encoder gave no bytes for this picture");
                } else if (m_recorder->AviFileWriteData(m_encodeBuffer.data(), n) != 0) {
                    writeFailed = true;
                }
            }
        }
        if (writeFailed) {
            // Shown with no lock held, once: the recording ends here with its report.
            WriteLogEx(this, "CPBNet: AVI write failed; the recording ends");
            SdkMessageBox(nullptr, "AviFileWriteData error", kCaption, MB_OK);
            StopSaveAVI();
        } else if (reopenFailed) {
            StopSaveAVI();
        }

        // A request made while this picture is written stays for the next one.
        if (m_snapshotRequested.exchange(0)) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            std::string name;
            const bool written = MakeSnapshotName(GetFolder(), now, name) && SaveBmp(name.c_str());
            Report(PB_CODE_SNAPSHOT, written ? 1 : 0);
        }
        if (steps.passFrameNo) m_queues.SetLastFrameNo(frame->FrameNo());
        m_queues.FreeVideo(frame);
    }
    return 0;
}

// ---------------------------------------------------------------------- audio intake

void CPBNet::SetTimeBaseOnce(std::atomic<int32_t>& base, uint32_t tick)
{
    if (base.load() != -1) return;
    int32_t expected = -1;
    base.compare_exchange_strong(expected, static_cast<int32_t>(m_clock() - tick));
}

bool CPBNet::PushAudioData(const uint8_t* payload, uint32_t size)
{
    pbcmd::AudioLayout layout;
    if (!pbcmd::ParseAudio(payload, size, layout)) {
        WriteLogEx(this, "CPBNet: audio payload of %u bytes does not hold its samples; dropped", size);
        return false;
    }
    AudioFrame* frame = m_queues.GetAudioBuffer(static_cast<int32_t>(layout.length));
    if (frame == nullptr) {
        WriteLogEx(this, "CPBNet: no audio frame for %u bytes; dropped", layout.length);
        return false;
    }
    frame->tag = layout.tag;
    frame->timeStamp = layout.tick;
    frame->format = layout.format;
    frame->dataLength = layout.dataLength;
    frame->extra = layout.extra;
    if (layout.length) std::memcpy(frame->data.data(), payload + layout.dataOffset, layout.length);
    return m_queues.PushAudio(frame);  // freed there when it fails
}

// ---------------------------------------------------------------------- AVI and snapshots

bool CPBNet::StartSaveAVI()
{
    if (!m_playing.load()) return false;
    {
        LockGuard g(m_recorderLock);
        if (m_recording.load()) return true;
        CAVIRecorder* recorder = new (std::nothrow) CAVIRecorder;
        if (recorder == nullptr) {
            WriteLogEx(this, "CPBNet::StartSaveAVI no memory for a recorder");
            return false;
        }
        std::string name;
        if (!ChooseRecordingName(GetFolder(), m_startTime, m_stopTime, name)) {
            delete recorder;
            return false;
        }
        const int width = m_pictureWidth.load(), height = m_pictureHeight.load();
        const int opened = width > 0 && height > 0 ? recorder->Open(name.c_str(), width, height)
                                                   : recorder->Open(name.c_str());
        if (!opened) {
            WriteLogEx(this, "CPBNet::StartSaveAVI cannot open %s", name.c_str());
            delete recorder;
            return false;
        }
        m_recorder = recorder;
        m_recording = 1;
        m_recordingName = name;
    }
    Report(PB_CODE_AVI, 1);
    return true;
}

bool CPBNet::RestartRecordingLocked()
{
    const int width = m_pictureWidth.load(), height = m_pictureHeight.load();
    std::string name = m_recordingName;
    if (m_recorder->NextSample() > 0) {
        // Pictures of the old size are in the file: it is finished, the new size goes on in the next.
        m_recorder->Close();
        if (!ChooseRecordingName(GetFolder(), m_startTime, m_stopTime, name)) name.clear();
    }
    // A file without pictures yet is made again, declaring the size of its first picture.
    if (name.empty() || !m_recorder->Open(name.c_str(), width, height)) {
        WriteLogEx(this, "CPBNet: no AVI file for %dx%d pictures", width, height);
        m_recorder->Close();
        delete m_recorder;
        m_recorder = nullptr;
        m_recording = 0;
        return false;
    }
    WriteLogEx(this, "CPBNet: AVI recording goes on in %s at %dx%d", name.c_str(), width, height);
    m_recordingName = name;
    return true;
}

bool CPBNet::StopSaveAVI()
{
    {
        LockGuard g(m_recorderLock);
        if (m_recorder != nullptr) {
            m_recorder->Close();
            delete m_recorder;
            m_recorder = nullptr;
        }
        m_recording = 0;
    }
    Report(PB_CODE_AVI, 0);
    return true;
}

bool CPBNet::SaveBmp(const char* fileName)
{
    return CPlayerCodecs::SaveBmp(m_codecs.Picture(), m_codecs.Width(), m_codecs.Height(), 24, fileName);
}

std::string CPBNet::GetRecordingName() const
{
    LockGuard g(m_recorderLock);
    return m_recordingName;
}
