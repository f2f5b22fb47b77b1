#include "TcpSession.h"

#include <cstring>

#include "Ccommon.h"
#include "NodeLists.h"
#include "SecureWipe.h"

namespace {

// The fixed text fields are filled as those of the node and camera records: zero-filled, at
// most width - 1 bytes, never half of a two-byte character at the end.
void FillLoginInfo(SDK_LoginInfo* info, const LoginRet& r)
{
    FitTextField(info->userid, r.userid);
    FitTextField(info->clubname, r.clubname);
    FitTextField(info->updateip, r.updateip);
    info->usertype = r.usertype;
    FitTextField(info->versionid, r.versionid);
    FitTextField(info->versionname, r.versionname);
    info->result = r.result;
}

typedef void (CTcpSession::*MessageHandler)(CommandMsg&);
struct HandlerEntry {
    const char* name;
    MessageHandler handler;
};

// Messages of the control server ("View-CS"), by exact name. A name not listed here ("1030"
// among them) reaches no handler; "1029" is taken by the connection before.
const HandlerEntry kCSHandlers[] = {
    {CMD_LOGIN, &CTcpSession::OnLoginRet},
};

// Result of a login answer when no answer came in time.
constexpr int32_t kLoginTimedOut = -4;

}  // namespace

bool IsLoginAccepted(int32_t result) { return result > 0; }

CTcpSession::CTcpSession(const SessionTimings& timings)
    : ClientIOCP(timings.link),
      CSessionSlots(timings.link.tick),
      m_timings(timings),
      m_noHandlerLine("control messages without a handler", timings.link.tick),
      m_noMasterHandlerLine("master messages without a handler", timings.link.tick),
      m_unansweredReplyLine("replies to no waiting request", timings.link.tick)
{
    RegisterSlot(&m_svrInfoSlot);
    RegisterSlot(&m_loginSlot);
    RegisterSlot(&m_nodeList);
    RegisterSlot(&m_cameraList);
    char mac[20] = {0};
    if (GetMacAddress(mac) == 0) m_adapterAddress = mac;
}

CTcpSession::~CTcpSession()
{
    Stop();
    DeleteAllRealPlay();  // after the connection's threads, before the engine the views use
    ReleaseAIOMgr();
}

void CTcpSession::SetSvrList(const std::vector<std::string>& masters, int port)
{
    m_masters = masters;
    m_masterPort = port;
}

void CTcpSession::SetStatusCallback(PlayStateCallback callback, uint32_t user)
{
    m_statusCallback = callback;
    m_statusUser = user;
}

void CTcpSession::NotifyStatus(int32_t event, int32_t value)
{
    if (m_statusCallback && m_statusUser) m_statusCallback(m_statusUser, this, event, value);
}

void CTcpSession::OnStopping()
{
    for (ReplySlotBase* slot : m_slots) slot->Wake();
}

int CTcpSession::Init(const char* host, int port)
{
    return InitSocket(&CTcpSession::OnMessageCallback, this) && Open(host, port) ? 1 : 0;
}

int CTcpSession::ConnectSvr(const char* userId, std::string* ctrlAddress, int* ctrlPort,
                            const std::vector<std::string>* addresses)
{
    std::lock_guard<std::mutex> lock(m_connectLock);
    return ConnectSvrLocked(userId, ctrlAddress, ctrlPort, addresses);
}

int CTcpSession::ConnectSvrLocked(const char* userId, std::string* ctrlAddress, int* ctrlPort,
                                  const std::vector<std::string>* addresses)
{
    for (size_t i = 0; i < m_masters.size(); ++i) {
        if (IsStopping()) return 0;
        const std::string& master = addresses && i < addresses->size() ? (*addresses)[i] : m_masters[i];
        if (master.empty()) continue;  // not found by the lookup made before (logged there)
        if (!Init(master.c_str(), m_masterPort)) {
            Close();
            continue;
        }
        std::string address;
        int port = 0;
        if (!GetSevInfo(userId, &address, &port)) {
            WriteLog("GetSevInfo :获取控制服务器失败");
            // Later masters are not tried. The master link is not left open: requests and
            // heartbeats would go to the master, and a reconnect would wait for its silence.
            Close();
            return 0;
        }
        Close();
        // A stop that began while the master answered ends the connect here.
        if (IsStopping()) return 0;
        if (!Init(address.c_str(), port)) {
            WriteLog("Init :初始化控制服务器连接失败");
            return 0;
        }
        CreateAIOMgr();
        {
            std::lock_guard<std::mutex> control(m_controlLock);
            m_controlAddress = address;
            m_controlPort = port;
        }
        if (ctrlAddress) *ctrlAddress = address;
        if (ctrlPort) *ctrlPort = port;
        return 1;
    }
    WriteLog("ConnectSvr :连接总控服务器失败");
    return 0;
}

