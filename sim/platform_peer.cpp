#include "platform_peer.h"

#include <chrono>
#include <cstring>

#include "wire_frame.h"

namespace peers {

namespace {

constexpr size_t kPeerFrameLimit = 4 * 1024 * 1024;
constexpr int kPollMs = 20;

void EnsureWinsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Waits until the socket is readable (or has an error), at most ms.
bool Readable(SOCKET s, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

void PauseMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

Action Reply(const CommandMsg& msg)
{
    Action a;
    a.kind = Action::kMessage;
    a.msg = msg;
    return a;
}

Action Raw(const std::string& bytes, const std::vector<size_t>& chunks, unsigned gapMs)
{
    Action a;
    a.kind = Action::kRaw;
    a.raw = bytes;
    a.chunks = chunks;
    a.gapMs = gapMs;
    return a;
}

Action Delay(unsigned ms)
{
    Action a;
    a.kind = Action::kDelay;
    a.delayMs = ms;
    return a;
}

Action CloseLink()
{
    Action a;
    a.kind = Action::kClose;
    return a;
}

std::string FrameOf(const CommandMsg& msg) { return CommandFrame(msg); }

std::string FrameWithLength(uint32_t length, const std::string& payload)
{
    return wire::FrameHead(length, 0) + payload;
}

CommandMsg AnswerTo(const CommandMsg& request, const std::map<std::string, std::string>& params)
{
    CommandMsg m;
    m.id = request.id;
    m.name = request.name;
    m.type = request.type;
    m.params = params;
    return m;
}

CommandMsg ServerMessage(int32_t id, const std::string& name, const std::string& type,
                         const std::map<std::string, std::string>& params)
{
    CommandMsg m;
    m.id = id;
    m.name = name;
    m.type = type;
    m.params = params;
    return m;
}

CommandPeer::CommandPeer()
{
    EnsureWinsock();
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    listen(m_listen, 16);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

CommandPeer::~CommandPeer() { Shutdown(); }

void CommandPeer::Shutdown()
{
    if (m_stop.exchange(true)) return;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    closesocket(m_listen);
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connections = m_connections;
    }
    for (auto& c : connections) {
        if (c->reader.joinable()) c->reader.join();
    }
}

void CommandPeer::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_responder = std::move(responder);
}

void CommandPeer::AcceptLoop()
{
    while (!m_stop) {
        if (!Readable(m_listen, kPollMs)) continue;
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        auto c = std::make_shared<Connection>();
        c->socket = s;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            c->index = static_cast<int>(m_connections.size());
            m_connections.push_back(c);
            c->reader = std::thread([this, c] { ReadLoop(c); });
        }
        m_changed.notify_all();
    }
}

bool CommandPeer::SendBytes(const std::shared_ptr<Connection>& c, const char* data, size_t len)
{
    std::lock_guard<std::mutex> lock(c->sendLock);
    return SendLocked(c, data, len);
}

bool CommandPeer::SendLocked(const std::shared_ptr<Connection>& c, const char* data, size_t len)
{
    if (!c->open) return false;
    size_t sent = 0;
    while (sent < len) {
        int n = send(c->socket, data + sent, static_cast<int>(len - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void CommandPeer::Run(const std::shared_ptr<Connection>& c, const std::vector<Action>& actions)
{
    for (const Action& a : actions) {
        switch (a.kind) {
        case Action::kMessage: {
            const std::string frame = FrameOf(a.msg);
            SendBytes(c, frame.data(), frame.size());
            break;
        }
        case Action::kRaw: {
            // The pieces of one raw action go out as one unit: the send lock is held over the
            // gaps, so no frame of another sender on this connection (the read thread's answer
            // to a heartbeat, a test's push) can land between two pieces of a frame, which would
            // leave the client's stream without a frame boundary.
            std::lock_guard<std::mutex> lock(c->sendLock);
            size_t at = 0;
            for (size_t piece : a.chunks) {
                if (at >= a.raw.size()) break;
                if (piece > a.raw.size() - at) piece = a.raw.size() - at;
                SendLocked(c, a.raw.data() + at, piece);
                at += piece;
                if (a.gapMs) PauseMs(a.gapMs);
            }
            if (at < a.raw.size()) SendLocked(c, a.raw.data() + at, a.raw.size() - at);
            break;
        }
        case Action::kDelay:
            PauseMs(a.delayMs);
            break;
        case Action::kClose: {
            std::lock_guard<std::mutex> lock(c->sendLock);
            if (c->open.exchange(false)) shutdown(c->socket, SD_BOTH);
            break;
        }
        }
    }
}

void CommandPeer::ReadLoop(std::shared_ptr<Connection> c)
{
    wire::FrameCutter cutter(kPeerFrameLimit);
    std::vector<char> buffer(65536);
    while (!m_stop && c->open) {
        if (m_readPaused) {
            PauseMs(kPollMs);
            continue;
        }
        if (!Readable(c->socket, kPollMs)) continue;
        int n = recv(c->socket, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n <= 0) {
            if (c->open) c->closedByClient = true;
            m_changed.notify_all();
            break;
        }
        cutter.Add(buffer.data(), static_cast<size_t>(n));
        for (;;) {
            std::string bytes;
            wire::FrameCutter::Result r = cutter.Next(&bytes);
            if (r != wire::FrameCutter::kFrame) {
                if (r == wire::FrameCutter::kBad) {
                    c->open = false;
                    shutdown(c->socket, SD_BOTH);
                }
                break;
            }
            PeerFrame frame;
            frame.connection = c->index;
            frame.bytes = bytes;
            wire::FrameView view;
            const bool whole = wire::SplitFrame(bytes, &view);
            frame.text = view.Text();
            frame.parsed = whole && view.IsTextFrame() && ReadCommandXml(frame.text, &frame.msg);
            if (!frame.parsed) frame.msg = CommandMsg();
            const bool heartbeat = frame.msg.name == CMD_HEARTBEAT && m_answerHeartbeats;
            // A heartbeat is answered before it is recorded: a test that has seen it knows that
            // its answer is on the wire ahead of anything the test sends next.
            if (heartbeat) Run(c, {Reply(AnswerTo(frame.msg, {}))});
            Responder responder;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_frames.push_back(frame);
                responder = m_responder;
            }
            m_changed.notify_all();
            if (!heartbeat && responder) Run(c, responder(frame));
        }
        c->pending = cutter.Held();
    }
    {
        std::lock_guard<std::mutex> lock(c->sendLock);
        c->open = false;
        closesocket(c->socket);
        c->socket = INVALID_SOCKET;
    }
    m_changed.notify_all();
}

bool CommandPeer::Push(const std::vector<Action>& actions)
{
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
            if ((*it)->open) {
                c = *it;
                break;
            }
        }
    }
    if (!c) return false;
    Run(c, actions);
    return true;
}

std::vector<PeerFrame> CommandPeer::Frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

std::vector<PeerFrame> CommandPeer::FramesNamed(const std::string& name, const std::string& type) const
{
    std::vector<PeerFrame> out;
    for (const PeerFrame& f : Frames()) {
        if (f.msg.name == name && (type.empty() || f.msg.type == type)) out.push_back(f);
    }
    return out;
}

bool CommandPeer::WaitFrames(const std::function<bool(const std::vector<PeerFrame>&)>& pred, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_frames); });
}

