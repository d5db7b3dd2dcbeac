// Modal dialogs: the toolkit run in a small window of its own, over its own software device,
// until the dialog ends; and the dialog helpers its procedures call.
#include "gui/gui_local.h"

#include "platform/ddraw/ddraw.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "text/text.h"

#include <cstdio>
#include <cstring>

namespace {

// Shows one dialog at a time in a host window with its own DirectDraw surfaces and Direct3D
// device. DialogBoxParamA checks the template, StartModal brings everything up, RunDialog pumps
// messages and redraws after changes, and StopModal takes it all down again. They share the Modal
// record: ModalWindowProc forwards input to the toolkit and marks the picture dirty, while
// EndDialog stores the result and sets the flag that stops the loop. The remaining functions
// mirror Win32 dialog calls on toolkit windows, finding controls along the pool chain.
constexpr const char* DIALOG_CLASS = "KelvoDialog";
// Used both to create the window and to compute its frame; the two must agree or the client area
// gets the wrong size.
constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
constexpr DWORD IDLE_WAIT_MS = 10;

// Written by DialogBoxParamA while a modal dialog runs (one at a time) and by EndDialog; the
// hook by SetModalDialogHook.
struct ModalState {
    // Set once the template has passed its check and cleared by StopModal; it refuses a second
    // dialog meanwhile.
    bool running;
    bool ended;
    bool dirty;  // something changed since the last frame was shown
    // Stays -1 unless EndDialog stores something else.
    intptr_t result;
    HWND window;
    // Null while OpenDialogTemplate is still at work, so code that runs during WM_INITDIALOG
    // cannot rely on it.
    GuiWindow* dialog;
    IDirectDraw2* directDraw;
    IDirectDrawSurface* primary;
    IDirectDrawSurface* backBuffer;
    void (*hook)(HWND window, GuiWindow* dialog);
};
ModalState Modal = {};

LRESULT ModalWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Covers movement and the left, right and middle buttons; the wheel messages lie above this
    // range and go to DefWindowProcA.
    if (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) {
        GuiMouseMessage(message, wParam, lParam);
        Modal.dirty = true;
        return 0;
    }
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        GuiKeyMessage(message, wParam, lParam);
        Modal.dirty = true;
        return 0;
    case WM_CLOSE:
        // The window's close box cancels, as Escape does.
        if (Modal.dialog && InUse(Modal.dialog)) {
            // Only asks the dialog. Returning 0 without DefWindowProcA keeps the host window alive
            // until StopModal destroys it.
            GuiSend(Modal.dialog, WM_COMMAND, IDCANCEL, 0);
        }
        return 0;
    case WM_PAINT:
        Modal.dirty = true;
        // No BeginPaint happens here, so the area must be validated by hand; otherwise Windows
        // would keep producing WM_PAINT and the inner loop of RunDialog would not run dry. The
        // drawing itself waits for that loop.
        ValidateRect(window, nullptr);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, so it is not painted over between frames.
        return 1;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool CreateHostWindow(const char* title, int width, int height)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ModalWindowProc;
    wc.lpszClassName = DIALOG_CLASS;
    RegisterClassA(&wc);
    RECT frame = {0, 0, width, height};
    // Grows the wanted client size by caption and borders. The left and top edges turn negative,
    // which is why the outer size is taken as a difference.
    AdjustWindowRect(&frame, DIALOG_STYLE, FALSE);
    RECT work = {0, 0, 0, 0};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    int outerWidth = frame.right - frame.left;
    int outerHeight = frame.bottom - frame.top;
    // Centres in the work area: from 0 to 1920 with an outer width of 206, x is (1920 - 206) / 2 =
    // 857.
    int x = work.left + (work.right - work.left - outerWidth) / 2;
    int y = work.top + (work.bottom - work.top - outerHeight) / 2;
    Modal.window = CreateWindowExA(0, DIALOG_CLASS, title, DIALOG_STYLE, x, y, outerWidth, outerHeight, nullptr,
                                   nullptr, nullptr, nullptr);
    return Modal.window != nullptr;
}

