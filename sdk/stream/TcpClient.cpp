#include "TcpClient.h"

#include <cstring>
#include <future>

#include "BuildMsgVideo.h"
#include "LogFile.h"
#include "MsgFrame.h"

using boost::asio::ip::tcp;
namespace asio = boost::asio;

namespace {

std::shared_ptr<TcpPacket> MakePacket(const void* payload, uint32_t len)
{
    auto packet = std::make_shared<TcpPacket>();
    msgframe::Pack(payload, len, packet->bytes);
    packet->bodyLength = len + 2;
    return packet;
}

}  // namespace

// ====================================================================== CTcpConnection

CTcpConnection::CTcpConnection(asio::io_service& io, void* user, TcpDataCallback callback, bool autoReconnect,
                               const TcpTimings& timings, TickClock clock)
    : m_connectEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_autoReconnect(autoReconnect),
      m_io(io),
      socket_(io),
      m_body(new uint8_t[stream::kMaxBody]()),
      m_user(user),
      m_dataCallback(callback),
      m_timer(io),
      m_timings(timings),
      m_clock(clock ? std::move(clock) : TickClock(SystemTick))
{
    if (m_connectEvent == nullptr) throw std::runtime_error("CTcpConnection: no connect event");
    std::memset(m_header, 0, sizeof m_header);
    // Built before the I/O thread runs; from then on the timer is touched only there.
    m_timer.expires_from_now(boost::posix_time::milliseconds(m_timings.watchdogMs));
}

CTcpConnection::~CTcpConnection() { CloseHandle(m_connectEvent); }

void CTcpConnection::Connect(const std::vector<Endpoint>& endpoints, const std::string& openKey,
                             const std::string& cameraId, int openKind, bool freshSchedule)
{
    if (m_connected) return;
    // Within a connection's life the schedule is fixed; a start after idle time begins it
    // again, else every period of the idle time would come due at once (a reconnect burst).
    if (freshSchedule) m_timer.expires_from_now(boost::posix_time::milliseconds(m_timings.watchdogMs));
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        m_writeQueue.clear();
    }
    m_writing = false;
    std::memset(m_header, 0, sizeof m_header);
    std::memset(m_body.get(), 0, stream::kMaxBody);
    m_bodyLength = 0;
    if (&endpoints != &m_endpoints) m_endpoints = endpoints;
    if (&openKey != &m_openKey) m_openKey = openKey;
    if (&cameraId != &m_cameraId) m_cameraId = cameraId;
    m_openKind = openKind;
    m_closing = false;
    StartConnect();
}

void CTcpConnection::StartConnect()
{
    const uint32_t gen = ++m_gen;
    // A wait of an earlier connect would tick twice beside the one the new connect starts.
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
    if (m_endpoints.empty()) {
        m_io.post([this, gen] { handle_connect(gen, asio::error::host_not_found); });
        return;
    }
    asio::async_connect(socket_, m_endpoints.begin(), m_endpoints.end(),
                        [this, gen](const boost::system::error_code& ec, std::vector<Endpoint>::iterator) {
                            handle_connect(gen, ec);
                        });
}

void CTcpConnection::handle_connect(uint32_t gen, const boost::system::error_code& ec)
{
    if (gen != m_gen || m_closing) return;
    if (ec) {
        WriteLogEx(this, "handle_connect error:value%d msg%s", ec.value(), ec.message().c_str());
        Close();
    } else {
        m_lastData = m_clock();
        // The hello goes ahead of anything another thread may queue once connected is set.
        if (m_openKind != 2) SendOpenInfo();
        m_connected = true;
        StartWrite();
        StartReadHeader();
    }
    SetEvent(m_connectEvent);
    StartWatchdogWait();
}

