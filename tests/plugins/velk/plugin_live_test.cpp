// End to end: the test host -> Ostrel_VELK.dll -> VELK_VIEW_SDK.dll -> the simulated platform
// of sim/ in this process (master, control server with a tree, media server streaming a
// real H.264 test card). Frames reach the host's callback with the frame record's fields and
// decoded pictures; the format follows the pictures; video off, destroy and a wrong camera end
// or prevent the stream; the demo host program plays the same camera.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "clip_encoder.h"
#include "codec_lock_check.h"
#include "host_reentry.h"
#include "live_platform.h"
#include "plugin_util.h"

namespace plugintest {
namespace {

using ostrelhost::FrameRecorder;
using ostrelhost::HostFrame;

constexpr int kWidth = 352, kHeight = 288;
constexpr uint32_t kPictureBytes = kWidth * kHeight * 3;
const char kCamera[] = "cam-0001";

// The deployment settings of this program, set before the SDK or the codec read them.
const bool kDeploymentSettings = [] {
    _putenv("VELK_STREAM_OPEN_KEY=31415");
    _putenv("BRANNOCK_ACCESS_TEXT=plugin-test.access-1");
    _putenv("VELK_CODEC_ACCESS_TEXT=plugin-test.access-1");
    return true;
}();

const std::vector<peers::ClipFrame>& Clip()
{
    static const std::vector<peers::ClipFrame> clip =
        peers::EncodeCardClip("plugin-test.access-1", kWidth, kHeight, 50, 25);
    return clip;
}

// The colour at (x, y from the top) of a bottom-up B, G, R picture.
peers::CardColour PixelAt(const std::vector<uint8_t>& pic, int x, int y)
{
    const uint8_t* p = &pic[(size_t(kHeight - 1 - y) * kWidth + x) * 3];
    return peers::CardColour{p[2], p[1], p[0]};
}

bool Near(peers::CardColour a, peers::CardColour b)
{
    return std::abs(int(a.r) - b.r) <= 32 && std::abs(int(a.g) - b.g) <= 32 && std::abs(int(a.b) - b.b) <= 32;
}

class PluginLive : public PluginFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kDeploymentSettings);
        ASSERT_FALSE(Clip().empty()) << "the codec refused the access text";
        platform.SetClip(Clip(), peers::VideoInfoWord(3, 25), 40);
        platform.SetOpenKey("31415");
        ASSERT_TRUE(platform.Start());
        platform.Control().SetLoginAnswer({{"result", "1"}, {"userid", "u-live"}, {"clubname", "demo"}});
        platform.AddNode(peers::TreeNode{"1", "east", "u-live", 1, 0, 1, 8});
        platform.AddNode(peers::TreeNode{"11", "campus", "1", 1, 2, 0, 8});
        peers::TreeCamera gate;
        gate.id = kCamera;
        gate.name = "gate";
        gate.parent = "11";
        peers::TreeCamera parking = gate;
        parking.id = "cam-0002";
        parking.name = "parking";
        platform.AddCamera(parking);
        platform.AddCamera(gate);
        PluginFixture::SetUp();
    }
    void TearDown() override
    {
        PluginFixture::TearDown();
        platform.Stop();
    }

    Settings CameraSettings(const std::string& camera = kCamera)
    {
        Settings s;
        s.srvPort = platform.MasterPort();
        s.user = "demo";
        s.password = "secret";
        s.cameraId = camera;
        s.parentId = "11";
        s.path = {"u-live", "1", "11", camera};
        return s;
    }

    // A source with a settings file for the camera and the recorder as its frame callback.
    void* CameraSource(const Settings& s)
    {
        const std::string file = InWorkFolder("camera.xml");
        EXPECT_TRUE(WriteSettings(file, s));
        void* source = Create(&host(), ostrelhost::Widen(file).c_str());
        EXPECT_NE(source, nullptr);
        if (source != nullptr) plugin.SetFrameCallback(source, 2, &FrameRecorder::Callback, &frames);
        return source;
    }

    // The number of frames stays the same over a while (a callback already running may end).
    bool FramesStopped()
    {
        Sleep(150);
        const size_t before = frames.Count();
        Sleep(600);
        return frames.Count() == before;
    }

    peers::LivePlatform platform;
    FrameRecorder frames;
};

