// The keyboard device over the window system's keyboard state.
#include "platform/dinput/dinput.h"

#include "base/base.h"
#include "platform/win/win.h"

#include <cstring>

// Presents the window system's keyboard as a reference-counted device that fills a 256-byte table,
// one byte per key. A caller creates the root object, asks it for the keyboard device, sets the
// data format and cooperative level, acquires the device and then polls it. Format, window and
// flags can change only while the device is not acquired. Foreground access is tested on acquiring
// and again on each valid poll of an acquired device, so losing the front window ends the
// acquisition. One shared record counts live objects and can make creation fail.
const DIDATAFORMAT c_dfDIKeyboard = {24, 16, 2, 256, 256, nullptr};

struct DirectInputDeviceState {
    ULONG refCount;
    const DIDATAFORMAT* format;
    HWND window;
    DWORD flags;
    bool acquired;
};

namespace {

constexpr int SCANCODE_COUNT = 512;
constexpr DWORD KEYBOARD_STATE_SIZE = 256;

// The stand-in's own state. Written by the functions below on the main thread.
struct DirectInputLayer {
    bool createRefused;
    // A device and its separate state block count as one.
    int liveObjects;
};
DirectInputLayer Layer;

// The top-level window a device's window belongs to.
HWND TopLevel(HWND window)
{
    for (HWND parent = GetParent(window); window && parent; parent = GetParent(window)) {
        window = parent;
    }
    return window;
}

// Without the foreground flag this passes whatever the window. Otherwise the window is checked
// again on each call, since it may have been destroyed after SetCooperativeLevel accepted it; a
// child window passes when its top-level ancestor is in front.
bool WindowInFront(const DirectInputDeviceState* s)
{
    if (!(s->flags & DISCL_FOREGROUND)) {
        return true;
    }
    HWND front = GetForegroundWindow();
    return front && IsWindow(s->window) && (front == s->window || front == TopLevel(s->window));
}

void ReadKeyboard(uint8_t* out)
{
    std::memset(out, 0, KEYBOARD_STATE_SIZE);
    // A tap shorter than a frame is still seen once.
    uint8_t down[SCANCODE_COUNT];
    ReadKeyboardState(down, SCANCODE_COUNT);
    for (int i = 0; i < SCANCODE_COUNT; i++) {
        if (down[i]) {
            // Zero means no key, so byte 0 stays clear. Other results are at most 0xFF and fit the
            // 256-byte table.
            if (int key = DIKeyOfScancode(i)) {
                out[key] = 0x80;
            }
        }
    }
}

bool ValidCooperativeFlags(DWORD flags)
{
    const DWORD known = DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND;
    const DWORD access = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD place = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    // Exactly one flag of each pair must be set: 0x6 gives access 0x2 and place 0x4 and passes,
    // while 0x7 gives access 0x3 and fails.
    return (flags & ~known) == 0 && (access == DISCL_EXCLUSIVE || access == DISCL_NONEXCLUSIVE) &&
           (place == DISCL_FOREGROUND || place == DISCL_BACKGROUND);
}

} // namespace

int DIKeyOfScancode(int sdlScancode)
{
    UINT scan = 0;
    BOOL extended = FALSE;
    // Scan codes above 0x7F are refused because bit 0x80 marks extended keys.
    if (!ScanCodeOfSdlScancode(sdlScancode, &scan, &extended) || scan == 0 || scan > 0x7F) {
        return 0;
    }
    // Scan code 0x1C stays 0x1C (DIK_RETURN), but becomes 0x9C (DIK_NUMPADENTER) when extended.
    return static_cast<int>(scan | (extended ? 0x80u : 0u));
}

HRESULT DirectInputCreateA(HINSTANCE, DWORD version, IDirectInputA** out, IUnknown* outer)
{
    if (!out) {
        return DIERR_INVALIDPARAM;
    }
    *out = nullptr;
    if (outer) {
        return E_NOINTERFACE;
    }
    // Versions 0x0300 through 0x0500 are accepted.
    if (version < 0x0300) {
        return DIERR_OLDDIRECTINPUTVERSION;
    }
    if (version > DIRECTINPUT_VERSION) {
        return DIERR_BETADIRECTINPUTVERSION;
    }
    if (Layer.createRefused) {
        return E_FAIL;
    }
    IDirectInputA* object = static_cast<IDirectInputA*>(MemAlloc(sizeof(IDirectInputA)));
    if (!object) {
        return E_OUTOFMEMORY;
    }
    object->refCount = 1;
    Layer.liveObjects++;
    *out = object;
    return DI_OK;
}

