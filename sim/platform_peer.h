// A simulated camera platform for the control session's tests: master servers and control
// servers on 127.0.0.1 (ephemeral ports) that speak the frame layout and the command XML.
// Each server records every frame it receives (bytes and parsed message) and answers through a
// per-test script: replies, raw bytes cut into chunks, delays, silence, closing the link.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire_command.h"

namespace peers {

// One frame as a server received it.
struct PeerFrame {
    int connection = 0;   // index of the accepted connection, from 0
    std::string bytes;    // the whole frame
    std::string text;     // its payload up to the first zero byte
    // The frame has type 0, end byte 0 and no other zero byte, and its text is a message
    // document (ReadCommandXml).
    bool parsed = false;
    CommandMsg msg;
};

// One step of a server's answer.
struct Action {
    enum Kind { kMessage, kRaw, kDelay, kClose };
    Kind kind = kMessage;
    CommandMsg msg;               // kMessage: framed and sent
    std::string raw;              // kRaw: sent as given
    std::vector<size_t> chunks;   // kRaw: sizes of the pieces (the rest goes last); empty: one send
    unsigned gapMs = 0;           // kRaw: pause between pieces (nothing else is sent meanwhile)
    unsigned delayMs = 0;         // kDelay
};

Action Reply(const CommandMsg& msg);
Action Raw(const std::string& bytes, const std::vector<size_t>& chunks = {}, unsigned gapMs = 0);
Action Delay(unsigned ms);
Action CloseLink();

// The frame of a message as the system sends it.
std::string FrameOf(const CommandMsg& msg);
// A frame with a length field of one's choice (for malformed frames): length, type 0, payload.
std::string FrameWithLength(uint32_t length, const std::string& payload);
// An answer to a request: same id, name and type, with these parameters.
CommandMsg AnswerTo(const CommandMsg& request, const std::map<std::string, std::string>& params);
// A message of the control server's role with a chosen id and name.
CommandMsg ServerMessage(int32_t id, const std::string& name, const std::string& type,
                         const std::map<std::string, std::string>& params);

// The answer to each received frame (heartbeats excepted while they are answered).
typedef std::function<std::vector<Action>(const PeerFrame&)> Responder;

class CommandPeer {
public:
    CommandPeer();
    ~CommandPeer();
    CommandPeer(const CommandPeer&) = delete;
    CommandPeer& operator=(const CommandPeer&) = delete;

    int Port() const { return m_port; }

    // Default: no answer to anything but heartbeats.
    void SetResponder(Responder responder);
    // Default on: a "1029" is answered at once with the same id, name and type (before the
    // frame is recorded, so a test that has seen the heartbeat has its answer on the wire).
    void SetAnswerHeartbeats(bool on) { m_answerHeartbeats = on; }
    // While paused the server reads nothing, so the client's sends fill the socket.
    void SetReadPaused(bool paused) { m_readPaused = paused; }

    // Runs actions on the newest open connection (unsolicited messages). False without one.
    bool Push(const std::vector<Action>& actions);

    std::vector<PeerFrame> Frames() const;
    // Frames whose parsed message has this name (and this type, when given).
    std::vector<PeerFrame> FramesNamed(const std::string& name, const std::string& type = std::string()) const;
    // Waits until pred holds for the frames received so far.
    bool WaitFrames(const std::function<bool(const std::vector<PeerFrame>&)>& pred, unsigned timeoutMs) const;
    bool WaitFrameCount(const std::string& name, size_t count, unsigned timeoutMs) const;

    int Accepted() const;
    bool WaitAccepted(int count, unsigned timeoutMs) const;
    // True once the client has closed (or reset) the given connection.
    bool WaitClosedByClient(int connection, unsigned timeoutMs) const;
    // Bytes received on a connection that did not complete a frame.
    size_t PendingBytes(int connection) const;

    // Closes every accepted connection from this side.
    void DropConnections();
    // Stops answering and closes everything (also done by the destructor).
    void Shutdown();

private:
    struct Connection {
        SOCKET socket = INVALID_SOCKET;
        int index = 0;
        std::mutex sendLock;
        std::atomic<bool> closedByClient{false};
        std::atomic<bool> open{true};
        std::atomic<size_t> pending{0};
        std::thread reader;
    };

    void AcceptLoop();
    void ReadLoop(std::shared_ptr<Connection> c);
    void Run(const std::shared_ptr<Connection>& c, const std::vector<Action>& actions);
    bool SendBytes(const std::shared_ptr<Connection>& c, const char* data, size_t len);
    // The same with c->sendLock already held.
    bool SendLocked(const std::shared_ptr<Connection>& c, const char* data, size_t len);

    SOCKET m_listen = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answerHeartbeats{true};
    std::atomic<bool> m_readPaused{false};
    std::thread m_acceptThread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    Responder m_responder;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<PeerFrame> m_frames;
};

// A master server that names a control server in its answer to "1001"/"View-Mater". The
// answer's fields can be changed between requests; with silent set it answers nothing.
class MasterPeer : public CommandPeer {
public:
    MasterPeer();
    ~MasterPeer();
    void SetAnswer(const std::map<std::string, std::string>& params);
    // Control server by address and port (the usual answer).
    void PointTo(const std::string& ip, int port);
    void SetSilent(bool silent);

private:
    std::mutex m_answerLock;
    std::map<std::string, std::string> m_answer;
    bool m_silent = false;
};

// A control server that answers the login ("1001"/"View-CS") with the given parameters, after
// an optional delay; with silent set it answers nothing.
class ControlPeer : public CommandPeer {
public:
    ControlPeer();
    ~ControlPeer();
    void SetLoginAnswer(const std::map<std::string, std::string>& params);
    void SetLoginDelay(unsigned ms);
    void SetSilent(bool silent);

private:
    std::mutex m_answerLock;
    std::map<std::string, std::string> m_answer;
    unsigned m_delayMs = 0;
    bool m_silent = false;
};

// A port on 127.0.0.1 on which nothing listens, so that a connect is refused.
int RefusingPort();

}  // namespace peers
