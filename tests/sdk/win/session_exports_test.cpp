// The connection, login and tree exports against the simulated platform: a master server that
// names the control server, and a control server that holds a tree of nodes and cameras with
// Chinese (GB2312) names. Everything goes through the exports; the peers' received bytes show
// what the library sent.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ExportsSession.h"
#include "LogFile.h"
#include "ProcessState.h"
#include "TcpSession.h"
#include "VELK_VIEW_SDK.h"
#include "file_util.h"
#include "tree_peer.h"

namespace {

using peers::AnswerTo;
using peers::Delay;
using peers::MasterPeer;
using peers::PeerFrame;
using peers::Reply;
using peers::ServerMessage;
using peers::TreeCamera;
using peers::TreeNode;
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
peers::TreeNode Node(const std::string& id, const std::string& name, const std::string& parent)
{
    peers::TreeNode n;
    n.id = id;
    n.name = name;
    n.parent = parent;
    return n;
}

// The library's process state, as the DLL's load makes it, for the whole program.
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

// Gives a peer time to notice a connection that should not come.
void PauseForPeer() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

std::string LogText() { return ReadFileBytes("LOG/Quellor.log"); }
bool LogHas(const std::string& needle) { return LogText().find(needle) != std::string::npos; }

std::string Text(const char* field, size_t width)
{
    const void* zero = std::memchr(field, 0, width);
    return std::string(field, zero ? static_cast<const char*>(zero) - field : width);
}
template <size_t N>
std::string Text(const char (&field)[N])
{
    return Text(field, N);
}

// Names of the tree, GB2312 bytes.
const std::string kShenzhen = "\xC9\xEE\xDB\xDA";             // 深圳
const std::string kNanshan = "\xC4\xCF\xC9\xBD\xC7\xF8";      // 南山区
const std::string kFutian = "\xB8\xA3\xCC\xEF\xC7\xF8";       // 福田区
const std::string kPark = "\xBF\xC6\xBC\xBC\xD4\xB0";         // 科技园
const std::string kShekou = "\xC9\xDF\xBF\xDA";               // 蛇口
const std::string kGate = "\xB4\xF3\xC3\xC5";                 // 大门
const std::string kParking = "\xCD\xA3\xB3\xB5\xB3\xA1";      // 停车场
const std::string kWharf = "\xC2\xEB\xCD\xB7";                // 码头

SessionTimings ShortTimings()
{
    SessionTimings t;
    t.replyWaitMs = 1500;
    t.link.heartbeatPeriodMs = 600000;  // the heartbeat sent at the start only
    return t;
}

class SessionExports : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        SetSessionTimingsForTest(ShortTimings());
        VELK_VIEW_Init(nullptr, 0);
        master.PointTo("127.0.0.1", tree.Port());
        tree.SetLoginAnswer({{"result", "1"}, {"userid", "U-7"}, {"clubname", kShenzhen}, {"usertype", "2"}});
        // Three levels below the root "0", and cameras on the second and third.
        tree.AddNode({"1", kShenzhen, "0", 1, 0, 2, 64});
        tree.AddNode({"11", kNanshan, "1", 1, 0, 2, 32});
        tree.AddNode({"12", kFutian, "1", 0, 0, 0, 16});
        tree.AddNode({"111", kPark, "11", 1, 2, 0, 8});
        tree.AddNode({"112", kShekou, "11", 1, 1, 0, 4});
        tree.AddCamera({"c1", kGate, "111", "127.0.0.1", 9001, "2030-12-31", 1, 1, 2, 1, 1, 1});
        tree.AddCamera({"c2", kParking, "111", "127.0.0.2", 9002, "", 0, 0, 3, 0, 0, 0});
        tree.AddCamera({"c3", kWharf, "112", "127.0.0.3", 9003, "", 0, 1, 1, 1, 0, 1});
    }
    void TearDown() override
    {
        for (void* s : made) {
            void* h = s;
            VELK_VIEW_DisConnect(&h);
        }
        ResetSessionTimingsForTest();
    }

    void* Connect(const std::string& user = "viewer")
    {
        const char* list[] = {"127.0.0.1"};
        void* s = VELK_VIEW_Connect(list, 1, master.Port(), user.c_str());
        if (s) made.push_back(s);
        return s;
    }
    void* ConnectAndLogin(SDK_LoginInfo* info)
    {
        void* s = Connect();
        if (s && !VELK_VIEW_Login(s, "alice", "secret", info)) return nullptr;
        return s;
    }
    // Forget a session the test disconnected itself.
    void Forget(void* s)
    {
        for (auto it = made.begin(); it != made.end(); ++it)
            if (*it == s) {
                made.erase(it);
                return;
            }
    }
    CTcpSession* Session(void* s) { return static_cast<CTcpSession*>(s); }

    MasterPeer master;
    TreePeer tree;
    std::vector<void*> made;
};

// ------------------------------------------------------------------ the whole road

