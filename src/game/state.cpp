// The camera state, the player's start pose and the reset to it, and the player's motion: held
// and coasting controls ramped into per-frame moves and turns, applied through the collision
// sweep and the view matrix.
#include "game/game.h"

#include "display/display.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "scene/scene.h"

// The camera starts as the identity view until the first reset.
Vec3 PlayerPos;
Vec3 PlayerMove;
Vec3 PlayerTurn;
Vec3 CameraRight = {1.0f, 0.0f, 0.0f};
Vec3 CameraUp = {0.0f, 1.0f, 0.0f};
Vec3 CameraForward = {0.0f, 0.0f, 1.0f};
Vec3 StartPos;
Vec3 StartAngles;
int DemoMode;

namespace {

void ReadCameraAxes(const Matrix4& v)
{
    CameraRight = MakeVec3(v.m[0][0], v.m[1][0], v.m[2][0]);
    CameraUp = MakeVec3(v.m[0][1], v.m[1][1], v.m[2][1]);
    CameraForward = MakeVec3(v.m[0][2], v.m[1][2], v.m[2][2]);
}

} // namespace

void SetStartPos(Vec3 p)
{
    StartPos = Vec3Scale(p, Settings.scalefactor);
}

void SetStartAngles(Vec3 angles)
{
    StartAngles = angles;
}

void RotateView(Matrix4* matrix, Vec3 angles)
{
    Matrix4 r = AngleRotation(angles);
    MatrixMultiply(matrix, matrix, &r);
}

void ResetPlayer()
{
    PlayerPos = StartPos;
    SetViewMatrix(&IdentityMatrix);
    Matrix4 v = *GetViewMatrix();
    RotateView(&v, StartAngles);
    Matrix4 t = TranslationMatrix(StartPos.x, StartPos.y, StartPos.z);
    MatrixMultiply(&v, &t, &v);
    ReadCameraAxes(v);
    SetViewMatrix(&v);
}

// ---- Motion -------------------------------------------------------------------------------

MotionState Motion;

namespace {

// Which quantity a control drives, its sign and its gain (scalefactor x gain when scaled).
struct MotionRow {
    float Vec3::*axis;
    bool turn;    // PlayerTurn rather than PlayerMove
    float sign;
    float gain;
    bool scaled;  // gain times scalefactor
};

constexpr MotionRow MOTION_ROWS[MOTION_CONTROL_COUNT] = {
    {&Vec3::y, false, 1.0f, 8.0f, true},   // Up arrow: forward
    {&Vec3::y, false, 1.0f, 8.0f, true},   // right mouse button: forward
    {&Vec3::y, false, -1.0f, 8.0f, true},  // Down arrow
    {&Vec3::y, true, -1.0f, 0.02f, false}, // Left arrow: yaw
    {&Vec3::y, true, 1.0f, 0.02f, false},  // Right arrow
    {&Vec3::x, true, -1.0f, 0.02f, false}, // A: pitch up
    {&Vec3::x, true, 1.0f, 0.02f, false},  // Z
    {&Vec3::x, false, -1.0f, 4.0f, true},  // S: slide left
    {&Vec3::x, false, 1.0f, 4.0f, true},   // D
    {&Vec3::z, true, 1.0f, 0.02f, false},  // W: roll
    {&Vec3::z, true, -1.0f, 0.02f, false}, // E
    {&Vec3::z, false, 1.0f, 4.0f, true},   // F: rise
    {&Vec3::z, false, -1.0f, 4.0f, true},  // V
};

} // namespace

void PressMotion(MotionTimer* timer, uint32_t now)
{
    if (timer->start != 0) {
        timer->release = 0;
    }
    timer->start = now;
}

void ReleaseMotion(MotionTimer* timer, uint32_t now)
{
    if (timer->start != 0 && timer->release == 0) {
        timer->release = now;
    }
}

void UpdateMotion()
{
    if (!MainWindow || GetForegroundWindow() != MainWindow) {
        return;
    }
    const uint32_t now = Clock.tickTime;
    const float slow = Motion.slowMode ? 0.5f : 1.0f;
    const float boost = Motion.boost.start != 0 ? 20.0f : 1.0f;
    const float k = slow * boost * 3.0f * 0.003f;
    for (int i = 0; i < MOTION_CONTROL_COUNT; i++) {
        MotionTimer& t = Motion.controls[i];
        if (t.start == 0) {
            continue;
        }
        const MotionRow& row = MOTION_ROWS[i];
        const uint32_t end = t.release > t.start ? t.release : now;
        const float delta = static_cast<float>(end - t.start);
        const float gain = row.scaled ? Settings.scalefactor * row.gain : row.gain;
        Vec3& target = row.turn ? PlayerTurn : PlayerMove;
        target.*row.axis += row.sign * k * delta * gain;
        if (t.release != 0) {
            t.start += (t.release - t.start) >> 1;
            if (t.release - t.start < 2) {
                t.start = 0;
                t.release = 0;
            }
        } else {
            t.start += (now - t.start) >> 2;
        }
    }
    if (Motion.boost.release != 0) {
        Motion.boost.start = 0;
        Motion.boost.release = 0;
    }
}

void PlayerStep()
{
    const Vec3 old = PlayerPos;
    UpdateMotion();
    if (PlayerMove.x != 0.0f || PlayerMove.y != 0.0f || PlayerMove.z != 0.0f) {
        float Vec3::*const axes[3] = {&Vec3::x, &Vec3::y, &Vec3::z};
        for (float Vec3::*c : axes) {
            PlayerPos.*c = ((PlayerPos.*c - CameraRight.*c * PlayerMove.x) - CameraUp.*c * PlayerMove.z) -
                           CameraForward.*c * PlayerMove.y;
        }
        // Either way PlayerPos ends where the sweep lets the camera go.
        SweepCamera(old, &PlayerPos);
    }
    PlayerMove = Vec3Sub(PlayerPos, old);
}

void ViewStep()
{
    Matrix4 v = *GetViewMatrix();
    RotateView(&v, PlayerTurn);
    const Matrix4 t = TranslationMatrix(PlayerMove.x, PlayerMove.y, PlayerMove.z);
    MatrixMultiply(&v, &t, &v);
    ReadCameraAxes(v);
    SetViewMatrix(&v);
}

int DrawScene()
{
    const SceneCamera camera = {PlayerPos, CameraForward};
    return DrawSceneFrom(&camera);
}
