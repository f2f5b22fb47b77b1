/*
 * Carries command XML over one TCP socket as framed messages. SendCommand packs a message into the
 * shared send buffer and SendAll writes it out; RecvLoop reads bytes into m_recv, and TakeFrames
 * cuts them into frames for ProcFrame. AttachSocket and ReleaseSocket change m_socket under
 * m_socketUseLock, which RecvLoop holds during recv, so the socket is not closed in the middle of
 * a receive.
 */
#include "FramedLink.h"

#include <cstring>

#include "LogFile.h"
#include "SecureWipe.h"

namespace {

constexpr size_t kParsePadding = 8;  // zeros behind the frame being parsed

}  // namespace

// logName is kept as a pointer, not copied, so the string has to outlive the link.
CFramedLink::CFramedLink(size_t bufferSize, unsigned recvPollMs, unsigned sendTimeoutMs, const char* logName)
    : m_recv(bufferSize),
      m_sendBuffer(bufferSize, 0),
      m_parseBuffer(bufferSize + kParsePadding, 0),
      m_bufferSize(bufferSize),
      m_recvPollMs(recvPollMs),
      m_sendTimeoutMs(sendTimeoutMs),
      m_logName(logName ? logName : "")
{
}

CFramedLink::~CFramedLink() = default;

void CFramedLink::BeginStopping()
{
    LockGuard lock(m_threadLock);
    m_stopping = true;
}

void CFramedLink::AttachSocket(SOCKET s)
{
    {
        LockGuard use(m_socketUseLock);
        m_socket = s;
        // Raised in the same locked step as the socket, so RecvLoop cannot pair the new socket
        // with the old generation.
        ++m_linkGeneration;
    }
    m_connected = 1;
}

bool CFramedLink::ReleaseSocket()
{
    if (!m_connected || !m_socket) return false;
    shutdown(m_socket, SD_BOTH);
    LockGuard use(m_socketUseLock);
    closesocket(m_socket);
    m_socket = 0;
    return true;
}

// The time limit runs from the start of the frame and is not restarted by progress: with 3000 ms
// allowed and 1250 used, select waits at most 1750 ms, passed as 1 s and 750000 µs. *sent is also
// the starting offset, so it has to be 0 on entry for a new frame.
int CFramedLink::SendAll(SOCKET s, const uint8_t* data, size_t len, size_t* sent)
{
    const DWORD start = GetTickCount();
    while (*sent < len) {
        const int n = send(s, reinterpret_cast<const char*>(data) + *sent, static_cast<int>(len - *sent), 0);
        if (n > 0) {
            *sent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            // Unsigned subtraction stays right when GetTickCount wraps to 0.
            const DWORD waited = GetTickCount() - start;
            if (waited >= m_sendTimeoutMs) return -1;
            const DWORD left = m_sendTimeoutMs - waited;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(s, &writable);
            timeval tv;
            tv.tv_sec = static_cast<long>(left / 1000);
            tv.tv_usec = static_cast<long>((left % 1000) * 1000);
            select(0, nullptr, &writable, nullptr, &tv);
            continue;
        }
        return -1;
    }
    return static_cast<int>(len);
}

int CFramedLink::SendCommand(const CommandMsg& msg, bool wipe, const char* logName, bool* failed, size_t* sent)
{
    *failed = false;
    *sent = 0;
    if (!m_connected || !m_socket) return -1;
    // The XML is built before m_sendLock is taken, since it is local; the lock is then held until
    // SendAll returns, so two frames cannot mix in the buffer or on the wire.
    std::string text;
    CommandMsgToXml(msg, text);
    int result = -1;
    {
        LockGuard send(m_sendLock);
        const int size = PackCommandFrame(text, m_sendBuffer.data(), m_sendBuffer.size());
        if (size <= 0) {
            // Nothing has gone out at this point, so *failed stays false and this -1 does not
            // count as a socket failure.
            WriteLog("%s: a frame of %u bytes does not fit the send buffer", logName,
                     static_cast<unsigned>(text.size() + msgframe::kOverhead));
        } else {
            m_sendLength = size;
            result = SendAll(m_socket, m_sendBuffer.data(), static_cast<size_t>(size), sent);
            *failed = result < 0;
            if (wipe) SecureWipe(m_sendBuffer.data(), static_cast<size_t>(size));
        }
    }
    if (wipe) SecureWipe(text);
    return result;
}

