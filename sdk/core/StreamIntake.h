// Intake of one live stream: sorts the payloads that the stream connection receives into
// commands and media, acts on the server's notices and puts video and audio frames into the
// view's queues. Platform-neutral; runs on the connection's I/O thread.
//
// Every length read from the wire is checked against the payload before it is used, in
// arithmetic that cannot wrap, so no payload can make the intake read or write outside a
// buffer.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "RealPlayInfo.h"

// What became of one payload (for the caller's tests and diagnostics).
enum class IntakeResult {
    Ignored,            // size out of range, unknown kind or tag, or no parameters
    VideoQueued,
    VideoBeforeKey,     // dropped: the key-frame gate of this connect is still closed
    VideoMalformed,     // dropped: header or data length does not fit the payload
    AudioQueued,
    AudioDropped,       // dropped: data length negative, too long or not in the payload
    NoMemory,           // dropped: no buffer could be allocated
    ViewerLimit,        // notice 5: logged and reported as status (1, -2)
    TalkStatus,         // notice 6, 7 or 8: talk status handed to the talk sink
    NoticeMalformed,    // a notice shorter than its fields
    ControlIgnored,     // any other command, notice sub-code or reply
};

class CStreamIntake {
public:
    // Payload sizes accepted by OnPayload.
    static constexpr uint32_t kMinPayload = 3;
    static constexpr uint32_t kMaxPayload = 145999;

    // Kinds of payload, as the transport reports them.
    static constexpr int kKindCommand = 1;  // begins with 'TCMD'
    static constexpr int kKindMedia = 2;

    // info: the view's parameters (time bases, clock, status events). queues: where frames go,
    // the view's own queues when null.
    explicit CStreamIntake(RealPlayInfo* info, CFrameQueue* queues = nullptr)
        : m_info(info), m_queues(queues ? queues : info ? &info->queues : nullptr)
    {
    }

    // Talk notices (sub-codes 6, 7, 8) give status 1, 2 or 3 to this sink.
    void SetTalkSink(std::function<void(uint8_t status)> sink) { m_talkSink = std::move(sink); }

    // Closes the key-frame gate: video is dropped until the next key frame.
    void ResetKeyGate() { m_keyFrame = 0; }
    bool KeyGateOpen() const { return m_keyFrame.load() != 0; }

    // One payload from the transport: sizes below 3 or above 145,999 are ignored; kind 1 goes
    // to ProcCtrlMsg, kind 2 to ProcMediaData, other kinds are ignored.
    IntakeResult OnPayload(const uint8_t* payload, uint32_t size, int kind);
    // A command or reply: notices (kind 2) go to ProcNotice, everything else is ignored.
    IntakeResult ProcCtrlMsg(const uint8_t* payload, uint32_t size);
    IntakeResult ProcNotice(const uint8_t* payload, uint32_t size);
    // A media frame, by its tag: 'VDKJ' video, 'AUKJ'/'AUPX' short-form audio, 'AUEX'
    // extended audio; other tags are ignored.
    IntakeResult ProcMediaData(const uint8_t* payload, uint32_t size);

private:
    IntakeResult ProcVideo(const uint8_t* payload, uint32_t size);
    IntakeResult ProcAudio(const uint8_t* payload, uint32_t size, uint32_t tag);
    void SetTimeBase(std::atomic<int32_t>& base, uint32_t timeStamp);

    RealPlayInfo* m_info;
    CFrameQueue* m_queues;
    std::atomic<int32_t> m_keyFrame{0};
    std::function<void(uint8_t)> m_talkSink;
};
