// The screen-saver password and the close request.
#include "shell/shell_local.h"

#include "display/display.h"
#include "platform/password/password.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"

namespace {

constexpr const char* DESKTOP_KEY = "Control Panel\\Desktop";
constexpr const char* USE_PASSWORD_VALUE = "ScreenSaveUsePassword";

// Written by PreparePasswordCheck and ReleasePasswordCheck on the main thread; the request marks
// by RequestClose and the message loop between frames.
struct PasswordState {
    BOOL (*verifier)(HWND window); // null when this run asks for no password
    bool requested;                // a close request waits for the message loop
    bool closePosted;              // WM_CLOSE is on its way: later requests change nothing
};
PasswordState password = {nullptr, false, false};

} // namespace

void PreparePasswordCheck()
{
    password.verifier = nullptr;
    password.requested = false;
    password.closePosted = false;
    if (!MainWindow || GetParent(MainWindow)) {
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, DESKTOP_KEY, &key) != ERROR_SUCCESS) {
        return;
    }
    // A number by its type: the string "0" is 0, never the bytes of its text.
    DWORD use = 0;
    if (QueryRegistryNumber(key, USE_PASSWORD_VALUE, &use) == ERROR_SUCCESS && use != 0) {
        password.verifier = VerifyScreenSavePwd;
    }
    RegCloseKey(key);
}

void ReleasePasswordCheck()
{
    password.verifier = nullptr;
}

int PasswordCheckActive()
{
    return password.verifier != nullptr;
}

void RequestClose()
{
    if (!password.closePosted) {
        password.requested = true;
    }
}

int RunPendingCloseRequest()
{
    if (!password.requested) {
        return 0;
    }
    password.requested = false;
    HWND window = MainWindow;
    if (!window || password.closePosted) {
        return 0;
    }
    // Sent, not posted: the teardown has finished when this goes on.
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    bool close;
    if (password.verifier) {
        close = password.verifier(window) != 0;
    } else {
        close = GetParent(window) == nullptr;
    }
    if (close) {
        password.closePosted = true;
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else {
        SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    }
    return 1;
}

void ChangePassword()
{
    ShowMessage(PasswordChangeText(), "Kelvo", MB_ICONINFORMATION);
}
