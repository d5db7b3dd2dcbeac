// Input: the keyboard through DirectInput (or the window's key messages when it is missing),
// the mouse through the window's mouse messages, and the key commands they drive.
#include "game/game_local.h"

#include "base/base.h"
#include "display/display.h"
#include "platform/dinput/dinput.h"
#include "platform/win/win.h"
#include "render/render.h"

#include <cstdlib>
#include <cstring>

namespace {

// A screen-saver run ends on a pointer that moved more than this from where it was.
constexpr int32_t MOUSE_WAKE_PIXELS = 2;

// The input layer's state. Written by InputStart/InputShutdown, the poll and the two hooks, all
// on the main thread; the key tables and the mouse reference are valid between InputStart and
// InputShutdown, the toggles for the whole program.
struct InputState {
    uint8_t keyState[256];       // by DirectInput scan code, bit 7 down
    uint32_t keyPressTime[256];  // tick time the key was first seen down; 0 while up
    // Keys already down when input started: they belong to what was on the screen before (a
    // dialog, the password prompt, the last scene) and count for nothing until they are seen up.
    bool stale[256];
    IDirectInputA* directInput;
    IDirectInputDeviceA* keyboard;
    bool haveMouseReference;     // the pointer's position when input started, in screen pixels
    POINT mouseReference;
    int frameRateToggle;
};
InputState Input = {};

// Virtual keys of the message path and the scan codes they stand for.
struct VirtualKeyRow {
    uint8_t vk;
    uint8_t scan;
};
constexpr VirtualKeyRow VIRTUAL_KEYS[] = {
    {8, 0x0E}, {9, 0x0F}, {16, 0x2A}, {33, 0xC9}, {34, 0xD1}, {35, 0xCF}, {36, 0xC7}, {37, 0xCB}, {38, 0xC8},
    {39, 0xCD}, {40, 0xD0}, {45, 0xD2}, {46, 0xD3}, {48, 0x0B}, {49, 0x02}, {50, 0x03}, {51, 0x04}, {52, 0x05},
    {53, 0x06}, {54, 0x07}, {55, 0x08}, {56, 0x09}, {57, 0x0A}, {'A', 0x1E}, {'B', 0x30}, {'C', 0x2E},
    {'D', 0x20}, {'E', 0x12}, {'F', 0x21}, {'G', 0x22}, {'H', 0x23}, {'I', 0x17}, {'J', 0x24}, {'K', 0x25},
    {'L', 0x26}, {'M', 0x32}, {'N', 0x31}, {'O', 0x18}, {'P', 0x19}, {'Q', 0x10}, {'R', 0x13}, {'S', 0x1F},
    {'T', 0x14}, {'U', 0x16}, {'V', 0x2F}, {'W', 0x11}, {'X', 0x2D}, {'Y', 0x15}, {'Z', 0x2C}, {107, 0x4E},
    {109, 0x4A}, {112, 0x3B}, {113, 0x3C}, {114, 0x3D}, {115, 0x3E}, {116, 0x3F}, {117, 0x40}, {118, 0x41},
    {119, 0x42}, {120, 0x43}, {121, 0x44}, {144, 0x45}, {145, 0x46}, {187, 0x0D}, {189, 0x0C},
};

// The twelve motion keys and their controls.
struct MotionKey {
    uint8_t scan;
    MotionControl control;
};
constexpr MotionKey MOTION_KEYS[] = {
    {DIK_UP, MOTION_UP},     {DIK_DOWN, MOTION_DOWN}, {DIK_LEFT, MOTION_LEFT}, {DIK_RIGHT, MOTION_RIGHT},
    {DIK_A, MOTION_A},       {DIK_Z, MOTION_Z},       {DIK_S, MOTION_S},       {DIK_D, MOTION_D},
    {DIK_W, MOTION_W},       {DIK_E, MOTION_E},       {DIK_F, MOTION_F},       {DIK_V, MOTION_V},
};

enum Edge { EDGE_NONE, EDGE_PRESSED, EDGE_RELEASED };

// Edge detection on one press-time entry for a key that is down or up now.
Edge KeyEdge(int entry, bool down, uint32_t now)
{
    uint32_t& t = Input.keyPressTime[entry];
    if (down && t == 0) {
        t = now;
        return EDGE_PRESSED;
    }
    if (!down && t != 0) {
        t = 0;
        return EDGE_RELEASED;
    }
    return EDGE_NONE;
}

bool KeyDown(int scan)
{
    return (Input.keyState[scan] & 0x80) != 0;
}

Edge Key(int scan, uint32_t now)
{
    return KeyEdge(scan, KeyDown(scan), now);
}

void CloseRequest()
{
    if (CurrentGameHooks().closeRequest) {
        CurrentGameHooks().closeRequest();
    }
}

bool DemoScreenSaver()
{
    return DemoMode && Options.s;
}

bool IsButtonDown(UINT message)
{
    return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN ||
           message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK;
}

// Keys that are down now on the message path, where no keyboard read tells of them.
void SeedStaleKeysFromMessages()
{
    for (const VirtualKeyRow& row : VIRTUAL_KEYS) {
        if (GetKeyState(row.vk) & 0x8000) {
            Input.stale[row.scan] = true;
        }
    }
}

// What the keyboard holds now, or was pressed while nobody read it (the read takes those
// presses), is stale. The keyboard is acquired for it where the window is in front; where it is
// not (the program's first start, before its window is shown), nothing was on the screen before
// and the first poll acquires it as usual.
void SeedStaleKeysFromKeyboard()
{
    if (SUCCEEDED(Input.keyboard->Acquire()) &&
        SUCCEEDED(Input.keyboard->GetDeviceState(sizeof Input.keyState, Input.keyState))) {
        for (int scan = 0; scan < 256; scan++) {
            Input.stale[scan] = (Input.keyState[scan] & 0x80) != 0;
        }
        std::memset(Input.keyState, 0, sizeof Input.keyState);
    }
}

// Hides stale keys from the key commands, and forgets those that are up again.
void MaskStaleKeys()
{
    for (int scan = 0; scan < 256; scan++) {
        if (Input.stale[scan]) {
            if (Input.keyState[scan] & 0x80) {
                Input.keyState[scan] = 0;
            } else {
                Input.stale[scan] = false;
            }
        }
    }
}

void ReleaseDirectInput()
{
    if (Input.keyboard) {
        Input.keyboard->Unacquire();
        Input.keyboard->Release();
        Input.keyboard = nullptr;
    }
    if (Input.directInput) {
        Input.directInput->Release();
        Input.directInput = nullptr;
    }
}

// The keyboard device over DirectInput; false (nothing kept) when any step fails.
bool StartDirectInput()
{
    if (FAILED(DirectInputCreateA(ProgramInstance(), DIRECTINPUT_VERSION, &Input.directInput, nullptr))) {
        Input.directInput = nullptr;
        return false;
    }
    if (FAILED(Input.directInput->CreateDevice(GUID_SysKeyboard, &Input.keyboard, nullptr)) ||
        FAILED(Input.keyboard->SetDataFormat(&c_dfDIKeyboard)) ||
        FAILED(Input.keyboard->SetCooperativeLevel(MainWindow, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND))) {
        ReleaseDirectInput();
        return false;
    }
    return true;
}

} // namespace