TEST_F(SessionExports, ConnectLoginAndReadTheTreeNodeByNodeAndCameraByCamera)
{
    void* s = Connect("viewer-1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, static_cast<void*>(g_curSession));
    std::vector<PeerFrame> asked = master.FramesNamed("1001", "View-Mater");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].msg.params.at("userid"), "viewer-1");

    SDK_LoginInfo info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_TRUE(VELK_VIEW_Login(s, "alice", "secret", &info));
    EXPECT_EQ(Text(info.userid), "U-7");
    EXPECT_EQ(Text(info.clubname), kShenzhen);
    EXPECT_EQ(info.usertype, 2);
    EXPECT_EQ(info.result, 1);
    ASSERT_EQ(tree.FramesNamed("1001", "View-CS").size(), 1u);

    // Walk the tree breadth first from the root, reading every node one by one and also as a
    // whole list, and the cameras of every node.
    std::map<std::string, std::string> nodeNames, nodeParents, cameraNames, cameraParents;
    std::deque<std::string> todo{"0"};
    size_t nodeQueries = 0, cameraQueries = 0;
    while (!todo.empty()) {
        const std::string id = todo.front();
        todo.pop_front();
        int32_t count = -1;
        ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, id.c_str(), &count)) << id;
        ++nodeQueries;
        std::vector<SDK_NodeInfo> all(count + 1);
        std::memset(all.data(), 0xCC, all.size() * sizeof(SDK_NodeInfo));
        VELK_VIEW_GetNodeValue(s, all.data(), static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            SDK_NodeInfo one;
            ASSERT_TRUE(VELK_VIEW_GetNodeInfoValue(s, static_cast<uint32_t>(i), &one));
            EXPECT_EQ(Text(one.nodeid), Text(all[i].nodeid));
            EXPECT_EQ(Text(one.parentid), id);
            EXPECT_EQ(Text(all[i].parentid), id);
            nodeNames[Text(one.nodeid)] = Text(one.nodename);
            nodeParents[Text(one.nodeid)] = id;
            todo.push_back(Text(one.nodeid));
        }
        // Nothing beyond the count was written.
        const unsigned char* past = reinterpret_cast<const unsigned char*>(&all[count]);
        for (size_t b = 0; b < sizeof(SDK_NodeInfo); ++b) ASSERT_EQ(past[b], 0xCC);

        ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, id.c_str(), &count)) << id;
        ++cameraQueries;
        std::vector<SDK_CameraInfo> cams(count > 0 ? count : 1);
        VELK_VIEW_GetCameraValue(s, cams.data(), static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            SDK_CameraInfo one;
            ASSERT_TRUE(VELK_VIEW_GetCameraInfoValue(s, static_cast<uint32_t>(i), &one));
            EXPECT_EQ(Text(one.cameraid), Text(cams[i].cameraid));
            EXPECT_EQ(Text(one.parentnodeid), id);
            cameraNames[Text(one.cameraid)] = Text(one.cameraname);
            cameraParents[Text(one.cameraid)] = id;
        }
    }
    const std::map<std::string, std::string> expectedNames = {
        {"1", kShenzhen}, {"11", kNanshan}, {"12", kFutian}, {"111", kPark}, {"112", kShekou}};
    EXPECT_EQ(nodeNames, expectedNames);
    EXPECT_EQ(nodeParents["111"], "11");
    EXPECT_EQ(nodeParents["11"], "1");
    const std::map<std::string, std::string> expectedCameras = {{"c1", kGate}, {"c2", kParking}, {"c3", kWharf}};
    EXPECT_EQ(cameraNames, expectedCameras);
    EXPECT_EQ(cameraParents["c3"], "112");

    // The requests as the control server received them: the user id of the login record and
    // the asked node, in the key order of the protocol.
    std::vector<PeerFrame> nodeRequests = tree.FramesNamed("1002", "View-CS");
    std::vector<PeerFrame> cameraRequests = tree.FramesNamed("1003", "View-CS");
    ASSERT_EQ(nodeRequests.size(), nodeQueries);
    ASSERT_EQ(cameraRequests.size(), cameraQueries);
    EXPECT_EQ(nodeRequests[0].msg.params, (std::map<std::string, std::string>{{"nodeid", "0"}, {"userid", "U-7"}}));
    EXPECT_EQ(cameraRequests.back().msg.params.at("nodeid"), "112");
    EXPECT_NE(nodeRequests[0].text.find("<key>nodeid</key>"), std::string::npos);
    EXPECT_LT(nodeRequests[0].text.find("<key>nodeid</key>"), nodeRequests[0].text.find("<key>userid</key>"));
    EXPECT_NE(nodeRequests[0].msg.id, nodeRequests[1].msg.id);
}

// ------------------------------------------------------------------ record layout

