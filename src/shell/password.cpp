// The screen-saver password and the close request.
#include "shell/shell_local.h"

#include "display/display.h"
#include "platform/password/password.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"

#include <cstring>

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
PasswordState Password = {nullptr, false, false};

} // namespace

void PreparePasswordCheck()
{
    Password.verifier = nullptr;
    Password.requested = false;
    Password.closePosted = false;
    if (!MainWindow || GetParent(MainWindow)) {
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, DESKTOP_KEY, &key) != ERROR_SUCCESS) {
        return;
    }
    // The value's first 4 bytes as a number, whatever its type.
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, USE_PASSWORD_VALUE, nullptr, nullptr, data, &size) == ERROR_SUCCESS) {
        uint32_t use = 0;
        std::memcpy(&use, data, sizeof use);
        if (use != 0) {
            Password.verifier = VerifyScreenSavePwd;
        }
    }
    RegCloseKey(key);
}

void ReleasePasswordCheck()
{
    Password.verifier = nullptr;
}

int PasswordCheckActive()
{
    return Password.verifier != nullptr;
}

void RequestClose()
{
    if (!Password.closePosted) {
        Password.requested = true;
    }
}

int RunPendingCloseRequest()
{
    if (!Password.requested) {
        return 0;
    }
    Password.requested = false;
    HWND window = MainWindow;
    if (!window || Password.closePosted) {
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
    if (close) {
        Password.closePosted = true;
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
