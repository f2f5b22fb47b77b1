// dhnetsdk.dll: logins to DVRs over the link protocol of DvrLink.h, real play of their channels,
// reconnection after a lost link. One reader thread per login receives everything of its
// connection and runs the data callbacks.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DvrLink.h"
#include "StandinTrace.h"
#include "dhnetsdk.h"

namespace {

// ---- trace and errors ----
void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteTraceLine("DHNETSDK_TRACE", format, args);
    va_end(args);
}

// Each thread has its own last error, so DhNetGetLastError has to be called on the thread whose
// call failed. An error met on a login's reader thread does not show up here for the caller.
thread_local uint32_t t_lastError = DHNET_ERR_NONE;

void SetError(uint32_t e) { t_lastError = e; }

// True when the variable's value starts with '1' and fits the buffer, so "1" and "10" count while
// an unset or empty variable does not. For a value too long for v the API returns the size it
// needs, which the n < sizeof v test turns into false.
bool EnvFlag(const char* name)
{
    char v[8];
    DWORD n = GetEnvironmentVariableA(name, v, sizeof v);
    return n > 0 && n < sizeof v && v[0] == '1';
}

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Each login takes its own copy of these when it is made. A later DhNetSetConnectOptions or
// DhNetSetNetStatus therefore changes new logins and leaves the running ones as they are.
struct Options {
    int waitMs = 3000;     // per connect try
    int tries = 3;
    int answerMs = 5000;   // per answer of the DVR
    int silenceMs = 10000; // silence that counts as a lost link
};

// ---- socket helpers ----
enum class Io { kOk, kTimeout, kClosed, kStopped };

// Waits until sock is readable (or writable), at most timeoutMs, in short slices so that a stop
// request is seen at once.
Io WaitSocket(SOCKET sock, bool write, int timeoutMs, const std::atomic<bool>* stop)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (stop && stop->load()) return Io::kStopped;
        int64_t left = timeoutMs - MsSince(start);
        // The time left is counted from the start, so slices do not stretch the limit: 250 ms
        // gives waits of about 100, 100 and 50 ms. A limit of 0 ends here without a look at the
        // socket, even if data is waiting.
        if (left <= 0) return Io::kTimeout;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock, &set);
        fd_set err;
        FD_ZERO(&err);
        FD_SET(sock, &err);
        timeval tv;
        const int64_t slice = left < 100 ? left : 100;
        tv.tv_sec = 0;
        tv.tv_usec = long(slice * 1000);
        int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &err, &tv);
        if (r < 0) return Io::kClosed;
        // Winsock reports a failed non-blocking connect in the error set, not as writable. If the
        // socket is ready as well as in error, ready wins and the caller's next socket call finds
        // out the rest.
        if (r > 0) return FD_ISSET(sock, &err) && !FD_ISSET(sock, &set) ? Io::kClosed : Io::kOk;
    }
}

// Collects exactly n bytes under one deadline for the whole buffer, not one per recv. After a
// timeout the bytes already read are gone and the stream is no longer at a message start, so the
// connection has to be given up, as ConnectAndLogin does.
Io RecvExact(SOCKET sock, uint8_t* buf, size_t n, int timeoutMs, const std::atomic<bool>* stop)
{
    const Clock::time_point start = Clock::now();
    size_t got = 0;
    while (got < n) {
        int64_t left = timeoutMs - MsSince(start);
        Io w = WaitSocket(sock, false, int(left > 0 ? left : 0), stop);
        if (w != Io::kOk) return w;
        int r = recv(sock, reinterpret_cast<char*>(buf + got), int(n - got), 0);
        if (r <= 0) return Io::kClosed;
        got += size_t(r);
    }
    return Io::kOk;
}

// One message of the link: its type and body.
Io RecvMessage(SOCKET sock, int timeoutMs, uint16_t* type, std::string* body, const std::atomic<bool>* stop)
{
    uint8_t head[dvrlink::kHeaderSize];
    Io r = RecvExact(sock, head, sizeof head, timeoutMs, stop);
    if (r != Io::kOk) return r;
    const uint32_t length = dvrlink::GetU32(head);
    // The length comes from the peer, so it is checked before the body is allocated. Behind a
    // refused header there is no way to find the next message, hence the same result as for a
    // closed link.
    if (length > dvrlink::kMaxBody) return Io::kClosed;
    *type = dvrlink::GetU16(head + 4);
    body->assign(length, '\0');
    if (length == 0) return Io::kOk;
    // The body gets a fresh timeoutMs of its own. With an answer time of 5000 ms a whole message
    // can thus take up to about 10 s.
    return RecvExact(sock, reinterpret_cast<uint8_t*>(&(*body)[0]), length, timeoutMs, stop);
}

