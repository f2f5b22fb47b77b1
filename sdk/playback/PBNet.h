// Base of the two playback players: CPlayBack (commands to a recording server on the data
// connection) and CVideoRePlayer (negotiation through the control server, recording from a file
// server). The base owns what both share: the data connection, the frame queues, the codec units
// with the display and the picture, the decode/display and audio workers, AVI recording, the
// snapshot request and the user's PlayBackCallback.
//
// Ownership: the playback manager creates a player, fills in camera, server, node, folder and
// audio engine, calls the virtual operations, runs Release and deletes the player through its
// concrete type (the destructor is protected and not virtual).
//
// Threads: the caller's thread runs the virtual operations; the data client's I/O thread runs
// OnDataReceived (reply event, frame queues, end-of-recording Release); the decode/display worker
// runs PlayBackVideoDeliverFunc; the audio worker runs AudioLoop. Lock order: recorder mutex,
// then the codec lock; the codec lock is never held while the recorder mutex is taken.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "CallbackGate.h"
#include "FrameQueue.h"
#include "Lock.h"
#include "PlaybackCommand.h"
#include "PlaybackTime.h"
#include "PlayerCodecs.h"
#include "TcpClient.h"
#include "TickClock.h"
#include "VELK_VIEW_SDK.h"
#include "VideoInfo.h"
#include "WorkThread.h"

class CAIOMgr;
class CAVIRecorder;
class CClientSocket;
class CommandMsg;

// The playback callback (declared with the exports in VELK_VIEW_SDK.h):
//   void __stdcall (uint32_t user, int32_t playerId, int32_t code, int32_t value)
// Codes (value meanings as reported by the players):
enum PlayBackCode : int32_t {
    PB_CODE_PLAYING = 0,    // 1 started, 0 stopped
    PB_CODE_PAUSE = 1,      // 1 paused, 0 resumed
    PB_CODE_AVI = 2,        // 1 recording started, 0 recording ended
    PB_CODE_SPEED = 3,      // 1, 2, 4, 8 (x1..x8), -2 (x1/2), -4 (x1/4)
    PB_CODE_LENGTH = 4,     // direct: stop - start in seconds; control-server: files found
    PB_CODE_PROGRESS = 5,   // direct: seconds since the start time; control-server: file number
    PB_CODE_PLAYTIME = 6,   // direct: the PackedPlayTime word of the picture now shown
    PB_CODE_SNAPSHOT = 7,   // 1 written, 0 failed
    PB_CODE_START = 9,      // 1 started; 0, 2, 4, 5 server results; 6 no connection/reply/file
};

// The player's media handler, registered by CPBNet::Connect: every data payload that is not a
// 'TCMD' command, with tag kTagPBVD when it begins with 'PBVD' and kTagPBAU otherwise.
typedef void(__stdcall* PBDataHandler)(const uint8_t* payload, uint32_t size, uint32_t tag, void* context);

// Clocks and bounds of a player. The defaults are the real values; tests shorten them.
struct PBNetTimings {
    DWORD replyWaitMs = 10000;     // wait for the answer to the direct-playback open command
    DWORD deliverPeriodMs = 20;    // one pass of the decode/display worker
    DWORD audioPeriodMs = 10;      // one pass of the audio worker
    DWORD flushWaitMs = 1000;      // longest wait for the stop command to be written before closing
    int32_t playoutDelayMs = 500;  // play-out delay of both queues
    TcpTimings tcp;                // the data connection's timers
    TickClock clock;               // tick of the time bases and the queues; empty: SystemTick
};

class CPBNet {
public:
    // Largest AVI output of one picture of each player.
    static constexpr int kDirectEncodeCapacity = 146000;
    static constexpr int kReplayEncodeCapacity = 153600;

    // ---- set by the playback manager before Init ----
    // Stores host text and port of the server that streams the recording.
    void SetServer(const char* host, int port);
    // Stores the camera id and the data connection's open key (null reads as empty).
    void SetCameraInfo(const char* cameraId, const char* openKey);
    void SetNodeId(const char* nodeId) { m_nodeId = nodeId ? nodeId : ""; }
    // Under the folder lock: the decode/display worker reads the folder for each snapshot.
    void SetFolder(const char* folder);
    void SetAudioEngine(CAIOMgr* engine) { m_audio = engine; }
    CAIOMgr* GetAudioEngine() const { return m_audio; }

