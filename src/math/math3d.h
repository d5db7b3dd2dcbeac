// Vec3 and Matrix4 with the Direct3D conventions: row vectors (p' = p x M), so a translation
// sits in the fourth row; left-handed rotations; view space +x right, +y up, +z into the screen.
#pragma once

#include <cstdint>

struct Vec3 {
    float x, y, z;
};

// Sixteen floats row by row, the D3DMATRIX layout: m[row][column], m[3][0..2] the translation.
struct Matrix4 {
    float m[4][4];
};
static_assert(sizeof(Vec3) == 12, "Vec3 is three packed floats");
static_assert(sizeof(Matrix4) == 64, "Matrix4 is sixteen packed floats");

extern const Matrix4 IdentityMatrix;

// out = a x b, formed in a temporary so out may be a or b.
void MatrixMultiply(Matrix4* out, const Matrix4* a, const Matrix4* b);

Matrix4 RotX(float angle);
Matrix4 RotY(float angle);
Matrix4 RotZ(float angle);
// RotZ(-a.z) x RotY(-a.y) x RotX(-a.x); callers apply it as M <- M x AngleRotation(a).
Matrix4 AngleRotation(Vec3 angles);
Matrix4 TranslationMatrix(float x, float y, float z);
Matrix4 ScaleMatrix(float x, float y, float z);

inline Vec3 MakeVec3(float x, float y, float z) { return Vec3{x, y, z}; }
inline Vec3 Vec3Add(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 Vec3Sub(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Vec3Scale(Vec3 a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
inline float Vec3Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Vec3Cross(Vec3 a, Vec3 b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Vec3Length(Vec3 a);
// Unit vector along a; the zero vector stays zero.
Vec3 Vec3Normalize(Vec3 a);

// p x M with w = 1, the result divided by nothing (affine use).
Vec3 TransformPoint(Vec3 p, const Matrix4* m);
// v x M with w = 0 (directions and normals under rotations).
Vec3 TransformVector(Vec3 v, const Matrix4* m);
