// The control session against a simulated platform: master look-up and fail-over, connect to
// the control server, login with digest and adapter address, time-outs, replies that answer no
// request, and the automatic reconnect with "1030".
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <regex>

#include "Ccommon.h"
#include "HostLookup.h"
#include "Sequence.h"
#include "TcpSession.h"
#include "control_test_util.h"
#include "platform_peer.h"

namespace {

using peers::AnswerTo;
using peers::ControlPeer;
using peers::FrameOf;
using peers::MasterPeer;
using peers::PeerFrame;
using peers::Raw;
using peers::Reply;
using peers::ServerMessage;

const char kSecretDigest[] = "5EBE2294ECD0E0F08EAB7690D2A6EE69";  // MD5("secret")

SessionTimings ShortTimings()
{
    SessionTimings t;
    t.replyWaitMs = 1500;
    t.link.heartbeatPeriodMs = 600000;  // only the heartbeat sent at the start
    return t;
}

std::map<std::string, std::string> AliceAnswer()
{
    return {{"result", "1"},          {"usertype", "3"},        {"userid", "U-100"},
            {"clubname", "Club A"},   {"updateip", "10.0.0.9"}, {"versionid", "v7"},
            {"versionname", "Seven"}, {"moduleidlist", "1,2"},  {"modulenamelist", "a,b"},
            {"rolevalue", "rw"}};
}

// The document the session must send, with the id the peer saw, as the peer prints it.
std::string ExpectedDocument(const CommandMsg& m) { return peers::CommandXml(m); }

class ControlSession : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        control.SetLoginAnswer(AliceAnswer());
        master.PointTo("127.0.0.1", control.Port());
    }
    void MakeSession(const SessionTimings& t)
    {
        session.reset(new CTcpSession(t));
        session->SetSvrList({"127.0.0.1"}, master.Port());
    }
    void ConnectAndLogin()
    {
        std::string address;
        int port = 0;
        ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
        SDK_LoginInfo info;
        ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    }

    LibraryLog log;
    MasterPeer master;
    ControlPeer control;
    std::unique_ptr<CTcpSession> session;
};

TEST_F(ControlSession, ConnectAsksTheMasterAndReachesTheControlServer)
{
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, control.Port());
    EXPECT_EQ(session->ControlAddress(), "127.0.0.1");
    EXPECT_EQ(session->ControlPort(), control.Port());
    ASSERT_TRUE(control.WaitAccepted(1, kEventWaitMs));
    EXPECT_EQ(session->IsConnected(), 1);

    const auto asked = master.FramesNamed(CMD_GET_SVR_INFO, ROLE_MASTER);
    ASSERT_EQ(asked.size(), 1u);
    CommandMsg expected = CommandMsg::BuildGetSvrInfo("viewer");
    expected.id = asked[0].msg.id;
    EXPECT_EQ(asked[0].bytes, FrameOf(expected));
    // The master link is closed once the control server is known.
    EXPECT_TRUE(master.WaitClosedByClient(0, kEventWaitMs));
    // The audio engine hook ran once the control server accepted the connection.
    EXPECT_NE(session->AIOMgr(), nullptr);
}

TEST_F(ControlSession, LoginSendsTheDocumentByteForByteAndFillsTheRecord)
{
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));

    const auto logins = control.FramesNamed(CMD_LOGIN, ROLE_CS);
    ASSERT_EQ(logins.size(), 1u);
    CommandMsg expected = CommandMsg::BuildLogin("alice", kSecretDigest, session->AdapterAddress());
    expected.id = logins[0].msg.id;
    EXPECT_EQ(logins[0].text, ExpectedDocument(expected));
    EXPECT_EQ(logins[0].bytes, FrameOf(expected));
    EXPECT_EQ(logins[0].text.find("secret"), std::string::npos);  // only the digest travels

    EXPECT_STREQ(info.userid, "U-100");
    EXPECT_STREQ(info.clubname, "Club A");
    EXPECT_STREQ(info.updateip, "10.0.0.9");
    EXPECT_EQ(info.usertype, 3);
    EXPECT_STREQ(info.versionid, "v7");
    EXPECT_STREQ(info.versionname, "Seven");
    EXPECT_EQ(info.result, 1);
    // Text fields are zero behind the text, to their end.
    for (size_t i = std::strlen(info.clubname); i < sizeof info.clubname; ++i) EXPECT_EQ(info.clubname[i], 0);
    for (size_t i = std::strlen(info.updateip); i < sizeof info.updateip; ++i) EXPECT_EQ(info.updateip[i], 0);
}