TEST_F(SessionExports, EveryRecordFieldLandsAtItsOffsetAndTheGapsKeepTheCallersBytes)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "11", &count));
    ASSERT_EQ(count, 2);
    unsigned char nodes[2 * 168];
    std::memset(nodes, 0xCC, sizeof nodes);
    VELK_VIEW_GetNodeValue(s, reinterpret_cast<SDK_NodeInfo*>(nodes), 2);
    const unsigned char* n = nodes;  // node "111": 1 active, 2 cameras, 0 nodes, 8 at most
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n)), "111");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n + 50)), kPark);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n + 100)), "11");
    for (size_t i = 3; i < 50; ++i) EXPECT_EQ(n[i], 0) << i;
    for (size_t i = 50 + kPark.size(); i < 100; ++i) EXPECT_EQ(n[i], 0) << i;
    for (size_t i = 102; i < 150; ++i) EXPECT_EQ(n[i], 0) << i;
    EXPECT_EQ(n[150], 0xCC);
    EXPECT_EQ(n[151], 0xCC);
    const unsigned char numbers[16] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(std::memcmp(n + 152, numbers, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nodes + 168)), "112");
    EXPECT_EQ(nodes[168 + 150], 0xCC);
    EXPECT_EQ(nodes[168 + 151], 0xCC);

    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "111", &count));
    ASSERT_EQ(count, 2);
    unsigned char cam[196];
    std::memset(cam, 0xCC, sizeof cam);
    ASSERT_TRUE(VELK_VIEW_GetCameraInfoValue(s, 0, reinterpret_cast<SDK_CameraInfo*>(cam)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cam)), "c1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cam + 50)), kGate);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cam + 100)), "111");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cam + 150)), "127.0.0.1");
    for (size_t i = 159; i < 170; ++i) EXPECT_EQ(cam[i], 0) << i;
    EXPECT_EQ(cam[170], 0xCC);
    EXPECT_EQ(cam[171], 0xCC);
    const unsigned char port[4] = {0x29, 0x23, 0, 0};  // 9001
    EXPECT_EQ(std::memcmp(cam + 172, port, 4), 0);
    EXPECT_EQ(cam[176], 1);  // atterm
    EXPECT_EQ(cam[177], 0xCC);
    EXPECT_EQ(cam[178], 0xCC);
    EXPECT_EQ(cam[179], 0xCC);
    const unsigned char tail[16] = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(cam + 180, tail, 16), 0);
}

TEST_F(SessionExports, LongNamesArriveCutAndTerminated)
{
    tree.AddNode(Node("n49", std::string(49, 'a'), "9"));
    tree.AddNode(Node("n60", std::string(60, 'b'), "9"));
    tree.AddCamera(Cam("cx", std::string(60, 'c'), "9", std::string(25, '7'), 1));
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "9", &count));
    ASSERT_EQ(count, 2);
    SDK_NodeInfo node;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfoValue(s, 0, &node));
    EXPECT_EQ(Text(node.nodename), std::string(49, 'a'));
    ASSERT_TRUE(VELK_VIEW_GetNodeInfoValue(s, 1, &node));
    EXPECT_EQ(Text(node.nodename), std::string(49, 'b'));
    EXPECT_EQ(node.nodename[49], 0);
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "9", &count));
    ASSERT_EQ(count, 1);
    SDK_CameraInfo cam;
    ASSERT_TRUE(VELK_VIEW_GetCameraInfoValue(s, 0, &cam));
    EXPECT_EQ(Text(cam.cameraname), std::string(49, 'c'));
    EXPECT_EQ(Text(cam.serverip), std::string(19, '7'));
    EXPECT_EQ(cam.serverip[19], 0);
}

// ------------------------------------------------------------------ copy-out bounds

struct BoundsCase {
    const char* name;
    int32_t capacityDelta;  // capacity = list length + delta
    bool copies;
};
std::ostream& operator<<(std::ostream& os, const BoundsCase& c) { return os << c.name; }

class CopyOutBounds : public SessionExports, public testing::WithParamInterface<BoundsCase> {};

