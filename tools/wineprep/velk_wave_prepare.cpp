// Opens and closes every wave device of a new Wine prefix once, alone. Wine registers its sound
// devices in the prefix's registry on their first use; programs that start at the same time in
// a new prefix each register the same device under a name of their own, and a program that got
// the name marked as absent cannot open the device for as long as it runs. tools/wine-run.sh
// runs this before any test program, so the devices are registered exactly once.
// Exit code: 0 when every listed device opened and closed, 1 otherwise.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

int main()
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 16000;
    int failed = 0;
    const UINT outs = waveOutGetNumDevs(), ins = waveInGetNumDevs();
    for (UINT i = 0; i < outs; ++i) {
        HWAVEOUT h = nullptr;
        const MMRESULT r = waveOutOpen(&h, i, &f, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) waveOutClose(h);
        else ++failed, std::fprintf(stderr, "velk_wave_prepare: waveOutOpen(%u) gave %u\n", i, r);
    }
    for (UINT i = 0; i < ins; ++i) {
        HWAVEIN h = nullptr;
        const MMRESULT r = waveInOpen(&h, i, &f, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) waveInClose(h);
        else ++failed, std::fprintf(stderr, "velk_wave_prepare: waveInOpen(%u) gave %u\n", i, r);
    }
    std::printf("velk_wave_prepare: %u playback and %u capture devices\n", outs, ins);
    return failed ? 1 : 0;
}
