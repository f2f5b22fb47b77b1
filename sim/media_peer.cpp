/*
 * Accepts viewers on one thread, reads each on a thread of its own into a growing buffer, and lets
 * callers send frames, look at what arrived or wait for it. A connection is named by its index in
 * m_conns, which holds until Stop because entries are only added. m_lock guards the list and the
 * received bytes, while a lock per connection keeps outgoing frames whole. The static functions at
 * the end build and take apart the wire records without touching any connection.
 */
#include "media_peer.h"
#include "loopback_listener.h"

#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

// Lowest byte first: 0x01020304 goes out as 04 03 02 01.
void PutLE(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller makes sure that 4 bytes are there from at on.
uint32_t GetLE(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Repeats until all bytes are taken, since send may accept only some of them.
bool SendAll(SOCKET s, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

MediaPeer::MediaPeer()
{
    WSADATA data;
    m_wsa = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

MediaPeer::~MediaPeer()
{
    Stop();
    // Only a startup that succeeded may be paired with a cleanup.
    if (m_wsa) WSACleanup();
}

// Takes no lock itself: Start calls it before the accept thread exists, ResumeListening with
// m_lock held. m_port keeps the bound port for a later resume.
bool MediaPeer::OpenListener(uint16_t port)
{
    SOCKET s = peers::OpenLoopbackListener(port, 16, &m_port, true);
    if (s == INVALID_SOCKET) return false;
    m_listen = s;
    m_listening = true;
    return true;
}

bool MediaPeer::Start(uint16_t port)
{
    if (!m_wsa || m_acceptThread.joinable()) return false;
    if (!OpenListener(port)) return false;
    m_stop = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void MediaPeer::StopListening()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_listening = false;
    if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    m_listen = INVALID_SOCKET;
}

bool MediaPeer::ResumeListening()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_listen != INVALID_SOCKET) return true;
    return OpenListener(m_port);
}

void MediaPeer::SetOnAccept(std::function<void(MediaPeer&, size_t)> onAccept)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_onAccept = std::move(onAccept);
}

void MediaPeer::AcceptLoop()
{
    while (!m_stop) {
        SOCKET listener;
        {
            std::lock_guard<std::mutex> g(m_lock);
            listener = m_listen;
        }
        if (listener == INVALID_SOCKET) {
            Sleep(10);
            continue;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener, &set);
        // 20 ms, so that m_stop and a changed listener are seen quickly.
        timeval tv{0, 20000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        BOOL yes = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        size_t index;
        std::function<void(MediaPeer&, size_t)> onAccept;
        {
            // The reader needs m_lock to store anything, so it cannot report data before the entry
            // is complete.
            std::lock_guard<std::mutex> g(m_lock);
            m_conns.emplace_back(new Conn);
            Conn* c = m_conns.back().get();
            c->socket = s;
            index = m_conns.size() - 1;
            c->reader = std::thread([this, c] { ReadLoop(c); });
            onAccept = m_onAccept;
        }
        m_changed.notify_all();
        // Called without m_lock, because the callback may use methods that take it. The next
        // viewer is not accepted until it returns, and WaitForConnections may already have seen
        // this one.
        if (onAccept) onAccept(*this, index);
    }
}

// Collects all bytes of one connection until it ends. The end of the stream and an error both set
// closed and finish the thread, but the socket stays open until Stop, so its handle cannot be
// reused while a sender still has it.
void MediaPeer::ReadLoop(Conn* c)
{
    char buf[65536];
    while (!m_stop) {
        // Unread data stays in the system's buffers, so a client that keeps sending is in time
        // held up by TCP flow control. A close by the client is not noticed either while paused.
        if (c->paused) {
            Sleep(10);
            continue;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(c->socket, &set);
        timeval tv{0, 20000};
        int r = select(0, &set, nullptr, nullptr, &tv);
        if (r == 0) continue;
        int n = r > 0 ? recv(c->socket, buf, sizeof buf, 0) : -1;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (n > 0)
                c->received.append(buf, static_cast<size_t>(n));
            else
                c->closed = true;
        }
        m_changed.notify_all();
        if (n <= 0) return;
    }
}

void MediaPeer::Stop()
{
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // With the list emptied, Get finds nothing, so the next send of a StreamClip thread fails
        // and ends it. After Stop no connection can be looked up any more.
        conns.swap(m_conns);
        if (m_listen != INVALID_SOCKET) closesocket(m_listen);
        m_listen = INVALID_SOCKET;
        m_listening = false;
    }
    for (auto& c : conns) {
        c->stopStreaming = true;
        // Both threads use the socket, so they are joined before it is closed.
        if (c->streamer.joinable()) c->streamer.join();
        if (c->reader.joinable()) c->reader.join();
        closesocket(c->socket);
    }
}

// The pointer outlives the lock and is good until Stop destroys the connections, so other threads
// have to be done with it by then.
MediaPeer::Conn* MediaPeer::Get(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() ? m_conns[conn].get() : nullptr;
}

size_t MediaPeer::Connections() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_conns.size();
}

bool MediaPeer::WaitForConnections(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_conns.size() >= n; });
}

