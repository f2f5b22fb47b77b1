// The control session: the handle that VELK_VIEW_Connect returns. It asks a master server for
// the user's control server, connects to it, logs in, dispatches every message of the control
// server to its handler, and connects and logs in again on its own when the link was lost.
//
// Requests that wait for an answer go through Request() with a ReplySlot of the answer's kind:
// the slot is armed with the request's id and name before the send, and the handler of the
// answer offers it to the slot, which takes only the answer to the armed request. New requests
// add a slot (registered with RegisterSlot so that a stop ends its waits), a builder in
// CommandMsg, and a row in the dispatch table of TcpSession.cpp.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ClientIOCP.h"
#include "LogFile.h"
#include "PlaybackSessionLink.h"
#include "ReplySlot.h"
#include "SessionSlots.h"
#include "VELK_VIEW_SDK.h"

class CAIOMgr;
class CRealPlay;

struct SessionTimings {
    unsigned replyWaitMs = 20000;  // how long a request waits for its answer
    ControlLinkTimings link;
};

// Answer of a master server: where the control server is.
struct SvrInfoRet {
    std::string ip;
    int32_t port = 0;
};

// Answer of the control server to the login.
struct LoginRet {
    int32_t result = 0;
    int32_t usertype = 0;
    std::string userid, clubname, updateip, versionid, versionname, moduleidlist, modulenamelist, rolevalue;
};

// The login result that counts as accepted.
bool IsLoginAccepted(int32_t result);

// The node and camera lists and the slots of the server-initiated messages, with their
// handlers, come from CSessionSlots (SessionSlots.h). What a playback manager reads of the
// session goes through PlaybackSessionLink.
class CTcpSession : public ClientIOCP, public CSessionSlots, public PlaybackSessionLink {
public:
    explicit CTcpSession(const SessionTimings& timings = SessionTimings());
    ~CTcpSession() override;

    // The master servers (names or dotted addresses) and the one port they all listen on.
    void SetSvrList(const std::vector<std::string>& masters, int port);
    void SetStatusCallback(PlayStateCallback callback, uint32_t user);
    // Calls the status callback with (user value, this session, event, value) when both the
    // callback and the user value are set.
    void NotifyStatus(int32_t event, int32_t value);

    // Asks the masters in list order for the user's control server and connects to it. 1 and the
    // control server's address and port, or 0 (reasons in the log). addresses, when given,
    // holds for each master of the list the dotted address it was looked up to before (an empty
    // text: the lookup failed, the master is skipped); a reconnect looks the names up again.
    int ConnectSvr(const char* userId, std::string* ctrlAddress, int* ctrlPort,
                   const std::vector<std::string>* addresses = nullptr);
    // Opens the link to one server with this session's message handler. 1 or 0.
    int Init(const char* host, int port);
    // Asks the connected master for the control server. 1, or 0 (reasons in the log).
    int GetSevInfo(const char* userId, std::string* address, int* port);
    // Logs in and fills *info from the answer. True only when the control server accepted the
    // login. False when the request could not be sent (info untouched), when no answer came in
    // time (info's result -4, "CheckLogin TimeOut" in the log) or when the server refused it.
    bool CheckLogin(const char* user, const char* password, SDK_LoginInfo* info);
    // Ask for the child nodes / the cameras of a node and wait for the list (SessionQueries.cpp).
    // True with the number of records received in *count; false (count untouched) when the
    // request could not be sent or no answer came in time.
    bool GetNodeId(const char* userId, const char* nodeId, int32_t* count);
    bool GetSXTInfo(const char* userId, const char* nodeId, int32_t* count);

    // Run by the heartbeat thread while the link is down: connect again and send the re-login.
    void ReConnect() override;

    static int __stdcall OnMessageCallback(CommandMsg* msg, void* session);
    int OnMessage(CommandMsg& msg);
    void ProcCSMessage(CommandMsg& msg);
    void ProcMaterMessage(CommandMsg& msg);
    void OnSvrInfoRet(CommandMsg& msg);
    void OnLoginRet(CommandMsg& msg);

