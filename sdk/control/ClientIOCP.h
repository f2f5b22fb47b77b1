// The TCP client of the control protocol: one socket to a master server or the control
// server, framed command XML both ways, a receive thread that hands every parsed message to the
// owner's callback, and a heartbeat thread that keeps the link alive, closes a silent link and
// calls the reconnect hook while the link is down.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "FramedLink.h"
#include "MsgFrame.h"
#include "RepeatedLogLine.h"
#include "TimeoutCmdMap.h"

// Called on the receive thread for each message of type "View-CS" or "View-Mater", with none of
// the connection's locks held. The message is freed when the call returns.
typedef int(__stdcall* CommandMsgCallback)(CommandMsg* msg, void* context);

// The connection's clocks. The defaults are the protocol's values.
struct ControlLinkTimings {
    unsigned recvPollMs = 10;           // pause between two receive passes
    unsigned heartbeatPeriodMs = 20000; // heartbeat and reconnect period
    unsigned silenceCloseMs = 60000;    // no heartbeat reply for this long: the link is closed
    unsigned sendTimeoutMs = 20000;     // longest wait for room in the socket to finish a frame
    unsigned connectTimeoutMs = 5000;   // longest wait for a server to accept the connection
    std::function<uint32_t()> tick;     // millisecond tick; empty: GetTickCount
};

class ClientIOCP : public CFramedLink {
public:
    static constexpr size_t kBufferSize = 1024000;  // receive, send and parse buffers
    static constexpr size_t kRecvChunk = CFramedLink::kRecvChunk;  // bytes asked for by one receive

    explicit ClientIOCP(const ControlLinkTimings& timings = ControlLinkTimings());
    virtual ~ClientIOCP();
    ClientIOCP(const ClientIOCP&) = delete;
    ClientIOCP& operator=(const ClientIOCP&) = delete;

    // Starts Winsock 2.2 (0 when it cannot start), stores the callback and its context and makes
    // the threads' stop events; 1 otherwise.
    int InitSocket(CommandMsgCallback callback, void* context);
    // Connects; to be called with the state lock held (Open does, after a lookup without the
    // lock). 1 connected, 2 already connected, 0 host not resolved (within connectTimeoutMs, or a
    // stop began), 3 no socket, otherwise the Winsock error of the connect.
    int Connect(const char* host, int port);
    // Connect under the state lock; on 1 or 2 starts the threads that do not run yet; 1, else 0.
    int Open(const char* host, int port);
    // Sends the message as one frame. Returns the frame size when all of it went out, or -1:
    // not connected, the frame does not fit the send buffer, or the socket failed. A frame that
    // went out only in part leaves the peer's stream without a frame boundary, so the link is
    // then closed.
    int Send(const CommandMsg& msg);
    // 1 when a connected socket was closed, 0 when there was none.
    int Close() override;
    int IsConnected();
    void StopRecvThread();
    void StopHeartbeatThread();
    // Ends both threads (the heartbeat thread first, so that a reconnect in progress cannot
    // start a receive thread again), then closes; returns Close's result.
    int Stop();

    // Called by the heartbeat thread while the link is down.
    virtual void ReConnect() {}

    CTimeoutCmdMap& TimeoutCmds() { return m_timeoutCmds; }
    uint32_t LastReplyTick() const { return m_lastReplyTick.load(); }

protected:
    // Called once when Stop begins, before the threads are waited for: the owner ends its waits.
    virtual void OnStopping() {}
    bool IsStopping() const { return m_stopping.load(); }
    const std::atomic<bool>& StoppingFlag() const { return m_stopping; }
    uint32_t Now() const;

    // The user name and password kept for logging in again.
    void SetCredentials(const std::string& user, const std::string& password);
    void SetUserName(const std::string& user);
    std::string UserName() const;
    void GetCredentials(std::string* user, std::string* password) const;

private:
    // Looks host up within connectTimeoutMs (ended early by a stop); 1 with the address, or 0.
    int Resolve(const char* host, in_addr* address);
    // Connect to an address looked up before; host only names it in the log.
    int ConnectResolved(const char* host, const in_addr& address, int port);
    // With the state lock: closes a connected link whose last heartbeat answer is
    // silenceCloseMs or more old. True when it closed it.
    bool CloseIfSilent();
    static unsigned __stdcall RecvThreadProc(void* self);
    static unsigned __stdcall HeartbeatThreadProc(void* self);
    void RecvThread();
    void HeartbeatThread();
    void ProcFrame(const uint8_t* frame, size_t size) override;
    void HandleFrame(const uint8_t* frame, size_t size);
    void OnRecvBufferFull() override;

    const ControlLinkTimings m_timings;
    CTimeoutCmdMap m_timeoutCmds;
    CRepeatedLogLine m_noReceiverLine;  // "has no receiver": a peer can cause it once per message

    std::atomic<uint32_t> m_lastReplyTick{0};

    mutable std::mutex m_credentialLock;
    std::string m_userName;
    std::string m_password;

    std::atomic<CommandMsgCallback> m_callback{nullptr};
    std::atomic<void*> m_context{nullptr};

    HANDLE m_recvThread = nullptr;
    HANDLE m_heartbeatThread = nullptr;
    HANDLE m_recvStop = nullptr;
    HANDLE m_heartbeatStop = nullptr;
};
