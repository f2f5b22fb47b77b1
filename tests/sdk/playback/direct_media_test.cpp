// The direct player with a real recording: H.264 pictures from the simulated recording server
// decoded and reported, snapshots and AVI recordings read back from their files, the end of the
// recording, and recorded audio handed to the session's audio engine.
#include "playback_test_util.h"

#include <memory>

#include <vfw.h>

#include "AIOMgr.h"
#include "AudioFormat.h"
#include "PlayerCodecs.h"

using namespace pbtest;

namespace {

class DirectMedia : public testing::Test {
protected:
    void SetUp() override
    {
        SetCodecAccess();
        ASSERT_TRUE(peer.Start());
    }
    void TearDown() override
    {
        player.reset();
        peer.Stop();
    }
    void Ready(const PBNetTimings& timings = FastTimings())
    {
        player.reset(new TestPlayBack(timings));
        player->SetCameraInfo("cam-7", "12345");
        player->SetServer("127.0.0.1", peer.Port());
        player->SetFolder(WorkFolder().c_str());
        ASSERT_TRUE(player->Init(nullptr, 0, &Events::Callback, events.User()));
    }
    // Packed time of T + s seconds (T is 10:00:00 on 1 March).
    static uint32_t At(int s) { return pbtime::PackPlayTime(3, 1, 10, s / 60, s % 60, 0x15); }
    void Stream(std::vector<std::string> media, bool end = false, int intervalMs = 40)
    {
        RecordingPeer::Script s;
        s.media = std::move(media);
        s.mediaIntervalMs = intervalMs;
        s.endAfterMedia = end;
        peer.SetScript(s);
    }

    RecordingPeer peer;
    Events events;
    MessageBoxes boxes;
    LogCapture log;
    std::unique_ptr<TestPlayBack> player;
    const int64_t T = LocalTime(2012, 3, 1, 10, 0, 0);
    const int64_t U = T + 3600;
};

TEST_F(DirectMedia, PicturesDecodedWithOneReportPairPerPackedTime)
{
    // Four pictures per second of recording, starting 5 seconds into the range.
    std::vector<std::string> media = CardRecording(2, 12, [](int i) { return At(5 + i / 4); });
    ASSERT_EQ(media.size(), 12u);
    Stream(media);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(WaitUntil([&] { return player->DecodedPictures() >= 12; }, 15000)) << player->DecodedPictures();
    EXPECT_EQ(events.Values(6), (std::vector<int32_t>{int32_t(At(5)), int32_t(At(6)), int32_t(At(7))}));
    EXPECT_EQ(events.Values(5), (std::vector<int32_t>{5, 6, 7}));
    // Each packed time is reported as 6, then 5, before anything else.
    const std::vector<Event> all = events.All();
    std::vector<Event> progress;
    for (const Event& e : all)
        if (e.code == 5 || e.code == 6) progress.push_back(e);
    EXPECT_EQ(progress, (std::vector<Event>{{6, int32_t(At(5))}, {5, 5}, {6, int32_t(At(6))}, {5, 6},
                                            {6, int32_t(At(7))}, {5, 7}}));
    EXPECT_EQ(player->GetLastPackedTime(), At(7));
    EXPECT_TRUE(boxes.Get().empty());
}

TEST_F(DirectMedia, PicturesAtTheRealPlayoutDelay)
{
    std::vector<std::string> media = CardRecording(1, 6, [](int i) { return At(i); });
    Stream(media);
    PBNetTimings real;
    real.tcp.connectWaitMs = 2000;  // only the connect wait is shortened
    Ready(real);
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(WaitUntil([&] { return player->DecodedPictures() >= 6; }, 15000)) << player->DecodedPictures();
    EXPECT_EQ(events.Values(5), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(DirectMedia, FrameWithoutRateAndSizeFieldsIsNeverDecoded)
{
    std::vector<std::string> media = CardRecording(2, 5, [](int i) { return At(i); });
    // A video-info word whose frame-rate and size-code fields are both 0.
    std::vector<std::string> zero;
    for (std::string p : media) {
        p.replace(24, 4, RecordingPeer::U32(0));
        zero.push_back(p);
    }
    Stream(zero);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(peer.WaitForMediaSent(0, 5, 5000));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().VideoCount() == 0; }, 5000));
    Sleep(100);
    EXPECT_EQ(player->DecodedPictures(), 0u);
    EXPECT_TRUE(events.Values(5).empty());
    EXPECT_TRUE(events.Values(6).empty());
}

