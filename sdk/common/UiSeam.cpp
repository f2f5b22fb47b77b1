#include "UiSeam.h"

#include <atomic>

namespace {
std::atomic<VelkMessageBoxFn> g_messageBox{nullptr};
}

int SdkMessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    VelkMessageBoxFn fn = g_messageBox.load();
    if (fn != nullptr) return fn(owner, text, caption, type);
    return MessageBoxA(owner, text, caption, type);
}

extern "C" void WINAPI VelkSetMessageBoxHook(VelkMessageBoxFn hook) { g_messageBox.store(hook); }