void CFramedLink::StopThread(HANDLE* thread, HANDLE* event)
{
    HANDLE running = nullptr;
    {
        LockGuard lock(m_threadLock);
        running = *thread;
        if (running && *event) SetEvent(*event);
    }
    // The thread may itself need the thread lock (a reconnect opens the link and starts
    // threads), so it is waited for without it.
    if (running) {
        // There is no time limit, so a thread that passed its own handle here would never return.
        WaitForSingleObject(running, INFINITE);
        CloseHandle(running);
    }
    LockGuard lock(m_threadLock);
    if (*thread == running) *thread = nullptr;
    if (*event) {
        CloseHandle(*event);
        *event = nullptr;
    }
}

int CFramedLink::ParseFrame(const uint8_t* frame, size_t size, CommandMsg* msg)
{
    LockGuard parse(m_parseLock);
    std::memcpy(m_parseBuffer.data(), frame, size);
    // The parser gets a pointer but no length: these zeros end the text and cover what a longer
    // earlier frame left there.
    std::memset(m_parseBuffer.data() + size, 0, kParsePadding);
    m_parseLength = size;
    return XmlToCommandMsg(reinterpret_cast<const char*>(m_parseBuffer.data()) + msgframe::kHeaderSize, msg);
}

void CFramedLink::RecvLoop(HANDLE stopEvent)
{
    uint32_t generation = 0;
    bool stale = true;
    for (;;) {
        // This wait is both the pause between passes and the stop test, so a signalled event ends
        // the pause early.
        if (WaitForSingleObject(stopEvent, m_recvPollMs) != WAIT_TIMEOUT) break;
        if (!m_connected) {
            stale = true;
            continue;
        }
        int n = 0;
        bool full = false;
        {
            LockGuard use(m_socketUseLock);
            // Bytes of an earlier link never mix with a new one.
            if (stale || generation != m_linkGeneration) {
                // A link that drops and comes back within one pause passes the m_connected test
                // unnoticed; only the changed generation reveals it.
                m_recv.Reset();
                stale = false;
                generation = m_linkGeneration;
            }
            size_t room = m_recv.Free();
            if (room > kRecvChunk) room = kRecvChunk;
            if (room == 0) {
                full = true;
            } else if (m_socket && m_connected) {
                n = recv(m_socket, reinterpret_cast<char*>(m_recv.WritePtr()), static_cast<int>(room), 0);
            }
        }
        if (full) {
            OnRecvBufferFull();
            continue;
        }
        if (n <= 0) {
            OnRecvNothing(n);
            continue;
        }
        // The socket-use lock is released by now, so a slow ProcFrame does not keep ReleaseSocket
        // waiting for it.
        m_recv.Commit(static_cast<size_t>(n));
        TakeFrames();
    }
}

void CFramedLink::TakeFrames()
{
    // Every complete frame held is handed on now, not one per receive.
    for (;;) {
        const uint8_t* frame = nullptr;
        size_t size = 0;
        const msgframe::FrameReader::Result r = m_recv.Next(&frame, &size);
        if (r == msgframe::FrameReader::kFrame) {
            ProcFrame(frame, size);
            continue;
        }
        if (r == msgframe::FrameReader::kBadLength) {
            // Without a frame boundary the rest of the stream cannot be read: the link is
            // dropped and the owner's reconnect brings up a clean one.
            WriteLog("%sRecvThread: frame length %u does not fit a frame of at most %u bytes; link closed", m_logName,
                     static_cast<unsigned>(m_recv.PendingLength()), static_cast<unsigned>(m_bufferSize));
            // Has to follow the log line, which still reads the pending length from m_recv.
            m_recv.Reset();
            Close();
        } else if (m_recv.Count() >= 4) {
            m_partialFrameLine.Write("数据没取完，再次取缓存");
        }
        break;
    }
}