int GameRandom()
{
    return std::rand() & 0x7FFF;
}

float RandomAngle()
{
    return static_cast<float>(GameRandom()) / 32767.0f * 6.2831853f;
}

void ResetFrameRateToggle()
{
    Input.frameRateToggle = 0;
}

uint8_t* KeyStateTable()
{
    return Input.keyState;
}

int InputStart()
{
    std::memset(Input.keyState, 0, sizeof Input.keyState);
    std::memset(Input.keyPressTime, 0, sizeof Input.keyPressTime);
    std::memset(Input.stale, 0, sizeof Input.stale);
    if (StartDirectInput()) {
        SeedStaleKeysFromKeyboard();
    } else {
        if (!SetKeyHook(KeyMessageHook)) {
            return 0;
        }
        SeedStaleKeysFromMessages();
    }
    Input.haveMouseReference = GetCursorPos(&Input.mouseReference) != FALSE;
    if (!SetMouseHook(MouseMessageHook)) {
        return 0;
    }
    SetInputHooks(InputAcquire, InputUnacquire);
    if (Options.s) {
        SetCursor(nullptr);
        ShowCursor(FALSE);
    }
    return 1;
}

int InputShutdown()
{
    ReleaseDirectInput();
    SetKeyHook(nullptr);
    SetMouseHook(nullptr);
    SetInputHooks(nullptr, nullptr);
    return 1;
}

int InputAcquire()
{
    return !Input.keyboard || SUCCEEDED(Input.keyboard->Acquire()) ? 1 : 0;
}

void InputUnacquire()
{
    if (Input.keyboard) {
        Input.keyboard->Unacquire();
    }
}