TEST_P(CopyOutBounds, WholeListOrNothing)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t nodes = 0, cameras = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "11", &nodes));
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "111", &cameras));
    ASSERT_EQ(nodes, 2);
    ASSERT_EQ(cameras, 2);
    const uint32_t nodeCap = static_cast<uint32_t>(nodes + GetParam().capacityDelta);
    const uint32_t camCap = static_cast<uint32_t>(cameras + GetParam().capacityDelta);
    std::vector<unsigned char> nodeBytes(4 * sizeof(SDK_NodeInfo), 0xCC), camBytes(4 * sizeof(SDK_CameraInfo), 0xCC);
    VELK_VIEW_GetNodeValue(s, reinterpret_cast<SDK_NodeInfo*>(nodeBytes.data()), nodeCap);
    VELK_VIEW_GetCameraValue(s, reinterpret_cast<SDK_CameraInfo*>(camBytes.data()), camCap);
    if (GetParam().copies) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(nodeBytes.data())), "111");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(nodeBytes.data() + 168)), "112");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(camBytes.data())), "c1");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(camBytes.data() + 196)), "c2");
        for (size_t i = 2 * 168; i < nodeBytes.size(); ++i) ASSERT_EQ(nodeBytes[i], 0xCC) << i;
        for (size_t i = 2 * 196; i < camBytes.size(); ++i) ASSERT_EQ(camBytes[i], 0xCC) << i;
    } else {
        for (unsigned char b : nodeBytes) ASSERT_EQ(b, 0xCC);
        for (unsigned char b : camBytes) ASSERT_EQ(b, 0xCC);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOutBounds,
                         testing::Values(BoundsCase{"OneShortCopiesNothing", -1, false},
                                         BoundsCase{"ZeroCapacityCopiesNothing", -2, false},
                                         BoundsCase{"EqualCopiesAll", 0, true},
                                         BoundsCase{"LargerCopiesAllAndNoMore", 2, true}),
                         [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

struct IndexCase {
    const char* name;
    uint32_t index;
    bool ok;
};
std::ostream& operator<<(std::ostream& os, const IndexCase& c) { return os << c.name; }

class CopyOneBounds : public SessionExports, public testing::WithParamInterface<IndexCase> {};

TEST_P(CopyOneBounds, IndexBelowTheLengthOnly)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "11", &count));
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "111", &count));
    unsigned char node[168], cam[196];
    std::memset(node, 0xCC, sizeof node);
    std::memset(cam, 0xCC, sizeof cam);
    EXPECT_EQ(VELK_VIEW_GetNodeInfoValue(s, GetParam().index, reinterpret_cast<SDK_NodeInfo*>(node)), GetParam().ok);
    EXPECT_EQ(VELK_VIEW_GetCameraInfoValue(s, GetParam().index, reinterpret_cast<SDK_CameraInfo*>(cam)), GetParam().ok);
    if (!GetParam().ok) {
        for (unsigned char b : node) ASSERT_EQ(b, 0xCC);
        for (unsigned char b : cam) ASSERT_EQ(b, 0xCC);
    } else {
        EXPECT_EQ(node[0], '1');
        EXPECT_EQ(cam[0], 'c');
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOneBounds,
                         testing::Values(IndexCase{"Last", 1, true}, IndexCase{"Length", 2, false},
                                         IndexCase{"Max", 4294967295u, false}, IndexCase{"SignBit", 0x80000000u, false}),
                         [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

TEST_F(SessionExports, EmptyListCopiesNothingAndTouchesNothing)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = -1;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "112", &count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "12", &count));
    EXPECT_EQ(count, 0);
    unsigned char node[168], cam[196];
    std::memset(node, 0xCC, sizeof node);
    std::memset(cam, 0xCC, sizeof cam);
    VELK_VIEW_GetNodeValue(s, reinterpret_cast<SDK_NodeInfo*>(node), 1);
    VELK_VIEW_GetCameraValue(s, reinterpret_cast<SDK_CameraInfo*>(cam), 1);
    EXPECT_FALSE(VELK_VIEW_GetNodeInfoValue(s, 0, reinterpret_cast<SDK_NodeInfo*>(node)));
    for (unsigned char b : node) ASSERT_EQ(b, 0xCC);
    for (unsigned char b : cam) ASSERT_EQ(b, 0xCC);
}

// ------------------------------------------------------------------ late and unsolicited answers

TEST_F(SessionExports, LateNodeAnswerIsDroppedAndNeverAnswersTheNextQuery)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "1", &count));
    ASSERT_EQ(count, 2);
    // The next answer comes after the query gave up.
    tree.SetListDelay(2500);
    count = -7;
    EXPECT_FALSE(VELK_VIEW_GetNodeInfo(s, info.userid, "11", &count));
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(LogHas("GetNodeId TimeOut"));
    tree.SetListDelay(0);
    // The late answer ("111", "112") arrives and is dropped by the connection.
    ASSERT_TRUE(WaitUntil([] { return LogHas("1002 \xB3\xAC\xCA\xB1"); }, kEventWaitMs));  // "1002 超时"
    // The list of the last answered query ("11", "12") is still in place.
    SDK_NodeInfo nodes[2];
    VELK_VIEW_GetNodeValue(s, nodes, 2);
    EXPECT_EQ(Text(nodes[0].nodeid), "11");
    EXPECT_EQ(Text(nodes[1].nodeid), "12");
    // The next query gets its own answer.
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "0", &count));
    ASSERT_EQ(count, 1);
    SDK_NodeInfo one;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfoValue(s, 0, &one));
    EXPECT_EQ(Text(one.nodeid), "1");
}

