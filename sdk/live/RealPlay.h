// One live view: the handle that VELK_VIEW_InitRealPlay and VELK_VIEW_InitRealPlayEX return.
// It owns the view's parameters, its stream connection to the camera's media server, its video
// pair (pull source and decoder) and its audio source, and a monitor thread that carries out
// each start: connect the stream, start the video pair, wait for the first key frame, and stop
// the view again when any of this fails. Only the session's pool creates views.
//
// Starts and stops. Each accepted start gets a number; a stop ends the start with the current
// number. The monitor thread checks, under the view's state lock, before each of its steps
// whether its start was stopped meanwhile, so once a stop has returned the monitor thread no
// longer acts for that start (and never on a later start of the same view). StopPlay runs
// under the state lock and does its work once per start: the caller's stop and the monitor's
// stop of a failed start never both run it, and (2, 0) is reported once per start.
//
// Callbacks. The status callback and its user value are read together, under the view's
// callback lock, and the caller's code is marked (CallerThread) before that lock is left. The
// events that the view's threads raise ((1, 1) of the pull thread, (1, -2) of the stream I/O
// thread) pass only while a start is running; a stop closes them, waits (with a bound) for
// callbacks in flight on the view's other threads and then reports (2, 0), so once the stop has
// returned no callback of that start arrives. A callback may stop, release or destroy the view
// on whatever thread runs it: a thread never waits for itself, and a thread that runs the
// caller's code is left to end on its own after the call.
//
// In-use. The flag is set by TryClaim under the state lock and cleared once per stop, at its
// end: the pool never hands out a view whose stop is still running.
//
// Handles. The value handed to the caller is not the object's address but the view's name in the
// library's handle table (HandleTable): one of 65,536 values of an address range reserved for
// the view and never committed; each hand-out by the pool takes the next generation. A handle
// that a caller kept after its view was handed to another caller therefore no longer matches,
// and the exports refuse it.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "CallerThread.h"
#include "Lock.h"
#include "TcpClient.h"
#include "VELK_VIEW_SDK.h"
#include "VideoSource.h"

class AudioSource;
class CAIOMgr;
class CStreamConnection;
class MediaHandle;
class RealPlayInfo;

// Clocks of a view; the defaults are the system's values.
struct RealPlayTimings {
    DWORD monitorPollMs = 10;     // the monitor thread's wait on its quit event per pass
    DWORD firstDataWaitMs = 2000; // one wait for the first key frame
    int firstDataWaits = 11;      // waits before a start without a key frame is given up (22 s)
    TcpTimings tcp;               // the stream connection's transport
    VideoPullTimings pull;        // the video pull loop
    DWORD talkWaitMs = 5000;      // wait for the media server's answer to a talk request
    DWORD callerWaitMs = 2000;    // a stop's wait for a callback in flight on another thread
    // How the monitor thread is made (tests give one that fails).
    HANDLE(WINAPI* createThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                 LPDWORD) = &CreateThread;
};

class CRealPlay {
public:
    static constexpr int32_t kPlayoutLimit = 500;  // ms, given by VELK_VIEW_RealPlay
    static constexpr size_t kHostChars = 19;       // longest media server host text
    static constexpr size_t kCameraIdChars = 49;   // longest camera id text

    explicit CRealPlay(const RealPlayTimings& timings = RealPlayTimings());
    // Stops the view (reporting (2, 0) when it was started), ends the monitor thread, then
    // releases everything it owns.
    ~CRealPlay();
    CRealPlay(const CRealPlay&) = delete;
    CRealPlay& operator=(const CRealPlay&) = delete;

    // False when a part of the view could not be built; the pool then discards it.
    bool IsValid() const;

    void SetStatusCallback(PlayStateCallback callback, uint32_t user);
    // Passed on to the decoder (stream kind 0 compressed frames, 1 RGB24 pictures).
    void SetFrameCallback(PlayFrameCallback callback, uint32_t user, int kind);
    // When host is not null: the host text and the port go into the parameters.
    void SetServer(const char* host, int32_t port);
    // Play-out limit := limit; the open key of the deployment; set up for play (mode 0).
    void InitPlayParam(int32_t limit);
    // When cameraId is not null: the camera id goes into the parameters and the window is kept.
    void SetCameraWnd(HWND window, const char* cameraId);

    // Accepts a start request for the monitor thread: (1, 0) and true; (1, -1), not in use and
    // false when the monitor thread cannot be started.
    bool StartPlay();
    // The caller's stop: ends a pending wait for the first key frame at once, then stops the
    // view when it is in use.
    void StopRealPlay();