// On failure, whatever was already created stays in Modal, and StopModal releases it.
bool CreateSurfaces(int width, int height)
{
    IDirectDraw* created = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &created, nullptr))) {
        return false;
    }
    HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&Modal.directDraw));
    // The first interface is dropped whether or not the query worked; IDirectDraw2 holds a
    // reference of its own.
    created->Release();
    if (FAILED(hr) || FAILED(Modal.directDraw->SetCooperativeLevel(Modal.window, DDSCL_NORMAL))) {
        return false;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(Modal.directDraw->CreateSurface(&desc, &Modal.primary, nullptr))) {
        return false;
    }
    desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    // An offscreen surface that Direct3D can render into; ShowFrame copies it to the window.
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 32;
    desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000u;
    desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00u;
    desc.ddpfPixelFormat.dwBBitMask = 0x000000FFu;
    return SUCCEEDED(Modal.directDraw->CreateSurface(&desc, &Modal.backBuffer, nullptr));
}

void ReleaseSurfaces()
{
    // The null tests let this run after a start that failed at any stage.
    if (Modal.backBuffer) {
        Modal.backBuffer->Release();
    }
    if (Modal.primary) {
        Modal.primary->Release();
    }
    if (Modal.directDraw) {
        Modal.directDraw->Release();
    }
    Modal.backBuffer = nullptr;
    Modal.primary = nullptr;
    Modal.directDraw = nullptr;
}

