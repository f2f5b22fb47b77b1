#include "StreamConnection.h"

#include <stdexcept>

#include "LogFile.h"
#include "UiSeam.h"

CStreamConnection::CStreamConnection(RealPlayInfo* info, const TcpTimings& timings, DWORD talkWaitMs)
    : m_info(info),
      m_intake(info),
      m_client(new CTcpClient(timings, info ? info->Clock() : TickClock(SystemTick))),
      m_talkEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_talkWaitMs(talkWaitMs)
{
    if (m_talkEvent == nullptr) throw std::runtime_error("CStreamConnection: no talk event");
    m_intake.SetTalkSink([this](uint8_t status) { OnTalkStatus(status); });
}

CStreamConnection::~CStreamConnection()
{
    { LockGuard wait(m_lock); }
    // The client closes the connection and ends its I/O thread first: no callback can then
    // reach the intake or the talk event.
    m_client.reset();
    CloseHandle(m_talkEvent);
}

int CStreamConnection::Connect()
{
    LockGuard lock(m_lock);
    int result = 1;
    if (m_info == nullptr || m_info->host[0] == 0 || m_info->port.load() <= 0) {
        result = -2;
    } else {
        m_client->SetCallbacks(&CStreamConnection::OnRecv, &CStreamConnection::OnState, this, true);
        if (!m_client->SetOpenInfo(m_info->openKey, m_info->cameraId, 1)) {
            result = -2;
        } else {
            // The gate closes before the first byte of the new connection can arrive.
            m_intake.ResetKeyGate();
            if (!m_client->Connect(m_info->host, m_info->port.load())) {
                m_client->Disconnect();
                result = -6;
            }
        }
    }
    return result;
}

void CStreamConnection::Disconnect()
{
    LockGuard lock(m_lock);
    m_intake.ResetKeyGate();
    m_client->Disconnect();
    if (m_info) m_info->ResetParameters();
}

bool CStreamConnection::Send(const void* payload, uint32_t length) { return m_client->Send(payload, length); }

bool CStreamConnection::SendPtz(uint8_t a, uint8_t b, uint8_t c)
{
    if (m_info == nullptr || m_info->inUse.load() == 0) return false;
    uint8_t cmd[stream::kPtzSize];
    stream::PutU32(cmd, stream::kTagCommand);
    cmd[4] = stream::kKindPtz;
    cmd[5] = a;
    cmd[6] = b;
    cmd[7] = c;
    return m_client->Send(cmd, sizeof cmd);
}

void CStreamConnection::OnTalkStatus(uint8_t status)
{
    // The status and its signal go together: a request that resets them cannot come between
    // the two and then be woken by an answer that was not its own.
    std::lock_guard<std::mutex> g(m_talkLock);
    m_talkStatus = status;
    SetEvent(m_talkEvent);
}

int CStreamConnection::RequestTalk(int on)
{
    uint8_t cmd[stream::kTalkSize];
    stream::PutU32(cmd, stream::kTagCommand);
    cmd[4] = stream::kKindTalk;
    stream::PutU32(cmd + 5, on ? 1u : 0u);
    // Only an answer to this request counts: a talk notice that came while nobody waited (the
    // late answer to a request that timed out, or an unsolicited one) is forgotten here.
    {
        std::lock_guard<std::mutex> g(m_talkLock);
        ResetEvent(m_talkEvent);
        m_talkStatus = 0;
    }
    m_client->Send(cmd, sizeof cmd);
    if (WaitForSingleObject(m_talkEvent, m_talkWaitMs) != WAIT_OBJECT_0) {
        SdkMessageBox(nullptr, "请求超时,请确认与服务器的连接", nullptr, MB_OK);
        return 0;
    }
    const uint8_t status = m_talkStatus.load();
    if (status == 1 || status == 3) {
        m_talkStatus = 0;
        return 1;
    }
    if (status == 2) {
        SdkMessageBox(nullptr, "音频连接失败，该客户已有连接", nullptr, MB_OK);
        m_talkStatus = 0;
        return 0;
    }
    SdkMessageBox(nullptr, "音频连接返回信息错误", nullptr, MB_OK);
    return 0;
}

void __stdcall CStreamConnection::OnRecv(const unsigned char* payload, uint32_t size, int kind, void* context)
{
    CStreamConnection* self = static_cast<CStreamConnection*>(context);
    if (self == nullptr) return;
    self->m_intake.OnPayload(payload, size, kind);
}

void __stdcall CStreamConnection::OnState(uint8_t, void*)
{
    // A view judges its start by the first key frame, not by these states.
}
