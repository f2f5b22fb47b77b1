// Messages that the control server sends on its own ("1004" to "1028"): each one is kept in its
// slot of the session as it came, a later one of the same name replaces it, none of them touches
// the node and camera lists that the getters copy, and a malformed one harms nothing.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ExportsSession.h"
#include "ProcessState.h"
#include "SessionSlots.h"
#include "TcpSession.h"
#include "VELK_VIEW_SDK.h"
#include "file_util.h"
#include "tree_peer.h"

namespace {

using peers::MasterPeer;
using peers::Reply;
using peers::ServerMessage;
using peers::TreePeer;

// A camera with only its id, name, node and media server given; every other field 0.
peers::TreeCamera Cam(const std::string& id, const std::string& name, const std::string& parent,
                      const std::string& ip = "", int port = 0)
{
    peers::TreeCamera c;
    c.id = id;
    c.name = name;
    c.parent = parent;
    c.serverip = ip;
    c.serverport = port;
    return c;
}

class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ProcessStartup()); }
    void TearDown() override { ProcessShutdown(); }
};
const testing::Environment* const kLibrary = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

bool WaitUntil(const std::function<bool()>& pred, unsigned ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
constexpr unsigned kEventWaitMs = 10000;

bool LogHas(const std::string& needle)
{
    return ReadFileBytes("LOG/Quellor.log").find(needle) != std::string::npos;
}

double VariantDate(WORD y, WORD m, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0)
{
    SYSTEMTIME t;
    std::memset(&t, 0, sizeof t);
    t.wYear = y;
    t.wMonth = m;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    double v = -1;
    EXPECT_TRUE(SystemTimeToVariantTime(&t, &v));
    return v;
}

// A session connected through the exports to the simulated platform, and logged in.
class SessionNoticesTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        SessionTimings t;
        t.replyWaitMs = 3000;
        t.link.heartbeatPeriodMs = 600000;
        SetSessionTimingsForTest(t);
        master.PointTo("127.0.0.1", tree.Port());
        tree.AddCamera(Cam("c1", "cam1", "5", "127.0.0.1", 9001));
        tree.AddCamera(Cam("c2", "cam2", "5", "127.0.0.1", 9002));
        const char* list[] = {"127.0.0.1"};
        handle = VELK_VIEW_Connect(list, 1, master.Port(), "viewer");
        ASSERT_NE(handle, nullptr);
        SDK_LoginInfo info;
        ASSERT_TRUE(VELK_VIEW_Login(handle, "alice", "secret", &info));
        session = static_cast<CTcpSession*>(handle);
    }
    void TearDown() override
    {
        VELK_VIEW_DisConnect(&handle);
        ResetSessionTimingsForTest();
    }
    // Sends a message of the control server and waits until the slot has taken one more.
    void Send(int32_t id, const std::string& name, const std::map<std::string, std::string>& params,
              const std::function<uint32_t(const SessionNotices&)>& stores)
    {
        const uint32_t before = stores(session->Notices());
        ASSERT_TRUE(tree.Push({Reply(ServerMessage(id, name, "View-CS", params))}));
        ASSERT_TRUE(WaitUntil([&] { return stores(session->Notices()) > before; }, kEventWaitMs)) << name;
    }

    MasterPeer master;
    TreePeer tree;
    void* handle = nullptr;
    CTcpSession* session = nullptr;
};

// ------------------------------------------------------------------ one message each

struct NoticeCase {
    std::string label;
    std::string name;
    std::map<std::string, std::string> params;
    std::function<uint32_t(const SessionNotices&)> stores;
    std::function<void(const SessionNotices&)> check;
};
std::ostream& operator<<(std::ostream& os, const NoticeCase& c) { return os << c.label; }

class EachNotice : public SessionNoticesTest, public testing::WithParamInterface<NoticeCase> {};

TEST_P(EachNotice, IsStoredInItsSlot)
{
    const NoticeCase& c = GetParam();
    Send(900, c.name, c.params, c.stores);
    c.check(session->Notices());
}