TEST_F(DirectMedia, SizeCode15IsDroppedAndTheSizeStays)
{
    std::vector<std::string> media = CardRecording(2, 8, [](int i) { return At(i); });
    for (size_t i = 4; i < media.size(); ++i)
        media[i].replace(24, 4, RecordingPeer::U32(peers::VideoInfoWord(15, 25)));
    // After the dropped ones, pictures of the first size decode again without reopening.
    std::vector<std::string> more = CardRecording(2, 4, [](int i) { return At(20 + i); });
    for (size_t i = 0; i < more.size(); ++i) more[i].replace(4, 4, RecordingPeer::U32(uint32_t((8 + i) * 40)));
    media.insert(media.end(), more.begin(), more.end());
    Stream(media);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(peer.WaitForMediaSent(0, 12, 5000));
    ASSERT_TRUE(WaitUntil([&] { return player->Queues().VideoCount() == 0; }, 5000));
    Sleep(100);
    // The first four and the last four (a fresh key frame) are decoded; the code-15 ones are not.
    EXPECT_EQ(player->DecodedPictures(), 8u);
    player->Capture();
    Sleep(50);
    EXPECT_TRUE(player->IsSnapshotRequested()) << "no picture is decoded after the stream ended";
}

TEST_F(DirectMedia, SnapshotOfTheNextPictureReadBack)
{
    Stream(CardRecording(2, 10, [](int i) { return At(i); }));
    Ready();
    player->Capture();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(events.WaitFor(Event{7, 1}, 10000));
    EXPECT_FALSE(player->IsSnapshotRequested());
    const std::vector<std::string> files = FilesWithExt(WorkFolder(), ".bmp");
    ASSERT_EQ(files.size(), 1u);
    const std::string bmp = ReadFileBytes(files[0]);
    ASSERT_EQ(bmp.size(), 54u + 320 * 240 * 3);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(U32(bmp, 18), 320u);
    EXPECT_EQ(U32(bmp, 22), 240u);
    EXPECT_EQ(U16(bmp, 28), 24u);
    // Rows are bottom-up B, G, R: the card's top left is red, its bottom right white.
    auto pixel = [&](int x, int yFromTop) {
        const size_t at = 54 + size_t(239 - yFromTop) * 320 * 3 + size_t(x) * 3;
        return std::vector<int>{uint8_t(bmp[at + 2]), uint8_t(bmp[at + 1]), uint8_t(bmp[at])};
    };
    const std::vector<int> red = pixel(40, 40), white = pixel(280, 200), blue = pixel(40, 200);
    EXPECT_GT(red[0], 170);
    EXPECT_LT(red[1], 80);
    EXPECT_LT(red[2], 80);
    EXPECT_GT(white[0], 180);
    EXPECT_GT(white[1], 180);
    EXPECT_GT(white[2], 180);
    EXPECT_LT(blue[0], 80);
    EXPECT_GT(blue[2], 170);
    // The name is the local date and time of the snapshot, without leading zeros.
    const std::string name = files[0].substr(WorkFolder().size());
    EXPECT_NE(name.find('_'), std::string::npos);
    EXPECT_EQ(name.find_first_not_of("0123456789_.bmp"), std::string::npos) << name;
}

TEST_F(DirectMedia, SnapshotStaysPendingUntilAPictureComes)
{
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    player->Capture();
    Sleep(300);
    EXPECT_TRUE(player->IsSnapshotRequested());
    EXPECT_TRUE(events.Values(7).empty());
    for (const std::string& p : CardRecording(2, 3, [](int i) { return At(i); })) ASSERT_TRUE(peer.SendPayload(0, p));
    ASSERT_TRUE(events.WaitFor(Event{7, 1}, 10000));
    EXPECT_EQ(FilesWithExt(WorkFolder(), ".bmp").size(), 1u);
}

