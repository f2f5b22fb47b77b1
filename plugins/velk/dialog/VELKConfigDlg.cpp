#include "VELKSettingsDlg.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "OstrelHost.h"
#include "PluginUi.h"
#include "VELKResource.h"

namespace {

// The text of a fixed-width record field, which need not hold its terminating zero.
std::string FieldText(const char* field, size_t width)
{
    const void* zero = std::memchr(field, 0, width);
    return std::string(field, zero ? static_cast<const char*>(zero) - field : width);
}
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// Copies text into a 64-byte record field; the caller has checked that it fits.
void CopyField(char (&field)[64], const std::string& text)
{
    size_t n = text.size() < sizeof field ? text.size() : sizeof field - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// count zeroed records, or null when they cannot be had (also for a count whose size in bytes
// does not fit in memory's address range).
template <class Record>
Record* NewRecords(int32_t count)
{
    if (count <= 0 || static_cast<size_t>(count) > SIZE_MAX / sizeof(Record)) return NULL;
    return new (std::nothrow) Record[count]();
}

}  // namespace

CVELKConfigDlg::CVELKConfigDlg(IVELKBrowseSession& session)
    : CDialogBase(g_hModule), settings(NULL), m_session(session), m_port(0)
{
    m_address[0] = '\0';
    m_user[0] = '\0';
    m_password[0] = '\0';
}

CVELKConfigDlg::~CVELKConfigDlg()
{
    m_session.Logout();
}

bool CVELKConfigDlg::DoModal(HWND parent)
{
    // The template holds a tree-view control, whose class the common controls register.
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_TREEVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    return CDialogBase::DoModal(IDD_VELK_SETTINGS, parent);
}

void CVELKConfigDlg::LaunchVendorTool()
{
    LaunchHostProgram("Ostrels\\velkplugin\\Demo.exe", L"VELKPlugin", -1);
}

void CVELKConfigDlg::OnInitDialog()
{
    if (settings) {
        SetItemText(IDC_VELK_SERVER_IP, settings->SrvIP);
        SetItemInt(IDC_VELK_SERVER_PORT, settings->SrvPort);
        SetItemText(IDC_VELK_USER, settings->UserName);
        SetItemText(IDC_VELK_PASSWORD, settings->Password);
    }
    m_tree.Attach(GetDlgItem(m_hWnd, IDC_VELK_TREE));
    Refresh();
}

bool CVELKConfigDlg::OnCommand(int controlId, int notifyCode)
{
    if (controlId == IDC_VELK_UPDATE)
        Refresh();
    else if (controlId == IDC_VELK_DEMO)
        LaunchVendorTool();
    return false;
}

bool CVELKConfigDlg::CheckInput()
{
    char address[64] = {}, user[64] = {}, password[64] = {};
    // A text is refused when it is empty or longer than its 64-byte field holds (it would be cut).
    auto readText = [this](int id, char* buffer) {
        if (GetItemText(id, buffer, 64) && ItemTextFits(id, 64)) return true;
        SetFocus(GetDlgItem(m_hWnd, id));
        return false;
    };
    if (!readText(IDC_VELK_SERVER_IP, address)) return false;
    const int port = GetItemInt(IDC_VELK_SERVER_PORT);
    if (port < 1 || port > 65534) {
        SetFocus(GetDlgItem(m_hWnd, IDC_VELK_SERVER_PORT));
        return false;
    }
    if (!readText(IDC_VELK_USER, user)) return false;
    if (!readText(IDC_VELK_PASSWORD, password)) return false;

    std::memcpy(m_address, address, sizeof m_address);
    m_port = port;
    std::memcpy(m_user, user, sizeof m_user);
    std::memcpy(m_password, password, sizeof m_password);
    return true;
}

void CVELKConfigDlg::Refresh()
{
    if (!CheckInput()) return;
    m_tree.DeleteAllItems();
    m_session.Logout();
    if (!m_session.Login(m_address, m_port, m_user, m_password)) return;

    const SDK_LoginInfo& login = m_session.GetLoginInfo();
    const std::string userId = FieldText(login.userid);
    const std::string clubName = FieldText(login.clubname);
    HTREEITEM root = m_tree.AddRoot(clubName.c_str(), userId.c_str());
    if (!root) return;

    const std::list<std::string>* path = settings ? &settings->CameraPath : NULL;
    if (!path || path->size() < 2 || path->front() != userId) {
        ExpandNode(root, userId.c_str(), NULL);
        return;
    }
    // Open the tree along the saved path: each entry is looked for among the children of the
    // item found for the entry before it.
    HTREEITEM current = root;
    std::string parentId = userId;
    for (auto it = std::next(path->begin()); it != path->end(); ++it) {
        current = ExpandNode(current, parentId.c_str(), it->c_str());
        if (!current) return;  // the path no longer matches the tree
        parentId = *it;
    }
    m_tree.SelectItem(current);
}

HTREEITEM CVELKConfigDlg::ExpandNode(HTREEITEM item, const char* nodeId, const char* wantedId)
{
    HTREEITEM found = NULL;
    std::vector<HTREEITEM> added;

    int32_t count = 0;
    if (!m_session.GetNodeInfo(nodeId, &count)) {
        // Left unloaded, so that selecting the node again asks anew.
        OSTREL_LOG(L"ExpandNode: the child nodes of node %hs could not be read.\n", nodeId);
        return NULL;
    }
    if (count > 0) {
        SDK_NodeInfo* nodes = NewRecords<SDK_NodeInfo>(count);
        if (!nodes) {
            OSTREL_LOG(L" new SDK_NodeInfo failed.\n");
            return NULL;
        }
        m_session.GetNodeValue(nodes, count);
        for (int32_t i = 0; i < count; ++i) {
            const std::string id = FieldText(nodes[i].nodeid);
            // Every record the platform sends has an id: an empty one was not copied.
            if (id.empty()) continue;
            const std::string name = FieldText(nodes[i].nodename);
            HTREEITEM child = m_tree.AddNode(nodeId, name.c_str(), id.c_str(), item);
            if (!child) continue;
            added.push_back(child);
            if (wantedId && id == wantedId) found = child;
        }
        delete[] nodes;
    }

    count = 0;
    if (!m_session.GetCameraInfo(nodeId, &count)) {
        OSTREL_LOG(L"ExpandNode: the cameras of node %hs could not be read.\n", nodeId);
        // Take the half-loaded children away again; the node stays unloaded.
        for (HTREEITEM child : added) m_tree.DeleteItem(child);
        return NULL;
    }
    if (count > 0) {
        SDK_CameraInfo* cameras = NewRecords<SDK_CameraInfo>(count);
        if (!cameras) {
            OSTREL_LOG(L" new SDK_CameraInfo failed.\n");
            for (HTREEITEM child : added) m_tree.DeleteItem(child);
            return NULL;
        }
        m_session.GetCameraValue(cameras, count);
        for (int32_t i = 0; i < count; ++i) {
            const std::string id = FieldText(cameras[i].cameraid);
            if (id.empty()) continue;
            const std::string name = FieldText(cameras[i].cameraname);
            const std::string serverIp = FieldText(cameras[i].serverip);
            HTREEITEM child = m_tree.AddCamera(nodeId, name.c_str(), id.c_str(),
                                               serverIp.c_str(), cameras[i].serverport, item);
            if (!child) continue;
            if (wantedId && id == wantedId) found = child;
        }
        delete[] cameras;
    }

    m_tree.Expand(item, TVE_EXPAND);
    m_tree.SetItemExpanded(item, 1);
    return found;
}

INT_PTR CVELKConfigDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && lParam) {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IDC_VELK_TREE && header->code == TVN_SELCHANGEDW) {
            const NMTREEVIEWW* change = reinterpret_cast<const NMTREEVIEWW*>(lParam);
            CameraTreeItem record;
            if (m_tree.GetItemData(change->itemNew.hItem, &record) && !record.isCamera &&
                !record.expanded)
                ExpandNode(record.item, record.id.c_str(), NULL);
            return 1;
        }
    }
    return CDialogBase::DialogProc(window, message, wParam, lParam);
}