TEST_F(SessionExports, UnsolicitedAndStaleListMessagesAreDroppedAndLogged)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "111", &count));
    ASSERT_EQ(count, 2);
    // An unsolicited camera list arrives while nothing waits.
    ASSERT_TRUE(tree.Push({Reply(ServerMessage(4242, "1003", "View-CS",
                                               peers::CameraListParams({Cam("intruder", "x", "111", "1.1.1.1", 1)})))}));
    ASSERT_TRUE(WaitUntil([] { return LogHas("OnCameraListRet: message 4242"); }, kEventWaitMs));
    // The copy still gives the answer whose count was reported.
    SDK_CameraInfo cams[2];
    VELK_VIEW_GetCameraValue(s, cams, 2);
    EXPECT_EQ(Text(cams[0].cameraid), "c1");
    EXPECT_EQ(Text(cams[1].cameraid), "c2");
    // The next query answered first with a stale list under the previous request's id, then
    // with its own: only its own counts.
    tree.SetListOverride([this](const PeerFrame& f, std::vector<peers::Action>& actions) {
        CommandMsg stale = tree.CameraAnswer(f.msg);
        stale.id = f.msg.id - 1;
        stale.params = peers::CameraListParams({Cam("stale1", "s", "112"), Cam("stale2", "s", "112"), Cam("stale3", "s", "112")});
        actions = {Reply(stale), Delay(100), Reply(tree.CameraAnswer(f.msg))};
        return true;
    });
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "112", &count));
    EXPECT_EQ(count, 1);
    SDK_CameraInfo cam;
    ASSERT_TRUE(VELK_VIEW_GetCameraInfoValue(s, 0, &cam));
    EXPECT_EQ(Text(cam.cameraid), "c3");
    EXPECT_FALSE(VELK_VIEW_GetCameraInfoValue(s, 1, &cam));
    EXPECT_TRUE(LogHas("answers no waiting request, dropped"));
}

TEST_F(SessionExports, FailedCameraQueryLeavesNothingToCopyAndTheCallersArrayUntouched)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(s, info.userid, "111", &count));
    ASSERT_EQ(count, 2);
    tree.SetListsSilent(true);
    EXPECT_FALSE(VELK_VIEW_GetCameraInfo(s, info.userid, "112", &count));
    EXPECT_TRUE(LogHas("GetSXTInfo TimeOut"));
    // The caller still holds count 2 from the earlier query: nothing is half-written.
    unsigned char cams[2 * 196];
    std::memset(cams, 0xCC, sizeof cams);
    VELK_VIEW_GetCameraValue(s, reinterpret_cast<SDK_CameraInfo*>(cams), 2);
    for (unsigned char b : cams) ASSERT_EQ(b, 0xCC);
    EXPECT_FALSE(VELK_VIEW_GetCameraInfoValue(s, 0, reinterpret_cast<SDK_CameraInfo*>(cams)));
    // A failed node query keeps the earlier node list for the getters.
    tree.SetListsSilent(false);
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "1", &count));
    tree.SetListsSilent(true);
    EXPECT_FALSE(VELK_VIEW_GetNodeInfo(s, info.userid, "11", &count));
    SDK_NodeInfo nodes[2];
    VELK_VIEW_GetNodeValue(s, nodes, 2);
    EXPECT_EQ(Text(nodes[0].nodeid), "11");
    EXPECT_EQ(Text(nodes[1].nodeid), "12");
}

TEST_F(SessionExports, AnswerWithoutAnyListEmptiesTheList)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "1", &count));
    ASSERT_EQ(count, 2);
    tree.SetListOverride([](const PeerFrame& f, std::vector<peers::Action>& actions) {
        actions = {Reply(AnswerTo(f.msg, {}))};
        return true;
    });
    count = -1;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(s, info.userid, "11", &count));
    EXPECT_EQ(count, 0);
    SDK_NodeInfo node;
    EXPECT_FALSE(VELK_VIEW_GetNodeInfoValue(s, 0, &node));
}

TEST_F(SessionExports, FailedSendReturnsFalseAtOnceWithTheCountUnchanged)
{
    SDK_LoginInfo info;
    void* s = ConnectAndLogin(&info);
    ASSERT_NE(s, nullptr);
    Session(s)->Close();  // the link is down; the heartbeat would only reconnect much later
    int32_t count = 5;
    EXPECT_FALSE(VELK_VIEW_GetNodeInfo(s, info.userid, "1", &count));
    EXPECT_FALSE(VELK_VIEW_GetCameraInfo(s, info.userid, "1", &count));
    EXPECT_EQ(count, 5);
    EXPECT_FALSE(LogHas("GetNodeId TimeOut"));
    EXPECT_FALSE(LogHas("GetSXTInfo TimeOut"));
    EXPECT_TRUE(tree.FramesNamed("1002").empty());
}

// ------------------------------------------------------------------ session rules

