// The program's whole run: the command line, the screen-saver modes, the DirectX check, the
// display settings, the window and the message loop.
#include "shell/shell_local.h"

#include "base/base.h"
#include "display/display.h"
#include "game/game.h"
#include "gui/gui.h"
#include "platform/d3d/d3d.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "resources/resources.h"

#include <SDL.h>

#include <climits>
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

// The run modes, then the display options of string 1, then what the run modes make of them.
constexpr const char* RUN_MODES =
    "Usage: kelvo [run mode] [display options]\n\n"
    "Run modes:\n"
    "/s\tRun full screen\n"
    "/p ID\tPreview inside the X11 window ID (decimal or 0x hex)\n"
    "/c\tConfigure: choose the resolution (also when no switch is given)\n"
    "/a\tTell how the screen-saver password is changed\n"
    "-root\tDraw into the root window, or the window XSCREENSAVER_WINDOW names\n"
    "-window-id ID\tDraw into the X11 window ID (decimal or 0x hex)\n"
    "-fps\tShow the frame rate (with any run mode)\n"
    "-help\tShow this text\n"
    "Started by a screen-saver host with no run switch, it draws into the window\n"
    "XSCREENSAVER_WINDOW names. -root, --root, -window-id and -fps are words of their own;\n"
    "the other switches take - or /.\n\n";
constexpr const char* REPLACED_OPTIONS =
    "\n\nThe run mode replaces -window: /s runs full screen, the other modes in their window.\n"
    "-hdw false keeps to Kelvo's own rasterizer; otherwise /s and the hosts' modes draw on\n"
    "the GPU through OpenGL where the display has one (KELVO_DEVICE=gl or software\n"
    "chooses). /s takes -width and -height from the saved resolution and looks for the\n"
    "display mode nearest to -bpp; /p, -root and -window-id draw at the size and depth of\n"
    "their window.";

void WriteHelp(char* text, size_t size)
{
    char options[512];
    LoadResourceString(IDS_HELP, options, sizeof options);
    std::snprintf(text, size, "%s%s%s", RUN_MODES, options, REPLACED_OPTIONS);
}

int ShowHelp()
{
    char text[2048];
    WriteHelp(text, sizeof text);
    ShowMessage(text, "Kelvo Help", MB_ICONINFORMATION);
    return 0;
}

int ShowUsageProblem(const char* problem)
{
    char text[2048];
    WriteHelp(text, sizeof text);
    std::fprintf(stderr, "kelvo: %s\n\n%s\n", problem, text);
    return 2;
}

// -fps: the frame rate shows in every scene, whatever kelvo.cfg says.
int SceneStartShowingFrameRate()
{
    if (!SceneStart()) {
        return 0;
    }
    Settings.bshowinfo = 1;
    return 1;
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

int RunMessageLoopStep(int* exitCode)
{
    bool quit = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        int got = GetMessageA(&msg, nullptr, 0, 0);
        if (got > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else if (got == 0) {
            quit = true;
            *exitCode = static_cast<int>(msg.wParam);
        }
    }
    if (quit) {
        return 0;
    }
    // SIGTERM (how a screen-saver host ends its hack) and SIGINT close the window as WM_CLOSE
    // does, password or not, so the scene is torn down and nothing is left half done.
    if (StopSignalled()) {
        CloseAtOnce();
    } else if (RunPendingCloseRequest()) {
        return 1;
    }
    IdleStep();
    return 1;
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
    // From the very start: a host may end its hack before the window exists.
    CatchStopSignals();
    SetCommandOptionDefaults();
    SetProgramArguments(argc, argv);
    ParseCommandLine();
    if (const char* problem = CommandLineProblem()) {
        return ShowUsageProblem(problem);
    }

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

    // The hosts' modes draw into a window of theirs as the preview does, full size.
    bool hack = Options.root || Options.windowId;
    // The run mode, not the command line, decides hardware and windowed.
    int hardware = Options.s ? 1 : 0;
    int windowed = Options.s ? 0 : 1;
    int width = Options.width;
    int height = Options.height;
    int depth = Options.bpp;
    // A mode that cannot reach a display fails with a line saying so, not quietly as a run
    // that was asked for nothing.
    if ((Options.s || Options.p || Options.c || hack) && !WindowSystemReady()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "kelvo: cannot open the display %s\n", display && *display ? display : "(DISPLAY is not set)");
        return 1;
    }
    // -hdw false keeps to our own rasterizer; otherwise the GPU device comes first where the
    // display has a real GPU (KELVO_DEVICE outranks both).
    D3DSetGpuChoice(Options.hdw ? D3D_GPU_AUTO : D3D_GPU_OFF);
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
        if (!Options.p && !hack) {
            return 0;
        }
        uint64_t host = static_cast<uint32_t>(Options.p);
        if (Options.windowId) {
            host = Options.windowId;
        } else if (Options.root) {
            host = HostWindowFromEnvironment();
            host = host ? host : RootWindowNativeId();
        }
        // A preview needs its host window; an id that names none ends the start.
        parent = WindowFromNativeId(host);
        if (!parent) {
            std::fprintf(stderr, "kelvo: there is no window 0x%llx to draw into\n", static_cast<unsigned long long>(host));
            return 1;
        }
        mode = WINDOW_MODE_WINDOWED;
        // A host's full-screen window gets the look of the full-screen run.
        SetDeviceTypeMask(hack ? DEVICE_TYPE_HARDWARE | DEVICE_TYPE_RGB : DEVICE_TYPE_RGB);
    }

    SetSceneStartCallback(Options.fps ? SceneStartShowingFrameRate : SceneStart);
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
    // Before the window, whose scene start brings the rasterizer's threads (and those of the
    // display's and the sound's drivers): they take the priority of the thread that starts
    // them, so they are idle too.
    if (Options.s || hack) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    }
    if (!CreateMainWindow(x, y, width, height, depth, mode, parent)) {
        return ReportGameStartFailure(0);
    }
    PreparePasswordCheck();

    int exitCode = 0;
    while (RunMessageLoopStep(&exitCode)) {
    }
    ReleasePasswordCheck();
    return ReportGameStartFailure(exitCode);
}
