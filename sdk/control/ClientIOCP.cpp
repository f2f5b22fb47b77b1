#include "ClientIOCP.h"

#include <process.h>

#include <cstring>
#include <exception>

#include "ConnectWithLimit.h"
#include "HostLookup.h"
#include "LogFile.h"
#include "SecureWipe.h"
#include "TickClock.h"
#include "UiSeam.h"

ClientIOCP::ClientIOCP(const ControlLinkTimings& timings)
    : CFramedLink(kBufferSize, timings.recvPollMs, timings.sendTimeoutMs, ""),
      m_timings(timings),
      m_noReceiverLine("messages without a receiver", timings.tick)
{
}

ClientIOCP::~ClientIOCP()
{
    BeginStopping();
    StopHeartbeatThread();
    StopRecvThread();
    Close();
    {
        std::lock_guard<std::mutex> lock(m_credentialLock);
        SecureWipe(m_userName);
        SecureWipe(m_password);
    }
}

uint32_t ClientIOCP::Now() const
{
    return m_timings.tick ? m_timings.tick() : static_cast<uint32_t>(GetTickCount());
}

int ClientIOCP::InitSocket(CommandMsgCallback callback, void* context)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    m_callback = callback;
    m_context = context;
    LockGuard lock(m_threadLock);
    if (m_recvStop == nullptr) m_recvStop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_heartbeatStop == nullptr) m_heartbeatStop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return 1;
}

int ClientIOCP::Resolve(const char* host, in_addr* address)
{
    // Bounded like the connect, for names and dotted addresses alike, and ended by a stop.
    const HostLookupResult r = LookupHost(host, m_timings.connectTimeoutMs, m_stopping, address);
    return r == kHostFound ? 1 : 0;
}

int ClientIOCP::Connect(const char* host, int port)
{
    if (m_connected && m_socket) return 2;
    if (host == nullptr) return 0;
    if (port < 0 || port > 65535) return WSAEINVAL;
    in_addr address;
    if (!Resolve(host, &address)) return 0;
    return ConnectResolved(host, address, port);
}

int ClientIOCP::ConnectResolved(const char* host, const in_addr& address, int port)
{
    if (m_connected && m_socket) return 2;
    if (port < 0 || port > 65535) return WSAEINVAL;
    // A server that never answers must not hold the caller (and the API lock) for the system's
    // own connect time-out. The socket comes back non-blocking.
    SOCKET s = INVALID_SOCKET;
    const int error = ConnectWithLimit(address, static_cast<uint16_t>(port), m_timings.connectTimeoutMs, &s);
    if (error == kConnectNoSocket) return 3;
    if (error == WSAETIMEDOUT)
        WriteLog("Connect: %s:%d did not accept within %u ms", host, port, m_timings.connectTimeoutMs);
    if (error != 0) return error > 3 ? error : WSAECONNREFUSED;
    AttachSocket(s);
    m_timeoutCmds.Clear();
    m_lastReplyTick = Now();
    return 1;
}

int ClientIOCP::Open(const char* host, int port)
{
    if (host == nullptr || port < 0 || port > 65535) return 0;
    // The lookup runs without the state lock: the heartbeat, sends and closes go on meanwhile.
    in_addr address{};
    const bool resolved = !IsConnected();
    if (resolved && !Resolve(host, &address)) return 0;
    LockGuard state(m_connLock);
    int r = 2;
    if (!(m_connected && m_socket)) r = resolved ? ConnectResolved(host, address, port) : 0;
    if (r != 1 && r != 2) return 0;
    LockGuard threads(m_threadLock);
    // No thread is started once Stop has begun, nor without its stop event (InitSocket).
    if (!m_stopping) {
        if (m_recvThread == nullptr && m_recvStop != nullptr) {
            m_recvThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RecvThreadProc, this, 0, nullptr));
            if (m_recvThread == nullptr) SdkMessageBox(nullptr, "创建命令接收线程失败", nullptr, MB_OK);
        }
        if (m_heartbeatThread == nullptr && m_heartbeatStop != nullptr) {
            m_heartbeatThread =
                reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, HeartbeatThreadProc, this, 0, nullptr));
            if (m_heartbeatThread == nullptr) SdkMessageBox(nullptr, "创建心跳检测线程失败", nullptr, MB_OK);
        }
    }
    return 1;
}

int ClientIOCP::Send(const CommandMsg& msg)
{
    LockGuard state(m_connLock);
    bool failed = false;
    size_t sent = 0;
    // The frame may carry the re-login key: it does not stay in memory.
    const int result = SendCommand(msg, true, "SEND FAILED", &failed, &sent);
    if (failed) WriteLog("SEND FAILED");
    if (failed && sent > 0) Close();
    return result;
}

int ClientIOCP::Close()
{
    LockGuard state(m_connLock);
    if (!ReleaseSocket()) return 0;
    m_lastReplyTick = 0;
    m_connected = 0;
    return 1;
}

int ClientIOCP::IsConnected()
{
    LockGuard state(m_connLock);
    return m_connected;
}

