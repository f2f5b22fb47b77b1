// End to end: the test host loads Ostrel_DH.dll, which drives dhnetsdk.dll and dhplay.dll
// against the simulated DVR of this process; frames, log lines, the bytes the DVR received and
// the two libraries' call traces are checked.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "TestHost.h"
#include "dh_test_util.h"
#include "host_reentry.h"

using namespace dhtest;
using ostrelhost::FrameRecorder;
using ostrelhost::HostFrame;
using ostrelhost::HostObject;
using ostrelhost::PluginLibrary;

namespace {

HostObject& Host() { return HostObject::Instance(); }

class DhPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Host().Reset();
        ASSERT_FALSE(Clip().empty()) << "the clip could not be coded";
        ASSERT_TRUE(lib.Load(L"Ostrel_DH.dll"));
        ASSERT_TRUE(lib.ReadDescriptor(0));
        peer.SetAccount(kUser, kPassword);
        peer.SetChannels(4);
        peer.SetClip(Clip(), kClipRate, kClipInterval);
        ASSERT_TRUE(peer.Start());
    }
    void TearDown() override
    {
        for (void* s : sources) lib.Destroy(s);
        sources.clear();
        peer.Stop();
    }

    Settings Defaults() const
    {
        Settings s;
        s.port = peer.Port();
        return s;
    }

    void* Create(const Settings& s, const std::string& file = "dvr.xml")
    {
        EXPECT_TRUE(WriteSettings(file, s));
        void* src = lib.Create(&Host(), Wide(file).c_str());
        EXPECT_NE(src, nullptr);
        if (src) sources.push_back(src);
        return src;
    }

    void Destroy(void* src)
    {
        lib.Destroy(src);
        sources.erase(std::remove(sources.begin(), sources.end(), src), sources.end());
    }

    void On(void* src, FrameRecorder& rec)
    {
        lib.SetFrameCallback(src, 2, &FrameRecorder::Callback, &rec);
        lib.EnableMedia(src, 2, 1);
    }

    PluginLibrary lib;
    DvrPeer peer;
    FrameRecorder frames;
    std::vector<void*> sources;
};

// Every field of one delivered frame, and the picture.
void ExpectGoodFrame(const HostFrame& f, const void* user, const std::set<uint32_t>& sentStamps, bool picture)
{
    EXPECT_EQ(f.frame.size, 32u);
    EXPECT_EQ(f.frame.mediaType, 2u);
    EXPECT_EQ(f.frame.formatSize, 28u);
    EXPECT_EQ(f.frame.reserved, 0u);
    EXPECT_FALSE(f.formatNull);
    EXPECT_EQ(f.user, user);
    EXPECT_EQ(f.format.size, 28u);
    EXPECT_EQ(f.format.fourcc, kFourccI420);
    EXPECT_EQ(f.format.bitCount, 12);
    EXPECT_EQ(f.format.width, kWidth);
    EXPECT_EQ(f.format.height, kHeight);
    EXPECT_EQ(f.format.frameRate, kClipRate);
    EXPECT_EQ(f.format.imageSize, uint32_t(kWidth * kHeight * 3 / 2));
    EXPECT_EQ(f.frame.dataLength, uint32_t(kWidth * kHeight * 3 / 2));
    EXPECT_EQ(sentStamps.count(f.frame.timeStamp), 1u) << "time stamp " << f.frame.timeStamp << " was never sent";
    EXPECT_NE(f.thread, GetCurrentThreadId());
    if (picture) {
        EXPECT_TRUE(ShowsTestCard(f.data, kWidth, kHeight));
    }
}

std::set<uint32_t> Stamps(const DvrPeer& peer)
{
    std::vector<uint32_t> v = peer.SentStamps();
    return std::set<uint32_t>(v.begin(), v.end());
}

