/* Brannock.dll: H.264 codec units.
 *
 * Calling convention: every function is __stdcall (BRANNOCK_API) and is exported under its
 * undecorated name. All integers are 32-bit; unit handles are opaque non-zero 32-bit values.
 *
 * Kinds: BRANNOCK_KIND_DECODER (1) decodes H.264 into 24-bit pictures, BRANNOCK_KIND_ENCODER (0)
 * encodes 24-bit pictures into H.264. A function given a handle of the other kind, an unknown
 * handle or a bad argument returns 0 and changes nothing. Each unit serialises its own calls, so
 * units may be used from several threads.
 *
 * Access text. X264UnitOpen accepts a unit only when the text it is given equals, byte for byte
 * and with the given length (no terminating zero counted), the value of the environment variable
 * BRANNOCK_ACCESS_TEXT of the process at the time of the call, taken in the ANSI code page (at
 * most 1024 characters). The deployment sets that variable; there is no built-in value: while it
 * is unset or empty every unit is refused.
 *
 * Pictures are width x height pixels of 3 bytes, rows packed without padding, so a picture is
 * exactly width * height * 3 bytes.
 *
 * Decoder units. InitUnit needs the size (1..4096 each way). Decode takes one complete access
 * unit in Annex B form (start codes) per call and writes the picture, scaled to the unit's size
 * when the stream's coded size differs, as a bottom-up DIB: rows from the bottom of the picture
 * to its top, pixels in B, G, R byte order. It returns 0 and writes nothing when no picture came
 * out: parameter sets only, a picture whose references are missing (no key frame yet), data that
 * does not decode cleanly, or an unready unit.
 *   SetBFlip(1, unit, 1): the sender's pictures are stored upside down; they are turned upright.
 *   SetUnitFilpUV(1, unit, 1): the sender's chroma planes are swapped (V before U); they are
 *   swapped back. With both at 0 (their value after X264UnitOpen) a standard stream comes out
 *   upright with its colours.
 *
 * Encoder units. InitUnit needs an even size (16..4096 each way). Encode takes one picture and
 * writes one access unit in Annex B form (every key frame carries its parameter sets) and returns
 * its length, at most BRANNOCK_MAX_ENCODED_BYTES. A picture whose coded form would be longer is
 * not written: Encode returns 0 and the next picture is coded as a key frame, so the stream stays
 * decodable. The fourth argument, when not null, is set to 1 for a key frame and 0 otherwise;
 * the last three arguments are reserved and ignored.
 *   SetBFlip(0, unit, 1): input rows run bottom-up (DIB order); 0: top-down.
 *   SetUnitFilpUV(0, unit, 1): input pixels are B, G, R; 0: R, G, B.
 *   Both are 1 after X264UnitOpen, so a bottom-up BGR DIB needs no setting. The stream itself is
 *   always a standard upright stream, which a decoder unit with both settings 0 shows as it was.
 *   SetUnitKeyFrameRate: at most that many pictures from one key frame to the next (1..1000;
 *     25 when not set).
 *   SetUnitQPConstant: the quality level on the H.264 quantiser scale (0..51): coded as x264's
 *     constant rate factor of that value, so pictures get about the quality of that quantiser
 *     while the rate ceiling allows; 0 (also when not set) leaves quality to the bitrate.
 *   SetUnitBitrate: kbit/s (1..25000), the ceiling of the rate at 25 pictures a second; 10000
 *     when not set. With a quality level the stream takes what that level needs up to the
 *     ceiling; without one it aims at the ceiling. The rate buffer is at most 1000 kbit, which
 *     keeps single pictures well below BRANNOCK_MAX_ENCODED_BYTES.
 *   The settings take effect at the next InitUnit.
 *
 * The process's users of the codec hold the lock library's lock around every call (see the
 * counting functions at the end).
 *
 * ReleaseUnit frees what InitUnit set up; the unit keeps its handle and settings and may be given
 * a new size and set up again. Units are never closed: a released unit holds no codec, only its
 * settings (a few dozen bytes); a process can open at most 4194304 units.
 */
