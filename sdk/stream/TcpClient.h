// The stream transport: one TCP connection to a media or recording server per live view or
// playback data connection. Frames are MsgFrames (u32 length, type byte, payload, zero byte).
//
// Each CTcpClient owns an io_service and the one thread that runs it. Every operation on the
// socket and the watchdog timer runs on that thread: other threads post to it (connect,
// writes, close) and never touch an Asio object themselves. Flags that several threads read
// are atomic, and the write queue is bounded.
#pragma once
#include <boost/asio.hpp>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallerThread.h"
#include "RepeatedLogLine.h"
#include "StreamFormat.h"
#include "TickClock.h"

// payload: the frame's bytes after the type byte, size = body length - 2 (the type byte and the
// trailing zero are not passed); kind 1 when the payload begins with 'TCMD', else 2. The
// payload lies in the connection's receive area and is valid only during the call.
typedef void (__stdcall *TcpDataCallback)(const unsigned char* payload, uint32_t size, int kind, void* user);
// state 1: CTcpClient::Connect started a connection attempt; 0: CTcpClient::Disconnect closed it.
typedef void (__stdcall *TcpStateCallback)(uint8_t state, void* user);

// Timers and bounds of a connection; tests shorten them.
struct TcpTimings {
    uint32_t watchdogMs = 5000;     // period of the silence check
    uint32_t silenceMs = 15000;     // no frame header for this long: close and reconnect
    uint32_t connectWaitMs = 5000;  // WaitConnected
    uint32_t closeWaitMs = 5000;    // Disconnect waits this long for the I/O thread to close
    size_t maxQueuedPackets = 64;   // write queue bound (a stalled peer cannot grow it further)
};

// One framed message waiting to be written.
struct TcpPacket {
    std::vector<uint8_t> bytes;  // the whole frame, length word included
    uint32_t bodyLength = 0;     // bytes after the length word
};

class CTcpConnection {
public:
    typedef boost::asio::ip::tcp::endpoint Endpoint;

    CTcpConnection(boost::asio::io_service& io, void* user, TcpDataCallback callback, bool autoReconnect,
                   const TcpTimings& timings, TickClock clock);
    ~CTcpConnection();
    CTcpConnection(const CTcpConnection&) = delete;
    CTcpConnection& operator=(const CTcpConnection&) = delete;

    // ---- I/O thread only ----
    // Does nothing while connected. Otherwise empties the write queue and the receive area,
    // stores the values (kept for reconnects) and starts connecting to the endpoints in order.
    // freshSchedule (a start by the owner, not a watchdog reconnect): the watchdog's next
    // deadline is one period from now, whatever the schedule was before the idle time.
    void Connect(const std::vector<Endpoint>& endpoints, const std::string& openKey, const std::string& cameraId,
                 int openKind, bool freshSchedule);
    // Clears the connected flag, shuts the socket down and closes it.
    void Close();
    // Queues the hello (OpenInfo) built from the stored key and camera id, ahead of anything queued.
    void SendOpenInfo();
    void CancelWatchdog();

    // ---- any thread ----
    // Frames the payload (type 0) and queues it. False when the payload is empty or above
    // 104,598 bytes, or the write queue is full; true (and dropped) while not connected.
    bool Send(const void* payload, uint32_t len);
    // Queues a packet unless the connection is down or closing; the I/O thread writes it.
    bool QueueWrite(std::shared_ptr<TcpPacket> packet);
    // Waits for the end of the current connect attempt: 0 on time-out, else the connected flag.
    int WaitConnected();
    void ResetConnectEvent() { ResetEvent(m_connectEvent); }
    void SetClosing(bool closing) { m_closing = closing; }
    bool IsClosing() const { return m_closing.load(); }
    bool IsConnected() const { return m_connected.load(); }
    size_t QueuedPackets() const;
    // Diagnostics: watchdog runs and silence reconnects so far.
    uint32_t WatchdogRuns() const { return m_watchdogRuns.load(); }
    uint32_t Reconnects() const { return m_reconnects.load(); }

private:
    void StartConnect();
    void handle_connect(uint32_t gen, const boost::system::error_code& ec);
    void StartReadHeader();
    void handle_read_header(uint32_t gen, const boost::system::error_code& ec);
    void handle_read_body(uint32_t gen, const boost::system::error_code& ec);
    void StartWrite();
    void handle_write(uint32_t gen, const std::shared_ptr<TcpPacket>& packet, const boost::system::error_code& ec);
    void StartWatchdogWait();
    void OnTimer(uint32_t gen, const boost::system::error_code& ec);

