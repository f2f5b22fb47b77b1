/*
 * Runs one accept thread and one thread per connection, which greets the client with a fresh
 * nonce, checks its login against that nonce, then answers play, stop and keep-alive messages
 * while sending media blocks by the clock. Each connection copies the account, channel count, clip
 * and silence setting when it begins, so those setters reach later connections only, while the
 * pause flag is read live. The records sit behind m_lock, and the waiting methods sleep on
 * m_changed until their condition holds. Ended connections stay in m_conns, where Stop joins their
 * threads and the counters still find them.
 */
#include "dvr_peer.h"
#include "loopback_listener.h"

#include <ws2tcpip.h>

#include <chrono>
#include <map>
#include <random>

#include "DvrLink.h"
#include "DvrStream.h"

namespace {

using Clock = std::chrono::steady_clock;

// send may take only part of the bytes, so the rest is offered again until all have gone. A
// message cut short would put the client out of step with the length headers.
bool SendAll(SOCKET s, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        int r = send(s, bytes.data() + sent, int(bytes.size() - sent), 0);
        if (r <= 0) return false;
        sent += size_t(r);
    }
    return true;
}

// Waits at most ms for s to become readable: 1 readable, 0 time-out, -1 error.
int WaitReadable(SOCKET s, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv;
    // select wants seconds and microseconds apart: 1,250 ms becomes 1 s and 250,000 us, and 0 ms
    // only polls.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    int r = select(0, &set, nullptr, nullptr, &tv);
    return r < 0 ? -1 : r;
}

}  // namespace

// One accepted link, shared by m_conns and its serving thread. Once closed is set nobody may shut
// the socket down again, because Serve closes the handle and the system may reuse its number. done
// is set last, when Serve is finished with the socket, and decides whether the link still counts
// as open.
struct DvrPeer::Conn {
    SOCKET sock = INVALID_SOCKET;
    bool closed = false;  // under DvrPeer::m_lock: the socket was shut down by the peer
    std::thread thread;
    std::atomic<bool> done{false};
};

DvrPeer::DvrPeer()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
}

DvrPeer::~DvrPeer()
{
    Stop();
    WSACleanup();
}

// Expects the caller to hold m_lock and must not take it itself, as std::mutex is not recursive.
// m_port gets the port really bound, so after Start(0) ResumeListening can ask for the same one
// again.
bool DvrPeer::OpenListener(uint16_t port)
{
    SOCKET s = peers::OpenLoopbackListener(port, 16, &m_port, true);
    if (s == INVALID_SOCKET) return false;
    m_listen = s;
    return true;
}

bool DvrPeer::Start(uint16_t port)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!OpenListener(port)) return false;
    }
    m_stop = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The accept thread is joined first, so that m_conns can no longer grow. Shutting the sockets down
// then wakes serving threads that are blocked on them, and only after that are they joined.
void DvrPeer::Stop()
{
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    StopListening();
    DropConnections();
    std::vector<std::shared_ptr<Conn>> conns;
    {
        // The list is copied and joined outside the lock, because each Serve thread takes m_lock
        // on its way out and would otherwise never finish. m_conns keeps its entries for the
        // counters.
        std::lock_guard<std::mutex> g(m_lock);
        conns = m_conns;
    }
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
}

