// The waveIn and waveOut wrappers on the file-backed ALSA devices: what CAudioPlay writes
// arrives byte for byte in the playback file, and CAudioRec's blocks carry capture.raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WaveDevice.h"
#include "audio_test_util.h"

using namespace audiotest;

namespace {

// Makes sure the calling thread has a message queue, so it can be a CALLBACK_THREAD target.
void EnsureQueue()
{
    MSG msg;
    // Windows creates the queue of a thread at its first call of such a function. PM_NOREMOVE
    // leaves a message that is already there in place.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

// Waits up to timeoutMs for a thread message of the given kind; its lParam, or 0.
LPARAM WaitMessage(UINT message, DWORD timeoutMs = 10000)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        MSG msg;
        // Messages of other kinds are removed and lost. The first match returns at once, so later
        // ones stay queued for the next call.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == message) return msg.lParam;
        Sleep(2);
    }
    return 0;
}

}  // namespace

TEST(WaveOut, DefaultFormatIs22050HzMono16Bit)
{
    CWaveOut out;
    // Without a format the wrapper picks its own, which the name of the playback file confirms at
    // the end.
    ASSERT_TRUE(out.Open(nullptr, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(out.GetLastResult(), MMSYSERR_NOERROR);
    EXPECT_TRUE(out.IsOpen());
    WAVEHDR h = {};
    std::vector<int16_t> pcm = Tone(1000, 2205, 8000, 0, 22050);
    h.lpData = reinterpret_cast<char*>(pcm.data());
    h.dwBufferLength = DWORD(pcm.size() * 2);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out.GetHandle(), &h, sizeof h));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out.GetHandle(), &h, sizeof h));
    // CALLBACK_NULL gives no notice, so the done flag is polled, for up to about 5 seconds. The
    // header and the samples belong to the device until then and may not be unprepared earlier.
    for (int i = 0; i < 1000 && !(h.dwFlags & WHDR_DONE); ++i) Sleep(5);
    waveOutUnprepareHeader(out.GetHandle(), &h, sizeof h);
    EXPECT_TRUE(out.Close());
    EXPECT_FALSE(out.IsOpen());
    // Read after Close, when the file is complete.
    ExpectSameBytes(ReadFileBytes("play_22050_1_16.raw"), ToBytes(pcm));
}

TEST(AudioPlay, PlayedBytesReachTheDeviceUnchanged)
{
    EnsureQueue();
    CAudioPlay play;
    const WAVEFORMATEX f = MakePcmFormat(8000);
    EXPECT_EQ(f.nBlockAlign, 2);
    // 8,000 samples per second of 2 bytes each.
    EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
    ASSERT_TRUE(play.Open(&f, GetCurrentThreadId(), 0, CALLBACK_THREAD));
    const std::vector<int16_t> a = Tone(440, 1600), b = Tone(880, 1440);
    ASSERT_TRUE(play.Play(a.data(), DWORD(a.size() * 2)));
    ASSERT_TRUE(play.Play(b.data(), DWORD(b.size() * 2)));
    // Holds even if the device has already finished a block, because a block counts as outstanding
    // until this thread passes its message to Done.
    EXPECT_EQ(play.GetOutstanding(), 2u);
    for (int i = 0; i < 2; ++i) {
        WAVEHDR* done = reinterpret_cast<WAVEHDR*>(WaitMessage(MM_WOM_DONE));
        ASSERT_NE(done, nullptr);
        EXPECT_TRUE(play.Done(done));
        // The pointer now names a freed block, so Done must refuse it by its address, without
        // reading through it.
        EXPECT_FALSE(play.Done(done)) << "a block is freed once";
    }
    EXPECT_EQ(play.GetOutstanding(), 0u);
    EXPECT_FALSE(play.Play(nullptr, 10));
    EXPECT_FALSE(play.Play(a.data(), 0));
    EXPECT_TRUE(play.Close());
    ExpectSameBytes(ReadFileBytes("play_8000_1_16.raw"), ToBytes(a) + ToBytes(b));
}