std::vector<NoticeCase> NoticeCases()
{
    std::vector<NoticeCase> cases;
    cases.push_back({"NodeResult", "1004", {{"result", "3"}, {"nodeid", "n-9"}},
                     [](const SessionNotices& n) { return n.nodeResult.Stores(); },
                     [](const SessionNotices& n) {
                         EXPECT_EQ(n.nodeResult.Current().result, 3);
                         EXPECT_EQ(n.nodeResult.Current().nodeid, "n-9");
                     }});
    cases.push_back({"NodeResultWithoutParameters", "1004", {},
                     [](const SessionNotices& n) { return n.nodeResult.Stores(); },
                     [](const SessionNotices& n) {
                         EXPECT_EQ(n.nodeResult.Current().result, 0);
                         EXPECT_EQ(n.nodeResult.Current().nodeid, "");
                     }});
    for (size_t i = 0; i < kResultMessageCount; ++i) {
        const std::string name = kResultMessages[i];
        const int32_t value = -static_cast<int32_t>(i) - 1;
        cases.push_back({"Result" + name, name, {{"result", std::to_string(value) + "x"}},
                         [name](const SessionNotices& n) { return n.ResultSlot(name)->Stores(); },
                         [name, value](const SessionNotices& n) {
                             EXPECT_EQ(n.ResultSlot(name)->Current().result, value);
                             // The other result slots took nothing.
                             for (size_t k = 0; k < kResultMessageCount; ++k) {
                                 if (kResultMessages[k] != name) {
                                     EXPECT_EQ(n.results[k].Stores(), 0u) << kResultMessages[k];
                                 }
                             }
                         }});
    }
    cases.push_back({"ResultWithoutResult", "1016", {{"other", "5"}},
                     [](const SessionNotices& n) { return n.ResultSlot("1016")->Stores(); },
                     [](const SessionNotices& n) { EXPECT_EQ(n.ResultSlot("1016")->Current().result, 0); }});
    cases.push_back({"NodeDetails", "1011",
                     {{"nodenamelist", "\xC4\xCF\xC9\xBD,B"}, {"nodeidlist", " 5 ,6"}, {"teamvieweridlist", "tv,"},
                      {"qqnumlist", "10001"}, {"telephonenumlist", "0755,"}, {"longlist", "113.5,east"},
                      {"latlist", "22.5"}, {"heightlist", "-3.25"}, {"maxcameracountlist", "16,x"}},
                     [](const SessionNotices& n) { return n.nodeDetails.Stores(); },
                     [](const SessionNotices& n) {
                         std::vector<NodeDetailInfo> d = n.nodeDetails.Current();
                         ASSERT_EQ(d.size(), 2u);
                         EXPECT_EQ(d[0].nodeid, "5");
                         EXPECT_EQ(d[0].nodename, "\xC4\xCF\xC9\xBD");
                         EXPECT_EQ(d[0].teamviewerid, "tv");
                         EXPECT_EQ(d[0].qqnum, "10001");
                         EXPECT_EQ(d[0].telephonenum, "0755");
                         EXPECT_DOUBLE_EQ(d[0].longitude, 113.5);
                         EXPECT_DOUBLE_EQ(d[0].latitude, 22.5);
                         EXPECT_DOUBLE_EQ(d[0].height, -3.25);
                         EXPECT_EQ(d[0].maxcameracount, 16);
                         EXPECT_EQ(d[1].nodeid, "6");
                         EXPECT_DOUBLE_EQ(d[1].longitude, 0.0);
                         EXPECT_EQ(d[1].maxcameracount, 0);
                         EXPECT_EQ(d[1].qqnum, "");
                     }});
    cases.push_back({"ModelList", "1013", {{"modelnamelist", "m7,m8,m9"}, {"modelidlist", " 7 ,8, ,9"}},
                     [](const SessionNotices& n) { return n.models.Stores(); },
                     [](const SessionNotices& n) {
                         std::vector<ModelInfo> m = n.models.Current();
                         ASSERT_EQ(m.size(), 2u);  // the blank id ends the list
                         EXPECT_EQ(m[0].modelid, 7);
                         EXPECT_EQ(m[0].modelname, "m7");
                         EXPECT_EQ(m[1].modelid, 8);
                         EXPECT_EQ(n.models2.Stores(), 0u);
                     }});
    cases.push_back({"ModelValue", "1014", {{"modelname", "alarm"}, {"modelvalue", "on"}},
                     [](const SessionNotices& n) { return n.modelValue.Stores(); },
                     [](const SessionNotices& n) {
                         EXPECT_EQ(n.modelValue.Current().first, "alarm");
                         EXPECT_EQ(n.modelValue.Current().second, "on");
                         EXPECT_EQ(n.role.Stores(), 0u);
                     }});
    cases.push_back({"SecondCameraList", "1017",
                     peers::CameraListParams({{"k1", "\xB4\xF3\xC3\xC5", "5", "10.1.1.1", 7000, "", 3}}),
                     [](const SessionNotices& n) { return n.cameras2.Stores(); },
                     [](const SessionNotices& n) {
                         std::vector<SXTInfo> c = n.cameras2.Current();
                         ASSERT_EQ(c.size(), 1u);
                         EXPECT_STREQ(c[0].cameraid, "k1");
                         EXPECT_STREQ(c[0].cameraname, "\xB4\xF3\xC3\xC5");
                         EXPECT_STREQ(c[0].serverip, "10.1.1.1");
                         EXPECT_EQ(c[0].serverport, 7000);
                         EXPECT_EQ(c[0].atterm, 1);
                     }});
    cases.push_back({"NodeNames", "1018", {{"nodenamelist", "A,B,C"}, {"nodeidlist", "1,2"}},
                     [](const SessionNotices& n) { return n.nodeNames.Stores(); },
                     [](const SessionNotices& n) {
                         std::vector<NodeNameInfo> v = n.nodeNames.Current();
                         ASSERT_EQ(v.size(), 2u);
                         EXPECT_EQ(v[1].nodeid, "2");
                         EXPECT_EQ(v[1].nodename, "B");
                     }});
    cases.push_back({"SecondModelList", "1019", {{"modelnamelist", "z"}, {"modelidlist", "26"}},
                     [](const SessionNotices& n) { return n.models2.Stores(); },
                     [](const SessionNotices& n) {
                         ASSERT_EQ(n.models2.Current().size(), 1u);
                         EXPECT_EQ(n.models2.Current()[0].modelid, 26);
                         EXPECT_EQ(n.models.Stores(), 0u);
                     }});
    cases.push_back({"Role", "1021", {{"rolename", "admin"}, {"rolevalue", "7"}},
                     [](const SessionNotices& n) { return n.role.Stores(); },
                     [](const SessionNotices& n) {
                         EXPECT_EQ(n.role.Current().first, "admin");
                         EXPECT_EQ(n.role.Current().second, "7");
                         EXPECT_EQ(n.modelValue.Stores(), 0u);
                     }});
    cases.push_back({"SubUser", "1027",
                     {{"subuser", "bob"}, {"subusername", "\xC0\xEE"}, {"subuserkey", "k"}, {"subuservalue", "v"},
                      {"roleid", "r2"}, {"date", "2024-3-9-14-30-15-250"}},
                     [](const SessionNotices& n) { return n.subUser.Stores(); },
                     [](const SessionNotices& n) {
                         SubUserRet u = n.subUser.Current();
                         EXPECT_EQ(u.subuser, "bob");
                         EXPECT_EQ(u.subusername, "\xC0\xEE");
                         EXPECT_EQ(u.subuserkey, "k");
                         EXPECT_EQ(u.subuservalue, "v");
                         EXPECT_EQ(u.roleid, "r2");
                         EXPECT_NEAR(u.date, VariantDate(2024, 3, 9, 14, 30, 15), 1.0 / 86400);
                     }});
    cases.push_back({"SubUserWithoutDate", "1027", {{"subuser", "a"}, {"subusername", "b"}, {"subuserkey", "c"},
                                                    {"subuservalue", "d"}, {"roleid", "e"}},
                     [](const SessionNotices& n) { return n.subUser.Stores(); },
                     [](const SessionNotices& n) {
                         EXPECT_EQ(n.subUser.Current().subuservalue, "d");
                         EXPECT_EQ(n.subUser.Current().date, 0.0);
                     }});
    cases.push_back({"SubUserMonth13", "1027", {{"subuser", "a"}, {"date", "2024-13-1"}},
                     [](const SessionNotices& n) { return n.subUser.Stores(); },
                     [](const SessionNotices& n) { EXPECT_EQ(n.subUser.Current().date, 0.0); }});
    cases.push_back({"SubUserDayOnlyIsMidnight", "1027", {{"date", "2024-03-09"}},
                     [](const SessionNotices& n) { return n.subUser.Stores(); },
                     [](const SessionNotices& n) { EXPECT_EQ(n.subUser.Current().date, VariantDate(2024, 3, 9)); }});
    cases.push_back({"SubUserYearTooLargeForTheRecord", "1027", {{"date", "70000-1-1"}},
                     [](const SessionNotices& n) { return n.subUser.Stores(); },
                     [](const SessionNotices& n) { EXPECT_EQ(n.subUser.Current().date, 0.0); }});
    cases.push_back({"SubUsers", "1028",
                     {{"subuseridlist", "u1,u2,"}, {"subuserlist", "a,b"}, {"subuserkeylist", "k1,k2"},
                      {"subusernamelist", "A"}},
                     [](const SessionNotices& n) { return n.subUsers.Stores(); },
                     [](const SessionNotices& n) {
                         std::vector<SubUserInfo> v = n.subUsers.Current();
                         ASSERT_EQ(v.size(), 2u);
                         EXPECT_EQ(v[0].subuserid, "u1");
                         EXPECT_EQ(v[0].subuser, "a");
                         EXPECT_EQ(v[0].subuserkey, "k1");
                         EXPECT_EQ(v[0].subusername, "A");
                         EXPECT_EQ(v[1].subusername, "");
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Messages, EachNotice, testing::ValuesIn(NoticeCases()),
                         [](const testing::TestParamInfo<NoticeCase>& info) { return info.param.label; });

// ------------------------------------------------------------------ replacement and separation

TEST_F(SessionNoticesTest, EachListMessageReplacesOnlyItsOwnList)
{
    auto first = [](const SessionNotices& n) { return n.models.Stores(); };
    auto second = [](const SessionNotices& n) { return n.models2.Stores(); };
    Send(1, "1013", {{"modelnamelist", "a,b"}, {"modelidlist", "1,2"}}, first);
    Send(2, "1019", {{"modelnamelist", "z"}, {"modelidlist", "26"}}, second);
    Send(3, "1013", {{"modelnamelist", "c"}, {"modelidlist", "3"}}, first);
    const SessionNotices& n = session->Notices();
    ASSERT_EQ(n.models.Current().size(), 1u);
    EXPECT_EQ(n.models.Current()[0].modelname, "c");
    ASSERT_EQ(n.models2.Current().size(), 1u);
    EXPECT_EQ(n.models2.Current()[0].modelid, 26);
}

TEST_F(SessionNoticesTest, SecondCameraListLeavesTheQueriedCamerasToTheGetters)
{
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(handle, "U", "5", &count));
    ASSERT_EQ(count, 2);
    Send(77, "1017", peers::CameraListParams({Cam("other", "o", "9", "1.2.3.4", 1)}),
         [](const SessionNotices& n) { return n.cameras2.Stores(); });
    SDK_CameraInfo cams[2];
    VELK_VIEW_GetCameraValue(handle, cams, 2);
    EXPECT_STREQ(cams[0].cameraid, "c1");
    EXPECT_STREQ(cams[1].cameraid, "c2");
    SDK_CameraInfo extra;
    EXPECT_FALSE(VELK_VIEW_GetCameraInfoValue(handle, 2, &extra));
}

TEST_F(SessionNoticesTest, MalformedMessagesAreDroppedWithoutHarm)
{
    // A document that does not parse, a message of another role, a name with no handler, and a
    // list message whose lists are nonsense.
    std::string broken = "<?xml version=\"1.0\"?><command><id>5</id><name>1005</name><type>View-CS";
    ASSERT_TRUE(tree.Push({peers::Raw(peers::FrameWithLength(static_cast<uint32_t>(broken.size() + 2), broken + '\0'))}));
    ASSERT_TRUE(tree.Push({Reply(ServerMessage(6, "1005", "Cap-CS", {{"result", "9"}}))}));
    ASSERT_TRUE(tree.Push({Reply(ServerMessage(7, "1005a", "View-CS", {{"result", "9"}}))}));
    Send(8, "1011", {{"nodeidlist", ",,,"}, {"longlist", "1e99999,nan"}, {"maxcameracountlist", "99999999999"}},
         [](const SessionNotices& n) { return n.nodeDetails.Stores(); });
    EXPECT_TRUE(session->Notices().nodeDetails.Current().empty());
    // Nothing of the three reached the result slot; the next good message does.
    EXPECT_EQ(session->Notices().ResultSlot("1005")->Stores(), 0u);
    Send(9, "1005", {{"result", "4"}}, [](const SessionNotices& n) { return n.ResultSlot("1005")->Stores(); });
    EXPECT_EQ(session->Notices().ResultSlot("1005")->Current().result, 4);
    EXPECT_TRUE(LogHas("Error in"));
    EXPECT_TRUE(LogHas("\"1005a\" has no handler, dropped"));
    // The session still answers queries.
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(handle, "U", "5", &count));
    EXPECT_EQ(count, 2);
}

}  // namespace
