// The platform plug-in's settings dialog from its real template (Ostrel_VELK.rc linked into
// this program, which stands in as the plug-in module), browsing the simulated platform through
// the viewing SDK's exports: a master server that names the control server, and a control
// server with a tree of nodes and cameras whose names are Chinese (GB2312 on the wire). The
// tree is read back from the control as the user sees it (UTF-16); what the platform received
// shows which logins and queries the dialog made.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ExportsSession.h"
#include "OstrelHost.h"
#include "ProcessState.h"
#include "TcpSession.h"
#include "VELKConfig.h"
#include "VELKResource.h"
#include "VELKSettingsDlg.h"
#include "VELK_VIEW_SDK.h"
#include "dialog_test_util.h"
#include "file_util.h"
#include "tree_peer.h"

namespace {

using dialog_test::BoxCapture;
using dialog_test::CapturingLogger;
using dialog_test::ModalRunner;
using dialog_test::Press;
using dialog_test::SetText;
using dialog_test::TextA;
using dialog_test::TextW;
using peers::PeerFrame;

// The viewing SDK's process state, as the DLL's load makes it; the dialogs' module.
class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(ProcessStartup());
        g_hModule = GetModuleHandleW(NULL);
    }
    void TearDown() override { ProcessShutdown(); }
};
const testing::Environment* const kLibrary = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// A login of the plug-in over the SDK's exports: connect through the given master server and a
// second one, log in, query; Logout disconnects.
class ExportsBrowseSession : public IVELKBrowseSession {
public:
    ~ExportsBrowseSession() override { Logout(); }

    bool Login(const char* address, int32_t port, const char* user, const char* password) override
    {
        ++logins;
        Logout();
        const char* masters[] = {address, "127.0.0.1"};
        m_handle = VELK_VIEW_Connect(masters, 2, port, user);
        if (!m_handle) return false;
        if (!VELK_VIEW_Login(m_handle, user, password, &m_info)) {
            VELK_VIEW_DisConnect(&m_handle);
            return false;
        }
        return true;
    }
    void Logout() override
    {
        ++logouts;
        if (m_handle) VELK_VIEW_DisConnect(&m_handle);
    }
    const SDK_LoginInfo& GetLoginInfo() const override { return m_info; }
    bool GetNodeInfo(const char* nodeId, int32_t* count) override
    {
        return m_handle && VELK_VIEW_GetNodeInfo(m_handle, m_info.userid, nodeId, count);
    }
    bool GetCameraInfo(const char* nodeId, int32_t* count) override
    {
        return m_handle && VELK_VIEW_GetCameraInfo(m_handle, m_info.userid, nodeId, count);
    }
    void GetNodeValue(SDK_NodeInfo* nodes, int32_t count) override
    {
        if (m_handle) VELK_VIEW_GetNodeValue(m_handle, nodes, static_cast<uint32_t>(count));
    }
    void GetCameraValue(SDK_CameraInfo* cameras, int32_t count) override
    {
        if (m_handle) VELK_VIEW_GetCameraValue(m_handle, cameras, static_cast<uint32_t>(count));
    }

    bool Connected() const { return m_handle != nullptr; }
    std::atomic<int> logins{0}, logouts{0};

private:
    void* m_handle = nullptr;
    SDK_LoginInfo m_info = {};
};

// Names of the tree: GB2312 on the wire (the sources' Chinese texts are compiled to GB2312), and
// the UTF-16 texts the tree control must show.
const char kShenzhen[] = "深圳";
const char kNanshan[] = "南山区";
const char kFutian[] = "福田区";
const char kPark[] = "科技园";
const char kDesk[] = "总台";
const char kGate[] = "大门";
const char kParking[] = "停车场";
const char kWharf[] = "码头";
const std::wstring wShenzhen = L"\x6DF1\x5733";
const std::wstring wNanshan = L"\x5357\x5C71\x533A";
const std::wstring wFutian = L"\x798F\x7530\x533A";
const std::wstring wPark = L"\x79D1\x6280\x56ED";
const std::wstring wDesk = L"\x603B\x53F0";
const std::wstring wGate = L"\x5927\x95E8";
const std::wstring wParking = L"\x505C\x8F66\x573A";
const std::wstring wWharf = L"\x7801\x5934";

// ------------------------------------------------------------------ reading the tree control

HWND TreeOf(HWND dlg) { return GetDlgItem(dlg, IDC_VELK_TREE); }

