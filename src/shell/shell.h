// Application shell: start-up, the command line and the screen-saver modes.
#pragma once

#include "base/base.h"
#include "platform/d3d/d3d.h"
#include "platform/platform.h"

#include <cstdint>

// Options (base.h) back to what a run without arguments gets.
void SetCommandOptionDefaults();

// Keeps the program's arguments; on Linux they stand for the text after the program path.
void SetProgramArguments(int argc, char** argv);
// Fills Options from the arguments given to SetProgramArguments, XSCREENSAVER_WINDOW
// included. Always returns 1; what was wrong with the arguments is told by
// CommandLineProblem.
int ParseCommandLine();
// Why the arguments cannot be run (an unknown switch, a window id that is none, two run
// modes), or null when nothing was wrong.
const char* CommandLineProblem();
// The window id in XSCREENSAVER_WINDOW (decimal or 0x hex), or 0 when it names none.
uint32_t HostWindowFromEnvironment();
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

// ---- Headless runs ------------------------------------------------------------------------
// The game drawn into a headless window on a simulated clock, as the program runs it but with
// nobody at the keys: what the renderer tool, the benchmarks and the tests that fly the demo
// share. The data folder and the thread count are set beforehand.
struct HeadlessRun {
    int width;
    int height;
    DWORD clockStart;        // the simulated clock's first reading, in milliseconds
    D3DGpuChoice gpu;        // whether an OpenGL device is offered
    uint32_t deviceTypeMask; // the devices the render core may choose (DEVICE_TYPE_*)
};
// 1 when the window was made and the game started from the start of the demo cycle; otherwise
// GameStartFailure may say why.
int StartHeadlessRun(const HeadlessRun& run);
// Every waiting message but WM_QUIT, translated and dispatched.
void PumpWindowMessages();
// Closes the window, waits for screenshots being written, and leaves the real clock, no game
// callbacks and the automatic device choice behind.
void EndHeadlessRun();
// Moves the simulated clock on by ms and runs GameFrameWithoutDrawing; its result.
int StepWithoutDrawing(DWORD ms);