bool CVELKConfigDlg::OnOK()
{
    HTREEITEM selected = m_tree.GetSelectedItem();
    CameraTreeItem camera;
    if (!selected || !m_tree.GetItemData(selected, &camera) || !camera.isCamera) return false;
    if (!settings) return false;

    // The login that built the tree, and so confirmed the selected camera.
    char treeAddress[64], treeUser[64], treePassword[64];
    std::memcpy(treeAddress, m_address, sizeof treeAddress);
    std::memcpy(treeUser, m_user, sizeof treeUser);
    std::memcpy(treePassword, m_password, sizeof treePassword);
    const int32_t treePort = m_port;
    // OK saves what the fields show: a field that fails the check gets the focus, and the
    // dialog stays open.
    if (!CheckInput()) return false;
    const bool confirmed = std::strcmp(m_address, treeAddress) == 0 && m_port == treePort &&
                           std::strcmp(m_user, treeUser) == 0 && std::strcmp(m_password, treePassword) == 0;
    const bool loginChanged = std::strcmp(settings->SrvIP, m_address) != 0 || settings->SrvPort != m_port ||
                              std::strcmp(settings->UserName, m_user) != 0 ||
                              std::strcmp(settings->Password, m_password) != 0;
    if (loginChanged) {
        CopyField(settings->SrvIP, m_address);
        settings->SrvPort = m_port;
        CopyField(settings->UserName, m_user);
        CopyField(settings->Password, m_password);
        settings->Changed = 1;
    }

    if (!confirmed) {
        // The fields were edited after the tree was built: the camera, its parent node and its
        // path belong to another login, which the new one has not confirmed.
        if (settings->CameraID[0] || settings->CameraParentNodeID[0] || !settings->CameraPath.empty()) {
            settings->CameraID[0] = '\0';
            settings->CameraParentNodeID[0] = '\0';
            settings->CameraPath.clear();
            settings->Changed = 1;
        }
        return true;
    }

    // The saved camera under the saved login keeps its parent node and path; after a change of
    // login they are taken afresh from the tree that login built.
    if (!loginChanged && camera.id == settings->CameraID) return true;

    std::list<std::string> path;
    path.push_back(camera.id);
    for (HTREEITEM up = m_tree.GetParentItem(selected); up; up = m_tree.GetParentItem(up)) {
        CameraTreeItem record;
        if (m_tree.GetItemData(up, &record)) path.push_front(record.id);
    }
    if (camera.id != settings->CameraID || camera.parentId != settings->CameraParentNodeID ||
        path != settings->CameraPath) {
        CopyField(settings->CameraID, camera.id);
        CopyField(settings->CameraParentNodeID, camera.parentId);
        settings->CameraPath = path;
        settings->Changed = 1;
    }
    return true;
}