void CTcpConnection::SendOpenInfo()
{
    uint8_t hello[stream::kOpenInfoSize];
    if (!BuildOpenInfo(m_openKey.c_str(), m_cameraId.c_str(), hello)) {
        WriteLogEx(this, "hello not sent: open key or camera id too long");
        return;
    }
    auto packet = MakePacket(hello, sizeof hello);
    std::lock_guard<std::mutex> g(m_writeLock);
    m_writeQueue.push_front(packet);
}

void CTcpConnection::Close()
{
    m_connected = false;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);  // an error here is of no interest
    ec.clear();
    socket_.close(ec);
    if (ec) WriteLogEx(this, "socket_.close exception:%s", ec.message().c_str());
}

void CTcpConnection::CancelWatchdog()
{
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
}

// ---------------------------------------------------------------------- reading

void CTcpConnection::StartReadHeader()
{
    const uint32_t gen = m_gen;
    asio::async_read(socket_, asio::buffer(m_header, sizeof m_header),
                     [this, gen](const boost::system::error_code& ec, size_t) { handle_read_header(gen, ec); });
}

void CTcpConnection::handle_read_header(uint32_t gen, const boost::system::error_code& ec)
{
    if (gen != m_gen || m_closing) return;
    if (ec) {
        WriteLogEx(this, "handle_read_header error:value%d msg%s", ec.value(), ec.message().c_str());
        Close();
        return;
    }
    const uint32_t length = msgframe::ReadU32(m_header);
    if (length > stream::kMaxBody) {
        m_bodyLength = 0;
        WriteLogEx(this, "handle_read_header error:value%d msg%s", 0, boost::system::error_code().message().c_str());
        Close();
        return;
    }
    m_lastData = m_clock();
    m_bodyLength = length;
    asio::async_read(socket_, asio::buffer(m_body.get(), length),
                     [this, gen](const boost::system::error_code& e, size_t) { handle_read_body(gen, e); });
}

void CTcpConnection::handle_read_body(uint32_t gen, const boost::system::error_code& ec)
{
    if (gen != m_gen || m_closing) return;
    if (ec) {
        WriteLogEx(this, "handle_read_body error:value%d msg%s", ec.value(), ec.message().c_str());
        Close();
        return;
    }
    const uint32_t length = m_bodyLength;
    if (length < msgframe::kMinLength) {
        // Without its type and end bytes a body has no payload; its size would wrap.
        m_shortBodyLine.Write("frame body of %u bytes has no type and end byte; dropped", length);
    } else if (m_dataCallback != nullptr) {
        const uint8_t* payload = m_body.get() + 1;
        const uint32_t size = length - msgframe::kMinLength;
        const int kind = size >= 4 && msgframe::ReadU32(payload) == stream::kTagCommand ? 1 : 2;
        try {
            m_dataCallback(payload, size, kind, m_user);
        } catch (const std::exception& e) {
            WriteLogEx(this, "data callback failed: %s; frame dropped", e.what());
        } catch (...) {
            WriteLogEx(this, "data callback failed; frame dropped");
        }
    }
    std::memset(m_body.get(), 0, length);
    std::memset(m_header, 0, sizeof m_header);
    // The callback may have closed or restarted the connection.
    if (gen != m_gen || m_closing || !m_connected) return;
    StartReadHeader();
}

// ---------------------------------------------------------------------- writing

bool CTcpConnection::Send(const void* payload, uint32_t len)
{
    if (payload == nullptr || len == 0 || len > stream::kBuilderMaxPayload) return false;
    if (len > stream::kMaxPayload) return false;  // the frame would not fit one packet
    if (!m_connected || m_closing) return true;   // dropped: the connection is down
    std::shared_ptr<TcpPacket> packet;
    try {
        packet = MakePacket(payload, len);
    } catch (const std::bad_alloc&) {
        WriteLogEx(this, "packet of %u bytes dropped: out of memory", len);
        return false;
    }
    return QueueWrite(std::move(packet));
}

