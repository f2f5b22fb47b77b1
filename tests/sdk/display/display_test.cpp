// CDDrawDisplay in a real window on the test display: pictures drawn through DirectDraw are read
// back from the screen, and set-up failures are logged and shown only when asked.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DDrawDisplay.h"
#include "LogFile.h"
#include "file_util.h"
#include "message_box_watcher.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kGreen = RGB(0, 255, 0);
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kMagenta = RGB(255, 0, 255);

// A picture of four quadrants as the viewer sees it: red top left, green top right, blue bottom
// left, white bottom right; stored bottom-up, B, G, R.
std::vector<unsigned char> QuadrantPicture(int width, int height)
{
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        int y = height - 1 - row;  // row 0 of the DIB is the bottom line
        for (int x = 0; x < width; ++x) {
            bool top = y < height / 2, left = x < width / 2;
            COLORREF c = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
            unsigned char* p = &pixels[(size_t(row) * width + x) * 3];
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
        }
    }
    return pixels;
}

LRESULT CALLBACK MagentaWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_ERASEBKGND) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH brush = CreateSolidBrush(kMagenta);
        FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
        DeleteObject(brush);
        return 1;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool ColourNear(COLORREF a, COLORREF b)
{
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) <= 8 && std::abs(int(GetGValue(a)) - int(GetGValue(b))) <= 8 &&
           std::abs(int(GetBValue(a)) - int(GetBValue(b))) <= 8;
}

std::string Hex(COLORREF c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

struct Probe {
    int x, y;  // client coordinates
    COLORREF expected;
};

// The message boxes of a case, seen and answered OK.
std::unique_ptr<boxwatch::MessageBoxWatcher> g_boxes;
std::vector<std::string> BoxTexts() { return g_boxes->Texts(); }

class DisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_log = new CLogFile("LOG", "Quellor.log", 10000);
        g_logFile = m_log;
        g_boxes = std::make_unique<boxwatch::MessageBoxWatcher>();
    }

    void TearDown() override
    {
        if (m_window != nullptr) DestroyWindow(m_window);
        g_boxes.reset();
        if (m_slot != nullptr) {
            ReleaseMutex(m_slot);
            CloseHandle(m_slot);
        }
        g_logFile = nullptr;
        delete m_log;
    }

    // A place on the screen that no other test program of this build uses at the same time:
    // one of nine slots, each guarded by a named mutex that the process holds while it has it.
    bool TakeSlot(int* x, int* y)
    {
        DWORD start = GetTickCount();
        do {
            for (int slot = 0; slot < 9; ++slot) {
                std::string name = "Local\\VelkDisplayTestSlot" + std::to_string(slot);
                HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
                if (mutex == nullptr) continue;
                DWORD got = WaitForSingleObject(mutex, 0);
                if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
                    m_slot = mutex;
                    *x = 40 + (slot % 3) * 410;
                    *y = 40 + (slot / 3) * 320;
                    return true;
                }
                CloseHandle(mutex);
            }
            Sleep(100);
        } while (GetTickCount() - start < 60000);
        return false;
    }

    // A topmost borderless window whose client area is width x height, painted magenta.
    void MakeWindow(int width, int height)
    {
        int x = 0, y = 0;
        ASSERT_TRUE(TakeSlot(&x, &y)) << "no free place on the screen";
        WNDCLASSA wc = {};
        wc.lpfnWndProc = MagentaWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "VelkDisplayTest";
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        RegisterClassA(&wc);
        m_window = CreateWindowExA(WS_EX_TOPMOST, "VelkDisplayTest", "display test", WS_POPUP | WS_VISIBLE, x, y,
                                   width, height, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        UpdateWindow(m_window);
        PumpMessages();
    }

    COLORREF ScreenPixel(int clientX, int clientY)
    {
        POINT p = {clientX, clientY};
        ClientToScreen(m_window, &p);
        HDC screen = GetDC(nullptr);
        COLORREF c = GetPixel(screen, p.x, p.y);
        ReleaseDC(nullptr, screen);
        return c;
    }

    // Draws (when a display is given) and reads the probes back until all match, for at most ten
    // seconds: the X server shows a blit a moment after it was made, and windows of other
    // programs on the same display may cover ours for a while. Empty when all match.
    std::string CheckScreen(const std::vector<Probe>& probes, CDDrawDisplay* display = nullptr,
                            const unsigned char* picture = nullptr)
    {
        std::string report;
        DWORD start = GetTickCount();
        do {
            SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            if (display != nullptr) display->Draw(picture);
            PumpMessages();
            Sleep(50);
            report.clear();
            for (const Probe& probe : probes) {
                COLORREF got = ScreenPixel(probe.x, probe.y);
                if (!ColourNear(got, probe.expected))
                    report += "(" + std::to_string(probe.x) + "," + std::to_string(probe.y) + ") " + Hex(got) +
                              " expected " + Hex(probe.expected) + "; ";
            }
            if (report.empty()) return report;
        } while (GetTickCount() - start < 10000);
        return report;
    }

    std::string DrawAndCheck(CDDrawDisplay& display, const unsigned char* picture, const std::vector<Probe>& probes)
    {
        return CheckScreen(probes, &display, picture);
    }

    std::string LogText() { return ReadFileBytes(m_log->Path()); }

    CLogFile* m_log = nullptr;
    HWND m_window = nullptr;
    HANDLE m_slot = nullptr;
};

