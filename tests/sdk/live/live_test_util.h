// Shared set-up of the live-view tests. They drive the library only through its exports (the
// import library of VELK_VIEW_SDK.dll), against a simulated platform in the same process: a
// master server, a control server with a tree, and a media server that streams a real H.264
// clip coded with the codec library, sends GSM listen audio and answers talk requests.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "VELK_VIEW_SDK.h"
#include "clip_encoder.h"
#include "codec_lock_check.h"
#include "live_platform.h"
#include "message_box_watcher.h"

namespace livetest {

constexpr uint32_t kStatusUser = 0x5EED;
constexpr int kWidth = 352, kHeight = 288;  // size code 3
const char kCamera[] = "cam-0001";

// The deployment settings of this test program, set in its environment before the library,
// the codec library or the platform read them: the stream open key and the codec access text
// (the same for the codec library and the SDK).
inline const bool kDeploymentSettings = [] {
    _putenv("VELK_STREAM_OPEN_KEY=27182");
    _putenv("BRANNOCK_ACCESS_TEXT=live-test.access-3");
    _putenv("VELK_CODEC_ACCESS_TEXT=live-test.access-3");
    return true;
}();

inline std::string Env(const char* name)
{
    char buf[1100];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The clip, coded once per test program: 50 pictures, a key frame every 25.
inline const std::vector<peers::ClipFrame>& Clip()
{
    static const std::vector<peers::ClipFrame> clip =
        peers::EncodeCardClip(Env(BRANNOCK_ACCESS_VARIABLE), kWidth, kHeight, 50, 25);
    return clip;
}

// ---- status events ----
struct StatusEvent {
    void* handle;
    int32_t event;
    int32_t value;
    DWORD thread;
    DWORD tick;
};

class StatusLog {
public:
    static StatusLog& Get()
    {
        static StatusLog log;
        return log;
    }
    static void VELK_CALL Callback(uint32_t user, void* handle, int32_t event, int32_t value)
    {
        StatusLog& log = Get();
        std::lock_guard<std::mutex> g(log.m_lock);
        log.m_events.push_back(StatusEvent{handle, event, value, GetCurrentThreadId(), GetTickCount()});
        if (user != kStatusUser) ++log.m_wrongUser;
        log.m_changed.notify_all();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
        m_wrongUser = 0;
    }
    std::vector<StatusEvent> For(const void* handle) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<StatusEvent> out;
        for (const StatusEvent& e : m_events)
            if (e.handle == handle) out.push_back(e);
        return out;
    }
    std::vector<StatusEvent> All() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    size_t Count(const void* handle, int32_t event, int32_t value) const
    {
        size_t n = 0;
        for (const StatusEvent& e : For(handle)) n += e.event == event && e.value == value;
        return n;
    }
    // Waits until the handle has reported (event, value) `count` times.
    bool Wait(const void* handle, int32_t event, int32_t value, DWORD timeoutMs, size_t count = 1) const
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
            size_t n = 0;
            for (const StatusEvent& e : m_events) n += e.handle == handle && e.event == event && e.value == value;
            return n >= count;
        });
    }
    int WrongUser() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_wrongUser;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<StatusEvent> m_events;
    int m_wrongUser = 0;
};

// ---- frames, by the frame callback's user value (1 to kSlots - 1) ----
struct FrameStats {
    long frames = 0;
    PlayFrameInfo last = {};
    std::vector<uint8_t> lastData;
    std::vector<uint8_t> firstData;
    bool firstKey = false;
    bool badRecord = false;  // a record whose fields do not agree with each other
};