TEST_F(ControlSession, LongTextsAreCutToTheirFieldsAndMissingNumbersReadZero)
{
    auto answer = AliceAnswer();
    answer.erase("usertype");
    answer["clubname"] = std::string(60, 'c');
    answer["updateip"] = std::string(25, '9');
    control.SetLoginAnswer(answer);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_EQ(info.usertype, 0);
    EXPECT_EQ(std::string(info.clubname), std::string(49, 'c'));
    EXPECT_EQ(info.clubname[49], 0);
    EXPECT_EQ(std::string(info.updateip), std::string(19, '9'));
    EXPECT_EQ(info.updateip[19], 0);
}

TEST_F(ControlSession, MasterFailOverStopsAtTheFirstMasterThatConnects)
{
    // One port serves all masters: the first address refuses, the second is this silent master,
    // the third (the same master again) must never be asked.
    master.SetSilent(true);
    MakeSession(ShortTimings());
    session->SetSvrList({"127.0.0.2", "127.0.0.1", "127.0.0.1"}, master.Port());
    std::string address;
    int port = 0;
    EXPECT_EQ(session->ConnectSvr("viewer", &address, &port), 0);
    EXPECT_EQ(master.Accepted(), 1);
    EXPECT_EQ(master.FramesNamed(CMD_GET_SVR_INFO).size(), 1u);
    EXPECT_EQ(control.Accepted(), 0);
    const size_t timeout = log.Find("GetSevInfo TimeOut");
    const size_t failed = log.Find("GetSevInfo :获取控制服务器失败");
    ASSERT_NE(timeout, std::string::npos) << log.Text();
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(timeout, failed);
    EXPECT_FALSE(log.Has("ConnectSvr :连接总控服务器失败"));
    // The silent master's link is not left open.
    EXPECT_TRUE(master.WaitClosedByClient(0, kEventWaitMs));
    PauseMs(300);
    EXPECT_EQ(master.Accepted(), 1);
}

struct BadMasterAnswer {
    const char* label;
    bool withIp;
    const char* ip;
    // Port text; "%d+65536" stands for the control server's port plus 65536.
    const char* port;
};

void PrintTo(const BadMasterAnswer& c, std::ostream* os) { *os << c.label; }

class ControlSessionBadMaster : public ControlSession, public testing::WithParamInterface<BadMasterAnswer> {};