    std::string ControlAddress() const override;
    int ControlPort() const override;
    const std::string& AdapterAddress() const { return m_adapterAddress; }
    CAIOMgr* AIOMgr() const override { return m_aioMgr; }

    // The session's pool of live views (at most kMaxRealPlay). AllocRealPlay hands out an idle
    // view, or a new one, marked in use with a fresh handle and the session's audio engine; null
    // when all views are busy. FindRealPlay gives the view whose current handle this is, or null.
    // DeleteAllRealPlay (destructor only) destroys every view.
    static constexpr size_t kMaxRealPlay = 100;
    CRealPlay* AllocRealPlay();
    CRealPlay* FindRealPlay(const void* handle);
    void DeleteAllRealPlay();

protected:
    enum RequestResult { kAnswered, kSendFailed, kTimedOut, kCancelled };

    // Arms the slot for the request, sends it and waits for the answer (replyWaitMs). On a
    // time-out writes timeoutLine to the log and, when recordTimeout is set, records the request
    // so that its late answer is dropped by the connection. A failed send waits for nothing.
    template <class T>
    RequestResult Request(const CommandMsg& request, ReplySlot<T>& slot, T* answer, const char* timeoutLine,
                          bool recordTimeout)
    {
        slot.Arm(request.id, request.name);
        if (Send(request) < 0) {
            slot.Disarm();
            return kSendFailed;
        }
        const typename ReplySlot<T>::WaitResult r = slot.Wait(m_timings.replyWaitMs, StoppingFlag(), answer);
        if (r == ReplySlot<T>::kAnswered) return kAnswered;
        if (r == ReplySlot<T>::kCancelled) return kCancelled;
        WriteLog("%s", timeoutLine);
        if (recordTimeout) TimeoutCmds().Add(request.id, request.name);
        return kTimedOut;
    }
    // Offers a received answer to its slot; an answer that no request waits for is logged and
    // dropped.
    template <class T>
    void Deliver(const CommandMsg& msg, ReplySlot<T>& slot, const T& value, const char* handler)
    {
        if (!slot.Offer(msg.id, msg.name, value)) {
            m_unansweredReplyLine.Write("%s: message %d \"%s\" answers no waiting request, dropped", handler,
                                        static_cast<int>(msg.id), msg.name.c_str());
        }
    }
    // Slots whose waits a stop must end.
    void RegisterSlot(ReplySlotBase* slot) { m_slots.push_back(slot); }

    void OnStopping() override;

    // The session's audio engine (created once the control server accepted the connection,
    // released with the session). Defined with the audio engine's code.
    int CreateAIOMgr();
    void ReleaseAIOMgr();

private:
    int ConnectSvrLocked(const char* userId, std::string* ctrlAddress, int* ctrlPort,
                         const std::vector<std::string>* addresses);

    const SessionTimings m_timings;
    // Lines that a peer can cause once per message: "has no handler" (control and master
    // messages), "answers no waiting request" (master and login replies).
    CRepeatedLogLine m_noHandlerLine;
    CRepeatedLogLine m_noMasterHandlerLine;
    CRepeatedLogLine m_unansweredReplyLine;
    std::vector<std::string> m_masters;
    int m_masterPort = 0;
    PlayStateCallback m_statusCallback = nullptr;
    uint32_t m_statusUser = 0;

    mutable std::mutex m_controlLock;
    std::string m_controlAddress;
    int m_controlPort = 0;

    // One connect at a time: the caller's and the heartbeat thread's reconnect.
    std::mutex m_connectLock;

    std::atomic<CAIOMgr*> m_aioMgr{nullptr};  // set once, possibly by the heartbeat thread
    std::mutex m_poolLock;               // guards m_realPlays
    std::vector<CRealPlay*> m_realPlays;  // every view of the session, in creation order
    std::string m_adapterAddress;

    ReplySlot<SvrInfoRet> m_svrInfoSlot;
    ReplySlot<LoginRet> m_loginSlot;
    std::vector<ReplySlotBase*> m_slots;
};
