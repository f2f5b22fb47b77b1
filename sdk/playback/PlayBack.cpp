#include "PlayBack.h"

#include <cstring>
#include <system_error>

#include "AVIRecorder.h"
#include "Lock.h"
#include "LogFile.h"
#include "UiSeam.h"
#include "VideoInfo.h"

namespace {

const char kCaption[] = "VELK_VIEW_SDK";

}  // namespace

CPlayBack::CPlayBack(const PBNetTimings& timings) : CPBNet(timings)
{
    if (!InitializeCriticalSectionAndSpinCount(&m_playerLock, 0))
        throw std::system_error(int(GetLastError()), std::system_category(), "mutex");
    m_videoTimeBase = -1;
    m_audioTimeBase = -1;
    m_playing = 0;
    m_callback = nullptr;
    m_user = 0;
}

CPlayBack::~CPlayBack()
{
    // The data thread may still be inside an end-of-recording Release that waited for the
    // player lock (held by the caller's Start or Release): closing the connection first waits
    // for that callback, so no data thread uses the player lock or the player once deleted.
    Disconnect();
    Release();
    DeleteCriticalSection(&m_playerLock);
}

bool CPlayBack::Init(HWND window, int32_t playerId, PlayBackCallback callback, uint32_t user)
{
    m_window = window;
    m_playerId = playerId;
    m_callback = callback;
    m_user = user;
    m_snapshotRequested = 0;
    if (m_recorder != nullptr || m_recording.load()) {
        // Initialised again while recording: the open file is finished, not dropped.
        WriteLogEx(this, "CPlayBack::Init ends the recording still open");
        StopSaveAVI();
    }
    if (!StartDeliverThread() || !StartAudioThread()) {
        WriteLogEx(this, "CPlayBack::Init workers did not start");
        SdkMessageBox(nullptr, "初始化解码线程失败！", kCaption, MB_OK);
        return false;
    }
    return true;
}

bool CPlayBack::Start(int64_t startTime, int64_t stopTime)
{
    LockGuard lock(m_playerLock);
    if (m_playing.load()) return false;
    if (TeardownStarted()) return false;
    // An end-of-recording Release stopped the workers: a new playback starts them again.
    if (StartDeliverThread() != 1 || StartAudioThread() != 1) {
        WriteLogEx(this, "CPlayBack::Start workers did not start");
        Report(PB_CODE_START, 6);
        return false;
    }
    if (m_cameraId.size() > pbcmd::kMaxCameraId) {
        WriteLogEx(this, "CPlayBack::Start camera id of %u characters is longer than %u; not started",
                   static_cast<unsigned>(m_cameraId.size()), static_cast<unsigned>(pbcmd::kMaxCameraId));
        Report(PB_CODE_START, 6);
        return false;
    }
    const int connected = Connect(m_host.c_str(), m_port, &CPlayBack::DataHandler, this, 2);
    if (connected != 1) {
        WriteLogEx(this, "CPlayBack::Start no data connection to %s:%d (%d)", m_host.c_str(), m_port, connected);
        Report(PB_CODE_START, 6);
        return false;
    }
    m_startTime = startTime;
    m_stopTime = stopTime;
    m_playing = 1;
    m_replyValue3 = 0;
    m_replyValue4 = 0;

    int32_t result = -1;
    const int answered = RequestPlayBack(startTime, stopTime, pbcmd::kOpenMode, result);
    if (answered != 1 || result == pbcmd::kResultRefused || result == pbcmd::kResultRefused2) {
        const int32_t reason = answered != 1 ? 6 : result;
        WriteLogEx(this, "CPlayBack::Start refused (%s, result %d)", answered == 1 ? "answer" : "no answer", result);
        Report(PB_CODE_START, reason);
        StopPlay();
        Report(PB_CODE_PLAYING, 0);
        m_playing = 0;
        return false;
    }
    Report(PB_CODE_START, 1);
    m_duration = pbtime::RangeDuration(startTime, stopTime);
    Report(PB_CODE_LENGTH, m_duration);
    Report(PB_CODE_PLAYING, 1);
    if (m_playing.load()) m_linkWatch = 1;
    return true;
}

bool CPlayBack::Stop()
{
    if (!m_playing.exchange(0)) return false;
    StopPlay();
    m_queues.ClearAudio();
    m_queues.ClearVideo();
    return true;
}

void CPlayBack::Release()
{
    LockGuard lock(m_playerLock);
    StopWorkers();
    Stop();
    m_videoTimeBase = -1;
    m_audioTimeBase = -1;
    CloseCodecs();
    Report(PB_CODE_PLAYING, 0);
}

void CPlayBack::OnDataLinkLost()
{
    // As a refused start: the failure, the stop on the player's side, the stopped report.
    Report(PB_CODE_START, 6);
    if (Stop()) Report(PB_CODE_PLAYING, 0);
}