HTREEITEM Next(HWND tree, HTREEITEM item, UINT how)
{
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

std::wstring ItemText(HWND tree, HTREEITEM item, UINT* state = nullptr)
{
    wchar_t text[256] = {0};
    TVITEMW it;
    ZeroMemory(&it, sizeof it);
    it.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_STATE;
    it.hItem = item;
    it.stateMask = TVIS_EXPANDED;
    it.pszText = text;
    it.cchTextMax = 256;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    if (state) *state = it.state;
    return text;
}

// The items from first on and their children: text, "*" when selected, "+" when expanded, the
// children in brackets.
std::wstring DumpFrom(HWND tree, HTREEITEM first)
{
    std::wstring out;
    HTREEITEM caret = Next(tree, NULL, TVGN_CARET);
    for (HTREEITEM item = first; item; item = Next(tree, item, TVGN_NEXT)) {
        if (!out.empty()) out += L",";
        UINT state = 0;
        out += ItemText(tree, item, &state);
        if (item == caret) out += L"*";
        if (state & TVIS_EXPANDED) out += L"+";
        if (HTREEITEM child = Next(tree, item, TVGN_CHILD)) out += L"(" + DumpFrom(tree, child) + L")";
    }
    return out;
}
std::wstring Dump(HWND dlg)
{
    HWND tree = TreeOf(dlg);
    return DumpFrom(tree, Next(tree, NULL, TVGN_ROOT));
}

// The item reached from the root through the shown texts (the root's own text first).
HTREEITEM Find(HWND dlg, const std::vector<std::wstring>& texts)
{
    HWND tree = TreeOf(dlg);
    HTREEITEM level = Next(tree, NULL, TVGN_ROOT);
    HTREEITEM found = NULL;
    for (const std::wstring& text : texts) {
        found = NULL;
        for (HTREEITEM item = level; item; item = Next(tree, item, TVGN_NEXT))
            if (ItemText(tree, item) == text) {
                found = item;
                break;
            }
        if (!found) return NULL;
        level = Next(tree, found, TVGN_CHILD);
    }
    return found;
}

// Selects as a click would: the control tells the dialog of the new selection.
void Select(HWND dlg, HTREEITEM item)
{
    SendMessageW(TreeOf(dlg), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

std::string PathText(const std::list<std::string>& path)
{
    std::string out;
    for (const std::string& p : path) out += (out.empty() ? "" : "/") + p;
    return out;
}

SessionTimings ShortTimings()
{
    SessionTimings t;
    t.replyWaitMs = 1500;
    t.link.heartbeatPeriodMs = 600000;
    return t;
}

// The tree on the platform below the user's root "U-7":
//   南山区 (1): 科技园 (11): cameras 停车场 (c2), 码头 (c3); camera 大门 (c1)
//   福田区 (2): nothing
//   camera 总台 (c0)
void BuildTree(peers::TreePeer& tree)
{
    tree.SetLoginAnswer({{"result", "1"}, {"userid", "U-7"}, {"clubname", kShenzhen}});
    tree.AddNode({"1", kNanshan, "U-7"});
    tree.AddNode({"2", kFutian, "U-7"});
    tree.AddNode({"11", kPark, "1"});
    peers::TreeCamera c;
    c.id = "c0", c.name = kDesk, c.parent = "U-7", c.serverip = "127.0.0.1", c.serverport = 9000;
    tree.AddCamera(c);
    c.id = "c1", c.name = kGate, c.parent = "1", c.serverport = 9001;
    tree.AddCamera(c);
    c.id = "c2", c.name = kParking, c.parent = "11", c.serverport = 9002;
    tree.AddCamera(c);
    c.id = "c3", c.name = kWharf, c.parent = "11", c.serverport = 9003;
    tree.AddCamera(c);
}

const std::wstring kRootLevel = wShenzhen + L"+(" + wNanshan + L"," + wFutian + L",CAM_" + wDesk + L")";
const std::wstring kPathOpened = wShenzhen + L"+(" + wNanshan + L"+(" + wPark + L"+(CAM_" + wParking +
                                 L",CAM_" + wWharf + L"*),CAM_" + wGate + L")," + wFutian + L",CAM_" +
                                 wDesk + L")";

// Runs the current test again in a copy of this program (and of the libraries beside it) in a
// new folder below the current one, so that the copy's host folder has no programs below it;
// expects the copy to run that one test and pass it.
void RunInAHostFolderWithoutDemo()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    char exe[MAX_PATH] = {0};
    ASSERT_NE(GetModuleFileNameA(NULL, exe, MAX_PATH), 0u);
    const std::string folder = dialog_test::CurrentFolder() + "\\host-without-demo";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    const std::string copy = folder + "\\dialog_tests.exe";
    ASSERT_TRUE(CopyFileA(exe, copy.c_str(), TRUE));
    // The libraries it loads from its folder go with it.
    const std::string host = dialog_test::HostFolder();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((host + "\\*.dll").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            EXPECT_TRUE(CopyFileA((host + "\\" + found.cFileName).c_str(),
                                  (folder + "\\" + found.cFileName).c_str(), TRUE))
                << found.cFileName;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::string commandLine =
        "\"" + copy + "\" --gtest_filter=" + name + " --gtest_output=json:result.json";
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    ASSERT_TRUE(CreateProcessA(NULL, buffer.data(), NULL, NULL, FALSE, 0, NULL, folder.c_str(),
                               &startup, &process));
    CloseHandle(process.hThread);
    const DWORD wait = WaitForSingleObject(process.hProcess, 90000);
    DWORD code = 1;
    if (wait == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(code, 0u);
    const std::string result = ReadFileBytes(folder + "\\result.json");
    EXPECT_NE(result.find("\"tests\": 1,"), std::string::npos) << result;
    EXPECT_NE(result.find("\"failures\": 0,"), std::string::npos) << result;
}

class VelkDialog : public testing::Test {
protected:
    void SetUp() override
    {
        SetCommandXmlErrorCopyPath(nullptr);
        VELK_VIEW_Init(nullptr, 0);
        master.PointTo("127.0.0.1", tree.Port());
        BuildTree(tree);
        std::snprintf(config.SrvIP, sizeof config.SrvIP, "127.0.0.1");
        config.SrvPort = master.Port();
        std::snprintf(config.UserName, sizeof config.UserName, "alice");
        std::snprintf(config.Password, sizeof config.Password, "secret");
        config.Changed = 0;
        dlg.reset(new CVELKConfigDlg(session));
        dlg->settings = &config;
    }
    void TearDown() override
    {
        ui.reset();
        dlg.reset();
        ResetSessionTimingsForTest();
    }

    HWND Open()
    {
        ui.reset(new ModalRunner([this] { return dlg->DoModal(NULL); }));
        return ui->WaitDialog();
    }
    void SetPath(const std::list<std::string>& path, const char* cameraId)
    {
        config.CameraPath = path;
        std::snprintf(config.CameraID, sizeof config.CameraID, "%s", cameraId);
    }
    // Requests of one kind that the control server received for a node.
    size_t Queries(const std::string& name, const std::string& node) const
    {
        size_t n = 0;
        for (const PeerFrame& f : tree.FramesNamed(name, "View-CS"))
            if (f.msg.params.count("nodeid") && f.msg.params.at("nodeid") == node) ++n;
        return n;
    }
    size_t Logins() const { return tree.FramesNamed("1001", "View-CS").size(); }
    void CancelAndWait(HWND window)
    {
        Press(window, IDCANCEL);
        ASSERT_TRUE(ui->WaitEnded());
        EXPECT_FALSE(ui->Result());
    }

    peers::MasterPeer master;
    peers::TreePeer tree;
    ExportsBrowseSession session;
    CVELKConfig config;
    std::unique_ptr<CVELKConfigDlg> dlg;
    std::unique_ptr<ModalRunner> ui;
};

// ------------------------------------------------------------------ opening

TEST_F(VelkDialog, OpensLoggedInWithTheRecordInTheFieldsAndTheRootLevelShown)
{
    ASSERT_EQ(std::string(kShenzhen), "\xC9\xEE\xDB\xDA");  // GB2312 on the wire
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    wchar_t caption[64] = {0};
    GetWindowTextW(window, caption, 64);
    EXPECT_STREQ(caption, L"Setting");
    EXPECT_EQ(TextA(window, IDC_VELK_SERVER_IP), "127.0.0.1");
    EXPECT_EQ(TextA(window, IDC_VELK_SERVER_PORT), std::to_string(master.Port()));
    EXPECT_EQ(TextA(window, IDC_VELK_USER), "alice");
    EXPECT_EQ(TextA(window, IDC_VELK_PASSWORD), "secret");
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(window, IDC_VELK_PASSWORD), GWL_STYLE) & ES_PASSWORD);

    // The club name names the root, Chinese names are shown as their characters, cameras
    // after the nodes with "CAM_" in front; nothing is selected.
    EXPECT_EQ(Dump(window), kRootLevel);

    // What the platform received: the user's master lookup, one login, one node and one camera
    // query for the root.
    std::vector<PeerFrame> asked = master.FramesNamed("1001", "View-Mater");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].msg.params.at("userid"), "alice");
    std::vector<PeerFrame> logins = tree.FramesNamed("1001", "View-CS");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].msg.params.at("user"), "alice");
    std::vector<PeerFrame> nodes = tree.FramesNamed("1002", "View-CS");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].msg.params.at("userid"), "U-7");
    EXPECT_EQ(nodes[0].msg.params.at("nodeid"), "U-7");
    EXPECT_EQ(Queries("1003", "U-7"), 1u);

    CancelAndWait(window);
    EXPECT_EQ(config.Changed, 0u);
}

