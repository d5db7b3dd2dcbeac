// Application shell: start-up, the command line and the screen-saver modes.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// What the command line asked for. Defaults come from SetCommandOptionDefaults; `hdw` and
// `window` are parsed and then replaced by the run mode.
struct CommandOptions {
    int32_t help;
    int32_t width;
    int32_t height;
    int32_t bpp;
    int32_t alpha;
    int32_t hdw;
    int32_t window;
    int32_t a; // screen-saver switch: change the password
    int32_t c; // screen-saver switch: configure (also set when no switch is given)
    int32_t p; // screen-saver switch: preview inside the window whose id follows
    int32_t s; // screen-saver switch: run full screen
};

// Written by ProgramMain and ParseCommandLine at start-up; read-only afterwards.
extern CommandOptions Options;

void SetCommandOptionDefaults();

// Keeps the program's arguments; on Linux they stand for the text after the program path.
void SetProgramArguments(int argc, char** argv);
// Fills Options from the arguments given to SetProgramArguments. Always returns 1.
int ParseCommandLine();
// The same from argument text directly: what follows the program path, or null when the
// command line holds the program path alone.
int ParseArgumentText(const char* args);

// The program's whole run, returning the exit code.
int ProgramMain(int argc, char** argv);

// 1 when the stand-in's DirectDraw and Direct3D layers are at least version 4.05; with report
// set, each failure is shown in a message box.
int CheckDirectX(int report);

// ---- Saved display settings ---------------------------------------------------------------
// Picks the DirectDraw device and the resolution from the registry, the devices and modes
// DirectX reports and, when configuring, the resolution and device dialogs. All five values
// are in-out. 1 when a device was chosen (its GUID is left with the display framework), 0 to
// abandon the start.
int ChooseDisplay(HINSTANCE instance, int* width, int* height, int* depth, int* hardware, int* windowed);

// ---- Screen-saver password and close request ----------------------------------------------
// After the main window exists: whether this run asks for the password before it closes. When
// it does, every WM_CLOSE of the main window (the quit dialog's "Yes", the window manager, a
// failed rebuild) becomes a close request until the check has passed.
void PreparePasswordCheck();
void ReleasePasswordCheck();
// The input layer's close request. It is carried out by the message loop between frames
// (RunPendingCloseRequest), never inside the frame that asked, and requests made while one waits
// or after the window was told to close count once: the display is paused (its scene torn
// down), the password asked for where one is required, then the window closes or the scene is
// rebuilt and the run goes on.
void RequestClose();
// Carries out a waiting close request; 1 when there was one.
int RunPendingCloseRequest();
// Closes the window without asking (a stop signal); once.
void CloseAtOnce();
// Whether this run asks for the password before it closes.
int PasswordCheckActive();
// The desktop's "ScreenSaveUsePassword" option: read, and saved (1, or 0 with the reason left
// as the failure reason).
int PasswordOptionSet();
int SavePasswordOption(int on);
// The /a switch: tells how the screen-saver password is changed.
void ChangePassword();

// One pass of the program's message loop: every waiting message, then a stop signal or the
// waiting close request, else one idle step. 0 once WM_QUIT was taken, its code in exitCode.
int RunMessageLoopStep(int* exitCode);