void ShowFrame()
{
    ClearViewport(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
    if (BeginScene()) {
        GuiDrawAll();
        EndScene();
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(Modal.backBuffer->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return;
    }
    const DDPIXELFORMAT& f = desc.ddpfPixelFormat;
    // Points straight into the locked surface, so Unlock has to wait until PresentToWindow is
    // done. The pitch is passed along because a row may take more bytes than its visible pixels.
    PresentImage image = {static_cast<const uint8_t*>(desc.lpSurface),
                          static_cast<int>(desc.dwWidth),
                          static_cast<int>(desc.dwHeight),
                          static_cast<int>(desc.lPitch),
                          static_cast<int>(f.dwRGBBitCount),
                          f.dwRBitMask,
                          f.dwGBitMask,
                          f.dwBBitMask,
                          nullptr};
    PresentToWindow(Modal.window, &image, nullptr, nullptr, FALSE);
    Modal.backBuffer->Unlock(nullptr);
}

// Runs messages and frames until the dialog ends or goes away.
void RunDialog()
{
    // Makes the first frame appear without waiting for input.
    Modal.dirty = true;
    while (!Modal.ended && InUse(Modal.dialog)) {
        MSG msg;
        bool handled = false;
        // The flag is tested before each message, so none is fetched once EndDialog has run.
        while (!Modal.ended && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Not ours: the program's own loop must see it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                // Leaves the loop without EndDialog, so the result remains what it was, -1 by
                // default.
                Modal.ended = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            handled = true;
        }
        // A message just handled may have ended the dialog, and neither the drawing nor the hook
        // should see it then.
        if (Modal.ended || !InUse(Modal.dialog)) {
            break;
        }
        if (Modal.dirty) {
            ShowFrame();
            Modal.dirty = false;
        }
        // Only a pass that found no message calls the hook and sleeps, so a burst of input is not
        // slowed down. A hook may end the dialog; the outer condition notices.
        if (!handled) {
            if (Modal.hook) {
                Modal.hook(Modal.window, Modal.dialog);
            }
            Sleep(IDLE_WAIT_MS);
        }
    }
}

bool ShowFailure(const char* what)
{
    std::fprintf(stderr, "kelvo: cannot show the dialog: %s\n", what);
    return false;
}

// Everything a modal dialog needs before its template is opened.
bool StartModal(const char* title, int width, int height)
{
    // The stages build on each other: SetCooperativeLevel needs the window and StartDevice takes
    // the surfaces. A failed stage returns at once and undoes nothing, as DialogBoxParamA calls
    // StopModal either way.
    if (!CreateHostWindow(title, width, height)) {
        return ShowFailure("no window");
    }
    if (!CreateSurfaces(width, height) || !EnumDirect3DDevicesOf(nullptr)) {
        return ShowFailure("no DirectDraw surfaces");
    }
    // Has to be set before StartDevice, which it is meant to steer.
    SetDeviceTypeMask(DEVICE_TYPE_RGB);
    if (!StartDevice(Modal.directDraw, Modal.primary, Modal.backBuffer, nullptr, Modal.window)) {
        return ShowFailure("no Direct3D device");
    }
    SetRenderSettingDefaults();
    ApplyRenderSettings();
    if (!LoadFonts()) {
        return ShowFailure("the fonts of the data directory are missing");
    }
    if (!GuiStart()) {
        return ShowFailure("out of memory");
    }
    SetDrawnCursorAllowed(false);
    return true;
}

void StopModal()
{
    // The toolkit goes first, while the device and surfaces are still there.
    GuiShutdown();
    SetDrawnCursorAllowed(true);
    FreeFonts();
    SceneEnd();
    ReleaseSurfaces();
    if (Modal.window) {
        DestroyWindow(Modal.window);
    }
    // Comes after DestroyWindow, since a class cannot be unregistered while a window of it exists.
    UnregisterClassA(DIALOG_CLASS, nullptr);
    // Kept aside because the reset below wipes the whole record, and the hook is to outlast a
    // single dialog.
    void (*hook)(HWND, GuiWindow*) = Modal.hook;
    Modal = ModalState{};
    Modal.hook = hook;
}

} // namespace

intptr_t DialogBoxParamA(HINSTANCE, const char* templateName, HWND, GuiProc dialogProc, LPARAM param)
{
    // One at a time, and never over a running toolkit (the game's dialogs live in the scene).
    if (Modal.running || FirstRecord()) {
        return -1;
    }
    size_t size = 0;
    const uint8_t* bytes = FindDialogResource(templateName, &size);
    DialogHeader header;
    if (!bytes || !ReadDialogTemplate(bytes, size, &header, nullptr, nullptr) || header.cx <= 0 || header.cy <= 0) {
        return -1;
    }
    Modal.running = true;
    Modal.result = -1;
    if (StartModal(header.title, header.cx, header.cy)) {
        // The container is as large as the dialog, so centring yields (0, 0) and the dialog fills
        // the client area: a cx of 200 spans 0 to 199.
        Modal.dialog = OpenDialogTemplate(templateName, nullptr, dialogProc, param, header.cx, header.cy, false);
        if (Modal.dialog) {
            RunDialog();
        }
    }
    // Read before StopModal, which resets Modal.
    intptr_t result = Modal.result;
    StopModal();
    return result;
}

int EndDialog(GuiWindow* dialog, intptr_t result)
{
    if (!InUse(dialog)) {
        return 0;
    }
    // In a modal run the only top-level window is the modal dialog (it may still be opening).
    if (Modal.running && !dialog->parent) {
        // Also works from within WM_INITDIALOG: RunDialog does not clear ended, so its loop is
        // never entered. Outside a modal run the result is dropped and the dialog just destroyed.
        Modal.result = result;
        Modal.ended = true;
    }
    GuiDestroyWindow(dialog);
    return 1;
}

namespace {

int32_t MessageBoxProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemTextA(dialog, IDC_MESSAGE_TEXT, reinterpret_cast<const char*>(lParam));
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // Escape and the close box report IDOK too, so GuiMessageBox gives 0 only when the box
            // was not shown or its loop ended some other way.
            EndDialog(dialog, IDOK);
            return 1;
        }
        return 0;
    default:
        return GuiDefDialogProc(dialog, message, wParam, lParam);
    }
}

} // namespace

int GuiMessageBox(const char* text)
{
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MESSAGE), nullptr, MessageBoxProc,
                           reinterpret_cast<LPARAM>(text)) == IDOK;
}

