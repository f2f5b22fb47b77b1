// The codec part of a playback player: its decoder and encoder units, its display and the picture
// buffer, opened together for one picture size, and the BMP writer for snapshots.
//
// Locks: every call into the codec library runs under the codec lock (CodecUnit.h), taken for
// one group of calls at a time. A player that records takes its recorder mutex first and then
// calls EncodePicture (which takes the codec lock); it never waits for the recorder mutex while
// it holds the codec lock.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "CodecUnit.h"
#include "DDrawDisplay.h"

class CPlayerCodecs {
public:
    CPlayerCodecs();
    ~CPlayerCodecs();
    CPlayerCodecs(const CPlayerCodecs&) = delete;
    CPlayerCodecs& operator=(const CPlayerCodecs&) = delete;

    // Largest side accepted for the units and the picture buffer.
    static constexpr int kMaxSide = 4096;

    // Window the display draws into (may be null: the display then only keeps pictures).
    void SetWindow(HWND window) { m_window = window; }

    // Opens a decoder unit (releasing one still open), gives it the size and sets it up, under the
    // codec lock. True when the unit opened and is ready; a unit that opened but could not be set
    // up stays held so that CloseDecoder releases it.
    bool OpenDecoder(int width, int height);
    // Releases the decoder unit under the codec lock and forgets it; nothing when none is open.
    void CloseDecoder();
    // Opens an encoder unit (releasing one still open) with the size, key-frame rate 20, bitrate
    // 10000 and QP 22, and sets it up, under the codec lock. True when ready.
    bool OpenEncoder(int width, int height);
    void CloseEncoder();

    // Display, encoder, decoder and picture buffer for width x height, in this order, stopping at
    // the first failure with its message box; true when all four are ready. What opened before a
    // failure stays open: call CloseCodecs before the next attempt.
    bool OpenCodecs(int width, int height);
    // Frees the picture buffer, releases the display, the decoder and the encoder.
    void CloseCodecs();

    // Decodes one frame into the picture buffer with the sender's flip and U/V-swap settings,
    // under the codec lock. True when a picture came out.
    bool DecodeFrame(const uint8_t* data, int length, bool flip, bool swapUV);
    // Encodes the picture buffer (bottom-up B, G, R) into output, which must hold at least
    // BRANNOCK_MAX_ENCODED_BYTES, under the codec lock. The encoded length, or 0 when nothing was
    // written. keyFrame, when given, is set to whether the picture was coded as a key frame.
    int EncodePicture(uint8_t* output, int capacity, bool* keyFrame = nullptr);

    // Writes a picture of width x height pixels at bitsPerPixel (24 or 32) as a BMP file, replacing
    // an existing file. Rows are written as given (bottom-up) and padded to four bytes as the
    // format requires. False, with a log line, for bad arguments, a file that cannot be created or
    // a write that fails (the incomplete file is removed then).
    static bool SaveBmp(const uint8_t* picture, int width, int height, int bitsPerPixel, const char* fileName);

    int32_t Decoder() const { return m_decoder.Handle(); }
    int32_t Encoder() const { return m_encoder.Handle(); }
    uint8_t* Picture() { return m_picture.empty() ? nullptr : m_picture.data(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    CDDrawDisplay& Display() { return m_display; }

private:
    // Lets go of the unit's earlier one, then opens and sets up a new one for the size.
    bool OpenUnit(CodecUnit& unit, int width, int height);

    HWND m_window = nullptr;
    CDDrawDisplay m_display;
    std::vector<uint8_t> m_picture;
    int m_width = 0;
    int m_height = 0;
    CodecUnit m_decoder;
    CodecUnit m_encoder;
};
