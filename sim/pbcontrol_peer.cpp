#include "pbcontrol_peer.h"

#include <chrono>
#include <cstring>

#include "wire_frame.h"

namespace peers {

std::string PbFrameOf(const CommandMsg& msg) { return CommandFrame(msg); }

std::string PbRawFrame(uint32_t length, const std::string& payload) { return wire::FrameHead(length, 0) + payload; }

PbControlPeer::PbControlPeer()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (m_listen != INVALID_SOCKET && bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(m_listen, 8) == 0) {
        int len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptThread = std::thread(&PbControlPeer::AcceptLoop, this);
    }
}

PbControlPeer::~PbControlPeer()
{
    Shutdown();
    WSACleanup();
}

void PbControlPeer::SetAnswerKeepalives(bool on, const std::string& type)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answerKeepalives = on;
    m_keepaliveType = type;
}

void PbControlPeer::AcceptLoop()
{
    while (!m_stop) {
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) break;
        if (m_stop) {
            closesocket(s);
            break;
        }
        auto c = std::make_shared<Connection>();
        c->socket = s;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            c->index = static_cast<int>(m_connections.size());
            m_connections.push_back(c);
            c->reader = std::thread(&PbControlPeer::ReadLoop, this, c);
        }
        m_changed.notify_all();
    }
}

namespace {

// Reads exactly n bytes; false when the stream ended first.
bool ReadExact(SOCKET s, std::string& out, size_t n)
{
    while (n > 0) {
        char buf[512];
        const int r = recv(s, buf, static_cast<int>(n < sizeof buf ? n : sizeof buf), 0);
        if (r <= 0) return false;
        out.append(buf, static_cast<size_t>(r));
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

void PbControlPeer::SetSocks5(const std::string& methodAnswer, const std::string& user,
                              const std::string& password, uint8_t connectStatus)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_socks5 = true;
    m_methodAnswer = methodAnswer;
    m_proxyUser = user;
    m_proxyPassword = password;
    m_connectStatus = connectStatus;
}

void PbControlPeer::SetSocks5ConnectReply(const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_connectReply = reply;
}

std::string PbControlPeer::ProxyBytes(int connection) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (connection < 0 || connection >= static_cast<int>(m_connections.size())) return std::string();
    return m_connections[connection]->proxyBytes;
}

void PbControlPeer::ReadLoop(std::shared_ptr<Connection> c)
{
    bool socks5 = false;
    std::string methodAnswer, user, password, connectReply;
    uint8_t status = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        socks5 = m_socks5;
        methodAnswer = m_methodAnswer;
        user = m_proxyUser;
        password = m_proxyPassword;
        status = m_connectStatus;
        connectReply = m_connectReply;
    }
    bool ok = true;
    if (socks5) {
        std::string got;
        ok = ReadExact(c->socket, got, 2) && ReadExact(c->socket, got, static_cast<uint8_t>(got[1]));
        if (ok) ok = SendOn(c, methodAnswer);
        if (ok && methodAnswer.size() == 2 && methodAnswer[0] == 5 && methodAnswer[1] == 2) {
            std::string auth;
            ok = ReadExact(c->socket, auth, 2);
            const size_t ulen = ok ? static_cast<uint8_t>(auth[1]) : 0;
            ok = ok && ReadExact(c->socket, auth, ulen + 1);
            const size_t plen = ok ? static_cast<uint8_t>(auth[2 + ulen]) : 0;
            ok = ok && ReadExact(c->socket, auth, plen);
            got += auth;
            const bool match = ok && auth.substr(2, ulen) == user && auth.substr(3 + ulen, plen) == password;
            if (ok) ok = SendOn(c, std::string(match ? "\x01\x00" : "\x01\x01", 2)) && match;
        } else if (!(methodAnswer.size() == 2 && methodAnswer[0] == 5 && methodAnswer[1] == 0)) {
            ok = false;
        }
        ok = ok && ReadExact(c->socket, got, 10);
        if (ok) {
            std::string reply = !connectReply.empty() ? connectReply
                                                      : std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
            reply[1] = static_cast<char>(status);
            ok = SendOn(c, reply) && status == 0;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        c->proxyBytes = got;
    }
    m_changed.notify_all();
    wire::FrameCutter cutter(4 * 1024 * 1024);
    char chunk[4096];
    while (ok) {
        const int n = recv(c->socket, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        std::vector<std::string> answers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            c->received.append(chunk, static_cast<size_t>(n));
            cutter.Add(chunk, static_cast<size_t>(n));
            std::string frame;
            while (cutter.Next(&frame) == wire::FrameCutter::kFrame) {
                PbFrame f;
                f.connection = c->index;
                f.bytes = frame;
                wire::FrameView view;
                f.parsed = wire::SplitFrame(frame, &view) && view.IsTextFrame() && ReadCommandXml(view.payload, &f.msg);
                if (!f.parsed) f.msg = CommandMsg();
                if (f.parsed && f.msg.name == "9999" && m_answerKeepalives) {
                    CommandMsg answer;
                    answer.id = 9999;
                    answer.name = "9999";
                    answer.type = m_keepaliveType;
                    answers.push_back(PbFrameOf(answer));
                }
                m_frames.push_back(std::move(f));
            }
        }
        m_changed.notify_all();
        for (const std::string& a : answers) SendOn(c, a);
    }
    if (!ok) {
        // A proxy that refuses ends the connection; the client's close is then awaited.
        shutdown(c->socket, SD_SEND);
        char rest[512];
        while (recv(c->socket, rest, sizeof rest, 0) > 0) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        c->closed = true;
    }
    m_changed.notify_all();
}

bool PbControlPeer::SendOn(const std::shared_ptr<Connection>& c, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(c->sendLock);
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = send(c->socket, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::shared_ptr<PbControlPeer::Connection> PbControlPeer::Newest() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if (!(*it)->closed && !(*it)->dropped) return *it;
    return nullptr;
}

bool PbControlPeer::SendRaw(const std::string& bytes)
{
    std::shared_ptr<Connection> c = Newest();
    return c && SendOn(c, bytes);
}

bool PbControlPeer::SendMessage(const CommandMsg& msg) { return SendRaw(PbFrameOf(msg)); }

int PbControlPeer::Accepted() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_connections.size());
}