// send may take fewer bytes than offered, so the rest is offered again until all are gone. It
// expects a blocking socket, since "would block" would count as failure here. After false, part of
// a message may already be on the wire.
bool SendAll(SOCKET sock, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        int r = send(sock, bytes.data() + sent, int(bytes.size() - sent), 0);
        if (r <= 0) return false;
        sent += size_t(r);
    }
    return true;
}

// The login worked exactly when sock is valid; the caller then owns the socket. The channel count
// and serial may be filled from the hello even though the login failed later.
struct LoginResult {
    SOCKET sock = INVALID_SOCKET;
    uint32_t error = DHNET_ERR_NONE;
    uint32_t channels = 0;
    std::string serial;
};

// Connects and logs in: up to opt.tries tries, each connect waiting at most opt.waitMs. A refused
// account ends the tries at once.
LoginResult ConnectAndLogin(const sockaddr_in& addr, const std::string& user, const std::string& password,
                            const Options& opt, const std::atomic<bool>* stop)
{
    LoginResult res;
    res.error = DHNET_ERR_CONNECT;
    for (int attempt = 0; attempt < opt.tries; ++attempt) {
        if (stop && stop->load()) break;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            res.error = DHNET_ERR_CONNECT;
            continue;
        }
        // A blocking connect would wait as long as the system likes. Non-blocking mode lets
        // WaitSocket apply waitMs and notice a stop request.
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int r = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        bool connected = r == 0;
        if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
            const Clock::time_point tryStart = Clock::now();
            if (WaitSocket(s, true, opt.waitMs, stop) == Io::kOk) {
                int soErr = 0;
                int len = sizeof soErr;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
                connected = soErr == 0;
            }
            // A refused connect comes back at once; keep the tries apart by the wait time.
            if (!connected) {
                // The pause after a failed try is capped at 200 ms. A refusal after 5 ms with
                // waitMs 3000 leaves a rest of 2995 and sleeps 200; a try that used up its wait
                // time does not sleep, and neither does the last one.
                int64_t rest = opt.waitMs - MsSince(tryStart);
                if (attempt + 1 < opt.tries && rest > 0 && !(stop && stop->load()))
                    Sleep(DWORD(rest < 200 ? rest : 200));
            }
        }
        if (!connected) {
            closesocket(s);
            res.error = DHNET_ERR_CONNECT;
            continue;
        }
        // Back to blocking mode, which SendAll relies on. The reads keep their time limit because
        // WaitSocket runs before each recv.
        nonBlocking = 0;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        BOOL noDelay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);

        uint16_t type = 0;
        std::string body;
        Io io = RecvMessage(s, opt.answerMs, &type, &body, stop);
        // The hello holds the nonce, a 4-byte channel count and the serial, in that order; a
        // longer body is accepted. A message that arrives but does not fit gives the protocol
        // error, while a stop request shows as a connect error and ends the loop at its next
        // check.
        if (io != Io::kOk || type != dvrlink::kHello || body.size() < dvrlink::kNonceSize + 4 + dvrlink::kSerialSize) {
            closesocket(s);
            res.error = io == Io::kTimeout ? DHNET_ERR_TIMEOUT : io == Io::kOk ? DHNET_ERR_PROTOCOL : DHNET_ERR_CONNECT;
            continue;
        }
        const std::string nonce = body.substr(0, dvrlink::kNonceSize);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
        res.channels = dvrlink::GetU32(b + dvrlink::kNonceSize);
        std::string serial = body.substr(dvrlink::kNonceSize + 4, dvrlink::kSerialSize);
        res.serial = serial.substr(0, serial.find('\0'));

        std::string login;
        dvrlink::PutU16(login, uint16_t(user.size()));
        login += user;
        // The digest is made with the nonce of this connection's hello, so the login message has
        // to be built anew on each try.
        login += dvrlink::LoginDigest(password, nonce);
        if (!SendAll(s, dvrlink::Message(dvrlink::kLogin, login))) {
            closesocket(s);
            res.error = DHNET_ERR_CONNECT;
            continue;
        }
        io = RecvMessage(s, opt.answerMs, &type, &body, stop);
        if (io != Io::kOk || type != dvrlink::kLoginReply || body.size() < 8) {
            closesocket(s);
            res.error = io == Io::kTimeout ? DHNET_ERR_TIMEOUT : io == Io::kOk ? DHNET_ERR_PROTOCOL : DHNET_ERR_CONNECT;
            continue;
        }
        b = reinterpret_cast<const uint8_t*>(body.data());
        const uint32_t result = dvrlink::GetU32(b);
        if (result != dvrlink::kResultOk) {
            closesocket(s);
            // Every refusal other than a bad account is reported as locked, whatever code the DVR
            // sent.
            res.error = result == dvrlink::kResultBadAccount ? DHNET_ERR_PASSWORD : DHNET_ERR_LOCKED;
            return res;  // the DVR's verdict: trying again would not change it
        }
        // The count in the login reply replaces the one from the hello.
        res.channels = dvrlink::GetU32(b + 4);
        res.sock = s;
        res.error = DHNET_ERR_NONE;
        return res;
    }
    return res;
}