bool CTcpConnection::QueueWrite(std::shared_ptr<TcpPacket> packet)
{
    if (!packet) return false;
    if (!m_connected || m_closing) return true;
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        if (m_writeQueue.size() >= m_timings.maxQueuedPackets) {
            WriteLogEx(this, "write queue full (%u packets): packet dropped",
                       static_cast<unsigned>(m_writeQueue.size()));
            return false;
        }
        m_writeQueue.push_back(std::move(packet));
    }
    m_io.post([this] { StartWrite(); });
    return true;
}

size_t CTcpConnection::QueuedPackets() const
{
    std::lock_guard<std::mutex> g(m_writeLock);
    return m_writeQueue.size();
}

void CTcpConnection::StartWrite()
{
    if (m_writing || !m_connected || m_closing) return;
    std::shared_ptr<TcpPacket> packet;
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        if (m_writeQueue.empty()) return;
        packet = m_writeQueue.front();
    }
    m_writing = true;
    const uint32_t gen = m_gen;
    // The handler keeps the packet alive until the write has completed.
    asio::async_write(socket_, asio::buffer(packet->bytes.data(), packet->bodyLength + 4),
                      [this, gen, packet](const boost::system::error_code& ec, size_t) { handle_write(gen, packet, ec); });
}

void CTcpConnection::handle_write(uint32_t gen, const std::shared_ptr<TcpPacket>& packet,
                                  const boost::system::error_code& ec)
{
    if (gen != m_gen) return;
    m_writing = false;
    if (m_closing) return;
    if (ec) {
        WriteLogEx(this, "handle_write error:value%d msg%s", ec.value(), ec.message().c_str());
        Close();
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        if (!m_writeQueue.empty() && m_writeQueue.front() == packet) m_writeQueue.pop_front();
    }
    StartWrite();
}

int CTcpConnection::WaitConnected()
{
    if (WaitForSingleObject(m_connectEvent, m_timings.connectWaitMs) != WAIT_OBJECT_0) return 0;
    return m_connected ? 1 : 0;
}

// ---------------------------------------------------------------------- watchdog

void CTcpConnection::StartWatchdogWait()
{
    const uint32_t gen = m_gen;
    m_timer.async_wait([this, gen](const boost::system::error_code& ec) { OnTimer(gen, ec); });
}

void CTcpConnection::OnTimer(uint32_t gen, const boost::system::error_code& ec)
{
    if (m_closing) return;
    if (ec == asio::error::operation_aborted) return;
    if (gen != m_gen) return;  // the wait of an earlier connect
    ++m_watchdogRuns;
    if (!m_autoReconnect) return;
    // The schedule is fixed: the next deadline is one period after the previous one (a start
    // by the owner begins it again, see Connect).
    m_timer.expires_at(m_timer.expires_at() + boost::posix_time::milliseconds(m_timings.watchdogMs));
    const uint32_t silent = TickDistance(m_clock(), m_lastData.load());
    if (silent < m_timings.silenceMs) {
        StartWatchdogWait();
        return;
    }
    ++m_reconnects;
    WriteLogEx(this, "no data for %u ms: reconnecting", silent);
    Close();
    Connect(m_endpoints, m_openKey, m_cameraId, m_openKind, false);  // its handle_connect waits again
}

// ====================================================================== CTcpClient

CTcpClient::CTcpClient(const TcpTimings& timings, TickClock clock)
    : m_core(std::make_shared<Core>()), m_timings(timings), m_clock(clock ? std::move(clock) : TickClock(SystemTick))
{
    std::memset(m_openKey, 0, sizeof m_openKey);
    std::memset(m_cameraId, 0, sizeof m_cameraId);
}

CTcpClient::~CTcpClient()
{
    std::shared_ptr<Core> core = m_core;
    CTcpConnection* conn = core->connection.load();
    if (conn != nullptr) {
        ++core->session;
        conn->SetClosing(true);  // from now on every completion handler returns at once
        Core* raw = core.get();  // the I/O thread holds the core while it runs this
        core->io.post([raw] { CloseOnIoThread(*raw); });
    }
    core->work.reset();
    if (!m_ioThread.Stop(m_timings.closeWaitMs)) {
        // Left: the thread ends as soon as its running handler returns, and frees the core.
        core->io.stop();
    }
}

