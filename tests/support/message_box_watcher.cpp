#include "message_box_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>

namespace boxwatch {

namespace {

const DWORD kSweepMs = 10;
const UINT kMessageMs = 2000;       // bound of one message to a box's thread
const DWORD kCloseMs = 10000;       // bound for an answered box to close
const int kTextControl = 0xFFFF;    // the control of a message box that shows its text

std::atomic<int> g_watchers{0};

std::wstring ClassOf(HWND w)
{
    wchar_t name[64] = {0};
    GetClassNameW(w, name, 64);
    return name;
}

// The text of a window of any thread of the process, asked with a bound; false when its thread
// did not answer in time. (Not "abort if hung": a thread that worked long before it showed its
// box counts as hung until its box's message loop runs.)
bool TextOf(HWND w, std::wstring* out)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kMessageMs, &length)) return false;
    std::vector<wchar_t> text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                             kMessageMs, &copied))
        return false;
    out->assign(text.data(), std::min<size_t>(copied, length));
    return true;
}

std::string ToCodePage(const std::wstring& text, UINT codePage)
{
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

struct Children {
    bool readIcon = false;  // asks the icon control for its icon (a message to the box's thread)
    bool text = false;
    bool icon = false;
    HICON iconHandle = nullptr;
    std::vector<int> buttons;
};

BOOL CALLBACK ChildProc(HWND w, LPARAM p)
{
    Children* c = reinterpret_cast<Children*>(p);
    const std::wstring cls = ClassOf(w);
    const int id = GetDlgCtrlID(w);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        if (id == kTextControl) c->text = true;
        if ((GetWindowLongW(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            c->icon = true;
            DWORD_PTR icon = 0;
            if (c->readIcon && SendMessageTimeoutW(w, STM_GETICON, 0, 0, SMTO_NORMAL, kMessageMs, &icon))
                c->iconHandle = reinterpret_cast<HICON>(icon);
        }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        c->buttons.push_back(id);
    }
    return TRUE;
}

Children ChildrenOf(HWND box, bool readIcon)
{
    Children c;
    c.readIcon = readIcon;
    EnumChildWindows(box, &ChildProc, reinterpret_cast<LPARAM>(&c));
    return c;
}

// MB_OK, MB_OKCANCEL, ... from the buttons a box has.
UINT ButtonsType(std::vector<int> ids)
{
    ids.erase(std::remove(ids.begin(), ids.end(), IDHELP), ids.end());
    std::sort(ids.begin(), ids.end());
    struct Kind {
        UINT type;
        std::vector<int> ids;
    };
    const Kind kinds[] = {
        {MB_OK, {IDOK}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {IDCANCEL, IDYES, IDNO}},
        {MB_YESNO, {IDYES, IDNO}},
        {MB_RETRYCANCEL, {IDCANCEL, IDRETRY}},
        {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}},
    };
    for (const Kind& k : kinds)
        if (k.ids == ids) return k.type;
    return MB_TYPEMASK;  // buttons of no kind: a type no caller passes
}

// MB_ICON* from the icon a box shows (the system's shared icons), 0 for none.
UINT IconType(HICON icon)
{
    if (icon == nullptr) return 0;
    const struct {
        WORD id;
        UINT type;
    } icons[] = {{32513, MB_ICONHAND}, {32514, MB_ICONQUESTION}, {32515, MB_ICONEXCLAMATION},
                 {32516, MB_ICONASTERISK}};  // IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK
    for (const auto& i : icons)
        if (LoadIconW(nullptr, MAKEINTRESOURCEW(i.id)) == icon) return i.type;
    return MB_USERICON;
}

bool OfThisProcess(HWND w)
{
    DWORD pid = 0;
    return GetWindowThreadProcessId(w, &pid) != 0 && pid == GetCurrentProcessId();
}

BOOL CALLBACK TopProc(HWND w, LPARAM p)
{
    if (OfThisProcess(w) && IsWindowVisible(w) && IsMessageBox(w))
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

// The visible message boxes of this process.
std::vector<HWND> ProcessBoxes()
{
    std::vector<HWND> boxes;
    EnumWindows(&TopProc, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// False when the box's thread did not answer in time.
bool Read(HWND box, ShownBox* out)
{
    ShownBox& b = *out;
    if (!TextOf(box, &b.caption) || !TextOf(GetDlgItem(box, kTextControl), &b.text)) return false;
    b.captionA = ToCodePage(b.caption, CP_ACP);
    b.textA = ToCodePage(b.text, CP_ACP);
    const Children c = ChildrenOf(box, true);
    b.type = ButtonsType(c.buttons) | IconType(c.iconHandle);
    b.thread = GetWindowThreadProcessId(box, nullptr);
    return true;
}

void Answer(HWND box, int button)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

bool WaitClosed(HWND box, DWORD ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (IsWindow(box) && IsWindowVisible(box)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(kSweepMs);
    }
    return true;
}

std::string Describe(const ShownBox& b)
{
    return "caption \"" + ToCodePage(b.caption, CP_UTF8) + "\", text \"" + ToCodePage(b.text, CP_UTF8) + "\"";
}

}  // namespace

bool IsMessageBox(HWND window)
{
    if (window == nullptr || ClassOf(window) != L"#32770") return false;
    const Children c = ChildrenOf(window, false);
    return c.text && c.icon && !c.buttons.empty();
}

MessageBoxWatcher::MessageBoxWatcher() : MessageBoxWatcher(Options()) {}

MessageBoxWatcher::MessageBoxWatcher(Options options) : m_options(std::move(options))
{
    if (!m_options.report) m_options.report = [](const std::string& what) { ADD_FAILURE() << what; };
    if (g_watchers.fetch_add(1) != 0) m_options.report("a second message box watcher started while one watches");
    m_thread = std::thread([this] { Run(); });
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_options.answer != 0)
        for (HWND box : m_seen) WaitClosed(box, kCloseMs);
    for (HWND box : ProcessBoxes()) {
        const bool answered = m_options.answer != 0 && std::find(m_seen.begin(), m_seen.end(), box) != m_seen.end();
        ShownBox shown;
        Read(box, &shown);
        m_options.report(std::string("a message box is still up when the watcher ends (") +
                         (answered ? "answered, not closed" : "not answered") + "): " + Describe(shown));
        Answer(box, m_options.answer != 0 ? m_options.answer : IDOK);
        WaitClosed(box, kCloseMs);
    }
    g_watchers.fetch_sub(1);
}

std::vector<ShownBox> MessageBoxWatcher::Shown() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_shown;
}

std::vector<std::string> MessageBoxWatcher::Texts() const
{
    std::vector<std::string> texts;
    for (const ShownBox& b : Shown()) texts.push_back(b.textA);
    return texts;
}

size_t MessageBoxWatcher::Count(const std::string& textA) const
{
    size_t n = 0;
    for (const ShownBox& b : Shown()) n += b.textA == textA;
    return n;
}

bool MessageBoxWatcher::WaitForCount(size_t n, DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_shown.size() >= n; });
}

void MessageBoxWatcher::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_shown.clear();
}

void MessageBoxWatcher::Run()
{
    for (;;) {
        Sweep();
        std::unique_lock<std::mutex> g(m_lock);
        if (m_changed.wait_for(g, std::chrono::milliseconds(kSweepMs), [&] { return m_stop; })) return;
    }
}

void MessageBoxWatcher::Sweep()
{
    // A box seen and gone is forgotten (a later window may get its handle).
    m_seen.erase(std::remove_if(m_seen.begin(), m_seen.end(),
                                    [](HWND box) { return !IsWindow(box) || !IsWindowVisible(box); }),
                     m_seen.end());
    for (HWND box : ProcessBoxes()) {
        if (std::find(m_seen.begin(), m_seen.end(), box) != m_seen.end()) continue;
        ShownBox shown;
        if (!Read(box, &shown)) continue;  // its thread is busy: read again at the next sweep
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_shown.push_back(shown);
        }
        m_changed.notify_all();
        if (m_options.onBox) m_options.onBox(shown);
        if (m_options.answer != 0) Answer(box, m_options.answer);
        m_seen.push_back(box);
    }
}

}  // namespace boxwatch