TEST_F(VelkDialog, TheWindowHasTheTemplatesSizeAndLiveControls)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    RECT units = {0, 0, 309, 193};
    ASSERT_TRUE(MapDialogRect(window, &units));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
    wchar_t cls[64] = {0};
    GetClassNameW(TreeOf(window), cls, 64);
    EXPECT_STREQ(cls, L"SysTreeView32");
    CancelAndWait(window);
}

// The template as the plug-in's resources hold it: size, caption, font, and every control with
// its text, position (dialog units) and style.
TEST(VelkDialogTemplate, MatchesTheLayoutOfTheSettingsDialog)
{
    dialog_test::DialogTemplate t;
    ASSERT_TRUE(dialog_test::ReadDialogTemplate(GetModuleHandleW(NULL), IDD_VELK_SETTINGS, &t));
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
    EXPECT_EQ(t.style & frame, frame);
    EXPECT_EQ(t.cx, 309);
    EXPECT_EQ(t.cy, 193);
    EXPECT_EQ(t.caption, L"Setting");
    EXPECT_EQ(t.font, L"MS Sans Serif");
    EXPECT_EQ(t.pointSize, 8);

    const DWORD edit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    struct Expected {
        const wchar_t* item;
        DWORD style;  // bits that must be set
    };
    const Expected expected[] = {
        {L"1 #128 'OK' 182,173,50,14", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {L"2 #128 'Cancel' 245,172,50,14", WS_TABSTOP},
        {L"-1 #130 'Server IP' 17,29,60,8", 0},
        {L"1000 #129 '' 80,26,68,14", edit},
        {L"-1 #130 'Server Port' 17,59,61,8", 0},
        {L"1001 #129 '' 80,56,68,14", edit | ES_NUMBER},
        {L"-1 #130 'UserName' 17,89,61,8", 0},
        {L"1002 #129 '' 80,86,68,14", edit},
        {L"-1 #130 'Password' 17,119,61,8", 0},
        {L"1003 #129 '' 80,116,68,14", edit | ES_PASSWORD},
        {L"-1 #128 'Login' 6,7,146,156", BS_GROUPBOX},
        {L"-1 #128 'List' 163,7,133,156", BS_GROUPBOX},
        // (the resource compiler keeps class names in capitals; classes match in any case)
        {L"1006 SYSTREEVIEW32 'Tree1' 173,22,116,127",
         TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP |
             TVS_FULLROWSELECT | WS_BORDER | WS_TABSTOP},
        {L"1008 #128 'Update' 119,173,50,14", WS_TABSTOP},
        {L"3 #128 'Official Demo Test' 11,170,99,17", WS_TABSTOP},
    };
    ASSERT_EQ(t.items.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < t.items.size(); ++i) {
        EXPECT_EQ(dialog_test::Describe(t.items[i]), expected[i].item);
        EXPECT_EQ(t.items[i].style & expected[i].style, expected[i].style) << i;
    }
    // OK is the one default button: Enter in any field means OK.
    for (const dialog_test::TemplateItem& item : t.items)
        if (item.cls == L"#128")
            EXPECT_EQ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON, item.id == IDOK) << item.id;
    // Only the password field hides its characters, only the port takes digits alone.
    for (const dialog_test::TemplateItem& item : t.items) {
        if (item.cls != L"#129") continue;
        EXPECT_EQ((item.style & ES_PASSWORD) != 0, item.id == IDC_VELK_PASSWORD) << item.id;
        EXPECT_EQ((item.style & ES_NUMBER) != 0, item.id == IDC_VELK_SERVER_PORT) << item.id;
    }
}


