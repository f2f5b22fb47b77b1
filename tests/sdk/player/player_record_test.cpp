// AVI recordings written by CAVIRecorder, read back through AVIFile and decoded again.
#include <gtest/gtest.h>

#include <windows.h>
#include <vfw.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "AVIRecorder.h"
#include "PlayerCodecs.h"
#include "player_test_util.h"

using namespace playertest;

namespace {

const DWORD kH264 = mmioFOURCC('H', '2', '6', '4');

struct Sample {
    std::vector<uint8_t> bytes;
    bool key;
};

// Encodes `frames` scene pictures at width x height with a player's encoder unit, writes them
// into the recorder and returns what was written, with the encoder's key-frame marks.
std::vector<Sample> RecordScene(CAVIRecorder& recorder, int width, int height, int frames, std::vector<Picture>& sources)
{
    std::vector<Sample> written;
    CPlayerCodecs codecs;
    if (!codecs.OpenCodecs(width, height)) return written;
    std::vector<uint8_t> out(146000);
    for (int t = 0; t < frames; ++t) {
        Picture src = ScenePicture(width, height, t);
        std::memcpy(codecs.Picture(), src.data(), src.size());
        bool key = false;
        int n = codecs.EncodePicture(out.data(), int(out.size()), &key);
        if (n <= 0) continue;
        EXPECT_EQ(recorder.AviFileWriteData(out.data(), n), 0) << "picture " << t;
        written.push_back(Sample{std::vector<uint8_t>(out.begin(), out.begin() + n), key});
        sources.push_back(src);
    }
    return written;
}

// An AVI file opened for reading with its first video stream.
struct AviReader {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    explicit AviReader(const std::string& path)
    {
        AVIFileInit();
        if (AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) file = nullptr;
        if (file && AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) stream = nullptr;
    }
    ~AviReader()
    {
        if (stream) AVIStreamRelease(stream);
        if (file) AVIFileRelease(file);
        AVIFileExit();
    }
    std::vector<uint8_t> Read(LONG sample)
    {
        LONG bytes = 0;
        if (AVIStreamRead(stream, sample, 1, nullptr, 0, &bytes, nullptr) != AVIERR_OK || bytes <= 0) return {};
        std::vector<uint8_t> data(static_cast<size_t>(bytes));
        LONG got = 0;
        if (AVIStreamRead(stream, sample, 1, data.data(), bytes, &got, nullptr) != AVIERR_OK) return {};
        data.resize(size_t(got));
        return data;
    }
};

struct RecordCase {
    int pictureWidth, pictureHeight;  // size of the encoder unit
    bool giveSize;                    // Open is told the size (otherwise the stream's default)
    int declaredWidth, declaredHeight;
};

class AviRoundTripTest : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override { SetCodecAccess(); }
};

