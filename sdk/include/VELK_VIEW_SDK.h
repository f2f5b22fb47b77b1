/* VELK_VIEW_SDK: client library of the VELK video-surveillance platform.
 *
 * All exports use the stdcall convention and keep undecorated names; a truth-value result is
 * one byte (1 true, 0 false). Texts are zero-terminated byte strings in the encoding the
 * platform sends (GB2312 for Chinese). Handles are opaque pointers owned by the library.
 */
#ifndef VELK_VIEW_SDK_H
#define VELK_VIEW_SDK_H

#include <windows.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "VELK_VIEW_Types.h"

#ifdef VELK_VIEW_SDK_BUILD
#define VELK_API __declspec(dllexport)
#else
#define VELK_API __declspec(dllimport)
#endif
#define VELK_CALL __stdcall

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks ----
 * Each callback runs on the thread named below. One raised inside an export runs while that
 * export holds its locks (the library's API lock for the session and live-view exports and for
 * VELK_VIEW_InitPlayBack, a player's own lock during its start and its release); these
 * locks are re-entrant on that thread, so the calls back in listed below do not wait for them.
 * No callback of a view or player arrives once the call that stopped it (or released it or
 * disconnected its session) has returned. A stop, release or disconnect on another thread waits
 * a bounded time (2 s) for a callback in flight; a callback that takes longer (one that waits for
 * a lock of the host's that the stopping thread holds, say) finishes after the stop has
 * returned, and the library's thread then ends by itself without touching the stopped object.
 * So the host may hold its own lock around an export and take it inside its callback. */

/* Status events: (1,0) live view started, (1,-1) start failed, (1,1) first key frame decoded,
 * (1,-2) refused by the media server (too many viewers), (2,0) live view stopped,
 * (3,0) the session's audio engine could not be created.
 *
 * Threads: (1,0), and (1,-1) of a start that could not begin, on the caller's thread inside
 * VELK_VIEW_RealPlay; (1,1) on the view's video pull thread; (1,-2) on the view's stream I/O
 * thread; (2,0) of a start that failed on the view's monitor thread, (2,0) of a stop on the
 * caller's thread inside VELK_VIEW_StopRealPlay or VELK_VIEW_DisConnect; (3,0) on the caller's
 * thread inside VELK_VIEW_Connect or on the session's heartbeat thread while it connects again.
 * Each export named holds the API lock while it raises the event.
 * Data: the arguments are values. handle is the view's handle as it was handed out (for (3,0)
 * the session's); it is refused by the exports once the pool has handed the view out again.
 * From inside a view's event the callback may stop this or any other view
 * (VELK_VIEW_StopRealPlay), disconnect the session (VELK_VIEW_DisConnect), take and start a
 * view (VELK_VIEW_InitRealPlay, VELK_VIEW_InitRealPlayEX, VELK_VIEW_RealPlay; this view again
 * once its stop was reported) and call the other session, live-view and query exports, also
 * while another thread is inside one of them. (3,0) is only a notice: call no export of the
 * session being connected from inside it. */
typedef void (VELK_CALL *PlayStateCallback)(uint32_t user, void* handle, int32_t event, int32_t value);
/* Frames of a view made with VELK_VIEW_InitRealPlayEX, on the view's video pull thread, one
 * call per decoded frame; the frame record is a copy. Its data (the H.264 access unit or the
 * RGB24 picture) belongs to the library and is valid only until the callback returns: copy what
 * is kept. From inside, the callback may call the same exports as a status event (stop this view,
 * disconnect, take and start another view, the other locked exports). */
typedef void (VELK_CALL *PlayFrameCallback)(uint32_t user, PlayFrameInfo frame);
/* Playback events (user value and player id as given at initialisation, code, value):
 * 0 playing (1 started, 0 stopped); 1 paused (1) or resumed (0); 2 AVI recording (1 started,
 * 0 ended); 3 speed (1, 2, 4, 8, -2 for x1/2, -4 for x1/4); 4 length of what will be played;
 * 5 progress; 6 packed time of the picture shown; 7 snapshot (1 written, 0 failed);
 * 9 start result (1 started, otherwise the reason).
 *
 * Threads: on the caller's thread inside the playback export that causes the event (a start
 * and its immediate result, pause, speed and AVI recording, and the stop's reports
 * inside VELK_VIEW_StopPlayBack, VELK_VIEW_ReleasePlayBack, VELK_VIEW_InitPlayBack of a new
 * playback and VELK_VIEW_DisConnect); otherwise on one of the player's own threads: the
 * control-server player's message thread (the server's answer to a start: 4 and 9, a refusal,
 * or no answer in time), its data thread (5, the end of the recording, a lost link) and its decoding
 * worker (7); the direct player's data thread (the end of the recording, a lost link) and its
 * decoding worker (5, 6, 7).
 * Data: the arguments are values.
 * From inside, on any of these threads, the callback may stop (VELK_VIEW_StopPlayBack) or
 * release (VELK_VIEW_ReleasePlayBack) the playback, disconnect the session, make a new playback
 * (VELK_VIEW_InitPlayBack) and call the session and query exports, also while another thread is
 * inside VELK_VIEW_DisConnect. A player released from inside its own callback is freed once
 * that callback has returned. */
typedef void (VELK_CALL *PlayBackCallback)(uint32_t user, int32_t playerId, int32_t code, int32_t value);

/* Registers the status callback and its user value (both stored, also when null or 0).
 * Returns true only when both are non-zero; status events are raised only then. */
VELK_API bool VELK_CALL VELK_VIEW_Init(PlayStateCallback callback, uint32_t user);

/* ---- Connection, login, node and camera tree ----
 * One session is current at a time: the one of the last successful VELK_VIEW_Connect. Every call
 * below except VELK_VIEW_DisConnect refuses any other session handle. */

/* Asks the master servers (count addresses, all on port) for userid's control server and
 * connects to it. The new session, or null (null user, count 0, negative port, or no server
 * reached). Null or unreadable entries are skipped; at most 16 masters are tried. */
VELK_API void* VELK_CALL VELK_VIEW_Connect(const char* const* addresses, int32_t count, int32_t port,
                                           const char* userid);
/* Destroys the session *session names (current or not) and sets *session to null. A pointer
 * that is not a live session of this library is not freed. */
VELK_API void VELK_CALL VELK_VIEW_DisConnect(void** session);
/* Logs in; fills *info from the answer. True only when the server accepted the login. */
VELK_API bool VELK_CALL VELK_VIEW_Login(void* session, const char* user, const char* password,
                                        SDK_LoginInfo* info);
/* Asks for the child nodes (the cameras) of nodeid and waits up to 20 s: true with the number
 * received in *count. userid is the userid of the login record. */
VELK_API bool VELK_CALL VELK_VIEW_GetNodeInfo(void* session, const char* userid, const char* nodeid,
                                              int32_t* count);
VELK_API bool VELK_CALL VELK_VIEW_GetCameraInfo(void* session, const char* userid, const char* nodeid,
                                                int32_t* count);
/* Copy the records whose count the last query reported: the whole list when capacity (in
 * records) holds it, else nothing; or record index, false when index is not below the count.
 * Nothing is copied when the list changed since that count was reported (a later query).
 * Text fields are zero-filled; the alignment gaps of the records are not written. */
VELK_API void VELK_CALL VELK_VIEW_GetNodeValue(void* session, SDK_NodeInfo* nodes, uint32_t capacity);
VELK_API bool VELK_CALL VELK_VIEW_GetNodeInfoValue(void* session, uint32_t index, SDK_NodeInfo* node);
VELK_API void VELK_CALL VELK_VIEW_GetCameraValue(void* session, SDK_CameraInfo* cameras, uint32_t capacity);
VELK_API bool VELK_CALL VELK_VIEW_GetCameraInfoValue(void* session, uint32_t index, SDK_CameraInfo* camera);

/* ---- Live view, PTZ, talk and listen ----
 * A view handle comes from the current session's pool (at most 100 views) and stays valid until
 * the pool hands that view out again after a stop; every call below refuses a handle that is
 * not a current handle of the session's pool, and a session that is not the current one. */

/* A view without frame callback, or null. The two values are ignored. */
VELK_API void* VELK_CALL VELK_VIEW_InitRealPlay(void* session, int32_t reserved1, int32_t reserved2);
/* A view whose frames go to callback with user: streamtype 0 compressed H.264, 1 RGB24 pictures. */
VELK_API void* VELK_CALL VELK_VIEW_InitRealPlayEX(void* session, PlayFrameCallback callback, int32_t streamtype,
                                                  uint32_t user);
/* Starts the view on the media server host:port (host at most 19 characters, camera id at most
 * 49; longer texts are refused), drawing into window (0: none). True when the start was accepted
 * (status (1,0)); the view reports (1,1) at its first key frame or (2,0) when the start fails.
 * False for a view that is not handed out or is started already (stop it first). */
VELK_API bool VELK_CALL VELK_VIEW_RealPlay(void* session, void* view, const char* host, int32_t port, HWND window,
                                           const char* cameraid);
/* Stops the view (status (2,0)); the pool may then hand it out again under a new handle. */
VELK_API void VELK_CALL VELK_VIEW_StopRealPlay(void* session, void* view);
/* Sends the low byte of each value, in this order, to the media server. True when the command
 * went out on the view's connected stream. */
VELK_API bool VELK_CALL VELK_VIEW_PTZControl(void* session, void* view, int32_t a, int32_t b, int32_t c);
/* Talk (microphone to the camera) on and off, after the media server agreed; listen (the
 * camera's audio to the speakers) on and off. */
VELK_API bool VELK_CALL VELK_VIEW_OpenAudioTalk(void* session, void* view);
VELK_API bool VELK_CALL VELK_VIEW_CloseAudioTalk(void* session, void* view);
VELK_API bool VELK_CALL VELK_VIEW_OpenAudioListen(void* session, void* view);
VELK_API bool VELK_CALL VELK_VIEW_CloseAudioListen(void* session, void* view);

/* ---- Playback ----
 * One playback handle is current at a time: the one of the last VELK_VIEW_InitPlayBack. Every
 * call below refuses any other handle (false, or nothing). Order: InitPlayBack, SetPBCameraInfo,
 * SetPlayParam, StartPlayBack, then Pause, ChangeSpeed, Capture, HScroll, SaveToAVI, then
 * StopPlayBack and ReleasePlayBack. Only InitPlayBack takes the library's lock: the caller calls
 * the playback exports from one thread or serialises them itself. */

/* A playback manager for the current session, drawing into window and reporting to callback
 * with user; null when the session is not the current one or window, callback or user is 0.
 * The manager that was current is destroyed. */
VELK_API void* VELK_CALL VELK_VIEW_InitPlayBack(void* session, HWND window, PlayBackCallback callback,
                                                uint32_t user);
/* Destroys the manager (its players stop); the handle is refused afterwards. */
VELK_API void VELK_CALL VELK_VIEW_ReleasePlayBack(void* playback);
/* The camera to play (node and camera id) and the recording server of direct playback. */
VELK_API bool VELK_CALL VELK_VIEW_SetPBCameraInfo(void* playback, const char* nodeid, const char* cameraid,
                                                  const char* host, int32_t port);
/* Mode 0 plays through the session's control server, any other mode directly from the recording
 * server; folder receives snapshots and AVI files (may be empty). Makes and initialises the
 * player of the mode. */
VELK_API bool VELK_CALL VELK_VIEW_SetPlayParam(void* playback, int32_t mode, const char* folder);
/* Plays the range between two local dates and times (for example "2012-12-14 08:00:00"). False
 * for a text that is not a date and time, one before 1970, or without a player. */
VELK_API bool VELK_CALL VELK_VIEW_StartPlayBack(void* playback, const char* starttime, const char* stoptime);
/* Releases and deletes the current player; true whenever the handle is the current one. */
VELK_API bool VELK_CALL VELK_VIEW_StopPlayBack(void* playback);
/* true pauses, false resumes. */
VELK_API bool VELK_CALL VELK_VIEW_Pause(void* playback, bool pause);
/* One speed step faster (true) or slower (false). */
VELK_API bool VELK_CALL VELK_VIEW_ChangeSpeed(void* playback, bool faster);
/* Snapshot of the next picture into the folder (the result comes as playback code 7). */
VELK_API bool VELK_CALL VELK_VIEW_Capture(void* playback);
/* Seeks to position (direct playback: seconds after the start time). */
VELK_API bool VELK_CALL VELK_VIEW_HScroll(void* playback, int32_t position);
/* Starts (true) or ends (false) AVI recording into the folder. */
VELK_API bool VELK_CALL VELK_VIEW_SaveToAVI(void* playback, bool record);

#ifdef __cplusplus
}


#endif

#endif /* VELK_VIEW_SDK_H */
