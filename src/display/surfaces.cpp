// The DirectDraw objects: building and tearing down the primary surface, the back buffer and
// the palette, the back-buffer lock, the palette entries and the accessors.
#include "display/display_local.h"

#include <cstring>

// Holds one set of display objects in Display and makes or releases it as a unit. BuildSurfaces
// takes the size from the window's client area, creates the objects for the full-screen or
// windowed mode, then the frame semaphore, and starts the clock and pacing last. TearDownSurfaces
// takes the frame lock before it releases anything, and copes with a build that stopped halfway.
// Display.desc is shared scratch space, overwritten by each description query and each new lock.
DisplayState Display;
HWND MainWindow = nullptr;

namespace {

// Takes the pointer by reference, so the caller's own copy becomes null and a second teardown
// skips it.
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
    // DirectDraw checks dwSize before it accepts a description, so a merely zeroed one would be
    // refused.
    desc.dwSize = sizeof desc;
    return desc;
}

// Makes the DirectDraw object of the chosen device as an IDirectDraw2.
bool CreateDirectDraw()
{
    GUID guid = Display.deviceGuid;
    IDirectDraw* first = nullptr;
    if (FAILED(DirectDrawCreate(Display.haveDeviceGuid ? &guid : nullptr, &first, nullptr))) {
        return false;
    }
    Display.directDraw = first; // released by the teardown should the query fail
    IDirectDraw2* second = nullptr;
    if (FAILED(first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&second)))) {
        return false;
    }
    // The query returned a reference of its own, so the first interface is given up here and the
    // stored pointer replaced.
    first->Release();
    Display.directDraw = second;
    return true;
}

// Builds a flip chain: one complex primary surface with a single back buffer attached. On failure,
// whatever was already made stays in Display for the teardown.
bool CreateFullScreenSurfaces(HWND window)
{
    IDirectDraw2* dd = Display.directDraw;
    if (FAILED(dd->SetCooperativeLevel(window, Display.modeFlags))) {
        return false;
    }
    // Exclusive mode on this platform: the window covers the display, which shows the mode
    // scaled with its aspect kept.
    SetWindowFullScreen(window, TRUE);
    if (FAILED(dd->SetDisplayMode(static_cast<DWORD>(Display.renderWidth), static_cast<DWORD>(Display.renderHeight),
                                  static_cast<DWORD>(Display.depth), 0, 0)) ||
        FAILED(dd->SetCooperativeLevel(window, Display.modeFlags))) {
        return false;
    }
    Display.desc = NewSurfaceDesc();
    // dwFlags names the fields that count. No width or height is given, because a primary surface
    // takes the size of the display mode.
    Display.desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    Display.desc.dwBackBufferCount = 1;
    Display.desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    if (FAILED(dd->CreateSurface(&Display.desc, &Display.primary, nullptr))) {
        return false;
    }
    DDSCAPS caps{DDSCAPS_BACKBUFFER};
    // The attached surface comes with its own reference, which is why the teardown releases it
    // separately from the primary.
    return SUCCEEDED(Display.primary->GetAttachedSurface(&caps, &Display.backBuffer));
}

// There is no flip chain in a window: the primary is the shared desktop and the back buffer a
// separate off-screen surface of the client size.
bool CreateWindowedSurfaces(HWND window)
{
    IDirectDraw2* dd = Display.directDraw;
    if (FAILED(dd->SetCooperativeLevel(window, Display.modeFlags))) {
        return false;
    }
    Display.desc = NewSurfaceDesc();
    Display.desc.dwFlags = DDSD_CAPS;
    Display.desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(dd->CreateSurface(&Display.desc, &Display.primary, nullptr))) {
        return false;
    }
    // Starts from an empty description again, so nothing from the primary's description leaks into
    // the back buffer's request.
    Display.desc = NewSurfaceDesc();
    Display.desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    Display.desc.dwWidth = static_cast<DWORD>(Display.renderWidth);
    Display.desc.dwHeight = static_cast<DWORD>(Display.renderHeight);
    Display.desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    if (FAILED(dd->CreateSurface(&Display.desc, &Display.backBuffer, nullptr))) {
        return false;
    }
    // The 3D device renders only into video memory.
    DDSCAPS caps{0};
    return SUCCEEDED(Display.backBuffer->GetCaps(&caps)) && (caps.dwCaps & DDSCAPS_VIDEOMEMORY);
}

