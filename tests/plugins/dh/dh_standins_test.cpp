// The DVR's network and player libraries (our stand-ins) on their own: logins, errors, real play,
// lost links and clean-up of dhnetsdk.dll against the simulated DVR; stream parsing, decoding,
// buffering and stopping of dhplay.dll.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "DvrStream.h"
#include "dh_test_util.h"
#include "dhnetsdk.h"
#include "dhplay.h"

using namespace dhtest;

namespace {

// ---- player ----

struct Decoded {
    // Guards the two lists and the last picture, which the player's callback fills while the test
    // runs. The counter and the delay are atomic, so a test can poll or set them without the lock.
    std::mutex lock;
    std::vector<DHPLAY_FRAME_INFO> infos;
    std::vector<int32_t> lengths;
    std::vector<uint8_t> last;
    std::atomic<int> count{0};
    std::atomic<DWORD> sleepMs{0};
};

// The user pointer is the test's own Decoded object, so a port must be stopped before that object
// goes out of scope. Picture and information are copied here, and nothing relies on the player's
// pointers after the return.
void __stdcall OnDecoded(int32_t port, const uint8_t* picture, int32_t length, const DHPLAY_FRAME_INFO* info,
                         void* user, int32_t reserved)
{
    Decoded* d = static_cast<Decoded*>(user);
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->infos.push_back(*info);
        d->lengths.push_back(length);
        d->last.assign(picture, picture + length);
    }
    // Raised only after the picture is stored: a test that sees the count reach n finds n entries
    // in the lists.
    ++d->count;
    // The delay comes after the lock is released, so a slow callback does not keep the test from
    // reading the lists.
    if (d->sleepMs) Sleep(d->sleepMs);
}

// The clip as the DVR's stream: one block per access unit, time stamps 40 ms apart.
std::string ClipStream()
{
    std::string s;
    for (size_t i = 0; i < Clip().size(); ++i) {
        dvrstream::BlockHeader h;
        // Stamps follow from the index, so the picture at index 3 carries 120, and DhPlayerCutTest
        // can recognise each picture by its stamp.
        h.timeStamp = uint32_t(i * 40);
        h.frameRate = 25;
        h.frameNumber = uint32_t(i + 1);
        // Marks the blocks at index 0, 25, 50 and so on as key frames, one for each second at 25
        // frames per second.
        h.flags = i % 25 == 0 ? dvrstream::kFlagKey : 0;
        s += dvrstream::MakeBlock(h, Clip()[i]);
    }
    return s;
}

// A port opened in stream mode and playing, with the decode callback set.
int32_t OpenPort(Decoded* d, uint32_t buffer = 819200, int stream = DHPLAY_DECCB_VIDEO)
{
    int32_t port = -1;
    // Failures are recorded with EXPECT because googletest's fatal assertions can only be used in
    // functions that return void, and this one returns the port.
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    // The calls follow the order the player demands: the open mode is accepted only before the
    // stream is opened, and playing only after it. CallsOutOfOrderOrWithBadValuesFail checks both
    // refusals.
    EXPECT_EQ(PLAY_SetStreamOpenMode(port, 0), 1);
    EXPECT_EQ(PLAY_SetDecCallBackEx(port, &OnDecoded, d), 1);
    EXPECT_EQ(PLAY_OpenStream(port, nullptr, 0, buffer), 1);
    EXPECT_EQ(PlayM4_SetDecCBStream(port, stream), 1);
    EXPECT_EQ(PLAY_Play(port, nullptr), 1);
    return port;
}

// Undoes OpenPort from the inside out: decoding ends first, then the stream is closed, then the
// port number is given back. Each step must report success, even for a port that is open but was
// not playing.
void ClosePort(int32_t port)
{
    EXPECT_EQ(DhPlayStop(port), 1);
    EXPECT_EQ(DhPlayCloseStream(port), 1);
    EXPECT_EQ(DhPlayReleasePort(port), 1);
}

struct CutCase {
    size_t chunk;   // bytes per input call; 0: one block per call
    bool garbage;   // bytes that belong to no block between the blocks
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << "chunk " << c.chunk << (c.garbage ? " with junk" : "");
}

class DhPlayerCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(DhPlayerCutTest, EveryPictureIsDecodedWhereverTheInputIsCut)
{
    ASSERT_FALSE(Clip().empty());
    Decoded d;
    const int32_t port = OpenPort(&d);
    const std::string junk = "DVF1 this is not a block \x01\x02 DV";
    size_t pos = 0;
    const std::string stream = ClipStream();
    std::string fed;
    for (size_t i = 0; i < Clip().size(); ++i) {
        // Header plus payload gives the length of each block, which cuts the joined stream back
        // into blocks. Junk, when asked for, goes before each block, so it also stands at the very
        // start of the input.
        const size_t len = dvrstream::kHeaderSize + Clip()[i].size();
        if (GetParam().garbage) fed += junk;
        fed += stream.substr(pos, len);
        pos += len;
    }
    const size_t chunk = GetParam().chunk;
    for (size_t at = 0; at < fed.size();) {
        // With chunk 0 the pieces are up to 200000 bytes, wherever the blocks end, and so stay
        // below the 819200-byte buffer. With chunk 1 each header and payload is spread over many
        // calls.
        const size_t n = chunk ? std::min(chunk, fed.size() - at) : std::min(fed.size() - at, size_t(200000));
        while (!DhPlayInputData(port, reinterpret_cast<const uint8_t*>(fed.data() + at), uint32_t(n))) Sleep(2);
        // The position moves on only once the piece was taken; a refused piece is offered again
        // whole, so no byte is lost or sent twice.
        at += n;
    }
    // Waits for the exact number of pictures, with 30 seconds as the limit for a slow machine.
    ASSERT_TRUE(WaitUntil([&] { return d.count == int(Clip().size()); }, 30000)) << d.count;
    // The port is closed before the lock is taken. Holding the lock during the stop could block a
    // callback that the stop has to wait for.
    ClosePort(port);
    std::lock_guard<std::mutex> g(d.lock);
    for (size_t i = 0; i < d.infos.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.infos[i].width, kWidth);
        EXPECT_EQ(d.infos[i].height, kHeight);
        EXPECT_EQ(d.infos[i].type, DHPLAY_PIC_I420);
        EXPECT_EQ(d.infos[i].frameRate, 25);
        // The list is in order of arrival, so this also finds a lost, doubled or reordered
        // picture: index 10 must have stamp 400.
        EXPECT_EQ(d.infos[i].stamp, uint32_t(i * 40));
        // An I420 picture has a full luma plane and two chroma planes of a quarter each, 1.5 bytes
        // per pixel; 352 by 288 would be 152064 bytes.
        EXPECT_EQ(d.lengths[i], kWidth * kHeight * 3 / 2);
    }
    EXPECT_TRUE(ShowsTestCard(d.last, kWidth, kHeight));
}

INSTANTIATE_TEST_SUITE_P(Cuts, DhPlayerCutTest,
                         ::testing::Values(CutCase{0, false}, CutCase{1, false}, CutCase{7, false},
                                           CutCase{1000, false}, CutCase{0, true}, CutCase{13, true}));

TEST(DhPlayer, HeaderOfABlockTooLongForTheBufferIsSkipped)
{
    ASSERT_FALSE(Clip().empty());
    Decoded d;
    const int32_t port = OpenPort(&d, DHPLAY_MIN_STREAM_BUFFER);
    // A header whose block could never fit the 64 KiB buffer: were it waited for, the stream
    // would stall for good once the buffer is full.
    dvrstream::BlockHeader fake;
    // Only the header is kept from a block with a 100000-byte payload. It announces more than the
    // buffer's 65536 bytes, but real blocks follow it directly.
    std::string fed = dvrstream::MakeBlock(fake, std::string(100000, 'x')).substr(0, dvrstream::kHeaderSize);
    fed += ClipStream();
    for (size_t at = 0; at < fed.size();) {
        const size_t n = std::min<size_t>(4096, fed.size() - at);
        // The wait ends with the first call that returns 1, so each piece goes in once. A parser
        // waiting for the rest of the false block would leave the buffer full and run into the
        // 10-second limit.
        ASSERT_TRUE(WaitUntil([&] { return DhPlayInputData(port, reinterpret_cast<const uint8_t*>(fed.data() + at),
                                                           uint32_t(n)) == 1; },
                              10000))
            << "input refused for good at " << at;
        at += n;
    }
    // The full count shows that skipping the false header swallowed none of the real blocks behind
    // it.
    ASSERT_TRUE(WaitUntil([&] { return d.count == int(Clip().size()); }, 30000)) << d.count;
    ClosePort(port);
}

