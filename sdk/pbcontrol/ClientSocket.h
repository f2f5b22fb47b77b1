// The playback control connection: a link of the control-server player to the control server,
// of its own, carrying "Cap-CS" command XML in the library's frame layout. A receive thread
// hands every received message except keepalive answers to the owner's callback; a keepalive
// thread sends "9999" and closes a link whose answers stopped; a reconnect thread connects
// again while the link is down and then calls the owner back. The server can be reached
// directly or through a SOCKS5 proxy.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "FramedLink.h"
#include "MsgFrame.h"
#include "TickClock.h"

constexpr const char CMD_KEEPALIVE[] = "9999";
constexpr int32_t kKeepaliveId = 9999;

// Called on the receive thread for each received message except keepalive answers, with none of
// the connection's locks held. The message is freed when the call returns.
typedef void(__stdcall* PBRecvCallback)(void* owner, CommandMsg* msg);
// Called on the reconnect thread after each successful reconnect, with no lock held.
// Neither callback may call Stop or delete the connection: Stop waits for the calling thread.
typedef void(__stdcall* PBReConnectCallback)(void* owner);

// Connect settings, passed by value.
struct ProxyInfo {
    char proxyHost[100];
    int32_t proxyPort;
    int32_t proxyType;        // 0 direct connection, 5 SOCKS5; any other value is refused
    char proxyUser[100];
    char proxyPassword[100];
    int32_t reserved1;        // carried along, not read
    int32_t reserved2;
};

// The connection's clocks. The defaults are the protocol's values.
struct PlaybackLinkTimings {
    unsigned recvPollMs = 10;            // pause between two receive passes
    unsigned keepalivePeriodMs = 5000;   // keepalive period
    unsigned silenceCloseMs = 20000;     // no keepalive answer for this long: the link is closed
    unsigned reconnectPeriodMs = 5000;   // reconnect attempt period while the link is down
    unsigned connectTimeoutMs = 5000;    // longest wait for a server (or proxy) to accept
    unsigned sendTimeoutMs = 20000;      // longest wait for room in the socket to finish a frame
    unsigned proxyAnswerMs = 10000;      // longest wait for each answer of a proxy
    TickClock tick;                      // millisecond tick; empty: SystemTick
};

class CClientSocket : public CFramedLink {
public:
    static constexpr size_t kBufferSize = 3145728;  // receive, send and parse buffers
    static constexpr size_t kRecvChunk = CFramedLink::kRecvChunk;  // bytes asked for by one receive

    explicit CClientSocket(const PlaybackLinkTimings& timings = PlaybackLinkTimings());
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Starts Winsock 2.2 unless this object already did: 1 started, 0 Winsock refused.
    int InitWinsock();
    void SetOwner(void* owner) { m_owner = owner; }
    void SetRecvCallback(PBRecvCallback callback) { m_recvCallback = callback; }
    void SetReConnectCallback(PBReConnectCallback callback) { m_reconnectCallback = callback; }

    // Connects to host:port (directly, or through the proxy of the settings) and starts the
    // receive thread; with startThreads 1 also the keepalive and reconnect threads. 1 connected;
    // 0 when already connected, the host is not found, the connect or the proxy exchange failed,
    // the proxy type is neither 0 nor 5, or Stop is in progress.
    int Connect(const char* host, int port, ProxyInfo settings, int startThreads);
    // One direct TCP connection. 1, or 0 (already connected, not resolved, refused, timed out).
    int TcpConnect(const char* host, int port);
    // The SOCKS5 exchange on the connected socket (methods "none" and user name/password); the
    // target host must be a dotted decimal IPv4 address. 1, or 0 with LastError set.
    int ProxyConnect(const char* proxyHost, int proxyPort, const char* targetHost, int targetPort,
                     const char* user, const char* password);
    // Sends the message as one frame: the frame size when all of it went out, or -1 (not
    // connected, frame larger than the send buffer, socket failure). A frame that went out only
    // in part leaves the server's stream without a frame boundary, so the link is then closed.
    int Send(const CommandMsg& msg);
    // 1 if a connected socket was closed, else 0.
    int Close() override;
    // Ends the reconnect, keepalive and receive threads in this order, then Close's result.
    int Stop();

    bool IsConnected() const { return m_connected.load() != 0; }
    uint32_t KeepaliveTick() const { return m_keepaliveTick.load(); }
    std::string LastError() const;

private:
    static unsigned __stdcall RecvThreadProc(void* self);
    static unsigned __stdcall CheckProcessProc(void* self);
    static unsigned __stdcall ReConnectThreadProc(void* self);
    void RecvThread();
    void CheckProcess();
    void ReConnectThread();
    void ProcFrame(const uint8_t* frame, size_t size) override;
    void OnRecvBufferFull() override;
    void OnRecvNothing(int n) override;
    // Starts the thread unless it runs; false when it could not be started.
    bool StartThread(HANDLE* thread, HANDLE* event, unsigned(__stdcall* proc)(void*));
    // Reads exactly len bytes of a proxy answer within the proxy time limit.
    bool RecvExact(SOCKET s, uint8_t* data, size_t len);
    void SetLastError(const char* text);
    uint32_t Now() const;

    const PlaybackLinkTimings m_timings;

    std::atomic<PBRecvCallback> m_recvCallback{nullptr};
    std::atomic<PBReConnectCallback> m_reconnectCallback{nullptr};
    std::atomic<void*> m_owner{nullptr};

    std::atomic<uint32_t> m_keepaliveTick{0};
    std::string m_host;
    int m_port = 0;
    ProxyInfo m_settings;
    bool m_winsockStarted = false;

    HANDLE m_recvThread = nullptr;
    HANDLE m_keepaliveThread = nullptr;
    HANDLE m_reconnectThread = nullptr;
    HANDLE m_recvStop = nullptr;
    HANDLE m_reconnectStop = nullptr;
    HANDLE m_keepaliveStop = nullptr;

    mutable CLock m_errorLock;
    std::string m_lastError;
};
