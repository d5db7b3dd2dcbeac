// The game's spine: start, one frame, end, and their registration with the render core and the
// display framework.
#include "game/game_local.h"

#include "base/base.h"
#include "display/display.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "scene/scene.h"
#include "text/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Runs the scene's life cycle. GameStart brings up dialogs, fonts, settings, background, world,
// sound and input in that order, and gives up with 0 at the first step it finds failed, leaving
// the reason in Game. GameFrame polls input, animates, moves the camera and draws; GameEnd tears
// the scene down. The generation counter in Game links the three, because input handled inside a
// frame can end or restart the scene that frame is working on.
constexpr int LABEL_FONT = 1;
constexpr float TEXT_DEPTH = 0.001f;
constexpr uint32_t TEXT_COLOUR = 0xFFFF;
constexpr uint32_t DEMO_LABEL_SECONDS = 60;
const char* const DEMO_LABEL = "Demo Mode";

// The game's own state. Written by GameStart, GameFrame and GameEnd on the main thread.
struct GameState {
    int backgroundSlot;
    int backgroundMaterial;
    char frameRateText[256];
    // Raised by every start and end, so that a frame can tell when its input tore the scene
    // down (a close request) under it.
    uint32_t generation;
    GameHooks hooks;
    // Why the last GameStart failed ("" when it did not), and whether the world's problems
    // were told already: a run loads its world again after every rebuild of its surfaces.
    char startFailure[1600];
    bool worldReported;
};
GameState Game = {-1, -1, {}, 0, {}, {}, false};

// Why a step of GameStart failed, with the reason it left; without a data folder, that.
int FailStart(const char* what)
{
    char folder[1200];
    DataFileDisplayPath("", folder, sizeof folder);
    // Drops a closing slash, so "data/" is told as "data"; a lone "/" has length 1 and stays.
    if (size_t n = std::strlen(folder); n > 1 && folder[n - 1] == '/') {
        folder[n - 1] = 0;
    }
    // A missing folder replaces the caller's message, since it explains the failure of whichever
    // step needed a file.
    if (access(GetDataDirectory(), F_OK) != 0) {
        std::snprintf(Game.startFailure, sizeof Game.startFailure,
                      "%s: no such data folder (it holds the world, its models, pictures and fonts)", folder);
    } else {
        std::snprintf(Game.startFailure, sizeof Game.startFailure, "%s%s%s", what, HasFailure() ? ": " : "",
                      FailureReason());
    }
    return 0;
}

// The world, its problems told on standard error the first time.
int StartWorld()
{
    if (!LoadWorld()) {
        // The formatter writes straight into startFailure. FailStart's general message is used
        // only when the folder is missing or the formatter has nothing to tell.
        if (access(GetDataDirectory(), F_OK) != 0 ||
            !FormatWorldLoadFailure(Game.startFailure, sizeof Game.startFailure)) {
            return FailStart("the world could not be loaded");
        }
        return 0;
    }
    if (!Game.worldReported) {
        Game.worldReported = true;
        PrintWorldFailures(stderr, "kelvo: ");
    }
    return 1;
}

int StartBackground()
{
    Game.backgroundSlot = LoadTextureFile("BACK.PCX", 0);
    // The missing surface is how a failed load of the picture shows here.
    if (!GetTextureSurface(Game.backgroundSlot, 0)) {
        return 0;
    }
    D3DMATERIAL m = {};
    // The size in bytes of D3DMATERIAL: 4 for dwSize, four colours of 16, then 4 each for power,
    // texture handle and ramp size.
    m.dwSize = 80;
    m.diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    m.ambient = m.diffuse;
    m.specular = m.diffuse;
    m.emissive = m.diffuse;
    m.power = 1.0f;
    m.hTexture = GetTextureHandle(Game.backgroundSlot, 0);
    m.dwRampSize = 1;
    Game.backgroundMaterial = CreateMaterial(&m);
    return MaterialValid(Game.backgroundMaterial) && SetBackgroundMaterial(Game.backgroundMaterial);
}

// Overwrites the settings it reads, so it must run once per fresh read: with scalefactor 2 a
// mipmapdistance of 10 becomes 200, and a second call would square that again.
void DeriveSettings()
{
    SetMinTextureDim();
    Settings.mipmapdistance = Settings.scalefactor * Settings.mipmapdistance * Settings.mipmapdistance;
    if (Settings.bmipmapenable && !DeviceMipChains()) {
        Settings.bmipmapsoftware = 1;
    }
    Settings.fogstart *= Settings.scalefactor;
    Settings.fogend *= Settings.scalefactor;
}

void MotionFrame()
{
    // Cleared first because UpdateMotion adds to both. In demo mode without "ep1" they stay zero
    // and the camera rests.
    PlayerMove = MakeVec3(0, 0, 0);
    PlayerTurn = MakeVec3(0, 0, 0);
    if (DemoMode) {
        DemoAutopilot();
    } else {
        PlayerStep();
    }
    ViewStep();
}

void RefreshFrameRateText()
{
    // Refreshes on every sixtieth frame, or at once when more than five 10 Hz ticks have passed,
    // so slow frames do not leave the text stale.
    if (Clock.frameCount % 60 != 59 && Clock.delta10Hz <= 5) {
        return;
    }
    const double rate = AverageFps();
    if (rate == 0.0) {
        return;
    }
    // Cuts rather than rounds: 60.0056 gives 60005, printed as "Fps=60.005", the padding keeping
    // the zeros.
    const long long thousandths = static_cast<long long>(rate * 1000.0);
    std::snprintf(Game.frameRateText, sizeof Game.frameRateText, "Fps=%lld.%03lld", thousandths / 1000,
                  thousandths % 1000);
}