bool CPlayBack::Pause(bool pause)
{
    if (!SendControl(pause ? pbcmd::kActionPause : pbcmd::kActionResume, 0)) return false;
    Report(PB_CODE_PAUSE, pause ? 1 : 0);
    return true;
}

bool CPlayBack::ChangeSpeed(bool faster)
{
    double next = m_speed;
    if (!pbcmd::NextDirectSpeed(m_speed, faster, next)) return false;
    m_speed = next;
    const int32_t code = pbcmd::SpeedToCode(next);
    if (!SendControl(pbcmd::kActionSpeed, code)) return false;
    Report(PB_CODE_SPEED, pbcmd::ReportedSpeed(code));
    return true;
}

bool CPlayBack::HScroll(int32_t position)
{
    int64_t target = 0;
    if (!pbtime::SeekTarget(m_startTime, m_stopTime, position, m_duration, target)) {
        WriteLogEx(this, "CPlayBack::HScroll no seek to %d on a range of %d seconds", position, m_duration);
        return false;
    }
    return SendSeek(target, m_stopTime);
}

// ---------------------------------------------------------------------- media intake

void __stdcall CPlayBack::DataHandler(const uint8_t* payload, uint32_t size, uint32_t tag, void* context)
{
    if (CPlayBack* self = static_cast<CPlayBack*>(context)) self->OnMediaData(payload, size, tag);
}

void CPlayBack::OnMediaData(const uint8_t* payload, uint32_t size, uint32_t tag)
{
    if (payload == nullptr || size < pbcmd::kMinPayload || size > pbcmd::kMaxPayload) return;
    if (tag == pbcmd::kTagPBVD)
        OnVideoData(payload, size);
    else if (tag == pbcmd::kTagPBAU)
        OnAudioData(payload, size);
}

void CPlayBack::OnVideoData(const uint8_t* payload, uint32_t size)
{
    if (!pbcmd::CheckPbVideo(payload, size)) {
        WriteLogEx(this, "CPlayBack: video payload of %u bytes does not hold its picture; dropped", size);
        return;
    }
    // The time base is in place before the frame can be taken from the queue.
    SetTimeBaseOnce(m_videoTimeBase, stream::GetU32(payload + stream::kVideoTimeStampOffset));
    VideoFrame* frame = m_queues.GetVideoBuffer();
    if (frame == nullptr) {
        WriteLogEx(this, "CPlayBack: no video frame free; picture of %u bytes dropped", size);
        return;
    }
    // The whole payload is the frame: header, packed time, picture.
    std::memcpy(reinterpret_cast<uint8_t*>(frame), payload, size);
    m_queues.PushVideo(frame);  // a refused frame is freed by the queue
}

void CPlayBack::OnAudioData(const uint8_t* payload, uint32_t size)
{
    if (size >= stream::kAudioTimeStampOffset + 4)
        SetTimeBaseOnce(m_audioTimeBase, stream::GetU32(payload + stream::kAudioTimeStampOffset));
    PushAudioData(payload, size);
}

// ---------------------------------------------------------------------- decode/display

bool CPlayBack::AcceptFrame(CPBNet* player, const VideoFrame& frame)
{
    if (stream::GetU32(frame.header) != pbcmd::kTagPBVD) return false;
    const uint32_t info = frame.VideoInfo();
    const uint32_t rate = uint32_t(VideoInfoRate(info)), sizeCode = uint32_t(VideoInfoSizeCode(info));
    return static_cast<CPlayBack*>(player)->ReportProgress(stream::GetU32(frame.extra), rate, sizeCode) != 0;
}

int CPlayBack::FrameSizeCode(CPBNet*, const VideoFrame& frame) { return VideoInfoSizeCode(frame.VideoInfo()); }

DWORD CPlayBack::PlayBackVideoDeliverFunc(CWorkThread* thread)
{
    static const DeliverSteps steps = {&CPlayBack::AcceptFrame, &CPlayBack::FrameSizeCode, false,
                                       kDirectEncodeCapacity};
    return RunDeliverLoop(thread, steps);
}

int CPlayBack::ReportProgress(uint32_t packedTime, uint32_t rateField, uint32_t sizeField)
{
    if (rateField == 0 && sizeField == 0) return 0;
    if (packedTime == m_lastPackedTime.load()) return 1;
    Report(PB_CODE_PLAYTIME, static_cast<int32_t>(packedTime));
    pbtime::LocalFields start;
    pbtime::ToLocalFields(m_startTime, start);  // failed fields are 0 and -1, as the report expects
    Report(PB_CODE_PROGRESS, pbtime::ProgressSeconds(start, pbtime::UnpackPlayTime(packedTime)));
    m_lastPackedTime = packedTime;
    return 1;
}
