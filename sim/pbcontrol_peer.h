// A simulated control server for the playback control connection: one listening socket on
// 127.0.0.1 (ephemeral port) that accepts any number of connections in turn, records every byte
// and every frame it receives, answers keepalives "9999" when asked to, and sends raw bytes or
// messages of the test's choice on the newest connection.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire_command.h"

namespace peers {

struct PbFrame {
    int connection = 0;   // index of the accepted connection, from 0
    std::string bytes;    // the whole frame as received
    // The frame has type 0, end byte 0 and no other zero byte, and its text is a message
    // document (ReadCommandXml).
    bool parsed = false;
    CommandMsg msg;
};

class PbControlPeer {
public:
    PbControlPeer();
    ~PbControlPeer();
    PbControlPeer(const PbControlPeer&) = delete;
    PbControlPeer& operator=(const PbControlPeer&) = delete;

    int Port() const { return m_port; }

    // Default on: each "9999" is answered at once with a "9999" of id 9999 and this type.
    void SetAnswerKeepalives(bool on, const std::string& type = "Cap-CS");

    // Sends on the newest open connection; false without one or when the send failed.
    bool SendRaw(const std::string& bytes);
    bool SendMessage(const CommandMsg& msg);

    int Accepted() const;
    bool WaitAccepted(int count, unsigned timeoutMs) const;
    // Every byte received on a connection, in order.
    std::string Received(int connection) const;
    std::vector<PbFrame> Frames() const;
    std::vector<PbFrame> FramesNamed(const std::string& name) const;
    bool WaitFrames(const std::function<bool(const std::vector<PbFrame>&)>& pred, unsigned timeoutMs) const;
    // True once the client closed (or reset) the connection.
    bool WaitClosedByClient(int connection, unsigned timeoutMs) const;

    // Closes every open connection from this side.
    void DropConnections();

    // SOCKS5 mode: each new connection first runs a SOCKS5 exchange as a proxy would (method
    // selection answered with methodAnswer, then for method 2 the user name and password
    // message, answered 01 00 when they equal user and password, then the connect request,
    // answered with connectStatus); after it the connection is the control server itself.
    // The bytes of the exchange are kept apart (ProxyBytes), Received holds what followed.
    void SetSocks5(const std::string& methodAnswer, const std::string& user, const std::string& password,
                   uint8_t connectStatus);
    std::string ProxyBytes(int connection) const;
    // The proxy's answer to the connect request from now on (its status byte is then replaced by
    // connectStatus); empty: 10 bytes with an IPv4 bound address.
    void SetSocks5ConnectReply(const std::string& reply);
    // Closes the listening socket and every connection; also done by the destructor.
    void Shutdown();

private:
    struct Connection {
        SOCKET socket = INVALID_SOCKET;
        int index = 0;
        std::mutex sendLock;
        bool closed = false;          // under m_lock: the reader saw the end of the stream
        bool dropped = false;         // under m_lock: closed from this side
        std::string received;         // under m_lock
        std::string proxyBytes;       // under m_lock
        std::thread reader;
    };

    void AcceptLoop();
    void ReadLoop(std::shared_ptr<Connection> c);
    bool SendOn(const std::shared_ptr<Connection>& c, const std::string& bytes);
    std::shared_ptr<Connection> Newest() const;

    SOCKET m_listen = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_answerKeepalives = true;
    std::string m_keepaliveType = "Cap-CS";
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<PbFrame> m_frames;
    bool m_socks5 = false;
    std::string m_methodAnswer;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    uint8_t m_connectStatus = 0;
    std::string m_connectReply;
};

// The frame of a message as the library sends it.
std::string PbFrameOf(const CommandMsg& msg);
// A frame with a length field of one's choice: length, type 0, payload (no terminator added).
std::string PbRawFrame(uint32_t length, const std::string& payload);

}  // namespace peers