TEST_F(SessionExports, SecondConnectLeavesTheFirstConnectedAndOnlyDisconnectTakesIt)
{
    SDK_LoginInfo info;
    void* first = ConnectAndLogin(&info);
    ASSERT_NE(first, nullptr);
    void* second = Connect();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<void*>(g_curSession), second);
    EXPECT_TRUE(IsLiveSession(first));
    // The first one's link to the control server stays open (SessionTest shows that every
    // export but DisConnect refuses it).
    EXPECT_FALSE(tree.WaitClosedByClient(0, 300));
    EXPECT_FALSE(VELK_VIEW_Login(first, "alice", "secret", &info));

    void* h = first;
    VELK_VIEW_DisConnect(&h);
    Forget(first);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(IsLiveSession(first));
    EXPECT_EQ(static_cast<void*>(g_curSession), second);
    EXPECT_TRUE(tree.WaitClosedByClient(0, kEventWaitMs));
    EXPECT_TRUE(VELK_VIEW_Login(second, "alice", "secret", &info));
}

TEST_F(SessionExports, DisconnectRefusesStaleForeignAndNullHandles)
{
    void* s = Connect();
    ASSERT_NE(s, nullptr);
    void* h = s;
    VELK_VIEW_DisConnect(&h);
    Forget(s);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_curSession, nullptr);
    EXPECT_FALSE(IsLiveSession(s));
    EXPECT_TRUE(tree.WaitClosedByClient(0, kEventWaitMs));

    // The old value is refused by every export, and a second DisConnect frees nothing.
    SDK_LoginInfo info;
    int32_t count = 0;
    SDK_NodeInfo node;
    EXPECT_FALSE(VELK_VIEW_Login(s, "alice", "secret", &info));
    EXPECT_FALSE(VELK_VIEW_GetNodeInfo(s, "U-7", "1", &count));
    EXPECT_FALSE(VELK_VIEW_GetNodeInfoValue(s, 0, &node));
    h = s;
    VELK_VIEW_DisConnect(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(LogHas("is not a session of this library, refused"));

    // A pointer that was never a session, and a null pointer to a handle.
    int notASession = 0;
    h = &notASession;
    VELK_VIEW_DisConnect(&h);
    EXPECT_EQ(notASession, 0);
    VELK_VIEW_DisConnect(nullptr);
    h = nullptr;
    VELK_VIEW_DisConnect(&h);

    // The library still works, and a new session never takes the old one's address, so the
    // old value still names no session.
    void* again = Connect();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, s);
    h = s;
    VELK_VIEW_DisConnect(&h);
    EXPECT_TRUE(IsLiveSession(again));
    EXPECT_EQ(static_cast<void*>(g_curSession), again);
    EXPECT_TRUE(VELK_VIEW_Login(again, "alice", "secret", &info));
}

TEST_F(SessionExports, ManySessionsInTurnNeverReuseARecentHandle)
{
    std::vector<void*> old;
    for (int i = 0; i < 8; ++i) {
        void* s = Connect();
        ASSERT_NE(s, nullptr);
        for (void* o : old) EXPECT_NE(s, o);
        void* h = s;
        VELK_VIEW_DisConnect(&h);
        Forget(s);
        old.push_back(s);
    }
    void* current = Connect();
    ASSERT_NE(current, nullptr);
    for (void* o : old) {
        void* h = o;
        VELK_VIEW_DisConnect(&h);
    }
    EXPECT_TRUE(IsLiveSession(current));
    SDK_LoginInfo info;
    EXPECT_TRUE(VELK_VIEW_Login(current, "alice", "secret", &info));
}

// Every export that makes the session test, against every kind of handle that must fail it.
enum HandleKind { kOlderSession, kDisconnected, kForeign, kNull };

struct RefusedCall {
    const char* name;
    // Calls the export with the handle; true when it reported success or wrote into the caller's
    // buffer (which starts filled with 0xCC).
    std::function<bool(void* handle)> call;
};
std::ostream& operator<<(std::ostream& os, const RefusedCall& c) { return os << c.name; }

bool Written(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0xCC) return true;
    return false;
}

const RefusedCall kRefusedCalls[] = {
    {"Login", [](void* h) {
         SDK_LoginInfo info;
         std::memset(&info, 0xCC, sizeof info);
         return VELK_VIEW_Login(h, "alice", "secret", &info) || Written(&info, sizeof info);
     }},
    {"GetNodeInfo", [](void* h) {
         int32_t count = -5;
         return VELK_VIEW_GetNodeInfo(h, "U-7", "1", &count) || count != -5;
     }},
    {"GetCameraInfo", [](void* h) {
         int32_t count = -5;
         return VELK_VIEW_GetCameraInfo(h, "U-7", "111", &count) || count != -5;
     }},
    {"GetNodeValue", [](void* h) {
         unsigned char nodes[4 * 168];
         std::memset(nodes, 0xCC, sizeof nodes);
         VELK_VIEW_GetNodeValue(h, reinterpret_cast<SDK_NodeInfo*>(nodes), 4);
         return Written(nodes, sizeof nodes);
     }},
    {"GetNodeInfoValue", [](void* h) {
         unsigned char node[168];
         std::memset(node, 0xCC, sizeof node);
         return VELK_VIEW_GetNodeInfoValue(h, 0, reinterpret_cast<SDK_NodeInfo*>(node)) || Written(node, sizeof node);
     }},
    {"GetCameraValue", [](void* h) {
         unsigned char cams[4 * 196];
         std::memset(cams, 0xCC, sizeof cams);
         VELK_VIEW_GetCameraValue(h, reinterpret_cast<SDK_CameraInfo*>(cams), 4);
         return Written(cams, sizeof cams);
     }},
    {"GetCameraInfoValue", [](void* h) {
         unsigned char cam[196];
         std::memset(cam, 0xCC, sizeof cam);
         return VELK_VIEW_GetCameraInfoValue(h, 0, reinterpret_cast<SDK_CameraInfo*>(cam)) || Written(cam, sizeof cam);
     }},
};