TEST_P(AviRoundTripTest, StreamHeaderFramesAndPicturesReadBack)
{
    const RecordCase c = GetParam();
    const int kFrames = 30;
    std::string path = WorkFolder() + "rec.avi";
    std::vector<Picture> sources;
    std::vector<Sample> written;
    {
        CAVIRecorder recorder;
        ASSERT_EQ(c.giveSize ? recorder.Open(path.c_str(), c.pictureWidth, c.pictureHeight) : recorder.Open(path.c_str()),
                  1);
        written = RecordScene(recorder, c.pictureWidth, c.pictureHeight, kFrames, sources);
        EXPECT_EQ(recorder.NextSample(), LONG(written.size()));
        recorder.Close();
    }
    ASSERT_EQ(written.size(), size_t(kFrames));

    // The file's RIFF form, read as bytes.
    std::string raw = ReadFileBytes(path);
    ASSERT_GT(raw.size(), 12u);
    EXPECT_EQ(raw.substr(0, 4), "RIFF");
    EXPECT_EQ(raw.substr(8, 4), "AVI ");

    AviReader avi(path);
    ASSERT_NE(avi.file, nullptr);
    ASSERT_NE(avi.stream, nullptr);
    AVISTREAMINFOA info;
    ASSERT_EQ(AVIStreamInfoA(avi.stream, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.fccHandler, kH264);
    EXPECT_EQ(info.dwScale, 1u);
    EXPECT_EQ(info.dwRate, 15u);
    EXPECT_EQ(info.rcFrame.left, 0);
    EXPECT_EQ(info.rcFrame.top, 0);
    EXPECT_EQ(info.rcFrame.right, c.declaredWidth);
    EXPECT_EQ(info.rcFrame.bottom, c.declaredHeight);
    EXPECT_EQ(AVIStreamLength(avi.stream), LONG(kFrames));

    BITMAPINFOHEADER format;
    LONG formatSize = sizeof format;
    std::memset(&format, 0, sizeof format);
    ASSERT_EQ(AVIStreamReadFormat(avi.stream, 0, &format, &formatSize), AVIERR_OK);
    EXPECT_EQ(formatSize, 40);
    EXPECT_EQ(format.biWidth, c.declaredWidth);
    EXPECT_EQ(format.biHeight, c.declaredHeight);
    EXPECT_EQ(format.biPlanes, 1);
    EXPECT_EQ(format.biBitCount, 12);
    EXPECT_EQ(format.biCompression, kH264);
    EXPECT_EQ(format.biSizeImage, DWORD(c.declaredWidth) * c.declaredHeight * 12 / 8);

    // Every sample comes back byte for byte; key-frame marks follow the encoder's key frames.
    int keys = 0;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> data = avi.Read(i);
        ASSERT_EQ(data, written[i].bytes) << "sample " << i;
        bool marked = AVIStreamFindSample(avi.stream, i, FIND_KEY | FIND_PREV) == i;
        EXPECT_EQ(marked, written[i].key) << "sample " << i;
        keys += marked;
    }
    EXPECT_TRUE(written[0].key);
    EXPECT_GE(keys, 2);  // key frames at least every 20 pictures
    EXPECT_LT(keys, kFrames);

    // Decoded again through a decoder unit: the pictures that were recorded.
    CPlayerCodecs decoder;
    ASSERT_TRUE(decoder.OpenCodecs(c.pictureWidth, c.pictureHeight));
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> data = avi.Read(i);
        ASSERT_TRUE(decoder.DecodeFrame(data.data(), int(data.size()), false, false)) << "sample " << i;
        Picture back(decoder.Picture(), decoder.Picture() + sources[i].size());
        EXPECT_GT(Psnr(back, sources[i]), 32.0) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PlayerSizes, AviRoundTripTest,
                         ::testing::Values(RecordCase{352, 288, false, 352, 288},
                                           // Told nothing, the stream declares the default size.
                                           RecordCase{704, 576, false, 352, 288},
                                           RecordCase{704, 576, true, 704, 576},
                                           RecordCase{176, 144, true, 176, 144}),
                         [](const ::testing::TestParamInfo<RecordCase>& i) {
                             return std::to_string(i.param.pictureWidth) + "x" + std::to_string(i.param.pictureHeight) +
                                    (i.param.giveSize ? "Declared" : "Default");
                         });

TEST(PlayerAviRecorder, DestroyedWhileOpenStillLeavesAPlayableFile)
{
    SetCodecAccess();
    std::string path = WorkFolder() + "left-open.avi";
    std::vector<Picture> sources;
    auto recorder = std::make_unique<CAVIRecorder>();
    ASSERT_EQ(recorder->Open(path.c_str()), 1);
    std::vector<Sample> written = RecordScene(*recorder, 352, 288, 5, sources);
    ASSERT_EQ(written.size(), 5u);
    recorder.reset();

    AviReader avi(path);
    ASSERT_NE(avi.stream, nullptr);
    EXPECT_EQ(AVIStreamLength(avi.stream), 5);
    EXPECT_EQ(avi.Read(4), written[4].bytes);
}

TEST(PlayerAviRecorder, ReopeningAFileReplacesTheEarlierRecording)
{
    SetCodecAccess();
    std::string path = WorkFolder() + "again.avi";
    std::vector<Picture> sources;
    CAVIRecorder recorder;
    ASSERT_EQ(recorder.Open(path.c_str()), 1);
    ASSERT_EQ(RecordScene(recorder, 352, 288, 6, sources).size(), 6u);
    ASSERT_EQ(recorder.Open(path.c_str()), 1);  // closes the first recording
    EXPECT_EQ(recorder.NextSample(), 0);
    ASSERT_EQ(RecordScene(recorder, 352, 288, 2, sources).size(), 2u);
    recorder.Close();
    recorder.Close();  // a second close does nothing
    AviReader avi(path);
    ASSERT_NE(avi.stream, nullptr);
    EXPECT_EQ(AVIStreamLength(avi.stream), 2);
}