TEST_F(PluginLive, DecodedPicturesReachTheHostWithTheFrameRecord)
{
    void* source = CameraSource(CameraSettings());
    ASSERT_NE(source, nullptr);
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(12, 30000)) << "frames did not arrive: " << frames.Count();
    plugin.EnableMedia(source, 2, 0);

    const std::vector<HostFrame> got = frames.Frames();
    ASSERT_GE(got.size(), 12u);
    const OstrelVideoFormat* formatAddress = got[0].frame.format;
    uint32_t previousStamp = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const HostFrame& f = got[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.frame.size, 32u);
        EXPECT_EQ(f.frame.mediaType, 2u);
        EXPECT_EQ(f.frame.formatSize, 28u);
        EXPECT_EQ(f.frame.reserved, 0u);
        EXPECT_EQ(f.frame.format, formatAddress);  // always the source's own record
        EXPECT_FALSE(f.formatNull);
        EXPECT_EQ(f.format.size, 28u);
        EXPECT_EQ(f.format.fourcc, 0u);
        EXPECT_EQ(f.format.width, kWidth);
        EXPECT_EQ(f.format.height, kHeight);
        EXPECT_EQ(f.format.bitCount, 24);
        EXPECT_EQ(f.format.imageSize, kPictureBytes);
        EXPECT_EQ(f.format.frameRate, 15);
        EXPECT_EQ(f.frame.dataLength, kPictureBytes);
        EXPECT_NE(f.frame.data, nullptr);
        EXPECT_NE(f.thread, GetCurrentThreadId());  // the SDK's video thread
        EXPECT_EQ(f.user, &frames);
        EXPECT_GE(f.frame.timeStamp, previousStamp);
        previousStamp = f.frame.timeStamp;
        ASSERT_EQ(f.data.size(), size_t(kPictureBytes));
        EXPECT_TRUE(std::any_of(f.data.begin(), f.data.end(), [](uint8_t b) { return b != 0; }));
        EXPECT_TRUE(Near(PixelAt(f.data, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
        EXPECT_TRUE(Near(PixelAt(f.data, kWidth * 3 / 4, kHeight / 4), peers::kCardTopRight));
        EXPECT_TRUE(Near(PixelAt(f.data, kWidth / 4, kHeight * 3 / 4), peers::kCardBottomLeft));
        EXPECT_TRUE(Near(PixelAt(f.data, kWidth * 3 / 4, kHeight * 3 / 4), peers::kCardBottomRight));
    }
    // The camera was picked by its id among the node's cameras and played on its media server.
    const std::vector<std::string> hellos = platform.HelloCameras();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0], kCamera);
    // The login went to the control server with the settings' user.
    auto logins = platform.Control().FramesNamed("1001");
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins[0].msg.Param("user"), "demo");
    OstrelVideoFormat now;
    ASSERT_EQ(plugin.GetFormat(source, 2, &now, sizeof now), 0);
    EXPECT_EQ(std::memcmp(&now, &got.back().format, sizeof now), 0);
    EXPECT_EQ(host().CountLines(L"ProcStatusCallback"), 0u);
    EXPECT_EQ(frames.NullFrames(), 0);
}

TEST_F(PluginLive, VideoOffEndsTheStreamAndVideoOnStartsItAgain)
{
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(3, 30000));
    plugin.EnableMedia(source, 2, 0);
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000)) << "the media connection stayed open";
    EXPECT_TRUE(platform.Control().WaitClosedByClient(0, 10000)) << "the SDK session stayed connected";
    EXPECT_TRUE(FramesStopped()) << "frames after video off";

    frames.Clear();
    plugin.EnableMedia2(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(3, 30000)) << "no frames after switching on again";
    EXPECT_EQ(platform.Media().Connections(), 2u);
    EXPECT_EQ(platform.Control().Accepted(), 2);
}

TEST_F(PluginLive, DestroyWhilePlayingEndsTheStreamBeforeItReturns)
{
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(3, 30000));
    Destroy(source);
    const size_t atDestroy = frames.Count();
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000));
    EXPECT_TRUE(platform.Control().WaitClosedByClient(0, 10000));
    Sleep(600);
    EXPECT_EQ(frames.Count(), atDestroy) << "a frame arrived after entry 10 returned";
}