std::vector<Probe> QuadrantProbes(int width, int height)
{
    return {{width / 4, height / 4, kRed},
            {width * 3 / 4, height / 4, kGreen},
            {width / 4, height * 3 / 4, kBlue},
            {width * 3 / 4, height * 3 / 4, kWhite}};
}

struct DrawCase {
    int pictureWidth, pictureHeight;
    int windowWidth, windowHeight;
};

class DisplayDrawTest : public DisplayTest, public testing::WithParamInterface<DrawCase> {};

TEST_P(DisplayDrawTest, PictureIsStretchedOntoTheClientAreaUpright)
{
    const DrawCase& c = GetParam();
    MakeWindow(c.windowWidth, c.windowHeight);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(CheckScreen({{c.windowWidth / 2, c.windowHeight / 2, kMagenta}}), "")
        << "the window never showed its own background";

    CDDrawDisplay display;
    display.SetSize(c.pictureWidth, c.pictureHeight);
    ASSERT_EQ(display.Init(m_window), 1) << LogText();
    EXPECT_TRUE(display.IsReady());
    std::vector<unsigned char> picture = QuadrantPicture(c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(DrawAndCheck(display, picture.data(), QuadrantProbes(c.windowWidth, c.windowHeight)), "");
    display.Release();
    EXPECT_FALSE(display.IsReady());
    EXPECT_TRUE(BoxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisplayDrawTest,
                         testing::Values(DrawCase{64, 48, 320, 240},     // enlarged
                                         DrawCase{352, 288, 352, 288},   // 1:1
                                         DrawCase{704, 576, 320, 200},   // reduced, other aspect
                                         DrawCase{98, 50, 300, 150}),    // rows not a multiple of 4 bytes
                         [](const testing::TestParamInfo<DrawCase>& info) {
                             const DrawCase& c = info.param;
                             return std::to_string(c.pictureWidth) + "x" + std::to_string(c.pictureHeight) + "_into_" +
                                    std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight);
                         });

TEST_F(DisplayTest, ResizedWindowGetsTheNextPictureStretchedToItsNewClientArea)
{
    MakeWindow(200, 160);
    ASSERT_FALSE(HasFatalFailure());
    CDDrawDisplay display;
    display.SetSize(64, 48);
    ASSERT_EQ(display.Init(m_window), 1) << LogText();
    std::vector<unsigned char> picture = QuadrantPicture(64, 48);
    ASSERT_EQ(DrawAndCheck(display, picture.data(), QuadrantProbes(200, 160)), "");

    SetWindowPos(m_window, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    PumpMessages();
    // Points that the old picture did not cover must now show the quadrants of the new size.
    EXPECT_EQ(DrawAndCheck(display, picture.data(), QuadrantProbes(400, 300)), "");
}

enum class Idle { BeforeInit, AfterRelease, NoWindow };

class DisplayIdleTest : public DisplayTest, public testing::WithParamInterface<Idle> {};

TEST_P(DisplayIdleTest, DrawLeavesTheScreenAsItWas)
{
    MakeWindow(240, 180);
    ASSERT_FALSE(HasFatalFailure());
    CDDrawDisplay display;
    display.SetSize(64, 48);
    switch (GetParam()) {
    case Idle::BeforeInit:
        break;
    case Idle::AfterRelease:
        ASSERT_EQ(display.Init(m_window), 1) << LogText();
        display.Release();
        break;
    case Idle::NoWindow:
        ASSERT_EQ(display.Init(nullptr), 1) << LogText();
        break;
    }
    std::vector<unsigned char> picture = QuadrantPicture(64, 48);
    for (int i = 0; i < 5; ++i) display.Draw(picture.data());
    std::vector<Probe> magenta;
    for (const Probe& p : QuadrantProbes(240, 180)) magenta.push_back({p.x, p.y, kMagenta});
    EXPECT_EQ(DrawAndCheck(display, picture.data(), magenta), "");
    EXPECT_TRUE(BoxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(States, DisplayIdleTest, testing::Values(Idle::BeforeInit, Idle::AfterRelease, Idle::NoWindow),
                         [](const testing::TestParamInfo<Idle>& info) {
                             switch (info.param) {
                             case Idle::BeforeInit: return std::string("BeforeInit");
                             case Idle::AfterRelease: return std::string("AfterRelease");
                             default: return std::string("NoWindow");
                             }
                         });

struct BadSize {
    int width, height;
};

class DisplayBadSizeTest : public DisplayTest, public testing::WithParamInterface<BadSize> {};

TEST_P(DisplayBadSizeTest, BackSurfaceFailureIsLoggedAndShownOnlyWhenAsked)
{
    MakeWindow(160, 120);
    ASSERT_FALSE(HasFatalFailure());
    CDDrawDisplay display;
    display.SetSize(GetParam().width, GetParam().height);
    EXPECT_EQ(display.Init(m_window), 0);
    EXPECT_FALSE(display.IsReady());
    // Nothing is raised while the caller may still hold its locks.
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_NE(LogText().find("CDDrawDisplay::Init Failed to create back buffer surface."), std::string::npos)
        << LogText();

    EXPECT_TRUE(display.ShowInitFailure());
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "Failed to create back buffer surface.");
    EXPECT_FALSE(display.ShowInitFailure());
    EXPECT_EQ(BoxTexts().size(), 1u);

    // Drawing does nothing; a good size afterwards works.
    std::vector<unsigned char> picture = QuadrantPicture(64, 48);
    display.Draw(picture.data());
    display.SetSize(64, 48);
    ASSERT_EQ(display.Init(m_window), 1) << LogText();
    EXPECT_EQ(DrawAndCheck(display, picture.data(), QuadrantProbes(160, 120)), "");
    EXPECT_FALSE(display.ShowInitFailure());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisplayBadSizeTest,
                         testing::Values(BadSize{0, 240}, BadSize{320, 0}, BadSize{-8, 100}, BadSize{9000, 100}),
                         [](const testing::TestParamInfo<BadSize>& info) {
                             std::string w = std::to_string(info.param.width);
                             std::string h = std::to_string(info.param.height);
                             if (w[0] == '-') w = "minus" + w.substr(1);
                             return w + "x" + h;
                         });

// ---------------------------------------------------------------- failing DirectDraw steps

// The real DirectDraw object with one step of its table replaced by one that fails; or no
// object at all. The table is copied, so only objects made here see the failing step.
enum class FailStep { Create, CooperativeLevel, PrimarySurface, Clipper };
FailStep g_failStep = FailStep::Create;
void* g_patchedTable[30];

HRESULT WINAPI FailSetCooperativeLevel(IDirectDraw7*, HWND, DWORD) { return DDERR_INVALIDPARAMS; }
HRESULT WINAPI FailCreateSurface(IDirectDraw7*, DDSURFACEDESC2*, IDirectDrawSurface7**, IUnknown*)
{
    return DDERR_NOEXCLUSIVEMODE;
}
HRESULT WINAPI FailCreateClipper(IDirectDraw7*, DWORD, IDirectDrawClipper**, IUnknown*) { return DDERR_OUTOFMEMORY; }

HRESULT WINAPI FailingCreate(GUID* driver, void** out, REFIID iid, IUnknown* outer)
{
    if (g_failStep == FailStep::Create) return DDERR_NODIRECTDRAWHW;
    const HRESULT hr = DirectDrawCreateEx(driver, out, iid, outer);
    if (FAILED(hr) || *out == nullptr) return hr;
    void*** object = reinterpret_cast<void***>(*out);
    std::copy(*object, *object + 30, g_patchedTable);
    // Slots of IDirectDraw7: 4 CreateClipper, 6 CreateSurface, 20 SetCooperativeLevel.
    if (g_failStep == FailStep::CooperativeLevel) g_patchedTable[20] = reinterpret_cast<void*>(&FailSetCooperativeLevel);
    if (g_failStep == FailStep::PrimarySurface) g_patchedTable[6] = reinterpret_cast<void*>(&FailCreateSurface);
    if (g_failStep == FailStep::Clipper) g_patchedTable[4] = reinterpret_cast<void*>(&FailCreateClipper);
    *object = g_patchedTable;
    return hr;
}

struct StepCase {
    const char* name;
    FailStep step;
    const char* text;
};

class DisplayStepFailure : public DisplayTest, public testing::WithParamInterface<StepCase> {};

TEST_P(DisplayStepFailure, TextIsLoggedAndShownOnlyWhenAsked)
{
    MakeWindow(160, 120);
    ASSERT_FALSE(HasFatalFailure());
    g_failStep = GetParam().step;
    CDDrawDisplay display(&FailingCreate);
    display.SetSize(64, 48);
    EXPECT_EQ(display.Init(m_window), 0);
    EXPECT_FALSE(display.IsReady());
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_NE(LogText().find(std::string("CDDrawDisplay::Init ") + GetParam().text), std::string::npos) << LogText();
    EXPECT_TRUE(display.ShowInitFailure());
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], GetParam().text);
    EXPECT_FALSE(display.ShowInitFailure());
    std::vector<unsigned char> picture = QuadrantPicture(64, 48);
    display.Draw(picture.data());  // nothing to draw with
    display.Release();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DisplayStepFailure,
    testing::Values(StepCase{"Create", FailStep::Create, "Failed to create directdraw object."},
                    StepCase{"CooperativeLevel", FailStep::CooperativeLevel, "Failed to set directdraw display behavior."},
                    StepCase{"PrimarySurface", FailStep::PrimarySurface, "Failed to create primary surface."},
                    StepCase{"Clipper", FailStep::Clipper, "Failed to create clipper."}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(DisplayTest, InitAgainWithoutReleaseTakesTheNewSize)
{
    MakeWindow(320, 240);
    ASSERT_FALSE(HasFatalFailure());
    CDDrawDisplay display;
    display.SetSize(32, 32);
    ASSERT_EQ(display.Init(m_window), 1) << LogText();
    display.SetSize(128, 96);
    ASSERT_EQ(display.Init(m_window), 1) << LogText();
    std::vector<unsigned char> picture = QuadrantPicture(128, 96);
    EXPECT_EQ(DrawAndCheck(display, picture.data(), QuadrantProbes(320, 240)), "");
}

// ---------------------------------------------------------------- retry bounds

struct RetryCase {
    const char* name;
    std::vector<HRESULT> results;  // what the operation reports, call by call; the last repeats
    HRESULT expected;
    int calls, restores;
};

class SurfaceRetryTest : public testing::TestWithParam<RetryCase> {};

TEST_P(SurfaceRetryTest, EndsWithTheResultAfterABoundedNumberOfTries)
{
    const RetryCase& c = GetParam();
    int calls = 0, restores = 0;
    HRESULT hr = RunSurfaceOperation(
        [&] {
            HRESULT r = c.results[std::min(size_t(calls), c.results.size() - 1)];
            ++calls;
            return r;
        },
        [&] { ++restores; }, CDDrawDisplay::kMaxStillDrawingRetries, CDDrawDisplay::kMaxRestores);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(restores, c.restores);
}

const int kStill = CDDrawDisplay::kMaxStillDrawingRetries;
const int kLost = CDDrawDisplay::kMaxRestores;

INSTANTIATE_TEST_SUITE_P(
    Sequences, SurfaceRetryTest,
    testing::Values(RetryCase{"SucceedsAtOnce", {DD_OK}, DD_OK, 1, 0},
                    RetryCase{"StillDrawingTwiceThenDone", {DDERR_WASSTILLDRAWING, DDERR_WASSTILLDRAWING, DD_OK}, DD_OK, 3, 0},
                    RetryCase{"LostOnceThenDone", {DDERR_SURFACELOST, DD_OK}, DD_OK, 2, 1},
                    RetryCase{"AlwaysStillDrawing", {DDERR_WASSTILLDRAWING}, DDERR_WASSTILLDRAWING, kStill + 1, 0},
                    RetryCase{"AlwaysLost", {DDERR_SURFACELOST}, DDERR_SURFACELOST, kLost + 1, kLost},
                    RetryCase{"LostThenStillDrawingForever", {DDERR_SURFACELOST, DDERR_WASSTILLDRAWING},
                              DDERR_WASSTILLDRAWING, kStill + 2, 1},
                    RetryCase{"OtherErrorEndsAtOnce", {DDERR_GENERIC, DD_OK}, DDERR_GENERIC, 1, 0}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

}  // namespace