bool CTcpClient::Resolve(const char* host, int port, std::vector<CTcpConnection::Endpoint>& out, std::string& error)
{
    out.clear();
    if (host == nullptr || *host == 0) {
        error = "no host";
        return false;
    }
    if (port < 1 || port > 65535) {
        error = "port out of range";
        return false;
    }
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
        out.emplace_back(address, static_cast<unsigned short>(port));
        return true;
    }
    // A resolver of its own, used on this thread only.
    asio::io_service io;
    tcp::resolver resolver(io);
    const std::string service = std::to_string(port);
    for (auto flags : {tcp::resolver::query::address_configured, tcp::resolver::query::flags(0)}) {
        ec.clear();
        tcp::resolver::iterator it = resolver.resolve(tcp::resolver::query(host, service, flags), ec);
        for (; !ec && it != tcp::resolver::iterator(); ++it) out.push_back(it->endpoint());
        if (!out.empty()) return true;
    }
    error = ec ? ec.message() : std::string("no address");
    return false;
}

int CTcpClient::SetCallbacks(TcpDataCallback data, TcpStateCallback state, void* user, bool autoReconnect)
{
    std::lock_guard<std::mutex> g(m_apiLock);
    if (m_active) {
        // Set up again while the earlier connection is open: close it first (nothing waits
        // for it to end on its own).
        WriteLogEx(this, "CTcpClient set up again while connected: closing the earlier connection");
        DisconnectLocked();
    }
    m_dataCallback = data;
    m_stateCallback = state;
    m_user = user;
    if (m_core->connection.load() == nullptr) {
        std::unique_ptr<CTcpConnection> conn(
            new CTcpConnection(m_core->io, user, data, autoReconnect, m_timings, m_clock));
        m_core->work.reset(new asio::io_service::work(m_core->io));
        std::shared_ptr<Core>* hold = new std::shared_ptr<Core>(m_core);
        if (!m_ioThread.Start(&CTcpClient::IoThreadBody, hold)) {
            delete hold;
            m_core->work.reset();
            WriteLogEx(this, "CTcpClient: no I/O thread; the client cannot connect");
            return 0;
        }
        m_core->connection = conn.release();
    }
    return 1;
}

void CTcpClient::IoThreadBody(void* context)
{
    std::shared_ptr<Core> core;
    {
        std::shared_ptr<Core>* hold = static_cast<std::shared_ptr<Core>*>(context);
        core = std::move(*hold);
        delete hold;
    }
    for (;;) {
        try {
            core->io.run();
            return;  // the core goes with the last of its holders
        } catch (const std::exception& e) {
            WriteLogEx(core.get(), "stream I/O thread: %s", e.what());
        } catch (...) {
            WriteLogEx(core.get(), "stream I/O thread: unknown exception");
        }
        if (CallerThread::StopRequested()) return;
    }
}

bool CTcpClient::SetOpenInfo(const char* openKey, const char* cameraId, int openKind)
{
    std::lock_guard<std::mutex> g(m_apiLock);
    std::memset(m_openKey, 0, sizeof m_openKey);
    std::memset(m_cameraId, 0, sizeof m_cameraId);
    m_openKind = openKind;
    const size_t keyLen = openKey ? std::strlen(openKey) : 0;
    const size_t camLen = cameraId ? std::strlen(cameraId) : 0;
    if (keyLen >= sizeof m_openKey || camLen >= sizeof m_cameraId) {
        WriteLogEx(this, "open key (%u) or camera id (%u characters) too long for the hello",
                   static_cast<unsigned>(keyLen), static_cast<unsigned>(camLen));
        return false;
    }
    if (keyLen) std::memcpy(m_openKey, openKey, keyLen);
    if (camLen) std::memcpy(m_cameraId, cameraId, camLen);
    return true;
}

