// The message boxes a program shows, seen as a user sees them: a thread looks for this process's
// message box windows (dialogs of class "#32770" with a message box's text and icon controls,
// owned by a thread of this process), reads their caption, text, buttons and icon, keeps them,
// and answers each with a button press. Boxes that were already up when the watcher started are
// seen too. One watcher at a time per process.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boxwatch {

// One box as it was shown.
struct ShownBox {
    std::wstring caption, text;    // as shown
    std::string captionA, textA;   // the same in the ANSI code page
    UINT type = 0;                 // MB_OK, MB_OKCANCEL, ... from its buttons, with MB_ICON* from its icon
    DWORD thread = 0;              // the thread that shows it
};

// True for a message box window of any process (a dialog with a box's text and icon controls).
bool IsMessageBox(HWND window);

class MessageBoxWatcher {
public:
    struct Options {
        int answer = IDOK;  // the button each box is answered with; 0: boxes are left up
        // Called on the watcher's thread for each box while it is up, before it is answered.
        std::function<void(const ShownBox&)> onBox;
        // Told of a box that is still up when the watcher ends (it is then answered, with OK
        // when answer is 0) and of a second watcher at once; by default each report fails the
        // running test.
        std::function<void(const std::string&)> report;
    };

    MessageBoxWatcher();
    explicit MessageBoxWatcher(Options options);
    // Waits a bounded time for the boxes answered to close, then reports every box of the
    // process still up and answers it.
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    std::vector<ShownBox> Shown() const;
    std::vector<std::string> Texts() const;  // the texts in the ANSI code page, in order
    size_t Count(const std::string& textA) const;
    // Waits until at least n boxes were seen; false when not within the time.
    bool WaitForCount(size_t n, DWORD timeoutMs = 15000) const;
    // Forgets the boxes seen so far.
    void Clear();

private:
    void Run();
    void Sweep();

    Options m_options;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<ShownBox> m_shown;
    bool m_stop = false;
    std::vector<HWND> m_seen;  // boxes seen and not yet closed (watcher's thread)
    std::thread m_thread;
};

}  // namespace boxwatch