void ClientIOCP::StopRecvThread() { StopThread(&m_recvThread, &m_recvStop); }

void ClientIOCP::StopHeartbeatThread() { StopThread(&m_heartbeatThread, &m_heartbeatStop); }

int ClientIOCP::Stop()
{
    BeginStopping();
    OnStopping();
    StopHeartbeatThread();
    StopRecvThread();
    const int r = Close();
    m_stopping = false;
    return r;
}

// The threads' bodies end on an exception (out of memory, say) with a log line instead of
// taking the host process down; the link then stays as it was left, and a stop still ends it.
unsigned __stdcall ClientIOCP::RecvThreadProc(void* self)
{
    try {
        static_cast<ClientIOCP*>(self)->RecvThread();
    } catch (const std::exception& e) {
        WriteLog("RecvThread: ended by an error: %s", e.what());
        return 1;
    } catch (...) {
        WriteLog("RecvThread: ended by an unknown error");
        return 1;
    }
    return 0;
}

unsigned __stdcall ClientIOCP::HeartbeatThreadProc(void* self)
{
    try {
        static_cast<ClientIOCP*>(self)->HeartbeatThread();
    } catch (const std::exception& e) {
        WriteLog("HeartbeatThread: ended by an error: %s", e.what());
        return 1;
    } catch (...) {
        WriteLog("HeartbeatThread: ended by an unknown error");
        return 1;
    }
    return 0;
}

void ClientIOCP::RecvThread() { RecvLoop(m_recvStop); }

void ClientIOCP::OnRecvBufferFull()
{
    WriteLog("RecvThread: receive buffer full without a complete frame; link closed");
    m_recv.Reset();
    Close();
}

// No data, an error or a closed peer is nothing to do now: a silent link is the heartbeat's.

void ClientIOCP::ProcFrame(const uint8_t* frame, size_t size)
{
    // One message that cannot be handled (no memory left for it, a handler that throws) is
    // dropped; the link reads on.
    try {
        HandleFrame(frame, size);
    } catch (const std::exception& e) {
        WriteLog("ProcFrame: a message could not be handled (%s), dropped", e.what());
    } catch (...) {
        WriteLog("ProcFrame: a message could not be handled, dropped");
    }
}

void ClientIOCP::HandleFrame(const uint8_t* frame, size_t size)
{
    CommandMsg msg;
    const int parsed = ParseFrame(frame, size, &msg);
    if (m_timeoutCmds.Remove(msg.id, msg.name)) {
        WriteLog("命令名称：%s 超时，去掉服务器的回复包", msg.name.c_str());
        return;
    }
    if (msg.type == ROLE_CS && msg.name == CMD_HEARTBEAT) {
        m_lastReplyTick = Now();
        return;
    }
    if (msg.type == ROLE_CS || msg.type == ROLE_MASTER) {
        CommandMsgCallback callback = m_callback.load();
        if (callback) callback(&msg, m_context.load());
        return;
    }
    // A document that did not parse has been logged already.
    if (parsed) {
        m_noReceiverLine.Write("ProcFrame: message %d \"%s\" of type \"%s\" has no receiver, dropped",
                               static_cast<int>(msg.id), msg.name.c_str(), msg.type.c_str());
    }
}

void ClientIOCP::HeartbeatThread()
{
    // One heartbeat message, with one id, for as long as the thread runs.
    const CommandMsg heartbeat = CommandMsg::BuildHeartbeat();
    Send(heartbeat);
    for (;;) {
        if (WaitForSingleObject(m_heartbeatStop, m_timings.heartbeatPeriodMs) != WAIT_TIMEOUT) break;
        // A pass that fails (no memory for a reconnect, say) is logged; the next one tries again.
        try {
            if (!IsConnected() && !m_stopping) ReConnect();
            if (!CloseIfSilent()) Send(heartbeat);
        } catch (const std::exception& e) {
            WriteLog("HeartbeatThread: pass failed: %s", e.what());
        } catch (...) {
            WriteLog("HeartbeatThread: pass failed");
        }
    }
}

bool ClientIOCP::CloseIfSilent()
{
    // Under the state lock, which a connect holds from its socket to its first tick: the check
    // sees either no link or the new link with its fresh tick, never the new link with the
    // tick of the old one.
    LockGuard state(m_connLock);
    if (!m_connected) return false;
    if (TickDistance(Now(), m_lastReplyTick.load()) < m_timings.silenceCloseMs) return false;
    Close();
    return true;
}

void ClientIOCP::SetCredentials(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_credentialLock);
    SecureWipe(m_userName);
    SecureWipe(m_password);
    m_userName = user;
    m_password = password;
}

void ClientIOCP::SetUserName(const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_credentialLock);
    SecureWipe(m_userName);
    m_userName = user;
}

std::string ClientIOCP::UserName() const
{
    std::lock_guard<std::mutex> lock(m_credentialLock);
    return m_userName;
}

void ClientIOCP::GetCredentials(std::string* user, std::string* password) const
{
    std::lock_guard<std::mutex> lock(m_credentialLock);
    if (user) *user = m_userName;
    if (password) *password = m_password;
}