// Fills 256 entries: 10 system colours, a 6x6x6 colour cube, 20 greys and 10 more system colours.
// A cube colour sits at 10 + r + 6g + 36b, so r=1, g=2, b=3 is entry 131 with the value (51, 102,
// 153).
void BuildPalette()
{
    PALETTEENTRY* e = Display.paletteEntries;
    std::memset(Display.paletteEntries, 0, sizeof Display.paletteEntries);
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
    // The cube ends at 225, so the greys take 226 to 245. They run from 0 to 255, as 13.47 * 19 is
    // 255.93 and the cast cuts it off.
    for (int k = 0; k < 20; k++, i++) {
        BYTE grey = static_cast<BYTE>(static_cast<int>(13.47 * k));
        e[i] = PALETTEENTRY{grey, grey, grey, PC_NOCOLLAPSE};
    }
}

} // namespace

// Clears the pointers without releasing them, so it must run while no surfaces exist. The palette
// table is filled here once, and later builds read it.
void ResetDisplayFramework(HINSTANCE instance)
{
    Display.modeFlags = 0;
    Display.renderWidth = Display.renderHeight = Display.depth = 0;
    Display.instance = instance;
    Display.haveDeviceGuid = false;
    Display.directDraw = nullptr;
    Display.primary = nullptr;
    Display.backBuffer = nullptr;
    Display.palette = nullptr;
    Display.desc = NewSurfaceDesc();
    Display.backBufferLocked = false;
    Display.lockedSurface = nullptr;
    Display.frameSemaphore = nullptr;
    Display.lockHolder = 0;
    Display.closing = false;
    ResetFrameLoop();
    BuildPalette();
}

// Returns 1 without building when there is no window, and 0 on failure, with the objects made so
// far left in Display for TearDownSurfaces.
int BuildSurfaces(HWND window)
{
    if (!window) {
        return 1;
    }
    RECT client;
    if (!GetClientRect(window, &client)) {
        return 0;
    }
    // Replaces the size stored by CreateMainWindow, which includes any window frame.
    Display.renderWidth = client.right - client.left;
    Display.renderHeight = client.bottom - client.top;
    // The windowed primary surface is the desktop.
    DDSetDesktopSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     FullScreenMode() ? GetDeviceCaps(nullptr, BITSPIXEL) : Display.depth);
    DDSetPresentHook(PresentSurface);
    if (!CreateDirectDraw()) {
        return 0;
    }
    if (!(FullScreenMode() ? CreateFullScreenSurfaces(window) : CreateWindowedSurfaces(window))) {
        return 0;
    }
    if (FAILED(Display.directDraw->CreatePalette(DDPCAPS_8BIT | DDPCAPS_INITIALIZE | DDPCAPS_ALLOW256,
                                                 Display.paletteEntries, &Display.palette, nullptr))) {
        return 0;
    }
    // The palette is created at every depth but attached only at 8 bits, where pixels are indices.
    if (Display.depth == 8) {
        Display.primary->SetPalette(Display.palette);
        Display.backBuffer->SetPalette(Display.palette);
    }
    // Puts the real back buffer's description into Display.desc before the scene hook runs.
    GetBackBufferDesc();
    if (Display.hooks.sceneStart && !Display.hooks.sceneStart()) {
        return 0;
    }
    ClearBackBuffer();
    // Created with a count of 1, so the lock starts out free. A build that fails earlier leaves no
    // semaphore, and the teardown then has nothing to wait for.
    Display.frameSemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    InvalidateRect(window, nullptr, FALSE);
    RequestClockReset();
    Clock.startTime = Clock.tickTime = GetTickCount();
    StartFramePacing();
    return 1;
}

