// The part of a framed command XML client link that every such link has: the socket and its
// bookkeeping (connected flag, link generation, the locks around sending and the receive
// thread's use of the socket), the receive loop that cuts the byte stream into frames, sending
// of one whole frame, and ending a thread by its stop event. Each link adds its own threads,
// connect, timers and the handling of the messages received.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandMsg.h"
#include "Lock.h"
#include "MsgFrame.h"
#include "RepeatedLogLine.h"

class CFramedLink {
public:
    static constexpr size_t kRecvChunk = 2048;  // bytes asked for by one receive

    CFramedLink(const CFramedLink&) = delete;
    CFramedLink& operator=(const CFramedLink&) = delete;

protected:
    // bufferSize: receive, send and parse buffers; recvPollMs: pause between two receive
    // passes; sendTimeoutMs: longest wait for room in the socket to finish a frame; logName:
    // put in front of the receive loop's log lines.
    CFramedLink(size_t bufferSize, unsigned recvPollMs, unsigned sendTimeoutMs, const char* logName);
    // The owner has ended its threads and closed the socket before.
    virtual ~CFramedLink();

    // Closes the link; called by the receive loop when the stream cannot be read on.
    virtual int Close() = 0;
    // Handles one complete frame (header included); called on the receive thread.
    virtual void ProcFrame(const uint8_t* frame, size_t size) = 0;
    // The receive buffer is full without a complete frame.
    virtual void OnRecvBufferFull() {}
    // A receive gave n <= 0 (no data, an error or a closed peer); WSAGetLastError is still
    // that of the receive.
    virtual void OnRecvNothing(int n) { (void)n; }

    // Runs the receive loop until stopEvent is signalled.
    void RecvLoop(HANDLE stopEvent);
    // Copies the frame into the parse buffer (zeros behind it) and parses its XML into msg:
    // XmlToCommandMsg's result.
    int ParseFrame(const uint8_t* frame, size_t size, CommandMsg* msg);
    // Sends the message as one frame, with the connection lock held. The frame size, or -1:
    // not connected, the frame does not fit the send buffer (logged as "<logName>: a frame of
    // N bytes does not fit the send buffer"), or the socket failed (*failed set, *sent bytes
    // went out). wipe: the XML text and the frame in the send buffer are zeroed afterwards.
    int SendCommand(const CommandMsg& msg, bool wipe, const char* logName, bool* failed, size_t* sent);
    // Sends len bytes, waiting for room when the socket is full. Bytes sent, or -1.
    int SendAll(SOCKET s, const uint8_t* data, size_t len, size_t* sent);
    // Signals the thread's stop event, waits for the thread without the thread lock, and closes
    // and forgets both handles.
    void StopThread(HANDLE* thread, HANDLE* event);
    // Takes a connected socket as the link's socket (a new link generation) and marks the link
    // connected.
    void AttachSocket(SOCKET s);
    // With the connection lock held: shuts down and closes a connected socket (the connected
    // flag is the caller's to clear); false when there was none.
    bool ReleaseSocket();
    // Marks Stop as begun, under the thread lock.
    void BeginStopping();

    msgframe::FrameReader m_recv;        // receive thread only
    std::vector<uint8_t> m_sendBuffer;
    int m_sendLength = 0;
    CLock m_sendLock;
    std::vector<uint8_t> m_parseBuffer;  // the frame being parsed, zeros behind it
    size_t m_parseLength = 0;
    CLock m_parseLock;

    SOCKET m_socket = 0;                 // written under the connection and socket-use locks
    std::atomic<int> m_connected{0};
    std::atomic<uint32_t> m_linkGeneration{0};  // counts successful connects
    CLock m_connLock;         // socket, connected flag, connecting, sending, closing
    CLock m_socketUseLock;    // the receive thread's use of the socket vs. its close
    CLock m_threadLock;
    std::atomic<bool> m_stopping{false};

private:
    // Hands on every complete frame held; closes the link on a length that cannot be framed.
    void TakeFrames();

    // Written at most once per interval: a peer can cause it once per receive.
    CRepeatedLogLine m_partialFrameLine{"receives that end inside a frame"};
    const size_t m_bufferSize;
    const unsigned m_recvPollMs;
    const unsigned m_sendTimeoutMs;
    const char* const m_logName;
};