TEST_F(DhPluginTest, FramesReachTheHostWithTheirFieldsAndRealPictures)
{
    Settings s = Defaults();
    s.channel = 2;
    void* src = Create(s);
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(8, 30000)) << "frames: " << frames.Count();
    lib.EnableMedia(src, 2, 0);

    const std::set<uint32_t> sent = Stamps(peer);
    std::vector<HostFrame> got = frames.Frames();
    const OstrelVideoFormat* formatPtr = got[0].frame.format;
    uint32_t lastStamp = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectGoodFrame(got[i], &frames, sent, true);
        EXPECT_EQ(got[i].frame.format, formatPtr) << "every frame points to the source's own format";
        if (i > 0) {
            EXPECT_GT(got[i].frame.timeStamp, lastStamp);
        }
        lastStamp = got[i].frame.timeStamp;
    }
    OstrelVideoFormat now = {};
    ASSERT_EQ(lib.GetFormat(src, 2, &now, sizeof now), 0);
    EXPECT_EQ(std::memcmp(&now, &got.back().format, sizeof now), 0) << "entry 9 returns the delivered format";

    // What the DVR received: the account's user with a digest that it accepted, never the
    // password itself; one play of the configured channel.
    std::vector<DvrPeer::LoginAttempt> logins = peer.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, kUser);
    EXPECT_TRUE(logins[0].accepted);
    EXPECT_EQ(peer.Received().find(kPassword), std::string::npos);
    std::vector<DvrPeer::PlayRequest> plays = peer.Plays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].channel, 2u);
    EXPECT_EQ(plays[0].streamType, 2u);

    // The calls and arguments on the libraries.
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit ").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit callback=00000000 user=00000000 -> 1").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetSetCallback127 callback=00000000 user=00000000").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetSetCallback7 callback=00000000 user=00000000").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetSetConnectOptions wait=3000 tries=3").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetSetNetStatus 5000 2000 2 50").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogin address=127.0.0.1 port=" + std::to_string(peer.Port()) +
                                        " user=operator -> 1").size(),
              1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetRealPlay login=1 channel=2 window=00000000 type=2 -> 1").size(), 1u);
    std::vector<std::string> cb = TraceCalls(kNetTrace, "CLIENT_SetRealDataCallBackEx handle=1 ");
    ASSERT_EQ(cb.size(), 1u);
    EXPECT_NE(cb[0].find("flags=15 -> 1"), std::string::npos) << cb[0];
    EXPECT_EQ(TraceCalls(kPlayTrace, "PLAY_GetFreePort -> 1 port=0").size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "PLAY_SetStreamOpenMode port=0 mode=0 -> 1").size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "PLAY_OpenStream port=0 header=00000000 size=0 buffer=819200 -> 1").size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "PlayM4_SetDecCBStream port=0 stream=1 -> 1").size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "PLAY_Play port=0 window=00000000 -> 1").size(), 1u);
    EXPECT_EQ(Host().CountLines(L"PLAY_SetDecCallBackEx port0.\n"), 1u);
    // The password is in no trace line either.
    EXPECT_EQ(ReadFileBytes(kNetTrace).find(kPassword), std::string::npos);
}

TEST_F(DhPluginTest, HostNameIsResolvedToItsFirstAddress)
{
    Settings s = Defaults();
    s.ip = "localhost";
    void* src = Create(s);
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogin address=127.0.0.1 port=").size(), 1u);
}

struct PresetCase {
    int netStatus;
    const char* traced;
};

void PrintTo(const PresetCase& c, std::ostream* os) { *os << "NetStatus " << c.netStatus; }

class DhNetStatusTest : public DhPluginTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(DhNetStatusTest, ChosenPresetGoesToTheLibraryBeforeLogin)
{
    Settings s = Defaults();
    s.netStatus = GetParam().netStatus;
    void* src = Create(s);
    On(src, frames);
    ASSERT_TRUE(peer.WaitForPlays(1, 20000));
    std::vector<std::string> lines = TraceLines(kNetTrace);
    auto status = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("DhNetSetNetStatus ", 0) == 0; });
    auto login = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("DhNetLogin ", 0) == 0; });
    ASSERT_NE(status, lines.end());
    ASSERT_NE(login, lines.end());
    EXPECT_EQ(*status, std::string("DhNetSetNetStatus ") + GetParam().traced);
    EXPECT_LT(status - lines.begin(), login - lines.begin());
}

INSTANTIATE_TEST_SUITE_P(Presets, DhNetStatusTest,
                         ::testing::Values(PresetCase{0, "3000 1500 1 10"}, PresetCase{1, "5000 2000 2 50"},
                                           PresetCase{2, "8000 3000 3 100"}, PresetCase{3, "13000 5000 5 1000"},
                                           PresetCase{4, "21000 8000 8 2000"},
                                           // A file may hold any number: the default preset then.
                                           PresetCase{7, "5000 2000 2 50"}, PresetCase{-1, "5000 2000 2 50"}));

class DhBadPortTest : public DhPluginTest, public ::testing::WithParamInterface<int> {};

