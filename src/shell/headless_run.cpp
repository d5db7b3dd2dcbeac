// The game drawn into a headless window on a simulated clock.

#include "shell/shell.h"

#include "display/display.h"
#include "game/game.h"
#include "gui/gui.h"
#include "platform/win/win.h"
#include "render/render.h"

#include <algorithm>

namespace {

int HeadlessGameStarted = 0;

int NoteGameStart()
{
    HeadlessGameStarted = GameStart();
    return HeadlessGameStarted;
}

} // namespace

int StartHeadlessRun(const HeadlessRun& run)
{
    TextureBitDepth = 32;
    ShutDownWindowSystem();
    if (!SelectWindowBackend(WINDOW_BACKEND_HEADLESS)) {
        return 0;
    }
    // The desktop has room for the dialogs, whatever the window's size.
    SetHeadlessDesktop(std::max(run.width, 1024), std::max(run.height, 768), 32, nullptr);
    UseSimulatedClock(TRUE, run.clockStart);
    ResetDisplayFramework(nullptr);
    SetSceneStartCallback(SceneStart);
    SetSceneEndCallback(SceneEnd);
    RegisterGameCallbacks();
    SetGameCallbacks(NoteGameStart, GameEnd);
    // The dialog toolkit runs as in the program; nobody asks to close.
    static const GameHooks hooks = {nullptr, GuiStart, GuiShutdown, GuiDrawAll, nullptr};
    SetGameHooks(&hooks);
    D3DSetGpuChoice(run.gpu);
    if (EnumDirect3DDevicesOf(nullptr) != 1) {
        return 0;
    }
    SetDeviceTypeMask(run.deviceTypeMask);
    // Each run flies the demo cycle from its start; the autopilot otherwise keeps its state for
    // the whole process.
    ResetAutopilot();
    HeadlessGameStarted = 0;
    return CreateMainWindow(0, 0, run.width, run.height, 32, WINDOW_MODE_WINDOWED, nullptr) && HeadlessGameStarted ? 1 : 0;
}

void PumpWindowMessages()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message != WM_QUIT) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

void EndHeadlessRun()
{
    if (IsWindow(MainWindow)) {
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
    }
    PumpWindowMessages();
    WaitForScreenshots();
    ShutDownWindowSystem();
    UseSimulatedClock(FALSE, 0);
    SetGameHooks(nullptr);
    SetGameCallbacks(nullptr, nullptr);
    D3DSetGpuChoice(D3D_GPU_AUTO);
}

int StepWithoutDrawing(DWORD ms)
{
    AdvanceSimulatedClock(ms);
    StepFrameClock(GetTickCount());
    return GameFrameWithoutDrawing();
}