TEST_P(ControlSessionBadMaster, IsRefusedAndNoControlServerIsContacted)
{
    const BadMasterAnswer& c = GetParam();
    std::map<std::string, std::string> answer;
    if (c.withIp) answer["ip"] = c.ip;
    answer["port"] = std::string(c.port) == "wrap" ? std::to_string(control.Port() + 65536) : c.port;
    master.SetAnswer(answer);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    EXPECT_EQ(session->ConnectSvr("viewer", &address, &port), 0);
    EXPECT_TRUE(log.Has("控制服务器的IP为空或者端口小于0")) << log.Text();
    EXPECT_TRUE(log.Has("GetSevInfo :获取控制服务器失败"));
    EXPECT_FALSE(log.Has("GetSevInfo TimeOut"));
    PauseMs(200);
    EXPECT_EQ(control.Accepted(), 0);
    EXPECT_EQ(session->IsConnected(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, ControlSessionBadMaster,
                         testing::Values(BadMasterAnswer{"PortMinusOne", true, "127.0.0.1", "-1"},
                                         BadMasterAnswer{"NoIp", false, "", "8000"},
                                         BadMasterAnswer{"EmptyIp", true, "", "8000"},
                                         BadMasterAnswer{"PortAbove65535ThatWouldWrapOntoTheServer", true,
                                                         "127.0.0.1", "wrap"},
                                         BadMasterAnswer{"PortBeyond32Bits", true, "127.0.0.1", "99999999999"}),
                         [](const testing::TestParamInfo<BadMasterAnswer>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(ControlSession, EmptyUserIdConnectsTheFirstMasterButSendsNothing)
{
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    EXPECT_EQ(session->ConnectSvr("", &address, &port), 0);
    ASSERT_TRUE(master.WaitAccepted(1, kEventWaitMs));
    PauseMs(200);
    EXPECT_TRUE(master.FramesNamed(CMD_GET_SVR_INFO).empty());
    EXPECT_TRUE(log.Has("GetSevInfo :获取控制服务器失败"));
    EXPECT_EQ(control.Accepted(), 0);
}

TEST_F(ControlSession, NoMasterConnects)
{
    MakeSession(ShortTimings());
    session->SetSvrList({"127.0.0.2", "127.0.0.2"}, master.Port());
    std::string address;
    int port = 0;
    EXPECT_EQ(session->ConnectSvr("viewer", &address, &port), 0);
    EXPECT_EQ(log.Count("ConnectSvr :连接总控服务器失败"), 1u);
    session->SetSvrList({}, master.Port());
    EXPECT_EQ(session->ConnectSvr("viewer", &address, &port), 0);
    EXPECT_EQ(log.Count("ConnectSvr :连接总控服务器失败"), 2u);
    EXPECT_EQ(master.Accepted(), 0);
}

TEST_F(ControlSession, ControlServerThatRefusesFailsTheConnect)
{
    master.PointTo("127.0.0.1", peers::RefusingPort());
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    EXPECT_EQ(session->ConnectSvr("viewer", &address, &port), 0);
    EXPECT_TRUE(log.Has("Init :初始化控制服务器连接失败"));
    EXPECT_EQ(session->IsConnected(), 0);
}

TEST_F(ControlSession, LoginTimeOutIsFalseWithResultMinus4AndTheLateAnswerIsDropped)
{
    control.SetSilent(true);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_FALSE(session->CheckLogin("alice", "secret", &info));
    EXPECT_EQ(info.result, -4);
    EXPECT_STREQ(info.userid, "");  // the slot never held an answer
    EXPECT_EQ(log.Count("CheckLogin TimeOut"), 1u);
    EXPECT_EQ(session->TimeoutCmds().Size(), 1u);

    // The answer comes after all, with the request's id: the connection drops it.
    const auto sent = control.FramesNamed(CMD_LOGIN, ROLE_CS);
    ASSERT_EQ(sent.size(), 1u);
    auto late = AliceAnswer();
    late["userid"] = "LATE";
    ASSERT_TRUE(control.Push({Reply(AnswerTo(sent[0].msg, late))}));
    ASSERT_TRUE(WaitUntil([&] { return log.Has("命令名称：1001 超时，去掉服务器的回复包"); }, kEventWaitMs));
    EXPECT_EQ(session->TimeoutCmds().Size(), 0u);

    // The next login gets its own answer, not the late one.
    auto second = AliceAnswer();
    second["userid"] = "SECOND";
    control.SetLoginAnswer(second);
    control.SetSilent(false);
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_STREQ(info.userid, "SECOND");
    EXPECT_EQ(info.result, 1);
}

TEST_F(ControlSession, UnsolicitedLoginAnswerDoesNotSatisfyTheNextLogin)
{
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    ASSERT_TRUE(control.WaitAccepted(1, kEventWaitMs));
    auto intruder = AliceAnswer();
    intruder["userid"] = "INTRUDER";
    ASSERT_TRUE(control.Push({Reply(ServerMessage(424242, CMD_LOGIN, ROLE_CS, intruder))}));
    ASSERT_TRUE(WaitUntil([&] { return log.Has("OnLoginRet: message 424242 \"1001\" answers no waiting request"); },
                          kEventWaitMs))
        << log.Text();

    control.SetLoginDelay(300);
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_STREQ(info.userid, "U-100");
}

TEST_F(ControlSession, AnswerWithAnotherIdDuringTheWaitIsIgnored)
{
    // The server first sends a stale answer (wrong id), then the right one.
    control.SetResponder([](const PeerFrame& f) -> std::vector<peers::Action> {
        if (f.msg.name != CMD_LOGIN) return {};
        auto stale = AliceAnswer();
        stale["userid"] = "STALE";
        CommandMsg wrong = AnswerTo(f.msg, stale);
        wrong.id = f.msg.id + 1000;
        return {Reply(wrong), peers::Delay(200), Reply(AnswerTo(f.msg, AliceAnswer()))};
    });
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_STREQ(info.userid, "U-100");
    EXPECT_EQ(log.Count("answers no waiting request, dropped"), 1u);
}

class ControlSessionRefused : public ControlSession, public testing::WithParamInterface<const char*> {};

TEST_P(ControlSessionRefused, RefusedLoginIsFalseWithTheServersResult)
{
    auto answer = AliceAnswer();
    answer["result"] = GetParam();
    control.SetLoginAnswer(answer);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    EXPECT_FALSE(session->CheckLogin("alice", "secret", &info));
    EXPECT_EQ(info.result, DecimalValue(GetParam()));
    EXPECT_STREQ(info.userid, "U-100");
    EXPECT_TRUE(log.Has("CheckLogin: login refused, result " + std::to_string(DecimalValue(GetParam()))));
    EXPECT_FALSE(log.Has("CheckLogin TimeOut"));
}

INSTANTIATE_TEST_SUITE_P(Results, ControlSessionRefused, testing::Values("0", "-1", "-3", "", "no"));

TEST_F(ControlSession, LoginThatCannotBeSentIsFalseAndLeavesTheRecord)
{
    MakeSession(ShortTimings());
    SDK_LoginInfo info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_FALSE(session->CheckLogin("alice", "secret", &info));
    for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&info)[i], 0xEE);
    EXPECT_FALSE(log.Has("CheckLogin TimeOut"));
    EXPECT_EQ(session->TimeoutCmds().Size(), 0u);
    EXPECT_FALSE(session->CheckLogin(nullptr, "secret", &info));
    EXPECT_FALSE(session->CheckLogin("alice", nullptr, &info));
}

TEST_F(ControlSession, SilentLinkIsClosedReconnectedThroughTheMasterAndLoggedInAgainWith1030)
{
    ControlPeer second;
    second.SetLoginAnswer(AliceAnswer());
    SessionTimings t = ShortTimings();
    t.link.heartbeatPeriodMs = 200;
    t.link.silenceCloseMs = 700;
    MakeSession(t);
    ConnectAndLogin();

    // The first control server stops answering heartbeats; the master now names another one.
    master.PointTo("127.0.0.1", second.Port());
    control.SetAnswerHeartbeats(false);
    ASSERT_TRUE(control.WaitClosedByClient(0, kEventWaitMs));
    ASSERT_TRUE(second.WaitFrameCount(CMD_RELOGIN, 1, kEventWaitMs));
    ASSERT_TRUE(second.WaitFrameCount(CMD_HEARTBEAT, 1, kEventWaitMs));

    // The master was asked again, with the name of the logged-in user.
    const auto asked = master.FramesNamed(CMD_GET_SVR_INFO, ROLE_MASTER);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1].msg.params.at("userid"), "alice");

    const auto frames = second.Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].msg.name, CMD_RELOGIN);  // the re-login comes first on the new link
    CommandMsg expected = CommandMsg::BuildReLogin("alice", "secret", session->AdapterAddress());
    expected.id = frames[0].msg.id;
    EXPECT_EQ(frames[0].bytes, FrameOf(expected));
    EXPECT_EQ(frames[1].msg.name, CMD_HEARTBEAT);
    EXPECT_TRUE(second.FramesNamed(CMD_LOGIN).empty());
    EXPECT_EQ(session->ControlPort(), second.Port());
    EXPECT_EQ(session->IsConnected(), 1);
    // The password goes nowhere but into that message.
    EXPECT_FALSE(log.Has("secret"));
}