TEST_P(DhBadPortTest, PortOutsideTheTcpRangeIsRefusedBeforeAnyConnect)
{
    Settings s = Defaults();
    s.port = GetParam();
    void* src = Create(s);
    On(src, frames);
    EXPECT_EQ(Host().CountLines(L"DvrPort " + std::to_wstring(GetParam()) + L" is out of range.\n"), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogin").size(), 0u);
    EXPECT_EQ(peer.Accepted(), 0u);
    lib.EnableMedia(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ports, DhBadPortTest, ::testing::Values(0, -1, 65536, 70000));

TEST_F(DhPluginTest, PortThatWouldReachTheDvrWhenCutTo16BitsIsRefused)
{
    Settings s = Defaults();
    s.port = 65536 + peer.Port();
    void* src = Create(s);
    On(src, frames);
    EXPECT_EQ(Host().CountLines(L"is out of range.\n"), 1u);
    Sleep(300);
    EXPECT_EQ(peer.Accepted(), 0u);
    EXPECT_TRUE(peer.Logins().empty());
}

TEST_F(DhPluginTest, WrongPasswordIsLoggedWithTheLibrarysErrorAndNothingArrives)
{
    Settings s = Defaults();
    s.password = "not-the-password";
    void* src = Create(s);
    On(src, frames);
    ASSERT_TRUE(Host().WaitLine(L"Login error, 100\n", 20000));
    std::vector<DvrPeer::LoginAttempt> logins = peer.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, kUser);
    EXPECT_FALSE(logins[0].accepted);
    EXPECT_EQ(peer.Received().find("not-the-password"), std::string::npos);
    EXPECT_TRUE(peer.WaitForOpenConnections(0, 10000));
    EXPECT_TRUE(peer.Plays().empty());

    // Off: the failed login's result (0) is logged out, everything is released.
    lib.EnableMedia(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogout login=0 -> 0").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "DhPlayReleasePort port=0 -> 1").size(), 1u);
    EXPECT_EQ(frames.Count(), 0u);
}

TEST_F(DhPluginTest, UnreachableDvrIsLoggedAsAConnectError)
{
    Settings s = Defaults();
    s.port = ClosedPort();
    void* src = Create(s);
    On(src, frames);
    ASSERT_TRUE(Host().WaitLine(L"Login error, 3\n", 30000));
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetRealPlay").size(), 0u);
    lib.EnableMedia(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    EXPECT_EQ(frames.Count(), 0u);
}

TEST_F(DhPluginTest, MissingChannelIsLoggedAndNoPictureArrives)
{
    Settings s = Defaults();
    s.channel = 9;  // the DVR has 4
    void* src = Create(s);
    On(src, frames);
    ASSERT_TRUE(Host().WaitLine(L"OpenSingleChannel error, 7\n", 20000));
    Sleep(300);
    EXPECT_EQ(frames.Count(), 0u);
    EXPECT_EQ(Host().CountLines(L"Login error"), 0u);
}

TEST_F(DhPluginTest, LostLinkIsRecoveredByTheLibraryAndPicturesResume)
{
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(3, 30000));
    peer.DropConnections();
    ASSERT_TRUE(peer.WaitForLogins(2, 20000)) << "no second login after the lost link";
    ASSERT_TRUE(peer.WaitForPlays(2, 20000));
    const size_t before = frames.Count();
    ASSERT_TRUE(frames.WaitCount(before + 3, 30000)) << "pictures did not resume";
    std::vector<DvrPeer::LoginAttempt> logins = peer.Logins();
    EXPECT_TRUE(logins[1].accepted);
    EXPECT_EQ(logins[1].user, kUser);
    std::vector<DvrPeer::PlayRequest> plays = peer.Plays();
    EXPECT_EQ(plays[1].channel, plays[0].channel);
    EXPECT_EQ(plays[1].playId, plays[0].playId) << "the same real play is restarted";
    // The source itself did nothing: one login, one real play.
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogin ").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetRealPlay ").size(), 1u);
    const std::set<uint32_t> sent = Stamps(peer);
    std::vector<HostFrame> got = frames.Frames();
    ExpectGoodFrame(got.back(), &frames, sent, true);
}