void DvrPeer::AcceptLoop()
{
    while (!m_stop) {
        SOCKET listener;
        {
            std::lock_guard<std::mutex> g(m_lock);
            listener = m_listen;
        }
        if (listener == INVALID_SOCKET) {
            Sleep(20);
            continue;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener, &set);
        // 20 ms at most, so that a stop or a replaced listener is noticed soon.
        timeval tv{0, 20000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        // The comparison and the accept share one lock, so StopListening cannot close the handle
        // between them.
        std::lock_guard<std::mutex> g(m_lock);
        if (m_listen != listener) continue;  // closed meanwhile
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        BOOL noDelay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        auto conn = std::make_shared<Conn>();
        conn->sock = s;
        // Entry and thread are both set under m_lock, which Serve needs before it does any work,
        // so Stop and the counters never meet a half-made connection.
        m_conns.push_back(conn);
        conn->thread = std::thread([this, conn] { Serve(conn); });
        m_changed.notify_all();
    }
}

// The whole life of one link. Each round waits until data arrives or a block is due, handles every
// complete message in the buffer, then sends the blocks that are due. Clearing ok ends the link
// from any depth of the loops.
void DvrPeer::Serve(std::shared_ptr<Conn> conn)
{
    const SOCKET s = conn->sock;
    std::string user, password, received;
    std::vector<std::string> clip;
    uint16_t frameRate;
    int intervalMs;
    uint32_t channels;
    bool silent;
    {
        std::lock_guard<std::mutex> g(m_lock);
        user = m_user;
        password = m_password;
        clip = m_clip;
        frameRate = m_frameRate;
        intervalMs = m_intervalMs;
        channels = m_channels;
        silent = m_silent;
    }
    auto note = [&](const char* data, int n) {
        std::lock_guard<std::mutex> g(m_lock);
        m_received.append(data, size_t(n));
    };

    // One running play. k counts its blocks from 0 and yields time stamp, frame number and clip
    // position; due is the moment the next block goes out.
    struct Playing {
        uint32_t channel;
        uint64_t k = 0;
        Clock::time_point due;
    };
    std::map<uint32_t, Playing> plays;
    // New random bytes for each connection, so a digest computed for one link does not fit
    // another.
    std::string nonce(dvrlink::kNonceSize, '\0');
    {
        std::random_device rd;
        for (auto& c : nonce) c = char(rd() & 0xFF);
    }
    bool loggedIn = false;
    bool ok = true;
    if (!silent) {
        std::string hello = nonce;
        dvrlink::PutU32(hello, channels);
        std::string serial = "SIM-DVR-0001";
        // Padded with zero bytes to the fixed width of the field.
        serial.resize(dvrlink::kSerialSize, '\0');
        hello += serial;
        ok = SendAll(s, dvrlink::Message(dvrlink::kHello, hello));
    }
    std::string buf;
    std::vector<char> chunk(65536);
    while (ok && !m_stop) {
        // Next media block due, if any.
        int waitMs = 50;
        // The wait is the time to the earliest due block, at most 50 ms so that m_stop is seen.
        // With blocks due in 12 and 30 ms it is 12; with one overdue it is 0.
        const Clock::time_point now = Clock::now();
        for (auto& p : plays) {
            int64_t d = std::chrono::duration_cast<std::chrono::milliseconds>(p.second.due - now).count();
            if (d < waitMs) waitMs = d < 0 ? 0 : int(d);
        }
        int r = WaitReadable(s, waitMs);
        if (r < 0) break;
        if (r > 0) {
            int n = recv(s, chunk.data(), int(chunk.size()), 0);
            if (n <= 0) break;
            note(chunk.data(), n);
            buf.append(chunk.data(), size_t(n));
        }
        // Messages received so far.
        while (ok && buf.size() >= dvrlink::kHeaderSize) {
            // One recv can bring part of a message or several at once. The length field counts the
            // body without the header, and an incomplete message stays in buf until the rest
            // arrives.
            const uint8_t* h = reinterpret_cast<const uint8_t*>(buf.data());
            const uint32_t length = dvrlink::GetU32(h);
            if (length > 65536) {
                ok = false;  // no client message is that long
                break;
            }
            if (buf.size() < dvrlink::kHeaderSize + length) break;
            const uint16_t type = dvrlink::GetU16(h + 4);
            const std::string whole = buf.substr(0, dvrlink::kHeaderSize + length);
            const std::string body = whole.substr(dvrlink::kHeaderSize);
            buf.erase(0, whole.size());
            // Messages are still taken out of the buffer, and noted in m_received, but get no
            // answer. Nobody logs in on such a link, so no play ever starts.
            if (silent) continue;
            const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
            if (!loggedIn) {
                // Until a login succeeds, any other message ends the link.
                if (type != dvrlink::kLogin || body.size() < 2) {
                    ok = false;
                    break;
                }
                const size_t userLen = dvrlink::GetU16(b);
                LoginAttempt attempt;
                attempt.message = whole;
                // The body is a 16-bit name length, the name and the digest, with nothing left
                // over: "admin" needs 2 + 5 + kDigestSize bytes. Any other size is recorded as a
                // refused attempt with an empty user.
                if (body.size() == 2 + userLen + dvrlink::kDigestSize) {
                    attempt.user = body.substr(2, userLen);
                    const std::string digest = body.substr(2 + userLen);
                    attempt.accepted =
                        attempt.user == user && dvrlink::DigestEquals(digest, dvrlink::LoginDigest(password, nonce));
                }
                std::string reply;
                dvrlink::PutU32(reply, attempt.accepted ? dvrlink::kResultOk : dvrlink::kResultBadAccount);
                dvrlink::PutU32(reply, channels);
                {
                    // Recorded before the reply goes out, so a client that has its answer already
                    // finds the attempt in Logins.
                    std::lock_guard<std::mutex> g(m_lock);
                    m_logins.push_back(attempt);
                    m_changed.notify_all();
                }
                // A refused client still gets its reply; the link ends after it.
                ok = SendAll(s, dvrlink::Message(dvrlink::kLoginReply, reply)) && attempt.accepted;
                loggedIn = attempt.accepted;
                continue;
            }
            if (type == dvrlink::kPlay && body.size() >= 12) {
                PlayRequest req;
                req.playId = dvrlink::GetU32(b);
                req.channel = dvrlink::GetU32(b + 4);
                req.streamType = dvrlink::GetU32(b + 8);
                // Channels count from 0, so with 4 of them channel 3 is the last. Refusing an
                // empty clip also keeps the k % clip.size() below from dividing by zero.
                req.accepted = req.channel < channels && !clip.empty();
                std::string reply;
                dvrlink::PutU32(reply, req.playId);
                dvrlink::PutU32(reply, req.accepted ? dvrlink::kResultOk : dvrlink::kResultNoChannel);
                ok = SendAll(s, dvrlink::Message(dvrlink::kPlayReply, reply));
                if (req.accepted) {
                    Playing p;
                    p.channel = req.channel;
                    p.due = Clock::now();
                    // Due at once, so the first block follows in this same round. A play id that
                    // is already running starts over at block 0.
                    plays[req.playId] = p;
                }
                std::lock_guard<std::mutex> g(m_lock);
                m_plays.push_back(req);
                m_changed.notify_all();
            } else if (type == dvrlink::kStop && body.size() >= 4) {
                // An unknown id erases nothing, but the request is recorded all the same.
                plays.erase(dvrlink::GetU32(b));
                std::lock_guard<std::mutex> g(m_lock);
                m_stops.push_back(dvrlink::GetU32(b));
                m_changed.notify_all();
            } else if (type == dvrlink::kKeepAlive) {
                ok = SendAll(s, dvrlink::Message(dvrlink::kKeepAlive, std::string()));
            }
        }
        // Media blocks that are due.
        for (auto& p : plays) {
            if (!ok || Clock::now() < p.second.due) continue;
            if (m_paused) {
                // Counting from now avoids a burst after the pause, and k stands still, so stamps
                // and frame numbers go on without a gap.
                p.second.due = Clock::now() + std::chrono::milliseconds(intervalMs);
                continue;
            }
            // At 40 ms with a clip of 50 units, k = 3 gives stamp 120 and frame number 4. k = 50
            // gives stamp 2000 and unit 0 again, flagged as a key frame.
            const uint64_t k = p.second.k++;
            dvrstream::BlockHeader hdr;
            hdr.timeStamp = uint32_t(k * uint64_t(intervalMs));
            hdr.frameRate = frameRate;
            hdr.frameNumber = uint32_t(k + 1);
            hdr.flags = (k % clip.size()) == 0 ? dvrstream::kFlagKey : 0;
            std::string body;
            dvrlink::PutU32(body, p.first);
            body += dvrstream::MakeBlock(hdr, clip[k % clip.size()]);
            ok = SendAll(s, dvrlink::Message(dvrlink::kMedia, body));
            // Added to the old due time, not to the present, so small delays do not add up. A
            // stream that is behind sends one block per round until it has caught up.
            p.second.due += std::chrono::milliseconds(intervalMs);
            std::lock_guard<std::mutex> g(m_lock);
            m_sentStamps.push_back(hdr.timeStamp);
            m_changed.notify_all();
        }
    }
    {
        // Shutdown, flag and close happen under one lock, so DropConnections cannot reach the
        // handle once it is closed.
        std::lock_guard<std::mutex> g(m_lock);
        if (!conn->closed) shutdown(s, SD_BOTH);
        conn->closed = true;
        closesocket(s);
        conn->done = true;
        m_changed.notify_all();
    }
}

void DvrPeer::SetAccount(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_user = user;
    m_password = password;
}

void DvrPeer::SetChannels(uint32_t channels)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_channels = channels;
}