class FrameLog {
public:
    static constexpr uint32_t kSlots = 8;
    static FrameLog& Get()
    {
        static FrameLog log;
        return log;
    }
    static void VELK_CALL Callback(uint32_t user, PlayFrameInfo frame)
    {
        FrameLog& log = Get();
        if (user == 0 || user >= kSlots) return;
        std::lock_guard<std::mutex> g(log.m_lock);
        FrameStats& s = log.m_stats[user];
        if (frame.data == nullptr || frame.datalen <= 0 ||
            (frame.streamtype == 1 && frame.datalen != frame.width * frame.height * 3))
            s.badRecord = true;
        if (frame.data != nullptr && frame.datalen > 0) {
            s.lastData.assign(frame.data, frame.data + frame.datalen);
            if (s.frames == 0) {
                s.firstData = s.lastData;
                s.firstKey = frame.keyframe != 0;
            }
        }
        s.last = frame;
        ++s.frames;
        log.m_changed.notify_all();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (FrameStats& s : m_stats) s = FrameStats();
    }
    FrameStats Stats(uint32_t user) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_stats[user];
    }
    bool WaitFrames(uint32_t user, long n, DWORD timeoutMs) const
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_stats[user].frames >= n; });
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    FrameStats m_stats[kSlots];
};

template <class Pred>
bool WaitFor(Pred pred, DWORD timeoutMs = 10000);

// ---- message boxes: the real boxes, seen and answered OK by the test support's watcher ----
class MessageBoxes {
public:
    static MessageBoxes& Get()
    {
        static MessageBoxes m;
        return m;
    }
    // Starts watching for the boxes of a case; Uninstall ends it.
    bool Install()
    {
        boxwatch::MessageBoxWatcher::Options options;
        options.onBox = [this](const boxwatch::ShownBox&) { RunProbe(); };
        m_watcher = std::make_unique<boxwatch::MessageBoxWatcher>(options);
        return true;
    }
    void Uninstall() { m_watcher.reset(); }
    std::vector<std::string> Texts() const { return m_watcher ? m_watcher->Texts() : std::vector<std::string>(); }
    void Clear()
    {
        if (m_watcher) m_watcher->Clear();
    }
    // Called on the watcher's thread while a box is up (null: nothing).
    void SetProbe(std::function<void()> probe)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_probe = std::move(probe);
    }

private:
    void RunProbe()
    {
        std::function<void()> probe;
        {
            std::lock_guard<std::mutex> g(m_lock);
            probe = m_probe;
        }
        if (probe) probe();
    }
    std::unique_ptr<boxwatch::MessageBoxWatcher> m_watcher;
    mutable std::mutex m_lock;
    std::function<void()> m_probe;
};

// While a message box of the library is up, calls a locked export on another thread and notes
// whether it completed within a bound: a box is shown only after every library lock is left,
// so the call must complete while the box waits for its user.
class LockProbe {
public:
    explicit LockProbe(std::function<void()> call) : m_call(std::move(call))
    {
        MessageBoxes::Get().SetProbe([this] { Probe(); });
    }
    ~LockProbe()
    {
        MessageBoxes::Get().SetProbe(nullptr);
        for (std::thread& t : m_threads) t.join();  // a call that waited for a lock ends now
    }
    std::vector<bool> Results() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_results;
    }

private:
    void Probe()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::function<void()> call = m_call;
        std::thread t([call, done] {
            call();
            *done = true;
        });
        const bool completed = WaitFor([&] { return done->load(); }, 5000);
        std::lock_guard<std::mutex> g(m_lock);
        m_results.push_back(completed);
        m_threads.push_back(std::move(t));
    }
    std::function<void()> m_call;
    mutable std::mutex m_lock;
    std::vector<bool> m_results;
    std::vector<std::thread> m_threads;
};

