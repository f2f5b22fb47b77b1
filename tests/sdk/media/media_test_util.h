// Shared set-up of the video tests: codec access texts, a real H.264 clip made with the codec
// library's encoder, frames put into a view's queue through the stream intake, the message boxes
// shown and the library's log.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Brannock.h"
#include "CodecAccess.h"
#include "Fennick.h"
#include "codec_lock_check.h"
#include "LogFile.h"
#include "RealPlayInfo.h"
#include "StreamFormat.h"
#include "StreamIntake.h"
#include "VideoInfo.h"
#include "file_util.h"
#include "message_box_watcher.h"
#include "picture_util.h"

namespace mediatest {

constexpr char kAccessText[] = "view-test.access-9";

// The deployment's access text, given both to the codec library and to the SDK.
inline void SetCodecAccess(const char* text = kAccessText)
{
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, text);
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, text);
}

struct EncodedFrame {
    std::vector<uint8_t> bytes;
    bool key = false;
};

// A clip of the four-colour test card (red top left, green top right, blue bottom left, white
// bottom right), coded at width x height, a key frame every keyInterval pictures.
inline std::vector<EncodedFrame> EncodeCardClip(int width, int height, int count, int keyInterval = 10)
{
    std::vector<EncodedFrame> clip;
    // Every user of the codec in the process holds the codec lock, the test's encoder too.
    struct Held {
        Held() { KJ_Lock(); }
        ~Held() { KJ_Unlock(); }
    } codecLock;
    int32_t unit = X264UnitOpen(BRANNOCK_KIND_ENCODER, kAccessText, int32_t(std::strlen(kAccessText)));
    if (unit == 0) return clip;
    SetUnitWidth(BRANNOCK_KIND_ENCODER, unit, width);
    SetUnitHeight(BRANNOCK_KIND_ENCODER, unit, height);
    SetUnitKeyFrameRate(unit, keyInterval);
    SetUnitBitrate(unit, 4000);
    SetUnitQPConstant(unit, 22);
    if (!InitUnit(BRANNOCK_KIND_ENCODER, unit)) return clip;
    std::vector<uint8_t> out(BRANNOCK_MAX_ENCODED_BYTES);
    for (int i = 0; i < count; ++i) {
        // A small moving bar in the middle keeps the pictures changing; the quadrant centres
        // stay their colour.
        Picture pic = CardPicture(width, height);
        int bar = (i * 4) % (width / 4);
        for (int y = height / 2 - 2; y < height / 2 + 2; ++y)
            for (int x = width * 3 / 8 + bar; x < width * 3 / 8 + bar + 8 && x < width; ++x)
                WritePixel(pic, width, height, x, y, Rgb{128, 128, 128});
        int32_t key = 0;
        int32_t n = Encode(unit, pic.data(), out.data(), &key, 0, 0, 0);
        if (n <= 0) continue;
        clip.push_back(EncodedFrame{std::vector<uint8_t>(out.begin(), out.begin() + n), key != 0});
    }
    ReleaseUnit(BRANNOCK_KIND_ENCODER, unit);
    return clip;
}

// The 28-byte video header and the data, as a media server sends them.
inline std::vector<uint8_t> VideoPayload(const std::vector<uint8_t>& data, bool key, uint32_t timeStamp,
                                         uint32_t frameNo, uint32_t videoInfo)
{
    std::vector<uint8_t> p(stream::kVideoHeaderSize + data.size());
    stream::PutU32(&p[0], stream::kTagVideo);
    stream::PutU32(&p[stream::kVideoTimeStampOffset], timeStamp);
    stream::PutU32(&p[stream::kVideoLengthOffset], uint32_t(data.size()));
    stream::PutU32(&p[stream::kVideoFrameNoOffset], frameNo);
    stream::PutU32(&p[stream::kVideoFlagsOffset], key ? stream::kVideoKeyFlag : 0);
    stream::PutU32(&p[stream::kVideoInfoOffset], videoInfo);
    if (!data.empty()) std::memcpy(&p[stream::kVideoHeaderSize], data.data(), data.size());
    return p;
}