void DrawTexts()
{
    const int height = FontHeight(LABEL_FONT);
    if (DemoMode && Options.s && Clock.seconds < DEMO_LABEL_SECONDS) {
        const int width = TextWidth(DEMO_LABEL, LABEL_FONT);
        DrawTextQuads(DEMO_LABEL, RenderWidth() - width - 2, height, TEXT_DEPTH, width, TEXT_COLOUR, LABEL_FONT);
    }
    if (Settings.bshowinfo) {
        RefreshFrameRateText();
        DrawTextQuads(Game.frameRateText, 2, height, TEXT_DEPTH, RenderWidth(), TEXT_COLOUR, LABEL_FONT);
    }
}

} // namespace

const GameHooks& CurrentGameHooks()
{
    return Game.hooks;
}

void SetGameHooks(const GameHooks* hooks)
{
    // The table is copied, so the caller need not keep it; null clears every hook.
    Game.hooks = hooks ? *hooks : GameHooks{};
}

void OpenQuitDialog()
{
    if (Game.hooks.openQuitDialog) {
        Game.hooks.openQuitDialog();
    }
}

const char* FrameRateText()
{
    return Game.frameRateText;
}

const char* GameStartFailure()
{
    return Game.startFailure;
}

int GameStart()
{
    Game.generation++;
    Game.startFailure[0] = 0;
    // Otherwise FailStart could attach a reason left from before this start.
    ClearFailure();
    std::srand(GetTickCount());
    if (Game.hooks.guiStart && !Game.hooks.guiStart()) {
        return FailStart("the dialogs could not start");
    }
    if (!LoadFonts()) {
        return FailStart("the fonts could not be loaded");
    }
    SetRenderSettingDefaults();
    SetStaticLightingEnabled(1);
    SetDynamicLightingEnabled(1);
    DemoMode = 1;
    ResetFrameRateToggle();
    ReadRenderSettings("kelvo.cfg");
    // Must follow both the defaults and the file, whose raw values it converts.
    DeriveSettings();
    if (Settings.bresizingdisabled && MainWindow) {
        SetWindowLongA(MainWindow, GWL_STYLE, GetWindowLongA(MainWindow, GWL_STYLE) & ~static_cast<LONG>(WS_THICKFRAME));
    }
    if (!ApplyRenderSettings()) {
        return FailStart("the render states were refused");
    }
    if (!StartBackground()) {
        return FailStart("the background BACK.PCX could not be loaded");
    }
    // Must come before the world loads: its script can set the start pose with moveplayer and
    // rotateplayer, which zeroing later would erase.
    StartPos = StartAngles = PlayerPos = PlayerMove = PlayerTurn = MakeVec3(0, 0, 0);
    SetViewMatrix(&IdentityMatrix);
    ViewStep();
    if (!StartWorld()) {
        // StartWorld has already written the reason; FailStart here would overwrite it.
        return 0;
    }
    if (!SoundStart()) {
        return FailStart("sound could not start");
    }
    // Keys still held at this point are marked stale, so they trigger nothing until seen up.
    InputStart();
    return 1;
}

int GameFrame()
{
    // Taken before PollInput. A counter also reveals an end followed by a new start: 4 becomes 6,
    // where a running flag would look unchanged.
    const uint32_t generation = Game.generation;
    PollInput();
    if (generation != Game.generation) {
        return 0;  // a close request tore this scene down
    }
    if (!AnimateObjects() || !SoundFrame()) {
        return 0;
    }
    if (Settings.bclearviewport || Settings.bclearzbuffer) {
        const uint32_t flags = (Settings.bclearviewport ? D3DCLEAR_TARGET : 0) | (Settings.bclearzbuffer ? D3DCLEAR_ZBUFFER : 0);
        if (!ClearViewport(flags)) {
            return 0;
        }
    }
    // However many ticks have passed, the camera gets one motion frame, while AnimateObjects turns
    // its models once per tick.
    if (Clock.delta20Hz != 0) {
        MotionFrame();
    }
    if (!BeginScene()) {
        return 0;
    }
    // From here a failure is only remembered, so that EndScene still closes what BeginScene
    // opened.
    int ok = DrawScene();
    if (ok && Game.hooks.guiDrawAll) {
        ok = Game.hooks.guiDrawAll();
    }
    DrawTexts();
    const int ended = EndScene();
    return ok && ended ? 1 : 0;
}

int GameFrameWithoutDrawing()
{
    if (!AnimateObjects()) {
        return 0;
    }
    if (Clock.delta20Hz != 0) {
        MotionFrame();
    }
    return 1;
}

int GameEnd()
{
    Game.generation++;
    // Input goes first, taking its hooks out before the world is freed.
    InputShutdown();
    FreeWorld();
    FreeFonts();
    if (Game.hooks.guiShutdown) {
        Game.hooks.guiShutdown();
    }
    SoundShutdown();
    return 1;
}

void RegisterGameCallbacks()
{
    SetGameCallbacks(GameStart, GameEnd);
    SetFrameCallback(GameFrame);
}