TEST(DhPlayer, InputBeyondTheBufferIsRefusedAndCanBeOfferedAgain)
{
    int32_t port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    EXPECT_EQ(DhPlayInputData(port, reinterpret_cast<const uint8_t*>("x"), 1), 0) << "not open";
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, DHPLAY_MIN_STREAM_BUFFER), 1);
    std::vector<uint8_t> block(DHPLAY_MIN_STREAM_BUFFER, 0);
    // One byte too many refuses the whole call. That nothing of it was stored is shown by the next
    // line, where a block of exactly the buffer's size still fits.
    EXPECT_EQ(DhPlayInputData(port, block.data(), uint32_t(block.size() + 1)), 0);
    EXPECT_EQ(DhPlayInputData(port, block.data(), uint32_t(block.size())), 1);
    EXPECT_EQ(DhPlayInputData(port, block.data(), 1), 0) << "full: nothing is decoding";
    EXPECT_EQ(DhPlayInputData(port, nullptr, 1), 0);
    // Playing drains it (the bytes are no block and are skipped); the input is then taken.
    ASSERT_EQ(PLAY_Play(port, nullptr), 1);
    // Decoding runs on its own time after PLAY_Play, so room appears a little later and the single
    // byte is offered until it is taken.
    EXPECT_TRUE(WaitUntil([&] { return DhPlayInputData(port, block.data(), 1) == 1; }, 10000));
    ClosePort(port);
    EXPECT_EQ(DhPlayInputData(port, block.data(), 1), 0) << "released";
}

TEST(DhPlayer, CallsOutOfOrderOrWithBadValuesFail)
{
    int32_t port = -1;
    EXPECT_EQ(PLAY_GetFreePort(nullptr), 0);
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    EXPECT_EQ(PLAY_Play(port, nullptr), 0) << "no stream open";
    EXPECT_EQ(PLAY_SetStreamOpenMode(port, 2), 0);
    // One byte below the smallest buffer allowed; the test above opens a stream with exactly that
    // minimum.
    EXPECT_EQ(PLAY_OpenStream(port, nullptr, 0, DHPLAY_MIN_STREAM_BUFFER - 1), 0);
    EXPECT_EQ(PLAY_OpenStream(port, nullptr, 10, 819200), 0) << "a header size without a header";
    // The selector is refused at 0 and at 4, on either side of the values the player takes.
    EXPECT_EQ(PlayM4_SetDecCBStream(port, 0), 0);
    EXPECT_EQ(PlayM4_SetDecCBStream(port, 4), 0);
    // Succeeds after all the refusals above, so a failed call leaves the port usable.
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 819200), 1);
    EXPECT_EQ(PLAY_OpenStream(port, nullptr, 0, 819200), 0) << "already open";
    EXPECT_EQ(PLAY_SetStreamOpenMode(port, 0), 0) << "only before the stream is opened";
    int dummy;
    EXPECT_EQ(PLAY_Play(port, &dummy), 0) << "this player does not draw";
    ClosePort(port);
    // Three kinds of bad port: negative, one past the last number, and one that was valid until
    // ClosePort released it.
    for (int32_t bad : {-1, DHPLAY_MAX_PORTS, port}) {
        EXPECT_EQ(PLAY_SetDecCallBackEx(bad, &OnDecoded, nullptr), 0);
        EXPECT_EQ(PLAY_OpenStream(bad, nullptr, 0, 819200), 0);
        EXPECT_EQ(PLAY_Play(bad, nullptr), 0);
        EXPECT_EQ(DhPlayStop(bad), 0);
        EXPECT_EQ(DhPlayCloseStream(bad), 0);
        EXPECT_EQ(DhPlayReleasePort(bad), 0);
    }
}

