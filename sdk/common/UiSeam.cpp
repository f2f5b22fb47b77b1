/*
 * Shows message boxes at once, or queues them per thread while a MessageBoxDeferral is alive.
 * Deferrals nest through a counter, and the destructor that brings it to 0 shows the queue.
 */
#include "UiSeam.h"

#include <string>
#include <vector>

namespace {
struct PendingBox {
    HWND owner;
    std::string text;
    std::string caption;
    // Keeps a null caption, for which MessageBoxA uses its default title, apart from an empty one.
    bool hasCaption;
    UINT type;
};
thread_local int t_deferrals = 0;
thread_local std::vector<PendingBox>* t_pending = nullptr;
}  // namespace

int SdkMessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    if (t_deferrals > 0) {
        try {
            if (t_pending == nullptr) t_pending = new std::vector<PendingBox>();
            t_pending->push_back(PendingBox{owner, text ? text : "", caption ? caption : "", caption != nullptr, type});
            return IDOK;
        } catch (...) {
            // No memory to keep it: shown now rather than lost.
        }
    }
    return MessageBoxA(owner, text, caption, type);
}

MessageBoxDeferral::MessageBoxDeferral() { ++t_deferrals; }

MessageBoxDeferral::~MessageBoxDeferral()
{
    if (--t_deferrals > 0) return;
    std::vector<PendingBox>* pending = t_pending;
    // Detached before the first box is shown: its message loop can run code that asks for further
    // boxes, which must not change the list being walked.
    t_pending = nullptr;
    if (pending == nullptr) return;
    for (const PendingBox& box : *pending)
        MessageBoxA(box.owner, box.text.c_str(), box.hasCaption ? box.caption.c_str() : nullptr, box.type);
    delete pending;
}
