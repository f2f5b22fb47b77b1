// A live view's video road end to end below the exports: a simulated media server sends a real
// H.264 clip, the view's stream connection queues it, the pull loop and the decoder turn it
// into frames for the caller's callback, and a window-backed view shows it on the screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaHandle.h"
#include "StreamConnection.h"
#include "frame_recorder.h"
#include "media_peer.h"
#include "media_test_util.h"

using namespace mediatest;

namespace {

const char kOpenKey[] = "31415";
const char kCameraId[] = "cam-0042";

// One frame as the server sends it.
struct SentFrame {
    std::string payload;
    std::vector<uint8_t> data;
    uint32_t frameNo;
    bool key;
};

std::vector<SentFrame> MakeFrames(const std::vector<EncodedFrame>& clip, int sizeCode, uint32_t firstNo,
                                  uint32_t firstTs, uint32_t rate = 25)
{
    std::vector<SentFrame> out;
    for (size_t i = 0; i < clip.size(); ++i) {
        uint32_t no = firstNo + uint32_t(i);
        std::string data(clip[i].bytes.begin(), clip[i].bytes.end());
        out.push_back(SentFrame{MediaPeer::VideoPayload(firstTs + uint32_t(i) * 40, no, clip[i].key, data,
                                                        MakeVideoInfo(sizeCode, int32_t(rate), 0, 0)),
                                clip[i].bytes, no, clip[i].key});
    }
    return out;
}

// Sends frames to connection 0 of the peer, one every 40 ms, on a thread of its own.
class Sender {
public:
    Sender(MediaPeer& peer, std::vector<SentFrame> frames) : m_frames(std::move(frames))
    {
        m_thread = std::thread([this, &peer] {
            for (const SentFrame& f : m_frames) {
                if (m_stop) return;
                if (!peer.SendPayload(0, f.payload)) return;
                ++m_sent;
                Sleep(40);
            }
        });
    }
    ~Sender()
    {
        m_stop = true;
        m_thread.join();
    }
    int Sent() const { return m_sent.load(); }

private:
    std::vector<SentFrame> m_frames;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

class ViewRoadTest : public ::testing::Test {
protected:
    static const std::vector<EncodedFrame>& Cif()
    {
        static std::vector<EncodedFrame> clip = (SetCodecAccess(), EncodeCardClip(352, 288, 30, 10));
        return clip;
    }
    static const std::vector<EncodedFrame>& Qvga()
    {
        static std::vector<EncodedFrame> clip = (SetCodecAccess(), EncodeCardClip(320, 240, 12, 10));
        return clip;
    }

    void SetUp() override
    {
        SetCodecAccess();
        ASSERT_GE(Cif().size(), 30u);
        ASSERT_TRUE(peer.Start());
        info.SetServer(peer.Port(), "127.0.0.1");
        CopyTextField(info.openKey, sizeof info.openKey, kOpenKey);
        CopyTextField(info.cameraId, sizeof info.cameraId, kCameraId);
        SetUpForPlay(info);  // the real play-out delay of 500 ms
        info.SetStatusSink([this](int32_t event, int32_t value) {
            std::lock_guard<std::mutex> g(statusLock);
            statuses.push_back({event, value});
        });
        connection.reset(new CStreamConnection(&info));
    }
    void TearDown() override
    {
        sender.reset();
        if (handle) handle->StopStream();
        connection->Disconnect();
        handle.reset();
        connection.reset();
        peer.Stop();
    }

    // Builds the video pair (window: the display window, none for a window-less view), starts
    // it, connects the stream, and checks the hello the server received.
    void StartView(HWND window = nullptr)
    {
        handle.reset(new MediaHandle(&info, [window] { return window; }));
        ASSERT_EQ(handle->Init(), 1);
        if (useCallback) handle->SetFrameCallback(&FrameRecorder::Callback, recorder.User(), kind);
        ASSERT_EQ(connection->Connect(), 1);
        ASSERT_EQ(handle->StartStream(), 1);
        ASSERT_TRUE(peer.WaitForPayloads(0, 1, 10000));
        std::string hello = peer.ReceivedPayloads(0)[0];
        ASSERT_EQ(hello.size(), 55u);
        EXPECT_EQ(hello.substr(0, 5), std::string("DMCT\x01", 5));
        EXPECT_EQ(std::string(hello.c_str() + 5), kOpenKey);
        EXPECT_EQ(std::string(hello.c_str() + 25), kCameraId);
    }
    void Send(std::vector<SentFrame> frames)
    {
        for (const SentFrame& f : frames) sent[f.frameNo] = f;
        sender.reset(new Sender(peer, std::move(frames)));
    }
    std::vector<std::pair<int32_t, int32_t>> Statuses()
    {
        std::lock_guard<std::mutex> g(statusLock);
        return statuses;
    }