#ifndef BRANNOCK_H
#define BRANNOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRANNOCK_API __stdcall

#ifdef BRANNOCK_BUILD
#define BRANNOCK_DECL
#else
#define BRANNOCK_DECL __declspec(dllimport)
#endif

#define BRANNOCK_KIND_ENCODER 0
#define BRANNOCK_KIND_DECODER 1

/* The longest access unit that Encode writes; output buffers of this size are always enough. */
#define BRANNOCK_MAX_ENCODED_BYTES 146000

/* Name of the environment variable that holds the access text. */
#define BRANNOCK_ACCESS_VARIABLE "BRANNOCK_ACCESS_TEXT"

/* A new unit of the kind, or 0 (wrong access text, unknown kind, no memory). */
BRANNOCK_DECL int32_t BRANNOCK_API X264UnitOpen(int32_t kind, const char* accessText, int32_t length);
/* 1 when stored, 0 otherwise. */
BRANNOCK_DECL int32_t BRANNOCK_API SetUnitWidth(int32_t kind, int32_t unit, int32_t width);
BRANNOCK_DECL int32_t BRANNOCK_API SetUnitHeight(int32_t kind, int32_t unit, int32_t height);
/* Encoder units only; 1 when stored, 0 otherwise. */
BRANNOCK_DECL int32_t BRANNOCK_API SetUnitKeyFrameRate(int32_t unit, int32_t pictures);
BRANNOCK_DECL int32_t BRANNOCK_API SetUnitBitrate(int32_t unit, int32_t kbitPerSecond);
BRANNOCK_DECL int32_t BRANNOCK_API SetUnitQPConstant(int32_t unit, int32_t qp);
/* 1 when the unit is ready for the size set, 0 otherwise (the unit is then not ready). */
BRANNOCK_DECL int32_t BRANNOCK_API InitUnit(int32_t kind, int32_t unit);
/* 1 when stored (0 or 1; any non-zero value counts as 1), 0 otherwise. */
BRANNOCK_DECL int32_t BRANNOCK_API SetBFlip(int32_t kind, int32_t unit, int32_t flip);
BRANNOCK_DECL int32_t BRANNOCK_API SetUnitFilpUV(int32_t kind, int32_t unit, int32_t swap);
/* 1 when a picture of width * height * 3 bytes was written to picture, 0 when none was. */
BRANNOCK_DECL int32_t BRANNOCK_API Decode(int32_t unit, const uint8_t* data, int32_t length, uint8_t* picture);
/* Bytes written to output (1..BRANNOCK_MAX_ENCODED_BYTES), or 0 when nothing was written. */
BRANNOCK_DECL int32_t BRANNOCK_API Encode(int32_t unit, const uint8_t* picture, uint8_t* output, int32_t* keyFrame,
                                          int32_t reserved1, int32_t reserved2, int32_t reserved3);
/* 1 when the unit exists and is now released (also when it was not set up), 0 otherwise. */
BRANNOCK_DECL int32_t BRANNOCK_API ReleaseUnit(int32_t kind, int32_t unit);

/* Ours, for checks. Every call of the functions above asks the lock library (Fennick.dll, when
 * the process has loaded it) whether the calling thread holds the process's codec lock; calls
 * made without it are counted. BrannockUnlockedCalls gives the count since the library was
 * loaded, BrannockFirstUnlockedCall the name of the first such function ("" while none). */
BRANNOCK_DECL int32_t BRANNOCK_API BrannockUnlockedCalls(void);
BRANNOCK_DECL const char* BRANNOCK_API BrannockFirstUnlockedCall(void);
/* Ours, for checks: the units of the kind that X264UnitOpen has opened since the library was
 * loaded (all of them live until the process ends); 0 for an unknown kind. */
BRANNOCK_DECL int32_t BRANNOCK_API BrannockOpenedUnits(int32_t kind);

#ifdef __cplusplus
}
#endif

#endif