TEST_F(VelkDialog, TheSavedPathOpensAlongItAndSelectsTheCameraAndOkKeepsIt)
{
    SetPath({"U-7", "1", "11", "c3"}, "c3");
    std::snprintf(config.CameraParentNodeID, sizeof config.CameraParentNodeID, "11");
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Dump(window), kPathOpened);
    // Each node on the path was asked for once.
    EXPECT_EQ(Queries("1002", "1"), 1u);
    EXPECT_EQ(Queries("1002", "11"), 1u);
    EXPECT_EQ(Queries("1002", "2"), 0u);

    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_EQ(PathText(config.CameraPath), "U-7/1/11/c3");
    EXPECT_STREQ(config.CameraID, "c3");
    EXPECT_EQ(config.Changed, 0u);  // the same login and camera: nothing changed
}

struct PathCase {
    const char* name;
    std::list<std::string> path;
    std::wstring shown;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class VelkDialogPath : public VelkDialog, public testing::WithParamInterface<PathCase> {};

TEST_P(VelkDialogPath, OpensAsFarAsThePathMatchesAndSelectsNothing)
{
    SetPath(GetParam().path, GetParam().path.back().c_str());
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Dump(window), GetParam().shown);
    EXPECT_EQ(Next(TreeOf(window), NULL, TVGN_CARET), nullptr);
    // OK without a selected camera keeps the dialog open.
    Press(window, IDOK);
    EXPECT_FALSE(ui->Ended());
    CancelAndWait(window);
    EXPECT_EQ(PathText(config.CameraPath), PathText(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VelkDialogPath,
    testing::Values(
        PathCase{"OnlyTheCameraId", {"c3"}, kRootLevel},
        PathCase{"FirstEntryIsNotTheUser", {"U-8", "1", "11", "c3"}, kRootLevel},
        PathCase{"NodeNoLongerThere", {"U-7", "5", "c1"}, kRootLevel},
        PathCase{"CameraRemoved", {"U-7", "1", "11", "c9"},
                 wShenzhen + L"+(" + wNanshan + L"+(" + wPark + L"+(CAM_" + wParking + L",CAM_" + wWharf +
                     L"),CAM_" + wGate + L")," + wFutian + L",CAM_" + wDesk + L")"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ browsing

TEST_F(VelkDialog, SelectingANodeLoadsItOnceAndSelectingACameraLoadsNothing)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HTREEITEM nanshan = Find(window, {wShenzhen, wNanshan});
    ASSERT_NE(nanshan, nullptr);
    Select(window, nanshan);
    EXPECT_EQ(Dump(window), wShenzhen + L"+(" + wNanshan + L"*+(" + wPark + L",CAM_" + wGate + L")," +
                                wFutian + L",CAM_" + wDesk + L")");
    EXPECT_EQ(Queries("1002", "1"), 1u);
    EXPECT_EQ(Queries("1003", "1"), 1u);

    // A node without children is asked once too.
    Select(window, Find(window, {wShenzhen, wFutian}));
    EXPECT_EQ(Queries("1002", "2"), 1u);
    Select(window, Find(window, {wShenzhen, wFutian}));
    Select(window, nanshan);
    Select(window, Find(window, {wShenzhen, wNanshan, L"CAM_" + wGate}));
    Select(window, Find(window, {wShenzhen, L"CAM_" + wDesk}));
    EXPECT_EQ(Queries("1002", "1"), 1u);
    EXPECT_EQ(Queries("1002", "2"), 1u);
    EXPECT_EQ(tree.FramesNamed("1002", "View-CS").size(), 3u);  // root, 1, 2
    EXPECT_EQ(tree.FramesNamed("1003", "View-CS").size(), 3u);
    CancelAndWait(window);
}

TEST_F(VelkDialog, OkTakesOnlyACameraAndRebuildsThePathFromTheTree)
{
    SetPath({"U-7", "c0"}, "c0");
    std::snprintf(config.CameraParentNodeID, sizeof config.CameraParentNodeID, "U-7");
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Next(TreeOf(window), NULL, TVGN_CARET), Find(window, {wShenzhen, L"CAM_" + wDesk}));

    // A node selected: OK does nothing.
    Select(window, Find(window, {wShenzhen, wNanshan}));
    Press(window, IDOK);
    EXPECT_FALSE(ui->Ended());
    Select(window, Find(window, {wShenzhen, wNanshan, wPark}));
    Press(window, IDOK);
    EXPECT_FALSE(ui->Ended());
    EXPECT_EQ(config.Changed, 0u);

    Select(window, Find(window, {wShenzhen, wNanshan, wPark, L"CAM_" + wParking}));
    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_STREQ(config.CameraID, "c2");
    EXPECT_STREQ(config.CameraParentNodeID, "11");
    EXPECT_EQ(PathText(config.CameraPath), "U-7/1/11/c2");
    EXPECT_EQ(config.Changed, 1u);
    EXPECT_STREQ(config.SrvIP, "127.0.0.1");
    EXPECT_STREQ(config.UserName, "alice");
    EXPECT_STREQ(config.Password, "secret");
}

TEST_F(VelkDialog, OkOnTheSavedCameraAfterAChangedLoginTakesItsParentAndPathFromTheNewTree)
{
    SetPath({"U-7", "1", "11", "c3"}, "c3");
    std::snprintf(config.CameraParentNodeID, sizeof config.CameraParentNodeID, "stale-parent");
    HWND window = Open();
    ASSERT_NE(window, nullptr);

    SetText(window, IDC_VELK_USER, "bob");
    Press(window, IDC_VELK_UPDATE);
    EXPECT_EQ(Dump(window), kPathOpened);  // the tree rebuilt along the saved path
    std::vector<PeerFrame> logins = tree.FramesNamed("1001", "View-CS");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].msg.params.at("user"), "bob");

    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_STREQ(config.UserName, "bob");
    EXPECT_STREQ(config.Password, "secret");
    EXPECT_STREQ(config.CameraID, "c3");
    EXPECT_STREQ(config.CameraParentNodeID, "11") << "the parent saved under the old login was kept";
    EXPECT_EQ(PathText(config.CameraPath), "U-7/1/11/c3");
    EXPECT_EQ(config.Changed, 1u);
}

TEST_F(VelkDialog, OkAfterAnEditSinceTheLastUpdateSavesTheFieldsAndClearsTheUnconfirmedCamera)
{
    SetPath({"U-7", "1", "11", "c3"}, "c3");
    std::snprintf(config.CameraParentNodeID, sizeof config.CameraParentNodeID, "11");
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Dump(window), kPathOpened);