class SessionTest : public SessionExports, public testing::WithParamInterface<std::tuple<HandleKind, RefusedCall>> {};

TEST_P(SessionTest, RefusesEveryHandleButTheCurrentSession)
{
    // Both sessions hold lists, so a call that got through would copy something.
    SDK_LoginInfo info;
    void* older = ConnectAndLogin(&info);
    ASSERT_NE(older, nullptr);
    int32_t count = 0;
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(older, info.userid, "1", &count));
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(older, info.userid, "111", &count));
    void* current = ConnectAndLogin(&info);
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(VELK_VIEW_GetNodeInfo(current, info.userid, "1", &count));
    ASSERT_TRUE(VELK_VIEW_GetCameraInfo(current, info.userid, "111", &count));

    int foreign = 0;
    void* handle = nullptr;
    switch (std::get<0>(GetParam())) {
    case kOlderSession:
        handle = older;
        break;
    case kDisconnected: {
        void* h = older;
        VELK_VIEW_DisConnect(&h);
        Forget(older);
        handle = older;
        break;
    }
    case kForeign:
        handle = &foreign;
        break;
    case kNull:
        handle = nullptr;
        break;
    }
    auto requests = [this] {
        size_t n = 0;
        for (const PeerFrame& f : tree.Frames())
            if (f.msg.name != "1029") ++n;
        return n;
    };
    const size_t before = requests();
    EXPECT_FALSE(std::get<1>(GetParam()).call(handle));
    PauseForPeer();
    EXPECT_EQ(requests(), before);  // nothing went to the control server
    EXPECT_EQ(foreign, 0);
    // The current session is still served.
    EXPECT_TRUE(std::get<1>(GetParam()).call(current));
}

std::string SessionTestName(const testing::TestParamInfo<std::tuple<HandleKind, RefusedCall>>& info)
{
    static const char* const kinds[] = {"OlderSession", "Disconnected", "Foreign", "Null"};
    return std::string(kinds[std::get<0>(info.param)]) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Handles, SessionTest,
                         testing::Combine(testing::Values(kOlderSession, kDisconnected, kForeign, kNull),
                                          testing::ValuesIn(kRefusedCalls)),
                         SessionTestName);

// ------------------------------------------------------------------ connect arguments

struct ConnectCase {
    const char* name;
    int32_t count;
    int32_t portDelta;  // 0: the master's port; -1 - port: port -1
    bool nullUser;
};
std::ostream& operator<<(std::ostream& os, const ConnectCase& c) { return os << c.name; }

