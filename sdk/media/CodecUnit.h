// One codec unit of the codec library (Brannock.dll), opened with the deployment's access text,
// used and released under the process's codec lock (the lock library's, Fennick.dll). The live
// decoder and the playback players hold their units through this class only.
//
// Locks: every call into the codec library runs under the codec lock; each method of CodecUnit
// takes it for its own group of calls, and CodecLock lets a caller make several methods one
// group (the lock may be taken again by the thread that holds it). The codec lock is the
// innermost lock of the library: it may be taken while a view's source lock or a player's
// recorder mutex is held, and no other lock is waited for, no log line written and no message
// box shown while it is held.
//
// The codec has no way to close a unit and a process can open only so many: a released unit
// keeps its handle and settings and can be set up again; one that is let go of (Reset) stays in
// the library unused until the process ends.
//
// A CodecUnit is not itself synchronised: its owner calls it under its own lock or from one
// thread.
#pragma once

#include <cstdint>

// Holds the process's codec lock for one group of codec calls.
class CodecLock {
public:
    CodecLock();
    ~CodecLock();
    CodecLock(const CodecLock&) = delete;
    CodecLock& operator=(const CodecLock&) = delete;
};

class CodecUnit {
public:
    // The codec library's kinds of unit.
    enum Kind { kEncoder = 0, kDecoder = 1 };

    // What Open came to.
    enum OpenResult {
        kOpened,        // a unit is held: opened now, or the one held before
        kNoAccessText,  // refused: the deployment has set no access text
        kRefused,       // refused: the codec library did not accept the text (or had no memory)
    };

    // Encoder settings, given to the unit before it is set up.
    struct EncoderSettings {
        int32_t keyFrameRate;  // at most that many pictures from one key frame to the next
        int32_t bitrate;       // kbit/s
        int32_t qp;            // quality level on the H.264 quantiser scale
    };

    explicit CodecUnit(Kind kind);
    // Releases the unit when one is held.
    ~CodecUnit();
    CodecUnit(const CodecUnit&) = delete;
    CodecUnit& operator=(const CodecUnit&) = delete;

    // Opens a unit of the kind with the deployment's access text (read at this call and wiped
    // from memory after it), unless one is held already: that one is kept and kOpened returned.
    OpenResult Open();
    // Gives the held unit the size (and an encoder its settings) and sets it up. True when the
    // unit is ready; false when none is held or the library refused the size.
    bool SetUp(int32_t width, int32_t height, const EncoderSettings* settings = nullptr);
    // Decoder: decodes one access unit into picture (width x height x 3 bytes of the size set
    // up) with the sender's flip and U/V-swap settings. True when a picture was written.
    bool Decode(const uint8_t* data, int32_t length, uint8_t* picture, bool flip, bool swapUV);
    // Encoder: codes picture (input rows bottom-up when bottomUp, pixels B, G, R when bgr) into
    // output, which holds at least BRANNOCK_MAX_ENCODED_BYTES. The encoded length, or 0 when
    // nothing was written; keyFrame, when given, is set to 1 for a key frame and 0 otherwise.
    int32_t Encode(const uint8_t* picture, uint8_t* output, int32_t* keyFrame, bool bottomUp, bool bgr);
    // Frees what SetUp set up; the unit stays held for a later SetUp. Nothing when none is held.
    void Release();
    // Releases the unit and lets go of it: the next Open opens a new one.
    void Reset();

    bool Held() const { return m_unit != 0; }
    int32_t Handle() const { return m_unit; }
    Kind UnitKind() const { return m_kind; }

private:
    const Kind m_kind;
    int32_t m_unit = 0;
};