    // A field that fails the check keeps the dialog open with the focus on it.
    SetText(window, IDC_VELK_SERVER_PORT, "0");
    Press(window, IDOK);
    EXPECT_FALSE(ui->Ended());
    EXPECT_TRUE(dialog_test::WaitUntil([&] { return ui->Focus() == GetDlgItem(window, IDC_VELK_SERVER_PORT); }));
    EXPECT_EQ(config.Changed, 0u);

    SetText(window, IDC_VELK_SERVER_PORT, std::to_string(master.Port()));
    SetText(window, IDC_VELK_USER, "carol");
    SetText(window, IDC_VELK_PASSWORD, "typed-later");
    Press(window, IDOK);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_TRUE(ui->Result());
    EXPECT_STREQ(config.UserName, "carol");
    EXPECT_STREQ(config.Password, "typed-later");
    EXPECT_EQ(config.SrvPort, master.Port());
    // No tree of that login confirmed the camera: it is not kept for it.
    EXPECT_STREQ(config.CameraID, "");
    EXPECT_STREQ(config.CameraParentNodeID, "");
    EXPECT_TRUE(config.CameraPath.empty());
    EXPECT_EQ(config.Changed, 1u);
    EXPECT_EQ(tree.FramesNamed("1001", "View-CS").size(), 1u) << "OK logs in with nothing";
}