TEST(DhPlayer, PortsRunOutAndComeBack)
{
    std::vector<int32_t> ports;
    int32_t p = -1;
    while (PLAY_GetFreePort(&p)) ports.push_back(p);
    // Reaching the full number also shows that the tests run before this one in the same process
    // gave their ports back.
    EXPECT_EQ(ports.size(), size_t(DHPLAY_MAX_PORTS));
    ASSERT_EQ(DhPlayReleasePort(ports[5]), 1);
    ASSERT_EQ(PLAY_GetFreePort(&p), 1);
    // With all other ports taken, the one just released is the only number that can come back.
    EXPECT_EQ(p, ports[5]);
    // The list still names each port once, including the one that was released and taken again, so
    // this frees them all.
    for (int32_t q : ports) DhPlayReleasePort(q);
}

TEST(DhPlayer, NoDecodeCallbackRunsAfterStopReturns)
{
    ASSERT_FALSE(Clip().empty());
    Decoded d;
    d.sleepMs = 30;  // callbacks that take a while, so that stop meets one running
    const int32_t port = OpenPort(&d);
    const std::string stream = ClipStream();
    // Keeps offering input while the stop runs. Refused pieces are ignored, since only a few
    // pictures are needed and not the whole clip.
    std::thread feeder([&] {
        for (size_t at = 0; at < stream.size(); at += 4096)
            DhPlayInputData(port, reinterpret_cast<const uint8_t*>(stream.data() + at),
                            uint32_t(std::min<size_t>(4096, stream.size() - at)));
    });
    ASSERT_TRUE(WaitUntil([&] { return d.count >= 3; }, 30000));
    ASSERT_EQ(DhPlayStop(port), 1);
    // Read straight after the stop returned; a callback still running at that point would raise
    // the count later and show up below.
    const int atStop = d.count;
    // The feeder uses the port and the local stream, so it must have ended before either goes
    // away.
    feeder.join();
    // Ten times the length of one callback, enough for a late one to be noticed.
    Sleep(300);
    EXPECT_EQ(d.count, atStop);
    EXPECT_EQ(DhPlayCloseStream(port), 1);
    EXPECT_EQ(DhPlayReleasePort(port), 1);
}

TEST(DhPlayer, AudioOnlyDecodeStreamDeliversNoPictures)
{
    ASSERT_FALSE(Clip().empty());
    Decoded d;
    const int32_t port = OpenPort(&d, 819200, DHPLAY_DECCB_AUDIO);
    const std::string stream = ClipStream();
    // The whole stream goes in with one call, so it has to fit the 819200-byte buffer.
    ASSERT_EQ(DhPlayInputData(port, reinterpret_cast<const uint8_t*>(stream.data()), uint32_t(stream.size())), 1);
    // Something that must not happen cannot be waited for, so the test gives the decoder a full
    // second before it looks.
    Sleep(1000);
    EXPECT_EQ(d.count, 0);
    ClosePort(port);
}

// ---- network library ----

struct RealData {
    // Guards the three lists, which grow together: the same index gives the data, handle and
    // parameter of one callback.
    std::mutex lock;
    std::vector<std::string> blocks;
    std::vector<int32_t> handles, params;
    std::atomic<int> count{0};
    std::atomic<DWORD> sleepMs{0};
};

void __stdcall OnRealData(int32_t handle, uint32_t type, const uint8_t* data, uint32_t length, int32_t param,
                          void* user)
{
    RealData* r = static_cast<RealData*>(user);
    {
        std::lock_guard<std::mutex> g(r->lock);
        // Copied with its length, because a block is binary and may contain zero bytes.
        r->blocks.emplace_back(reinterpret_cast<const char*>(data), length);
        r->handles.push_back(handle);
        r->params.push_back(param);
    }
    ++r->count;
    if (r->sleepMs) Sleep(r->sleepMs);
}

class DhNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the clip the simulated DVR would have nothing to stream, so each test stops here
        // instead of running into its time limits.
        ASSERT_FALSE(Clip().empty());
        peer.SetAccount(kUser, kPassword);
        // Channels are numbered from 0, so 0 to 3 exist and 4 is the first one refused in
        // RealPlayRefusals.
        peer.SetChannels(4);
        peer.SetClip(Clip(), kClipRate, 20);
        ASSERT_TRUE(peer.Start());
        ASSERT_EQ(DhNetInit(nullptr, nullptr), 1);
    }
    void TearDown() override
    {
        // The library is shut down while the DVR still runs, so it closes its links itself instead
        // of finding them lost. It also leaves the library uninitialised, the state that
        // NothingWorksBeforeInitialisation needs.
        CLIENT_Cleanup();
        peer.Stop();
    }
    int32_t Login(const char* user = kUser, const char* password = kPassword, DHNET_DEVICE_INFO* info = nullptr,
                  int32_t* error = nullptr)
    {
        return DhNetLogin("127.0.0.1", peer.Port(), user, password, info, error);
    }
    DvrPeer peer;
};

// Uses no fixture, because DhNetTest would initialise the library. The same error must be found
// through DhNetGetLastError and through the login's own error argument.
TEST(DhNetLibrary, NothingWorksBeforeInitialisation)
{
    int32_t error = -1;
    EXPECT_EQ(DhNetLogin("127.0.0.1", 37777, "a", "b", nullptr, &error), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_NOT_INITIALISED);
    EXPECT_EQ(error, int32_t(DHNET_ERR_NOT_INITIALISED));
    EXPECT_EQ(DhNetRealPlay(1, 0, nullptr, 2), 0);
    EXPECT_EQ(DhNetLogout(1), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_NOT_INITIALISED);
}

TEST_F(DhNetTest, LoginFillsTheDeviceRecord)
{
    DHNET_DEVICE_INFO info;
    // The fill shows fields the login leaves untouched, including a missing zero at the end of the
    // serial number.
    std::memset(&info, 0xEE, sizeof info);
    int32_t error = -1;
    const int32_t id = Login(kUser, kPassword, &info, &error);
    ASSERT_GT(id, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_NONE);
    EXPECT_STREQ(info.serialNumber, "SIM-DVR-0001");
    EXPECT_EQ(info.channels, 4);
    // What the DVR received: the user name and a digest, never the password.
    ASSERT_EQ(peer.Logins().size(), 1u);
    EXPECT_TRUE(peer.Logins()[0].accepted);
    EXPECT_NE(peer.Logins()[0].message.find(kUser), std::string::npos);
    // Searches everything the DVR received, not just the login message.
    EXPECT_EQ(peer.Received().find(kPassword), std::string::npos);
    EXPECT_EQ(DhNetLogout(id), 1);
    EXPECT_TRUE(peer.WaitForOpenConnections(0, 10000));
    // A login number is used up by its logout; a second one is refused as unknown.
    EXPECT_EQ(DhNetLogout(id), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_BAD_LOGIN);
}

struct LoginCase {
    const char* address;
    bool useClosedPort;
    const char* user;
    const char* password;
    uint32_t error;
};

// Shows whether a password was given but not its text. The null tests come first because some rows
// hold null pointers, which must not be streamed as text.
void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << (c.address ? c.address : "null") << (c.useClosedPort ? " closed port" : "") << " user "
        << (c.user ? c.user : "null") << " password " << (c.password ? (c.password[0] ? "given" : "empty") : "null");
}

