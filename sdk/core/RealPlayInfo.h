// The parameters of one live view and the state that its parts share: the stream connection
// writes the time bases and fills the queues, the video and audio sources read them.
// The live view creates and owns it; the others hold a pointer they do not own.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "FrameQueue.h"
#include "StreamFormat.h"
#include "TickClock.h"

class CRealPlay;

class RealPlayInfo {
public:
    static constexpr int32_t kDefaultPlayoutLimit = 500;  // ms
    static constexpr uint8_t kModeNotSetUp = 255;
    static constexpr uint8_t kModeSetUp = 0;

    // clock: the tick of the view's queues and time bases (GetTickCount by default).
    explicit RealPlayInfo(CRealPlay* owner, TickClock clock = SystemTick);
    ~RealPlayInfo();  // frees all frames as Reset does and clears the in-use flag
    RealPlayInfo(const RealPlayInfo&) = delete;
    RealPlayInfo& operator=(const RealPlayInfo&) = delete;

    // Zero-fills the host field, copies the text (at most 19 characters; a null text counts
    // as empty) and stores the port.
    void SetServer(int32_t port, const char* host);
    // Port -1, in-use 0, time bases -1, mode 255, play-out limit 500, talk and listen off,
    // then frees every queued and pooled video and audio frame. Host, open key and camera id
    // keep their texts.
    void Reset();
    // Reset without the in-use flag, which belongs to the view (its pool hand-out and its stop).
    void ResetParameters();

    // Status events of the owning view, raised by the parts (for example (1, -2) for the
    // viewer limit). The owner installs the sink; without one the events go nowhere.
    void SetStatusSink(std::function<void(int32_t event, int32_t value)> sink) { m_statusSink = std::move(sink); }
    void NotifyStatus(int32_t event, int32_t value) const
    {
        if (m_statusSink) m_statusSink(event, value);
    }

    TickClock Clock() const { return m_clock; }

    char host[20];
    std::atomic<int32_t> port{-1};
    char openKey[20];
    char cameraId[50];
    std::atomic<int32_t> videoTimeBase{-1};  // tick at the first queued video frame less its time stamp
    std::atomic<int32_t> audioTimeBase{-1};
    CFrameQueue queues;
    std::atomic<int32_t> inUse{0};
    std::atomic<uint8_t> mode{kModeNotSetUp};
    std::atomic<int32_t> playoutLimit{kDefaultPlayoutLimit};
    CRealPlay* owner;
    std::atomic<int32_t> talkOn{0};
    std::atomic<int32_t> listenOn{0};
    uint8_t lastVideoHeader[stream::kVideoHeaderSize];

private:
    TickClock m_clock;
    std::function<void(int32_t, int32_t)> m_statusSink;
};

// Copies text into a fixed field of size bytes: zero-fills the field, copies at most
// size - 1 characters and keeps the terminator. A null text leaves the field empty.
void CopyTextField(char* field, size_t size, const char* text);