// ------------------------------------------------------------------ keys typed by a user

// A real Enter, typed through the X server into an edit field, closes the dialog as OK: the
// fields and the selected camera are saved, and the platform's demo program is not started.
class VelkDialogKeys : public VelkDialog, public testing::WithParamInterface<int> {};

TEST_P(VelkDialogKeys, EnterInAFieldIsOkAndStartsNoDemo)
{
    SetPath({"U-7", "1", "11", "c3"}, "c3");
    std::snprintf(config.CameraParentNodeID, sizeof config.CameraParentNodeID, "11");
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Dump(window), kPathOpened);
    Select(window, Find(window, {wShenzhen, wNanshan, wPark, L"CAM_" + wParking}));
    ASSERT_TRUE(dialog_test::TypeKeyInto(*ui, window, GetDlgItem(window, GetParam()), "Return"));
    ASSERT_TRUE(ui->WaitEnded()) << "Enter did not close the dialog";
    EXPECT_TRUE(ui->Result()) << "Enter closed the dialog, but not as OK";
    EXPECT_STREQ(config.CameraID, "c2");
    EXPECT_EQ(PathText(config.CameraPath), "U-7/1/11/c2");
    EXPECT_EQ(config.Changed, 1u);
    // A demo started by the key would have left its file by now (it writes it before anything else).
    Sleep(1000);
    struct stat st;
    EXPECT_NE(stat("demo-started.txt", &st), 0) << "Enter started the demo program";
}

INSTANTIATE_TEST_SUITE_P(Fields, VelkDialogKeys,
                         testing::Values(IDC_VELK_SERVER_IP, IDC_VELK_USER, IDC_VELK_PASSWORD),
                         [](const testing::TestParamInfo<int>& i) {
                             return i.param == IDC_VELK_SERVER_IP ? "ServerIp"
                                    : i.param == IDC_VELK_USER    ? "User"
                                                                  : "Password";
                         });

// ------------------------------------------------------------------ checking the fields

struct FieldCase {
    const char* name;
    int control;
    std::string text;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class VelkDialogRefuses : public VelkDialog, public testing::WithParamInterface<FieldCase> {};

TEST_P(VelkDialogRefuses, UpdateFocusesTheBadFieldAndKeepsTreeAndLogin)
{
    BoxCapture boxes;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Dump(window), kRootLevel);
    // Later fields changed as well: none of it is taken.
    SetText(window, IDC_VELK_PASSWORD, "other");
    SetText(window, GetParam().control, GetParam().text);
    Press(window, IDC_VELK_UPDATE);
    EXPECT_EQ(ui->Focus(), GetDlgItem(window, GetParam().control));
    EXPECT_EQ(Dump(window), kRootLevel);
    EXPECT_EQ(Logins(), 1u);
    EXPECT_EQ(master.FramesNamed("1001", "View-Mater").size(), 1u);
    EXPECT_TRUE(boxes.Shown().empty());

    // OK saves what the fields show, so it checks them too: with the bad field it stays open
    // with the focus there, and the record is untouched.
    Select(window, Find(window, {wShenzhen, L"CAM_" + wDesk}));
    Press(window, IDOK);
    EXPECT_FALSE(ui->Ended());
    EXPECT_EQ(ui->Focus(), GetDlgItem(window, GetParam().control));
    EXPECT_STREQ(config.SrvIP, "127.0.0.1");
    EXPECT_EQ(config.SrvPort, master.Port());
    EXPECT_STREQ(config.UserName, "alice");
    EXPECT_STREQ(config.Password, "secret");
    EXPECT_STREQ(config.CameraID, "");
    EXPECT_EQ(config.Changed, 0u);
    CancelAndWait(window);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, VelkDialogRefuses,
    testing::Values(FieldCase{"EmptyAddress", IDC_VELK_SERVER_IP, ""},
                    FieldCase{"AddressOf64Bytes", IDC_VELK_SERVER_IP, std::string(64, '1')},
                    FieldCase{"PortZero", IDC_VELK_SERVER_PORT, "0"},
                    FieldCase{"Port65535", IDC_VELK_SERVER_PORT, "65535"},
                    FieldCase{"PortEmpty", IDC_VELK_SERVER_PORT, ""},
                    FieldCase{"PortNotANumber", IDC_VELK_SERVER_PORT, "x8"},
                    FieldCase{"EmptyUser", IDC_VELK_USER, ""},
                    FieldCase{"EmptyPassword", IDC_VELK_PASSWORD, ""}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

class VelkDialogPort : public VelkDialog, public testing::WithParamInterface<int> {};

TEST_P(VelkDialogPort, EdgePortsAreAcceptedAndTriedSoTheTreeIsRebuilt)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Dump(window), kRootLevel);
    const int before = session.logins;
    SetText(window, IDC_VELK_SERVER_PORT, std::to_string(GetParam()));
    Press(window, IDC_VELK_UPDATE);
    // The login was tried with that port; nothing answers there, so the tree stays empty.
    EXPECT_EQ(session.logins, before + 1);
    EXPECT_EQ(SendMessageW(TreeOf(window), TVM_GETCOUNT, 0, 0), 0);
    CancelAndWait(window);
}

