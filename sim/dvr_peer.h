// A simulated DVR for the DVR plug-in's tests: listens on 127.0.0.1 (ephemeral port), speaks the
// link protocol of the network library stand-in (standins/shared/DvrLink.h), checks each
// login against its one account (challenge and HMAC digest), and streams a real H.264 clip in
// the DVR's stream format (standins/shared/DvrStream.h) on every channel it is asked for, in a
// loop, one access unit per interval. It records every byte it receives, the logins, the play
// and stop requests and the time stamps it sends; it can drop every link (a lost link), stop
// and resume listening, or stay silent after the connect.
#pragma once
#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DvrPeer {
public:
    struct LoginAttempt {
        std::string user;
        bool accepted = false;
        std::string message;  // the login message as received (header and body)
    };
    struct PlayRequest {
        uint32_t playId = 0;
        uint32_t channel = 0;
        uint32_t streamType = 0;
        bool accepted = false;
    };

    DvrPeer();
    ~DvrPeer();
    DvrPeer(const DvrPeer&) = delete;
    DvrPeer& operator=(const DvrPeer&) = delete;

    // Listens on 127.0.0.1 at an ephemeral port (or the given one). False on failure.
    bool Start(uint16_t port = 0);
    // Closes every connection and ends every thread.
    void Stop();
    uint16_t Port() const { return m_port; }

    void SetAccount(const std::string& user, const std::string& password);
    void SetChannels(uint32_t channels);
    // The clip: access units in Annex B form, sent in a loop from the first (a key frame), one
    // each intervalMs, with this frame rate in their block headers. Time stamps of a play count
    // from 0 in steps of intervalMs.
    void SetClip(std::vector<std::string> accessUnits, uint16_t frameRate, int intervalMs);
    // Silent: connections are accepted but nothing is sent or answered.
    void SetSilent(bool silent);
    // Paused: the streams send nothing until resumed (they go on where they stopped).
    void SetPaused(bool paused) { m_paused = paused; }

    // Every link is cut (the clients see a lost link); listening goes on.
    void DropConnections();
    void StopListening();
    bool ResumeListening();

    std::vector<LoginAttempt> Logins() const;
    bool WaitForLogins(size_t n, int timeoutMs) const;
    std::vector<PlayRequest> Plays() const;
    bool WaitForPlays(size_t n, int timeoutMs) const;
    std::vector<uint32_t> Stops() const;
    bool WaitForStops(size_t n, int timeoutMs) const;
    // Everything received on every connection so far, in arrival order per connection.
    std::string Received() const;
    size_t Accepted() const;
    size_t OpenConnections() const;
    bool WaitForOpenConnections(size_t n, int timeoutMs) const;
    // Media blocks sent so far, and their time stamps.
    size_t BlocksSent() const;
    bool WaitForBlocksSent(size_t n, int timeoutMs) const;
    std::vector<uint32_t> SentStamps() const;

private:
    struct Conn;
    bool OpenListener(uint16_t port);
    void AcceptLoop();
    void Serve(std::shared_ptr<Conn> conn);
    bool WaitFor(const std::function<bool()>& done, int timeoutMs) const;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::thread m_acceptThread;
    std::vector<std::shared_ptr<Conn>> m_conns;

    std::string m_user = "admin";
    std::string m_password = "admin";
    uint32_t m_channels = 4;
    std::vector<std::string> m_clip;
    uint16_t m_frameRate = 25;
    int m_intervalMs = 40;
    bool m_silent = false;

    std::vector<LoginAttempt> m_logins;
    std::vector<PlayRequest> m_plays;
    std::vector<uint32_t> m_stops;
    std::string m_received;
    std::vector<uint32_t> m_sentStamps;
};
