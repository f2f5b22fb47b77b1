#include "ClientSocket.h"

#include <process.h>

#include <cstring>

#include "ConnectWithLimit.h"
#include "LogFile.h"
#include "SecureWipe.h"

namespace {

constexpr size_t kProxyAnswerSize = 600;

// Waits until the socket is readable; false when ms passed first or the wait failed.
bool WaitReadable(SOCKET s, unsigned ms)
{
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(s, &set);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    const int n = select(0, &set, nullptr, &failed, &tv);
    return n > 0 && FD_ISSET(s, &set);
}

}  // namespace

CClientSocket::CClientSocket(const PlaybackLinkTimings& timings)
    : CFramedLink(kBufferSize, timings.recvPollMs, timings.sendTimeoutMs, "CClientSocket::"), m_timings(timings)
{
    std::memset(&m_settings, 0, sizeof m_settings);
}

CClientSocket::~CClientSocket()
{
    // No callback may reach the owner once its link is being destroyed.
    m_recvCallback = nullptr;
    m_reconnectCallback = nullptr;
    Stop();
    // The proxy password is not left behind in freed memory.
    SecureWipe(&m_settings, sizeof m_settings);
    if (m_winsockStarted) WSACleanup();
}

uint32_t CClientSocket::Now() const { return m_timings.tick ? m_timings.tick() : SystemTick(); }

int CClientSocket::InitWinsock()
{
    if (m_winsockStarted) return 1;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    m_winsockStarted = true;
    return 1;
}

std::string CClientSocket::LastError() const
{
    LockGuard lock(m_errorLock);
    return m_lastError;
}

void CClientSocket::SetLastError(const char* text)
{
    LockGuard lock(m_errorLock);
    m_lastError = text;
}

bool CClientSocket::StartThread(HANDLE* thread, HANDLE* event, unsigned(__stdcall* proc)(void*))
{
    if (*thread != nullptr) return true;
    if (*event == nullptr) *event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (*event == nullptr) return false;
    *thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, proc, this, 0, nullptr));
    return *thread != nullptr;
}

int CClientSocket::Connect(const char* host, int port, ProxyInfo settings, int startThreads)
{
    LockGuard conn(m_connLock);
    if (m_stopping) return 0;
    m_host = host ? host : "";
    m_port = port;
    m_settings = settings;
    settings.proxyHost[sizeof settings.proxyHost - 1] = 0;
    settings.proxyUser[sizeof settings.proxyUser - 1] = 0;
    settings.proxyPassword[sizeof settings.proxyPassword - 1] = 0;

    if (settings.proxyType == 0) {
        if (!TcpConnect(host, port)) return 0;
    } else if (settings.proxyType == 5) {
        if (!TcpConnect(settings.proxyHost, settings.proxyPort)) return 0;
        const int ok = ProxyConnect(settings.proxyHost, settings.proxyPort, host, port, settings.proxyUser,
                                    settings.proxyPassword);
        if (!ok) {
            WriteLog("CClientSocket::Connect: proxy %s:%d: %s", settings.proxyHost, settings.proxyPort,
                     LastError().c_str());
            Close();
            return 0;
        }
    } else {
        WriteLog("CClientSocket::Connect: proxy type %d is not supported", static_cast<int>(settings.proxyType));
        return 0;
    }
    SecureWipe(settings.proxyPassword, sizeof settings.proxyPassword);

    LockGuard threads(m_threadLock);
    // Once Stop has begun no thread is started again.
    if (m_stopping) return 1;
    if (!StartThread(&m_recvThread, &m_recvStop, RecvThreadProc))
        WriteLog("CClientSocket::Connect: the receive thread could not be started");
    if (startThreads != 1) return 1;
    if (!StartThread(&m_keepaliveThread, &m_keepaliveStop, CheckProcessProc))
        WriteLog("CClientSocket::Connect: the keepalive thread could not be started");
    if (!StartThread(&m_reconnectThread, &m_reconnectStop, ReConnectThreadProc))
        WriteLog("CClientSocket::Connect: the reconnect thread could not be started");
    return 1;
}

