// The DirectInput keyboard: creation, data format and cooperative level, acquisition that follows
// the foreground window, and the key table read by DirectInput scan codes.
#include "platform/dinput/dinput.h"

#include "platform/win/win.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the emulated keyboard device on the headless window backend, with no real keyboard or
// screen. For each test the fixture builds a fresh window system, two windows and one device; the
// tests then move the foreground between the windows, press synthetic keys, and compare return
// codes and the 256-byte key table. A device needs its data format before Acquire succeeds, and
// Ready sets that along with the cooperative level. The backend, the key states, the creation
// switch and the live object count are shared by the whole process, so SetUp and TearDown both put
// them back.
LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

class DirectInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        WNDCLASSA c = {};
        c.lpfnWndProc = Procedure;
        c.lpszClassName = "dinput-test";
        ASSERT_NE(RegisterClassA(&c), 0);
        window = CreateWindowExA(0, "dinput-test", "a", 0, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
        other = CreateWindowExA(0, "dinput-test", "b", 0, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why
        // TearDown checks both pointers before releasing them.
        ASSERT_TRUE(window && other);
        // A foreground device can be acquired only while its own window is in front, so tests that
        // call Acquire straight after Ready depend on this.
        SetForegroundWindow(window);
        ClearHeadlessKeys();
        ASSERT_EQ(DirectInputCreateA(nullptr, DIRECTINPUT_VERSION, &di, nullptr), DI_OK);
        ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    }

    void TearDown() override
    {
        if (keyboard) {
            keyboard->Release();
        }
        if (di) {
            di->Release();
        }
        // Counted after both releases, so a reference leaked by any test shows up here as a
        // nonzero count.
        EXPECT_EQ(DILiveObjects(), 0);
        ClearHeadlessKeys();
        DISetCreateRefused(FALSE);
        ShutDownWindowSystem();
        // Each SetUp registers the same class name, and RegisterClassA returns 0 for a name that
        // is still registered.
        UnregisterClassA("dinput-test", nullptr);
    }

    // A fatal assertion in here returns from this helper only; the calling test carries on.
    void Ready()
    {
        ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
        ASSERT_EQ(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    }

    HWND window = nullptr;
    HWND other = nullptr;
    IDirectInputA* di = nullptr;
    IDirectInputDeviceA* keyboard = nullptr;
};

TEST_F(DirectInputTest, CreationChecksVersionDeviceAndArguments)
{
    // A non-null marker, never dereferenced: it shows that a refused creation writes null to the
    // output pointer.
    IDirectInputA* out = reinterpret_cast<IDirectInputA*>(1);
    EXPECT_EQ(DirectInputCreateA(nullptr, 0x0200, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DirectInputCreateA(nullptr, 0x0600, &out, nullptr), DIERR_BETADIRECTINPUTVERSION);
    EXPECT_EQ(DirectInputCreateA(nullptr, DIRECTINPUT_VERSION, nullptr, nullptr), DIERR_INVALIDPARAM);
    DISetCreateRefused(TRUE);
    EXPECT_TRUE(FAILED(DirectInputCreateA(nullptr, DIRECTINPUT_VERSION, &out, nullptr)));
    DISetCreateRefused(FALSE);

    GUID mouse = GUID_SysKeyboard;
    // One flipped bit is enough to make the GUID name a different device from the keyboard.
    mouse.data1 ^= 1;
    IDirectInputDeviceA* device = reinterpret_cast<IDirectInputDeviceA*>(1);
    EXPECT_EQ(di->CreateDevice(mouse, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
    // The two are the fixture's own di and keyboard; the refused creations must add nothing.
    EXPECT_EQ(DILiveObjects(), 2);
}

TEST_F(DirectInputTest, FormatAndCooperativeLevelAreChecked)
{
    // The copy has equal contents but another address, and is still refused.
    DIDATAFORMAT copy = c_dfDIKeyboard;
    EXPECT_EQ(keyboard->SetDataFormat(&copy), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM);  // no format yet
    struct Case {
        DWORD flags;
        HRESULT expected;
    };
    // A valid level has exactly one of exclusive and nonexclusive, exactly one of foreground and
    // background, and no other bit.
    const Case cases[] = {
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DI_OK},
        {DISCL_EXCLUSIVE | DISCL_BACKGROUND, DI_OK},
        {DISCL_NONEXCLUSIVE, DIERR_INVALIDPARAM},
        {DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | 0x10, DIERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyboard->SetCooperativeLevel(window, c.flags), c.expected) << c.flags;
    }
    EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DIERR_INVALIDPARAM);
    Ready();
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // Both setters are refused while acquired, even when given the values already in force.
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    EXPECT_EQ(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DIERR_ACQUIRED);
}

TEST_F(DirectInputTest, AForegroundDeviceYieldsNothingWhileItsWindowIsBehind)
{
    Ready();
    uint8_t keys[256];
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
    SetForegroundWindow(other);
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    SetForegroundWindow(window);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    // DI_NOEFFECT is a success code, so FAILED would not tell it from DI_OK.
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    // Losing the foreground: lost once, then not acquired until acquired again in front.
    SetForegroundWindow(other);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_INPUTLOST);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
    SetForegroundWindow(window);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    // The device is acquired and in front here, so the size, one byte short, is the only reason to
    // refuse.
    EXPECT_EQ(keyboard->GetDeviceState(255, keys), DIERR_INVALIDPARAM);
    // The level can't change while the device is acquired, so this must come before the switch to
    // background below.
    EXPECT_EQ(keyboard->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard->Unacquire(), DI_NOEFFECT);

    // A background device reads whatever window is in front.
    ASSERT_EQ(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    SetForegroundWindow(other);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
}

TEST_F(DirectInputTest, KeyTableIsIndexedByScanCodeWithTheExtendedKeysAbove0x80)
{
    Ready();
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    struct Case {
        int sdl;
        int dik;
    };
    // The two numberings are unrelated: SDL's A is 4 but DIK_A is 0x1E. Up is 82 in SDL and 0xC8
    // here, which is 0x48 with the extended bit 0x80 added.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, DIK_ESCAPE}, {SDL_SCANCODE_A, DIK_A},           {SDL_SCANCODE_Z, DIK_Z},
        {SDL_SCANCODE_LSHIFT, DIK_LSHIFT}, {SDL_SCANCODE_RSHIFT, DIK_RSHIFT}, {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
        {SDL_SCANCODE_F9, DIK_F9},         {SDL_SCANCODE_F10, DIK_F10},       {SDL_SCANCODE_F12, DIK_F12},
        {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
        {SDL_SCANCODE_UP, DIK_UP},         {SDL_SCANCODE_DOWN, DIK_DOWN},     {SDL_SCANCODE_LEFT, DIK_LEFT},
        {SDL_SCANCODE_RIGHT, DIK_RIGHT},   {SDL_SCANCODE_HOME, DIK_HOME},     {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
        {SDL_SCANCODE_RCTRL, DIK_RCONTROL}, {SDL_SCANCODE_DELETE, DIK_DELETE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DIKeyOfScancode(c.sdl), c.dik) << c.sdl;
        SetHeadlessKey(c.sdl, TRUE);
        uint8_t keys[256];
        // 0x55 is neither up (0) nor down (0x80), so a byte the read leaves unwritten fails the
        // comparison.
        std::memset(keys, 0x55, sizeof keys);
        ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
        for (int k = 0; k < 256; k++) {
            EXPECT_EQ(keys[k], k == c.dik ? 0x80 : 0) << c.sdl << " " << k;
        }
        // Without the release, this key would still be down in the next row's table, where only
        // one entry may be set.
        SetHeadlessKey(c.sdl, FALSE);
    }
    EXPECT_EQ(DIKeyOfScancode(SDL_SCANCODE_UNKNOWN), 0);
    // Codes below and above SDL's range must give 0, the same answer as for an unknown key.
    EXPECT_EQ(DIKeyOfScancode(-1), 0);
    EXPECT_EQ(DIKeyOfScancode(100000), 0);
}

TEST_F(DirectInputTest, AKeyPressedAndReleasedBetweenReadsReadsAsDownOnce)
{
    Ready();
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    uint8_t keys[256];
    SetHeadlessKey(SDL_SCANCODE_SPACE, TRUE);
    // The key is already up when the read comes, so sampling only the current state would miss the
    // press.
    SetHeadlessKey(SDL_SCANCODE_SPACE, FALSE);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0x80);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[DIK_SPACE], 0);
    // A press that a refused read did not deliver waits for the next read that succeeds.
    SetHeadlessKey(SDL_SCANCODE_A, TRUE);
    SetHeadlessKey(SDL_SCANCODE_A, FALSE);
    // Neither giving up the device nor the refused read may discard the pending press of A.
    keyboard->Unacquire();
    EXPECT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0x80);
}

} // namespace
