// The "Setting" dialog of a camera-platform video source, with the tree of nodes and cameras.
//
// How the plug-in uses it:
//  - link the library ostrel_velk_dialog, and add ${CMAKE_SOURCE_DIR}/resources/Ostrel_VELK.rc
//    to the sources of the plug-in DLL (the template, dialog 101, is loaded from g_hModule);
//  - give the dialog a session to browse with: an IVELKBrowseSession implemented over the
//    plug-in's CVELKSession (its methods have the same names and arguments, so each one just
//    forwards);
//  - show it from the source's settings step:
//        CVELKConfigDlg dlg(browseSession);
//        dlg.settings = &config;
//        if (dlg.DoModal(parent)) config.SaveConfig(config.Path);
//    The destructor logs the session out.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <map>
#include <string>

#include "DialogBase.h"
#include "VELKConfig.h"
#include "VELK_VIEW_Types.h"

// The login the dialog browses the platform's tree with. All calls come from the thread that
// runs the dialog.
class IVELKBrowseSession {
public:
    virtual ~IVELKBrowseSession() {}
    // Connects (or reuses an unchanged login) and logs in; true on success.
    virtual bool Login(const char* address, int32_t port, const char* user,
                       const char* password) = 0;
    // Ends the login; harmless without one.
    virtual void Logout() = 0;
    // The record of the last successful Login: userid is the root of the tree, clubname its name.
    virtual const SDK_LoginInfo& GetLoginInfo() const = 0;
    // The child nodes / the cameras of nodeId: true with their number in *count when the
    // platform answered. False without a login.
    virtual bool GetNodeInfo(const char* nodeId, int32_t* count) = 0;
    virtual bool GetCameraInfo(const char* nodeId, int32_t* count) = 0;
    // Copies the records of the last query into the array of count records (nothing when they
    // do not fit).
    virtual void GetNodeValue(SDK_NodeInfo* nodes, int32_t count) = 0;
    virtual void GetCameraValue(SDK_CameraInfo* cameras, int32_t count) = 0;
};

// The record kept for every item of the tree.
struct CameraTreeItem {
    HTREEITEM item = NULL;
    std::string parentId;     // id of the node the item was loaded under (empty for the root)
    std::string name;         // club name (root), node name or camera name
    std::string id;           // user id (root), node id or camera id
    uint32_t isCamera = 0;
    std::string serverIp;     // cameras: the media server
    int32_t serverPort = 0;
    uint32_t expanded = 0;    // children loaded
};

// Wraps the dialog's tree-view control and keeps a record per item. Texts are in the ANSI code
// page (the platform's GB2312); the control shows them converted.
class CCameraTreeCtrl {
public:
    CCameraTreeCtrl() : m_hWnd(NULL) {}
    virtual ~CCameraTreeCtrl() {}

    void Attach(HWND tree) { m_hWnd = tree; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // TVM_INSERTITEMA with only the text; 0 when the control refuses.
    HTREEITEM InsertItem(const char* text, HTREEITEM parent, HTREEITEM insertAfter);
    HTREEITEM AddRoot(const char* name, const char* id);
    HTREEITEM AddNode(const char* parentId, const char* name, const char* id, HTREEITEM parent);
    // Shown as "CAM_" and the name.
    HTREEITEM AddCamera(const char* parentId, const char* name, const char* id,
                        const char* serverIp, int32_t serverPort, HTREEITEM parent);
    // Drops all records, then all items.
    void DeleteAllItems();
    // Drops the record of an item without children, then the item.
    void DeleteItem(HTREEITEM item);
    BOOL Expand(HTREEITEM item, UINT action);
    BOOL SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    // Copies the item's record; false for an item without one.
    bool GetItemData(HTREEITEM item, CameraTreeItem* out) const;
    void SetItemExpanded(HTREEITEM item, uint32_t flag);

private:
    HTREEITEM Record(const CameraTreeItem& record, HTREEITEM handle);

    HWND m_hWnd;
    std::map<HTREEITEM, CameraTreeItem> m_items;
};

class CVELKConfigDlg : public CDialogBase {
public:
    // The dialog browses with session, which it logs out when it is destroyed.
    explicit CVELKConfigDlg(IVELKBrowseSession& session);
    ~CVELKConfigDlg() override;

    // Dialog 101 over parent; true when it ended with OK.
    bool DoModal(HWND parent);

    // Starts the platform's demo program "Ostrels\velkplugin\Demo.exe" below the host's
    // folder (the "Official Demo Test" button); a message box tells when it cannot be started.
    static void LaunchVendorTool();

    // The record being edited; set before DoModal. OK writes the login values and the chosen
    // camera into it.
    CVELKConfig* settings;

protected:
    void OnInitDialog() override;
    bool OnCommand(int controlId, int notifyCode) override;
    bool OnOK() override;
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // The four edit fields: true when all are valid (they then become the login values); on
    // the first bad one the focus goes there and false is returned.
    bool CheckInput();
    // Checks the fields, logs in anew and rebuilds the tree, opening the saved camera's path.
    void Refresh();
    // Loads the child nodes and cameras of item (node nodeId) below it and expands it. The
    // child whose id is wantedId (null: none), or 0.
    HTREEITEM ExpandNode(HTREEITEM item, const char* nodeId, const char* wantedId);

private:
    IVELKBrowseSession& m_session;
    CCameraTreeCtrl m_tree;
    // Login values of the last valid check of the edit fields.
    char m_address[64];
    int32_t m_port;
    char m_user[64];
    char m_password[64];
};