INSTANTIATE_TEST_SUITE_P(Ports, VelkDialogPort, testing::Values(1, 65534));

TEST_F(VelkDialog, UpdateToAnotherPlatformReplacesTheTreeAndAFailedLoginLeavesItEmpty)
{
    peers::MasterPeer master2;
    peers::TreePeer tree2;
    master2.PointTo("127.0.0.1", tree2.Port());
    tree2.SetLoginAnswer({{"result", "1"}, {"userid", "V-1"}, {"clubname", kFutian}});
    tree2.AddNode({"9", kPark, "V-1"});

    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Dump(window), kRootLevel);
    SetText(window, IDC_VELK_SERVER_PORT, std::to_string(master2.Port()));
    Press(window, IDC_VELK_UPDATE);
    EXPECT_EQ(Dump(window), wFutian + L"+(" + wPark + L")");
    EXPECT_EQ(tree2.FramesNamed("1002", "View-CS").size(), 1u);
    // The first login was ended before the new one.
    EXPECT_TRUE(tree.WaitClosedByClient(0, dialog_test::kWaitMs));

    SetText(window, IDC_VELK_SERVER_PORT, std::to_string(peers::RefusingPort()));
    Press(window, IDC_VELK_UPDATE);
    EXPECT_EQ(SendMessageW(TreeOf(window), TVM_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(session.Connected());
    Press(window, IDOK);  // nothing to choose
    EXPECT_FALSE(ui->Ended());
    CancelAndWait(window);
    EXPECT_EQ(config.SrvPort, master.Port());
    EXPECT_EQ(config.Changed, 0u);
}

TEST_F(VelkDialog, ClosingTheWindowLeavesTheRecordAndTheDestructorLogsOut)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    SetText(window, IDC_VELK_SERVER_IP, "10.1.1.1");
    Select(window, Find(window, {wShenzhen, L"CAM_" + wDesk}));
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(ui->WaitEnded());
    EXPECT_FALSE(ui->Result());
    EXPECT_STREQ(config.SrvIP, "127.0.0.1");
    EXPECT_STREQ(config.CameraID, "");
    EXPECT_TRUE(config.CameraPath.empty());
    EXPECT_EQ(config.Changed, 0u);

    EXPECT_TRUE(session.Connected());
    const int logouts = session.logouts;
    dlg.reset();
    EXPECT_EQ(session.logouts, logouts + 1);
    EXPECT_FALSE(session.Connected());
    EXPECT_TRUE(tree.WaitClosedByClient(0, dialog_test::kWaitMs));
}

TEST_F(VelkDialog, TheDemoButtonStartsThePlatformDemoBelowTheHostFolder)
{
    BoxCapture boxes;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Press(window, IDC_VELK_DEMO);
    // Started in the dialog's current folder, with the quoted path below the host's folder as
    // its whole command line.
    dialog_test::StartedDemo demo("Demo.exe");
    ASSERT_TRUE(demo.Wait());
    const std::string expected = "\"" + dialog_test::HostFolder() + "\\Ostrels\\velkplugin\\Demo.exe\"";
    EXPECT_EQ(demo.startedFile, expected);
    EXPECT_EQ(demo.commandLine, expected);
    EXPECT_EQ(demo.folder, dialog_test::CurrentFolder());
    EXPECT_TRUE(boxes.Shown().empty());
    // Not waited for: the dialog stays open, its tree as it was.
    EXPECT_FALSE(ui->Ended());
    EXPECT_EQ(Dump(window), kRootLevel);
    EXPECT_TRUE(demo.Close());
    CancelAndWait(window);
    EXPECT_EQ(config.Changed, 0u);
}

// The failure message needs a host folder without the demo program: the test copies this
// program into a folder of its own (where nothing lies below it) and runs this test there.
TEST_F(VelkDialog, TheDemoButtonWithoutTheDemoProgramShowsTheFailureMessage)
{
    const std::string demoPath = dialog_test::HostFolder() + "\\Ostrels\\velkplugin\\Demo.exe";
    if (GetFileAttributesA(demoPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        RunInAHostFolderWithoutDemo();
        return;
    }
    BoxCapture boxes;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Press(window, IDC_VELK_DEMO);
    std::vector<dialog_test::ShownBox> shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"Open Authority Demo Fail ");
    EXPECT_EQ(shown[0].caption, L"VELKPlugin");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK));
    EXPECT_FALSE(ui->Ended());
    EXPECT_EQ(Dump(window), kRootLevel);
    CancelAndWait(window);
}

