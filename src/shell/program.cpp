// The program's whole run: the command line, the screen-saver modes, the DirectX check, the
// display settings, the window and the message loop.
#include "shell/shell_local.h"

#include "display/display.h"
#include "game/game.h"
#include "gui/gui.h"
#include "images/images.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "resources/resources.h"

#include <SDL.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* PROGRAM_NAME = "Kelvo";
constexpr int REQUIRED_DIRECTX = 5;
// The product version a layer must carry: 4.05 is DirectX 5.
constexpr uint32_t REQUIRED_VERSION_MS = 0x00040005u;
constexpr uint32_t REQUIRED_VERSION_LS = 0;

// The product versions of the stand-in's own DirectDraw and Direct3D layers (DirectX 5.0).
struct LayerVersion {
    const char* file;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
};
constexpr LayerVersion LAYER_VERSIONS[] = {
    {"ddraw.dll", 0x00040005u, 0},
    {"d3dim.dll", 0x00040005u, 0},
};

// The program instance: there is one, and it only has to be told apart from none.
int instanceTag;

// Set by the signal handler; the message loop closes the window when it sees it.
volatile sig_atomic_t stopSignalled = 0;

// SIGTERM (how a screen-saver host ends its hack) and SIGINT close the window as WM_CLOSE
// does, so the scene is torn down and nothing is left half done. A second signal, should the
// first go unseen, ends the program at once.
void OnStopSignal(int number)
{
    if (stopSignalled) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    stopSignalled = 1;
}

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Whether the user will see text on a terminal; a program started from the desktop has none.
bool HasTerminal()
{
    return isatty(STDOUT_FILENO) || isatty(STDERR_FILENO);
}

bool HasDesktop()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

int ShowHelp()
{
    char text[512];
    LoadResourceString(IDS_HELP, text, sizeof text);
    ShowMessage(text, "Kelvo Help", MB_ICONINFORMATION);
    return 0;
}

// The folder of the program file becomes the current directory, so that the data directory
// beside the program is found.
void EnterProgramFolder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return;
    }
    path[n] = 0;
    char* slash = std::strrchr(path, '/');
    if (!slash) {
        return;
    }
    *slash = 0;
    if (chdir(path[0] ? path : "/") != 0) {
        std::fprintf(stderr, "kelvo: cannot enter the program's folder %s\n", path);
    }
}

// A run whose scene could not start (its world, fonts or pictures) ends with a line saying why
// and exit status 1.
int ReportGameStartFailure(int exitCode)
{
    if (!GameStartFailure()[0]) {
        return exitCode;
    }
    std::fprintf(stderr, "kelvo: %s\n", GameStartFailure());
    return 1;
}

void OpenQuitDialogOverScene()
{
    GuiOpenDialog(ProgramInstance(), MAKEINTRESOURCEA(IDD_QUIT), nullptr, QuitDialogProc);
}

void RunMessageLoop(int* exitCode)
{
    bool running = true;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            int got = GetMessageA(&msg, nullptr, 0, 0);
            if (got > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            } else if (got == 0) {
                running = false;
                *exitCode = static_cast<int>(msg.wParam);
            }
            RunPendingCloseRequest();
        }
        if (!running) {
            return;
        }
        if (stopSignalled == 1 && IsWindow(MainWindow)) {
            stopSignalled = 2;
            PostMessageA(MainWindow, WM_CLOSE, 0, 0);
            continue;
        }
        IdleStep();
        RunPendingCloseRequest();
    }
}

} // namespace

