/* dhnetsdk.dll: network library of the DVR (our build, over the link protocol of DvrLink.h).
 *
 * Calling convention: every function is __stdcall (DHNET_API), exported under its undecorated
 * name at a fixed ordinal (dhnetsdk.def); callers bind by ordinal. Integers are 32-bit unless
 * said otherwise. No function shows UI.
 *
 * Life cycle. DhNetInit starts the library (Winsock included) and CLIENT_Cleanup ends it: every
 * login is closed (its real plays stopped, no callback runs after CLIENT_Cleanup returns) and a
 * later DhNetInit starts afresh. Every other call fails with DHNET_ERR_NOT_INITIALISED while the
 * library is not started.
 *
 * Errors. A failing call records its error number for the calling thread; DhNetGetLastError
 * returns the last one recorded on that thread (0 after a call that succeeded).
 *
 * Logins. DhNetLogin connects to the DVR (each try waits at most the connect wait time set with
 * DhNetSetConnectOptions, 3 tries of 3000 ms when never set), answers the DVR's challenge with
 * HMAC-SHA256 of the DVR's nonce keyed with the password (the password itself never travels)
 * and waits for the verdict. A login lives until DhNetLogout or CLIENT_Cleanup. When its link to
 * the DVR is lost, the library connects and logs in again by itself (first at once, then once per
 * connect wait time) and restarts the login's real plays on the same handles; the data callbacks
 * then go on receiving the stream. The disconnect callback of DhNetInit and the reconnect
 * callback of DhNetSetCallback127 are told of the loss and of the recovery when they are set.
 *
 * Real play. DhNetRealPlay asks the DVR for the live stream of one channel. The stream arrives as
 * blocks of the DVR's stream format (DvrStream.h, the input of dhplay.dll); each block is handed
 * to the data callback of CLIENT_SetRealDataCallBackEx on a thread of the library with data type
 * DHNET_DATA_RAW, when the callback's flags ask for it. Blocks that arrive before a callback is
 * set are kept (at most 100, the oldest go first) and handed on first once one is set. After DhNetStopRealPlay (or the logout) returns, no data callback for that
 * handle runs or starts, unless DhNetStopRealPlay was called from inside that very callback.
 *
 * Test seams (environment of the process, read at each call): DHNETSDK_REFUSE_INIT=1 makes
 * DhNetInit fail; DHNETSDK_TRACE=<file> appends one line per call (the call's name and its
 * arguments; passwords are never written).
 */
#ifndef DHNETSDK_H
#define DHNETSDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHNET_API __stdcall

#ifdef DHNETSDK_BUILD
#define DHNET_DECL
#else
#define DHNET_DECL __declspec(dllimport)
#endif

/* Error numbers (DhNetGetLastError). */
#define DHNET_ERR_NONE 0u
#define DHNET_ERR_NOT_INITIALISED 1u  /* DhNetInit not called or failed, or after CLIENT_Cleanup */
#define DHNET_ERR_BAD_ARGUMENT 2u     /* null text, empty address, port 0, ... */
#define DHNET_ERR_CONNECT 3u          /* the DVR could not be reached */
#define DHNET_ERR_TIMEOUT 4u          /* the DVR did not answer within the wait time */
#define DHNET_ERR_PROTOCOL 5u         /* the DVR's answer was not understood */
#define DHNET_ERR_BAD_LOGIN 6u        /* unknown login id */
#define DHNET_ERR_NO_CHANNEL 7u       /* the DVR has no such channel, or refused the stream */
#define DHNET_ERR_BAD_HANDLE 8u       /* unknown real-play handle */
#define DHNET_ERR_LINK_LOST 9u        /* the link to the DVR is down (reconnecting) */
#define DHNET_ERR_NO_MEMORY 10u
#define DHNET_ERR_PASSWORD 100u       /* the DVR refused the user name or password */
#define DHNET_ERR_LOCKED 101u         /* the DVR refused the login for other reasons */

/* Data types of the data callback; CLIENT_SetRealDataCallBackEx's flags are a mask of
 * (1 << type). Only raw stream blocks are produced. */
#define DHNET_DATA_RAW 0