// Connects to this server as a client, sends a marker text and waits until a connection has
// received exactly that text, which shows that the accept and read threads have got that far.
// Returns its index, or SIZE_MAX if connecting, sending or waiting fails. The extra connection
// stays in the list and is counted by Connections.
size_t MediaPeer::AcceptPending(int timeoutMs)
{
    static const char kMarker[] = "media peer: own connection";
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return SIZE_MAX;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    size_t index = SIZE_MAX;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SendAll(s, kMarker)) {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            for (size_t i = 0; i < m_conns.size(); ++i) {
                if (m_conns[i]->received == kMarker) {
                    index = i;
                    return true;
                }
            }
            return false;
        });
    }
    closesocket(s);
    return index;
}

std::string MediaPeer::Received(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() ? m_conns[conn]->received : std::string();
}

bool MediaPeer::WaitForReceived(size_t conn, size_t bytes, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return conn < m_conns.size() && m_conns[conn]->received.size() >= bytes; });
}

std::vector<std::string> MediaPeer::ReceivedPayloads(size_t conn) const { return PayloadsOf(Received(conn)); }

// Splits a byte stream into frames and stops at the first incomplete or malformed one, keeping
// those before it.
std::vector<std::string> MediaPeer::PayloadsOf(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const uint32_t length = GetLE(bytes, at);
        // The length covers type byte, payload and closing zero, so it is at least 2. The loop
        // condition keeps the subtraction from going below zero, and comparing this way round
        // cannot overflow on a huge length.
        if (length < 2 || bytes.size() - at - 4 < length) break;
        // A frame must have type 0 and end in a zero byte; otherwise its boundary is not where
        // its length field says, and nothing after it can be read.
        if (bytes[at + 4] != '\0' || bytes[at + 3 + length] != '\0') break;
        // For a 3-byte payload the length is 5: the payload is at offset 5, the closing zero at 8,
        // and the next frame starts at 9.
        out.push_back(bytes.substr(at + 5, length - 2));
        at += 4 + length;
    }
    return out;
}

bool MediaPeer::WaitForPayloads(size_t conn, size_t n, int timeoutMs) const
{
    // The count is taken under the lock the reader appends under, so bytes that arrive between
    // a look and the wait cannot go unnoticed.
    std::unique_lock<std::mutex> g(m_lock);
    // Everything received is parsed again at each wake-up, so no parsing state has to be kept
    // between calls.
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        return conn < m_conns.size() && PayloadsOf(m_conns[conn]->received).size() >= n;
    });
}

bool MediaPeer::ClientClosed(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() && m_conns[conn]->closed;
}

bool MediaPeer::WaitForClientClose(size_t conn, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return conn < m_conns.size() && m_conns[conn]->closed; });
}

bool MediaPeer::SendRaw(size_t conn, const std::string& bytes)
{
    Conn* c = Get(conn);
    if (c == nullptr) return false;
    // Several threads may send on one connection, and this lock keeps their frames from mixing.
    // m_lock is not held here, so a send that blocks does not hold up the readers.
    std::lock_guard<std::mutex> g(c->sendLock);
    return SendAll(c->socket, bytes);
}

bool MediaPeer::SendPayload(size_t conn, const std::string& payload) { return SendRaw(conn, Frame(payload)); }

// Waits for a send in progress, then only shuts the socket down. The reader sees the end and sets
// closed, so ClientClosed turns true after this as well, and the handle itself is closed in Stop.
void MediaPeer::CloseConnection(size_t conn)
{
    Conn* c = Get(conn);
    if (c == nullptr) return;
    std::lock_guard<std::mutex> g(c->sendLock);
    shutdown(c->socket, SD_BOTH);
}

void MediaPeer::PauseReading(size_t conn, bool paused)
{
    if (Conn* c = Get(conn)) c->paused = paused;
}

// Streams generated access units from a thread of the connection's own. A finished clip still
// counts as streaming until StopStreaming has joined its thread; before that a further call does
// nothing. gop must be at least 1, as it divides the frame index.
void MediaPeer::StreamClip(size_t conn, int frames, int intervalMs, uint32_t firstFrameNo, uint32_t firstTs, int gop)
{
    Conn* c = Get(conn);
    if (c == nullptr || c->streamer.joinable()) return;
    c->stopStreaming = false;
    c->streamer = std::thread([this, conn, c, frames, intervalMs, firstFrameNo, firstTs, gop] {
        const std::vector<std::string> units = ClipAccessUnits(frames, gop);
        for (int i = 0; i < frames && !c->stopStreaming && !m_stop; ++i) {
            // The frame number has 18 bits and goes on from 0 after 262,143.
            const uint32_t no = (firstFrameNo + static_cast<uint32_t>(i)) & 0x3FFFF;
            const bool key = i % gop == 0;
            // Video info: size code 1 in bits 7-10, 25 fps in bits 11-15.
            const uint32_t info = (1u << 7) | (25u << 11);
            if (!SendPayload(conn, VideoPayload(firstTs + static_cast<uint32_t>(i * intervalMs), no, key, units[i], info)))
                return;
            ++c->framesSent;
            Sleep(static_cast<DWORD>(intervalMs));
        }
    });
}