int CTcpSession::GetSevInfo(const char* userId, std::string* address, int* port)
{
    if (userId == nullptr || *userId == 0) return 0;
    const CommandMsg request = CommandMsg::BuildGetSvrInfo(userId);
    SvrInfoRet answer;
    if (Request(request, m_svrInfoSlot, &answer, "GetSevInfo TimeOut", false) != kAnswered) return 0;
    if (address) *address = answer.ip;
    if (port) *port = answer.port;
    SetUserName(userId);  // the user id a reconnect asks the master with
    if (!answer.ip.empty() && answer.port >= 0 && answer.port <= 65535) return 1;
    WriteLog("控制服务器的IP为空或者端口小于0");
    return 0;
}

bool CTcpSession::CheckLogin(const char* user, const char* password, SDK_LoginInfo* info)
{
    if (user == nullptr || password == nullptr || info == nullptr) return false;
    std::string digest;
    Ccommon md5;
    if (!md5.MD5Hex(password, &digest)) {
        WriteLog("CheckLogin: MD5 is not available, login not sent");
        return false;
    }
    CommandMsg request = CommandMsg::BuildLogin(user, digest, m_adapterAddress);
    SecureWipe(digest);
    LoginRet answer;
    const RequestResult r = Request(request, m_loginSlot, &answer, "CheckLogin TimeOut", true);
    request.Wipe();
    if (r == kSendFailed || r == kCancelled) return false;
    if (r == kTimedOut) {
        answer = m_loginSlot.Current();
        answer.result = kLoginTimedOut;
    }
    FillLoginInfo(info, answer);
    if (r != kAnswered) return false;
    if (!IsLoginAccepted(answer.result)) {
        WriteLog("CheckLogin: login refused, result %d", static_cast<int>(answer.result));
        return false;
    }
    // Kept for the automatic login after a lost link; only an accepted login replaces them.
    SetCredentials(user, password);
    return true;
}

void CTcpSession::ReConnect()
{
    std::unique_lock<std::mutex> lock(m_connectLock, std::try_to_lock);
    if (!lock.owns_lock() || IsStopping()) return;  // a connect is running already, or a stop
    const std::string userId = UserName();
    std::string address;
    int port = 0;
    if (!ConnectSvrLocked(userId.c_str(), &address, &port, nullptr)) return;  // the next heartbeat pass tries again
    // Nor does the login go out once a stop has begun (the password stays here).
    if (IsStopping()) {
        Close();
        return;
    }
    std::string user, password;
    GetCredentials(&user, &password);
    CommandMsg relogin = CommandMsg::BuildReLogin(user, password, m_adapterAddress);
    SecureWipe(password);
    if (Send(relogin) < 0) Close();
    relogin.Wipe();
}

int __stdcall CTcpSession::OnMessageCallback(CommandMsg* msg, void* session)
{
    if (msg == nullptr || session == nullptr) return 0;
    return static_cast<CTcpSession*>(session)->OnMessage(*msg);
}

int CTcpSession::OnMessage(CommandMsg& msg)
{
    if (msg.type == ROLE_CS) {
        ProcCSMessage(msg);
    } else if (msg.type == ROLE_MASTER) {
        ProcMaterMessage(msg);
    }
    return 1;
}

void CTcpSession::ProcMaterMessage(CommandMsg& msg)
{
    if (msg.name == CMD_GET_SVR_INFO) {
        OnSvrInfoRet(msg);
        return;
    }
    m_noMasterHandlerLine.Write("ProcMaterMessage: message %d \"%s\" has no handler, dropped",
                                static_cast<int>(msg.id), msg.name.c_str());
}

void CTcpSession::ProcCSMessage(CommandMsg& msg)
{
    for (const HandlerEntry& entry : kCSHandlers) {
        if (msg.name == entry.name) {
            (this->*entry.handler)(msg);
            return;
        }
    }
    if (ProcSlotMessage(msg)) return;  // "1002" to "1028"
    m_noHandlerLine.Write("ProcCSMessage: message %d \"%s\" has no handler, dropped", static_cast<int>(msg.id),
                          msg.name.c_str());
}

void CTcpSession::OnSvrInfoRet(CommandMsg& msg)
{
    SvrInfoRet value;
    value.ip = msg.Param("ip");
    value.port = msg.ParamInt("port");
    Deliver(msg, m_svrInfoSlot, value, "OnSvrInfoRet");
}

void CTcpSession::OnLoginRet(CommandMsg& msg)
{
    LoginRet value;
    value.result = msg.ParamInt("result");
    value.usertype = msg.ParamInt("usertype");
    value.userid = msg.Param("userid");
    value.clubname = msg.Param("clubname");
    value.updateip = msg.Param("updateip");
    value.versionid = msg.Param("versionid");
    value.versionname = msg.Param("versionname");
    value.moduleidlist = msg.Param("moduleidlist");
    value.modulenamelist = msg.Param("modulenamelist");
    value.rolevalue = msg.Param("rolevalue");
    Deliver(msg, m_loginSlot, value, "OnLoginRet");
}

std::string CTcpSession::ControlAddress() const
{
    std::lock_guard<std::mutex> lock(m_controlLock);
    return m_controlAddress;
}

int CTcpSession::ControlPort() const
{
    std::lock_guard<std::mutex> lock(m_controlLock);
    return m_controlPort;
}