/* The device record that DhNetLogin fills (56 bytes). */
typedef struct DHNET_DEVICE_INFO {
    char serialNumber[48]; /* zero-terminated */
    uint8_t alarmInputs;
    uint8_t alarmOutputs;
    uint8_t disks;
    uint8_t dvrType;
    uint8_t channels;
    uint8_t firstChannel;
    uint8_t reserved[2];
} DHNET_DEVICE_INFO;

/* The 48-byte network preset block of DhNetSetNetStatus: four values and 32 reserved bytes.
 * value 1: ms to wait for each answer of the DVR after the connect (login and real play);
 * value 2: ms of silence after which a link counts as lost; values 3 and 4 are kept only.
 * Values of 0 or less leave the built-in 5000 and 10000 ms. */
typedef struct DHNET_NET_STATUS {
    int32_t values[4];
    uint8_t reserved[32];
} DHNET_NET_STATUS;

/* Disconnect callback (DhNetInit): login id, DVR address, port, user value. */
typedef void(DHNET_API* fDhNetDisconnect)(int32_t loginId, const char* address, int32_t port, void* user);
/* Reconnect callback (DhNetSetCallback127): the same arguments, after a lost link recovered. */
typedef void(DHNET_API* fDhNetReconnect)(int32_t loginId, const char* address, int32_t port, void* user);
/* Message callback (DhNetSetCallback7): kept; this library raises no device messages. */
typedef int32_t(DHNET_API* fDhNetMessage)(int32_t command, int32_t loginId, const char* buffer, uint32_t length,
                                          void* user);
/* Data callback: real-play handle, data type, data, length, parameter (the block's frame
 * number), user value. The data is valid only during the call. */
typedef void(DHNET_API* fDhNetRealData)(int32_t realHandle, uint32_t dataType, const uint8_t* data, uint32_t length,
                                        int32_t param, void* user);

/* 1: started (also when already started); 0: failed (the library stays unusable). */
DHNET_DECL int32_t DHNET_API DhNetInit(fDhNetDisconnect callback, void* user);
/* Ends every login and stops the library. */
DHNET_DECL void DHNET_API CLIENT_Cleanup(void);
/* Connect wait time per try (ms, 1..60000) and number of tries (1..10); other values are kept as
 * they were. */
DHNET_DECL void DHNET_API DhNetSetConnectOptions(int32_t waitMs, int32_t tries);
/* A login id greater than 0, or 0 on failure (the error number also goes to *error when error
 * is not null; 0 on success). address: dotted IPv4 text; port: 1..65535. info, when not null,
 * receives the DVR's device record. */
DHNET_DECL int32_t DHNET_API DhNetLogin(const char* address, uint16_t port, const char* user, const char* password,
                                        DHNET_DEVICE_INFO* info, int32_t* error);
/* 1 when the login existed (it is closed), 0 otherwise. */
DHNET_DECL int32_t DHNET_API DhNetLogout(int32_t loginId);
DHNET_DECL void DHNET_API DhNetSetCallback7(fDhNetMessage callback, void* user);
DHNET_DECL void DHNET_API DhNetSetCallback127(fDhNetReconnect callback, void* user);
/* Applies a preset block to the logins made after the call; 1 when taken, 0 for a null block. */
DHNET_DECL int32_t DHNET_API DhNetSetNetStatus(const DHNET_NET_STATUS* block);
/* A real-play handle greater than 0, or 0 on failure. window must be null (this library does not
 * draw); streamType 0..3 is passed to the DVR. */
DHNET_DECL int32_t DHNET_API DhNetRealPlay(int32_t loginId, int32_t channel, void* window, int32_t streamType);
/* 1 when the handle existed (it is stopped), 0 otherwise. */
DHNET_DECL int32_t DHNET_API DhNetStopRealPlay(int32_t realHandle);
/* 1 when the callback was set for the handle (a null callback stops the hand-off), 0 otherwise. */
DHNET_DECL int32_t DHNET_API CLIENT_SetRealDataCallBackEx(int32_t realHandle, fDhNetRealData callback, void* user,
                                                          uint32_t flags);
DHNET_DECL uint32_t DHNET_API DhNetGetLastError(void);

#ifdef __cplusplus
}
#endif

#endif