    // ---- virtual operations, in slot order ----
    // 0: body of the decode/display worker.
    virtual DWORD PlayBackVideoDeliverFunc(CWorkThread* thread) = 0;
    // 1: stores window, player id, callback and user value and starts both workers.
    virtual bool Init(HWND window, int32_t playerId, PlayBackCallback callback, uint32_t user) = 0;
    // 2: stops the workers and the playback and releases units, display and picture.
    virtual void Release() = 0;
    // 3: plays the range start..stop (calendar times in seconds).
    virtual bool Start(int64_t startTime, int64_t stopTime) = 0;
    // 4: ends the playback.
    virtual bool Stop() = 0;
    // 5: true pauses, false resumes.
    virtual bool Pause(bool pause) = 0;
    // 6: starts (true) or ends (false) AVI recording; shared by both players.
    virtual bool SaveToAVI(bool on);
    // 7: one step faster (true) or slower (false).
    virtual bool ChangeSpeed(bool faster) = 0;
    // 8: asks for a snapshot of the next decoded picture; shared by both players.
    virtual void Capture();
    // 9: seek to position.
    virtual bool HScroll(int32_t position) = 0;
    // 10: hook run when a playback ends; empty.
    virtual void OnPlayEnd();

    // ---- state, each a snapshot (diagnostics and tests) ----
    bool IsConnected() const { return m_connected.load() != 0; }
    bool IsPlaying() const { return m_playing.load() != 0; }
    bool IsRecording() const { return m_recording.load() != 0; }
    bool IsSnapshotRequested() const { return m_snapshotRequested.load() != 0; }
    double GetSpeed() const { return m_speed; }
    int32_t GetVideoTimeBase() const { return m_videoTimeBase.load(); }
    int32_t GetAudioTimeBase() const { return m_audioTimeBase.load(); }
    const std::string& GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    const std::string& GetCameraId() const { return m_cameraId; }
    const std::string& GetNodeId() const { return m_nodeId; }
    std::string GetFolder() const;
    CFrameQueue& Queues() { return m_queues; }
    bool DeliverWorkerRunning() const { return m_deliverWorker.IsRunning(); }
    bool AudioWorkerRunning() const { return m_audioWorker.IsRunning(); }
    // Pictures decoded since construction.
    uint32_t DecodedPictures() const { return m_decodedPictures.load(); }
    // File name of the current (or last) AVI recording; empty before the first one.
    std::string GetRecordingName() const;

    // ---- teardown (the playback manager) ----
    // The gate of the user's callback (CallbackGate.h).
    CallbackGate& Gate() { return m_gate; }
    // True for the first caller only: that caller owns the player's teardown.
    bool BeginTeardown() { return m_teardown.exchange(1) == 0; }
    bool TeardownStarted() const { return m_teardown.load() != 0; }
    // Stops the audio worker and forgets the audio engine (which may go before the player).
    void DetachAudio();
    // Waits up to ms until the player's threads have ended and no callback is in flight.
    bool WaitThreadsEnded(DWORD ms) const;

protected:
    // Creates the three critical sections, the reply event and the recorder mutex; speed 1.0,
    // reply result -1, thread id -1, both time bases -1, play-out delay from the timings.
    explicit CPBNet(const PBNetTimings& timings = PBNetTimings());
    // Disconnects (waiting for a data callback still running), deletes a remaining recorder and
    // every queued reply, and closes the handles. Not virtual: delete through the concrete type.
    ~CPBNet();
    CPBNet(const CPBNet&) = delete;
    CPBNet& operator=(const CPBNet&) = delete;