class DhNetLoginTest : public DhNetTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(DhNetLoginTest, RefusedLoginsReportTheirError)
{
    const LoginCase c = GetParam();
    // A port with no listener makes the connection itself fail, which is reported differently from
    // an account the DVR rejects.
    const uint16_t port = c.useClosedPort ? ClosedPort() : peer.Port();
    int32_t error = -1;
    EXPECT_EQ(DhNetLogin(c.address, port, c.user, c.password, nullptr, &error), 0);
    EXPECT_EQ(DhNetGetLastError(), c.error);
    EXPECT_EQ(error, int32_t(c.error));
    EXPECT_EQ(ReadFileBytes(kNetTrace).find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DhNetLoginTest,
    ::testing::Values(LoginCase{"127.0.0.1", false, kUser, "wrong", DHNET_ERR_PASSWORD},
                      LoginCase{"127.0.0.1", false, "intruder", kPassword, DHNET_ERR_PASSWORD},
                      LoginCase{"127.0.0.1", false, kUser, "", DHNET_ERR_PASSWORD},
                      LoginCase{"127.0.0.1", true, kUser, kPassword, DHNET_ERR_CONNECT},
                      LoginCase{"300.1.1.1", false, kUser, kPassword, DHNET_ERR_BAD_ARGUMENT},
                      LoginCase{"localhost", false, kUser, kPassword, DHNET_ERR_BAD_ARGUMENT},
                      LoginCase{"", false, kUser, kPassword, DHNET_ERR_BAD_ARGUMENT},
                      LoginCase{"127.0.0.1", false, nullptr, kPassword, DHNET_ERR_BAD_ARGUMENT},
                      LoginCase{"127.0.0.1", false, kUser, nullptr, DHNET_ERR_BAD_ARGUMENT}));

TEST_F(DhNetTest, SilentDvrTimesOutWithinTheWaitTimes)
{
    peer.SetSilent(true);
    // Half a second of waiting and two tries, set before the login so that they apply to it.
    DhNetSetConnectOptions(500, 2);
    DHNET_NET_STATUS status = {{300, 1000, 1, 1}, {}};
    ASSERT_EQ(DhNetSetNetStatus(&status), 1);
    EXPECT_EQ(Login(), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_TIMEOUT);
    // The DVR accepts each connection but does not answer, which is why the error above is a
    // timeout and not a failed connection.
    EXPECT_EQ(peer.Accepted(), 2u) << "one connection per try";
}

TEST_F(DhNetTest, RealPlayDeliversTheDvrsBlocksUnchanged)
{
    const int32_t id = Login();
    ASSERT_GT(id, 0);
    const int32_t handle = DhNetRealPlay(id, 3, nullptr, 2);
    ASSERT_GT(handle, 0);
    RealData r;
    // The last argument is a mask with one bit for each kind of data; this one asks for the raw
    // stream alone.
    ASSERT_EQ(CLIENT_SetRealDataCallBackEx(handle, &OnRealData, &r, 1u << DHNET_DATA_RAW), 1);
    ASSERT_TRUE(WaitUntil([&] { return r.count >= 30; }, 30000));
    ASSERT_EQ(DhNetStopRealPlay(handle), 1);
    const int atStop = r.count;
    ASSERT_TRUE(peer.WaitForStops(1, 10000));
    EXPECT_EQ(peer.Stops()[0], uint32_t(handle));
    EXPECT_EQ(peer.Plays()[0].channel, 3u);
    EXPECT_EQ(peer.Plays()[0].streamType, 2u);
    Sleep(300);
    // The blocks kept coming every 20 ms until the stop, so 300 ms are enough for a late one to be
    // seen.
    EXPECT_EQ(r.count, atStop) << "a block arrived after the stop";
    std::lock_guard<std::mutex> g(r.lock);
    // Blocks from the first, kept from before the callback was set, in order.
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        dvrstream::BlockHeader h;
        const std::string& b = r.blocks[size_t(i)];
        ASSERT_EQ(dvrstream::ParseHeader(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &h),
                  dvrstream::ParseResult::kBlock);
        // The DVR sends at 20 ms steps, so block 10 has stamp 200 and frame number 11. A block
        // dropped before the callback was set would shift all of these values.
        EXPECT_EQ(h.timeStamp, uint32_t(i * 20));
        EXPECT_EQ(h.frameNumber, uint32_t(i + 1));
        EXPECT_EQ(r.params[size_t(i)], i + 1);
        EXPECT_EQ(r.handles[size_t(i)], handle);
        // The DVR starts the clip again at its end, hence the remainder.
        EXPECT_EQ(b.substr(dvrstream::kHeaderSize), Clip()[size_t(i) % Clip().size()]);
    }
    EXPECT_EQ(DhNetStopRealPlay(handle), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_BAD_HANDLE);
}

TEST_F(DhNetTest, RealPlayRefusals)
{
    const int32_t id = Login();
    ASSERT_GT(id, 0);
    EXPECT_EQ(DhNetRealPlay(id, 4, nullptr, 2), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_NO_CHANNEL);
    // A number that no login returned here, so the login is refused before the channel matters.
    EXPECT_EQ(DhNetRealPlay(id + 100, 0, nullptr, 2), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_BAD_LOGIN);
    // Any address that is not null stands for a window to draw in, which this library refuses.
    int window;
    EXPECT_EQ(DhNetRealPlay(id, 0, &window, 2), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DhNetRealPlay(id, -1, nullptr, 2), 0);
    EXPECT_EQ(DhNetRealPlay(id, 0, nullptr, 4), 0);
    EXPECT_EQ(CLIENT_SetRealDataCallBackEx(12345, &OnRealData, nullptr, 15), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_BAD_HANDLE);
}

