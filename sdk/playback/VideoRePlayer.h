// Playback through the control server. The player keeps a "Cap-CS" control connection of its
// own to the control server, asks there for a playback with "134" (node, camera, time range)
// and receives "137" with the file server that streams the recording and the ids of the
// playback process. It then opens the data connection to that file server (open kind 3: the
// hello carries the open key and the camera id followed by "ps") and receives "File" notices,
// 'VDKJ' video and 'AUKJ'/'AUPX' audio. Pause, speed, seek and stop go to the control server as
// "138"; the server ends a playback with "139"; after the control connection reconnected by
// itself, "141" attaches to the playback process again.
//
// Threads: the caller's thread runs the virtual operations (Start and Release under the player
// lock); the control connection's receive thread queues replies (OnReply) for the player's
// message thread, which runs ProcReply on each in arrival order; the reconnect thread sends
// "141"; the data client's thread runs DataHandler; the two workers run the base loops.
#pragma once
#include "ClientSocket.h"
#include "PBNet.h"

// Thread message to the message thread: replies are waiting in the reply queue.
constexpr UINT WM_REPLAY_REPLY = WM_USER + 200;  // 1224
static_assert(WM_REPLAY_REPLY == 1224, "reply message");

// Clocks of the player; the defaults are the real values.
struct VideoRePlayerTimings {
    PBNetTimings player;           // workers, play-out delay, data connection
    PlaybackLinkTimings link;      // the control connection
    DWORD msgThreadWaitMs = 2000;  // longest wait for the message thread (ready, end) and the start report
    DWORD answerWaitMs = 20000;    // longest wait for "137" after "134": then the failure report
    DWORD answerCheckMs = 100;     // period of the message thread's check of that wait
};

class CVideoRePlayer final : public CPBNet {
public:
    explicit CVideoRePlayer(const VideoRePlayerTimings& timings = VideoRePlayerTimings());
    // Empties both queues and frees the player's own locks. Release has run before.
    ~CVideoRePlayer();

    // ---- virtual operations ----
    DWORD PlayBackVideoDeliverFunc(CWorkThread* thread) override;
    // False without window or callback (no message). Creates the control connection object and
    // the message thread and starts both workers; false, with a message box, when one of them
    // cannot be made.
    bool Init(HWND window, int32_t playerId, PlayBackCallback callback, uint32_t user) override;
    // Stops the workers, releases the units, sends the "138" stop, ends the message thread,
    // stops the playback and deletes the control connection. Safe to run more than once.
    void Release() override;
    // Refuses (message box, false) while playing, a start after the stop, a range of 8 days or
    // more, a control server that cannot be reached and a "134" that cannot be sent. Otherwise
    // "134" is sent, code 0 with 1 is reported and the answer follows on the message thread.
    bool Start(int64_t startTime, int64_t stopTime) override;
    // Not playing: false. Closes the control and the data connection, empties the queues, ends
    // AVI recording (code 2 with 0) and reports code 0 with 0. Sends nothing to the server.
    bool Stop() override;
    // "138" type 1 (pause) or 2 (resume); code 1 with 1 or 0 once sent.
    bool Pause(bool pause) override;
    // One step between x1/4 and x4: "138" type 3 with the new speed; code 3 once sent.
    bool ChangeSpeed(bool faster) override;
    // While playing: "138" type 4 with the position; pictures wait for the next key frame.
    bool HScroll(int32_t position) override;

    // ---- own operations ----
    // 1 when the control connection sent the "134", else 0.
    int SendCommand134(int64_t startTime, int64_t stopTime, const std::string& cameraId, const std::string& nodeId);
    // True when the control connection sent the "138".
    bool SendCommand138(int type, double param, const std::string& cameraId, const std::string& socketId,
                        const std::string& processId);
    // One reply, on the message thread: "137" sets up or refuses the playback, "139" stops it.
    void ProcReply(CommandMsg& msg);

    // Callbacks of the control connection and the data connection (owner/context: the player).
    static void __stdcall OnReply(void* owner, CommandMsg* msg);
    static void __stdcall ReConnectSocketThread(void* owner);
    static void __stdcall DataHandler(const uint8_t* payload, uint32_t size, uint32_t tag, void* context);

    // ---- state, each a snapshot (diagnostics and tests) ----
    std::string GetProcessId() const;
    std::string GetSocketId() const;
    std::string GetFileServerHost() const;
    int GetFileServerPort() const;
    int GetFileNo() const { return m_fileNo.load(); }
    int GetFileLength() const { return m_fileLength.load(); }
    bool KeyFrameGateClosed() const { return m_keyFrameGate.load() != 0; }
    bool MessageThreadRunning() const { return m_msgThread != nullptr; }
    bool HasControlConnection() const { return m_controlSocket != nullptr; }
    bool ControlConnected() const;

private:
    static unsigned __stdcall MsgThreadProc(void* self);
    void MsgThread();
    // Ends the message thread (WM_QUIT, then a bounded wait) and closes its handle; false (logged)
    // when it did not end in time or when called on it.
    bool EndMsgThread();
    // On the message thread: a "137" that did not come in time ends the playback (code 9 with 6).
    void CheckAnswerDeadline();
    // Bounded wait until Start has reported code 0 with 1.
    void WaitStartReported();
    void OnDataLinkLost() override;
    // Start's steps under the stop lock: checks, control connection, "134". The refusal's text,
    // or null once "134" is sent.
    const char* SendStart(int64_t startTime, int64_t stopTime);
    void ReportFileNo() { Report(PB_CODE_PROGRESS, m_fileNo.load()); }
    // An open gate passes every frame; a closed one passes a key frame and opens itself.
    bool PassKeyFrameGate(bool key);
    void ClearIds();
    void DeleteControlSocket();

    static bool AcceptFrame(CPBNet* player, const VideoFrame& frame);
    static int FrameSizeCode(CPBNet* player, const VideoFrame& frame);

    // Process id, file-server host and port and socket id: written on the message thread, read
    // by the caller's thread for "138".
    mutable CLock m_idLock;
    std::string m_processId;
    std::string m_fileServerHost;
    int m_fileServerPort = 0;
    std::string m_socketId;
    std::atomic<int> m_fileNo{0};
    std::atomic<int> m_fileLength{0};
    CLock m_playerLock;              // Start and Release
    // Reset by Start before its "134" and set once it has reported code 0 with 1, so that the
    // answer's reports (taken on the message thread) follow that report.
    HANDLE m_startReported = nullptr;
    // Stop runs on the caller's, the message and the decode thread; Start holds it up to its report.
    CLock m_stopLock;
    std::atomic<int> m_awaitingAnswer{0};  // a "134" waits for its "137"
    std::atomic<DWORD> m_answerDeadline{0};
    std::atomic<int> m_msgQuit{0};
    std::atomic<uint8_t> m_keyFrameGate{1};
    const VideoRePlayerTimings m_playerTimings;
    HANDLE m_msgReady = nullptr;     // set once the message thread's queue exists
    std::atomic<DWORD> m_msgPostId{0};  // thread that replies are posted to; 0 while there is none
};
