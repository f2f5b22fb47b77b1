// Every message box of the library goes through here: the real MessageBoxA, shown only when no
// lock of the library is held.
#pragma once
#include <windows.h>

// Shows the box, or, while a MessageBoxDeferral lives on this thread, keeps it for the end of
// the outermost one and returns IDOK.
int SdkMessageBox(HWND owner, const char* text, const char* caption, UINT type);

// A modal box runs a message loop and waits for the user: it is never shown while a lock of the
// library is held. Code that may ask for a box under locks puts a MessageBoxDeferral outside
// them (declared before the locks' guards): the boxes asked for on this thread meanwhile are
// shown, in order, when the outermost deferral ends.
class MessageBoxDeferral {
public:
    MessageBoxDeferral();
    ~MessageBoxDeferral();
    MessageBoxDeferral(const MessageBoxDeferral&) = delete;
    MessageBoxDeferral& operator=(const MessageBoxDeferral&) = delete;
};
