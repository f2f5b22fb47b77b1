// Driving the real settings dialogs from a test: the dialog runs modally on a thread of its own
// (as on the host's thread), the test finds its window and works it with messages, as a user's
// clicks and keys would, and reads back what the dialog shows. Message boxes are the real ones,
// seen and answered by the test support's watcher; log lines go through a host logger of the
// test's.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "OstrelHost.h"
#include "PluginUi.h"
#include "message_box_watcher.h"

namespace dialog_test {

constexpr unsigned kWaitMs = 30000;

inline bool WaitUntil(const std::function<bool()>& pred, unsigned ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs a modal dialog on its own thread. The dialog function is e.g. [&] { return dlg.DoModal(0); }.
class ModalRunner {
public:
    explicit ModalRunner(std::function<bool()> run)
    {
        m_thread = std::thread([this, run] {
            m_threadId = GetCurrentThreadId();
            m_result = run();
            m_done = true;
        });
    }
    ~ModalRunner()
    {
        // A test that failed half-way: close whatever is still open, then wait.
        WaitUntil([&] {
            if (m_done) return true;
            if (HWND dlg = FindDialog()) PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return m_done.load();
        });
        if (m_thread.joinable()) m_thread.join();
    }

    // The visible dialog window of the thread, waiting for it; null when none appears.
    HWND WaitDialog(unsigned ms = kWaitMs)
    {
        HWND found = NULL;
        WaitUntil([&] {
            found = FindDialog();
            return (found && IsWindowVisible(found)) || m_done;
        }, ms);
        return found && IsWindowVisible(found) ? found : NULL;
    }

    // Waits for DoModal to return; false when it does not within the time.
    bool WaitEnded(unsigned ms = kWaitMs)
    {
        return WaitUntil([&] { return m_done.load(); }, ms);
    }
    bool Ended() const { return m_done; }
    bool Result() const { return m_result; }
    DWORD ThreadId() const { return m_threadId; }

    // The window that has the keyboard focus on the dialog's thread.
    HWND Focus() const
    {
        GUITHREADINFO info;
        ZeroMemory(&info, sizeof info);
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(m_threadId, &info)) return NULL;
        return info.hwndFocus;
    }

private:
    HWND FindDialog() const
    {
        if (!m_threadId) return NULL;
        HWND search = NULL;
        EnumThreadWindows(m_threadId, &ModalRunner::FindProc, reinterpret_cast<LPARAM>(&search));
        return search;
    }
    static BOOL CALLBACK FindProc(HWND w, LPARAM p)
    {
        wchar_t cls[32] = {0};
        GetClassNameW(w, cls, 32);
        // A message box of the dialog's thread is not the dialog.
        if (std::wcscmp(cls, L"#32770") == 0 && !boxwatch::IsMessageBox(w)) {
            *reinterpret_cast<HWND*>(p) = w;
            return FALSE;
        }
        return TRUE;
    }

    std::thread m_thread;
    std::atomic<DWORD> m_threadId{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_result{false};
};

// A button press: the command the button sends to the dialog when clicked.
inline void Press(HWND dlg, int id)
{
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

// A key press on a control of the dialog (goes through the dialog's modal loop).
inline void PostKey(HWND control, UINT key)
{
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

// ---- real key presses through the X server (xdotool, under Wine and Xvfb) ----

// Runs a program of the Linux side through Wine's start (which waits for it and passes its exit
// code on) and waits for it, bounded. False when it could not be started, did not end in time
// or failed.
inline bool RunUnixProgram(const std::string& unixCommandLine, unsigned ms = kWaitMs)
{
    char system[MAX_PATH];
    const UINT n = GetSystemDirectoryA(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::string commandLine = std::string(system) + "\\start.exe /wait /unix " + unixCommandLine;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    const bool ended = WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0;
    DWORD code = 1;
    if (ended) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return ended && code == 0;
}

// The X window behind a top-level window (Wine keeps its id as a window property); 0 while the
// window has none yet.
inline unsigned long XWindowOf(HWND window)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(GetPropA(window, "__wine_x11_whole_window")));
}

// Types a real key into a control of the running dialog, as a user would: the dialog's X window
// gets the input focus (xdotool windowfocus, waited for), the control gets the dialog's focus,
// and the key goes through the X server (xdotool key) to whatever has the focus. The test's
// display must be its own, or the key may reach another program's window.
inline ::testing::AssertionResult TypeKeyInto(const ModalRunner& ui, HWND dialog, HWND control, const char* key)
{
    unsigned long xwindow = 0;
    if (!WaitUntil([&] { return (xwindow = XWindowOf(dialog)) != 0; }))
        return ::testing::AssertionFailure() << "the dialog has no X window";
    // Polled: the X server may not have mapped the window yet, and a focus request for an
    // unmapped window fails. Each round asks for the focus, then checks whether the server has
    // given it.
    const std::string id = std::to_string(xwindow);
    if (!WaitUntil([&] {
            RunUnixProgram("/usr/bin/xdotool windowfocus " + id);
            return RunUnixProgram("/bin/sh -c \"test $(/usr/bin/xdotool getwindowfocus) = " + id + "\"");
        }))
        return ::testing::AssertionFailure() << "xdotool could not give the dialog's window " << id << " the focus";
    PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    if (!WaitUntil([&] { return ui.Focus() == control && GetForegroundWindow() == dialog; }))
        return ::testing::AssertionFailure() << "the control did not get the focus";
    if (!RunUnixProgram(std::string("/usr/bin/xdotool key ") + key))
        return ::testing::AssertionFailure() << "xdotool could not type " << key;
    return ::testing::AssertionSuccess();
}

// Texts of controls: in the ANSI code page (what the dialog reads) or as shown (UTF-16).
inline void SetText(HWND dlg, int id, const std::string& ansi)
{
    SetDlgItemTextA(dlg, id, ansi.c_str());
}
inline std::string TextA(HWND dlg, int id)
{
    char buf[512] = {0};
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    return buf;
}
inline std::wstring TextW(HWND dlg, int id)
{
    wchar_t buf[512] = {0};
    GetDlgItemTextW(dlg, id, buf, 512);
    return buf;
}

// Message boxes shown while a capture lives, seen and answered OK (texts as shown, UTF-16).
using ShownBox = boxwatch::ShownBox;
class BoxCapture {
public:
    std::vector<ShownBox> Shown() const { return m_watcher.Shown(); }
    bool WaitForCount(size_t n, unsigned ms = kWaitMs) const { return m_watcher.WaitForCount(n, ms); }

private:
    boxwatch::MessageBoxWatcher m_watcher;
};

// The host's logger as the plug-ins see it (g_pHostLogger): keeps every line.
class CapturingLogger : public IQDLogger {
public:
    CapturingLogger() { g_pHostLogger = this; }
    ~CapturingLogger() { g_pHostLogger = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void STDMETHODCALLTYPE Unused1() override {}
    void STDMETHODCALLTYPE Unused2() override {}
    void STDMETHODCALLTYPE Unused3() override {}
    void STDMETHODCALLTYPE Unused4() override {}
    void STDMETHODCALLTYPE Unused5() override {}
    void STDMETHODCALLTYPE Unused6() override {}
    void STDMETHODCALLTYPE Unused7() override {}
    void STDMETHODCALLTYPE Unused8() override {}
    void STDMETHODCALLTYPE Unused9() override {}
    void __cdecl Printf(const wchar_t* format, ...) override
    {
        wchar_t line[1024] = {0};
        va_list args;
        va_start(args, format);
        std::vswprintf(line, 1024, format, args);
        va_end(args);
        std::lock_guard<std::mutex> l(m_lock);
        m_formats.push_back(format);
        m_lines.push_back(line);
    }

    // The lines as formatted.
    std::vector<std::wstring> Lines() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_lines;
    }

    // The format texts of the lines logged so far (the placeholders are not filled in).
    std::vector<std::wstring> Formats() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_formats;
    }
    bool Logged(const std::wstring& format) const
    {
        for (const std::wstring& f : Formats())
            if (f == format) return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_formats;
    std::vector<std::wstring> m_lines;
};

// ------------------------------------------------------------------ vendor demo programs

// The folder of this program: the host's folder, below which the dialogs start the vendors'
// demo programs.
inline std::string HostFolder()
{
    char exe[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameA(NULL, exe, MAX_PATH);
    std::string folder(exe, n < MAX_PATH ? n : 0);
    size_t slash = folder.rfind('\\');
    if (slash != std::string::npos) folder.resize(slash);
    return folder;
}

inline std::string CurrentFolder()
{
    char folder[MAX_PATH] = {0};
    DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
    return std::string(folder, n < MAX_PATH ? n : 0);
}

// A demo program (the stand-ins of standins/demos) that a dialog's button started in this
// program's current folder: it is found by the "demo-started.txt" it leaves there and by its
// window, titled with its file name and showing its command line and working folder. The
// program is closed through its window when the object goes.
class StartedDemo {
public:
    explicit StartedDemo(const char* title) : m_title(title) {}
    ~StartedDemo() { Close(); }

    // Waits until the program has started and shows its window; false when it does not.
    bool Wait()
    {
        if (!WaitUntil([] {
                struct stat st;
                return stat("demo-started.txt", &st) == 0;
            }))
            return false;
        FILE* f = std::fopen("demo-started.txt", "rb");
        if (!f) return false;
        char buf[2048];
        size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        startedFile.assign(buf, n);
        // Several test programs may run at once: the window is the one whose working folder is
        // this program's current folder, a fresh one for each test.
        const std::string here = CurrentFolder();
        WaitUntil([&] {
            m_window = NULL;
            Search search = {this, here};
            EnumWindows(&StartedDemo::FindProc, reinterpret_cast<LPARAM>(&search));
            return m_window != NULL;
        });
        if (!m_window) return false;
        commandLine = ControlText(m_window, kCommandLineId);
        folder = ControlText(m_window, kFolderId);
        DWORD pid = 0;
        GetWindowThreadProcessId(m_window, &pid);
        m_process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        return m_process != NULL;
    }

    // Sends WM_CLOSE to the window and waits for the program to end; true when it ended with
    // exit code 0.
    bool Close()
    {
        if (!m_process) return false;
        PostMessageA(m_window, WM_CLOSE, 0, 0);
        bool ended = WaitForSingleObject(m_process, kWaitMs) == WAIT_OBJECT_0;
        DWORD code = 1;
        if (ended) GetExitCodeProcess(m_process, &code);
        CloseHandle(m_process);
        m_process = NULL;
        return ended && code == 0;
    }

    std::string startedFile;  // the contents of "demo-started.txt"
    std::string commandLine;  // as the window shows them
    std::string folder;

private:
    static const int kCommandLineId = 101;
    static const int kFolderId = 102;

    struct Search {
        StartedDemo* self;
        std::string folder;
    };
    static std::string ControlText(HWND window, int id)
    {
        char text[2048] = {0};
        GetWindowTextA(GetDlgItem(window, id), text, sizeof text);
        return text;
    }
    static BOOL CALLBACK FindProc(HWND w, LPARAM p)
    {
        Search* search = reinterpret_cast<Search*>(p);
        char title[MAX_PATH] = {0};
        GetWindowTextA(w, title, MAX_PATH);
        if (search->self->m_title == title && ControlText(w, kFolderId) == search->folder) {
            search->self->m_window = w;
            return FALSE;
        }
        return TRUE;
    }

    std::string m_title;
    HWND m_window = NULL;
    HANDLE m_process = NULL;
};

// ------------------------------------------------------------------ dialog templates

// One control of a dialog template as the resource holds it (DLGTEMPLATEEX layout).
struct TemplateItem {
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::wstring cls;   // a predefined class as "#<ordinal>" (0x80 button, 0x81 edit, 0x82
                        // static, 0x85 combo box), otherwise its name
    std::wstring text;
};
struct DialogTemplate {
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::wstring caption, font;
    WORD pointSize = 0;
    std::vector<TemplateItem> items;
};

namespace detail {
inline std::wstring SzOrOrd(const WORD*& p)
{
    if (*p == 0) {
        ++p;
        return L"";
    }
    if (*p == 0xFFFF) {
        WORD ord = p[1];
        p += 2;
        return L"#" + std::to_wstring(ord);
    }
    std::wstring s(reinterpret_cast<const wchar_t*>(p));
    p += s.size() + 1;
    return s;
}
inline const WORD* AlignDword(const WORD* p, const BYTE* base)
{
    size_t off = reinterpret_cast<const BYTE*>(p) - base;
    return reinterpret_cast<const WORD*>(base + ((off + 3) & ~size_t(3)));
}
}  // namespace detail

// Reads dialog template id of module (an extended template with a font); false when absent.
inline bool ReadDialogTemplate(HMODULE module, int id, DialogTemplate* out)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    if (!res) return false;
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    if (!base) return false;
    const WORD* w = reinterpret_cast<const WORD*>(base);
    if (w[0] != 1 || w[1] != 0xFFFF) return false;  // DLGTEMPLATEEX
    const DWORD* d = reinterpret_cast<const DWORD*>(base + 4);
    out->style = d[2];  // helpID, exStyle, style
    WORD count = *reinterpret_cast<const WORD*>(base + 16);
    const short* xy = reinterpret_cast<const short*>(base + 18);
    out->cx = xy[2];
    out->cy = xy[3];
    const WORD* p = reinterpret_cast<const WORD*>(base + 26);
    detail::SzOrOrd(p);  // menu
    detail::SzOrOrd(p);  // class
    out->caption = detail::SzOrOrd(p);
    if (out->style & DS_SETFONT) {
        out->pointSize = p[0];
        p += 3;  // point size, weight, italic + charset
        out->font = detail::SzOrOrd(p);
    }
    for (WORD i = 0; i < count; ++i) {
        p = detail::AlignDword(p, base);
        const DWORD* item = reinterpret_cast<const DWORD*>(p);
        TemplateItem t;
        t.style = item[2];  // helpID, exStyle, style
        const short* pos = reinterpret_cast<const short*>(item + 3);
        t.x = pos[0], t.y = pos[1], t.cx = pos[2], t.cy = pos[3];
        t.id = *reinterpret_cast<const DWORD*>(pos + 4);
        p = reinterpret_cast<const WORD*>(pos + 6);
        t.cls = detail::SzOrOrd(p);
        t.text = detail::SzOrOrd(p);
        WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
        out->items.push_back(t);
    }
    return true;
}

// "id cls 'text' x,y,cx,cy" of an item, for comparing whole templates.
inline std::wstring Describe(const TemplateItem& t)
{
    return std::to_wstring(static_cast<int>(t.id)) + L" " + t.cls + L" '" + t.text + L"' " +
           std::to_wstring(t.x) + L"," + std::to_wstring(t.y) + L"," + std::to_wstring(t.cx) +
           L"," + std::to_wstring(t.cy);
}

}  // namespace dialog_test
