/*
 * Builds 4x4 rotation, translation and scale matrices, multiplies them, and carries points and
 * vectors through them. Points and vectors multiply from the left as rows, so in a product a x b
 * the effect of a comes first. AngleRotation chains the three axis rotations through
 * MatrixMultiply, while translation and scale start from a copy of IdentityMatrix. No function
 * here keeps state between calls.
 */
#include "math/math3d.h"

#include <cmath>

const Matrix4 IdentityMatrix = {{
    {1, 0, 0, 0},
    {0, 1, 0, 0},
    {0, 0, 1, 0},
    {0, 0, 0, 1},
}};

void MatrixMultiply(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    Matrix4 t;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            t.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] +
                        a->m[r][2] * b->m[2][c] + a->m[r][3] * b->m[3][c];
        }
    }
    *out = t;
}

Matrix4 RotX(float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    // A positive angle turns +y towards +z: at 90 degrees (0, 1, 0) picks the second row and
    // becomes (0, 0, 1).
    return Matrix4{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
}

Matrix4 RotY(float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    return Matrix4{{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
}

Matrix4 RotZ(float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    return Matrix4{{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

Matrix4 AngleRotation(Vec3 a)
{
    Matrix4 z = RotZ(-a.z), y = RotY(-a.y), x = RotX(-a.x), m;
    MatrixMultiply(&m, &z, &y);
    // m is input and output at once, which relies on MatrixMultiply writing out after its last
    // read.
    MatrixMultiply(&m, &m, &x);
    return m;
}

Matrix4 TranslationMatrix(float x, float y, float z)
{
    Matrix4 m = IdentityMatrix;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

Matrix4 ScaleMatrix(float x, float y, float z)
{
    Matrix4 m = IdentityMatrix;
    m.m[0][0] = x;
    m.m[1][1] = y;
    m.m[2][2] = z;
    return m;
}

float Vec3Length(Vec3 a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

Vec3 Vec3Normalize(Vec3 a)
{
    float len = Vec3Length(a);
    return len > 0 ? Vec3Scale(a, 1.0f / len) : a;
}

Vec3 TransformPoint(Vec3 p, const Matrix4* m)
{
    return Vec3{p.x * m->m[0][0] + p.y * m->m[1][0] + p.z * m->m[2][0] + m->m[3][0],
                p.x * m->m[0][1] + p.y * m->m[1][1] + p.z * m->m[2][1] + m->m[3][1],
                p.x * m->m[0][2] + p.y * m->m[1][2] + p.z * m->m[2][2] + m->m[3][2]};
}

Vec3 TransformVector(Vec3 v, const Matrix4* m)
{
    return Vec3{v.x * m->m[0][0] + v.y * m->m[1][0] + v.z * m->m[2][0],
                v.x * m->m[0][1] + v.y * m->m[1][1] + v.z * m->m[2][1],
                v.x * m->m[0][2] + v.y * m->m[1][2] + v.z * m->m[2][2]};
}