TEST_F(DhPluginTest, SwitchingOffWhileTheDvrIsDownEndsTheReconnecting)
{
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    peer.StopListening();
    peer.DropConnections();
    ASSERT_TRUE(peer.WaitForOpenConnections(0, 10000));
    Sleep(500);
    lib.EnableMedia(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);
    const size_t after = frames.Count();
    ASSERT_TRUE(peer.ResumeListening());
    Sleep(3500);  // longer than the library's reconnect interval
    EXPECT_EQ(peer.Logins().size(), 1u) << "nothing reconnects after the source was switched off";
    EXPECT_EQ(frames.Count(), after);
}

TEST_F(DhPluginTest, VideoOffStopsEverythingAndOnStartsAfresh)
{
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(3, 30000));
    lib.EnableMedia(src, 2, 0);
    const size_t atOff = frames.Count();
    EXPECT_TRUE(peer.WaitForStops(1, 10000)) << "the DVR was not told to stop the stream";
    EXPECT_TRUE(peer.WaitForOpenConnections(0, 10000));
    EXPECT_TRUE(Host().WaitLine(L"==========ThreadProcEx exit\n", 10000));
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    for (const char* call : {"DhPlayStop port=0 ", "DhPlayCloseStream port=0 -> 1", "DhPlayReleasePort port=0 -> 1"})
        EXPECT_EQ(TraceCalls(kPlayTrace, call).size(), 1u) << call;
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetStopRealPlay handle=1 -> 1").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogout login=1 -> 1").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);
    Sleep(400);
    EXPECT_EQ(frames.Count(), atOff) << "a frame arrived after video was switched off";

    // On again: a new pool, port, thread, login and real play.
    lib.EnableMedia(src, 2, 1);
    ASSERT_TRUE(frames.WaitCount(atOff + 3, 30000));
    EXPECT_EQ(peer.Logins().size(), 2u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit ").size(), 2u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "PLAY_GetFreePort -> 1").size(), 2u);
}