TEST_F(DirectMedia, SnapshotIntoAFolderThatCannotBeWrittenReportsFailure)
{
    Stream(CardRecording(2, 4, [](int i) { return At(i); }));
    Ready();
    player->SetFolder((WorkFolder() + "missing\\").c_str());
    player->Capture();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(events.WaitFor(Event{7, 0}, 10000));
    EXPECT_FALSE(player->IsSnapshotRequested()) << "the request is cleared either way";
    EXPECT_NE(log.Text().find("SaveBmp cannot create"), std::string::npos);
}

TEST_F(DirectMedia, AviRecordingReadBack)
{
    Ready();
    EXPECT_FALSE(player->SaveToAVI(true)) << "not playing";
    EXPECT_TRUE(events.All().empty());
    Stream(CardRecording(2, 16, [](int i) { return At(i); }), false, 60);
    ASSERT_TRUE(player->Start(T, U));
    events.Clear();
    ASSERT_TRUE(player->SaveToAVI(true));
    ASSERT_TRUE(player->SaveToAVI(true)) << "already recording";
    EXPECT_EQ(events.All(), (std::vector<Event>{{2, 1}}));
    EXPECT_TRUE(player->IsRecording());
    ASSERT_TRUE(WaitUntil([&] { return player->DecodedPictures() >= 12; }, 15000));
    ASSERT_TRUE(player->SaveToAVI(false));
    EXPECT_EQ(events.Values(2), (std::vector<int32_t>{1, 0}));
    EXPECT_FALSE(player->IsRecording());

    const std::string path = player->GetRecordingName();
    EXPECT_EQ(path, WorkFolder() + "2012-3-1-10-0-0_2012-3-1-11-0-0_0.avi");
    const std::string avi = ReadFileBytes(path);
    ASSERT_GT(avi.size(), 1000u);
    EXPECT_EQ(avi.substr(0, 4), "RIFF");
    EXPECT_EQ(avi.substr(8, 4), "AVI ");
    EXPECT_NE(avi.find("vidsH264"), std::string::npos);
    EXPECT_GE(CountOf(avi, "00dc"), 8u) << "one sample per recorded picture";
    EXPECT_NE(avi.find("idx1"), std::string::npos) << "the index was written on close";
    EXPECT_TRUE(boxes.Get().empty());
}

TEST_F(DirectMedia, SecondRecordingOfTheSameRangeGetsTheNextNumber)
{
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(player->SaveToAVI(true));
    ASSERT_TRUE(player->SaveToAVI(false));
    ASSERT_TRUE(player->SaveToAVI(true));
    EXPECT_EQ(player->GetRecordingName(), WorkFolder() + "2012-3-1-10-0-0_2012-3-1-11-0-0_1.avi");
    ASSERT_TRUE(player->Stop());
    EXPECT_FALSE(player->IsRecording()) << "every stop ends the recording";
    EXPECT_EQ(events.Values(2), (std::vector<int32_t>{1, 0, 1, 0}));
}

TEST_F(DirectMedia, EndingARecordingThatNeverStartedStillReports)
{
    Ready();
    EXPECT_TRUE(player->SaveToAVI(false));
    EXPECT_EQ(events.All(), (std::vector<Event>{{2, 0}}));
}

TEST_F(DirectMedia, RecordingRefusedWhenTheFolderCannotBeWritten)
{
    Ready();
    player->SetFolder((WorkFolder() + "missing").c_str());
    ASSERT_TRUE(player->Start(T, U));
    events.Clear();
    EXPECT_FALSE(player->SaveToAVI(true));
    EXPECT_FALSE(player->IsRecording());
    EXPECT_TRUE(events.All().empty()) << "no report for a recording that did not start";
    EXPECT_NE(log.Text().find("StartSaveAVI cannot open"), std::string::npos);
}

