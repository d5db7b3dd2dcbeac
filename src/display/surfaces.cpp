// The DirectDraw objects: building and tearing down the primary surface, the back buffer and
// the palette, the back-buffer lock, the palette entries and the accessors.
#include "display/display_local.h"

#include <cstring>

DisplayState display;
HWND MainWindow = nullptr;

namespace {

template <typename T>
void ReleaseObject(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

DDSURFACEDESC NewSurfaceDesc()
{
    DDSURFACEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    return desc;
}

// Makes the DirectDraw object of the chosen device as an IDirectDraw2.
bool CreateDirectDraw()
{
    GUID guid = display.deviceGuid;
    IDirectDraw* first = nullptr;
    if (FAILED(DirectDrawCreate(display.haveDeviceGuid ? &guid : nullptr, &first, nullptr))) {
        return false;
    }
    display.directDraw = first; // released by the teardown should the query fail
    IDirectDraw2* second = nullptr;
    if (FAILED(first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&second)))) {
        return false;
    }
    first->Release();
    display.directDraw = second;
    return true;
}

bool CreateFullScreenSurfaces(HWND window)
{
    IDirectDraw2* dd = display.directDraw;
    if (FAILED(dd->SetCooperativeLevel(window, display.modeFlags))) {
        return false;
    }
    // Exclusive mode on this platform: the window covers the display, which shows the mode
    // scaled with its aspect kept.
    SetWindowFullScreen(window, TRUE);
    if (FAILED(dd->SetDisplayMode(static_cast<DWORD>(display.renderWidth), static_cast<DWORD>(display.renderHeight),
                                  static_cast<DWORD>(display.depth), 0, 0)) ||
        FAILED(dd->SetCooperativeLevel(window, display.modeFlags))) {
        return false;
    }
    display.desc = NewSurfaceDesc();
    display.desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    display.desc.dwBackBufferCount = 1;
    display.desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    if (FAILED(dd->CreateSurface(&display.desc, &display.primary, nullptr))) {
        return false;
    }
    DDSCAPS caps{DDSCAPS_BACKBUFFER};
    return SUCCEEDED(display.primary->GetAttachedSurface(&caps, &display.backBuffer));
}

bool CreateWindowedSurfaces(HWND window)
{
    IDirectDraw2* dd = display.directDraw;
    if (FAILED(dd->SetCooperativeLevel(window, display.modeFlags))) {
        return false;
    }
    display.desc = NewSurfaceDesc();
    display.desc.dwFlags = DDSD_CAPS;
    display.desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(dd->CreateSurface(&display.desc, &display.primary, nullptr))) {
        return false;
    }
    display.desc = NewSurfaceDesc();
    display.desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    display.desc.dwWidth = static_cast<DWORD>(display.renderWidth);
    display.desc.dwHeight = static_cast<DWORD>(display.renderHeight);
    display.desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    if (FAILED(dd->CreateSurface(&display.desc, &display.backBuffer, nullptr))) {
        return false;
    }
    // The 3D device renders only into video memory.
    DDSCAPS caps{0};
    return SUCCEEDED(display.backBuffer->GetCaps(&caps)) && (caps.dwCaps & DDSCAPS_VIDEOMEMORY);
}

void BuildPalette()
{
    PALETTEENTRY* e = display.paletteEntries;
    std::memset(display.paletteEntries, 0, sizeof display.paletteEntries);
    GetSystemPaletteEntries(nullptr, 0, 10, e);
    GetSystemPaletteEntries(nullptr, 246, 10, e + 246);
    static const BYTE CUBE[6] = {0, 51, 102, 153, 204, 255};
    int i = 10;
    for (int b = 0; b < 6; b++) {
        for (int g = 0; g < 6; g++) {
            for (int r = 0; r < 6; r++, i++) {
                e[i] = PALETTEENTRY{CUBE[r], CUBE[g], CUBE[b], PC_NOCOLLAPSE};
            }
        }
    }
    for (int k = 0; k < 20; k++, i++) {
        BYTE grey = static_cast<BYTE>(static_cast<int>(13.47 * k));
        e[i] = PALETTEENTRY{grey, grey, grey, PC_NOCOLLAPSE};
    }
}

} // namespace

void ResetDisplayFramework(HINSTANCE instance)
{
    display.modeFlags = 0;
    display.renderWidth = display.renderHeight = display.depth = 0;
    display.instance = instance;
    display.haveDeviceGuid = false;
    display.directDraw = nullptr;
    display.primary = nullptr;
    display.backBuffer = nullptr;
    display.palette = nullptr;
    display.desc = NewSurfaceDesc();
    display.backBufferLocked = false;
    display.lockedSurface = nullptr;
    display.built = false;
    display.frameSemaphore = nullptr;
    display.lockHolder = 0;
    display.closing = false;
    ResetFrameLoop();
    BuildPalette();
}