TEST_F(DhPluginTest, OnTwiceStartsOnceAndOffTwiceStopsOnce)
{
    void* src = Create(Defaults());
    On(src, frames);
    lib.EnableMedia(src, 2, 1);
    lib.EnableMedia2(src, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    EXPECT_EQ(peer.Logins().size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "PLAY_GetFreePort").size(), 1u);
    lib.EnableMedia(src, 2, 0);
    lib.EnableMedia2(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
}

TEST_F(DhPluginTest, EntryFiveSwitchesVideoAsEntryThree)
{
    void* src = Create(Defaults());
    lib.SetFrameCallback(src, 2, &FrameRecorder::Callback, &frames);
    lib.EnableMedia2(src, 2, 1);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    lib.EnableMedia2(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    EXPECT_EQ(lib.Entry(5), lib.Entry(3));
}

TEST_F(DhPluginTest, OtherMediaKindsChangeNothing)
{
    void* src = Create(Defaults());
    lib.SetFrameCallback(src, 1, &FrameRecorder::Callback, &frames);
    lib.EnableMedia(src, 1, 1);
    Sleep(500);
    EXPECT_EQ(peer.Accepted(), 0u);
    EXPECT_TRUE(ReadFileBytes(kNetTrace).empty());
    // Video on with the callback registered for kind 1 only: nothing reaches the host.
    lib.EnableMedia(src, 2, 1);
    ASSERT_TRUE(peer.WaitForBlocksSent(10, 20000));
    OstrelVideoFormat f = {};
    ASSERT_TRUE(WaitUntil([&] { return lib.GetFormat(src, 2, &f, sizeof f) == 0 && f.width == kWidth; }, 20000));
    EXPECT_EQ(frames.Count(), 0u);
}

TEST_F(DhPluginTest, WithoutCallbackTheFormatIsStillUpdated)
{
    void* src = Create(Defaults());
    lib.EnableMedia(src, 2, 1);
    OstrelVideoFormat f = {};
    ASSERT_TRUE(WaitUntil([&] { return lib.GetFormat(src, 2, &f, sizeof f) == 0 && f.width == kWidth; }, 30000));
    EXPECT_EQ(f.height, kHeight);
    EXPECT_EQ(f.frameRate, kClipRate);
    EXPECT_EQ(f.imageSize, uint32_t(kWidth * kHeight * 3 / 2));
    // A callback registered now receives the pictures; a null callback stops them again.
    lib.SetFrameCallback(src, 2, &FrameRecorder::Callback, &frames);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    lib.SetFrameCallback(src, 2, nullptr, nullptr);
    const size_t n = frames.Count();
    Sleep(400);
    EXPECT_EQ(frames.Count(), n);
}

TEST_F(DhPluginTest, DestroyingARunningSourceStopsItTwiceAndReleasesOnce)
{
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    Destroy(src);
    const size_t n = frames.Count();
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 2u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetLogout login=1 -> 1").size(), 1u);
    EXPECT_TRUE(peer.WaitForOpenConnections(0, 10000));
    Sleep(300);
    EXPECT_EQ(frames.Count(), n);
}

TEST_F(DhPluginTest, BlockThePlayerCannotTakeIsDroppedWithALogLineAndTheStreamGoesOn)
{
    // A block larger than the player's whole stream buffer in the middle of the clip.
    std::vector<std::string> clip = Clip();
    clip.insert(clip.begin() + 10, std::string(900000, '\x11'));
    peer.SetClip(clip, kClipRate, kClipInterval);
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(Host().WaitLine(L"stream block of 900024 bytes is larger than the player's buffer; dropped.\n", 30000));
    const size_t n = frames.Count();
    ASSERT_TRUE(frames.WaitCount(n + 3, 30000)) << "pictures did not go on after the dropped block";
    ExpectGoodFrame(frames.Last(), &frames, Stamps(peer), true);
    lib.EnableMedia(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
}

// The number after "name=" in a trace line.
unsigned TraceValue(const std::string& line, const std::string& name)
{
    const size_t at = line.find(name + "=");
    return at == std::string::npos ? ~0u : unsigned(std::strtoul(line.c_str() + at + name.size() + 1, nullptr, 10));
}

TEST_F(DhPluginTest, SlowHostMakesThePlayerRefuseInputButNoBlockIsLost)
{
    // A fast stream, and a host whose callback stalls the player's decoding for a while: the
    // player's buffer fills and refuses input, and the feeding thread must hold the block back
    // until it is taken.
    // Large blocks: each access unit carries 20 kB of filler data, which the decoder skips.
    std::vector<std::string> padded = Clip();
    for (std::string& au : padded) au += std::string("\x00\x00\x00\x01\x0C", 5) + std::string(20000, '\xFF') + "\x80";
    peer.SetClip(padded, kClipRate, 4);
    std::atomic<bool> slow{false};
    frames.SetKeepPictures(0);
    frames.SetHook([&](const OstrelFrame&) {
        if (slow) Sleep(400);
    });
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    slow = true;
    Sleep(4000);
    slow = false;
    // Let everything sent so far through, then count.
    peer.SetPaused(true);
    size_t last = frames.Count();
    for (int quiet = 0; quiet < 10;) {
        Sleep(100);
        const size_t now = frames.Count();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    Sleep(500);
    const size_t sent = peer.BlocksSent();
    lib.EnableMedia(src, 2, 0);
    std::vector<std::string> stop = TraceCalls(kPlayTrace, "DhPlayStop port=0 ");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_GT(TraceValue(stop[0], "refused"), 0u) << "the player never refused input: " << stop[0];
    EXPECT_EQ(TraceValue(stop[0], "blocks"), unsigned(sent)) << "blocks were lost on the way: " << stop[0];
    EXPECT_EQ(TraceValue(stop[0], "skipped"), 0u) << stop[0];
    EXPECT_EQ(Host().CountLines(L"dropped"), 0u);
    EXPECT_EQ(peer.Logins().size(), 1u) << "the stalled link was taken for a lost one";
}

// ---- the process-wide reference on the network library ----

TEST_F(DhPluginTest, TwoSourcesInitialiseOnceAndTheLastStopCleansUp)
{
    FrameRecorder second;
    void* a = Create(Defaults(), "a.xml");
    void* b = Create(Defaults(), "b.xml");
    On(a, frames);
    On(b, second);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    ASSERT_TRUE(second.WaitCount(2, 30000));
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit ").size(), 1u);
    EXPECT_EQ(peer.Logins().size(), 2u);

    lib.EnableMedia(a, 2, 0);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 0u) << "the second source still holds the library";
    const size_t n = second.Count();
    ASSERT_TRUE(second.WaitCount(n + 2, 30000)) << "the second source stopped with the first";

    lib.EnableMedia(b, 2, 0);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);

    // The count passes between 0 and 1 again: initialised and cleaned up afresh.
    lib.EnableMedia(a, 2, 1);
    ASSERT_TRUE(frames.WaitCount(frames.Count() + 2, 30000));
    lib.EnableMedia(a, 2, 0);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit ").size(), 2u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 2u);
}

TEST_F(DhPluginTest, FailedInitialisationIsRetriedByTheNextStart)
{
    void* a = Create(Defaults(), "a.xml");
    void* b = Create(Defaults(), "b.xml");
    FrameRecorder second;
    SetEnvironmentVariableA("DHNETSDK_REFUSE_INIT", "1");
    On(a, frames);
    SetEnvironmentVariableA("DHNETSDK_REFUSE_INIT", nullptr);
    EXPECT_EQ(Host().CountLines(L"Login error, 1\n"), 1u) << "the login after a failed initialisation fails";
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit callback=00000000 user=00000000 -> 0").size(), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetSetConnectOptions").size(), 0u);

    // The failed start was stopped: its reference is released and nothing was initialised to
    // clean up.
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 0u);

    On(b, second);
    ASSERT_TRUE(second.WaitCount(2, 30000));
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit callback=00000000 user=00000000 -> 1").size(), 1u);
    EXPECT_EQ(frames.Count(), 0u);
    lib.EnableMedia(b, 2, 0);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u) << "a reference was left by the failed start";
    lib.EnableMedia(a, 2, 0);  // already off
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 2u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);
}