    // True from an accepted start until its stop.
    bool IsStarted() const;

    int IsUsed() const;
    void SetUsed(int value);
    // The pool's hand-out: when the view is not in use, marks it in use, takes the next handle
    // (NewHandle) and returns true; false otherwise. Under the state lock, so a stop that is
    // still running keeps the view.
    bool TryClaim();
    // The value handed to the caller for this view. NewHandle takes the next value (the pool
    // calls it each time it hands the view out); OwnsHandle tells whether a caller's handle is
    // the current one.
    void* Handle() const { return m_handle.load(); }
    void* NewHandle();
    bool OwnsHandle(const void* handle) const { return handle != nullptr && handle == m_handle.load(); }

    bool SetAIOMgr(CAIOMgr* engine);

    // Sends the three values as bytes in a PTZ command; false unless the view is in use and its
    // stream is connected (a command that could not be sent is not reported as sent).
    bool PTZControl(int32_t a, int32_t b, int32_t c);
    bool OpenAudioTalk();
    bool CloseAudioTalk();
    bool OpenAudioListen();
    bool CloseAudioListen();

    // An event raised by one of the view's parts ((1, 1), (1, -2)): calls the status callback
    // with (user value, this view's handle, event, value) when both the callback and the user
    // value are set and a start is running. false when the view was left during the call (the
    // thread that raised it must return without touching the view).
    bool NotifyStatus(int32_t event, int32_t value);

    // The window given with the camera id (read by the decoder).
    HWND Window() const { return m_window.load(); }

    // For tests and diagnostics.
    RealPlayInfo* PlayInfo() const { return m_info; }
    CStreamConnection* Stream() const { return m_stream; }

private:
    static void MonitorBody(void* context);
    // The status call itself; handle: the handle to report, null for the current one. gated:
    // only while a start is running. false as for NotifyStatus.
    bool RaiseStatus(void* handle, int32_t event, int32_t value, bool gated);
    // Waits, each with the bound of the timings, for callbacks in flight on the view's pull,
    // stream I/O and monitor threads (not for the calling thread's own).
    void WaitCallbacksDone();
    // Returns false when the view was destroyed during a status call: the thread must end
    // without touching it.
    bool MonitorThread();
    // One start attempt of the monitor thread; false as for MonitorThread.
    bool RunStart(uint32_t number);
    // True when the first key frame came; false when the start was stopped, the quit event was
    // signalled or no key frame came in time.
    bool WaitFirstData(uint32_t number);
    // Under the state lock: the stop steps (talk, listen, stream, video pair, parameters) for
    // the start with this number, which counts as stopped from then on. The (2, 0) is raised
    // by the caller of this after the lock has been left.
    // clearUse: the in-use flag is cleared too (else the caller clears it after its report).
    void StopPlayLocked(uint32_t number, bool clearUse);
    bool StoppedLocked(uint32_t number) const { return m_stoppedNumber == number; }

    const RealPlayTimings m_timings;

    RealPlayInfo* m_info = nullptr;                     // owned
    CStreamConnection* m_stream = nullptr;              // owned
    // The status callback pair and the gate of the parts' events, under m_callbackLock.
    mutable CLock m_callbackLock;
    PlayStateCallback m_statusCallback = nullptr;
    uint32_t m_statusUser = 0;
    bool m_statusOpen = false;
    MediaHandle* m_media = nullptr;                     // owned
    std::atomic<HWND> m_window{nullptr};
    CallerThread m_monitor;
    HANDLE m_firstDataEvent = nullptr;                  // auto-reset: a stop ends the wait
    std::atomic<CAIOMgr*> m_engine{nullptr};            // not owned
    AudioSource* m_audio = nullptr;                     // owned
    std::atomic<int32_t> m_startRequested{0};  // number of the start waiting for the monitor thread

    // Start bookkeeping, under m_stateLock.
    mutable CLock m_stateLock;
    uint32_t m_startNumber = 0;    // number of the last accepted start
    uint32_t m_stoppedNumber = 0;  // number of the last stopped start
    uint32_t m_pickedNumber = 0;   // number of the last start the monitor thread took up
    uint32_t m_reportedNumber = 0; // number of the last start whose (2, 0) the monitor reported

    // False once the destructor ran: a callback on the caller's own thread may destroy the view.
    std::shared_ptr<std::atomic<bool>> m_life;

    // The view's entry in the handle table: whether the table had room for it (set once, by the
    // constructor), its current value (under m_stateLock) and the value handed out (null before
    // the first hand-out).
    bool m_handleMade = false;
    void* m_handleKey = nullptr;
    std::atomic<void*> m_handle{nullptr};
};
