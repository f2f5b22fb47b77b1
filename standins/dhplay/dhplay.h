/* dhplay.dll: player library of the DVR's stream (our build: libavcodec's H.264 decoder and
 * libswscale).
 *
 * Calling convention: every function is __stdcall (DHPLAY_API), exported under its undecorated
 * name at a fixed ordinal (dhplay.def); callers bind by ordinal. Functions return non-zero on
 * success and 0 on failure (a bad or unused port included). No function shows UI.
 *
 * A port is taken with PLAY_GetFreePort and given back with DhPlayReleasePort. In stream mode
 * (PLAY_SetStreamOpenMode 0, before PLAY_OpenStream) the port takes the DVR's stream (blocks of
 * DvrStream.h, cut anywhere: the player finds the block boundaries itself and skips bytes that
 * are not part of a valid block, or whose block could never fit its buffer) through
 * DhPlayInputData into a buffer of the size given to PLAY_OpenStream; input that does not fit
 * is refused (0) and may be offered again. PLAY_Play starts a decoding thread of the port: each
 * complete H.264 picture is decoded and, when the decode-callback stream (PlayM4_SetDecCBStream)
 * includes video, handed to the decode callback (PLAY_SetDecCallBackEx) as a tightly packed I420
 * picture (type DHPLAY_PIC_I420: the Y plane, then U, then V; width x height x 3 / 2 bytes for
 * even sizes) with a DHPLAY_FRAME_INFO. The encode-type callback is told when the picture size
 * changes after the first picture. After DhPlayStop returns no decode callback runs or starts
 * (unless it was called from inside that callback).
 * Only null windows are supported: the player does not draw.
 *
 * Test seam (environment, read at each call): DHPLAY_TRACE=<file> appends one line per call
 * (DhPlayStop adds the port's counts since its stream was opened: complete blocks taken, bytes
 * skipped, input calls refused for a full buffer).
 */
#ifndef DHPLAY_H
#define DHPLAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHPLAY_API __stdcall

#ifdef DHPLAY_BUILD
#define DHPLAY_DECL
#else
#define DHPLAY_DECL __declspec(dllimport)
#endif

/* Number of ports (0..DHPLAY_MAX_PORTS-1). */
#define DHPLAY_MAX_PORTS 32
/* Stream-buffer sizes that PLAY_OpenStream accepts. */
#define DHPLAY_MIN_STREAM_BUFFER 65536u
#define DHPLAY_MAX_STREAM_BUFFER (64u * 1024u * 1024u)

/* Picture types of DHPLAY_FRAME_INFO. */
#define DHPLAY_PIC_UYVY 1
#define DHPLAY_PIC_I420 3
#define DHPLAY_PIC_RGB32 7

/* Decode-callback streams (PlayM4_SetDecCBStream). */
#define DHPLAY_DECCB_VIDEO 1
#define DHPLAY_DECCB_AUDIO 2
#define DHPLAY_DECCB_BOTH 3

typedef struct DHPLAY_FRAME_INFO {
    int32_t width;
    int32_t height;
    uint32_t stamp;     /* the block's time stamp (ms) */
    int32_t type;       /* DHPLAY_PIC_* */
    int32_t frameRate;  /* the block's frame rate */
} DHPLAY_FRAME_INFO;

/* port, picture, length in bytes, frame information, user value, reserved (0). */
typedef void(DHPLAY_API* fDhPlayDecode)(int32_t port, const uint8_t* picture, int32_t length,
                                        const DHPLAY_FRAME_INFO* info, void* user, int32_t reserved);
/* port, user value. */
typedef void(DHPLAY_API* fDhPlayEncTypeChange)(int32_t port, void* user);

DHPLAY_DECL int32_t DHPLAY_API PLAY_GetFreePort(int32_t* port);
DHPLAY_DECL int32_t DHPLAY_API DhPlayReleasePort(int32_t port);
DHPLAY_DECL int32_t DHPLAY_API PLAY_SetEncTypeChangeCallBack(int32_t port, fDhPlayEncTypeChange callback, void* user);
/* 0: real-time stream; 1: file-like stream. Only before PLAY_OpenStream. */
DHPLAY_DECL int32_t DHPLAY_API PLAY_SetStreamOpenMode(int32_t port, int32_t mode);
DHPLAY_DECL int32_t DHPLAY_API PLAY_SetDecCallBackEx(int32_t port, fDhPlayDecode callback, void* user);
/* header: optional bytes taken as the stream's first input; bufferSize: see the limits above. */
DHPLAY_DECL int32_t DHPLAY_API PLAY_OpenStream(int32_t port, const uint8_t* header, uint32_t headerSize,
                                               uint32_t bufferSize);
DHPLAY_DECL int32_t DHPLAY_API PlayM4_SetDecCBStream(int32_t port, int32_t stream);
DHPLAY_DECL int32_t DHPLAY_API PLAY_Play(int32_t port, void* window);
DHPLAY_DECL int32_t DHPLAY_API DhPlayInputData(int32_t port, const uint8_t* data, uint32_t length);
DHPLAY_DECL int32_t DHPLAY_API DhPlayStop(int32_t port);
DHPLAY_DECL int32_t DHPLAY_API DhPlayCloseStream(int32_t port);

#ifdef __cplusplus
}
#endif

#endif