// ---- format ----

TEST_F(DhPluginTest, FormatSetAndGetThroughTheEntries)
{
    void* src = Create(Defaults());
    OstrelVideoFormat f = {};
    ASSERT_EQ(lib.GetFormat(src, 2, &f, sizeof f), 0);
    EXPECT_EQ(f.size, 28u);
    EXPECT_EQ(f.fourcc, kFourccI420);
    EXPECT_EQ(f.frameRate, 15);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.bitCount, 12);
    EXPECT_EQ(f.imageSize, 0u);

    OstrelVideoFormat want = {28, kFourccUYVY, 5, 704, 576, 16, 811008};
    ASSERT_EQ(lib.SetFormat(src, 2, &want, sizeof want), 0);
    ASSERT_EQ(lib.GetFormat(src, 2, &f, sizeof f), 0);
    EXPECT_EQ(f.fourcc, kFourccUYVY);
    EXPECT_EQ(f.bitCount, 16);
    EXPECT_EQ(f.frameRate, 5);
    EXPECT_EQ(f.width, 0) << "width, height and image size are not taken";
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.imageSize, 0u);

    // Pictures then overwrite the format with what the player delivers.
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(2, 30000));
    ASSERT_EQ(lib.GetFormat(src, 2, &f, sizeof f), 0);
    EXPECT_EQ(f.fourcc, kFourccI420);
    EXPECT_EQ(f.width, kWidth);
}

struct BadFormatCall {
    int kind;
    uint32_t size;
    bool nullRecord;
};

void PrintTo(const BadFormatCall& c, std::ostream* os)
{
    *os << "kind " << c.kind << ", size " << c.size << (c.nullRecord ? ", null record" : "");
}

class DhBadFormatTest : public DhPluginTest, public ::testing::WithParamInterface<BadFormatCall> {};

TEST_P(DhBadFormatTest, RefusedWithMinusOneAndNothingChanges)
{
    void* src = Create(Defaults());
    const BadFormatCall c = GetParam();
    OstrelVideoFormat record = {28, kFourccUYVY, 7, 1, 1, 16, 2};
    EXPECT_EQ(lib.SetFormat(src, c.kind, c.nullRecord ? nullptr : &record, c.size), -1);
    OstrelVideoFormat out;
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(lib.GetFormat(src, c.kind, c.nullRecord ? nullptr : &out, c.size), -1);
    if (!c.nullRecord) {
        const std::vector<uint8_t> untouched(sizeof out, 0xAB);
        EXPECT_EQ(std::memcmp(&out, untouched.data(), sizeof out), 0);
    }
    OstrelVideoFormat f = {};
    ASSERT_EQ(lib.GetFormat(src, 2, &f, sizeof f), 0);
    EXPECT_EQ(f.fourcc, kFourccI420);
    EXPECT_EQ(f.frameRate, 15);
    // A null source.
    EXPECT_EQ(lib.SetFormat(nullptr, 2, &record, 28), -1);
    EXPECT_EQ(lib.GetFormat(nullptr, 2, &f, 28), -1);
}