TEST_F(DirectMedia, EndOfRecordingReleasesThePlayer)
{
    Stream(CardRecording(2, 6, [](int i) { return At(i); }), true);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(events.WaitFor(Event{0, 0}, 10000));
    EXPECT_TRUE(peer.EndSent(0));
    ASSERT_TRUE(WaitUntil([&] { return !player->DeliverWorkerRunning() && !player->AudioWorkerRunning(); }, 5000));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    ASSERT_TRUE(peer.WaitForClientClose(0, 5000));
    const std::vector<Event> all = events.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], (Event{2, 0}));
    EXPECT_EQ(all.back(), (Event{0, 0}));
    EXPECT_NE(log.Text().find("end of the recording"), std::string::npos);
    // The stop went out on the data thread, after the notice and before the close.
    const std::vector<std::string> sent = peer.ReceivedPayloads(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], RecordingPeer::OpenPayload(2, uint32_t(T), uint32_t(U), "cam-7"));
    EXPECT_EQ(sent[1], RecordingPeer::CtrlPayload(0, 0));
    // The manager deletes it later: one more code 0.
    player.reset();
    EXPECT_EQ(events.All().back(), (Event{0, 0}));
}

TEST_F(DirectMedia, StartAfterAnEndOfRecordingReleasePlaysAgain)
{
    Stream(CardRecording(2, 6, [](int i) { return At(i); }), true);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(events.WaitFor(Event{0, 0}, 10000));
    ASSERT_TRUE(WaitUntil([&] { return !player->DeliverWorkerRunning(); }, 5000));
    const uint32_t before = player->DecodedPictures();
    Stream(CardRecording(2, 12, [](int i) { return At(i); }));
    events.Clear();
    ASSERT_TRUE(player->Start(T, U));
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 1}, {4, 3600}, {0, 1}}));
    EXPECT_TRUE(player->DeliverWorkerRunning());
    EXPECT_TRUE(WaitUntil([&] { return player->DecodedPictures() > before; }, 10000)) << "nothing decoded after the restart";
}

TEST_F(DirectMedia, DataLinkClosedByTheServerEndsThePlaybackWithTheFailureReport)
{
    Stream(CardRecording(2, 30, [](int i) { return At(i); }), false, 100);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(peer.WaitForMediaSent(0, 2, 5000));
    events.Clear();
    peer.CloseConnection(0);
    ASSERT_TRUE(events.WaitFor(Event{0, 0}, 10000)) << "the playback stays playing";
    EXPECT_EQ(events.All(), (std::vector<Event>{{9, 6}, {2, 0}, {0, 0}}));
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_FALSE(player->IsConnected());
    EXPECT_NE(log.Text().find("closed; the playback ends"), std::string::npos);
    // A new start works.
    Stream(CardRecording(2, 6, [](int i) { return At(i); }));
    EXPECT_TRUE(player->Start(T, U));
}

// The width and height an AVI file's video stream declares, from its header and its format.
void DeclaredSize(const std::string& path, int* width, int* height, int* formatWidth, int* formatHeight)
{
    *width = *height = *formatWidth = *formatHeight = -1;
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK &&
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK) {
        AVISTREAMINFOA info;
        if (AVIStreamInfoA(stream, &info, sizeof info) == AVIERR_OK) {
            *width = info.rcFrame.right;
            *height = info.rcFrame.bottom;
        }
        BITMAPINFOHEADER format;
        LONG size = sizeof format;
        if (AVIStreamReadFormat(stream, 0, &format, &size) == AVIERR_OK) {
            *formatWidth = format.biWidth;
            *formatHeight = format.biHeight;
        }
        // The first sample decodes at the declared size.
        LONG bytes = 0;
        std::vector<uint8_t> data(200000);
        CPlayerCodecs decoder;
        if (AVIStreamRead(stream, 0, 1, data.data(), LONG(data.size()), &bytes, nullptr) != AVIERR_OK || bytes <= 0 ||
            !decoder.OpenCodecs(*formatWidth, *formatHeight) ||
            !decoder.DecodeFrame(data.data(), int(bytes), false, false))
            *formatWidth = *formatHeight = -2;
    }
    if (stream) AVIStreamRelease(stream);
    if (file) AVIFileRelease(file);
    AVIFileExit();
}