// ---- library state ----
struct Play {
    uint32_t channel = 0;
    uint32_t streamType = 0;
    fDhNetRealData callback = nullptr;
    void* user = nullptr;
    uint32_t flags = 0;
    // Blocks that arrived before a callback was set, handed on first once one is set.
    std::vector<std::string> early;
};

// Most blocks kept for a real play that has no callback yet.
constexpr size_t kMaxEarlyBlocks = 100;

class Login;

// This mutex is not recursive, and a user callback may call the exported functions that take it.
// So callbacks are copied under it and run after it is released, and the Login methods that wait
// (Close, OpenPlay, StopPlay) are called without it. Keep to this, or a reader thread and a caller
// can block each other for good.
std::mutex g_mutex;  // guards everything below
bool g_initialised = false;
fDhNetDisconnect g_disconnect = nullptr;
void* g_disconnectUser = nullptr;
fDhNetReconnect g_reconnect = nullptr;
void* g_reconnectUser = nullptr;
fDhNetMessage g_message = nullptr;
void* g_messageUser = nullptr;
Options g_options;
std::map<int32_t, std::shared_ptr<Login>> g_logins;
std::map<int32_t, int32_t> g_playLogin;  // real-play handle -> login id
// Ids and play handles start at 1 because 0 is what the exported functions return on failure.
int32_t g_nextLogin = 1;
int32_t g_nextPlay = 1;

// One logged-in DVR. The reader thread receives, reconnects and runs the callbacks, while the
// callers' threads send requests and wait on m_replyCv for what the reader files in m_replies.
// Where two locks are needed, m_callbackMutex is taken before m_stateMutex or m_sendMutex; those
// two are not held together.
class Login : public std::enable_shared_from_this<Login> {
public:
    Login(int32_t id, const sockaddr_in& addr, std::string address, uint16_t port, std::string user,
          std::string password, const Options& opt, SOCKET sock)
        : m_id(id), m_addr(addr), m_address(std::move(address)), m_port(port), m_user(std::move(user)),
          m_password(std::move(password)), m_opt(opt), m_sock(sock)
    {
    }

    ~Login()
    {
        // The password is kept only for reconnecting; wipe it with the object.
        SecureZeroMemory(&m_password[0], m_password.size());
    }

    void StartReader()
    {
        // The thread holds its own reference, so the object outlives a DhNetLogout made from a
        // callback, which detaches the reader and drops the reference in g_logins.
        // shared_from_this needs an owner to exist already, which is why this is not done in the
        // constructor.
        std::shared_ptr<Login> self = shared_from_this();
        m_reader = std::thread([self] { self->ReaderLoop(); });
    }

    // Ends the reader; no callback of this login runs after it returns (unless called on the
    // reader thread itself, from a callback).
    void Close()
    {
        // Set before the shutdown: when the reader's recv then fails, ReaderLoop sees the flag and
        // leaves instead of reporting a lost link and reconnecting.
        m_stop = true;
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            // Shutdown wakes the reader but keeps the handle valid, as the reader may be using it
            // at this moment. The reader closes it itself at the end of ReaderLoop.
            if (m_sock != INVALID_SOCKET) shutdown(m_sock, SD_BOTH);
        }
        m_replyCv.notify_all();
        if (!m_reader.joinable()) return;
        // A thread cannot join itself. After a detach the reader returns from the callback, sees
        // m_stop and ends on its own.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }

    // Asks the DVR for a channel; the DVR's result (kResult*), or -1 when no answer came.
    int32_t OpenPlay(int32_t handle, const Play& play, uint32_t* error)
    {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (!m_linkUp) {
                *error = DHNET_ERR_LINK_LOST;
                return -1;
            }
            // Entered before the request goes out, because media can arrive as soon as the DVR has
            // it and Dispatch drops blocks whose handle it does not know.
            m_plays[handle] = play;
            // Replies to the requests that Reconnect repeats are collected by nobody and stay in
            // the map. One left under this number would be taken for the answer to the new
            // request.
            m_replies.erase(uint32_t(handle));
        }
        std::string body;
        dvrlink::PutU32(body, uint32_t(handle));
        dvrlink::PutU32(body, play.channel);
        dvrlink::PutU32(body, play.streamType);
        if (!Send(dvrlink::Message(dvrlink::kPlay, body))) {
            ForgetPlay(handle);
            *error = DHNET_ERR_LINK_LOST;
            return -1;
        }
        std::unique_lock<std::mutex> lock(m_stateMutex);
        // The wait ends on a reply, a stop or a lost link, at the latest after answerMs. The reply
        // has to be read by the reader thread, so a call made from a callback blocks that thread
        // and can end only by timeout.
        const bool answered = m_replyCv.wait_for(lock, std::chrono::milliseconds(m_opt.answerMs), [&] {
            return m_stop.load() || m_replies.count(uint32_t(handle)) != 0 || !m_linkUp;
        });
        auto it = m_replies.find(uint32_t(handle));
        // A stop or a lost link also makes answered true, so the reply itself has to be looked up.
        // Without one the play is removed, otherwise Reconnect would ask for a channel whose
        // handle the caller never got.
        if (!answered || it == m_replies.end()) {
            m_plays.erase(handle);
            *error = m_linkUp ? DHNET_ERR_TIMEOUT : DHNET_ERR_LINK_LOST;
            return -1;
        }
        const uint32_t result = it->second;
        m_replies.erase(it);
        if (result != dvrlink::kResultOk) {
            m_plays.erase(handle);
            *error = DHNET_ERR_NO_CHANNEL;
        }
        return int32_t(result);
    }

    // Early blocks are not handed over here but by the reader, in front of the next media block.
    // Setting a null callback makes Dispatch collect blocks in the early list again.
    bool SetCallback(int32_t handle, fDhNetRealData cb, void* user, uint32_t flags)
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        auto it = m_plays.find(handle);
        if (it == m_plays.end()) return false;
        it->second.callback = cb;
        it->second.user = user;
        it->second.flags = flags;
        return true;
    }

    void StopPlay(int32_t handle)
    {
        // The order matters: once the entry is gone Dispatch starts no new callback for the handle
        // and Reconnect does not ask for it again, so a failed send of the stop message does no
        // harm to either.
        ForgetPlay(handle);
        std::string body;
        dvrlink::PutU32(body, uint32_t(handle));
        Send(dvrlink::Message(dvrlink::kStop, body));
        // Wait for a callback of this login that may be running now.
        if (m_readerId != std::this_thread::get_id()) {
            // Taking the lock and dropping it is the whole wait. When this returns, the callback
            // can no longer run for the handle and its user data may be released. The caller must
            // not hold a lock that the callback needs, or both wait forever.
            std::lock_guard<std::recursive_mutex> wait(m_callbackMutex);
        }
    }

    // A snapshot, so that Reconnect can send without holding m_stateMutex. A handle in it may be
    // stopped meanwhile and has to be looked up again before use.
    std::vector<int32_t> PlayHandles()
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        std::vector<int32_t> out;
        for (auto& p : m_plays) out.push_back(p.first);
        return out;
    }

