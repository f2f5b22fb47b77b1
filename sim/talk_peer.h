// The talk side of a simulated media server, on top of MediaPeer: answers each talk request
// ('TCMD' kind 10) with the talk notice the test chose (or with none, or late), and takes the
// talk audio packets ('TCMD' kind 14, 347 bytes) apart and decodes their GSM 06.10 frames with
// libgsm, so a test can check what the server would hear. It follows the newest connection.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_peer.h"

class TalkPeer {
public:
    // Notice sub-codes of the talk answers: 6, 7 and 8 carry talk status 1, 2 and 3.
    static constexpr int32_t kAcceptStatus1 = 6;
    static constexpr int32_t kBusyStatus2 = 7;
    static constexpr int32_t kAcceptStatus3 = 8;
    static constexpr int32_t kNoAnswer = 0;

    explicit TalkPeer(MediaPeer& media);
    ~TalkPeer();  // Stop
    TalkPeer(const TalkPeer&) = delete;
    TalkPeer& operator=(const TalkPeer&) = delete;

    // The answer to talk-on (on = 1) and talk-off (on = 0) requests: a sub-code, or kNoAnswer;
    // delayMs later than the request.
    void SetAnswer(int on, int32_t subCode, int delayMs = 0);
    void Start();
    void Stop();

    // Talk values (1 on, 0 off) of the requests received, in order.
    std::vector<int32_t> TalkRequests() const;
    // Talk audio packets received: their payloads (347 bytes each when well formed).
    std::vector<std::string> TalkPackets() const;
    size_t TalkPacketCount() const;
    // Packets that were not exactly one well-formed talk packet.
    size_t MalformedTalkPackets() const;
    bool WaitForTalkPackets(size_t n, int timeoutMs) const;
    bool WaitForTalkRequests(size_t n, int timeoutMs) const;
    // The PCM the server hears: every talk packet's 10 GSM frames decoded in order (16-bit
    // mono, 8,000 Hz).
    std::vector<int16_t> DecodedTalk() const;

private:
    void Loop();
    void Handle(size_t conn, const std::string& payload);

    MediaPeer& m_media;
    std::thread m_thread;
    std::atomic<bool> m_stop{true};
    mutable std::mutex m_lock;
    int32_t m_answer[2] = {kAcceptStatus1, kAcceptStatus1};  // [off, on]
    int m_delayMs[2] = {0, 0};
    std::vector<int32_t> m_requests;
    std::vector<std::string> m_packets;
    size_t m_malformed = 0;
    std::vector<int16_t> m_pcm;
    void* m_gsm = nullptr;  // libgsm decoder state, kept across packets like a real receiver
    std::vector<std::thread> m_late;
};
