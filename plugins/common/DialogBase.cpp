#include "DialogBase.h"

#include <vector>

#include "OstrelHost.h"

CDialogBase::CDialogBase(HINSTANCE instance) : m_hInstance(instance), m_hWnd(NULL), m_inModal(0)
{
}

CDialogBase::~CDialogBase() {}

void CDialogBase::OnInitDialog() {}

bool CDialogBase::OnCommand(int controlId, int notifyCode)
{
    return false;
}

bool CDialogBase::OnHelp(int controlId)
{
    return false;
}

bool CDialogBase::OnOK()
{
    return true;
}

bool CDialogBase::DoModal(int templateId, HWND parent)
{
    // One object runs one modal loop at a time.
    if (m_inModal) return false;
    m_hWnd = NULL;
    m_inModal = 1;
    INT_PTR result = DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(templateId), parent,
                                     &CDialogBase::StaticDialogProc,
                                     reinterpret_cast<LPARAM>(this));
    DWORD error = result < 0 ? GetLastError() : 0;
    m_inModal = 0;
    if (result < 0) {
        OSTREL_LOG(L"CDialogBase::DoModal: dialog %d could not be shown (error %lu).\n",
                   templateId, error);
        return false;
    }
    return result == IDOK;
}

INT_PTR CALLBACK CDialogBase::StaticDialogProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam)
{
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    CDialogBase* self = reinterpret_cast<CDialogBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages before WM_INITDIALOG (WM_SETFONT and the like) find no object yet.
    if (!self) return FALSE;
    return self->DialogProc(window, message, wParam, lParam);
}

INT_PTR CDialogBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_HELP: {
        const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (!info) return FALSE;
        return OnHelp(info->iCtrlId) ? 1 : 0;
    }
    case WM_INITDIALOG:
        m_hWnd = window;
        OnInitDialog();
        return TRUE;  // the system gives the default control the focus
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            if (!OnOK()) return FALSE;
            EndDialog(window, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {  // also Escape and the close box
            EndDialog(window, 0);
            return TRUE;
        }
        return OnCommand(id, HIWORD(wParam)) ? 1 : 0;
    }
    default:
        return FALSE;
    }
}

int CDialogBase::GetItemInt(int controlId)
{
    BOOL translated = FALSE;
    int value = static_cast<int>(GetDlgItemInt(m_hWnd, controlId, &translated, TRUE));
    return translated ? value : 0;
}

BOOL CDialogBase::SetItemInt(int controlId, int32_t value)
{
    return SetDlgItemInt(m_hWnd, controlId, static_cast<UINT>(value), TRUE);
}

char* CDialogBase::GetItemText(int controlId, char* buffer, int size)
{
    if (!buffer || size <= 0) return NULL;
    buffer[0] = '\0';
    UINT n = GetDlgItemTextA(m_hWnd, controlId, buffer, size);
    buffer[size - 1] = '\0';
    if (n == 0 || buffer[0] == '\0') return NULL;
    return buffer;
}

BOOL CDialogBase::SetItemText(int controlId, const char* text)
{
    return SetDlgItemTextA(m_hWnd, controlId, text ? text : "");
}

LRESULT CDialogBase::AddComboString(int controlId, const wchar_t* text)
{
    return SendMessageW(GetDlgItem(m_hWnd, controlId), CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(text ? text : L""));
}

LRESULT CDialogBase::SetComboSel(int controlId, int index)
{
    return SendMessageW(GetDlgItem(m_hWnd, controlId), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool CDialogBase::ItemTextFits(int controlId, int size)
{
    HWND item = GetDlgItem(m_hWnd, controlId);
    if (!item || size <= 0) return false;
    // The length the system reports may be larger than the text, never smaller: read the whole
    // text into a buffer of that size and measure it.
    int length = GetWindowTextLengthA(item);
    if (length < size) return true;
    std::vector<char> text(static_cast<size_t>(length) + 2, '\0');
    GetWindowTextA(item, text.data(), static_cast<int>(text.size()));
    text.back() = '\0';
    return lstrlenA(text.data()) < size;
}
