#include "DDrawDisplay.h"

#include <cstring>

#include "LogFile.h"
#include "UiSeam.h"

namespace {

template <class T>
void ReleaseCom(T*& object)
{
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

HRESULT RunSurfaceOperation(const std::function<HRESULT()>& operation, const std::function<void()>& restore,
                            int maxStillDrawing, int maxRestores)
{
    int stillDrawing = 0, restores = 0;
    for (;;) {
        HRESULT hr = operation();
        if (hr == DDERR_WASSTILLDRAWING && stillDrawing < maxStillDrawing) {
            ++stillDrawing;
            Sleep(1);
            continue;
        }
        if (hr == DDERR_SURFACELOST && restores < maxRestores) {
            ++restores;
            restore();
            continue;
        }
        return hr;
    }
}

CDDrawDisplay::CDDrawDisplay(DirectDrawCreator create) : m_create(create ? create : &DirectDrawCreateEx)
{
    std::memset(&m_bitmapHeader, 0, sizeof m_bitmapHeader);
}

CDDrawDisplay::~CDDrawDisplay()
{
    ReleaseObjects();
}

void CDDrawDisplay::SetSize(int width, int height)
{
    LockGuard lock(m_lock);
    m_width = width;
    m_height = height;
}

int CDDrawDisplay::Init(HWND window)
{
    LockGuard lock(m_lock);
    ReleaseObjects();
    m_window = window;
    if (!CreateSurfaces()) return 0;
    std::memset(&m_bitmapHeader, 0, sizeof m_bitmapHeader);
    m_bitmapHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_bitmapHeader.biWidth = m_width;
    m_bitmapHeader.biHeight = m_height;  // positive: rows bottom-up
    m_bitmapHeader.biPlanes = 1;
    m_bitmapHeader.biBitCount = 24;
    m_bitmapHeader.biCompression = BI_RGB;
    m_bitmapHeader.biSizeImage = DWORD(m_width) * DWORD(m_height) * 3;
    m_drawFailing = false;
    return 1;
}

void CDDrawDisplay::Fail(const char* text, HRESULT hr)
{
    WriteLog("CDDrawDisplay::Init %s hr=0x%08lX", text, static_cast<unsigned long>(hr));
    m_failure = text;
    ReleaseObjects();
}

bool CDDrawDisplay::CreateSurfaces()
{
    HRESULT hr = m_create(nullptr, reinterpret_cast<void**>(&m_ddraw), IID_IDirectDraw7, nullptr);
    if (FAILED(hr) || m_ddraw == nullptr) {
        m_ddraw = nullptr;
        Fail("Failed to create directdraw object.", hr);
        return false;
    }
    hr = m_ddraw->SetCooperativeLevel(m_window, DDSCL_NORMAL);
    if (FAILED(hr)) {
        Fail("Failed to set directdraw display behavior.", hr);
        return false;
    }

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    hr = m_ddraw->CreateSurface(&desc, &m_primary, nullptr);
    if (FAILED(hr)) {
        m_primary = nullptr;
        Fail("Failed to create primary surface.", hr);
        return false;
    }

    if (m_width <= 0 || m_height <= 0 || m_width > kMaxSide || m_height > kMaxSide) {
        Fail("Failed to create back buffer surface.", DDERR_INVALIDPARAMS);
        return false;
    }
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(m_width);
    desc.dwHeight = static_cast<DWORD>(m_height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    hr = m_ddraw->CreateSurface(&desc, &m_back, nullptr);
    if (FAILED(hr)) {
        m_back = nullptr;
        Fail("Failed to create back buffer surface.", hr);
        return false;
    }

    hr = m_ddraw->CreateClipper(0, &m_clipper, nullptr);
    if (FAILED(hr)) {
        m_clipper = nullptr;
        Fail("Failed to create clipper.", hr);
        return false;
    }
    hr = m_clipper->SetHWnd(0, m_window);
    if (SUCCEEDED(hr)) hr = m_primary->SetClipper(m_clipper);
    if (FAILED(hr)) {
        Fail("Failed to create primary surface.", hr);
        return false;
    }
    m_notReady = false;
    return true;
}

void CDDrawDisplay::ReleaseObjects()
{
    ReleaseCom(m_back);
    ReleaseCom(m_clipper);
    ReleaseCom(m_primary);
    ReleaseCom(m_ddraw);
    m_notReady = true;
}

void CDDrawDisplay::Release()
{
    LockGuard lock(m_lock);
    ReleaseObjects();
}

bool CDDrawDisplay::IsReady()
{
    LockGuard lock(m_lock);
    return !m_notReady;
}

bool CDDrawDisplay::ShowInitFailure(HWND owner)
{
    std::string text;
    {
        LockGuard lock(m_lock);
        text.swap(m_failure);
    }
    if (text.empty()) return false;
    SdkMessageBox(owner, text.c_str(), "VELK_VIEW_SDK", MB_OK | MB_ICONERROR);
    return true;
}

const unsigned char* CDDrawDisplay::GdiRows(const unsigned char* picture)
{
    const size_t rowBytes = size_t(m_width) * 3;
    const size_t gdiRowBytes = (rowBytes + 3) & ~size_t(3);
    if (gdiRowBytes == rowBytes) return picture;
    m_paddedRows.resize(gdiRowBytes * size_t(m_height));
    for (int y = 0; y < m_height; ++y)
        std::memcpy(m_paddedRows.data() + gdiRowBytes * y, picture + rowBytes * y, rowBytes);
    return m_paddedRows.data();
}

void CDDrawDisplay::NoteDrawFailure(const char* step, HRESULT hr)
{
    // One line per run of failures, not one per picture.
    if (m_drawFailing) return;
    m_drawFailing = true;
    WriteLog("CDDrawDisplay::Draw %s failed hr=0x%08lX", step, static_cast<unsigned long>(hr));
}

void CDDrawDisplay::Draw(const unsigned char* picture)
{
    LockGuard lock(m_lock);
    if (m_notReady || m_window == nullptr || picture == nullptr) return;

    // 1. Clear the back surface.
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    HRESULT hr = RunSurfaceOperation([&] { return m_back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx); },
                                     [&] { m_back->Restore(); }, kMaxStillDrawingRetries, kMaxRestores);
    bool clean = SUCCEEDED(hr);
    if (!clean) NoteDrawFailure("fill", hr);

    // 2-3. The picture 1:1 into the back surface.
    HDC dc = nullptr;
    hr = m_back->GetDC(&dc);
    if (FAILED(hr) || dc == nullptr) {
        NoteDrawFailure("GetDC", hr);
        return;
    }
    StretchDIBits(dc, 0, 0, m_width, m_height, 0, 0, m_width, m_height, GdiRows(picture),
                  reinterpret_cast<const BITMAPINFO*>(&m_bitmapHeader), DIB_RGB_COLORS, SRCCOPY);
    m_back->ReleaseDC(dc);

    // 4. Stretch it onto the window's client area.
    RECT target;
    if (!GetClientRect(m_window, &target)) return;
    POINT origin = {0, 0};
    ClientToScreen(m_window, &origin);
    OffsetRect(&target, origin.x, origin.y);
    if (IsRectEmpty(&target)) return;
    hr = RunSurfaceOperation([&] { return m_primary->Blt(&target, m_back, nullptr, DDBLT_WAIT, nullptr); },
                             [&] {
                                 m_primary->Restore();
                                 m_back->Restore();
                             },
                             kMaxStillDrawingRetries, kMaxRestores);
    if (FAILED(hr)) {
        NoteDrawFailure("present", hr);
        return;
    }
    if (clean) m_drawFailing = false;
}