TEST_F(VelkDialog, AQueryWithoutAnswerLeavesTheNodeUnloadedAndTheNextSelectionAsksAgain)
{
    SetSessionTimingsForTest(ShortTimings());
    CapturingLogger logger;
    std::atomic<bool> withhold{true};
    tree.SetListOverride([&](const PeerFrame& f, std::vector<peers::Action>&) {
        return withhold && f.msg.name == "1003" && f.msg.params.count("nodeid") &&
               f.msg.params.at("nodeid") == "1";
    });
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HTREEITEM nanshan = Find(window, {wShenzhen, wNanshan});
    Select(window, nanshan);  // the camera query times out
    EXPECT_EQ(Dump(window), wShenzhen + L"+(" + wNanshan + L"*," + wFutian + L",CAM_" + wDesk + L")");
    std::vector<std::wstring> lines = logger.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"ExpandNode: the cameras of node 1 could not be read.\n");

    withhold = false;
    Select(window, Find(window, {wShenzhen, wFutian}));
    Select(window, nanshan);
    EXPECT_EQ(Dump(window), wShenzhen + L"+(" + wNanshan + L"*+(" + wPark + L",CAM_" + wGate + L")," +
                                wFutian + L",CAM_" + wDesk + L")");
    EXPECT_EQ(Queries("1002", "1"), 2u);
    EXPECT_EQ(Queries("1003", "1"), 2u);
    CancelAndWait(window);
}

// ------------------------------------------------------------------ odd answers of a session

// A session that answers from records the test sets, for answers the platform cannot be made to
// give: counts too large to hold, and records that did not arrive.
class ScriptedSession : public IVELKBrowseSession {
public:
    ScriptedSession()
    {
        std::snprintf(info.userid, sizeof info.userid, "U-1");
        std::snprintf(info.clubname, sizeof info.clubname, "club");
    }
    bool Login(const char*, int32_t, const char*, const char*) override { return true; }
    void Logout() override {}
    const SDK_LoginInfo& GetLoginInfo() const override { return info; }
    bool GetNodeInfo(const char*, int32_t* count) override
    {
        *count = nodeCount;
        return true;
    }
    bool GetCameraInfo(const char*, int32_t* count) override
    {
        *count = 0;
        return true;
    }
    void GetNodeValue(SDK_NodeInfo* out, int32_t count) override
    {
        if (!copyNodes) return;  // as the SDK does when the list changed since the count
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(nodes.size()); ++i) out[i] = nodes[i];
    }
    void GetCameraValue(SDK_CameraInfo*, int32_t) override {}

    SDK_LoginInfo info = {};
    std::atomic<int32_t> nodeCount{0};
    std::atomic<bool> copyNodes{true};
    std::vector<SDK_NodeInfo> nodes;
};

SDK_NodeInfo NodeRecord(const char* id, const char* name)
{
    SDK_NodeInfo n = {};
    std::snprintf(n.nodeid, sizeof n.nodeid, "%s", id);
    std::snprintf(n.nodename, sizeof n.nodename, "%s", name);
    return n;
}

class VelkDialogScripted : public testing::Test {
protected:
    void SetUp() override
    {
        session.nodes = {NodeRecord("n1", "first"), NodeRecord("n2", "second")};
        dlg.reset(new CVELKConfigDlg(session));
        dlg->settings = &config;
    }
    void TearDown() override
    {
        ui.reset();
        dlg.reset();
    }
    HWND Open()
    {
        ui.reset(new ModalRunner([this] { return dlg->DoModal(NULL); }));
        return ui->WaitDialog();
    }

    ScriptedSession session;
    CVELKConfig config;
    std::unique_ptr<CVELKConfigDlg> dlg;
    std::unique_ptr<ModalRunner> ui;
};

TEST_F(VelkDialogScripted, ChildrenThatCannotBeHeldAreLoggedAndTheNodeCanBeLoadedLater)
{
    CapturingLogger logger;
    session.nodeCount = 0x7FFFFFFF;  // more records than memory holds
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Dump(window), L"club");  // not expanded, no children
    EXPECT_TRUE(logger.Logged(L" new SDK_NodeInfo failed.\n"));

    session.nodeCount = 2;
    Select(window, Find(window, {L"club"}));
    EXPECT_EQ(Dump(window), L"club*+(first,second)");
    Press(window, IDCANCEL);
    ASSERT_TRUE(ui->WaitEnded());
}

TEST_F(VelkDialogScripted, RecordsThatWereNotCopiedAreNotShown)
{
    session.nodeCount = 2;
    session.copyNodes = false;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // No items with empty names from records that never arrived.
    EXPECT_EQ(Dump(window), L"club");
    EXPECT_EQ(SendMessageW(TreeOf(window), TVM_GETCOUNT, 0, 0), 1);
    Press(window, IDCANCEL);
    ASSERT_TRUE(ui->WaitEnded());
}

}  // namespace
