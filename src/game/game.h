// Simulation and game: game start and the per-frame update, the camera state and its motion,
// input, object animation, the 3D sound listener and the demo autopilot.
#pragma once

#include "math/math3d.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// ---- Game start, frame and end ------------------------------------------------------------
// Called by the render core as the last step of the device set-up: 1, or 0 to abandon the
// scene (dialogs, fonts, render states, background, world or sound could not start).
int GameStart();
// Why the last GameStart failed, as one line naming the file (for the world's script, the line
// and the reason); "" when it did not fail.
const char* GameStartFailure();
// The display framework's per-frame callback: 1 when the frame was built and handed to
// Direct3D without error.
int GameFrame();
// What GameFrame does that moves the camera, turns the models or draws random numbers, in the
// same order, without input, sound or drawing: for runs that skip frames between the ones they
// draw. 0 when the animation failed.
int GameFrameWithoutDrawing();
// The scene's teardown; always 1.
int GameEnd();
// Hands GameStart and GameEnd to the render core and GameFrame to the display framework.
void RegisterGameCallbacks();
// Opens the quit dialog (116) over the scene.
void OpenQuitDialog();
// The last formatted frame-rate line ("Fps=59.940"); empty until the first refresh.
const char* FrameRateText();

// ---- World script -------------------------------------------------------------------------
// The whole language of a world script, ending with a row whose handler is null: the scene's
// commands, the model readers' loadmodel and the player's start pose (rotateplayer, moveplayer,
// resetplayer). Spelt "struct WorldCommand": kelvo-tool has a function of that name.
const struct WorldCommand* WorldCommands();
// LoadWorldWith and RunWorldScriptWith over WorldCommands.
int LoadWorld();
int RunWorldScript(const char* fileName);

// ---- Camera and player state --------------------------------------------------------------
// Written by the player step and the autopilot on motion frames, by ResetPlayer and by the view
// step; read by everyone during the frame. The view matrix is always T(PlayerPos) x rotation,
// so a world point p lies at distance |p + PlayerPos| from the camera.
extern Vec3 PlayerPos;      // the negated camera position
extern Vec3 PlayerMove;     // per motion frame: the requested, then the made displacement
extern Vec3 PlayerTurn;     // per motion frame: pitch, yaw and roll increments in radians
extern Vec3 CameraRight;    // the view matrix's first column
extern Vec3 CameraUp;       // its second column
extern Vec3 CameraForward;  // its third column: the viewing direction
extern Vec3 StartPos;       // the PlayerPos that ResetPlayer restores
extern Vec3 StartAngles;    // the angle triple that ResetPlayer restores
extern int DemoMode;        // the autopilot drives the camera

// StartPos <- scalefactor x p.
void SetStartPos(Vec3 p);
void SetStartAngles(Vec3 angles);
// Puts the camera at the start pose: view = T(StartPos) x AngleRotation(StartAngles).
void ResetPlayer();
// matrix <- matrix x AngleRotation(angles).
void RotateView(Matrix4* matrix, Vec3 angles);
// Adds the held and coasting controls' share of this motion frame to PlayerMove and PlayerTurn.
void UpdateMotion();
// The player's motion frame: UpdateMotion, the move along the camera axes through the
// collision sweep, PlayerMove set to the displacement made.
void PlayerStep();
// Turns the view by PlayerTurn, moves it by PlayerMove and refreshes the camera axes.
void ViewStep();
// The scene drawn from the camera.
int DrawScene();

// A motion control's press and release, in milliseconds of the tick counter; 0 is unset.
struct MotionTimer {
    uint32_t start;
    uint32_t release;
};

// The controls in the order UpdateMotion takes them.
enum MotionControl {
    MOTION_UP, MOTION_RIGHT_BUTTON, MOTION_DOWN, MOTION_LEFT, MOTION_RIGHT, MOTION_A, MOTION_Z,
    MOTION_S, MOTION_D, MOTION_W, MOTION_E, MOTION_F, MOTION_V, MOTION_CONTROL_COUNT
};

// Written by the key commands and the mouse hook, consumed by UpdateMotion.
struct MotionState {
    MotionTimer controls[MOTION_CONTROL_COUNT];
    MotionTimer boost;  // either Shift key
    int slowMode;       // Caps Lock
};
extern MotionState Motion;

// A control going down or up at time now.
void PressMotion(MotionTimer* timer, uint32_t now);
void ReleaseMotion(MotionTimer* timer, uint32_t now);

// ---- Input --------------------------------------------------------------------------------
// Starts the keyboard (DirectInput, else the key messages) and the mouse hook; 0 only when a
// hook cannot be installed.
int InputStart();
int InputShutdown();
// The window procedure's activation hooks.
int InputAcquire();
void InputUnacquire();
// First thing every frame: reads the keyboard and runs the key commands.
void PollInput();
// The key commands on the current key table; now is the frame's tick time.
void KeyActions(uint32_t now);
int KeyMessageHook(UINT message, WPARAM wParam, LPARAM lParam);
int MouseMessageHook(UINT message, WPARAM wParam, LPARAM lParam);
// The key table (256 bytes by DirectInput scan code, bit 7 down) the key commands read.
uint8_t* KeyStateTable();
// What the game calls of the shell and the dialog toolkit: the close request of a screen-saver
// run, the toolkit's start, end and drawing, and the quit dialog. The program fills them in at
// start-up (tests put their own); a null one does nothing and counts as success.
struct GameHooks {
    void (*closeRequest)();
    int (*guiStart)();
    void (*guiShutdown)();
    int (*guiDrawAll)();
    void (*openQuitDialog)();
};
void SetGameHooks(const GameHooks* hooks);

// ---- Object animation ---------------------------------------------------------------------
// Turns the fifteen named models once per 50 ms tick since the last frame; always 1.
int AnimateObjects();

// ---- Sound --------------------------------------------------------------------------------
int SoundStart();
int SoundFrame();
void SoundShutdown();

// ---- Demo autopilot -----------------------------------------------------------------------
// One motion frame of the demo flight towards and past "ep1"; 0 when there is no "ep1".
int DemoAutopilot();
// The collision sweep between two PlayerPos values; *to becomes where the camera may go.
int DemoSweep(Vec3 from, Vec3* to);
// The autopilot's state, for tests and the render tool.
struct AutopilotState {
    int phase;           // 0 aim, 1 approach, 2 turn away, 3 fly past
    float speed;
    int speedChangeTime;
    Vec3 approachStep;
    int farFlag;
    int rollAllowed;
    int rolling;
    float rollAngle;
    float rollStep;
    int rollStartTime;
    int arrivalTime;
    int side;
};
AutopilotState* GetAutopilotState();
void ResetAutopilot();