    MessageBoxRecorder boxes;
    LogCapture log;
    MediaPeer peer;
    RealPlayInfo info{nullptr};
    std::unique_ptr<CStreamConnection> connection;
    std::unique_ptr<MediaHandle> handle;
    std::unique_ptr<Sender> sender;
    std::map<uint32_t, SentFrame> sent;
    FrameRecorder recorder;
    bool useCallback = true;
    int kind = 1;
    std::mutex statusLock;
    std::vector<std::pair<int32_t, int32_t>> statuses;
};

class ViewRoadKindTest : public ViewRoadTest, public ::testing::WithParamInterface<int> {};

// The clip arrives frame by frame as the chosen kind only: kind 0 the very bytes the server
// sent, kind 1 RGB24 pictures of the right size and colours; (1, 1) comes once.
TEST_P(ViewRoadKindTest, ClipArrivesAsTheChosenKind)
{
    kind = GetParam();
    StartView();
    Send(MakeFrames(Cif(), 3, 1, 1000));
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= Cif().size(); }, 20000))
        << recorder.Count() << " of " << Cif().size();
    Sleep(200);
    std::vector<ReceivedFrame> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), Cif().size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const PlayFrameInfo& f = frames[i].info;
        SCOPED_TRACE("frame " + std::to_string(f.framenumber));
        EXPECT_EQ(f.streamtype, kind);
        EXPECT_EQ(f.framenumber, int32_t(i + 1));  // in order, none lost
        ASSERT_TRUE(sent.count(uint32_t(f.framenumber)));
        const SentFrame& s = sent[uint32_t(f.framenumber)];
        EXPECT_EQ(f.keyframe, s.key ? 1 : 0);
        EXPECT_EQ(f.timestamp, int32_t(1000 + i * 40));
        EXPECT_EQ(f.framerate, 25);
        EXPECT_EQ(f.width, 352);
        EXPECT_EQ(f.height, 288);
        if (kind == 0) {
            EXPECT_EQ(frames[i].data, s.data);
        } else {
            ASSERT_EQ(f.datalen, 352 * 288 * 3);
            ExpectCard(QuadrantColours(frames[i].data, 352, 288), "picture");
        }
        EXPECT_NE(frames[i].threadId, GetCurrentThreadId());
    }
    EXPECT_EQ(Statuses(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_TRUE(handle->HasFirstKeyFrame());
    EXPECT_TRUE(boxes.Get().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ViewRoadKindTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(p.param == 0 ? "compressed" : "pictures");
                         });

// A camera of 30 frames a second is shown and delivered in full.
TEST_F(ViewRoadTest, ThirtyFramesPerSecondStreamIsDelivered)
{
    kind = 0;
    StartView();
    Send(MakeFrames(Cif(), 3, 1, 0, 30));
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= Cif().size(); }, 20000)) << recorder.Count();
    for (const ReceivedFrame& f : recorder.Frames()) EXPECT_EQ(f.info.framerate, 30);
    EXPECT_EQ(CountOf(log.Text(), "数据包出错"), 0u);
}