void ShowMessage(const char* text, const char* caption, unsigned type)
{
    std::FILE* out = (type & MB_ICONERROR) ? stderr : stdout;
    std::fprintf(out, "%s\n", text);
    std::fflush(out);
    if (!HasTerminal() && HasDesktop()) {
        Uint32 flags = (type & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        SDL_ShowSimpleMessageBox(flags, caption, text, nullptr);
    }
}

int CheckDirectX(int report)
{
    char message[256];
    for (const LayerVersion& layer : LAYER_VERSIONS) {
        bool newEnough = layer.productVersionMS > REQUIRED_VERSION_MS ||
                         (layer.productVersionMS == REQUIRED_VERSION_MS && layer.productVersionLS >= REQUIRED_VERSION_LS);
        if (!newEnough) {
            if (report) {
                std::snprintf(message, sizeof message,
                              "The version of DirectX installed on your system\nis DirectX %d. %s requires you to\n"
                              "upgrade to DirectX %d.",
                              static_cast<int>(layer.productVersionMS & 0xFFFF), PROGRAM_NAME, REQUIRED_DIRECTX);
                ShowMessage(message, PROGRAM_NAME, MB_ICONERROR);
            }
            return 0;
        }
    }
    return 1;
}

int ProgramMain(int argc, char** argv)
{
    SetCommandOptionDefaults();
    SetProgramArguments(argc, argv);
    ParseCommandLine();

    if (Options.a) {
        ChangePassword();
        return 0;
    }
    if (Options.help) {
        return ShowHelp();
    }
    if (!CheckDirectX(0)) {
        return 0;
    }
    EnterProgramFolder();

    HINSTANCE instance = &instanceTag;
    ResetDisplayFramework(instance);

    // The run mode, not the command line, decides hardware and windowed.
    int hardware = Options.s ? 1 : 0;
    int windowed = Options.s ? 0 : 1;
    int width = Options.width;
    int height = Options.height;
    int depth = Options.bpp;
    // A run that cannot reach a display fails with a line saying so, not quietly as a run
    // that was asked for nothing.
    if ((Options.s || Options.p) && !WindowSystemReady()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "kelvo: cannot open the display %s\n", display && *display ? display : "(DISPLAY is not set)");
        return 1;
    }
    if (!ChooseDisplay(instance, &width, &height, &depth, &hardware, &windowed)) {
        return 0;
    }
    if (Options.c) {
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, AboutDialogProc, 0);
        return 0;
    }

    int mode;
    HWND parent = nullptr;
    if (Options.s) {
        mode = WINDOW_MODE_FULLSCREEN;
        SetDeviceTypeMask(DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB);
    } else {
        if (Options.p == 0) {
            return 0;
        }
        // A preview needs its host window; an id that names none ends the start.
        parent = WindowFromNativeId(static_cast<uint32_t>(Options.p));
        if (!parent) {
            return 0;
        }
        mode = WINDOW_MODE_WINDOWED;
        SetDeviceTypeMask(DEVICE_TYPE_RGB);
    }

    SetSceneStartCallback(SceneStart);
    SetSceneEndCallback(SceneEnd);
    RegisterGameCallbacks();
    // The game reaches the dialogs and the close request through these.
    const GameHooks hooks = {RequestClose, GuiStart, GuiShutdown, GuiDrawAll, OpenQuitDialogOverScene};
    SetGameHooks(&hooks);

    int x;
    int y;
    if (parent) {
        RECT client = {0, 0, 0, 0};
        GetClientRect(parent, &client);
        x = client.left;
        y = client.top;
        width = client.right;
        height = client.bottom;
    } else {
        RECT work = {0, 0, 0, 0};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        x = (work.right - work.left - width) / 2;
        y = (work.bottom - work.top - height) / 2;
    }

    TextureBitDepth = depth;
    DefaultAlphaBits = Options.alpha;

    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
    CatchStopSignals();
    if (!CreateMainWindow(x, y, width, height, depth, mode, parent)) {
        return ReportGameStartFailure(0);
    }
    if (Options.s) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    }
    PreparePasswordCheck();

    int exitCode = 0;
    RunMessageLoop(&exitCode);
    ReleasePasswordCheck();
    return ReportGameStartFailure(exitCode);
}