class ConnectRefused : public SessionExports, public testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectRefused, ReturnsNullMakesNoSessionAndKeepsTheCurrentOne)
{
    void* current = Connect();
    ASSERT_NE(current, nullptr);
    const int acceptedBefore = master.Accepted();
    const ConnectCase& c = GetParam();
    const char* list[] = {"127.0.0.1"};
    const int32_t port = c.portDelta == 0 ? master.Port() : -1;
    EXPECT_EQ(VELK_VIEW_Connect(list, c.count, port, c.nullUser ? nullptr : "viewer"), nullptr);
    EXPECT_EQ(static_cast<void*>(g_curSession), current);
    PauseForPeer();
    EXPECT_EQ(master.Accepted(), acceptedBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectRefused,
                         testing::Values(ConnectCase{"CountZero", 0, 0, false}, ConnectCase{"PortMinusOne", 1, -1, false},
                                         ConnectCase{"NullUser", 1, 0, true},
                                         ConnectCase{"NegativeCountNoMasters", -3, 0, false}),
                         [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ the caller's master array

// Two pages: the first readable, the second not. Entries placed at the end of the first page
// have nothing readable behind them.
class GuardedPages {
public:
    GuardedPages()
    {
        m_base = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        if (m_base) VirtualProtect(m_base + kPage, kPage, PAGE_NOACCESS, &old);
    }
    ~GuardedPages()
    {
        if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
    }
    bool Ok() const { return m_base != nullptr; }
    // n entries ending exactly at the unreadable page.
    const char** EntriesAtTheEnd(size_t n) { return reinterpret_cast<const char**>(m_base + kPage) - n; }
    // A text ending exactly at the unreadable page, without its zero.
    const char* UnterminatedText(size_t length)
    {
        char* p = m_base + kPage - length;
        std::memset(p, 'a', length);
        return p;
    }
    const char* Unreadable() const { return m_base + kPage + 16; }
    // Room for texts at the start of the first page.
    char* Scratch() { return m_base; }

private:
    static constexpr size_t kPage = 4096;
    char* m_base = nullptr;
};

TEST_F(SessionExports, NullAndUnreadableEntriesAreSkipped)
{
    GuardedPages pages;
    ASSERT_TRUE(pages.Ok());
    std::strcpy(pages.Scratch(), "127.0.0.1");
    std::strcpy(pages.Scratch() + 64, "bad host");
    const char** list = pages.EntriesAtTheEnd(5);
    list[0] = nullptr;
    list[1] = pages.Unreadable();
    list[2] = pages.UnterminatedText(100);
    list[3] = pages.Scratch() + 64;
    list[4] = pages.Scratch();
    void* s = VELK_VIEW_Connect(list, 5, master.Port(), "viewer");
    ASSERT_NE(s, nullptr);
    made.push_back(s);
    EXPECT_EQ(master.Accepted(), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(LogHas("master entry " + std::to_string(i) + " is not a server address, skipped")) << i;
}

TEST_F(SessionExports, CountLargerThanTheArrayStopsWhereTheArrayEnds)
{
    GuardedPages pages;
    ASSERT_TRUE(pages.Ok());
    std::strcpy(pages.Scratch(), "127.0.0.1");
    const char** list = pages.EntriesAtTheEnd(1);
    list[0] = pages.Scratch();
    void* s = VELK_VIEW_Connect(list, 1000, master.Port(), "viewer");
    ASSERT_NE(s, nullptr);
    made.push_back(s);
    EXPECT_TRUE(LogHas("master entry 1 lies outside the caller's array"));

    // The same with nothing usable in the array: no session, and the current one stays.
    list[0] = nullptr;
    EXPECT_EQ(VELK_VIEW_Connect(list, 1000, master.Port(), "viewer"), nullptr);
    EXPECT_EQ(static_cast<void*>(g_curSession), s);
    EXPECT_TRUE(LogHas("ConnectSvr :\xC1\xAC\xBD\xD3\xD7\xDC\xBF\xD8\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xA7\xB0\xDC"));
}

TEST_F(SessionExports, AtMostSixteenMastersAreTried)
{
    // Sixteen addresses of the loopback net on which nothing listens on the master's port
    // refuse at once; the seventeenth, which would answer, is past the limit.
    std::vector<std::string> texts;
    for (int i = 2; i < 18; ++i) texts.push_back("127.0.0." + std::to_string(i));
    texts.push_back("127.0.0.1");
    std::vector<const char*> list;
    for (const std::string& t : texts) list.push_back(t.c_str());
    EXPECT_EQ(VELK_VIEW_Connect(list.data(), static_cast<int32_t>(list.size()), master.Port(), "viewer"), nullptr);
    EXPECT_EQ(master.Accepted(), 0);
    EXPECT_TRUE(LogHas("more than 16 master servers, the rest are not tried"));
    // Sixteen in all, the good one last, connect.
    list.erase(list.begin());
    void* s = VELK_VIEW_Connect(list.data(), static_cast<int32_t>(list.size()), master.Port(), "viewer");
    ASSERT_NE(s, nullptr);
    made.push_back(s);
}

// A listener whose queue of pending connections is full: a further connect is never answered,
// as with a master whose host is unreachable.
class FullListener {
public:
    FullListener()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        listen(m_listen, 0);
        // Fill the queue: these connects are never accepted.
        for (int i = 0; i < 4; ++i) {
            SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            u_long nb = 1;
            ioctlsocket(s, FIONBIO, &nb);
            connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~FullListener()
    {
        for (SOCKET s : m_fillers) closesocket(s);
        closesocket(m_listen);
    }
    int Port() const { return m_port; }

private:
    SOCKET m_listen;
    int m_port = 0;
    std::vector<SOCKET> m_fillers;
};

TEST_F(SessionExports, UnansweredMasterConnectGivesUpAfterTheConnectTimeOut)
{
    SessionTimings t = ShortTimings();
    t.link.connectTimeoutMs = 500;
    SetSessionTimingsForTest(t);
    FullListener silent;
    const char* list[] = {"127.0.0.1"};
    EXPECT_EQ(VELK_VIEW_Connect(list, 1, silent.Port(), "viewer"), nullptr);
    EXPECT_TRUE(LogHas("did not accept within 500 ms"));
    // The API lock was released and the library connects elsewhere.
    void* s = Connect();
    EXPECT_NE(s, nullptr);
}

}  // namespace