    // ---- data connection ----
    // 1 connected; -2 host empty or port not positive; -6 the client did not start connecting
    // (also when the hello of open kind 3 cannot hold the open key or camera id); 0 not
    // connected within the client's wait. Open kind 2: no hello; 3: hello with the open key and
    // the camera id followed by "ps". A player already connected is disconnected first.
    int Connect(const char* host, int port, PBDataHandler handler, void* context, int openKind);
    // Connected = 0 and the client closes (inline when called on its own thread).
    void Disconnect();
    // The data client's callback (context: the player); sizes outside 3..145,999 are ignored.
    static void __stdcall OnDataReceived(const unsigned char* payload, uint32_t size, int kind, void* context);
    // A 'TCMD' payload: kind 12 playback reply, kind 20 end of recording (OnPlayEnd, Release).
    void ProcControlMsg(const uint8_t* payload, uint32_t size);
    // Any other payload: to the registered handler with tag 'PBVD' or 'PBAU'.
    void ProcMediaData(const uint8_t* payload, uint32_t size);

    // ---- direct-playback commands on the data connection ----
    // Hands one command to the data client; false when the player or the link is not connected.
    bool SendCommand(const uint8_t* bytes, uint32_t size);
    // Waits (at most flushWaitMs) until the commands handed to the client are written; returns at
    // once on the client's own thread.
    void FlushCommands();
    // 1 handed to the client; 0 not connected (or the client refused it).
    int SendControl(int32_t action, int32_t value);
    // True when handed to the client.
    bool SendSeek(int64_t targetTime, int64_t stopTime);
    // 1 a reply came (result set); -1 none within the reply wait; 0 not connected or the open
    // command cannot be built (camera id longer than 29 characters).
    int RequestPlayBack(int64_t startTime, int64_t stopTime, uint8_t mode, int32_t& result);
    // A kind-12 reply (shorter than 21 bytes: ignored).
    void ProcPBRetMSG(const uint8_t* payload, uint32_t size);
    // Stop command, Disconnect, OnPlayEnd, speed 1.0, StopSaveAVI.
    void StopPlay();

    // ---- workers ----
    // 1 when the worker runs or was started, 0 when it did not start.
    int StartDeliverThread();
    int StartAudioThread();
    void StopWorkers();
    // Body of the audio worker: plays due audio frames through the audio engine.
    DWORD AudioLoop(CWorkThread* thread);

    // The player-specific steps of the shared decode/display loop.
    struct DeliverSteps {
        // True when the popped frame is to be decoded (a refused frame goes back to the pool).
        bool (*accept)(CPBNet* player, const VideoFrame& frame);
        // Size code of the frame: a row of the players' sizes (PlayerSizeOf); others are dropped.
        int (*sizeCode)(CPBNet* player, const VideoFrame& frame);
        // Give the low 18 bits of each decoded frame's number to the queue.
        bool passFrameNo;
        // Bytes of the AVI output buffer (kDirectEncodeCapacity or kReplayEncodeCapacity).
        int encodeCapacity;
    };
    // The shared loop: every deliverPeriodMs until the worker is stopped, one due frame is
    // tested, (re)opens the units at a new size, decoded, drawn, recorded and snapshot.
    // Returns when the worker is stopped or the units cannot be opened at a new size.
    DWORD RunDeliverLoop(CWorkThread* thread, const DeliverSteps& steps);

    // ---- audio intake ----
    // 'AUEX'/'PBAU': 20-byte header with data length; any other tag: 12-byte header and
    // size - 15 data bytes. Payloads that do not fit are dropped (false, log line).
    bool PushAudioData(const uint8_t* payload, uint32_t size);
    // Sets a time base to now - tick once (while it is -1).
    void SetTimeBaseOnce(std::atomic<int32_t>& base, uint32_t tick);

    // ---- AVI recording and codecs ----
    bool StartSaveAVI();
    bool StopSaveAVI();  // always reports code 2 with 0
    // Under the recorder mutex, when the pictures' size differs from the one the file declares:
    // the file is made again (no pictures yet) or the recording goes on in the next file. False,
    // with the recorder gone, when no file can be made.
    bool RestartRecordingLocked();
    bool OpenCodecs(int width, int height) { return m_codecs.OpenCodecs(width, height); }
    void CloseCodecs()
    {
        m_codecs.CloseCodecs();
        m_pictureWidth = 0;
        m_pictureHeight = 0;
    }
    bool SaveBmp(const char* fileName);  // the current picture as a 24-bit BMP