int CClientSocket::TcpConnect(const char* host, int port)
{
    LockGuard conn(m_connLock);
    if (m_connected && m_socket) return 0;
    if (host == nullptr || port < 0 || port > 65535) return 0;
    hostent* he = gethostbyname(host);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
        return 0;
    in_addr address;
    std::memcpy(&address, he->h_addr_list[0], sizeof address);
    // A server that never answers cannot hold the connection lock (and Stop) for the system's own
    // connect time-out. The socket comes back non-blocking.
    SOCKET s = INVALID_SOCKET;
    if (ConnectWithLimit(address, static_cast<uint16_t>(port), m_timings.connectTimeoutMs, &s) != 0) return 0;
    AttachSocket(s);
    m_keepaliveTick = Now();
    return 1;
}

bool CClientSocket::RecvExact(SOCKET s, uint8_t* data, size_t len)
{
    const uint32_t start = SystemTick();
    size_t got = 0;
    while (got < len) {
        const uint32_t waited = SystemTick() - start;
        if (waited >= m_timings.proxyAnswerMs) return false;
        if (!WaitReadable(s, m_timings.proxyAnswerMs - waited)) return false;
        const int n = recv(s, reinterpret_cast<char*>(data) + got, static_cast<int>(len - got), 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
    }
    return true;
}

int CClientSocket::ProxyConnect(const char* proxyHost, int proxyPort, const char* targetHost, int targetPort,
                                const char* user, const char* password)
{
    (void)proxyHost;
    (void)proxyPort;
    static const char kNoIdentifier[] = "get the identifier fail!";
    static const char kBadLogin[] = "username or password is wrong!";
    static const char kNoTarget[] = "connect goal server fail through proxy server!";
    LockGuard conn(m_connLock);
    if (!m_connected || !m_socket) {
        SetLastError(kNoIdentifier);
        return 0;
    }
    const SOCKET s = m_socket;
    uint8_t answer[kProxyAnswerSize];
    size_t sent = 0;

    std::memset(answer, 0, sizeof answer);
    const uint8_t hello[4] = {0x05, 0x02, 0x00, 0x02};
    if (SendAll(s, hello, sizeof hello, &sent) < 0 || !RecvExact(s, answer, 2) || answer[0] != 0x05) {
        SetLastError(kNoIdentifier);
        return 0;
    }
    if (answer[1] == 0x02) {
        const size_t userLen = user ? std::strlen(user) : 0;
        const size_t passLen = password ? std::strlen(password) : 0;
        // Each length travels in one byte.
        if (userLen > 255 || passLen > 255) {
            SetLastError(kBadLogin);
            return 0;
        }
        std::vector<uint8_t> login;
        login.push_back(0x01);
        login.push_back(static_cast<uint8_t>(userLen));
        login.insert(login.end(), user, user + userLen);
        login.push_back(static_cast<uint8_t>(passLen));
        login.insert(login.end(), password, password + passLen);
        sent = 0;
        const int r = SendAll(s, login.data(), login.size(), &sent);
        SecureWipe(login.data(), login.size());
        std::memset(answer, 0, sizeof answer);
        if (r < 0 || !RecvExact(s, answer, 2) || answer[0] != 0x01 || answer[1] != 0x00) {
            SetLastError(kBadLogin);
            return 0;
        }
    } else if (answer[1] != 0x00) {
        SetLastError(kNoIdentifier);
        return 0;
    }

    const unsigned long target = targetHost ? inet_addr(targetHost) : INADDR_NONE;
    if (target == INADDR_NONE || targetPort < 0 || targetPort > 65535) {
        SetLastError(kNoTarget);
        return 0;
    }
    uint8_t request[10] = {0x05, 0x01, 0x00, 0x01};
    std::memcpy(request + 4, &target, 4);  // already in network byte order
    const u_short port = htons(static_cast<u_short>(targetPort));
    std::memcpy(request + 8, &port, 2);
    sent = 0;
    std::memset(answer, 0, sizeof answer);
    // The reply: version, status, reserved, address type, then the bound address as that type
    // says (4 bytes IPv4, a length byte and a name, 16 bytes IPv6) and the port.
    if (SendAll(s, request, sizeof request, &sent) < 0 || !RecvExact(s, answer, 4) || answer[0] != 0x05 ||
        answer[1] != 0x00) {
        SetLastError(kNoTarget);
        return 0;
    }
    size_t rest = 0, at = 4;
    if (answer[3] == 0x01) {
        rest = 4 + 2;
    } else if (answer[3] == 0x04) {
        rest = 16 + 2;
    } else if (answer[3] == 0x03) {
        if (!RecvExact(s, answer + 4, 1)) {
            SetLastError(kNoTarget);
            return 0;
        }
        rest = size_t(answer[4]) + 2;
        at = 5;
    } else {
        WriteLog("CClientSocket: proxy reply with address type %u; refused", static_cast<unsigned>(answer[3]));
        SetLastError(kNoTarget);
        return 0;
    }
    if (!RecvExact(s, answer + at, rest)) {
        SetLastError(kNoTarget);
        return 0;
    }
    return 1;
}

int CClientSocket::Send(const CommandMsg& msg)
{
    LockGuard conn(m_connLock);
    bool failed = false;
    size_t sent = 0;
    const int result = SendCommand(msg, false, "CClientSocket::Send", &failed, &sent);
    if (failed && sent > 0) {
        WriteLog("CClientSocket::Send: frame cut off after part of it was sent; link closed");
        Close();
    }
    return result;
}

int CClientSocket::Close()
{
    LockGuard conn(m_connLock);
    if (!ReleaseSocket()) return 0;
    m_connected = 0;
    m_keepaliveTick = 0;
    return 1;
}

int CClientSocket::Stop()
{
    BeginStopping();
    StopThread(&m_reconnectThread, &m_reconnectStop);
    StopThread(&m_keepaliveThread, &m_keepaliveStop);
    StopThread(&m_recvThread, &m_recvStop);
    const int r = Close();
    m_stopping = false;
    return r;
}

unsigned __stdcall CClientSocket::RecvThreadProc(void* self)
{
    static_cast<CClientSocket*>(self)->RecvThread();
    return 0;
}

unsigned __stdcall CClientSocket::CheckProcessProc(void* self)
{
    static_cast<CClientSocket*>(self)->CheckProcess();
    return 0;
}

unsigned __stdcall CClientSocket::ReConnectThreadProc(void* self)
{
    static_cast<CClientSocket*>(self)->ReConnectThread();
    return 0;
}

void CClientSocket::RecvThread() { RecvLoop(m_recvStop); }

// The reader always has room: complete frames are taken out at once and a frame longer than
// the buffer is refused by its length field, so nothing is dropped; should it ever be full,
// the link is closed.
void CClientSocket::OnRecvBufferFull() { Close(); }

void CClientSocket::OnRecvNothing(int n)
{
    if (n == 0) {
        // The server closed the link: the reconnect thread brings up a new one.
        Close();
        return;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) Close();
}

void CClientSocket::ProcFrame(const uint8_t* frame, size_t size)
{
    CommandMsg msg;
    const int parsed = ParseFrame(frame, size, &msg);
    // A document that did not parse has been logged by the parser.
    if (!parsed) return;
    if (msg.name == CMD_KEEPALIVE) {
        m_keepaliveTick = Now();
        return;
    }
    PBRecvCallback callback = m_recvCallback.load();
    if (callback) callback(m_owner.load(), &msg);
}

void CClientSocket::CheckProcess()
{
    // One keepalive message for as long as the thread runs.
    CommandMsg keepalive;
    keepalive.id = kKeepaliveId;
    keepalive.name = CMD_KEEPALIVE;
    keepalive.type = ROLE_PLAYBACK;
    Send(keepalive);
    for (;;) {
        if (WaitForSingleObject(m_keepaliveStop, m_timings.keepalivePeriodMs) != WAIT_TIMEOUT) break;
        if (!m_connected) continue;
        Send(keepalive);
        if (TickDistance(Now(), m_keepaliveTick.load()) >= m_timings.silenceCloseMs) {
            WriteLog("CClientSocket::CheckProcess: no keepalive answer for %u ms; link closed",
                     m_timings.silenceCloseMs);
            Close();
        }
    }
}

void CClientSocket::ReConnectThread()
{
    for (;;) {
        if (WaitForSingleObject(m_reconnectStop, m_timings.reconnectPeriodMs) != WAIT_TIMEOUT) break;
        if (m_stopping) break;
        std::string host;
        int port = 0;
        ProxyInfo settings;
        {
            LockGuard conn(m_connLock);
            if (m_connected) continue;
            host = m_host;
            port = m_port;
            settings = m_settings;
        }
        const int r = Connect(host.c_str(), port, settings, 1);
        SecureWipe(&settings, sizeof settings);
        if (r == 1) {
            WriteLog("CClientSocket::ReConnectThread: reconnected to %s:%d", host.c_str(), port);
            PBReConnectCallback callback = m_reconnectCallback.load();
            if (callback) callback(m_owner.load());
        }
    }
}