    HANDLE m_connectEvent;
    const bool m_autoReconnect;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_closing{false};
    boost::asio::io_service& m_io;
    boost::asio::ip::tcp::socket socket_;
    uint8_t m_header[4];
    std::unique_ptr<uint8_t[]> m_body;  // stream::kMaxBody bytes
    uint32_t m_bodyLength = 0;
    mutable std::mutex m_writeLock;
    std::deque<std::shared_ptr<TcpPacket>> m_writeQueue;
    bool m_writing = false;  // a write is outstanding (I/O thread only)
    void* m_user;
    std::string m_openKey;
    std::string m_cameraId;
    int m_openKind = 1;
    std::vector<Endpoint> m_endpoints;
    TcpDataCallback m_dataCallback;
    boost::asio::deadline_timer m_timer;
    std::atomic<uint32_t> m_lastData{0};
    uint32_t m_gen = 0;  // counts connects; completions of an earlier one are ignored (I/O thread only)
    TcpTimings m_timings;
    TickClock m_clock;
    // A peer can send a too short body once per frame: the line is spaced out.
    CRepeatedLogLine m_shortBodyLine{"frame bodies without type and end byte", m_clock};
    std::atomic<uint32_t> m_watchdogRuns{0};
    std::atomic<uint32_t> m_reconnects{0};
};

class CTcpClient {
public:
    explicit CTcpClient(const TcpTimings& timings = TcpTimings(), TickClock clock = SystemTick);
    // Closes the connection and ends the I/O thread. On the I/O thread itself (a data callback
    // that destroys its owner), or while that thread runs the caller's code, the thread is not
    // waited for: it ends once the running handler returns, and the io_service and the
    // connection, which it shares, go with it.
    ~CTcpClient();
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // Stores the callbacks and the user value; the first call creates the connection (which keeps
    // the data callback, user value and auto-reconnect flag for its life) and the I/O thread.
    // A connection that is still open from an earlier Connect is disconnected first. Returns 1;
    // 0 (logged, and Connect fails) when the I/O thread cannot be started.
    int SetCallbacks(TcpDataCallback data, TcpStateCallback state, void* user, bool autoReconnect);
    // Stores the hello's open key and camera id and the open kind (2: no hello). False, with
    // both texts emptied, when a text does not fit its field (19 and 29 characters at most).
    bool SetOpenInfo(const char* openKey, const char* cameraId, int openKind);
    // Resolves host and port and starts connecting on the I/O thread; reports state 1.
    // False (nothing started, nothing reported) when the host cannot be resolved, the port is
    // outside 1 to 65535 or SetCallbacks was not called.
    bool Connect(const char* host, int port);
    bool Send(const void* payload, uint32_t len);
    int WaitConnected();
    // Closes the connection on the I/O thread (inline when called there) and reports state 0.
    void Disconnect();

    bool IsConnected() const;
    CTcpConnection* Connection() const;
    // Waits up to boundMs for a caller call in flight on the I/O thread (CallerThread).
    bool WaitCallerIdle(DWORD boundMs) { return m_ioThread.WaitCallerIdle(boundMs); }
    // True on the connection's I/O thread.
    bool OnIoThread() const { return m_ioThread.IsCurrent(); }

    // Resolves host:port to endpoints. Numeric addresses need no lookup; names are looked up
    // for the configured address families first and then for any, so that a machine whose
    // only interface is loopback still resolves "localhost".
    static bool Resolve(const char* host, int port, std::vector<CTcpConnection::Endpoint>& out, std::string& error);

    // What the client shares with its I/O thread: it lives until both are done with it, so a
    // client destroyed from inside one of its handlers never frees the io_service under it.
    struct Core {
        boost::asio::io_service io;
        std::unique_ptr<boost::asio::io_service::work> work;
        std::atomic<CTcpConnection*> connection{nullptr};  // owned
        std::atomic<uint32_t> session{0};  // a Disconnect voids connects posted before it
        ~Core() { delete connection.load(); }
    };

private:
    void DisconnectLocked();
    static void CloseOnIoThread(Core& core);
    static void IoThreadBody(void* context);

    std::shared_ptr<Core> m_core;
    CallerThread m_ioThread{"stream I/O"};
    int m_openKind = 1;
    char m_openKey[stream::kOpenKeySize];
    char m_cameraId[stream::kOpenCameraSize];
    std::atomic<void*> m_user{nullptr};
    TcpDataCallback m_dataCallback = nullptr;
    std::atomic<TcpStateCallback> m_stateCallback{nullptr};

    TcpTimings m_timings;
    TickClock m_clock;
    std::mutex m_apiLock;             // SetCallbacks, Connect, Disconnect from different threads
    std::atomic<bool> m_active{false};  // a Connect without its Disconnect
};