// The size code changes mid-stream at a key frame (352 x 288 to 320 x 240): the picture is set
// up anew once; frames of the same code change nothing.
TEST_F(ViewRoadTest, SizeCodeChangeMidStreamRecreatesPicture)
{
    kind = 1;
    StartView();
    std::vector<SentFrame> frames = MakeFrames(std::vector<EncodedFrame>(Cif().begin(), Cif().begin() + 10), 3, 1, 0);
    std::vector<SentFrame> second = MakeFrames(Qvga(), 2, 11, 400);
    frames.insert(frames.end(), second.begin(), second.end());
    Send(frames);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= frames.size(); }, 20000)) << recorder.Count();
    std::vector<ReceivedFrame> got = recorder.Frames();
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        int w = i < 10 ? 352 : 320, h = i < 10 ? 288 : 240;
        EXPECT_EQ(got[i].info.width, w);
        EXPECT_EQ(got[i].info.height, h);
        ASSERT_EQ(got[i].data.size(), size_t(w * h * 3));
        ExpectCard(QuadrantColours(got[i].data, w, h), "frame " + std::to_string(i + 1));
    }
    EXPECT_EQ(handle->GetVidDecSource()->SizeSetups(), 2);
    EXPECT_EQ(handle->GetVidDecSource()->CurrentSizeCode(), 2);
}

// ---- window-backed view on the test X display ----

LRESULT CALLBACK BlackWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_ERASEBKGND) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class WindowViewTest : public ViewRoadTest {
protected:
    void TearDown() override
    {
        ViewRoadTest::TearDown();
        if (window) DestroyWindow(window);
    }
    void MakeWindow(int width, int height)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = BlackWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "VelkViewTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(WS_EX_TOPMOST, "VelkViewTest", "view", WS_POPUP | WS_VISIBLE, 600, 400, width, height,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        UpdateWindow(window);
        PumpMessages();
    }
    Rgb ScreenColour(int x, int y)
    {
        POINT p = {x, y};
        ClientToScreen(window, &p);
        HDC screen = GetDC(nullptr);
        COLORREF c = GetPixel(screen, p.x, p.y);
        ReleaseDC(nullptr, screen);
        return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)};
    }
    // Reads the quadrant centres of the client area back from the screen until they show the
    // test card, for at most ten seconds (the pull thread redraws the picture every pass).
    std::string ScreenShowsCard(int width, int height)
    {
        std::string report;
        DWORD start = GetTickCount();
        do {
            PumpMessages();
            Sleep(50);
            struct {
                int x, y;
                Rgb expected;
            } probes[] = {{width / 4, height / 4, kCardRed},
                          {width * 3 / 4, height / 4, kCardGreen},
                          {width / 4, height * 3 / 4, kCardBlue},
                          {width * 3 / 4, height * 3 / 4, kCardWhite}};
            report.clear();
            for (const auto& p : probes) {
                Rgb got = ScreenColour(p.x, p.y);
                if (!Near(got, p.expected, 40))
                    report += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") " + Describe(got) + " ";
            }
            if (report.empty()) return report;
        } while (GetTickCount() - start < 10000);
        return report;
    }
    HWND window = nullptr;
};

// Without a frame callback the pictures are still drawn: the window shows the test card,
// stretched to its client area, also after the picture size changed mid-stream.
TEST_F(WindowViewTest, WindowShowsThePicture)
{
    useCallback = false;
    MakeWindow(400, 300);
    ASSERT_FALSE(HasFatalFailure());
    StartView(window);
    std::vector<SentFrame> frames = MakeFrames(std::vector<EncodedFrame>(Cif().begin(), Cif().begin() + 10), 3, 1, 0);
    Send(frames);
    ASSERT_TRUE(WaitFor([&] { return handle->GetVidDecSource()->DisplayReady(); }, 10000));
    EXPECT_EQ(ScreenShowsCard(400, 300), "");
    ASSERT_TRUE(WaitFor([&] { return sender->Sent() == 10; }, 10000));

    // The next key frame comes as 320 x 240: the display is set up again and still shows it.
    Send(MakeFrames(Qvga(), 2, 11, 400));
    ASSERT_TRUE(WaitFor([&] { return handle->GetVidDecSource()->CurrentSizeCode() == 2; }, 10000));
    EXPECT_TRUE(handle->GetVidDecSource()->DisplayReady());
    EXPECT_EQ(handle->GetVidDecSource()->SizeSetups(), 2);
    EXPECT_EQ(ScreenShowsCard(400, 300), "");
    EXPECT_TRUE(boxes.Get().empty());
    EXPECT_EQ(recorder.Count(), 0u);
}

}  // namespace