// Puts a frame straight into the view's queue (bypassing the intake's own key-frame gate) and
// sets the video time base as the intake does.
inline void QueueVideo(RealPlayInfo& info, const std::vector<uint8_t>& data, bool key, uint32_t timeStamp,
                       uint32_t frameNo, uint32_t videoInfo)
{
    std::vector<uint8_t> p = VideoPayload(data, key, timeStamp, frameNo, videoInfo);
    VideoFrame* f = info.queues.GetVideoBuffer();
    ASSERT_NE(f, nullptr);
    std::memcpy(f->header, p.data(), stream::kVideoHeaderSize);
    std::memcpy(f->data, data.data(), data.size());
    info.queues.PushVideo(f);
    if (info.videoTimeBase.load() == -1) info.videoTimeBase = int32_t(SystemTick() - timeStamp);
}

// A view's parameters as a started view has them.
inline void SetUpForPlay(RealPlayInfo& info, int32_t playoutLimit = RealPlayInfo::kDefaultPlayoutLimit)
{
    info.inUse = 1;
    info.mode = RealPlayInfo::kModeSetUp;
    info.playoutLimit = playoutLimit;
}

// The library's message boxes, seen and answered OK while an instance lives; their texts are kept.
class MessageBoxRecorder {
public:
    std::vector<std::string> Get() const { return m_watcher.Texts(); }
    size_t Count(const std::string& text) const { return m_watcher.Count(text); }
    bool WaitForCount(size_t n, DWORD timeoutMs = 15000) const { return m_watcher.WaitForCount(n, timeoutMs); }

private:
    boxwatch::MessageBoxWatcher m_watcher;
};

// The library's log in the test's working folder.
class LogCapture {
public:
    LogCapture()
    {
        if (g_logFile == nullptr) g_logFile = new CLogFile("LOG", "Quellor.log", 10000);
        m_path = g_logFile->Path();
        m_start = ReadFileBytes(m_path).size();
    }
    // What was logged since this capture was made.
    std::string Text() const { return ReadFileBytes(m_path).substr(m_start); }

private:
    std::string m_path;
    size_t m_start = 0;
};

// Waits up to timeoutMs for pred(); true when it came true.
template <class Pred>
bool WaitFor(Pred pred, DWORD timeoutMs = 10000)
{
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// The mean colour of the quadrant centres of a bottom-up BGR picture.
struct Quadrants {
    Rgb topLeft, topRight, bottomLeft, bottomRight;
};
inline Quadrants QuadrantColours(const Picture& p, int width, int height)
{
    int r = std::max(2, std::min(width, height) / 16);
    return Quadrants{MeanColour(p, width, height, width / 4, height / 4, r),
                     MeanColour(p, width, height, width * 3 / 4, height / 4, r),
                     MeanColour(p, width, height, width / 4, height * 3 / 4, r),
                     MeanColour(p, width, height, width * 3 / 4, height * 3 / 4, r)};
}

const Rgb kCardRed{230, 20, 20}, kCardGreen{20, 230, 20}, kCardBlue{20, 20, 230}, kCardWhite{235, 235, 235};
constexpr int kColourTolerance = 24;

inline void ExpectCard(const Quadrants& q, const std::string& where)
{
    EXPECT_TRUE(Near(q.topLeft, kCardRed, kColourTolerance)) << where << " top left " << Describe(q.topLeft);
    EXPECT_TRUE(Near(q.topRight, kCardGreen, kColourTolerance)) << where << " top right " << Describe(q.topRight);
    EXPECT_TRUE(Near(q.bottomLeft, kCardBlue, kColourTolerance)) << where << " bottom left " << Describe(q.bottomLeft);
    EXPECT_TRUE(Near(q.bottomRight, kCardWhite, kColourTolerance))
        << where << " bottom right " << Describe(q.bottomRight);
}

}  // namespace mediatest