TEST_F(DhNetTest, FlagsWithoutRawDataDeliverNothing)
{
    const int32_t id = Login();
    const int32_t handle = DhNetRealPlay(id, 0, nullptr, 2);
    ASSERT_GT(handle, 0);
    RealData r;
    ASSERT_EQ(CLIENT_SetRealDataCallBackEx(handle, &OnRealData, &r, 2), 1);
    // Waits until the DVR has really sent data, so that a count of zero comes from the mask and
    // not from a stream that had not begun.
    ASSERT_TRUE(peer.WaitForBlocksSent(20, 20000));
    EXPECT_EQ(r.count, 0);
}

// Written by the two callbacks below and not reset anywhere.
// LostLinkIsToldAndRecoveredOnTheSameHandles expects exactly one of each, so another test that
// uses them would have to clear them first.
int g_disconnects = 0, g_reconnects = 0;
int32_t g_lostLogin = 0;
void __stdcall OnDisconnect(int32_t login, const char* address, int32_t port, void* user)
{
    g_lostLogin = login;
    ++g_disconnects;
}
void __stdcall OnReconnect(int32_t login, const char* address, int32_t port, void* user)
{
    ++g_reconnects;
}

TEST_F(DhNetTest, LostLinkIsToldAndRecoveredOnTheSameHandles)
{
    // The fixture has already initialised the library without a callback; this second call
    // succeeds and supplies one.
    ASSERT_EQ(DhNetInit(&OnDisconnect, nullptr), 1);
    DhNetSetCallback127(&OnReconnect, nullptr);
    const int32_t id = Login();
    const int32_t handle = DhNetRealPlay(id, 1, nullptr, 2);
    RealData r;
    ASSERT_EQ(CLIENT_SetRealDataCallBackEx(handle, &OnRealData, &r, 15), 1);
    ASSERT_TRUE(WaitUntil([&] { return r.count >= 5; }, 30000));
    peer.DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return g_reconnects == 1; }, 20000));
    EXPECT_EQ(g_disconnects, 1);
    EXPECT_EQ(g_lostLogin, id);
    const int before = r.count;
    // New blocks must arrive although the test neither logs in, plays nor sets the callback again
    // after the drop.
    ASSERT_TRUE(WaitUntil([&] { return r.count >= before + 5; }, 30000));
    std::lock_guard<std::mutex> g(r.lock);
    EXPECT_EQ(r.handles.back(), handle);
    // The first login and the one the library made by itself to restore the link.
    EXPECT_EQ(peer.Logins().size(), 2u);
}

TEST_F(DhNetTest, CleanupEndsEveryLogin)
{
    const int32_t a = Login();
    const int32_t b = Login();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    RealData r;
    const int32_t handle = DhNetRealPlay(a, 0, nullptr, 2);
    ASSERT_EQ(CLIENT_SetRealDataCallBackEx(handle, &OnRealData, &r, 15), 1);
    // Makes each callback last 20 ms, so the clean-up is likely to meet one that is running and
    // has to wait for it.
    r.sleepMs = 20;
    ASSERT_TRUE(WaitUntil([&] { return r.count >= 2; }, 30000));
    CLIENT_Cleanup();
    const int atCleanup = r.count;
    EXPECT_TRUE(peer.WaitForOpenConnections(0, 10000));
    // The second login had no picture running, yet its number is dead too. The error names the
    // missing initialisation, not an unknown login.
    EXPECT_EQ(DhNetRealPlay(b, 0, nullptr, 2), 0);
    EXPECT_EQ(DhNetGetLastError(), DHNET_ERR_NOT_INITIALISED);
    Sleep(200);
    // After the clean-up returned no callback may run, since the object it writes to belongs to
    // this test.
    EXPECT_EQ(r.count, atCleanup);
    // Started afresh.
    ASSERT_EQ(DhNetInit(nullptr, nullptr), 1);
    EXPECT_GT(Login(), 0);
}

}  // namespace