private:
    void ForgetPlay(int32_t handle)
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_plays.erase(handle);
    }

    bool Send(const std::string& bytes)
    {
        // Held for the whole message: keep-alives from the reader and requests from other threads
        // would otherwise mix their bytes, and CloseSocket could close the handle in the middle of
        // a send.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_sock == INVALID_SOCKET) return false;
        return SendAll(m_sock, bytes);
    }

    void CloseSocket()
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_sock != INVALID_SOCKET) closesocket(m_sock);
        m_sock = INVALID_SOCKET;
    }

    void ReaderLoop()
    {
        m_readerId = std::this_thread::get_id();
        while (!m_stop) {
            ReadUntilLost();
            if (m_stop) break;
            LinkLost();
            if (!Reconnect()) break;
        }
        // Also closes the new socket when Reconnect succeeded in logging in but found the login
        // stopped. On the other ways out the socket may be closed already, which CloseSocket
        // accepts.
        CloseSocket();
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_linkUp = false;
        m_replyCv.notify_all();
    }

    // Reads and dispatches messages until the link fails, falls silent or the login ends.
    void ReadUntilLost()
    {
        SOCKET sock;
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            // The copy stays valid without the lock because the handle is closed and replaced on
            // this thread alone, in LinkLost, Reconnect and ReaderLoop.
            sock = m_sock;
        }
        // Holds bytes that do not make a whole message yet. If a header and 600 of its 1000 body
        // bytes have come, the inner loop stops, the bytes stay here and the next recv adds the
        // rest.
        std::vector<uint8_t> buf;
        Clock::time_point lastRx = Clock::now();
        Clock::time_point lastKeepAlive = Clock::now();
        std::vector<char> chunk(65536);
        while (!m_stop) {
            if (MsSince(lastKeepAlive) >= 2000) {
                // A failed send is not acted on here; a dead link shows up in recv or through the
                // silence limit. The 100 ms wait below keeps this check running while nothing
                // arrives.
                Send(dvrlink::Message(dvrlink::kKeepAlive, std::string()));
                lastKeepAlive = Clock::now();
            }
            if (MsSince(lastRx) > m_opt.silenceMs) {
                Trace("link of login %d silent for %d ms", int(m_id), m_opt.silenceMs);
                return;
            }
            Io w = WaitSocket(sock, false, 100, &m_stop);
            if (w == Io::kTimeout) continue;
            if (w != Io::kOk) return;
            int r = recv(sock, chunk.data(), int(chunk.size()), 0);
            if (r <= 0) return;
            lastRx = Clock::now();
            buf.insert(buf.end(), chunk.data(), chunk.data() + r);
            size_t pos = 0;
            while (buf.size() - pos >= dvrlink::kHeaderSize) {
                const uint32_t length = dvrlink::GetU32(&buf[pos]);
                // Tested before the length is used in a sum or waited for, so a huge value can
                // neither wrap the addition nor make buf grow without end.
                if (length > dvrlink::kMaxBody) {
                    Trace("login %d: message of %u bytes refused; link dropped", int(m_id), unsigned(length));
                    return;
                }
                if (buf.size() - pos < dvrlink::kHeaderSize + length) break;
                const uint16_t type = dvrlink::GetU16(&buf[pos + 4]);
                Dispatch(type, &buf[pos + dvrlink::kHeaderSize], length);
                pos += dvrlink::kHeaderSize + length;
                if (m_stop) return;
            }
            // Handled messages are removed together after the loop. Inside it Dispatch gets
            // pointers into buf, which must not move.
            buf.erase(buf.begin(), buf.begin() + pos);
            // Time spent in the callbacks is no silence of the DVR.
            lastRx = Clock::now();
        }
    }

    void Dispatch(uint16_t type, const uint8_t* body, uint32_t length)
    {
        if (type == dvrlink::kMedia && length > 4) {
            const int32_t handle = int32_t(dvrlink::GetU32(body));
            const std::string block(reinterpret_cast<const char*>(body + 4), length - 4);
            // Held from the lookup to the last callback, so StopPlay on another thread can wait
            // for the whole delivery. m_stateMutex is released before the callback, which may
            // therefore stop its own play.
            std::lock_guard<std::recursive_mutex> cbLock(m_callbackMutex);
            fDhNetRealData callback;
            void* user;
            uint32_t flags;
            std::vector<std::string> blocks;
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                auto it = m_plays.find(handle);
                if (it == m_plays.end()) return;  // stopped meanwhile
                Play& play = it->second;
                if (!play.callback) {
                    // The stream starts before the caller had a chance to set its callback.
                    if (play.early.size() >= kMaxEarlyBlocks) {
                        // With 100 blocks waiting, the 101st pushes out the first, so a caller
                        // that sets its callback late gets the newest 100.
                        play.early.erase(play.early.begin());
                        Trace("real play %d: no callback yet, oldest early block dropped", int(handle));
                    }
                    play.early.push_back(block);
                    return;
                }
                callback = play.callback;
                user = play.user;
                flags = play.flags;
                // The swap empties the early list, so each block is handed on once, in order of
                // arrival and before the new one.
                blocks.swap(play.early);
            }
            blocks.push_back(block);
            // Without the raw-data bit in flags the blocks are discarded, including the early ones
            // just taken out of the list.
            if (!(flags & (1u << DHNET_DATA_RAW))) return;
            for (const std::string& b : blocks) {
                const uint8_t* data = reinterpret_cast<const uint8_t*>(b.data());
                // The frame number is read from bytes 20 to 23 of the block, so a block shorter
                // than 24 bytes reports 0.
                int32_t frameNo = b.size() >= 24 ? int32_t(dvrlink::GetU32(data + 20)) : 0;
                const Clock::time_point began = Clock::now();
                // The data belongs to a local list, so the pointer is good for the duration of the
                // call and the callback has to copy what it wants to keep.
                callback(handle, DHNET_DATA_RAW, data, uint32_t(b.size()), frameNo, user);
                const uint32_t took = uint32_t(MsSince(began));
                if (took > m_longestCallbackMs) m_longestCallbackMs = took;
                std::lock_guard<std::mutex> lock(m_stateMutex);
                // Checked after every block: if the callback stops the play on the second of four
                // blocks, the other two are not delivered.
                if (m_plays.find(handle) == m_plays.end()) return;  // stopped from the callback
            }
        } else if (type == dvrlink::kPlayReply && length >= 8) {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_replies[dvrlink::GetU32(body)] = dvrlink::GetU32(body + 4);
            m_replyCv.notify_all();
        }
        // Keep-alives only prove that the link lives; other messages are ignored.
    }

    void LinkLost()
    {
        // The socket goes first, so Send fails at once, then waiting OpenPlay calls are woken, and
        // the user's callback comes last with no lock held. The entries in m_plays stay, since
        // Reconnect restarts the streams from them.
        CloseSocket();
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_linkUp = false;
            m_replyCv.notify_all();
        }
        Trace("link of login %d lost", int(m_id));
        fDhNetDisconnect cb;
        void* user;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            cb = g_disconnect;
            user = g_disconnectUser;
        }
        if (cb) cb(m_id, m_address.c_str(), m_port, user);
    }

    // Logs in again until it works or the login ends; then restarts the real plays.
    bool Reconnect()
    {
        bool first = true;
        while (!m_stop) {
            // The first try comes at once, later ones waitMs apart. No error ends the loop, not
            // even a refused account; that takes m_stop.
            if (!first) {
                const Clock::time_point t = Clock::now();
                while (!m_stop && MsSince(t) < m_opt.waitMs) Sleep(20);
                if (m_stop) return false;
            }
            first = false;
            Options once = m_opt;
            // One try per call, as this loop does the waiting and repeating itself.
            once.tries = 1;
            LoginResult r = ConnectAndLogin(m_addr, m_user, m_password, once, &m_stop);
            if (r.sock == INVALID_SOCKET) {
                Trace("login %d: reconnect failed, error %u", int(m_id), unsigned(r.error));
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_sendMutex);
                m_sock = r.sock;
            }
            // Must follow the store of m_sock. Close sets m_stop before it takes m_sendMutex, so
            // either it finds the new socket and shuts it down or the flag is seen here.
            if (m_stop) return false;
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_linkUp = true;
            }
            for (int32_t handle : PlayHandles()) {
                Play play;
                {
                    std::lock_guard<std::mutex> lock(m_stateMutex);
                    auto it = m_plays.find(handle);
                    if (it == m_plays.end()) continue;
                    play = it->second;
                }
                std::string body;
                dvrlink::PutU32(body, uint32_t(handle));
                dvrlink::PutU32(body, play.channel);
                dvrlink::PutU32(body, play.streamType);
                // The result is not waited for: the reply can be read only by this thread, after
                // it has returned to ReadUntilLost. For the same reason no media reaches a data
                // callback before the reconnect callback below has run.
                Send(dvrlink::Message(dvrlink::kPlay, body));
            }
            Trace("login %d: reconnected", int(m_id));
            fDhNetReconnect cb;
            void* user;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                cb = g_reconnect;
                user = g_reconnectUser;
            }
            if (cb) cb(m_id, m_address.c_str(), m_port, user);
            return true;
        }
        return false;
    }

    const int32_t m_id;
    const sockaddr_in m_addr;
    const std::string m_address;
    const uint16_t m_port;
    const std::string m_user;
    // Not const like its neighbours, because the destructor overwrites it.
    std::string m_password;
    const Options m_opt;

    std::mutex m_sendMutex;  // guards m_sock and writes to it
    SOCKET m_sock;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    std::thread::id m_readerId;
    std::recursive_mutex m_callbackMutex;  // held while a data callback runs