INSTANTIATE_TEST_SUITE_P(Calls, DhBadFormatTest,
                         ::testing::Values(BadFormatCall{1, 28, false}, BadFormatCall{0, 28, false},
                                           BadFormatCall{2, 27, false}, BadFormatCall{2, 32, false},
                                           BadFormatCall{2, 0, false}, BadFormatCall{2, 28, true}));


// ---- a failed start, two DVRs, a player that takes nothing ----

TEST_F(DhPluginTest, SourceSwitchedOnWhileTheDvrIsDownPlaysWhenSwitchedOnAgainAfterItIsUp)
{
    void* src = Create(Defaults());
    peer.StopListening();
    On(src, frames);
    EXPECT_EQ(Host().CountLines(L"Login error, 3\n"), 1u);
    // The failed start released everything at once.
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 1u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 1u);
    EXPECT_EQ(TraceCalls(kPlayTrace, "DhPlayReleasePort port=0 -> 1").size(), 1u);

    ASSERT_TRUE(peer.ResumeListening());
    lib.EnableMedia(src, 2, 1);
    ASSERT_TRUE(frames.WaitCount(3, 30000)) << "the second \"on\" did not start the source";
    EXPECT_EQ(peer.Logins().size(), 1u);
    ExpectGoodFrame(frames.Last(), &frames, Stamps(peer), true);
    lib.EnableMedia(src, 2, 0);
    EXPECT_EQ(Host().CountLines(L"logout success!\n"), 2u);
}

TEST_F(DhPluginTest, TwoDvrsInOneProcessEachSourcePlaysItsOwnCamera)
{
    // The second DVR streams the card at another size, so every picture tells its camera.
    const int w2 = 176, h2 = 144;
    std::vector<std::string> clip2;
    for (const peers::ClipFrame& f : peers::EncodeCardClip(Env(BRANNOCK_ACCESS_VARIABLE), w2, h2, 50, 25))
        clip2.push_back(f.data);
    ASSERT_FALSE(clip2.empty());
    DvrPeer other;
    other.SetAccount(kUser, kPassword);
    other.SetClip(clip2, kClipRate, kClipInterval);
    ASSERT_TRUE(other.Start());
    Settings s2 = Defaults();
    s2.port = other.Port();
    FrameRecorder second;
    void* a = Create(Defaults(), "a.xml");
    void* b = Create(s2, "b.xml");
    On(a, frames);
    On(b, second);
    ASSERT_TRUE(frames.WaitCount(5, 30000));
    ASSERT_TRUE(second.WaitCount(5, 30000));
    auto expectOwn = [](const std::vector<HostFrame>& got, int w, int h) {
        for (const HostFrame& f : got) {
            ASSERT_EQ(f.format.width, w);
            ASSERT_EQ(f.format.height, h);
            ASSERT_EQ(f.frame.dataLength, uint32_t(w * h * 3 / 2));
            ASSERT_TRUE(ShowsTestCard(f.data, w, h));
        }
    };
    expectOwn(frames.Frames(), kWidth, kHeight);
    expectOwn(second.Frames(), w2, h2);

    // Stopping one leaves the other playing its own camera.
    lib.EnableMedia(a, 2, 0);
    const size_t atStop = frames.Count();
    const size_t n = second.Count();
    ASSERT_TRUE(second.WaitCount(n + 5, 30000)) << "the second source stopped with the first";
    expectOwn(second.Frames(), w2, h2);
    EXPECT_EQ(frames.Count(), atStop);
    EXPECT_EQ(other.Stops().size(), 0u);

    // And the other way round, with the first one on again.
    lib.EnableMedia(a, 2, 1);
    ASSERT_TRUE(frames.WaitCount(atStop + 3, 30000));
    lib.EnableMedia(b, 2, 0);
    const size_t m = frames.Count();
    ASSERT_TRUE(frames.WaitCount(m + 5, 30000)) << "the first source stopped with the second";
    expectOwn(frames.Frames(), kWidth, kHeight);
    lib.EnableMedia(a, 2, 0);
    for (void* src : {a, b}) Destroy(src);
    other.Stop();
}