// The semaphore does not know its owner, so a thread that already holds the lock must not wait
// again: it would block itself for ever.
void TearDownSurfaces()
{
    HANDLE semaphore = Display.frameSemaphore;
    if (semaphore && Display.lockHolder != GetCurrentThreadId()) {
        // Frames stopped by a move or resize do not hold the lock, but a screenshot copy may:
        // wait for it in every case, as for a frame in progress.
        if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0) {
            // This wait bypasses AcquireFrameLock, so the holder is recorded by hand.
            Display.lockHolder = GetCurrentThreadId();
        }
    }
    // Runs while the surfaces still exist. It is called on every teardown, even after a failed
    // build, so the hook must cope with having nothing to end.
    if (Display.hooks.sceneEnd) {
        Display.hooks.sceneEnd();
    }
    // Must come before the release: once the back buffer pointer is null, its Unlock would be
    // skipped.
    UnlockBackBuffer();
    ReleaseObject(Display.palette);
    ReleaseObject(Display.backBuffer);
    ReleaseObject(Display.primary);
    if (Display.directDraw && FullScreenMode()) {
        // Needs the DirectDraw object, so the mode is restored before that is released.
        Display.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        Display.directDraw->RestoreDisplayMode();
    }
    ReleaseObject(Display.directDraw);
    if (semaphore) {
        ReleaseFrameLock();
        Display.frameSemaphore = nullptr;
        CloseHandle(semaphore);
    }
}

int RebuildSurfaces()
{
    TearDownSurfaces();
    int result = BuildSurfaces(MainWindow);
    if (!result) {
        // Posted, not sent, so the current message handler finishes before the window is
        // destroyed.
        PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    }
    return result;
}

bool ClearBackBuffer()
{
    if (!Display.backBuffer) {
        return false;
    }
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    return SUCCEEDED(Display.backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
}

// The result points into Display.desc and holds only until the next query or lock; CopyBackBuffer
// copies it for that reason.
DDSURFACEDESC* GetBackBufferDesc()
{
    if (!Display.backBuffer) {
        return nullptr;
    }
    Display.desc = NewSurfaceDesc();
    if (FAILED(Display.backBuffer->GetSurfaceDesc(&Display.desc))) {
        return nullptr;
    }
    return &Display.desc;
}

// Locks are not counted. A call while locked returns the same pointer, and one UnlockBackBuffer
// ends the lock for all callers.
int LockBackBuffer(void** surface)
{
    if (!Display.backBufferLocked && Display.backBuffer) {
        Display.desc = NewSurfaceDesc();
        if (SUCCEEDED(Display.backBuffer->Lock(nullptr, &Display.desc, DDLOCK_WAIT, nullptr))) {
            Display.backBufferLocked = true;
            // Kept apart from Display.desc, which GetBackBufferDesc may overwrite during the lock.
            Display.lockedSurface = Display.desc.lpSurface;
        }
    }
    if (surface) {
        *surface = Display.backBufferLocked ? Display.lockedSurface : nullptr;
    }
    return Display.backBufferLocked ? 1 : 0;
}

// May be called without a lock, as CopyBackBuffer does on its failure path.
void UnlockBackBuffer()
{
    if (Display.backBufferLocked && Display.backBuffer) {
        Display.backBuffer->Unlock(nullptr);
    }
    Display.backBufferLocked = false;
    Display.lockedSurface = nullptr;
}

// Null selects the default device. A change takes effect at the next build.
void SetDeviceGuid(const GUID* guid)
{
    Display.haveDeviceGuid = guid != nullptr;
    if (guid) {
        Display.deviceGuid = *guid;
    }
}

const GUID* GetDeviceGuid()
{
    return Display.haveDeviceGuid ? &Display.deviceGuid : nullptr;
}

// Adds no reference: the pointer is borrowed and ends with the next teardown. The same goes for
// the surface and palette accessors below.
IDirectDraw2* GetDirectDraw()
{
    return Display.directDraw;
}

IDirectDrawSurface* GetPrimarySurface()
{
    return Display.primary;
}

IDirectDrawSurface* GetBackBuffer()
{
    return Display.backBuffer;
}

IDirectDrawPalette* GetPalette()
{
    return Display.palette;
}

const PALETTEENTRY* DisplayPalette()
{
    return Display.paletteEntries;
}

int RenderWidth()
{
    return Display.renderWidth;
}

int RenderHeight()
{
    return Display.renderHeight;
}

int RenderDepth()
{
    return Display.depth;
}

DWORD DisplayModeFlags()
{
    return Display.modeFlags;
}

HINSTANCE ProgramInstance()
{
    return Display.instance;
}
