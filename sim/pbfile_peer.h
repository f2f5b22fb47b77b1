// Simulated servers of playback through the control server, on 127.0.0.1 only:
// - PbFileServer, a file server that streams a recording on the data connection once the
//   client's hello arrived: "File" notices, 'VDKJ' video with its three-byte trailer (size code,
//   an unread byte, key flag) and audio, one payload per interval;
// - PlaybackPlatform, a master server and a control server that serves both the viewer's
//   session ("View-CS" login) and the player's "Cap-CS" link (keepalives, "134" answered with
//   a "137" that names the file server, "138" recorded), plus the file server.
// The wire bytes are spelled out here on their own ("JKDV" for 'VDKJ', "File" as read).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_platform.h"
#include "media_peer.h"
#include "platform_peer.h"

namespace peers {

// "File", file number and file length (both big-endian).
std::string FileNoticePayload(uint32_t fileNo, uint32_t fileLength);
// 'VDKJ' header (tick, data length, frame number, flags with the key bit), the picture, then the
// trailer: sizeCode, middle, keyFlag.
std::string RePlayVideoPayload(uint32_t tick, uint32_t frameNo, bool key, const std::string& data, uint8_t sizeCode,
                               uint8_t keyFlag, uint8_t middle = 0);
// A recording of the clip: a "File" notice (fileNo, fileLength), then every access unit as
// 'VDKJ' with the size code, ticks in steps of intervalMs from firstTick and frame numbers
// from firstFrameNo.
std::vector<std::string> RePlayRecording(const std::vector<ClipFrame>& clip, uint8_t sizeCode, int intervalMs,
                                         uint32_t fileNo = 1, uint32_t fileLength = 5000, uint32_t firstTick = 0,
                                         uint32_t firstFrameNo = 1);

class PbFileServer {
public:
    struct Script {
        std::vector<std::string> payloads;  // sent in order after the hello
        int intervalMs = 40;
        bool loop = false;                  // start again after the last payload
    };

    PbFileServer();
    ~PbFileServer();
    PbFileServer(const PbFileServer&) = delete;
    PbFileServer& operator=(const PbFileServer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return m_media.Port(); }
    // The script for connections accepted from now on.
    void SetScript(const Script& script);

    MediaPeer& Media() { return m_media; }
    // The 61-byte hello frame once connection conn sent it.
    bool WaitForHello(size_t conn, int timeoutMs) const;
    std::string Hello(size_t conn) const;
    // Payloads sent to connection conn so far.
    int Sent(size_t conn) const;
    bool WaitForSent(size_t conn, int n, int timeoutMs) const;

private:
    struct Streamer {
        size_t conn = 0;
        std::thread thread;
        std::atomic<int> sent{0};
    };
    void OnAccept(size_t conn);
    void Stream(Streamer* s, Script script);
    Streamer* Find(size_t conn) const;

    MediaPeer m_media;
    mutable std::mutex m_lock;
    Script m_script;
    std::vector<std::unique_ptr<Streamer>> m_streamers;
    std::atomic<bool> m_stop{false};
};

class PlaybackPlatform {
public:
    PlaybackPlatform();
    ~PlaybackPlatform();
    PlaybackPlatform(const PlaybackPlatform&) = delete;
    PlaybackPlatform& operator=(const PlaybackPlatform&) = delete;

    bool Start();
    void Stop();

    // The parameters of the "137" that answers every "134" (fsip and fsport default to the file
    // server); empty: no answer.
    void SetStartAnswer(const std::map<std::string, std::string>& params);
    void SetSilentStart(bool silent);

    int MasterPort() const { return m_master.Port(); }
    int ControlPort() const { return m_control.Port(); }
    MasterPeer& Master() { return m_master; }
    CommandPeer& Control() { return m_control; }
    PbFileServer& Files() { return m_files; }

    // "Cap-CS" frames received by the control server with this name.
    std::vector<PeerFrame> PlaybackFrames(const std::string& name) const;

private:
    MasterPeer m_master;
    CommandPeer m_control;
    PbFileServer m_files;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_startAnswer;
    bool m_silentStart = false;
};

}  // namespace peers