public:
    // The longest time one data callback of this login took, in ms.
    std::atomic<uint32_t> m_longestCallbackMs{0};

    std::mutex m_stateMutex;  // guards the plays, the replies and the link state
    std::condition_variable m_replyCv;
    std::map<int32_t, Play> m_plays;
    std::map<uint32_t, uint32_t> m_replies;
    // True from the start, as the constructor is given a socket that is already logged in.
    bool m_linkUp = true;
};

// The caller must hold g_mutex. The returned reference keeps the login alive after the mutex is
// released, even if another thread logs it out.
std::shared_ptr<Login> FindLogin(int32_t id)
{
    auto it = g_logins.find(id);
    return it == g_logins.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int32_t DHNET_API DhNetInit(fDhNetDisconnect callback, void* user)
{
    if (EnvFlag("DHNETSDK_REFUSE_INIT")) {
        Trace("DhNetInit callback=%08lx user=%08lx -> 0", P(callback), P(user));
        SetError(DHNET_ERR_NOT_INITIALISED);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // A repeated call replaces the callback but keeps the options and does not start Winsock
    // again, so the one WSACleanup in CLIENT_Cleanup matches. After a cleanup the options start
    // from their defaults.
    if (!g_initialised) {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
            Trace("DhNetInit callback=%08lx user=%08lx -> 0 (no sockets)", P(callback), P(user));
            SetError(DHNET_ERR_NOT_INITIALISED);
            return 0;
        }
        g_initialised = true;
        g_options = Options();
    }
    g_disconnect = callback;
    g_disconnectUser = user;
    Trace("DhNetInit callback=%08lx user=%08lx -> 1", P(callback), P(user));
    SetError(DHNET_ERR_NONE);
    return 1;
}

void DHNET_API CLIENT_Cleanup(void)
{
    std::vector<std::shared_ptr<Login>> logins;
    bool was;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        was = g_initialised;
        for (auto& l : g_logins) logins.push_back(l.second);
        g_logins.clear();
        g_playLogin.clear();
        g_initialised = false;
        g_disconnect = nullptr;
        g_reconnect = nullptr;
        g_message = nullptr;
    }
    // Done outside g_mutex, since Close joins a reader that may itself be waiting for that mutex
    // in LinkLost or in a callback. WSACleanup follows because a joined reader has closed its
    // socket by then.
    for (auto& l : logins) l->Close();
    if (was) WSACleanup();
    Trace("CLIENT_Cleanup logins=%u", unsigned(logins.size()));
}

