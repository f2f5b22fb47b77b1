// Draws 24-bit bottom-up pictures into a window with DirectDraw 7: each picture goes 1:1 into
// an off-screen surface of its size (GDI StretchDIBits), which is then stretched onto the
// window's client area on the primary surface, clipped to the window.
#pragma once
#include <windows.h>
#include <ddraw.h>

#include <functional>
#include <string>
#include <vector>

#include "Lock.h"

// Runs one surface operation until it succeeds or fails for good: DDERR_WASSTILLDRAWING repeats it
// after a pause of 1 ms, at most maxStillDrawing times; DDERR_SURFACELOST calls restore and
// repeats it, at most maxRestores times. Returns the last result.
HRESULT RunSurfaceOperation(const std::function<HRESULT()>& operation, const std::function<void()>& restore,
                            int maxStillDrawing, int maxRestores);

class CDDrawDisplay {
public:
    // How the DirectDraw object is made (DirectDrawCreateEx; tests give one that fails a step).
    typedef HRESULT(WINAPI* DirectDrawCreator)(GUID* driver, void** ddraw, REFIID iid, IUnknown* outer);
    explicit CDDrawDisplay(DirectDrawCreator create = &DirectDrawCreateEx);
    ~CDDrawDisplay();
    CDDrawDisplay(const CDDrawDisplay&) = delete;
    CDDrawDisplay& operator=(const CDDrawDisplay&) = delete;

    // Picture size for the next Init.
    void SetSize(int width, int height);
    // Creates the DirectDraw objects for the window (releasing any held before) and builds the
    // bitmap header for the stored size. 1 when ready; 0 when a step failed, which is logged and
    // kept for ShowInitFailure; nothing is left created then. Shows no message box itself, so a
    // caller may hold the codec lock around it.
    int Init(HWND window);
    // Draws one picture of width x height x 3 bytes (rows bottom-up, B, G, R). Does nothing while
    // the display is not ready or has no window.
    void Draw(const unsigned char* picture);
    // Releases the surfaces, the clipper and the DirectDraw object; the display is not ready.
    void Release();

    // Shows the text of the last failed Init in a modal message box (through SdkMessageBox) and
    // forgets it; false when there is none. Call it without holding the codec lock.
    bool ShowInitFailure(HWND owner = nullptr);

    bool IsReady();

    // Retries of one drawing step while a surface reports that it is still drawing, and
    // restorations of lost surfaces, before the step gives up for this picture.
    static constexpr int kMaxStillDrawingRetries = 50;
    static constexpr int kMaxRestores = 3;
    static constexpr int kMaxSide = 8192;

private:
    bool CreateSurfaces();
    void ReleaseObjects();
    void Fail(const char* text, HRESULT hr);
    // The picture in the row layout GDI reads (rows padded to four bytes); the picture itself
    // when its rows need no padding.
    const unsigned char* GdiRows(const unsigned char* picture);
    void NoteDrawFailure(const char* step, HRESULT hr);

    DirectDrawCreator m_create;
    IDirectDraw7* m_ddraw = nullptr;
    IDirectDrawSurface7* m_primary = nullptr;
    IDirectDrawSurface7* m_back = nullptr;
    IDirectDrawClipper* m_clipper = nullptr;
    HWND m_window = nullptr;
    BITMAPINFOHEADER m_bitmapHeader;
    int m_width = 320;
    int m_height = 240;
    bool m_notReady = true;
    CLock m_lock;

    std::string m_failure;          // text of the last failed Init, until shown
    bool m_drawFailing = false;     // a drawing failure was logged and no picture has succeeded since
    std::vector<unsigned char> m_paddedRows;
};
