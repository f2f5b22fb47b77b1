// The object behind a playback handle. It keeps what a playback needs before a player exists
// (the caller's window and playback callback, the camera, the recording server, the folder for
// snapshots and AVI files, the mode), makes the player of the mode (0: through the control
// server, CVideoRePlayer; any other value: directly from a recording server, CPlayBack), turns
// the start and stop texts into times and forwards the playback operations to the current player.
//
// Locks: the manager's lock serialises Init, SetPBCameraInfo, the making and configuring of a
// player and its deletion. The forwarders and StartPlayBack run without it: the caller does not
// delete a player while another of its threads is inside one of them.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <atomic>

#include "PlayBack.h"
#include "PlaybackSessionLink.h"
#include "PlayerReaper.h"
#include "VideoRePlayer.h"

struct PlayBackMgrTimings {
    VideoRePlayerTimings rePlayer;  // the control-server player
    PBNetTimings direct;            // the direct player
    DWORD callbackWaitMs = 2000;    // a teardown waits this long for callbacks on other threads
    ReaperTimings reaper;           // teardowns finished on a thread of their own
};

class CPlayBackMgr {
public:
    // A manager with empty texts, no players and its lock; null when the lock cannot be made.
    static CPlayBackMgr* Create(const PlayBackMgrTimings& timings = PlayBackMgrTimings());
    // Releases and deletes both players (the control-server player first).
    ~CPlayBackMgr();
    // A manager is made with one reference (the current playback handle's); it is deleted when
    // the last one goes, so that an export still running on it (one that a callback came back
    // in from) never finds it freed.
    void AddRef();
    void Unref();
    // Releases and deletes both players now; the manager stays until its last reference goes.
    void Shutdown();
    CPlayBackMgr(const CPlayBackMgr&) = delete;
    CPlayBackMgr& operator=(const CPlayBackMgr&) = delete;

    // Managers live in blocks of the library's handle table (HandleTable): a new manager never
    // gets the address of a recently deleted one, so a playback handle that the caller kept
    // after its release never names the current manager by accident.
    static void* operator new(size_t size);
    static void operator delete(void* block);

    void Init(PlaybackSessionLink* session, HWND window, PlayBackCallback callback, uint32_t user);
    // Stores the camera and the recording server; false without a session (or with a null text).
    bool SetPBCameraInfo(const char* nodeId, const char* cameraId, const char* host, int32_t port,
                         const char* openKey);
    // Stores folder and mode and makes (or reuses) and initialises the player of the mode.
    bool SetPlayParam(int32_t mode, const char* folder);
    bool CreateVideoRePlayer();
    bool CreatePlayBack();
    // The direct player when the mode is non-zero, else the control-server player; may be null.
    CPBNet* GetPlayer() const;
    // Reads both texts as local dates and times and starts the current player with them. False
    // for a text that is not a date and time or lies outside the calendar range, and without a
    // player; otherwise the player's Start.
    bool StartPlayBack(const char* startText, const char* stopText);
    bool Pause(bool pause);
    bool ChangeSpeed(bool faster);
    bool Capture();
    bool HScroll(int32_t position);
    bool SaveToAVI(bool on);
    // Releases and deletes the current player; false without one.
    bool StopPlayBack();
    // Takes the player out of the manager and tears it down: its callbacks are closed (this
    // thread still gets the stop's reports), its audio engine is let go, and it is released and
    // freed here, or, inside one of its own callbacks or while another thread is still in one,
    // by the reaper once that has returned. Nothing when the player is not the manager's.
    void DeletePlayer(CPBNet* player);

    // Reads a text as the platform's date conversion does and gives the calendar time of that
    // local date and time. False for null, empty and unreadable texts and out-of-range fields.
    static bool ReadPlayTime(const char* text, int64_t* out);

    // ---- state, each a snapshot (tests) ----
    CVideoRePlayer* RePlayer() const { return m_rePlayer; }
    CPlayBack* DirectPlayer() const { return m_playBack; }
    int32_t Mode() const { return m_mode; }
    PlaybackSessionLink* Session() const { return m_session; }
    const std::string& OpenKey() const { return m_openKey; }

private:
    explicit CPlayBackMgr(const PlayBackMgrTimings& timings);
    // Fills in a new or reused player (node, camera and open key, server, folder, audio engine)
    // and runs its Init; once Init succeeds the player holds the session's audio engine (live
    // talk and listening are off it). False when Init fails.
    bool ConfigurePlayer(CPBNet* player, const std::string& host, int port);
    void TearDown(CPBNet* player, PlayerDestroy destroy, bool lastPlayer);

    HWND m_window = nullptr;
    PlayBackCallback m_callback = nullptr;
    uint32_t m_user = 0;
    std::string m_folder;
    PlaybackSessionLink* m_session = nullptr;  // not owned
    std::string m_nodeId;
    std::string m_cameraId;
    std::string m_host;
    int32_t m_port = 0;
    std::string m_openKey;
    int32_t m_mode = 0;
    CVideoRePlayer* m_rePlayer = nullptr;  // owned
    CPlayBack* m_playBack = nullptr;       // owned
    CRITICAL_SECTION m_lock;
    bool m_lockMade = false;
    std::atomic<int> m_refs{1};
    const PlayBackMgrTimings m_timings;
};
