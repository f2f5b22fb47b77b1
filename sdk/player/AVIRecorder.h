// Writes an H.264 video stream into an AVI file through AVIFile, one encoded picture per sample.
// No lock of its own: the player serialises Open, AviFileWriteData and Close with its recorder
// mutex.
#pragma once
#include <windows.h>
#include <vfw.h>

class CAVIRecorder {
public:
    // The size a stream declares when Open is given none.
    static constexpr int kDefaultWidth = 352;
    static constexpr int kDefaultHeight = 288;

    CAVIRecorder();
    // Closes a recording still open, so its index is written and the file stays playable.
    virtual ~CAVIRecorder();
    CAVIRecorder(const CAVIRecorder&) = delete;
    CAVIRecorder& operator=(const CAVIRecorder&) = delete;

    // Starts AVIFile use, creates the file at path (replacing one that exists) and its video stream
    // ('vids', 'H264', 15 pictures a second) declaring width x height pictures (even, 16..4096).
    // 1 when ready; 0 when the file or the stream cannot be made (a file that cannot be created
    // also shows "creat Recorder file false"), with nothing left open. A recorder already open is
    // closed first.
    int Open(const char* path, int width = kDefaultWidth, int height = kDefaultHeight);
    // Writes one encoded picture (an Annex B access unit) as the next sample. The sample is marked
    // a key frame when it holds an IDR picture, or when it carries no start code at all. 0 on
    // success, an AVIFile error otherwise (also when nothing is open or there are no bytes).
    int AviFileWriteData(const unsigned char* bytes, int length);
    // Releases the stream and the file and ends AVIFile use; nothing when not open.
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    LONG NextSample() const { return m_nextSample; }
    // The picture size the stream declares (that of the last Open).
    int Width() const { return int(m_format.biWidth); }
    int Height() const { return int(m_format.biHeight); }

    // True when an Annex B access unit holds an IDR slice, or holds no start code (a sample of
    // unknown layout is treated as a key frame).
    static bool IsKeySample(const unsigned char* bytes, int length);

private:
    AVISTREAMINFOA m_streamInfo;
    PAVIFILE m_file = nullptr;
    PAVISTREAM m_stream = nullptr;
    LONG m_nextSample = 0;
    BITMAPINFOHEADER m_format;
};
