#include "recording_peer.h"
#include "loopback_listener.h"

#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

namespace {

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

const char kTagCommand[] = "DMCT";
constexpr size_t kMaxFrameBody = 1 << 20;

}  // namespace

RecordingPeer::RecordingPeer()
{
    WSADATA data;
    m_wsa = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

RecordingPeer::~RecordingPeer()
{
    Stop();
    if (m_wsa) WSACleanup();
}

bool RecordingPeer::Start()
{
    if (!m_wsa || m_acceptThread.joinable()) return false;
    SOCKET s = peers::OpenLoopbackListener(0, 16, &m_port);
    if (s == INVALID_SOCKET) return false;
    m_listen = s;
    m_stop = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void RecordingPeer::Stop()
{
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> g(m_lock);
        conns.swap(m_conns);
        if (m_listen != INVALID_SOCKET) closesocket(m_listen);
        m_listen = INVALID_SOCKET;
    }
    for (auto& c : conns) {
        c->stopStreaming = true;
        if (c->streamer.joinable()) c->streamer.join();
        if (c->reader.joinable()) c->reader.join();
        closesocket(c->socket);
    }
}

void RecordingPeer::SetScript(const Script& script)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_script = script;
}

void RecordingPeer::AcceptLoop()
{
    while (!m_stop) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_listen, &set);
        timeval tv{0, 20000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        BOOL yes = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_conns.emplace_back(new Conn);
            Conn* c = m_conns.back().get();
            c->socket = s;
            c->reader = std::thread([this, c] { ReadLoop(c); });
        }
        m_changed.notify_all();
    }
}

std::vector<std::string> RecordingPeer::CutFrames(Conn* c)
{
    std::vector<std::string> out;
    for (;;) {
        const size_t avail = c->received.size() - c->parsed;
        if (avail < 4) break;
        const uint32_t length = GetU32(c->received, c->parsed);
        if (length < 2 || length > kMaxFrameBody) {
            // No frame boundary to find again: count it and give up on the rest of this link.
            ++c->badFrames;
            c->parsed = c->received.size();
            break;
        }
        if (avail < 4 + size_t(length)) break;
        if (c->received[c->parsed + 4] != '\0' || c->received[c->parsed + 3 + length] != '\0') {
            // Type or end byte other than 0: the frame does not end where its length says.
            ++c->badFrames;
            c->parsed = c->received.size();
            break;
        }
        // Skip the type byte; leave out the end byte.
        out.push_back(c->received.substr(c->parsed + 5, length - 2));
        c->payloads.push_back(out.back());
        c->parsed += 4 + size_t(length);
    }
    return out;
}

void RecordingPeer::ReadLoop(Conn* c)
{
    char buf[65536];
    while (!m_stop) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(c->socket, &set);
        timeval tv{0, 20000};
        int r = select(0, &set, nullptr, nullptr, &tv);
        if (r == 0) continue;
        int n = r > 0 ? recv(c->socket, buf, sizeof buf, 0) : -1;
        std::vector<std::string> fresh;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (n > 0) {
                c->received.append(buf, static_cast<size_t>(n));
                fresh = CutFrames(c);
            } else {
                c->closed = true;
            }
        }
        m_changed.notify_all();
        for (const std::string& p : fresh) OnPayload(c, p);
        if (n <= 0) return;
    }
}

void RecordingPeer::OnPayload(Conn* c, const std::string& payload)
{
    // Only the open command is answered; control and seek commands are recorded.
    if (payload.size() < 5 || payload.compare(0, 4, kTagCommand) != 0 || uint8_t(payload[4]) != 11) return;
    Script script;
    {
        std::lock_guard<std::mutex> g(m_lock);
        script = m_script;
    }
    if (script.endOnOpen) {
        if (SendOn(c, Frame(EndPayload()))) c->endSent = true;
        m_changed.notify_all();
    }
    switch (script.answer) {
    case OpenAnswer::Silent:
        return;
    case OpenAnswer::Close:
        shutdown(c->socket, SD_BOTH);
        return;
    case OpenAnswer::ShortReply:
        SendOn(c, Frame(std::string(kTagCommand) + std::string(1, char(12)) + std::string(5, char(1))));
        return;
    case OpenAnswer::Result:
        break;
    }
    SendOn(c, Frame(ReplyPayload(script.result, script.values[0], script.values[1], script.values[2])));
    if (script.media.empty() && !script.endAfterMedia) return;
    if (c->streamer.joinable()) return;  // one recording per connection
    c->streamer = std::thread([this, c, script] {
        for (const std::string& p : script.media) {
            if (c->stopStreaming || m_stop) return;
            if (!SendOn(c, Frame(p))) return;
            ++c->mediaSent;
            m_changed.notify_all();
            for (int waited = 0; waited < script.mediaIntervalMs && !c->stopStreaming; waited += 5) Sleep(5);
        }
        if (script.endAfterMedia && !c->stopStreaming && SendOn(c, Frame(EndPayload()))) c->endSent = true;
        m_changed.notify_all();
    });
}