ULONG IDirectInputA::AddRef()
{
    return ++refCount;
}

ULONG IDirectInputA::Release()
{
    ULONG left = --refCount;
    if (left == 0) {
        Layer.liveObjects--;
        MemFree(this);
    }
    return left;
}

// The device takes no reference on this object, so either may be released first.
HRESULT IDirectInputA::CreateDevice(const GUID& guid, IDirectInputDeviceA** device, IUnknown* outer)
{
    if (!device) {
        return DIERR_INVALIDPARAM;
    }
    *device = nullptr;
    if (outer) {
        return E_NOINTERFACE;
    }
    if (!IsEqualGUID(guid, GUID_SysKeyboard)) {
        return DIERR_DEVICENOTREG;
    }
    auto* s = static_cast<DirectInputDeviceState*>(MemAlloc(sizeof(DirectInputDeviceState)));
    auto* d = static_cast<IDirectInputDeviceA*>(MemAlloc(sizeof(IDirectInputDeviceA)));
    if (!s || !d) {
        MemFree(s);
        MemFree(d);
        return E_OUTOFMEMORY;
    }
    s->refCount = 1;
    d->state = s;
    Layer.liveObjects++;
    *device = d;
    return DI_OK;
}

ULONG IDirectInputDeviceA::AddRef()
{
    return ++state->refCount;
}

ULONG IDirectInputDeviceA::Release()
{
    ULONG left = --state->refCount;
    if (left == 0) {
        Layer.liveObjects--;
        // The state goes first because its pointer is stored in the device; the count was copied
        // out beforehand for the return value.
        MemFree(state);
        MemFree(this);
    }
    return left;
}

HRESULT IDirectInputDeviceA::SetDataFormat(const DIDATAFORMAT* format)
{
    if (state->acquired) {
        return DIERR_ACQUIRED;
    }
    // The address is compared, not the contents, so a copy of the format is refused.
    if (format != &c_dfDIKeyboard) {
        return DIERR_INVALIDPARAM;
    }
    state->format = format;
    return DI_OK;
}

HRESULT IDirectInputDeviceA::SetCooperativeLevel(HWND window, DWORD flags)
{
    if (state->acquired) {
        return DIERR_ACQUIRED;
    }
    if (!ValidCooperativeFlags(flags) || !IsWindow(window)) {
        return DIERR_INVALIDPARAM;
    }
    state->window = window;
    state->flags = flags;
    return DI_OK;
}

HRESULT IDirectInputDeviceA::Acquire()
{
    if (!state->format) {
        return DIERR_INVALIDPARAM;
    }
    // This comes before the foreground test, so a device still marked acquired reports no effect
    // even if its window has left the front.
    if (state->acquired) {
        return DI_NOEFFECT;
    }
    if (!WindowInFront(state)) {
        return DIERR_OTHERAPPHASPRIO;
    }
    state->acquired = true;
    return DI_OK;
}

HRESULT IDirectInputDeviceA::Unacquire()
{
    if (!state->acquired) {
        return DI_NOEFFECT;
    }
    state->acquired = false;
    return DI_OK;
}

HRESULT IDirectInputDeviceA::GetDeviceState(DWORD size, LPVOID data)
{
    // Argument errors take precedence over acquisition errors, and the buffer is untouched on any
    // failure.
    if (!data || !state->format || size != state->format->dwDataSize) {
        return DIERR_INVALIDPARAM;
    }
    if (!state->acquired) {
        return DIERR_NOTACQUIRED;
    }
    if (!WindowInFront(state)) {
        // Later polls get DIERR_NOTACQUIRED until Acquire succeeds again, which needs the window
        // back in front.
        state->acquired = false;
        return DIERR_INPUTLOST;
    }
    ReadKeyboard(static_cast<uint8_t*>(data));
    return DI_OK;
}

void DISetCreateRefused(BOOL refused)
{
    Layer.createRefused = refused != FALSE;
}

int DILiveObjects()
{
    return Layer.liveObjects;
}
