// The audio of one live view: talk (the engine's encoded microphone blocks, sent as talk
// packets on the view's stream connection) and listen (the view's due audio frames moved from
// its frame queue into the engine's play queue by a listen thread of its own).
//
// Lock order: the engine's capture lock before this source's lock (SendTalkData runs while the
// engine holds its capture lock), so StartTalk and StopTalk change the engine's talk callback
// only after leaving this lock. The listen thread holds this lock while AddPlayFrame takes the
// engine's play lock.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "MediaSource.h"

class CAIOMgr;
class CStreamConnection;

class AudioSource : public MediaSource {
public:
    // listenWaitMs: the listen loop's wait per pass; idleSleepMs: its sleep while a playback
    // player holds the engine.
    explicit AudioSource(RealPlayInfo* info = nullptr, DWORD listenWaitMs = 20, DWORD idleSleepMs = 10);
    // Ends the listen thread (waits for it) and closes the stop event.
    ~AudioSource();

    // The slots of a media source; an audio source needs neither.
    int Start(MediaSource* peer) override { return 1; }
    int Stop() override { return 1; }

    // The session's audio engine (not owned); the view gives it when it is handed out.
    void SetAIOMgr(CAIOMgr* engine);
    // Attaches the view's parameters and stream connection and marks talk and listen stopped.
    void SetSession(RealPlayInfo* info, CStreamConnection* stream);

    // Talk audio on: this source becomes a talk callback of the engine and the engine's
    // live-audio flag is set. Returns 1.
    int StartTalk();
    // Talk audio off: no talk packet is sent after this returns. Returns 1.
    int StopTalk();
    // Listening on: frees whatever the view's audio queue holds and starts the listen thread
    // unless it runs. Returns 1.
    int StartListen();
    // Listening off; the listen thread ends at its next check. Returns 1.
    int StopListen();

    // The view's talk switch with the server's agreement. OpenTalk asks the stream server
    // (talk on) and starts talk audio when it agrees; false otherwise. CloseTalk stops talk
    // audio first, whatever the server then answers, so a refused or unanswered talk-off
    // never leaves the microphone streaming; false when the server did not agree.
    bool OpenTalk();
    bool CloseTalk();

    // The engine's talk callback (context: the source): one 330-byte GSM block.
    static void WINAPI SendTalkData(void* context, const unsigned char* data, int length);

    bool IsTalking() const;
    bool IsListening() const;
    bool HasListenThread() const;

private:
    static DWORD WINAPI ListenThread(LPVOID param);
    void ListenLoop();
    // Under the lock: forgets this thread's handle when it is the listen thread.
    void EndListenThreadLocked();

    const DWORD m_listenWaitMs;
    const DWORD m_idleSleepMs;

    HANDLE m_listenThread = nullptr;
    DWORD m_listenThreadId = 0;
    HANDLE m_stopEvent;
    CStreamConnection* m_stream = nullptr;  // not owned
    std::atomic<CAIOMgr*> m_engine{nullptr};  // not owned
    bool m_talkStopped = true;
    bool m_listenStopped = true;
    bool m_postFailing = false;  // message 1075 could not be posted last time (listen thread only)
};