bool RecordingPeer::SendOn(Conn* c, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(c->sendLock);
    return SendAll(c->socket, bytes);
}

RecordingPeer::Conn* RecordingPeer::Get(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() ? m_conns[conn].get() : nullptr;
}

size_t RecordingPeer::Connections() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_conns.size();
}

bool RecordingPeer::WaitForConnections(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_conns.size() >= n; });
}

std::string RecordingPeer::Received(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() ? m_conns[conn]->received : std::string();
}

std::vector<std::string> RecordingPeer::ReceivedPayloads(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() ? m_conns[conn]->payloads : std::vector<std::string>();
}

bool RecordingPeer::WaitForPayloads(size_t conn, size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return conn < m_conns.size() && m_conns[conn]->payloads.size() >= n; });
}

bool RecordingPeer::ClientClosed(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() && m_conns[conn]->closed;
}

bool RecordingPeer::WaitForClientClose(size_t conn, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return conn < m_conns.size() && m_conns[conn]->closed; });
}

size_t RecordingPeer::BadFrames(size_t conn) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return conn < m_conns.size() ? m_conns[conn]->badFrames : 0;
}

bool RecordingPeer::SendPayload(size_t conn, const std::string& payload) { return SendRaw(conn, Frame(payload)); }

bool RecordingPeer::SendRaw(size_t conn, const std::string& bytes)
{
    Conn* c = Get(conn);
    return c != nullptr && SendOn(c, bytes);
}

void RecordingPeer::CloseConnection(size_t conn)
{
    Conn* c = Get(conn);
    if (c == nullptr) return;
    c->stopStreaming = true;
    std::lock_guard<std::mutex> g(c->sendLock);
    shutdown(c->socket, SD_BOTH);
}

int RecordingPeer::MediaSent(size_t conn) const
{
    Conn* c = Get(conn);
    return c ? c->mediaSent.load() : 0;
}

bool RecordingPeer::WaitForMediaSent(size_t conn, int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return conn < m_conns.size() && m_conns[conn]->mediaSent.load() >= n; });
}

bool RecordingPeer::EndSent(size_t conn) const
{
    Conn* c = Get(conn);
    return c && c->endSent.load();
}

// ---------------------------------------------------------------------- wire records

std::string RecordingPeer::U32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

uint32_t RecordingPeer::GetU32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

std::string RecordingPeer::Frame(const std::string& payload)
{
    return U32(uint32_t(payload.size() + 2)) + std::string(1, '\0') + payload + std::string(1, '\0');
}

std::string RecordingPeer::ReplyPayload(int32_t result, int32_t v2, int32_t v3, int32_t v4)
{
    return std::string(kTagCommand) + std::string(1, char(12)) + U32(uint32_t(result)) + U32(uint32_t(v2)) +
           U32(uint32_t(v3)) + U32(uint32_t(v4));
}

std::string RecordingPeer::EndPayload() { return std::string(kTagCommand) + std::string(1, char(20)); }

std::string RecordingPeer::OpenPayload(uint8_t mode, uint32_t start, uint32_t stop, const std::string& cameraId)
{
    std::string camera = cameraId.substr(0, 30);
    camera.resize(30, '\0');
    return std::string(kTagCommand) + std::string(1, char(11)) + std::string(1, char(mode)) + U32(start) + U32(stop) +
           camera;
}

std::string RecordingPeer::CtrlPayload(int32_t action, int32_t value)
{
    return std::string(kTagCommand) + std::string(1, char(13)) + U32(uint32_t(action)) + U32(uint32_t(value));
}

std::string RecordingPeer::SeekPayload(uint32_t target, uint32_t stop)
{
    return std::string(kTagCommand) + std::string(1, char(19)) + U32(target) + U32(stop);
}

std::string RecordingPeer::VideoPayload(uint32_t tick, uint32_t frameNo, bool key, uint32_t videoInfo,
                                        uint32_t packedTime, const std::string& data, int64_t lengthField)
{
    const uint32_t length = lengthField >= 0 ? uint32_t(lengthField) : uint32_t(data.size());
    return std::string("DVBP") + U32(tick) + U32(length) + U32(0) + U32(frameNo) + U32(key ? 0x80000000u : 0) +
           U32(videoInfo) + U32(packedTime) + data;
}

std::string RecordingPeer::ExtAudioPayload(const char wireTag[5], uint32_t tick, uint32_t format, uint32_t lengthField,
                                           uint32_t extra, const std::string& data)
{
    return std::string(wireTag, 4) + U32(tick) + U32(format) + U32(lengthField) + U32(extra) + data;
}

std::string RecordingPeer::ShortAudioPayload(const char wireTag[5], uint32_t tick, uint32_t format,
                                             const std::string& data)
{
    return std::string(wireTag, 4) + U32(tick) + U32(format) + data;
}