bool CTcpClient::Connect(const char* host, int port)
{
    std::lock_guard<std::mutex> g(m_apiLock);
    CTcpConnection* conn = m_core->connection.load();
    if (conn == nullptr) {
        WriteLogEx(this, "CTcpClient::Connect before SetCallbacks");
        return false;
    }
    std::vector<CTcpConnection::Endpoint> endpoints;
    std::string error;
    if (!Resolve(host, port, endpoints, error)) {
        WriteLogEx(this, "cannot resolve %s:%d: %s", host ? host : "", port, error.c_str());
        return false;
    }
    if (m_active) DisconnectLocked();
    Core* core = m_core.get();  // the I/O thread holds the core while it runs this
    const uint32_t session = core->session.load();
    const std::string key(m_openKey), camera(m_cameraId);
    const int kind = m_openKind;
    conn->ResetConnectEvent();
    core->io.post([core, conn, session, endpoints, key, camera, kind] {
        if (core->session.load() != session) return;  // a Disconnect came after this connect
        conn->Connect(endpoints, key, camera, kind, true);
    });
    m_active = true;
    if (TcpStateCallback cb = m_stateCallback.load()) cb(1, m_user.load());
    return true;
}

bool CTcpClient::Send(const void* payload, uint32_t len)
{
    CTcpConnection* conn = m_core->connection.load();
    return conn != nullptr && conn->Send(payload, len);
}

int CTcpClient::WaitConnected()
{
    CTcpConnection* conn = m_core->connection.load();
    return conn ? conn->WaitConnected() : 0;
}

bool CTcpClient::IsConnected() const
{
    CTcpConnection* conn = m_core->connection.load();
    return conn != nullptr && conn->IsConnected();
}

CTcpConnection* CTcpClient::Connection() const { return m_core->connection.load(); }

void CTcpClient::CloseOnIoThread(Core& core)
{
    CTcpConnection* conn = core.connection.load();
    if (conn == nullptr) return;
    conn->SetClosing(true);
    conn->CancelWatchdog();
    conn->Close();
}

void CTcpClient::DisconnectLocked()
{
    std::shared_ptr<Core> core = m_core;
    CTcpConnection* conn = core->connection.load();
    if (conn == nullptr) return;
    ++core->session;
    conn->SetClosing(true);  // from now on every completion handler returns at once
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    Core* raw = core.get();
    core->io.post([raw, done] {
        CloseOnIoThread(*raw);
        done->set_value();
    });
    // The close is waited for, but not while the I/O thread runs the caller's code: that code
    // may itself wait for this thread (for the API lock). Its handler returns at once
    // afterwards (closing is set), and the close follows it on the thread.
    const DWORD start = GetTickCount();
    bool ready = false;
    while (!ready) {
        ready = closed.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
        if (ready || m_ioThread.InCallerCall() || GetTickCount() - start >= m_timings.closeWaitMs) break;
    }
    if (!ready && !m_ioThread.InCallerCall())
        WriteLogEx(this, "CTcpClient::Disconnect: the I/O thread did not close within %u ms", m_timings.closeWaitMs);
    m_active = false;
    if (TcpStateCallback cb = m_stateCallback.load()) cb(0, m_user.load());
}

void CTcpClient::Disconnect()
{
    if (m_core->connection.load() == nullptr) return;
    if (OnIoThread()) {
        // From a completion handler or the data callback: close right here, without waiting
        // for the lock that a thread waiting on this one may hold.
        ++m_core->session;
        CloseOnIoThread(*m_core);
        m_active = false;
        if (TcpStateCallback cb = m_stateCallback.load()) cb(0, m_user.load());
        return;
    }
    std::lock_guard<std::mutex> g(m_apiLock);
    DisconnectLocked();
}