TEST_F(ControlSession, FailedLoginSendDoesNotStopTheReconnect)
{
    SessionTimings t = ShortTimings();
    t.link.heartbeatPeriodMs = 200;
    MakeSession(t);
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    session->Close();
    SDK_LoginInfo info;
    EXPECT_FALSE(session->CheckLogin("alice", "secret", &info));  // the link is down: not sent
    // The heartbeat finds the link down and asks the master with the user id it still has.
    ASSERT_TRUE(master.WaitFrameCount(CMD_GET_SVR_INFO, 2, kEventWaitMs));
    EXPECT_EQ(master.FramesNamed(CMD_GET_SVR_INFO)[1].msg.params.at("userid"), "viewer");
    ASSERT_TRUE(control.WaitFrameCount(CMD_RELOGIN, 1, kEventWaitMs));
    EXPECT_EQ(session->IsConnected(), 1);
}

// ---- a reconnect that a stop overtakes ----

// A session that tells when its stop has begun (the stop that VELK_VIEW_DisConnect's
// destruction of the session runs first). The flag outlives the session, so the peer's and the
// resolver's threads may still look at it after the session has gone.
std::atomic<bool> g_stopBegun{false};
class ObservedSession : public CTcpSession {
public:
    explicit ObservedSession(const SessionTimings& t) : CTcpSession(t) { g_stopBegun = false; }
    ~ObservedSession() override { Stop(); }

protected:
    void OnStopping() override
    {
        CTcpSession::OnStopping();
        g_stopBegun = true;
    }
};