bool PbControlPeer::WaitAccepted(int count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return static_cast<int>(m_connections.size()) >= count; });
}

std::string PbControlPeer::Received(int connection) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (connection < 0 || connection >= static_cast<int>(m_connections.size())) return std::string();
    return m_connections[connection]->received;
}

std::vector<PbFrame> PbControlPeer::Frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

std::vector<PbFrame> PbControlPeer::FramesNamed(const std::string& name) const
{
    std::vector<PbFrame> out;
    for (const PbFrame& f : Frames())
        if (f.parsed && f.msg.name == name) out.push_back(f);
    return out;
}

bool PbControlPeer::WaitFrames(const std::function<bool(const std::vector<PbFrame>&)>& pred,
                               unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_frames); });
}

bool PbControlPeer::WaitClosedByClient(int connection, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return connection >= 0 && connection < static_cast<int>(m_connections.size()) &&
               m_connections[connection]->closed && !m_connections[connection]->dropped;
    });
}

void PbControlPeer::DropConnections()
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        all = m_connections;
        for (auto& c : all)
            if (!c->closed) c->dropped = true;
    }
    // Shutting down ends the reader, which then marks the connection closed; the socket itself
    // is closed when the peer shuts down.
    for (auto& c : all)
        if (c->socket != INVALID_SOCKET) shutdown(c->socket, SD_BOTH);
}

void PbControlPeer::Shutdown()
{
    if (m_stop.exchange(true)) return;
    if (m_listen != INVALID_SOCKET) {
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
    }
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        all = m_connections;
    }
    for (auto& c : all) {
        if (c->socket != INVALID_SOCKET) shutdown(c->socket, SD_BOTH);
        if (c->reader.joinable()) c->reader.join();
        closesocket(c->socket);
        c->socket = INVALID_SOCKET;
    }
}

}  // namespace peers
