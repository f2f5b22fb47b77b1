// A simulated media server for the stream tests: listens on 127.0.0.1 (ephemeral port),
// accepts any number of connections, records every byte each connection sends, and sends
// frames, notices, audio, a placeholder H.264 clip, malformed or oversized frames, or nothing
// at all, as the test asks. The wire bytes are spelled out here on their own (tags as they
// travel, "JKDV" for 'VDKJ'), independently of the library's constants.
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

class MediaPeer {
public:
    MediaPeer();
    ~MediaPeer();
    MediaPeer(const MediaPeer&) = delete;
    MediaPeer& operator=(const MediaPeer&) = delete;

    // Listens on 127.0.0.1 at an ephemeral port (or the given one). False on failure.
    bool Start(uint16_t port = 0);
    // Closes every connection and ends every thread.
    void Stop();
    uint16_t Port() const { return m_port; }
    // Stops accepting (new connects are refused) and starts again on the same port.
    void StopListening();
    bool ResumeListening();

    // Called on the peer's accept thread for each new connection (index in accept order).
    void SetOnAccept(std::function<void(MediaPeer&, size_t)> onAccept);

    size_t Connections() const;
    bool WaitForConnections(size_t n, int timeoutMs) const;
    // Connections that a client made are accepted some time later (the accept thread polls its
    // listen queue), even when the client has closed them meanwhile. This makes a connection of
    // the peer's own, sends a marker on it, waits until it is accepted and closes it again:
    // connections are accepted in arrival order, so every one made before the call is counted
    // in Connections() when it returns. Returns the index of the peer's own connection (the
    // number of earlier ones), or SIZE_MAX when it was not accepted within timeoutMs.
    size_t AcceptPending(int timeoutMs);
    // Everything connection conn has sent so far.
    std::string Received(size_t conn) const;
    bool WaitForReceived(size_t conn, size_t bytes, int timeoutMs) const;
    // The payloads of the complete frames received so far (length word, type byte and end
    // byte removed), up to the first frame whose type or end byte is not 0.
    std::vector<std::string> ReceivedPayloads(size_t conn) const;
    bool WaitForPayloads(size_t conn, size_t n, int timeoutMs) const;
    // True once the client has closed connection conn (or it failed).
    bool ClientClosed(size_t conn) const;
    bool WaitForClientClose(size_t conn, int timeoutMs) const;

    // While paused the peer reads nothing from conn, so the client's writes back up.
    void PauseReading(size_t conn, bool paused);

    bool SendPayload(size_t conn, const std::string& payload);
    bool SendRaw(size_t conn, const std::string& bytes);
    void CloseConnection(size_t conn);
    // Sends `frames` access units of the clip, one each intervalMs, on a thread of its own,
    // starting with a key frame; frame numbers count from firstFrameNo (18 bits, wrapping) and
    // time stamps from firstTs in steps of intervalMs.
    void StreamClip(size_t conn, int frames, int intervalMs, uint32_t firstFrameNo = 1, uint32_t firstTs = 0,
                    int gop = 25);
    void StopStreaming(size_t conn);
    // Frames of the clip sent so far on conn.
    int FramesSent(size_t conn) const;

    // ---- wire records ----
    // A MsgFrame: u32 length (payload + 2), type byte, payload, zero byte.
    static std::string Frame(const std::string& payload, uint8_t type = 0);
    // The 61-byte hello frame the client must send: "DMCT", 1, key in 20 and camera in 30 bytes.
    static std::string HelloFrame(const std::string& openKey, const std::string& cameraId);
    // 'VDKJ' frame: header (28 bytes) and data; lengthField overrides the data length field.
    static std::string VideoPayload(uint32_t ts, uint32_t frameNo, bool key, const std::string& data,
                                    uint32_t videoInfo = 0, int64_t lengthField = -1);
    // Notice: "DMCT", 2, sub-code, value.
    static std::string NoticePayload(int32_t subCode, int32_t value);
    // Short-form audio: tag as on the wire ("JKUA" or "XPUA"), time stamp, format, data and the
    // 9 unused trailing bytes.
    static std::string AudioPayload(const char wireTag[5], uint32_t ts, uint32_t format, const std::string& data);
    // Extended audio ("XEUA"): time stamp, format, data length field, extra word, data.
    static std::string AudioExtPayload(uint32_t ts, uint32_t format, uint32_t lengthField, uint32_t extra,
                                       const std::string& data);
    // Placeholder H.264 access units in Annex B form: a key unit holds SPS, PPS and an IDR
    // slice, the others one non-IDR slice; every `gop`-th unit is a key unit.
    static std::vector<std::string> ClipAccessUnits(int count, int gop);
    static std::string U32(uint32_t v);

private:
    struct Conn {
        SOCKET socket = INVALID_SOCKET;
        std::string received;
        bool closed = false;
        std::thread reader;
        std::thread streamer;
        std::atomic<bool> stopStreaming{false};
        std::atomic<bool> paused{false};
        std::atomic<int> framesSent{0};
        std::mutex sendLock;
    };

    void AcceptLoop();
    void ReadLoop(Conn* conn);
    Conn* Get(size_t conn) const;
    static std::vector<std::string> PayloadsOf(const std::string& bytes);
    bool OpenListener(uint16_t port);

    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listening{false};
    std::thread m_acceptThread;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::unique_ptr<Conn>> m_conns;
    std::function<void(MediaPeer&, size_t)> m_onAccept;
    bool m_wsa = false;
};
