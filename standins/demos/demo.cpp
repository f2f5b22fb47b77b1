// Stands in for a device vendor's demo program, which the plug-ins' settings dialogs start from
// below the host's folder. It opens a window titled with its own file name ("Demo.exe",
// "ClientDemo.exe") that shows the command line it was given and the folder it runs in, and
// ends when the window is closed (WM_CLOSE).
//
// Once the window is up it also leaves its command line in "demo-started.txt" in its working
// folder, so a test that pressed a dialog's button can see that the program started, with what
// command line and in which folder. The file appears whole or not at all.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Control ids of the texts in the window: a test reads them back from the window.
const int kCommandLineId = 101;
const int kFolderId = 102;

const char kClassName[] = "OstrelVendorDemoStandIn";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    // WM_CLOSE goes to DefWindowProc, which destroys the window.
    return DefWindowProcA(window, message, wParam, lParam);
}

void AddText(HWND parent, const char* text, int y, int id)
{
    CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 10, y, 600,
                    20, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                    GetModuleHandleA(NULL), NULL);
}

bool WriteStartedFile(const char* commandLine)
{
    FILE* f = std::fopen("demo-started.txt.tmp", "wb");
    if (!f) return false;
    const size_t len = std::strlen(commandLine);
    const bool written = std::fwrite(commandLine, 1, len, f) == len;
    if (std::fclose(f) != 0 || !written) return false;
    return MoveFileExA("demo-started.txt.tmp", "demo-started.txt", MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    // The title: the file name of this program.
    char path[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    if (n == 0 || n >= sizeof path) return 1;
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;

    char folder[MAX_PATH] = {0};
    n = GetCurrentDirectoryA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) return 1;
    const char* commandLine = GetCommandLineA();

    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc)) return 1;

    HWND window = CreateWindowExA(0, kClassName, name, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 640, 160, NULL, NULL, instance, NULL);
    if (!window) return 1;
    AddText(window, "Command line:", 10, 0);
    AddText(window, commandLine, 30, kCommandLineId);
    AddText(window, "Working folder:", 60, 0);
    AddText(window, folder, 80, kFolderId);
    ShowWindow(window, show);
    UpdateWindow(window);

    if (!WriteStartedFile(commandLine)) {
        DestroyWindow(window);
        return 1;
    }

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