void DvrPeer::SetClip(std::vector<std::string> accessUnits, uint16_t frameRate, int intervalMs)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_clip = std::move(accessUnits);
    m_frameRate = frameRate;
    // At least 1 ms, so that due moves forward with each block.
    m_intervalMs = intervalMs > 0 ? intervalMs : 1;
}

void DvrPeer::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_silent = silent;
}

// Only shuts the sockets down. Each Serve thread then sees its link end and closes its own handle,
// so a link may count as open for a moment after this returns.
void DvrPeer::DropConnections()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& c : m_conns) {
        if (c->closed) continue;
        shutdown(c->sock, SD_BOTH);
        c->closed = true;
    }
}

void DvrPeer::StopListening()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    m_listen = INVALID_SOCKET;
}

bool DvrPeer::ResumeListening()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_listen != INVALID_SOCKET) return true;
    return OpenListener(m_port);
}

// done runs with m_lock held, so it must read the members directly; calling a getter from it would
// lock the mutex twice. It is tested before the first wait, so a condition already met returns at
// once.
bool DvrPeer::WaitFor(const std::function<bool()>& done, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), done);
}

std::vector<DvrPeer::LoginAttempt> DvrPeer::Logins() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_logins;
}

bool DvrPeer::WaitForLogins(size_t n, int timeoutMs) const
{
    return WaitFor([&] { return m_logins.size() >= n; }, timeoutMs);
}

