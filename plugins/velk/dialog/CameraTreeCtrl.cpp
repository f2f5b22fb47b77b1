#include "VELKSettingsDlg.h"

#include <string>

HTREEITEM CCameraTreeCtrl::InsertItem(const char* text, HTREEITEM parent, HTREEITEM insertAfter)
{
    if (!m_hWnd) return NULL;
    TVINSERTSTRUCTA insert;
    ZeroMemory(&insert, sizeof insert);
    insert.hParent = parent;
    insert.hInsertAfter = insertAfter;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<char*>(text ? text : "");
    return reinterpret_cast<HTREEITEM>(
        SendMessageA(m_hWnd, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

HTREEITEM CCameraTreeCtrl::Record(const CameraTreeItem& record, HTREEITEM handle)
{
    if (!handle) return NULL;
    CameraTreeItem& stored = m_items[handle];
    stored = record;
    stored.item = handle;
    return handle;
}

HTREEITEM CCameraTreeCtrl::AddRoot(const char* name, const char* id)
{
    CameraTreeItem record;
    record.name = name ? name : "";
    record.id = id ? id : "";
    return Record(record, InsertItem(record.name.c_str(), NULL, NULL));
}

HTREEITEM CCameraTreeCtrl::AddNode(const char* parentId, const char* name, const char* id,
                                   HTREEITEM parent)
{
    CameraTreeItem record;
    record.parentId = parentId ? parentId : "";
    record.name = name ? name : "";
    record.id = id ? id : "";
    return Record(record, InsertItem(record.name.c_str(), parent, NULL));
}

HTREEITEM CCameraTreeCtrl::AddCamera(const char* parentId, const char* name, const char* id,
                                     const char* serverIp, int32_t serverPort, HTREEITEM parent)
{
    CameraTreeItem record;
    record.parentId = parentId ? parentId : "";
    record.name = name ? name : "";
    record.id = id ? id : "";
    record.isCamera = 1;
    record.serverIp = serverIp ? serverIp : "";
    record.serverPort = serverPort;
    const std::string shown = "CAM_" + record.name;
    return Record(record, InsertItem(shown.c_str(), parent, NULL));
}

void CCameraTreeCtrl::DeleteAllItems()
{
    m_items.clear();
    if (m_hWnd) SendMessageW(m_hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

void CCameraTreeCtrl::DeleteItem(HTREEITEM item)
{
    if (!item) return;
    m_items.erase(item);
    if (m_hWnd) SendMessageW(m_hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
}

BOOL CCameraTreeCtrl::Expand(HTREEITEM item, UINT action)
{
    if (!m_hWnd) return FALSE;
    return static_cast<BOOL>(
        SendMessageW(m_hWnd, TVM_EXPAND, action, reinterpret_cast<LPARAM>(item)));
}

BOOL CCameraTreeCtrl::SelectItem(HTREEITEM item)
{
    if (!m_hWnd) return FALSE;
    return static_cast<BOOL>(
        SendMessageW(m_hWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CCameraTreeCtrl::GetSelectedItem() const
{
    if (!m_hWnd) return NULL;
    return reinterpret_cast<HTREEITEM>(SendMessageW(m_hWnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

HTREEITEM CCameraTreeCtrl::GetParentItem(HTREEITEM item) const
{
    if (!m_hWnd || !item) return NULL;
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(m_hWnd, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
}

bool CCameraTreeCtrl::GetItemData(HTREEITEM item, CameraTreeItem* out) const
{
    auto it = m_items.find(item);
    if (it == m_items.end() || !out) return false;
    *out = it->second;
    return true;
}

void CCameraTreeCtrl::SetItemExpanded(HTREEITEM item, uint32_t flag)
{
    auto it = m_items.find(item);
    if (it != m_items.end()) it->second.expanded = flag;
}
