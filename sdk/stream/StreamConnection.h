// A live view's link to the camera's media server: connects the view's TCP client with
// auto-reconnect and the hello, sends the view's commands (PTZ, talk on and off), and hands
// every received payload to the stream intake, which acts on notices and queues the frames.
#pragma once
#include "TcpClient.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Lock.h"
#include "RealPlayInfo.h"
#include "StreamIntake.h"

class CStreamConnection {
public:
    // info: the view's parameters (not owned). timings: the transport's timers; talkWaitMs: how
    // long RequestTalk waits for the server's answer.
    explicit CStreamConnection(RealPlayInfo* info, const TcpTimings& timings = TcpTimings(),
                               DWORD talkWaitMs = 5000);
    ~CStreamConnection();
    CStreamConnection(const CStreamConnection&) = delete;
    CStreamConnection& operator=(const CStreamConnection&) = delete;

    // 1: connecting (frames flow once the server sends them); -2: no host, a port of 0 or less,
    // or an open key or camera id too long for the hello; -6: the connection cannot be made
    // (for example a host that does not resolve).
    int Connect();
    // Closes the connection and resets the parameters (RealPlayInfo::ResetParameters; the
    // in-use flag is the view's).
    void Disconnect();
    bool Send(const void* payload, uint32_t length);
    // 'TCMD' kind 5 with the three values in argument order; false unless the view is in use.
    bool SendPtz(uint8_t a, uint8_t b, uint8_t c);
    // Asks the server to switch talk on (1) or off (0) and waits for its answer:
    // 1 when accepted (status 1 or 3), 0 after a message box otherwise.
    int RequestTalk(int on);

    // The transport's callbacks (context: this connection).
    static void __stdcall OnRecv(const unsigned char* payload, uint32_t size, int kind, void* context);
    static void __stdcall OnState(uint8_t state, void* context);

    IntakeResult ProcCtrlMsg(const uint8_t* payload, uint32_t size) { return m_intake.ProcCtrlMsg(payload, size); }
    IntakeResult ProcNotice(const uint8_t* payload, uint32_t size) { return m_intake.ProcNotice(payload, size); }
    IntakeResult ProcMediaData(const uint8_t* payload, uint32_t size) { return m_intake.ProcMediaData(payload, size); }

    // The TCP client, for the talk audio of the view's audio source.
    CTcpClient& GetTcpClient() { return *m_client; }
    bool KeyGateOpen() const { return m_intake.KeyGateOpen(); }
    uint8_t TalkStatus() const { return m_talkStatus.load(); }

private:
    void OnTalkStatus(uint8_t status);

    RealPlayInfo* m_info;
    CStreamIntake m_intake;  // holds the key-frame flag of the current connect
    CLock m_lock;
    std::unique_ptr<CTcpClient> m_client;  // owned; ends before the intake and the event
    HANDLE m_talkEvent;
    std::mutex m_talkLock;  // a talk answer's status and signal vs. a request's reset of both
    std::atomic<uint8_t> m_talkStatus{0};
    DWORD m_talkWaitMs;
};