TEST(PlayerAviRecorder, UnwritableFolderFailsWithMessageAndLogLine)
{
    MessageBoxes boxes;
    LogCapture log;
    std::string path = WorkFolder() + "no-such-folder\\rec.avi";
    CAVIRecorder recorder;
    EXPECT_EQ(recorder.Open(path.c_str()), 0);
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_EQ(boxes.Get(), std::vector<std::string>{"creat Recorder file false"});
    EXPECT_NE(log.Text().find("CAVIRecorder::Open cannot create " + path), std::string::npos) << log.Text();
    EXPECT_FALSE(FileExists(path));
    const unsigned char data[] = {0, 0, 0, 1, 0x65, 0x88};
    EXPECT_NE(recorder.AviFileWriteData(data, sizeof data), 0);
    EXPECT_NE(log.Text().find("AviFileWriteData no recording open"), std::string::npos);
}

struct BadOpen {
    const char* name;
    bool noPath;
    int width, height;
    const char* logged;
};

class AviBadOpenTest : public ::testing::TestWithParam<BadOpen> {};

TEST_P(AviBadOpenTest, RefusedWithoutCreatingAFile)
{
    const BadOpen c = GetParam();
    MessageBoxes boxes;
    LogCapture log;
    std::string path = WorkFolder() + "bad.avi";
    CAVIRecorder recorder;
    EXPECT_EQ(recorder.Open(c.noPath ? "" : path.c_str(), c.width, c.height), 0);
    EXPECT_FALSE(recorder.IsOpen());
    EXPECT_FALSE(FileExists(path));
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    EXPECT_TRUE(boxes.Get().empty());
}

INSTANTIATE_TEST_SUITE_P(PlayerCases, AviBadOpenTest,
                         ::testing::Values(BadOpen{"NoPath", true, 352, 288, "CAVIRecorder::Open no file name"},
                                           BadOpen{"ZeroSize", false, 0, 0, "bad picture size 0x0"},
                                           BadOpen{"OddSize", false, 353, 288, "bad picture size 353x288"},
                                           BadOpen{"HugeSize", false, 352, 9000, "bad picture size 352x9000"}),
                         [](const ::testing::TestParamInfo<BadOpen>& i) { return std::string(i.param.name); });

TEST(PlayerAviRecorder, EmptyWritesAreRefusedAndLeaveTheIndex)
{
    LogCapture log;
    std::string path = WorkFolder() + "empty.avi";
    CAVIRecorder recorder;
    ASSERT_EQ(recorder.Open(path.c_str()), 1);
    const unsigned char data[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    EXPECT_NE(recorder.AviFileWriteData(nullptr, 7), 0);
    EXPECT_NE(recorder.AviFileWriteData(data, 0), 0);
    EXPECT_NE(recorder.AviFileWriteData(data, -3), 0);
    EXPECT_EQ(recorder.NextSample(), 0);
    EXPECT_NE(log.Text().find("AviFileWriteData no data (0 bytes)"), std::string::npos);
    EXPECT_EQ(recorder.AviFileWriteData(data, sizeof data), 0);
    EXPECT_EQ(recorder.NextSample(), 1);
    recorder.Close();
    AviReader avi(path);
    ASSERT_NE(avi.stream, nullptr);
    EXPECT_EQ(AVIStreamLength(avi.stream), 1);
    EXPECT_EQ(avi.Read(0), std::vector<uint8_t>(data, data + sizeof data));
}

struct KeyCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool key;
};

class KeySampleTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeySampleTest, MarksIdrAccessUnits)
{
    const KeyCase& c = GetParam();
    EXPECT_EQ(CAVIRecorder::IsKeySample(c.bytes.data(), int(c.bytes.size())), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    PlayerCases, KeySampleTest,
    ::testing::Values(KeyCase{"ParameterSetsAndIdr", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9}, true},
                      KeyCase{"ShortStartCodeIdr", {0, 0, 1, 0x65, 0x88}, true},
                      KeyCase{"NonIdrSlice", {0, 0, 0, 1, 0x41, 0x9a, 0x22}, false},
                      KeyCase{"SeiThenSlice", {0, 0, 0, 1, 0x06, 5, 0, 0, 0, 1, 0x21, 7}, false},
                      KeyCase{"NoStartCode", {0x12, 0x34, 0x56, 0x78}, true}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

}  // namespace
