// Base of the plug-ins' settings dialogs: a modal dialog from a template in the plug-in's own
// resources (g_hModule), with the object attached to the dialog window and the window's
// messages routed to a few virtual operations. Derived dialogs override what they need and pass
// every message they do not handle on to CDialogBase::DialogProc.
//
// Everything runs on the thread that calls DoModal; the item operations serve only while the
// dialog is shown.
#pragma once

#include <windows.h>

#include <cstdint>

class CDialogBase {
public:
    // instance: the module whose resources hold the dialog templates.
    explicit CDialogBase(HINSTANCE instance);
    virtual ~CDialogBase();
    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // Virtual operations, in this order (derived dialogs keep it).
    // Called on WM_INITDIALOG once the window is known; the base does nothing.
    virtual void OnInitDialog();
    // A command of a control other than OK (1) and Cancel (2); the base answers false.
    virtual bool OnCommand(int controlId, int notifyCode);
    // A help request (WM_HELP) over the control; the base answers false.
    virtual bool OnHelp(int controlId);
    // OK was pressed: true lets the dialog end with 1, false keeps it open. The base answers true.
    virtual bool OnOK();
    // The message routing; see DialogBase.cpp.
    virtual INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Runs the dialog of template templateId modally over parent. False at once while this
    // object already runs its modal loop, and false when the dialog could not be created (the
    // object can then be shown again); otherwise true exactly when the dialog ended with OK.
    bool DoModal(int templateId, HWND parent);

    // The dialog procedure given to DialogBoxParamW.
    static INT_PTR CALLBACK StaticDialogProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);

    // Item operations on the control with the given id of the dialog window.
    // Signed number of the item's text; 0 when the text is empty or not a number.
    int GetItemInt(int controlId);
    BOOL SetItemInt(int controlId, int32_t value);
    // The text in the ANSI code page, cut to fit size bytes; buffer, or NULL when the text is
    // empty (or size is not positive).
    char* GetItemText(int controlId, char* buffer, int size);
    BOOL SetItemText(int controlId, const char* text);
    // Adds a UTF-16 entry to a combo box; the new entry's index (CB_ERR/CB_ERRSPACE on failure).
    LRESULT AddComboString(int controlId, const wchar_t* text);
    // Selects a combo box entry (-1: none); the message's result.
    LRESULT SetComboSel(int controlId, int index);

    // True when the item's whole text in the ANSI code page, with its terminating zero, fits in
    // size bytes: GetItemText would then not cut it.
    bool ItemTextFits(int controlId, int size);

    // The dialog window: set on WM_INITDIALOG, kept after the dialog ended, reset by DoModal.
    HWND GetWindow() const { return m_hWnd; }

protected:
    HINSTANCE m_hInstance;
    HWND m_hWnd;
    uint8_t m_inModal;
};
