// The screen-saver password and the close request: the one gate every way out of a
// password-protected run passes.
#include "shell/shell_local.h"

#include "display/display.h"
#include "platform/password/password.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"

namespace {

constexpr const char* DESKTOP_KEY = "Control Panel\\Desktop";
constexpr const char* USE_PASSWORD_VALUE = "ScreenSaveUsePassword";

// Written by PreparePasswordCheck and ReleasePasswordCheck on the main thread; the request marks
// by RequestClose, the close gate and the message loop between frames.
struct PasswordState {
    BOOL (*verifier)(HWND window); // null when this run asks for no password
    bool requested;                // a close request waits for the message loop
    bool closing;                  // WM_CLOSE is on its way and may pass: later requests change nothing
};
PasswordState Password = {nullptr, false, false};

// The window procedure's WM_CLOSE, from the quit dialog, the window manager, a failed rebuild or
// anything else, ends a password-protected run only after the check.
int CloseGate()
{
    if (Password.closing || !Password.verifier) {
        return 1;
    }
    RequestClose();
    return 0;
}

} // namespace

int PasswordOptionSet()
{
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, DESKTOP_KEY, &key) != ERROR_SUCCESS) {
        return 0;
    }
    // A number by its type: the string "0" is 0, never the bytes of its text. A value missing
    // or of another kind leaves it 0.
    DWORD use = 0;
    QueryRegistryNumber(key, USE_PASSWORD_VALUE, &use);
    RegCloseKey(key);
    return use != 0;
}

int SavePasswordOption(int on)
{
    DWORD value = on ? 1 : 0;
    return SaveRegistryValue(DESKTOP_KEY, USE_PASSWORD_VALUE, REG_DWORD, &value, sizeof value);
}

void PreparePasswordCheck()
{
    ReleasePasswordCheck();
    Password.requested = false;
    Password.closing = false;
    if (!MainWindow || GetParent(MainWindow)) {
        return;
    }
    if (PasswordOptionSet()) {
        Password.verifier = VerifyScreenSavePwd;
        SetCloseHook(CloseGate);
    }
}

void ReleasePasswordCheck()
{
    Password.verifier = nullptr;
    SetCloseHook(nullptr);
}

int PasswordCheckActive()
{
    return Password.verifier != nullptr;
}

void RequestClose()
{
    if (!Password.closing) {
        Password.requested = true;
    }
}

void CloseAtOnce()
{
    if (Password.closing) {
        return;
    }
    Password.requested = false;
    if (IsWindow(MainWindow)) {
        Password.closing = true;
        PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    }
}

int RunPendingCloseRequest()
{
    if (!Password.requested) {
        return 0;
    }
    Password.requested = false;
    HWND window = MainWindow;
    if (!window || Password.closing) {
        return 0;
    }
    // Sent, not posted: the teardown has finished when this goes on.
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    bool close;
    if (Password.verifier) {
        close = Password.verifier(window) != 0;
    } else {
        close = GetParent(window) == nullptr;
    }
    // A stop signal ends the run whatever the prompt answered, without building the scene again.
    if (close || StopSignalled()) {
        CloseAtOnce();
    } else {
        SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    }
    return 1;
}

void ChangePassword()
{
    ShowMessage(PasswordChangeText(), "Kelvo", MB_ICONINFORMATION);
}