template <class Pred>
bool WaitFor(Pred pred, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// The colour at (x, y from the top) of a bottom-up B, G, R picture.
inline peers::CardColour PixelAt(const std::vector<uint8_t>& pic, int width, int height, int x, int y)
{
    const uint8_t* p = &pic[(size_t(height - 1 - y) * width + x) * 3];
    return peers::CardColour{p[2], p[1], p[0]};
}

inline bool Near(peers::CardColour a, peers::CardColour b, int tolerance = 32)
{
    return std::abs(int(a.r) - b.r) <= tolerance && std::abs(int(a.g) - b.g) <= tolerance &&
           std::abs(int(a.b) - b.b) <= tolerance;
}

// A platform with the tree of the tests, a logged-in session on it, and helpers for views.
class LiveFixture : public testing::Test {
protected:
    // Work done before the session connects (a test may prepare the capture file).
    virtual void BeforeConnect() {}

    void SetUp() override
    {
        ASSERT_FALSE(Clip().empty()) << "the codec refused the access text of the environment";
        ASSERT_TRUE(Clip().front().key);
        ASSERT_TRUE(MessageBoxes::Get().Install());
        MessageBoxes::Get().Clear();
        StatusLog::Get().Clear();
        FrameLog::Get().Clear();
        platform.SetClip(Clip(), peers::VideoInfoWord(3, 25), 40);
        platform.SetListenAudio(peers::LivePlatform::GsmToneBlocks(440.0, 25), peers::LivePlatform::kGsmFormat, 200);
        platform.SetOpenKey(Env("VELK_STREAM_OPEN_KEY"));
        ASSERT_TRUE(platform.Start());
        platform.Control().SetLoginAnswer({{"result", "1"}, {"userid", "u-live"}, {"clubname", "演示平台"}});
        platform.AddNode(peers::TreeNode{"1", "华东区", "0", 1, 0, 1, 8});
        platform.AddNode(peers::TreeNode{"2", "华南区", "0", 1, 0, 0, 8});
        platform.AddNode(peers::TreeNode{"11", "杭州园区", "1", 1, 2, 0, 8});
        peers::TreeCamera gate;
        gate.id = kCamera;
        gate.name = "大门口";
        gate.parent = "11";
        gate.ptzflag = 1;
        gate.audioswitch = 1;
        peers::TreeCamera parking = gate;
        parking.id = "cam-0002";
        parking.name = "停车场";
        platform.AddCamera(gate);
        platform.AddCamera(parking);
        BeforeConnect();
        ASSERT_TRUE(VELK_VIEW_Init(&StatusLog::Callback, kStatusUser));
        session = Connect();
        ASSERT_NE(session, nullptr);
        SDK_LoginInfo login;
        std::memset(&login, 0, sizeof login);
        ASSERT_TRUE(VELK_VIEW_Login(session, "demo", "secret", &login));
        EXPECT_STREQ(login.userid, "u-live");
    }

    void TearDown() override
    {
        if (session != nullptr) VELK_VIEW_DisConnect(&session);
        if (other != nullptr) VELK_VIEW_DisConnect(&other);
        platform.Stop();
        MessageBoxes::Get().Uninstall();
    }

    void* Connect()
    {
        const char* masters[1] = {"127.0.0.1"};
        return VELK_VIEW_Connect(masters, 1, platform.MasterPort(), "demo");
    }

    // A view of the session with RGB24 pictures (or compressed frames) for frame slot `slot`.
    void* NewView(uint32_t slot, int32_t kind = 1, void* s = nullptr)
    {
        return VELK_VIEW_InitRealPlayEX(s ? s : session, &FrameLog::Callback, kind, slot);
    }
    bool Play(void* view, const char* camera = kCamera, void* s = nullptr)
    {
        return VELK_VIEW_RealPlay(s ? s : session, view, "127.0.0.1", platform.MediaPort(), nullptr, camera);
    }
    // A view that plays and has reported its first key frame.
    void* PlayingView(uint32_t slot, int32_t kind = 1)
    {
        void* view = NewView(slot, kind);
        EXPECT_NE(view, nullptr);
        if (view == nullptr) return nullptr;
        EXPECT_TRUE(Play(view));
        EXPECT_TRUE(StatusLog::Get().Wait(view, 1, 1, 15000)) << "no first key frame";
        return view;
    }

    peers::LivePlatform platform;
    void* session = nullptr;
    void* other = nullptr;
};

}  // namespace livetest