bool CommandPeer::WaitFrameCount(const std::string& name, size_t count, unsigned timeoutMs) const
{
    return WaitFrames(
        [&](const std::vector<PeerFrame>& frames) {
            size_t n = 0;
            for (const PeerFrame& f : frames)
                if (f.msg.name == name) ++n;
            return n >= count;
        },
        timeoutMs);
}

int CommandPeer::Accepted() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_connections.size());
}

bool CommandPeer::WaitAccepted(int count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return static_cast<int>(m_connections.size()) >= count; });
}

bool CommandPeer::WaitClosedByClient(int connection, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return connection < static_cast<int>(m_connections.size()) && m_connections[connection]->closedByClient;
    });
}

size_t CommandPeer::PendingBytes(int connection) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return connection < static_cast<int>(m_connections.size()) ? m_connections[connection]->pending.load() : 0;
}

void CommandPeer::DropConnections()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connections = m_connections;
    }
    for (auto& c : connections) Run(c, {CloseLink()});
}

MasterPeer::MasterPeer()
{
    SetResponder([this](const PeerFrame& f) -> std::vector<Action> {
        if (f.msg.name != CMD_GET_SVR_INFO || f.msg.type != ROLE_MASTER) return {};
        std::lock_guard<std::mutex> lock(m_answerLock);
        if (m_silent) return {};
        return {Reply(AnswerTo(f.msg, m_answer))};
    });
}

// The responder uses this object's members: the threads end before they go.
MasterPeer::~MasterPeer() { Shutdown(); }

void MasterPeer::SetAnswer(const std::map<std::string, std::string>& params)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_answer = params;
}

void MasterPeer::PointTo(const std::string& ip, int port)
{
    SetAnswer({{"ip", ip}, {"port", std::to_string(port)}});
}

void MasterPeer::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_silent = silent;
}

ControlPeer::ControlPeer()
{
    SetResponder([this](const PeerFrame& f) -> std::vector<Action> {
        if (f.msg.name != CMD_LOGIN || f.msg.type != ROLE_CS) return {};
        std::lock_guard<std::mutex> lock(m_answerLock);
        if (m_silent) return {};
        std::vector<Action> actions;
        if (m_delayMs) actions.push_back(Delay(m_delayMs));
        actions.push_back(Reply(AnswerTo(f.msg, m_answer)));
        return actions;
    });
}

ControlPeer::~ControlPeer() { Shutdown(); }

void ControlPeer::SetLoginAnswer(const std::map<std::string, std::string>& params)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_answer = params;
}

void ControlPeer::SetLoginDelay(unsigned ms)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_delayMs = ms;
}

void ControlPeer::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_silent = silent;
}

int RefusingPort()
{
    EnsureWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);  // bound but never listened on: nothing accepts there now
    return ntohs(addr.sin_port);
}

}  // namespace peers