    // Calls the user's callback when one is set and the gate lets this thread through.
    void Report(int32_t code, int32_t value);
    // The data connection went down under a running playback: the player reports the failure
    // and ends the playback (run on the decode/display worker, which notices it).
    virtual void OnDataLinkLost() {}
    // The folder, read under the folder lock.
    std::string FolderCopy() const { return GetFolder(); }

    // ---- members ----
    CLock m_socketLock;                       // guards m_controlSocket (sends and deletion)
    CClientSocket* m_controlSocket = nullptr; // owned; the control-server player's "Cap-CS" link
    CTcpClient m_dataClient;                  // the data connection
    std::atomic<int> m_connected{0};
    CLock m_replyQueueLock;                   // guards m_replyQueue
    std::vector<CommandMsg*> m_replyQueue;    // owned; replies for the message thread
    HANDLE m_msgThread = nullptr;
    DWORD m_msgThreadId = DWORD(-1);
    CLock m_connectLock;                      // serialises Connect and Disconnect
    std::string m_host;
    int m_port = 0;
    std::string m_openKey;
    std::string m_cameraId;
    std::string m_nodeId;
    PBDataHandler m_dataHandler = nullptr;
    void* m_handlerContext = nullptr;
    HANDLE m_replyEvent = nullptr;            // auto-reset; set by ProcPBRetMSG
    std::atomic<int32_t> m_replyResult{-1};
    int32_t m_replyValue2 = 0;                // stored, not used
    int32_t m_replyValue3 = 0;
    int32_t m_replyValue4 = 0;
    std::string m_folder;
    CAIOMgr* m_audio = nullptr;               // not owned
    HWND m_window = nullptr;
    double m_speed = 1.0;
    std::atomic<int> m_snapshotRequested{0};
    std::atomic<int> m_playing{0};
    int64_t m_startTime = 0;
    int64_t m_stopTime = 0;
    PlayBackCallback m_callback = nullptr;
    uint32_t m_user = 0;
    int32_t m_playerId = 0;
    CPlayerCodecs m_codecs;                   // display, decoder and encoder units, picture
    CFrameQueue m_queues;
    std::atomic<int32_t> m_videoTimeBase{-1};
    std::atomic<int32_t> m_audioTimeBase{-1};
    int32_t m_playoutDelay = 500;
    CWorkThread m_deliverWorker;
    CWorkThread m_audioWorker;
    CAVIRecorder* m_recorder = nullptr;       // owned; null when not recording
    std::atomic<int> m_recording{0};
    mutable CLock m_recorderLock;             // guards m_recorder and m_recording
    PBNetTimings m_timings;
    TickClock m_clock;
    // Set by a player once its playback runs on the data link: from then on the decode/display
    // worker reports the link's loss (before, the player's start handles a failing link itself).
    std::atomic<int> m_linkWatch{0};

private:
    static DWORD WINAPI DeliverTrampoline(CWorkThread* thread);
    static DWORD WINAPI AudioTrampoline(CWorkThread* thread);
    static void __stdcall OnDataState(uint8_t state, void* context);
    std::vector<uint8_t> m_encodeBuffer;      // AVI output, decode/display worker only
    std::atomic<DWORD> m_ioThreadId{0};       // the data client's thread, seen at its first callback
    std::atomic<int> m_pictureWidth{0};       // size of the units now open (0: none yet)
    std::atomic<int> m_pictureHeight{0};
    std::atomic<uint32_t> m_decodedPictures{0};
    std::string m_recordingName;              // guarded by the recorder mutex
    CallbackGate m_gate;
    std::atomic<int> m_teardown{0};
    std::atomic<int> m_closeDeferred{0};      // the data thread left the link to the closer
    mutable CLock m_closerLock;               // guards m_closer
    mutable HANDLE m_closer = nullptr;        // closes the link after the data thread's last writes
    static DWORD WINAPI CloserThread(LPVOID param);
    void StartCloser();
    // Bounded wait for the closer (logged when it runs out); true when it has ended.
    bool JoinCloser() const;
    bool CloserEnded() const;
    std::atomic<int> m_linkLost{0};           // the loss of the current data link was reported
    mutable CLock m_folderLock;               // guards m_folder
};
