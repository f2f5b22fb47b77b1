// A simulated recording server for the direct-playback tests: listens on 127.0.0.1 (ephemeral
// port), records every byte each connection sends and answers the playback open command
// ("DMCT", kind 11) as the test's script says: a reply with a chosen result, silence, a reply
// that is too short, or a closed connection. After a reply it can stream a recording (payloads
// the test built, one per interval) and then announce the end of the recording (kind 20).
//
// The wire bytes are spelled out here on their own, as they travel: "DMCT" for the command tag,
// "DVBP" for 'PBVD' video and "UABP" for 'PBAU' audio, independently of the library's constants.
#pragma once
#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingPeer {
public:
    enum class OpenAnswer {
        Result,      // a 21-byte reply with `result` and `values`
        Silent,      // no answer at all
        ShortReply,  // a reply of 10 bytes (tag, kind 12, no complete result)
        Close,       // the connection is closed
    };
    struct Script {
        OpenAnswer answer = OpenAnswer::Result;
        int32_t result = 1;
        int32_t values[3] = {11, 12, 13};
        std::vector<std::string> media;  // payloads streamed after a reply with a result
        int mediaIntervalMs = 40;
        bool endAfterMedia = false;      // then the end-of-recording notice
        bool endOnOpen = false;          // the end-of-recording notice goes ahead of the answer
    };

    RecordingPeer();
    ~RecordingPeer();
    RecordingPeer(const RecordingPeer&) = delete;
    RecordingPeer& operator=(const RecordingPeer&) = delete;

    bool Start();
    void Stop();
    uint16_t Port() const { return m_port; }
    // The script for open commands from now on.
    void SetScript(const Script& script);

    size_t Connections() const;
    bool WaitForConnections(size_t n, int timeoutMs) const;
    // Everything connection conn has sent, and the payloads of its complete frames.
    std::string Received(size_t conn) const;
    std::vector<std::string> ReceivedPayloads(size_t conn) const;
    bool WaitForPayloads(size_t conn, size_t n, int timeoutMs) const;
    bool ClientClosed(size_t conn) const;
    bool WaitForClientClose(size_t conn, int timeoutMs) const;
    // Frames that were not well formed (length word below 2, or more than 1 MB, or a type or end
    // byte other than 0); the rest of such a link is not read.
    size_t BadFrames(size_t conn) const;

    bool SendPayload(size_t conn, const std::string& payload);
    bool SendRaw(size_t conn, const std::string& bytes);
    // Closes connection conn from the server's side (its streaming stops).
    void CloseConnection(size_t conn);
    // Media payloads of the script sent so far on conn.
    int MediaSent(size_t conn) const;
    bool WaitForMediaSent(size_t conn, int n, int timeoutMs) const;
    bool EndSent(size_t conn) const;

    // ---- wire records ----
    static std::string U32(uint32_t v);
    static uint32_t GetU32(const std::string& s, size_t at);
    // u32 length (payload + 2), type byte 0, payload, zero byte.
    static std::string Frame(const std::string& payload);
    static std::string ReplyPayload(int32_t result, int32_t v2, int32_t v3, int32_t v4);
    static std::string EndPayload();
    // What the client must send: open (44 bytes), control (13), seek (13).
    static std::string OpenPayload(uint8_t mode, uint32_t start, uint32_t stop, const std::string& cameraId);
    static std::string CtrlPayload(int32_t action, int32_t value);
    static std::string SeekPayload(uint32_t target, uint32_t stop);
    // 'PBVD': 28-byte header (tag, tick, data length, 0, frame number, flags, video-info word),
    // the packed time, the data. lengthField overrides the data length.
    static std::string VideoPayload(uint32_t tick, uint32_t frameNo, bool key, uint32_t videoInfo, uint32_t packedTime,
                                    const std::string& data, int64_t lengthField = -1);
    // Extended audio ("UABP" or "XEUA"): tick, format, length word, extra word, data.
    static std::string ExtAudioPayload(const char wireTag[5], uint32_t tick, uint32_t format, uint32_t lengthField,
                                       uint32_t extra, const std::string& data);
    // Short-form audio (e.g. "JKUA"): tick, format, data.
    static std::string ShortAudioPayload(const char wireTag[5], uint32_t tick, uint32_t format,
                                         const std::string& data);

private:
    struct Conn {
        SOCKET socket = INVALID_SOCKET;
        std::string received;
        size_t parsed = 0;  // bytes of `received` already cut into frames
        std::vector<std::string> payloads;
        size_t badFrames = 0;
        bool closed = false;
        std::thread reader;
        std::thread streamer;
        std::atomic<bool> stopStreaming{false};
        std::atomic<int> mediaSent{0};
        std::atomic<bool> endSent{false};
        std::mutex sendLock;
    };

    void AcceptLoop();
    void ReadLoop(Conn* conn);
    // Cuts new frames out of conn's bytes (under m_lock); returns the new payloads.
    std::vector<std::string> CutFrames(Conn* conn);
    void OnPayload(Conn* conn, const std::string& payload);
    bool SendOn(Conn* conn, const std::string& bytes);
    Conn* Get(size_t conn) const;

    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::unique_ptr<Conn>> m_conns;
    Script m_script;
    bool m_wsa = false;
};