void DHNET_API DhNetSetConnectOptions(int32_t waitMs, int32_t tries)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Each value is judged alone and one out of range leaves the old setting: waitMs 0 with tries
    // 5 changes just the tries. The trace shows the values as passed.
    if (waitMs >= 1 && waitMs <= 60000) g_options.waitMs = waitMs;
    if (tries >= 1 && tries <= 10) g_options.tries = tries;
    Trace("DhNetSetConnectOptions wait=%d tries=%d", int(waitMs), int(tries));
}

void DHNET_API DhNetSetCallback7(fDhNetMessage callback, void* user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_message = callback;
    g_messageUser = user;
    Trace("DhNetSetCallback7 callback=%08lx user=%08lx", P(callback), P(user));
}

void DHNET_API DhNetSetCallback127(fDhNetReconnect callback, void* user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Reconnect reads this anew each time, so unlike the options it also takes effect for logins
    // already running.
    g_reconnect = callback;
    g_reconnectUser = user;
    Trace("DhNetSetCallback127 callback=%08lx user=%08lx", P(callback), P(user));
}

int32_t DHNET_API DhNetSetNetStatus(const DHNET_NET_STATUS* block)
{
    if (!block) {
        Trace("DhNetSetNetStatus null -> 0");
        SetError(DHNET_ERR_BAD_ARGUMENT);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Zero or a negative value brings back the default instead of keeping the current setting.
    // Values 2 and 3 are traced but have no effect.
    g_options.answerMs = block->values[0] > 0 ? block->values[0] : 5000;
    g_options.silenceMs = block->values[1] > 0 ? block->values[1] : 10000;
    Trace("DhNetSetNetStatus %d %d %d %d", int(block->values[0]), int(block->values[1]), int(block->values[2]),
          int(block->values[3]));
    SetError(DHNET_ERR_NONE);
    return 1;
}

int32_t DHNET_API DhNetLogin(const char* address, uint16_t port, const char* user, const char* password,
                             DHNET_DEVICE_INFO* info, int32_t* error)
{
    auto fail = [&](uint32_t e) {
        SetError(e);
        if (error) *error = int32_t(e);
        Trace("DhNetLogin address=%s port=%u user=%s -> 0 (error %u)", address ? address : "(null)", unsigned(port),
              user ? user : "(null)", unsigned(e));
        return 0;
    };
    Options opt;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialised) return fail(DHNET_ERR_NOT_INITIALISED);
        opt = g_options;
    }
    if (!address || !user || !password || port == 0 || std::strlen(user) > dvrlink::kMaxUserName)
        return fail(DHNET_ERR_BAD_ARGUMENT);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Accepts a dotted IPv4 address; host names are not resolved and count as a bad argument.
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) return fail(DHNET_ERR_BAD_ARGUMENT);

    // Runs without g_mutex because the tries can take many seconds and would hold up every other
    // call. The library may be cleaned up in that time, so g_initialised is tested again before
    // the login is entered.
    LoginResult r = ConnectAndLogin(addr, user, password, opt, nullptr);
    if (r.sock == INVALID_SOCKET) return fail(r.error);

    std::shared_ptr<Login> login;
    int32_t id;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialised) {  // cleaned up meanwhile
            closesocket(r.sock);
            return fail(DHNET_ERR_NOT_INITIALISED);
        }
        id = g_nextLogin++;
        if (g_nextLogin <= 0) g_nextLogin = 1;
        login = std::make_shared<Login>(id, addr, address, port, user, password, opt, r.sock);
        g_logins[id] = login;
    }
    // Started after the entry in g_logins, so a callback from the reader finds the id known.
    login->StartReader();
    if (info) {
        std::memset(info, 0, sizeof *info);
        // The copy stops one byte short and the memset has cleared the struct, so a long serial is
        // cut but stays terminated.
        std::strncpy(info->serialNumber, r.serial.c_str(), sizeof info->serialNumber - 1);
        // The field has one byte: 300 channels are reported as 255 instead of wrapping to 44.
        info->channels = uint8_t(r.channels > 255 ? 255 : r.channels);
        info->dvrType = 1;
    }
    if (error) *error = 0;
    SetError(DHNET_ERR_NONE);
    Trace("DhNetLogin address=%s port=%u user=%s -> %d", address, unsigned(port), user ? user : "", int(id));
    return id;
}