BOOL SetDlgItemTextA(GuiWindow* dialog, int id, const char* text)
{
    return GuiSetText(GetDlgItem(dialog, id), text) ? TRUE : FALSE;
}

GuiWindow* GetDlgItem(GuiWindow* dialog, int id)
{
    for (GuiWindow* w = FirstRecord(); w; w = w->next) {
        // Looks at direct children only, and the first in chain order wins when ids repeat. The
        // mask makes an id of -1 match 0xFFFF.
        if (InUse(w) && w->parent == dialog && w->controlId == static_cast<uint32_t>(id & 0xFFFF)) {
            return w;
        }
    }
    return nullptr;
}

LRESULT SendDlgItemMessageA(GuiWindow* dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuiSend(GetDlgItem(dialog, id), message, wParam, lParam);
}

int CheckRadioButton(GuiWindow* dialog, int firstId, int lastId, int checkId)
{
    for (GuiWindow* w = FirstRecord(); w; w = w->next) {
        int id = static_cast<int>(w->controlId);
        if (InUse(w) && w->parent == dialog && w->classCode == GUI_CLASS_BUTTON && id >= firstId && id <= lastId) {
            // Written directly, without a message to the button. For ids 10 to 12 with checkId 11,
            // button 11 gets 1 and the others 0; a checkId outside the range clears them all.
            w->state = id == checkId ? BST_CHECKED : 0;
        }
    }
    return 1;
}

BOOL CheckDlgButton(GuiWindow* dialog, int id, UINT check)
{
    GuiWindow* w = GetDlgItem(dialog, id);
    if (!w || w->classCode != GUI_CLASS_BUTTON) {
        return FALSE;
    }
    // Keeps only the lowest bit, so a check value of 2 leaves the button unchecked; a pushed state
    // is cleared as well.
    w->state = check & BST_CHECKED;
    return TRUE;
}

UINT IsDlgButtonChecked(GuiWindow* dialog, int id)
{
    GuiWindow* w = GetDlgItem(dialog, id);
    return (w && (w->state & BST_CHECKED)) ? 1u : 0u;
}

BOOL GetWindowRect(GuiWindow* dialog, RECT* rect)
{
    if (!InUse(dialog) || !rect) {
        return FALSE;
    }
    *rect = GuiGetRect(dialog);
    if (Modal.running && !dialog->parent && Modal.window) {
        // The toolkit's rectangle is relative to the host's client area, so that area's screen
        // origin is added: an origin of x = 860 turns 0 to 199 into 860 to 1059.
        POINT origin = {0, 0};
        ClientToScreen(Modal.window, &origin);
        rect->left += origin.x;
        rect->right += origin.x;
        rect->top += origin.y;
        rect->bottom += origin.y;
    }
    return TRUE;
}

BOOL MoveWindow(GuiWindow* dialog, int x, int y, int width, int height, BOOL repaint)
{
    if (!InUse(dialog)) {
        return FALSE;
    }
    if (Modal.running && !dialog->parent && Modal.window) {
        // The dialog stays at the window's origin; the window moves so that the dialog lands
        // at (x, y) on the screen.
        RECT outer;
        POINT origin = {0, 0};
        GetWindowRect(Modal.window, &outer);
        ClientToScreen(Modal.window, &origin);
        // The distance from the outer corner to the client area. With 3 and 26, a request for
        // (300, 200) puts the outer corner at (297, 174). The window keeps its size here; width
        // and height apply only to the case below.
        int frameX = origin.x - outer.left;
        int frameY = origin.y - outer.top;
        return MoveWindow(Modal.window, x - frameX, y - frameY, outer.right - outer.left, outer.bottom - outer.top,
                          repaint);
    }
    // Converts a size to inclusive edges: x = 10 and a width of 50 give a right edge of 59.
    RECT r = {x, y, x + width - 1, y + height - 1};
    return GuiMoveWindow(dialog, &r) ? TRUE : FALSE;
}

void SetModalDialogHook(void (*hook)(HWND window, GuiWindow* dialog))
{
    Modal.hook = hook;
}