TEST(AudioPlay, CloseFreesBlocksStillWritten)
{
    EnsureQueue();
    CAudioPlay play;
    ASSERT_TRUE(play.Open(nullptr, GetCurrentThreadId(), 0, CALLBACK_THREAD));
    // With the device paused, all four blocks are still outstanding when Close is called.
    ASSERT_TRUE(waveOutPause(play.GetHandle()) == MMSYSERR_NOERROR);  // nothing returns by itself
    const std::vector<int16_t> a = Tone(500, 8000);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(play.Play(a.data(), DWORD(a.size() * 2)));
    EXPECT_EQ(play.GetOutstanding(), 4u);
    EXPECT_TRUE(play.Close());
    EXPECT_EQ(play.GetOutstanding(), 0u);
    // The reset's MM_WOM_DONE messages name blocks that are gone: they are refused.
    MSG msg;
    int stale = 0;
    // Goes on for about 100 ms because the messages may arrive late, and it empties this thread's
    // queue as well.
    for (int i = 0; i < 50; ++i) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == MM_WOM_DONE) {
                ++stale;
                EXPECT_FALSE(play.Done(reinterpret_cast<WAVEHDR*>(msg.lParam)));
            }
        Sleep(2);
    }
    EXPECT_FALSE(play.Play(a.data(), 2)) << "closed";
}

TEST(AudioRec, BlocksCarryTheCapturedAudioInOrder)
{
    EnsureQueue();
    // The file has to be there before Open, since the capture device reads it.
    ASSERT_TRUE(PrepareCapture(600, 10));
    const std::string source = ReadFileBytes("capture.raw");
    CAudioRec rec;
    ASSERT_TRUE(rec.Open(nullptr, GetCurrentThreadId(), 0, CALLBACK_THREAD));
    ASSERT_TRUE(rec.Start(2880));
    EXPECT_EQ(rec.GetBlockBytes(), 2880u);
    std::string got;
    // 15 blocks of 2880 bytes are 43,200 bytes, well within the 160,000 bytes of the ten-second
    // file.
    for (int i = 0; i < 15; ++i) {
        WAVEHDR* block = reinterpret_cast<WAVEHDR*>(WaitMessage(MM_WIM_DATA));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(rec.Owns(block));
        EXPECT_EQ(block->dwBytesRecorded, 2880u);
        // The audio is copied before the block is handed back: once requeued, the device may
        // overwrite the buffer at any time. Unprepare has to come before Requeue.
        got.append(block->lpData, block->dwBytesRecorded);
        ASSERT_TRUE(rec.Unprepare(block));
        ASSERT_TRUE(rec.Requeue(block));
    }
    rec.Stop();
    EXPECT_TRUE(rec.Close());
    ASSERT_EQ(got.size(), 15u * 2880);
    ExpectSameBytes(got, source.substr(0, got.size()));
    WAVEHDR foreign = {};
    // A header that the recorder did not create must be refused, here even after the recorder is
    // closed.
    EXPECT_FALSE(rec.Owns(&foreign));
}

TEST(AudioRec, WithoutAMicrophoneOpenFails)
{
    // No capture.raw: the capture device cannot be opened.
    CAudioRec rec;
    // The case before this one writes capture.raw, so this one relies on a working directory
    // without that file.
    EXPECT_FALSE(rec.Open(nullptr, 0, 0, CALLBACK_NULL));
    EXPECT_NE(rec.GetLastResult(), MMSYSERR_NOERROR);
    EXPECT_FALSE(rec.IsOpen());
    // Start after a failed Open has to return false and not use the missing device.
    EXPECT_FALSE(rec.Start(2880));
    // Playback is unaffected.
    CWaveOut out;
    EXPECT_TRUE(out.Open(nullptr, 0, 0, CALLBACK_NULL));
}