int BuildSurfaces(HWND window)
{
    if (!window) {
        return 1;
    }
    RECT client;
    if (!GetClientRect(window, &client)) {
        return 0;
    }
    display.renderWidth = client.right - client.left;
    display.renderHeight = client.bottom - client.top;
    // The windowed primary surface is the desktop.
    DDSetDesktopSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     FullScreenMode() ? GetDeviceCaps(nullptr, BITSPIXEL) : display.depth);
    DDSetPresentHook(PresentSurface);
    if (!CreateDirectDraw()) {
        return 0;
    }
    if (!(FullScreenMode() ? CreateFullScreenSurfaces(window) : CreateWindowedSurfaces(window))) {
        return 0;
    }
    if (FAILED(display.directDraw->CreatePalette(DDPCAPS_8BIT | DDPCAPS_INITIALIZE | DDPCAPS_ALLOW256,
                                                 display.paletteEntries, &display.palette, nullptr))) {
        return 0;
    }
    if (display.depth == 8) {
        display.primary->SetPalette(display.palette);
        display.backBuffer->SetPalette(display.palette);
    }
    GetBackBufferDesc();
    if (display.sceneStart && !display.sceneStart()) {
        return 0;
    }
    ClearBackBuffer();
    display.frameSemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    display.built = true;
    InvalidateRect(window, nullptr, FALSE);
    RequestClockReset();
    Clock.startTime = Clock.tickTime = GetTickCount();
    StartFramePacing();
    return 1;
}

void TearDownSurfaces()
{
    display.built = false;
    HANDLE semaphore = display.frameSemaphore;
    if (semaphore && display.lockHolder != GetCurrentThreadId()) {
        // Frames stopped by a move or resize do not hold the lock, but a screenshot copy may:
        // wait for it in every case, as for a frame in progress.
        if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0) {
            display.lockHolder = GetCurrentThreadId();
        }
    }
    if (display.sceneEnd) {
        display.sceneEnd();
    }
    UnlockBackBuffer();
    ReleaseObject(display.palette);
    ReleaseObject(display.backBuffer);
    ReleaseObject(display.primary);
    if (display.directDraw && FullScreenMode()) {
        display.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        display.directDraw->RestoreDisplayMode();
    }
    ReleaseObject(display.directDraw);
    if (semaphore) {
        ReleaseFrameLock();
        display.frameSemaphore = nullptr;
        CloseHandle(semaphore);
    }
}

int RebuildSurfaces()
{
    TearDownSurfaces();
    int result = BuildSurfaces(MainWindow);
    if (!result) {
        PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    }
    return result;
}

bool ClearBackBuffer()
{
    if (!display.backBuffer) {
        return false;
    }
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    return SUCCEEDED(display.backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
}

DDSURFACEDESC* GetBackBufferDesc()
{
    if (!display.backBuffer) {
        return nullptr;
    }
    display.desc = NewSurfaceDesc();
    if (FAILED(display.backBuffer->GetSurfaceDesc(&display.desc))) {
        return nullptr;
    }
    return &display.desc;
}

int LockBackBuffer(void** surface)
{
    if (!display.backBufferLocked && display.backBuffer) {
        display.desc = NewSurfaceDesc();
        if (SUCCEEDED(display.backBuffer->Lock(nullptr, &display.desc, DDLOCK_WAIT, nullptr))) {
            display.backBufferLocked = true;
            display.lockedSurface = display.desc.lpSurface;
        }
    }
    if (surface) {
        *surface = display.backBufferLocked ? display.lockedSurface : nullptr;
    }
    return display.backBufferLocked ? 1 : 0;
}

void UnlockBackBuffer()
{
    if (display.backBufferLocked && display.backBuffer) {
        display.backBuffer->Unlock(nullptr);
    }
    display.backBufferLocked = false;
    display.lockedSurface = nullptr;
}

void SetDeviceGuid(const GUID* guid)
{
    display.haveDeviceGuid = guid != nullptr;
    if (guid) {
        display.deviceGuid = *guid;
    }
}

const GUID* GetDeviceGuid()
{
    return display.haveDeviceGuid ? &display.deviceGuid : nullptr;
}

IDirectDraw2* GetDirectDraw()
{
    return display.directDraw;
}

IDirectDrawSurface* GetPrimarySurface()
{
    return display.primary;
}

IDirectDrawSurface* GetBackBuffer()
{
    return display.backBuffer;
}

IDirectDrawPalette* GetPalette()
{
    return display.palette;
}

const PALETTEENTRY* DisplayPalette()
{
    return display.paletteEntries;
}

int RenderWidth()
{
    return display.renderWidth;
}

int RenderHeight()
{
    return display.renderHeight;
}

int RenderDepth()
{
    return display.depth;
}

DWORD DisplayModeFlags()
{
    return display.modeFlags;
}

HINSTANCE ProgramInstance()
{
    return display.instance;
}