TEST_F(DirectMedia, AviDeclaresTheSizeOfItsPicturesAlsoAfterASizeChange)
{
    // 176x144 pictures (code 1), then 320x240 (code 2); the recording starts before the first one.
    std::vector<std::string> media = CardRecording(1, 12, [](int i) { return At(i); }, 25);
    for (const std::string& p : CardRecording(2, 12, [](int i) { return At(i + 12); }, 25)) media.push_back(p);
    Stream(media, false, 60);
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(player->SaveToAVI(true));
    const std::string first = player->GetRecordingName();
    ASSERT_TRUE(WaitUntil([&] { return player->DecodedPictures() >= 22; }, 15000));
    ASSERT_TRUE(player->SaveToAVI(false));
    const std::string second = player->GetRecordingName();
    ASSERT_NE(first, second) << "the new size goes on in a file of its own";
    int w, h, fw, fh;
    DeclaredSize(first, &w, &h, &fw, &fh);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    EXPECT_EQ(fw, 176);
    EXPECT_EQ(fh, 144);
    DeclaredSize(second, &w, &h, &fw, &fh);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(fw, 320);
    EXPECT_EQ(fh, 240);
    EXPECT_EQ(events.Values(2), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(boxes.Get().empty());
}

TEST_F(DirectMedia, UnitsThatCannotOpenEndDecodingButNotThePlayer)
{
    Stream(CardRecording(2, 6, [](int i) { return At(i); }));
    // The recording is coded; the library's own access text is then wrong, so its units refuse.
    SetEnvironmentVariableA(VELK_CODEC_ACCESS_ENV, "not-the-access-text");
    Ready();
    ASSERT_TRUE(player->Start(T, U));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Get().empty(); }, 10000));
    EXPECT_EQ(boxes.Get().at(0), "编码库初始化失败!");
    ASSERT_TRUE(WaitUntil([&] { return log.Text().find("units cannot be opened for 320x240") != std::string::npos; },
                          5000));
    ASSERT_TRUE(peer.WaitForMediaSent(0, 6, 5000));
    Sleep(200);
    EXPECT_EQ(player->DecodedPictures(), 0u);
    EXPECT_EQ(boxes.Get().size(), 1u) << "the worker ended at the first failure";
    EXPECT_TRUE(events.Values(7).empty());
    // Stop and release still work.
    EXPECT_TRUE(player->Stop());
    player->Release();
    EXPECT_EQ(events.All().back(), (Event{0, 0}));
    EXPECT_FALSE(player->DeliverWorkerRunning());
}

class DirectAudio : public DirectMedia, public testing::WithParamInterface<int> {};

TEST_P(DirectAudio, RecordedAudioGoesToTheEngineUnlessLiveAudioHoldsIt)
{
    const int liveAudio = GetParam();
    CAIOMgr engine;
    engine.Start(1);
    ASSERT_TRUE(engine.IsPlaying()) << "the test's null sound device plays";
    const unsigned opensBefore = engine.GetPlayOpens();
    engine.SetLiveAudio(liveAudio);
    Ready();
    player->SetAudioEngine(&engine);
    ASSERT_TRUE(player->Start(T, U));
    const uint32_t gsm = audio::MakeFormat(audio::kCodecGsm, 1, 16, 8000);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(peer.SendPayload(0, RecordingPeer::ExtAudioPayload("UABP", uint32_t(i * 200), gsm, 330, 0,
                                                                       std::string(330, char(0x55 + i)))));
    if (liveAudio == 0) {
        ASSERT_TRUE(WaitUntil([&] { return engine.GetPlayOpens() > opensBefore; }, 10000))
            << "the engine opened its device for the recording's GSM audio";
        ASSERT_TRUE(WaitUntil([&] { return player->Queues().AudioCount() == 0; }, 5000));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return player->Queues().AudioCount() == 5; }, 5000));
        Sleep(300);
        EXPECT_EQ(player->Queues().AudioCount(), 5u) << "live audio owns the engine: nothing is taken";
        EXPECT_EQ(engine.GetPlayOpens(), opensBefore);
    }
    player->Release();
    engine.Stop();
}
INSTANTIATE_TEST_SUITE_P(LiveAudio, DirectAudio, testing::Values(0, 1));

}  // namespace
