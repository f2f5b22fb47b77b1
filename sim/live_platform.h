// A whole simulated camera platform on 127.0.0.1, made of the other peers: a master server that
// names the control server, a control server with a tree of nodes and cameras (TreePeer), and a
// media server (MediaPeer with a TalkPeer) that streams a real H.264 clip to every viewer that
// sent a well-formed hello with the expected open key, sends listen audio, answers talk
// requests and records the PTZ commands it receives. Used by the live-view tests and by the
// platform program that the main job runs.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_peer.h"
#include "talk_peer.h"
#include "tree_peer.h"

namespace peers {

// One access unit of the clip (Annex B form).
struct ClipFrame {
    std::string data;
    bool key = false;
};

class LivePlatform {
public:
    // What the media server sends after a hello.
    enum VideoMode {
        kVideoNormal,  // the clip from its first (key) frame, in a loop
        kNoKeyFrames,  // only the clip's non-key frames: a viewer never gets a first key frame
        kVideoSilent,  // nothing
    };

    LivePlatform();
    ~LivePlatform();  // Stop
    LivePlatform(const LivePlatform&) = delete;
    LivePlatform& operator=(const LivePlatform&) = delete;

    // The clip and its video-info word (size code, frame rate), one frame each intervalMs.
    void SetClip(std::vector<ClipFrame> clip, uint32_t videoInfo, int intervalMs);
    // A clip of its own for one camera (by the id in the viewer's hello), instead of the above.
    void SetCameraClip(const std::string& camera, std::vector<ClipFrame> clip, uint32_t videoInfo);
    // Listen audio: these payload data blocks with this format word, one each intervalMs, sent
    // in a loop beside the video as 'AUPX' frames; none when empty.
    void SetListenAudio(std::vector<std::string> blocks, uint32_t format, int intervalMs);
    void SetVideoMode(VideoMode mode) { m_mode = mode; }
    // The open key that a hello must carry; empty: any key is taken.
    void SetOpenKey(const std::string& key);

    // Listen audio of a sine tone: `blocks` blocks of 10 GSM 06.10 frames (330 bytes, 200 ms
    // at 8,000 Hz each), continuous from block to block.
    static std::vector<std::string> GsmToneBlocks(double hz, int blocks, double amplitude = 8000.0);
    // The format word of those blocks: GSM 06.10, 1 channel, 16 bits, 8,000 Hz.
    static constexpr uint32_t kGsmFormat = 0x41101F40u;

    // Starts the three servers (the media server on mediaPort, 0 for an ephemeral port) and
    // points the master at the control server. False when a server cannot start.
    bool Start(uint16_t mediaPort = 0);
    void Stop();

    int MasterPort() const { return m_master.Port(); }
    int ControlPort() const { return m_control.Port(); }
    int MediaPort() const { return m_media.Port(); }

    // The tree. Cameras are served by this platform's media server (address 127.0.0.1).
    void AddNode(const TreeNode& node) { m_control.AddNode(node); }
    void AddCamera(TreeCamera camera);

    MasterPeer& Master() { return m_master; }
    TreePeer& Control() { return m_control; }
    MediaPeer& Media() { return m_media; }
    TalkPeer& Talk() { return m_talk; }

    // Camera ids of the hellos received, by connection (empty for a connection without one).
    std::vector<std::string> HelloCameras() const;
    // The three bytes of every PTZ command received on connection conn, in order.
    std::vector<std::array<uint8_t, 3>> PtzCommands(size_t conn) const;
    // Video frames sent on connection conn so far.
    int VideoFramesSent(size_t conn) const;
    // Connections that sent a hello with a wrong open key and were closed.
    int RefusedHellos() const { return m_refused.load(); }

private:
    struct Streamer {
        size_t conn = 0;
        std::thread thread;
        std::atomic<int> videoSent{0};
        std::string camera;
    };
    void OnAccept(size_t conn);
    void Stream(Streamer* s);

    MasterPeer m_master;
    TreePeer m_control;
    MediaPeer m_media;
    TalkPeer m_talk;

    mutable std::mutex m_lock;
    std::vector<ClipFrame> m_clip;
    uint32_t m_videoInfo = 0;
    std::map<std::string, std::pair<std::vector<ClipFrame>, uint32_t>> m_cameraClips;
    int m_intervalMs = 40;
    std::vector<std::string> m_audio;
    uint32_t m_audioFormat = 0;
    int m_audioIntervalMs = 200;
    std::string m_openKey;
    std::vector<std::unique_ptr<Streamer>> m_streamers;
    std::atomic<VideoMode> m_mode{kVideoNormal};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    bool m_started = false;
};

}  // namespace peers
