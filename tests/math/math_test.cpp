#include "math/math3d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void ExpectMatrixNear(const Matrix4& a, const Matrix4& b, float tol = 1e-6f)
{
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "row " << r << " column " << c;
        }
    }
}

const float HALF_PI = 1.57079632679f;

} // namespace

// A quarter turn of each rotation, against the rows written out by hand.
TEST(Math, QuarterTurns)
{
    ExpectMatrixNear(RotX(HALF_PI), Matrix4{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}});
    ExpectMatrixNear(RotY(HALF_PI), Matrix4{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}});
    ExpectMatrixNear(RotZ(HALF_PI), Matrix4{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});

    // Row vectors: x turned a quarter about z lands on y.
    Matrix4 z = RotZ(HALF_PI);
    Vec3 p = TransformPoint(Vec3{1, 0, 0}, &z);
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
}

TEST(Math, AngleRotationOrder)
{
    // RotZ(-c) x RotY(-b) x RotX(-a) for a = 0.3, b = 0.5, c = 0.7, multiplied out by hand.
    const double a = 0.3, b = 0.5, c = 0.7;
    const double ca = std::cos(-a), sa = std::sin(-a), cb = std::cos(-b), sb = std::sin(-b);
    const double cc = std::cos(-c), sc = std::sin(-c);
    // Z x Y
    const double zy[3][3] = {{cc * cb, sc, -cc * sb}, {-sc * cb, cc, sc * sb}, {sb, 0, cb}};
    Matrix4 want = IdentityMatrix;
    for (int r = 0; r < 3; r++) {
        want.m[r][0] = float(zy[r][0]);
        want.m[r][1] = float(zy[r][1] * ca - zy[r][2] * sa);
        want.m[r][2] = float(zy[r][1] * sa + zy[r][2] * ca);
    }
    ExpectMatrixNear(AngleRotation(Vec3{float(a), float(b), float(c)}), want, 2e-6f);

    // The order matters: the reversed product differs.
    Matrix4 x = RotX(float(-a)), y = RotY(float(-b)), zz = RotZ(float(-c)), reversed;
    MatrixMultiply(&reversed, &x, &y);
    MatrixMultiply(&reversed, &reversed, &zz);
    EXPECT_GT(std::fabs(reversed.m[0][1] - want.m[0][1]), 1e-3f);
}

TEST(Math, MultiplyMayAliasEitherInput)
{
    Matrix4 a = RotX(0.4f);
    Matrix4 t = TranslationMatrix(1, 2, 3);
    MatrixMultiply(&a, &a, &t);
    Matrix4 want;
    Matrix4 rx = RotX(0.4f);
    MatrixMultiply(&want, &rx, &t);
    ExpectMatrixNear(a, want, 0);

    Matrix4 b = RotY(0.9f);
    Matrix4 s = ScaleMatrix(2, 3, 4);
    MatrixMultiply(&b, &s, &b);
    Matrix4 ry = RotY(0.9f);
    MatrixMultiply(&want, &s, &ry);
    ExpectMatrixNear(b, want, 0);

    Matrix4 c = RotZ(0.2f);
    MatrixMultiply(&c, &c, &c); // out, a and b all one matrix
    ExpectMatrixNear(c, RotZ(0.4f), 1e-6f);
}

TEST(Math, TranslationSitsInTheFourthRow)
{
    Matrix4 t = TranslationMatrix(5, -6, 7);
    EXPECT_EQ(t.m[3][0], 5);
    EXPECT_EQ(t.m[3][1], -6);
    EXPECT_EQ(t.m[3][2], 7);
    Vec3 p = TransformPoint(Vec3{1, 1, 1}, &t);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, -5);
    EXPECT_EQ(p.z, 8);
    Vec3 v = TransformVector(Vec3{1, 1, 1}, &t);
    EXPECT_EQ(v.x, 1);
}