std::vector<DvrPeer::PlayRequest> DvrPeer::Plays() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_plays;
}

bool DvrPeer::WaitForPlays(size_t n, int timeoutMs) const
{
    return WaitFor([&] { return m_plays.size() >= n; }, timeoutMs);
}

std::vector<uint32_t> DvrPeer::Stops() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_stops;
}

bool DvrPeer::WaitForStops(size_t n, int timeoutMs) const
{
    return WaitFor([&] { return m_stops.size() >= n; }, timeoutMs);
}

std::string DvrPeer::Received() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
}

// Counts every connection accepted so far, ended ones included.
size_t DvrPeer::Accepted() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_conns.size();
}

size_t DvrPeer::OpenConnections() const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (auto& c : m_conns) n += c->done ? 0 : 1;
    return n;
}

bool DvrPeer::WaitForOpenConnections(size_t n, int timeoutMs) const
{
    // Repeats the count of OpenConnections, which takes m_lock itself and so cannot be called
    // here. It waits for exactly n, so it serves for links going as well as coming.
    return WaitFor(
        [&] {
            size_t open = 0;
            for (auto& c : m_conns) open += c->done ? 0 : 1;
            return open == n;
        },
        timeoutMs);
}

size_t DvrPeer::BlocksSent() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_sentStamps.size();
}

bool DvrPeer::WaitForBlocksSent(size_t n, int timeoutMs) const
{
    return WaitFor([&] { return m_sentStamps.size() >= n; }, timeoutMs);
}

std::vector<uint32_t> DvrPeer::SentStamps() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_sentStamps;
}
