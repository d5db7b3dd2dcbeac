// Simulation and game: the camera state every subsystem reads, the player's start pose, and the
// object transforms the world commands use.
#pragma once

#include "math/math3d.h"

struct SceneObject;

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

// ---- Object transforms --------------------------------------------------------------------
// Rotates every part of the model by angles (after the rotations its matrix holds), moves its
// modelCenter by offset and writes the result into the untransformed vertices and face normals
// themselves, then refreshes the bounds. 0 for a null object.
int PlaceObject(SceneObject* object, Vec3 offset, Vec3 angles);
