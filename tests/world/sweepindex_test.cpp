// The indexed sweep against the plain one: for spheres, displaced spheres, placed and reversed
// ones and a soup of damaged triangles, every sweep finds the same face and the same point,
// also for segments aimed at edges and corners, where a bound that is a little short would
// show.
#include "world_fixture.h"

#include "scene/scene_local.h"

#include <bit>
#include <random>

namespace {

using world_testing::MakeBmp;
using world_testing::MakePart;
using world_testing::PartShape;
using world_testing::WorldTest;

class SweepIndexTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        ASSERT_TRUE(LoadNothing());
    }

    void TearDown() override
    {
        DropSweepIndexes();
        WorldTest::TearDown();
    }

    // Sweeps from random points round the object towards points on and in it, and along
    // lines through its corners and edges; each must come out as the plain sweep says.
    void ExpectSameHits(SceneObject* o, int sweeps, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        float reach = 0;
        for (int i = 0; i < o->vertexCount; i++) {
            const ObjVertex& v = o->vertices[i];
            reach = std::max(reach, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
        }
        int hits = 0;
        for (int k = 0; k < sweeps; k++) {
            const ObjVertex& v = o->vertices[random() % o->vertexCount];
            const ObjVertex& w = o->vertices[random() % o->vertexCount];
            const Vec3 corner = MakeVec3(v.x, v.y, v.z);
            const Vec3 onEdge = Vec3Add(corner, Vec3Scale(Vec3Sub(MakeVec3(w.x, w.y, w.z), corner), 0.5f));
            const Vec3 around = MakeVec3(unit(random), unit(random), unit(random));
            Vec3 target;
            switch (k % 4) {
            case 0: target = corner; break;
            case 1: target = onEdge; break;
            case 2: target = Vec3Scale(around, reach * 0.5f); break;
            default: target = o->modelCenter; break;
            }
            const Vec3 from = Vec3Scale(Vec3Normalize(around), reach * (1.0f + 2.0f * std::fabs(unit(random))));
            // Through the target and beyond it, or ending on it.
            const Vec3 to = k % 3 == 0 ? target : Vec3Add(target, Vec3Sub(target, from));
            SweepRecord plain = {};
            plain.start = from;
            plain.end = to;
            plain.hitFace = -1;
            SweepRecord indexed = plain;
            const int want = SweepObject(o, &plain);
            const int got = IndexedSweep(o, &indexed);
            ASSERT_EQ(got, want) << "sweep " << k;
            hits += want;
            if (want) {
                ASSERT_EQ(indexed.hitFace, plain.hitFace) << "sweep " << k;
                ASSERT_EQ(std::bit_cast<uint32_t>(indexed.hitPoint.x), std::bit_cast<uint32_t>(plain.hitPoint.x));
                ASSERT_EQ(std::bit_cast<uint32_t>(indexed.hitPoint.y), std::bit_cast<uint32_t>(plain.hitPoint.y));
                ASSERT_EQ(std::bit_cast<uint32_t>(indexed.hitPoint.z), std::bit_cast<uint32_t>(plain.hitPoint.z));
            }
        }
        EXPECT_GT(hits, sweeps / 10) << "sweeps that hit at all";
    }
};

TEST_F(SweepIndexTest, SpheresPlainDisplacedPlacedAndReversed)
{
    Settings.scalefactor = 0.015f;
    SceneObject* plain = CreateSphere("plain", "none", 40, MakeVec3(0, 0, 0), 27000, 0xFFFFFFFF);
    ASSERT_NE(plain, nullptr);
    ExpectSameHits(plain, 4000, 1);

    // Rough ground: every vertex a different height.
    std::mt19937 random(7);
    WriteData("rough_height.bmp", MakeBmp(64, 33, 8, [&](int, int) { return int(random() % 256); }));
    SceneObject* rough = CreateSphere("rough", "none", 32, MakeVec3(100, -50, 20), 2000, 0xFFFFFFFF);
    ASSERT_NE(rough, nullptr);
    ASSERT_EQ(ApplyHeightMap(rough, "rough", 32, 2000, 0.3f), 1);
    ExpectSameHits(rough, 4000, 2);

    SceneObject* placed = CreateSphere("placed", "none", 24, MakeVec3(0, 0, 0), 500, 0xFFFFFFFF);
    ASSERT_NE(placed, nullptr);
    ASSERT_EQ(PlaceObject(placed, MakeVec3(3, -2, 1), MakeVec3(0.3f, 1.1f, -0.7f)), 1);
    ExpectSameHits(placed, 3000, 3);
    ASSERT_EQ(ReverseModelNormals(placed), 1);
    DropSweepIndex(placed);
    ExpectSameHits(placed, 3000, 4);
}

TEST_F(SweepIndexTest, DamagedTriangles)
{
    // Triangles of every shape: thin, tiny, zero-area, with vertex normals at random (lying in
    // the face, opposite to it, zero) and some not finite at all.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    PartShape shape;
    for (int i = 0; i < 600; i++) {
        shape.positions.push_back(MakeVec3(unit(random) * 10, unit(random) * 10, unit(random) * 10));
    }
    for (int f = 0; f < 900; f++) {
        const uint16_t a = uint16_t(random() % 600);
        const uint16_t b = f % 7 == 0 ? a : uint16_t(random() % 600);
        shape.faces.push_back({a, b, uint16_t(random() % 600)});
    }
    SceneObject* soup = MakePart(shape);
    ASSERT_NE(soup, nullptr);
    // Faces that point past the vertices (the sweep skips them), once their normals are made.
    for (int f = 0; f < soup->faceCount; f += 11) {
        soup->faces[f].c = uint16_t(600 + f);
    }
    for (int i = 0; i < soup->vertexCount; i++) {
        ObjVertex& v = soup->vertices[i];
        switch (i % 5) {
        case 0: v.nx = v.ny = v.nz = 0; break;
        case 1: v.nx = unit(random), v.ny = unit(random), v.nz = unit(random); break;
        case 2: v.nx = INFINITY; break;
        default: break;
        }
    }
    soup->faceNormals[3] = MakeVec3(NAN, 0, 0);
    soup->faceNormals[4] = MakeVec3(0, 0, 0);
    soup->faceNormals[5] = MakeVec3(0, -INFINITY, 0);
    ExpectSameHits(soup, 4000, 5);
}

TEST_F(SweepIndexTest, AChangedObjectIsIndexedAnew)
{
    SceneObject* ball = CreateSphere("ball", "none", 16, MakeVec3(0, 0, 0), 100, 0xFFFFFFFF);
    ASSERT_NE(ball, nullptr);
    ExpectSameHits(ball, 200, 6);
    // Moved by a world command, the index goes with the old geometry.
    ASSERT_EQ(Run("offset(ball, 40, 0, 0)\nreversenormals(ball)\n"), 1);
    ExpectSameHits(ball, 200, 7);
    ASSERT_EQ(Run("changeflag(ball, OBJECT_REVERSENORMALS, 1)\n"), 1);
    ExpectSameHits(ball, 200, 8);
}

} // namespace
