/*
 * Polls a MediaPeer from a background thread and plays the server's end of a talk session. Loop
 * hands each new payload of the newest connection to Handle, which records talk requests, sends
 * the chosen notice at once or from a delayed thread, and decodes talk audio into one growing PCM
 * buffer. m_lock guards the answers and the records that the getters copy out. Nothing is read or
 * answered until Start runs.
 */
#include "talk_peer.h"

#include <gsm/gsm.h>

#include <chrono>
#include <cstring>

namespace {

// The caller must know that at + 3 lies inside s. The casts through uint8_t stop sign extension:
// wire bytes 40 1F 10 41 give 0x41101F40.
uint32_t LE32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

template <class Pred>
bool WaitUntil(Pred done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TalkPeer::TalkPeer(MediaPeer& media) : m_media(media), m_gsm(gsm_create()) {}

TalkPeer::~TalkPeer()
{
    Stop();
    if (m_gsm) gsm_destroy(static_cast<gsm>(m_gsm));
}

void TalkPeer::SetAnswer(int on, int32_t subCode, int delayMs)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_answer[on ? 1 : 0] = subCode;
    m_delayMs[on ? 1 : 0] = delayMs;
}

void TalkPeer::Start()
{
    // m_stop starts out true, so exchange returns false only while the loop is already running.
    if (!m_stop.exchange(false)) return;
    m_thread = std::thread([this] { Loop(); });
}

void TalkPeer::Stop()
{
    m_stop = true;
    // Only the loop thread adds to m_late, so it must end before the list is walked without a
    // lock. A late thread still sleeps out its delay, then sees m_stop and sends nothing.
    if (m_thread.joinable()) m_thread.join();
    for (auto& t : m_late)
        if (t.joinable()) t.join();
    m_late.clear();
}

void TalkPeer::Loop()
{
    size_t conn = 0, seen = 0;
    while (!m_stop) {
        const size_t n = m_media.Connections();
        // seen counts payloads handled on conn, so both change together; anything still unread on
        // the old connection is passed over.
        if (n > 0 && n - 1 != conn) {
            conn = n - 1;  // a reconnect: follow the new connection
            seen = 0;
        }
        if (n > 0) {
            const std::vector<std::string> payloads = m_media.ReceivedPayloads(conn);
            for (; seen < payloads.size(); ++seen) Handle(conn, payloads[seen]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TalkPeer::Handle(size_t conn, const std::string& p)
{
    if (p.size() < 5 || p.compare(0, 4, "DMCT") != 0) return;
    const uint8_t kind = uint8_t(p[4]);
    if (kind == 10 && p.size() == 9) {
        const int32_t on = static_cast<int32_t>(LE32(p, 5));
        int32_t answer;
        int delay;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_requests.push_back(on);
            answer = m_answer[on ? 1 : 0];
            delay = m_delayMs[on ? 1 : 0];
        }
        if (answer == kNoAnswer) return;
        const std::string notice = MediaPeer::NoticePayload(answer, 0);
        if (delay <= 0) {
            m_media.SendPayload(conn, notice);
        } else {
            // Sleeping in Handle would stall the polling. The notice goes to the connection that
            // asked, even if Loop has since moved on.
            m_late.emplace_back([this, conn, notice, delay] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                if (!m_stop) m_media.SendPayload(conn, notice);
            });
        }
        return;
    }
    if (kind != 14) return;
    std::lock_guard<std::mutex> g(m_lock);
    // Stored before the checks, so TalkPacketCount includes malformed packets.
    m_packets.push_back(p);
    // 'AUPX' at 5 (wire bytes "XPUA"), format word 0x41101F40 at 13, 330 bytes of GSM at 17.
    if (p.size() != 347 || p.compare(5, 4, "XPUA") != 0 || LE32(p, 13) != 0x41101F40u) {
        ++m_malformed;
        return;
    }
    // 17 + 10 * 33 = 347, the whole packet. Ten frames of 160 samples add 1,600, or 200 ms. If a
    // frame fails, the samples of those before it stay in m_pcm.
    for (int f = 0; f < 10; ++f) {
        gsm_byte frame[33];
        std::memcpy(frame, p.data() + 17 + f * 33, 33);
        gsm_signal pcm[160];
        if (gsm_decode(static_cast<gsm>(m_gsm), frame, pcm) != 0) {
            ++m_malformed;
            return;
        }
        m_pcm.insert(m_pcm.end(), pcm, pcm + 160);
    }
}

std::vector<int32_t> TalkPeer::TalkRequests() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

std::vector<std::string> TalkPeer::TalkPackets() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_packets;
}

size_t TalkPeer::TalkPacketCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_packets.size();
}

size_t TalkPeer::MalformedTalkPackets() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_malformed;
}

bool TalkPeer::WaitForTalkPackets(size_t n, int timeoutMs) const
{
    return WaitUntil([&] { return TalkPacketCount() >= n; }, timeoutMs);
}

bool TalkPeer::WaitForTalkRequests(size_t n, int timeoutMs) const
{
    return WaitUntil([&] { return TalkRequests().size() >= n; }, timeoutMs);
}

std::vector<int16_t> TalkPeer::DecodedTalk() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pcm;
}
