// The part that every video source of both plug-ins is built on: the format record it reports
// and points each frame at, the frame-rate limiter, the host's frame callback pair, the video-on
// flag with its switch, and the hand-off of a decoded picture to the host. A source adds how it
// starts and stops its play and where its pictures come from.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "FrameRateControl.h"
#include "HostFrameCallback.h"
#include "OstrelHost.h"
#include "ThreadBase.h"

// FourCC codes as little-endian 32-bit values: the first letter in the lowest byte.
constexpr uint32_t OstrelFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
// The format a source reports before its first picture.
constexpr uint32_t kOstrelFourccI420 = OstrelFourCC('I', '4', '2', '0');

// A decoded picture as a source hands it to the host: the bytes stay the caller's and are
// passed on in place.
struct OstrelPicture {
    const uint8_t* data;
    uint32_t length;      // bytes at data, handed on as the frame's length
    int32_t width;
    int32_t height;
    uint32_t fourcc;      // 0: uncompressed RGB
    int32_t bitCount;
    uint32_t timeStamp;
    bool hasFrameRate;    // false: the format record keeps its rate
    int32_t frameRate;
};

class COstrelVideoOutput : public CThreadBase {
public:
    // The rate of a new source's format record and limiter.
    static const int32_t kInitialFrameRate = 15;

    // limiterClock: the limiter's millisecond clock (null: timeGetTime). callbackWaitMs: how long
    // SetFrameCallback and Close wait for a host callback in flight on another thread.
    explicit COstrelVideoOutput(DWORD threadStartWaitMs = CThreadBase::kDefaultStartWaitMs,
                                FrameClockFn limiterClock = nullptr,
                                DWORD callbackWaitMs = CHostFrameCallback::kDefaultWaitMs);
    ~COstrelVideoOutput() override;

    // Starts the source's play: 0 when it runs, non-zero when it does not (the switch then calls
    // Stop, which releases whatever the failed start set up).
    virtual int Start() = 0;
    // Ends the play and releases what Start set up; also when nothing was started.
    virtual void Stop() = 0;

    // Hooks around a format change (SetFormat) and the close: the first does nothing, the
    // second does nothing and returns 1.
    virtual void ReleaseOutput() {}
    virtual int InitOutput() { return 1; }

    // Stop, ReleaseOutput, then the host callback is cleared for good; 0. The video-on flag
    // stays. A derived source calls it from its own destructor.
    int Close();

    // Video (media kind 2) only, on a change of state: Start (its result) or Stop (0). A failed
    // start is stopped and leaves video off: the host has no error channel, and a source left
    // "on" with nothing playing would never try again.
    int EnableMedia(int32_t kind, uint32_t on);
    // Kind 2 only: the host callback and its user value, under the callback pair's rule.
    void SetFrameCallback(int32_t kind, OstrelFrameCallback callback, void* user);
    // -1 for a kind other than 2, a null record or a size other than 28. The record's rate goes
    // to the format as it stands and to the limiter (which ignores 0 or less and cuts it to 30);
    // without a limiter, SetFormatWithoutLimiter decides whether to go on. A FourCC or bit count
    // that differs from the format's is taken, and ReleaseOutput and InitOutput run. Width,
    // height and image size are not taken. 0.
    int32_t SetFormat(int32_t kind, const OstrelVideoFormat* format, uint32_t size);
    // -1 as SetFormat; else the 28 bytes of the format record, and 0.
    int32_t GetFormat(int32_t kind, OstrelVideoFormat* format, uint32_t size) const;

    bool VideoOn() const { return m_videoOn.load(); }
    // The limiter's handle; null when it could not be made.
    void* FrameCtl() const { return m_hFrameCtl; }

protected:
    // SetFormat on a source without a limiter: true takes the rest of the record, false makes
    // SetFormat return -1 at once. The default takes the rest.
    virtual bool SetFormatWithoutLimiter() { return true; }

    // After a settings change: a running play is stopped and started again; a failed start
    // leaves video off as in EnableMedia.
    void RestartVideo();
    // The limiter's say on the picture offered now (its window counts every call); false
    // without a limiter.
    bool LetFramePass() { return m_hFrameCtl != nullptr && CheckFrameCtl(m_hFrameCtl) != 0; }
    // Takes the picture's size and format into the format record (and its rate when it has one)
    // and, while video is on, hands the picture to the host's callback. The host may destroy the
    // source from inside its callback: the caller touches nothing of the source afterwards.
    void DeliverPicture(const OstrelPicture& picture);

private:
    // Start, and Stop with video off when it fails; Start's result.
    int StartOrSwitchOff();

    // Pointed to by every frame handed to the host; its fields are single 32-bit words, written
    // on the delivering thread and read by GetFormat on a host thread.
    OstrelVideoFormat m_format;
    // The frame-rate limiter (CreateFrameCtl's handle), destroyed with the source.
    void* m_hFrameCtl;
    // Switched on a host thread, read on the delivering thread.
    std::atomic<bool> m_videoOn;
    // The host callback and its user value, taken as a pair and called outside any lock.
    CHostFrameCallback m_hostCallback;
};
