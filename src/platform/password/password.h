// The screen-saver password stand-in: the verifier is PAM (service "kelvo") for the user
// running the program, behind a masked prompt drawn in the window itself. The password is
// never logged or kept; every buffer that held it is wiped.
#pragma once

#include "platform/win/win.h"

// Asks for the password in the window and checks it: non-zero when PAM accepts it. 0 when it
// is refused (after "Wrong password" has been shown for a moment), when the prompt is cancelled
// (Escape, or a minute without a key), when a stop signal comes and when PAM cannot be asked.
// Keys already down when the prompt comes up, and input still waiting then, are not taken; a
// WM_CLOSE meanwhile is dropped, the prompt being the check it asks for.
BOOL VerifyScreenSavePwd(HWND window);

// PAM's answer for the password of the user running the program (looked up by the process's
// user id, never from the environment): 1 accepted, 0 refused or unavailable.
int CheckUserPassword(const char* password);

// What the password change tells the user: the screen-saver password is the login password.
const char* PasswordChangeText();

// Called whenever the prompt waits with no message, with its window; lets a test type. Null
// removes it.
void SetPasswordPromptHook(void (*hook)(HWND window));