TEST_F(DhPluginTest, StopEndsTheFeederBeforeThePortIsReleased)
{
    // A player that takes nothing for a moment fills the pool, so the feeder has blocks left
    // while the source stops: none of them may reach the released port, which another source
    // could have opened meanwhile.
    void* src = Create(Defaults());
    for (int round = 0; round < 3; ++round) {
        On(src, frames);
        ASSERT_TRUE(frames.WaitCount(frames.Count() + 3, 30000));
        SetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", "1");
        ASSERT_TRUE(peer.WaitForBlocksSent(peer.BlocksSent() + 15, 20000));
        lib.EnableMedia(src, 2, 0);
        SetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", nullptr);
    }
    EXPECT_EQ(TraceCalls(kPlayTrace, "DhPlayInputData port=").size(), 0u)
        << "a block was offered to a port that was released or no longer open";
    EXPECT_EQ(TraceCalls(kPlayTrace, "DhPlayReleasePort port=0 -> 1").size(), 3u);
}

TEST_F(DhPluginTest, PlayerThatRefusesEveryBlockStopsThePicturesWithALogLineAndStopReturnsAtOnce)
{
    void* src = Create(Defaults());
    On(src, frames);
    ASSERT_TRUE(frames.WaitCount(3, 30000));
    SetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", "1");
    const std::wstring refused =
        L"the player refused stream blocks for 2000 ms; dropping them until it takes one again.\n";
    const bool logged = Host().WaitLine(refused, 20000);
    const bool producerLogged = Host().WaitLine(L"GetFreeBuffer is empty!\n", 20000);
    Sleep(2500);  // more blocks are refused and dropped meanwhile
    const size_t n = frames.Count();
    Sleep(1000);
    const size_t later = frames.Count();
    const DWORD began = GetTickCount();
    lib.EnableMedia(src, 2, 0);
    const DWORD took = GetTickCount() - began;
    SetEnvironmentVariableA("DHPLAY_REFUSE_INPUT", nullptr);
    ASSERT_TRUE(logged) << "no line told why the pictures stopped";
    EXPECT_TRUE(producerLogged) << "the network thread's drops were not logged";
    EXPECT_EQ(Host().CountLines(refused), 1u) << "one line per run of drops";
    EXPECT_EQ(Host().CountLines(L"GetFreeBuffer is empty!\n"), 1u) << "one line per run of drops";
    EXPECT_EQ(later, n) << "pictures went on although the player took nothing";
    EXPECT_LT(took, 5000u) << "the stop waited for the refusing player";
    const std::vector<std::string> stop = TraceCalls(kNetTrace, "DhNetStopRealPlay handle=1 -> 1");
    ASSERT_EQ(stop.size(), 1u);
    // The bound of the producer's wait (1000 ms) with a generous margin for a loaded machine.
    EXPECT_LT(TraceValue(stop[0], "longest_callback_ms"), 4000u) << stop[0];
    EXPECT_EQ(peer.Logins().size(), 1u) << "the held-up link was taken for a lost one";

    // The next start plays again.
    lib.EnableMedia(src, 2, 1);
    ASSERT_TRUE(frames.WaitCount(later + 3, 30000));
}

// ---- callbacks that call back in ----

class DhReentryTest : public DhPluginTest, public ::testing::WithParamInterface<hostreentry::Action> {};

TEST_P(DhReentryTest, EachCaseCompletesAndTheNextPlayWorks)
{
    ASSERT_TRUE(WriteSettings("dvr.xml", Defaults()));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FrameRecorder rec;
        rec.SetKeepPictures(0);
        void* src = lib.Create(&Host(), L"dvr.xml");
        ASSERT_NE(src, nullptr);
        On(src, rec);
        ASSERT_TRUE(rec.WaitCount(2, 30000)) << "the play did not start";
        hostreentry::Case c;
        c.lib = &lib;
        c.source = src;
        c.frames = &rec;
        c.action = GetParam();
        bool destroyed = false;
        EXPECT_TRUE(hostreentry::Run(c, &destroyed));
        if (!destroyed) {
            lib.EnableMedia(src, 2, 0);
            lib.Destroy(src);
        }
        EXPECT_TRUE(peer.WaitForOpenConnections(0, 10000)) << "the DVR link stayed open";
    }
    EXPECT_EQ(TraceCalls(kNetTrace, "DhNetInit ").size(), 5u);
    EXPECT_EQ(TraceCalls(kNetTrace, "CLIENT_Cleanup").size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DhReentryTest,
                         ::testing::Values(hostreentry::Action::kSwitchOff, hostreentry::Action::kDestroy,
                                           hostreentry::Action::kHostLock),
                         [](const ::testing::TestParamInfo<hostreentry::Action>& i) {
                             return std::string(hostreentry::Name(i.param));
                         });

}  // namespace