TEST_F(PluginLive, NullCallbackStopsTheHandOffWhileThePlayGoesOn)
{
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    plugin.SetFrameCallback(source, 2, nullptr, nullptr);
    EXPECT_TRUE(FramesStopped());
    EXPECT_FALSE(platform.Media().ClientClosed(0));
    FrameRecorder second;
    plugin.SetFrameCallback(source, 2, &FrameRecorder::Callback, &second);
    ASSERT_TRUE(second.WaitCount(2, 30000));
    EXPECT_EQ(second.Last().user, &second);
}

TEST_F(PluginLive, FrameRateSetDuringPlayIsReportedAndFramesKeepComing)
{
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    OstrelVideoFormat req;
    ASSERT_EQ(plugin.GetFormat(source, 2, &req, sizeof req), 0);
    req.frameRate = 5;
    ASSERT_EQ(plugin.SetFormat(source, 2, &req, sizeof req), 0);
    frames.Clear();
    ASSERT_TRUE(frames.WaitCount(3, 30000));
    EXPECT_EQ(frames.Last().format.frameRate, 5);
}

struct MissingCamera {
    const char* name;
    const char* camera;
    const char* parent;
};

class PluginLiveMissing : public PluginLive, public testing::WithParamInterface<MissingCamera> {};

TEST_P(PluginLiveMissing, NoStreamIsOpenedAndTheLoginEnds)
{
    Settings s = CameraSettings(GetParam().camera);
    s.parentId = GetParam().parent;
    void* source = CameraSource(s);
    plugin.EnableMedia(source, 2, 1);
    // The cameras of the saved parent node were asked for, then the session was ended.
    EXPECT_GE(platform.Control().FramesNamed("1003").size(), 1u);
    EXPECT_TRUE(platform.Control().WaitClosedByClient(0, 10000));
    EXPECT_EQ(platform.Media().Connections(), 0u);
    EXPECT_EQ(frames.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginLiveMissing,
                         testing::Values(MissingCamera{"UnknownId", "cam-9999", "11"},
                                         MissingCamera{"EmptyNode", "cam-0001", "1"}),
                         [](const testing::TestParamInfo<MissingCamera>& i) { return std::string(i.param.name); });

TEST_F(PluginLive, WrongPasswordIsLoggedAndNothingPlays)
{
    platform.Control().SetLoginAnswer({{"result", "0"}});
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    EXPECT_EQ(host().CountLines(L"Login error.\n"), 1u);
    EXPECT_TRUE(platform.Control().WaitClosedByClient(0, 10000));
    EXPECT_EQ(platform.Media().Connections(), 0u);
}

struct DialogSearch {
    HWND found = nullptr;
};

BOOL CALLBACK FindSettingsWindow(HWND w, LPARAM p)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    char caption[32] = {};
    GetWindowTextA(w, caption, sizeof caption);
    if (pid == GetCurrentProcessId() && std::strcmp(caption, "Setting") == 0) {
        reinterpret_cast<DialogSearch*>(p)->found = w;
        return FALSE;
    }
    return TRUE;
}