// Resolves "control.slow" to the loopback address; while armed, the lookup first waits until
// the observed session's stop has begun.
std::atomic<bool> g_slowArmed{false};
std::atomic<bool> g_slowReached{false};
bool SlowControlLookup(const char* host, in_addr* address)
{
    if (std::string(host) == "control.slow" && g_slowArmed.load()) {
        g_slowReached = true;
        WaitUntil([] { return g_stopBegun.load(); }, kEventWaitMs);
    }
    return SystemHostLookup(std::string(host) == "control.slow" ? "127.0.0.1" : host, address);
}

class ControlSessionStop : public ControlSession {
protected:
    void MakeObserved(const SessionTimings& t)
    {
        ObservedSession* s = new ObservedSession(t);
        s->SetSvrList({"127.0.0.1"}, master.Port());
        session.reset(s);
    }
    void TearDown() override
    {
        session.reset();
        g_slowArmed = false;
        g_slowReached = false;
        // The resolver's thread has returned before the next case sets the seam.
        EXPECT_TRUE(WaitUntil([] { return PendingHostLookups() == 0; }, kEventWaitMs));
        SetHostLookupForTest(nullptr);
    }
};

// The master holds its answer to the reconnect's request until the stop has begun: the
// reconnect ends there, nothing connects to the control server again and "1030" (with the
// password) never goes out.
TEST_F(ControlSessionStop, MasterAnswerAfterTheStopBeganLeadsToNoControlConnectAndNo1030)
{
    SessionTimings t = ShortTimings();
    t.replyWaitMs = 600000;
    t.link.heartbeatPeriodMs = 100;
    MakeObserved(t);
    ConnectAndLogin();
    std::atomic<bool> held{false};
    master.SetResponder([&](const PeerFrame& f) -> std::vector<peers::Action> {
        if (f.msg.name != CMD_GET_SVR_INFO) return {};
        if (f.connection > 0) {
            held = true;
            WaitUntil([] { return g_stopBegun.load(); }, kEventWaitMs);
        }
        return {Reply(AnswerTo(f.msg, {{"ip", "127.0.0.1"}, {"port", std::to_string(control.Port())}}))};
    });
    const int accepted = control.Accepted();
    session->Close();
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }, kEventWaitMs));
    auto done = std::async(std::launch::async, [&] { session.reset(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    PauseMs(500);
    EXPECT_EQ(control.Accepted(), accepted);
    EXPECT_EQ(control.FramesNamed(CMD_RELOGIN).size(), 0u);
}

// The master answered; the stop begins while the reconnect looks the control server up. The
// connect may still be made, but "1030" never goes out on it.
TEST_F(ControlSessionStop, StopDuringTheControlConnectOfAReconnectSendsNo1030)
{
    SetHostLookupForTest(&SlowControlLookup);
    master.PointTo("control.slow", control.Port());
    SessionTimings t = ShortTimings();
    t.link.heartbeatPeriodMs = 100;
    MakeObserved(t);
    ConnectAndLogin();
    g_slowArmed = true;
    session->Close();
    ASSERT_TRUE(WaitUntil([] { return g_slowReached.load(); }, kEventWaitMs));
    auto done = std::async(std::launch::async, [&] { session.reset(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    PauseMs(500);
    EXPECT_EQ(control.FramesNamed(CMD_RELOGIN).size(), 0u);
}

// ---- login record ----

// The login record's texts are cut like those of the node and camera records: at most the
// field's width less one byte, and never half of a two-byte GB2312 character.
TEST_F(ControlSession, LoginTextsAreCutAtACharacterBoundary)
{
    const std::string han = "\xC9\xEE";  // one GB2312 character, two bytes
    std::map<std::string, std::string> answer = AliceAnswer();
    answer["clubname"] = std::string(48, 'c') + han + "zz";  // the character would end at byte 50
    answer["userid"] = std::string(47, 'u') + han + "zz";    // it ends at byte 49: kept
    answer["updateip"] = std::string(18, '1') + han;         // 20-byte field
    answer["versionname"] = std::string(60, 'v');
    control.SetLoginAnswer(answer);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_EQ(std::string(info.clubname), std::string(48, 'c'));
    EXPECT_EQ(std::string(info.userid), std::string(47, 'u') + han);
    EXPECT_EQ(std::string(info.updateip), std::string(18, '1'));
    EXPECT_EQ(std::string(info.versionname), std::string(49, 'v'));
    for (size_t i = 48; i < sizeof info.clubname; ++i) EXPECT_EQ(info.clubname[i], 0) << i;
}

// A "1030" that cannot go out (the key does not fit a frame; the login itself sent only its
// digest) closes the new link again: the control server sees the connection closed by the
// session without a re-login, and the heartbeat tries again later.
TEST_F(ControlSession, FailedReLoginSendClosesTheLink)
{
    ControlPeer second;
    second.SetLoginAnswer(AliceAnswer());
    SessionTimings t = ShortTimings();
    t.link.heartbeatPeriodMs = 200;
    t.link.silenceCloseMs = 700;
    MakeSession(t);
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    const std::string hugeKey(ClientIOCP::kBufferSize + 16, 'k');
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", hugeKey.c_str(), &info));

    master.PointTo("127.0.0.1", second.Port());
    control.SetAnswerHeartbeats(false);
    ASSERT_TRUE(control.WaitClosedByClient(0, kEventWaitMs));
    ASSERT_TRUE(second.WaitAccepted(2, kEventWaitMs)) << "the heartbeat tried again";
    EXPECT_TRUE(second.WaitClosedByClient(0, kEventWaitMs));
    EXPECT_TRUE(second.FramesNamed(CMD_RELOGIN).empty());
    EXPECT_TRUE(log.Has("does not fit the send buffer"));
}

// Bytes that the master sends after its answer (here the start of a frame that never ends)
// stay with the master's link: the control link starts with nothing received, so the control
// server's login answer is read whole.
TEST_F(ControlSession, BytesOfTheMasterLinkNeverReachTheControlLink)
{
    const int controlPort = control.Port();
    master.SetResponder([controlPort](const PeerFrame& f) -> std::vector<peers::Action> {
        if (f.msg.name != CMD_GET_SVR_INFO) return {};
        const std::string tail = peers::FrameWithLength(300, "<command>").substr(0, 12);
        return {Raw(FrameOf(AnswerTo(f.msg, {{"ip", "127.0.0.1"}, {"port", std::to_string(controlPort)}})) + tail)};
    });
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    EXPECT_EQ(port, controlPort);
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_STREQ(info.userid, "U-100");
    EXPECT_FALSE(log.Has("CheckLogin TimeOut"));
}

TEST_F(ControlSession, TwoFramesInOneSegmentAnswerTheLoginAtOnce)
{
    // The heartbeat answer and the login answer arrive in one segment, and nothing after them.
    control.SetResponder([](const PeerFrame& f) -> std::vector<peers::Action> {
        if (f.msg.name != CMD_LOGIN) return {};
        CommandMsg beat = ServerMessage(1, CMD_HEARTBEAT, ROLE_CS, {});
        return {Raw(FrameOf(beat) + FrameOf(AnswerTo(f.msg, AliceAnswer())))};
    });
    control.SetAnswerHeartbeats(false);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_STREQ(info.userid, "U-100");
}

TEST_F(ControlSession, LoginAnswerSplitOverManySegmentsIsRead)
{
    control.SetResponder([](const PeerFrame& f) -> std::vector<peers::Action> {
        if (f.msg.name != CMD_LOGIN) return {};
        const std::string frame = FrameOf(AnswerTo(f.msg, AliceAnswer()));
        return {Raw(frame, std::vector<size_t>(11, frame.size() / 12), 40)};
    });
    SessionTimings t = ShortTimings();
    t.replyWaitMs = 5000;
    MakeSession(t);
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    ASSERT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_STREQ(info.versionname, "Seven");
    EXPECT_GE(log.Count("数据没取完，再次取缓存"), 1u);
}

TEST_F(ControlSession, OtherMessagesOfTheControlServerAreLoggedAndDropped)
{
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    ASSERT_TRUE(control.WaitAccepted(1, kEventWaitMs));
    ASSERT_TRUE(control.Push({Reply(ServerMessage(5, CMD_RELOGIN, ROLE_CS, {{"result", "1"}})),
                              Reply(ServerMessage(6, "1002", ROLE_MASTER, {}))}));
    EXPECT_TRUE(WaitUntil([&] { return log.Has("ProcCSMessage: message 5 \"1030\" has no handler, dropped"); },
                          kEventWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return log.Has("ProcMaterMessage: message 6 \"1002\" has no handler, dropped"); },
                          kEventWaitMs));
}

TEST_F(ControlSession, ServerTextInTheLogIsNeverAFormat)
{
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    ASSERT_TRUE(control.WaitAccepted(1, kEventWaitMs));
    ASSERT_TRUE(control.Push({Reply(ServerMessage(7, "%s%n%s%n", ROLE_CS, {}))}));
    EXPECT_TRUE(WaitUntil([&] { return log.Has("message 7 \"%s%n%s%n\" has no handler"); }, kEventWaitMs))
        << log.Text();
}

TEST_F(ControlSession, DisconnectDuringAReconnectEndsEveryThread)
{
    SessionTimings t = ShortTimings();
    t.replyWaitMs = 600000;  // a reconnect that would wait on a silent master for ten minutes
    t.link.heartbeatPeriodMs = 100;
    MakeSession(t);
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    master.SetSilent(true);
    session->Close();
    ASSERT_TRUE(master.WaitFrameCount(CMD_GET_SVR_INFO, 2, kEventWaitMs));  // reconnect is waiting
    auto done = std::async(std::launch::async, [&] { session.reset(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const int accepted = master.Accepted() + control.Accepted();
    PauseMs(500);  // nothing of the freed session connects anywhere again
    EXPECT_EQ(master.Accepted() + control.Accepted(), accepted);
    EXPECT_EQ(master.FramesNamed(CMD_GET_SVR_INFO).size(), 2u);
}

// ---- status callback, digest, adapter address ----

struct StatusCall {
    uint32_t user;
    void* handle;
    int32_t event;
    int32_t value;
};
std::vector<StatusCall> g_statusCalls;

void __stdcall RecordStatus(uint32_t user, void* handle, int32_t event, int32_t value)
{
    g_statusCalls.push_back({user, handle, event, value});
}

TEST_F(ControlSession, StatusGoesOutOnlyWithCallbackAndUserValue)
{
    g_statusCalls.clear();
    MakeSession(ShortTimings());
    session->SetStatusCallback(&RecordStatus, 0);
    session->NotifyStatus(3, 0);
    EXPECT_TRUE(g_statusCalls.empty());
    session->SetStatusCallback(nullptr, 77);
    session->NotifyStatus(3, 0);
    EXPECT_TRUE(g_statusCalls.empty());
    session->SetStatusCallback(&RecordStatus, 77);
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    EXPECT_TRUE(g_statusCalls.empty());  // a connect whose engine could be made reports nothing
    session->NotifyStatus(3, 0);
    ASSERT_EQ(g_statusCalls.size(), 1u);
    EXPECT_EQ(g_statusCalls[0].user, 77u);
    EXPECT_EQ(g_statusCalls[0].handle, session.get());
    EXPECT_EQ(g_statusCalls[0].event, 3);
    EXPECT_EQ(g_statusCalls[0].value, 0);
}

struct DigestCase {
    const char* text;
    const char* hex;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.hex; }

class Md5Hex : public testing::TestWithParam<DigestCase> {};

TEST_P(Md5Hex, MatchesRfc1321InUpperCaseHex)
{
    Ccommon md5;
    std::string hex;
    ASSERT_TRUE(md5.MD5Hex(GetParam().text, &hex));
    EXPECT_EQ(hex, GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Md5Hex,
                         testing::Values(DigestCase{"", "D41D8CD98F00B204E9800998ECF8427E"},
                                         DigestCase{"abc", "900150983CD24FB0D6963F7D28E17F72"},
                                         DigestCase{"secret", "5EBE2294ECD0E0F08EAB7690D2A6EE69"},
                                         // "密码" as its GB2312 bytes
                                         DigestCase{"\xC3\xDC\xC2\xEB", "D2293E30F0C964C5F6242486AA8A483C"}));

// A system library without the three functions: no digest, an empty text, and the library
// itself stays usable for the next digest.
TEST(Ccommon, LibraryWithoutTheMd5FunctionsGivesNoDigest)
{
    std::string out = "left over";
    Ccommon none("kernel32.dll");
    EXPECT_FALSE(none.MD5Hex("abc", &out));
    EXPECT_TRUE(out.empty());
    out = "left over";
    Ccommon missing("no-such-library-velk.dll");
    EXPECT_FALSE(missing.MD5Hex("abc", &out));
    EXPECT_TRUE(out.empty());
    Ccommon real;
    ASSERT_TRUE(real.MD5Hex("abc", &out));
    EXPECT_EQ(out, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Ccommon, BinToHexHighHalfFirst)
{
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(Ccommon::BinToHex(bytes, sizeof bytes), "000FA5FF");
    EXPECT_EQ(Ccommon::BinToHex(bytes, 0), "");
}

TEST(AdapterAddress, NetbiosGivesSixHexPairsAndTheSessionSendsThem)
{
    char mac[20];
    std::memset(mac, 'x', sizeof mac);
    ASSERT_EQ(GetMacAddress(mac), 0);
    EXPECT_TRUE(std::regex_match(std::string(mac), std::regex("[0-9A-F]{2}(-[0-9A-F]{2}){5}"))) << mac;
    CTcpSession session;
    EXPECT_EQ(session.AdapterAddress(), mac);
}

// Any positive result of the server is a login (the refused ones are ControlSessionRefused).
class LoginResult : public ControlSession, public testing::WithParamInterface<const char*> {};

TEST_P(LoginResult, OnlyAPositiveResultIsAccepted)
{
    auto answer = AliceAnswer();
    answer["result"] = GetParam();
    control.SetLoginAnswer(answer);
    MakeSession(ShortTimings());
    std::string address;
    int port = 0;
    ASSERT_EQ(session->ConnectSvr("viewer", &address, &port), 1);
    SDK_LoginInfo info;
    EXPECT_TRUE(session->CheckLogin("alice", "secret", &info));
    EXPECT_EQ(info.result, DecimalValue(GetParam()));
    EXPECT_FALSE(log.Has("login refused"));
}

INSTANTIATE_TEST_SUITE_P(Results, LoginResult, testing::Values("1", "2", "2147483647"));

}  // namespace