void PollInput()
{
    if (!Input.keyboard) {
        return;
    }
    HRESULT hr = Input.keyboard->GetDeviceState(sizeof Input.keyState, Input.keyState);
    if (SUCCEEDED(hr)) {
        MaskStaleKeys();
        KeyActions(Clock.tickTime);
    } else if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
        Input.keyboard->Acquire();
    }
}

void KeyActions(uint32_t now)
{
    if (Key(DIK_ESCAPE, now) == EDGE_RELEASED) {
        if (DemoMode) {
            DemoMode = 0;
        } else {
            OpenQuitDialog();
        }
    }
    if (Key(DIK_NUMLOCK, now) == EDGE_PRESSED) {
        Input.frameRateToggle = !Input.frameRateToggle;
        Settings.bshowinfo = Input.frameRateToggle;
    }
    if (Key(DIK_HOME, now) == EDGE_PRESSED) {
        Vec3 angles;
        angles.x = RandomAngle();
        angles.y = RandomAngle();
        angles.z = RandomAngle();
        SetStartAngles(angles);
        ResetPlayer();
    }
    if (DemoMode) {
        for (int scan = 0; scan < 256; scan++) {
            if (KeyDown(scan) && scan != DIK_ESCAPE && scan != DIK_NUMLOCK) {
                CloseRequest();
            }
        }
        return;
    }
    if (Key(DIK_CAPITAL, now) == EDGE_PRESSED) {
        Motion.slowMode = !Motion.slowMode;
    }
    switch (KeyEdge(DIK_LSHIFT, KeyDown(DIK_LSHIFT) || KeyDown(DIK_RSHIFT), now)) {
    case EDGE_PRESSED:
        Motion.boost.start = now;
        break;
    case EDGE_RELEASED:
        ReleaseMotion(&Motion.boost, now);
        break;
    case EDGE_NONE:
        break;
    }
    for (const MotionKey& m : MOTION_KEYS) {
        switch (Key(m.scan, now)) {
        case EDGE_PRESSED:
            PressMotion(&Motion.controls[m.control], now);
            break;
        case EDGE_RELEASED:
            ReleaseMotion(&Motion.controls[m.control], now);
            break;
        case EDGE_NONE:
            break;
        }
    }
    if (Key(DIK_F9, now) == EDGE_PRESSED) {
        RequestScreenshot();
    }
    if (Key(DIK_F12, now) == EDGE_PRESSED) {
        RequestClockReset();
    }
    if (Key(DIK_F10, now) == EDGE_RELEASED) {
        OpenQuitDialog();
    }
}

int KeyMessageHook(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_KEYDOWN && message != WM_KEYUP) {
        return 1;
    }
    for (const VirtualKeyRow& row : VIRTUAL_KEYS) {
        if (row.vk == wParam) {
            // A stale key's repeats and release change nothing; a press that says the key was up
            // before is a new one, wherever its release went.
            bool repeat = (static_cast<DWORD>(lParam) & KF_REPEAT_BIT) != 0;
            if (Input.stale[row.scan] && (message == WM_KEYUP || repeat)) {
                Input.stale[row.scan] = message == WM_KEYDOWN;
            } else if (message == WM_KEYDOWN) {
                Input.stale[row.scan] = false;
                Input.keyState[row.scan] |= 0x80;
            } else {
                Input.keyState[row.scan] &= 0x7F;
            }
            break;
        }
    }
    KeyActions(Clock.tickTime);
    return 0;
}

int MouseMessageHook(UINT message, WPARAM, LPARAM lParam)
{
    if (DemoScreenSaver()) {
        if (message == WM_MOUSEMOVE) {
            // Measured on the screen, not in the message: a window being placed at the start
            // reports one pointer at two client positions.
            POINT p = {LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))};
            GetCursorPos(&p);
            if (!Input.haveMouseReference) {
                Input.mouseReference = p;
                Input.haveMouseReference = true;
            } else if (std::abs(p.x - Input.mouseReference.x) > MOUSE_WAKE_PIXELS ||
                       std::abs(p.y - Input.mouseReference.y) > MOUSE_WAKE_PIXELS) {
                CloseRequest();
            }
        } else if (IsButtonDown(message)) {
            // A release belongs to a press: that one has woken the run already, or it was made
            // before input started.
            CloseRequest();
        }
        return 1;
    }
    MotionTimer& button = Motion.controls[MOTION_RIGHT_BUTTON];
    switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        return 1;
    case WM_RBUTTONDOWN:
        button.release = 0;
        button.start = Clock.tickTime;
        return 1;
    case WM_RBUTTONUP:
        ReleaseMotion(&button, Clock.tickTime);
        return 1;
    default:
        return 0;
    }
}