// The "Setting" dialog of this process, or null.
HWND FindSettingsDialog()
{
    DialogSearch search;
    EnumWindows(&FindSettingsWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string ReadAll(const std::string& file)
{
    std::string bytes;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return bytes;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes.append(b, n);
    std::fclose(f);
    return bytes;
}

struct DialogRun {
    bool opened = false;
    bool stayedOpen = false;
};

// Entry 2 on this thread; another thread waits for the dialog and its own login (one more
// control connection than before), then sends it the command. A dialog that does not end on
// the command is cancelled after 10 s, so that the test fails instead of hanging.
DialogRun RunSettingsDialog(const ostrelhost::PluginLibrary& plugin, peers::LivePlatform& platform, void* source,
                            WPARAM command)
{
    DialogRun run;
    const int connections = platform.Control().Accepted();
    std::thread closer([&] {
        const DWORD start = GetTickCount();
        HWND dialog = nullptr;
        while (GetTickCount() - start < 30000) {
            dialog = FindSettingsDialog();
            if (dialog != nullptr && platform.Control().Accepted() > connections) break;
            Sleep(20);
        }
        if (dialog == nullptr) return;
        run.opened = true;
        Sleep(200);
        PostMessageA(dialog, WM_COMMAND, command, 0);
        const DWORD posted = GetTickCount();
        while (IsWindow(dialog) && GetTickCount() - posted < 10000) Sleep(20);
        if (IsWindow(dialog)) {
            run.stayedOpen = true;
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    plugin.ShowSettings(source, nullptr);  // modal: returns when the dialog has ended
    closer.join();
    return run;
}

struct DialogEnd {
    const char* name;
    WPARAM command;  // IDOK or IDCANCEL
    bool saves;
};

class PluginLiveDialog : public PluginLive, public testing::WithParamInterface<DialogEnd> {};

TEST_P(PluginLiveDialog, SettingsDialogBrowsesWithItsOwnLoginAndThePlayGoesOn)
{
    const std::string file = InWorkFolder("camera.xml");
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    const std::string before = ReadAll(file);
    const DialogRun run = RunSettingsDialog(plugin, platform, source, GetParam().command);
    ASSERT_TRUE(run.opened) << "the settings dialog did not open";
    EXPECT_FALSE(run.stayedOpen) << "the dialog did not end on the command";
    // The dialog logged in on a connection of its own and ended it when it closed. The settings
    // loaded at creation count as a change, so the source then restarted on a third connection,
    // and its first (stale) one was ended with its old play.
    EXPECT_EQ(platform.Control().Accepted(), 3);
    EXPECT_TRUE(platform.Control().WaitClosedByClient(1, 10000)) << "the dialog's SDK session stayed connected";
    EXPECT_TRUE(platform.Control().WaitClosedByClient(0, 10000)) << "the source's first SDK session stayed connected";
    EXPECT_TRUE(platform.Media().WaitForClientClose(0, 10000)) << "the first stream stayed open";
    EXPECT_FALSE(platform.Control().WaitClosedByClient(2, 100));
    frames.Clear();
    ASSERT_TRUE(frames.WaitCount(2, 30000)) << "no frames after the dialog";
    const std::string after = ReadAll(file);
    if (GetParam().saves) {
        // Written anew by the plug-in (its own layout), with the same values.
        EXPECT_NE(after, before);
        EXPECT_NE(after.find("<CameraID>cam-0001</CameraID>"), std::string::npos) << after;
        EXPECT_NE(after.find("<Node>u-live</Node>"), std::string::npos) << after;
        EXPECT_NE(after.find("<SrvPort>" + std::to_string(platform.MasterPort()) + "</SrvPort>"), std::string::npos);
    } else {
        EXPECT_EQ(after, before) << "Cancel saved the settings file";
    }
    // Switching off still ends every stream of the source.
    plugin.EnableMedia(source, 2, 0);
    const size_t streams = platform.Media().Connections();
    for (size_t c = 0; c < streams; ++c) EXPECT_TRUE(platform.Media().WaitForClientClose(c, 10000)) << "stream " << c;
    EXPECT_TRUE(FramesStopped());
}

TEST_F(PluginLive, AfterAnUnchangedDialogTheSourcePlaysOnAndVideoOffStillEndsIt)
{
    void* source = CameraSource(CameraSettings());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    // The first dialog restarts the source (the load counted as a change); the second changes
    // nothing, so the source keeps its SDK session, which the dialog's login made stale.
    ASSERT_TRUE(RunSettingsDialog(plugin, platform, source, IDCANCEL).opened);
    ASSERT_TRUE(RunSettingsDialog(plugin, platform, source, IDCANCEL).opened);
    EXPECT_EQ(platform.Control().Accepted(), 4);
    EXPECT_TRUE(platform.Control().WaitClosedByClient(3, 10000)) << "the second dialog's session stayed connected";
    EXPECT_FALSE(platform.Control().WaitClosedByClient(2, 100)) << "the source's session was ended";
    frames.Clear();
    ASSERT_TRUE(frames.WaitCount(3, 30000)) << "the play did not go on after the dialog";
    plugin.EnableMedia(source, 2, 0);
    EXPECT_TRUE(platform.Control().WaitClosedByClient(2, 10000)) << "the stale session stayed connected";
    const size_t streams = platform.Media().Connections();
    ASSERT_EQ(streams, 2u);
    for (size_t c = 0; c < streams; ++c) EXPECT_TRUE(platform.Media().WaitForClientClose(c, 10000)) << "stream " << c;
    EXPECT_TRUE(FramesStopped()) << "frames after video off";
}

INSTANTIATE_TEST_SUITE_P(Ends, PluginLiveDialog,
                         testing::Values(DialogEnd{"Ok", IDOK, true}, DialogEnd{"Cancel", IDCANCEL, false}),
                         [](const testing::TestParamInfo<DialogEnd>& i) { return std::string(i.param.name); });

// The demo host program against the same platform, as a child process.
// Runs the demo host program with the settings file for that many seconds; its output and exit
// code.
void RunDemoHost(const std::string& file, int seconds, std::string* output, DWORD* code)
{
    const std::string exe = ProgramFolder() + "\\" + OSTREL_HOST_EXE;
    std::string command = "\"" + exe + "\" \"" + ostrelhost::Narrow(PluginPath()) + "\" \"" + file + "\" " +
                          std::to_string(seconds);

    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(writeEnd);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) output->append(buf, n);
    CloseHandle(readEnd);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    *code = 99;
    GetExitCodeProcess(pi.hProcess, code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST_F(PluginLive, DemoHostProgramPrintsTheFramesItReceived)
{
    const std::string file = InWorkFolder("demo.xml");
    ASSERT_TRUE(WriteSettings(file, CameraSettings()));
    std::string output;
    DWORD code = 99;
    RunDemoHost(file, 4, &output, &code);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("plug-in \"VELK Plugin\" {8E548964-D6A9-414D-9063-88E1AD38B76A}"), std::string::npos)
        << output;
    const size_t at = output.find("frames received: ");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_GT(std::atoi(output.c_str() + at + 17), 0) << output;
    EXPECT_NE(output.find("format: fourcc 0x00000000, 352 x 288, 24 bits, 304128 bytes"), std::string::npos)
        << output;
    EXPECT_NE(output.find("[log] DLL_PROCESS_DETACH."), std::string::npos) << output;
    EXPECT_EQ(platform.HelloCameras().size(), 1u);
}

// A host that ends with the plug-in still loaded: the plug-in's detach logs nothing then (the
// process's other threads are gone and the host's logger may be too); an unload still logs.
TEST_F(PluginLive, NoLineIsLoggedFromTheDetachWhenTheProcessEnds)
{
    const std::string file = InWorkFolder("demo.xml");
    ASSERT_TRUE(WriteSettings(file, CameraSettings()));
    std::string unloaded, exited;
    DWORD code = 99;
    RunDemoHost(file, 1, &unloaded, &code);
    EXPECT_NE(unloaded.find("[log] DLL_PROCESS_DETACH."), std::string::npos) << unloaded;
    SetEnvironmentVariableA("OSTREL_HOST_EXIT_LOADED", "1");
    RunDemoHost(file, 1, &exited, &code);
    SetEnvironmentVariableA("OSTREL_HOST_EXIT_LOADED", nullptr);
    EXPECT_EQ(code, 0u) << exited;
    EXPECT_NE(exited.find("frames received: "), std::string::npos) << exited;
    EXPECT_EQ(exited.find("DLL_PROCESS_DETACH"), std::string::npos) << exited;
}

// ---- a failed start, two sources, callbacks that call back in ----

TEST_F(PluginLive, SourceSwitchedOnWhileItsServerIsDownPlaysWhenSwitchedOnAgainAfterItIsUp)
{
    void* source = CameraSource(CameraSettings());
    // The master names a control server that is down.
    platform.Master().PointTo("127.0.0.1", peers::RefusingPort());
    plugin.EnableMedia(source, 2, 1);
    EXPECT_EQ(host().CountLines(L"Connect error.\n"), 1u);
    EXPECT_EQ(platform.Control().Accepted(), 0);
    EXPECT_EQ(frames.Count(), 0u);

    platform.Master().PointTo("127.0.0.1", platform.ControlPort());
    plugin.EnableMedia(source, 2, 1);
    ASSERT_TRUE(frames.WaitCount(3, 30000)) << "the second \"on\" did not start the source";
    const HostFrame f = frames.Last();
    EXPECT_EQ(f.format.width, kWidth);
    EXPECT_TRUE(Near(PixelAt(f.data, kWidth / 4, kHeight / 4), peers::kCardTopLeft));
    plugin.EnableMedia(source, 2, 0);
}

TEST_F(PluginLive, TwoSourcesInOneProcessEachPlayTheirOwnCamera)
{
    // The second camera sends the card at another size, so every picture tells its camera.
    const int w2 = 176, h2 = 144;
    const std::vector<peers::ClipFrame> clip2 = peers::EncodeCardClip("plugin-test.access-1", w2, h2, 50, 25);
    ASSERT_FALSE(clip2.empty());
    platform.SetCameraClip("cam-0002", clip2, peers::VideoInfoWord(1, 25));
    const std::string fileA = InWorkFolder("a.xml"), fileB = InWorkFolder("b.xml");
    ASSERT_TRUE(WriteSettings(fileA, CameraSettings(kCamera)));
    ASSERT_TRUE(WriteSettings(fileB, CameraSettings("cam-0002")));
    FrameRecorder second;
    void* a = Create(&host(), ostrelhost::Widen(fileA).c_str());
    void* b = Create(&host(), ostrelhost::Widen(fileB).c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    plugin.SetFrameCallback(a, 2, &FrameRecorder::Callback, &frames);
    plugin.SetFrameCallback(b, 2, &FrameRecorder::Callback, &second);
    plugin.EnableMedia(a, 2, 1);
    plugin.EnableMedia(b, 2, 1);
    ASSERT_TRUE(frames.WaitCount(5, 30000)) << "the first source did not play";
    ASSERT_TRUE(second.WaitCount(5, 30000)) << "the second source did not play";
    auto expectOwn = [](const std::vector<HostFrame>& got, int w, int h) {
        for (const HostFrame& f : got) {
            ASSERT_EQ(f.format.width, w);
            ASSERT_EQ(f.format.height, h);
            ASSERT_EQ(f.data.size(), size_t(w) * h * 3);
            const uint8_t* p = &f.data[(size_t(h - 1 - h / 4) * w + w / 4) * 3];  // bottom-up B, G, R
            ASSERT_TRUE(Near(peers::CardColour{p[2], p[1], p[0]}, peers::kCardTopLeft));
        }
    };
    expectOwn(frames.Frames(), kWidth, kHeight);
    expectOwn(second.Frames(), w2, h2);

    // Stopping one leaves the other playing its own camera, whichever goes first.
    plugin.EnableMedia(a, 2, 0);
    Sleep(150);
    const size_t atStop = frames.Count();
    const size_t n = second.Count();
    ASSERT_TRUE(second.WaitCount(n + 5, 30000)) << "the second source stopped with the first";
    EXPECT_EQ(frames.Count(), atStop);
    plugin.EnableMedia(a, 2, 1);
    ASSERT_TRUE(frames.WaitCount(atStop + 3, 30000)) << "the first source did not play again";
    plugin.EnableMedia(b, 2, 0);
    const size_t m = frames.Count();
    ASSERT_TRUE(frames.WaitCount(m + 5, 30000)) << "the first source stopped with the second";
    expectOwn(frames.Frames(), kWidth, kHeight);
    expectOwn(second.Frames(), w2, h2);
    plugin.EnableMedia(a, 2, 0);
}

class PluginLiveReentry : public PluginLive, public testing::WithParamInterface<hostreentry::Action> {};

TEST_P(PluginLiveReentry, EachCaseCompletesAndTheNextPlayWorks)
{
    const std::string file = InWorkFolder("camera.xml");
    ASSERT_TRUE(WriteSettings(file, CameraSettings()));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FrameRecorder rec;
        rec.SetKeepPictures(0);
        void* src = plugin.Create(&host(), ostrelhost::Widen(file).c_str());
        ASSERT_NE(src, nullptr);
        plugin.SetFrameCallback(src, 2, &FrameRecorder::Callback, &rec);
        plugin.EnableMedia(src, 2, 1);
        ASSERT_TRUE(rec.WaitCount(2, 30000)) << "the play did not start";
        hostreentry::Case c;
        c.lib = &plugin;
        c.source = src;
        c.frames = &rec;
        c.action = GetParam();
        bool destroyed = false;
        EXPECT_TRUE(hostreentry::Run(c, &destroyed));
        if (!destroyed) {
            plugin.EnableMedia(src, 2, 0);
            plugin.Destroy(src);
        }
        EXPECT_TRUE(platform.Media().WaitForClientClose(size_t(round), 10000)) << "the media connection stayed open";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginLiveReentry,
                         testing::Values(hostreentry::Action::kSwitchOff, hostreentry::Action::kDestroy,
                                         hostreentry::Action::kHostLock),
                         [](const testing::TestParamInfo<hostreentry::Action>& i) {
                             return std::string(hostreentry::Name(i.param));
                         });

}  // namespace
}  // namespace plugintest
