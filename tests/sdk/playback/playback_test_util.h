// Shared set-up of the direct-player tests: the playback callback as a recorded list of events,
// message boxes taken as texts, the library's log, a real H.264 recording as 'PBVD' payloads,
// and a player with shortened clocks.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "Brannock.h"
#include "CodecAccess.h"
#include "codec_lock_check.h"
#include "LogFile.h"
#include "PlayBack.h"
#include "UiSeam.h"
#include "clip_encoder.h"
#include "file_util.h"
#include "recording_peer.h"
#include "sdk_capture.h"

namespace pbtest {

using sdktest::LogCapture;
using sdktest::MessageBoxes;

constexpr char kAccessText[] = "playback-test.access-5";

struct Event {
    int32_t code;
    int32_t value;
    bool operator==(const Event& o) const { return code == o.code && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << "{" << e.code << "," << e.value << "}"; }

// Records every playback callback (any thread) with the user value and player id it came with.
class Events {
public:
    static void __stdcall Callback(uint32_t user, int32_t playerId, int32_t code, int32_t value)
    {
        Events* self = reinterpret_cast<Events*>(static_cast<uintptr_t>(user));
        std::lock_guard<std::mutex> g(self->m_lock);
        self->m_events.push_back(Event{code, value});
        self->m_ids.push_back(playerId);
        self->m_changed.notify_all();
    }
    uint32_t User() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }

    std::vector<Event> All() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    std::vector<int32_t> Ids() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ids;
    }
    // Events with this code, in order.
    std::vector<int32_t> Values(int32_t code) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<int32_t> out;
        for (const Event& e : m_events)
            if (e.code == code) out.push_back(e.value);
        return out;
    }
    bool WaitFor(Event e, int timeoutMs) const
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                  [&] { return std::find(m_events.begin(), m_events.end(), e) != m_events.end(); });
    }
    bool WaitForCount(int32_t code, size_t n, int timeoutMs) const
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            return size_t(std::count_if(m_events.begin(), m_events.end(), [&](const Event& x) { return x.code == code; })) >= n;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
        m_ids.clear();
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<int32_t> m_ids;
};


inline void SetCodecAccess()
{
    SetEnvironmentVariableA(BRANNOCK_ACCESS_VARIABLE, kAccessText);
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, kAccessText);
}

// The calendar time of a local date and time.
inline int64_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

// Shortened clocks; the play-out delay stays small so that pictures come out soon.
inline PBNetTimings FastTimings()
{
    PBNetTimings t;
    t.replyWaitMs = 1500;
    t.playoutDelayMs = 60;
    t.tcp.connectWaitMs = 2000;
    t.tcp.closeWaitMs = 2000;
    return t;
}

// A player class that lets the tests reach the intake directly.
class TestPlayBack : public CPlayBack {
public:
    explicit TestPlayBack(const PBNetTimings& t = FastTimings()) : CPlayBack(t) {}
    using CPBNet::PushAudioData;
    using CPBNet::SendControl;
};

// count pictures of the test card at size code sizeCode as 'PBVD' payloads: ticks 40 ms apart,
// frame numbers from 1, each with the packed time given by packedOf(i).
template <class PackedOf>
std::vector<std::string> CardRecording(int sizeCode, int count, PackedOf packedOf, uint32_t rate = 25)
{
    static const int widths[] = {160, 176, 320, 352};
    static const int heights[] = {120, 144, 240, 288};
    std::vector<std::string> out;
    const std::vector<peers::ClipFrame> clip = peers::EncodeCardClip(kAccessText, widths[sizeCode], heights[sizeCode], count, 10);
    for (size_t i = 0; i < clip.size(); ++i)
        out.push_back(RecordingPeer::VideoPayload(uint32_t(i * 40), uint32_t(i + 1), clip[i].key,
                                                  peers::VideoInfoWord(uint32_t(sizeCode), rate), packedOf(int(i)),
                                                  clip[i].data));
    return out;
}

// Files in folder whose names end in ext (".bmp", ".avi").
inline std::vector<std::string> FilesWithExt(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "*" + ext).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.push_back(folder + fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

inline std::string WorkFolder()
{
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    std::string s(dir, n);
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

inline uint32_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
inline uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// Polls cond every 10 ms for at most timeoutMs.
template <class Cond>
bool WaitUntil(Cond cond, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (cond()) return true;
        Sleep(10);
    }
    return cond();
}

}  // namespace pbtest
