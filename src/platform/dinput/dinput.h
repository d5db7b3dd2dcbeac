// The DirectInput stand-in: the system keyboard as a device with the standard keyboard data
// format. Its state is the window system's keyboard (SDL's, or the headless backend's key table
// that tests set), indexed by DirectInput scan codes. A device with foreground
// access yields nothing while its window is not the foreground window, as DirectInput does.
// Numbers are the documented DirectInput ones; the code is ours. Interfaces are plain structs
// with non-virtual methods, reference counted with AddRef and Release.
#pragma once

#include "platform/platform.h"

#include <cstdint>

typedef uint32_t ULONG;

constexpr DWORD DIRECTINPUT_VERSION = 0x0500;

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;  // S_FALSE: nothing to do (already acquired or released)
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = static_cast<HRESULT>(0x80070481u);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);

// SetCooperativeLevel flags.
constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;

// The system keyboard.
constexpr GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// A device data format; the keyboard takes only c_dfDIKeyboard: 256 bytes, one per scan code.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const void* rgodf;
};
extern const DIDATAFORMAT c_dfDIKeyboard;

// Keyboard scan codes (set 1; the E0 keys with 0x80 added), as the keyboard state indexes them.
constexpr int DIK_ESCAPE = 0x01;
constexpr int DIK_1 = 0x02;
constexpr int DIK_0 = 0x0B;
constexpr int DIK_MINUS = 0x0C;
constexpr int DIK_EQUALS = 0x0D;
constexpr int DIK_BACK = 0x0E;
constexpr int DIK_TAB = 0x0F;
constexpr int DIK_Q = 0x10;
constexpr int DIK_W = 0x11;
constexpr int DIK_E = 0x12;
constexpr int DIK_RETURN = 0x1C;
constexpr int DIK_LCONTROL = 0x1D;
constexpr int DIK_A = 0x1E;
constexpr int DIK_S = 0x1F;
constexpr int DIK_D = 0x20;
constexpr int DIK_F = 0x21;
constexpr int DIK_LSHIFT = 0x2A;
constexpr int DIK_Z = 0x2C;
constexpr int DIK_V = 0x2F;
constexpr int DIK_RSHIFT = 0x36;
constexpr int DIK_SPACE = 0x39;
constexpr int DIK_CAPITAL = 0x3A;
constexpr int DIK_F1 = 0x3B;
constexpr int DIK_F9 = 0x43;
constexpr int DIK_F10 = 0x44;
constexpr int DIK_NUMLOCK = 0x45;
constexpr int DIK_SCROLL = 0x46;
constexpr int DIK_SUBTRACT = 0x4A;
constexpr int DIK_ADD = 0x4E;
constexpr int DIK_F11 = 0x57;
constexpr int DIK_F12 = 0x58;
constexpr int DIK_NUMPADENTER = 0x9C;
constexpr int DIK_RCONTROL = 0x9D;
constexpr int DIK_HOME = 0xC7;
constexpr int DIK_UP = 0xC8;
constexpr int DIK_PRIOR = 0xC9;
constexpr int DIK_LEFT = 0xCB;
constexpr int DIK_RIGHT = 0xCD;
constexpr int DIK_END = 0xCF;
constexpr int DIK_DOWN = 0xD0;
constexpr int DIK_NEXT = 0xD1;
constexpr int DIK_INSERT = 0xD2;
constexpr int DIK_DELETE = 0xD3;

struct IUnknown;
struct IDirectInputDeviceA;
struct DirectInputDeviceState;

struct IDirectInputA {
    ULONG AddRef();
    ULONG Release();
    // GUID_SysKeyboard only; anything else is DIERR_DEVICENOTREG.
    HRESULT CreateDevice(const GUID& guid, IDirectInputDeviceA** device, IUnknown* outer);

    ULONG refCount;
};

struct IDirectInputDeviceA {
    ULONG AddRef();
    ULONG Release();
    // Only while not acquired.
    HRESULT SetDataFormat(const DIDATAFORMAT* format);
    // One of exclusive and non-exclusive and one of foreground and background, for a window.
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    // DIERR_OTHERAPPHASPRIO for a foreground device whose window is not in front.
    HRESULT Acquire();
    HRESULT Unacquire();
    // size must be the data format's 256 bytes. DIERR_NOTACQUIRED before Acquire; a foreground
    // device whose window went to the background answers DIERR_INPUTLOST once and is then
    // no longer acquired.
    HRESULT GetDeviceState(DWORD size, LPVOID data);

    DirectInputDeviceState* state;
};

HRESULT DirectInputCreateA(HINSTANCE instance, DWORD version, IDirectInputA** out, IUnknown* outer);

// ---- For tests ----------------------------------------------------------------------------
// While set, DirectInputCreateA fails as on a system without DirectInput.
void DISetCreateRefused(BOOL refused);
// The DirectInput scan code of an SDL scancode; 0 for a key without one.
int DIKeyOfScancode(int sdlScancode);
// How many DirectInput objects and devices are alive.
int DILiveObjects();