// Returns once the thread has ended, after which StreamClip can be used on the connection again.
void MediaPeer::StopStreaming(size_t conn)
{
    Conn* c = Get(conn);
    if (c == nullptr) return;
    c->stopStreaming = true;
    if (c->streamer.joinable()) c->streamer.join();
}

int MediaPeer::FramesSent(size_t conn) const
{
    Conn* c = Get(conn);
    return c ? c->framesSent.load() : 0;
}

// ---------------------------------------------------------------------- wire records

std::string MediaPeer::U32(uint32_t v)
{
    std::string s;
    PutLE(s, v);
    return s;
}

// The length field counts the type byte and the closing zero as well, hence the 2. PayloadsOf
// undoes this for frames of type 0.
std::string MediaPeer::Frame(const std::string& payload, uint8_t type)
{
    std::string f = U32(static_cast<uint32_t>(payload.size() + 2));
    f.push_back(static_cast<char>(type));
    f += payload;
    f.push_back('\0');
    return f;
}

std::string MediaPeer::HelloFrame(const std::string& openKey, const std::string& cameraId)
{
    std::string p = "DMCT";
    p.push_back('\x01');
    // Cut or padded to fixed widths, so the payload is 4 + 1 + 20 + 30 = 55 bytes and the whole
    // frame 61.
    std::string key = openKey.substr(0, 20), cam = cameraId.substr(0, 30);
    key.resize(20, '\0');
    cam.resize(30, '\0');
    return Frame(p + key + cam);
}

// 28 bytes of header, then the data. A negative lengthField means the real size of the data; any
// other value is written as it is, so a caller can build a header that disagrees with its data.
std::string MediaPeer::VideoPayload(uint32_t ts, uint32_t frameNo, bool key, const std::string& data,
                                    uint32_t videoInfo, int64_t lengthField)
{
    std::string p = "JKDV";
    p += U32(ts);
    p += U32(lengthField < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(lengthField));
    p += U32(0);
    p += U32(frameNo);
    // The top bit of this word marks a key frame.
    p += U32(key ? 0x80000000u : 0u);
    p += U32(videoInfo);
    return p + data;
}

std::string MediaPeer::NoticePayload(int32_t subCode, int32_t value)
{
    std::string p = "DMCT";
    p.push_back('\x02');
    // Negative numbers go out in two's complement: -1 becomes FF FF FF FF.
    p += U32(static_cast<uint32_t>(subCode));
    p += U32(static_cast<uint32_t>(value));
    return p;
}

std::string MediaPeer::AudioPayload(const char wireTag[5], uint32_t ts, uint32_t format, const std::string& data)
{
    // Takes exactly 4 characters of the tag, without its terminator. With the 12-byte header and
    // the 9 closing zeros, a 330-byte block becomes a payload of 351 bytes.
    std::string p(wireTag, 4);
    p += U32(ts);
    p += U32(format);
    p += data;
    p += std::string(9, '\0');
    return p;
}

// Unlike AudioPayload it has a 20-byte header and no closing zeros. lengthField is written as
// given and not checked against the data.
std::string MediaPeer::AudioExtPayload(uint32_t ts, uint32_t format, uint32_t lengthField, uint32_t extra,
                                       const std::string& data)
{
    std::string p = "XEUA";
    p += U32(ts);
    p += U32(format);
    p += U32(lengthField);
    p += U32(extra);
    return p + data;
}

// Builds units with H.264 start codes and unit headers but noise for content. The seed is fixed,
// so equal arguments give equal bytes each time, and a receiver's output can be compared with
// them.
std::vector<std::string> MediaPeer::ClipAccessUnits(int count, int gop)
{
    static const char kStart[] = {0, 0, 0, 1};
    std::vector<std::string> units;
    uint32_t seed = 12345;
    auto noise = [&seed](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Bits 16 to 23 are used because the lowest bits of such a generator repeat after a
            // few steps.
            uint8_t b = static_cast<uint8_t>(seed >> 16);
            s.push_back(static_cast<char>(b == 0 ? 1 : b));  // no accidental start codes
        }
        return s;
    };
    for (int i = 0; i < count; ++i) {
        std::string au;
        // With gop 3, units 0, 3 and 6 are key units; with gop 0 or less every unit is one. Each
        // key unit is 16 + 8 + 1,206 = 1,230 bytes long.
        if (gop <= 0 || i % gop == 0) {
            // kStart contains zero bytes, so its length has to be given.
            au += std::string(kStart, 4) + "\x67\x42\xC0\x1E" + noise(8);  // SPS
            au += std::string(kStart, 4) + "\x68\xCE\x3C\x80";             // PPS
            au += std::string(kStart, 4) + "\x65\x88" + noise(1200);       // IDR slice
        } else {
            // The size varies with the index, so neighbouring units differ in length: unit 1 has 4
            // + 2 + 340 = 346 bytes, unit 2 has 386.
            au += std::string(kStart, 4) + "\x41\x9A" + noise(300 + (i % 7) * 40);  // non-IDR slice
        }
        units.push_back(au);
    }
    return units;
}