int32_t DHNET_API DhNetLogout(int32_t loginId)
{
    std::shared_ptr<Login> login;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialised) {
            SetError(DHNET_ERR_NOT_INITIALISED);
            Trace("DhNetLogout login=%d -> 0", int(loginId));
            return 0;
        }
        login = FindLogin(loginId);
        if (login) {
            g_logins.erase(loginId);
            // The play handles go with their login, so a later stop or callback change on one of
            // them fails as a bad handle.
            for (auto it = g_playLogin.begin(); it != g_playLogin.end();)
                it = it->second == loginId ? g_playLogin.erase(it) : std::next(it);
        }
    }
    if (!login) {
        SetError(DHNET_ERR_BAD_LOGIN);
        Trace("DhNetLogout login=%d -> 0", int(loginId));
        return 0;
    }
    login->Close();
    SetError(DHNET_ERR_NONE);
    Trace("DhNetLogout login=%d -> 1", int(loginId));
    return 1;
}

int32_t DHNET_API DhNetRealPlay(int32_t loginId, int32_t channel, void* window, int32_t streamType)
{
    auto fail = [&](uint32_t e) {
        SetError(e);
        Trace("DhNetRealPlay login=%d channel=%d window=%08lx type=%d -> 0 (error %u)", int(loginId), int(channel),
              P(window), int(streamType), unsigned(e));
        return 0;
    };
    std::shared_ptr<Login> login;
    int32_t handle;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_initialised) return fail(DHNET_ERR_NOT_INITIALISED);
        login = FindLogin(loginId);
        if (!login) return fail(DHNET_ERR_BAD_LOGIN);
        if (channel < 0 || window != nullptr || streamType < 0 || streamType > 3) return fail(DHNET_ERR_BAD_ARGUMENT);
        // The number chosen here goes out in the play request, and the DVR's reply and media
        // blocks come back marked with it.
        handle = g_nextPlay++;
        if (g_nextPlay <= 0) g_nextPlay = 1;
        g_playLogin[handle] = loginId;
    }
    Play play;
    play.channel = uint32_t(channel);
    play.streamType = uint32_t(streamType);
    uint32_t error = DHNET_ERR_NONE;
    if (login->OpenPlay(handle, play, &error) != int32_t(dvrlink::kResultOk)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_playLogin.erase(handle);
        return fail(error);
    }
    SetError(DHNET_ERR_NONE);
    Trace("DhNetRealPlay login=%d channel=%d window=%08lx type=%d -> %d", int(loginId), int(channel), P(window),
          int(streamType), int(handle));
    return handle;
}

int32_t DHNET_API DhNetStopRealPlay(int32_t realHandle)
{
    std::shared_ptr<Login> login;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_playLogin.find(realHandle);
        if (g_initialised && it != g_playLogin.end()) {
            login = FindLogin(it->second);
            // Removed before the stop is carried out, so a second stop of the same handle fails
            // instead of sending another message.
            g_playLogin.erase(it);
        }
    }
    if (!login) {
        SetError(g_initialised ? DHNET_ERR_BAD_HANDLE : DHNET_ERR_NOT_INITIALISED);
        Trace("DhNetStopRealPlay handle=%d -> 0", int(realHandle));
        return 0;
    }
    login->StopPlay(realHandle);
    SetError(DHNET_ERR_NONE);
    Trace("DhNetStopRealPlay handle=%d -> 1 longest_callback_ms=%u", int(realHandle),
          unsigned(login->m_longestCallbackMs.load()));
    return 1;
}

int32_t DHNET_API CLIENT_SetRealDataCallBackEx(int32_t realHandle, fDhNetRealData callback, void* user,
                                               uint32_t flags)
{
    std::shared_ptr<Login> login;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_playLogin.find(realHandle);
        if (g_initialised && it != g_playLogin.end()) login = FindLogin(it->second);
    }
    // A handle known to g_playLogin may still be missing in the login's own table, for instance
    // when another thread is just stopping it, so SetCallback has the final say.
    if (!login || !login->SetCallback(realHandle, callback, user, flags)) {
        SetError(DHNET_ERR_BAD_HANDLE);
        Trace("CLIENT_SetRealDataCallBackEx handle=%d flags=%u -> 0", int(realHandle), unsigned(flags));
        return 0;
    }
    SetError(DHNET_ERR_NONE);
    Trace("CLIENT_SetRealDataCallBackEx handle=%d callback=%08lx user=%08lx flags=%u -> 1", int(realHandle),
          P(callback), P(user), unsigned(flags));
    return 1;
}

uint32_t DHNET_API DhNetGetLastError(void)
{
    // Reading does not clear the value. The functions that return nothing leave it untouched, so
    // it may stem from an earlier call.
    return t_lastError;
}

}  // extern "C"
