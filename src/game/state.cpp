// The camera state, the player's start pose and the reset to it.
#include "game/game.h"

#include "render/render.h"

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
