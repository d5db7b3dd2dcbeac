// The collision sweep against squares built in code.
#include "world_fixture.h"

namespace {

using world_testing::MakePart;
using world_testing::PartShape;
using world_testing::Square;
using world_testing::WorldTest;

// Each test gets its own scene from SetUp, adds walls to it and sweeps a segment through them,
// either against one object with SweepObject or against the whole scene with SweepScene and
// SweepCamera.
class CollisionTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a scene
        // that did not start.
        ASSERT_TRUE(LoadNothing());
    }

    // A square of side 2 around (0, 0) in the plane z = z0, facing -z, that collides.
    SceneObject* Wall(float z0, const char* name = "wall")
    {
        PartShape shape = Square(0, 0, z0, 1);
        // Or'ed in so that the flags Square has already set are kept.
        shape.flags |= OBJECT_COLLISION;
        shape.name = name;
        return MakePart(shape);
    }

    // Everything not set here is zero, so no object is ignored. hitFace starts at -1 because 0 is
    // a valid face index.
    static SweepRecord Segment(Vec3 start, Vec3 end)
    {
        SweepRecord r = {};
        r.start = start;
        r.end = end;
        r.hitFace = -1;
        return r;
    }
};

TEST_F(CollisionTest, SegmentsAgainstOneFace)
{
    SceneObject* wall = Wall(1);
    // In the slanted case the plane is reached at t = 2/3, shortened to 0.66, which gives x = 0.6
    // * 0.66 = 0.396 and z = -1 + 3 * 0.66 = 0.98.
    const struct {
        const char* what;
        Vec3 start, end;
        bool hit;
        Vec3 point;  // when hit
    } cases[] = {
        // t = 0.5 to the plane, shortened by 0.99.
        {"straight through", {0.3f, 0.5f, 0}, {0.3f, 0.5f, 2}, true, {0.3f, 0.5f, 0.99f}},
        {"slanted through", {0, 0.5f, -1}, {0.6f, 0.5f, 2}, true, {0.396f, 0.5f, 0.98f}},
        {"ending exactly on the plane", {0.3f, 0.5f, 0}, {0.3f, 0.5f, 1}, false, {}},
        {"from the back side", {0.3f, 0.5f, 2}, {0.3f, 0.5f, 0}, false, {}},
        {"beside the face", {3, 0.5f, 0}, {3, 0.5f, 2}, false, {}},
        {"stopping short of the plane", {0.3f, 0.5f, 0}, {0.3f, 0.5f, 0.9f}, false, {}},
        {"parallel to the plane", {-3, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, false, {}},
        {"zero length", {0.3f, 0.5f, 1}, {0.3f, 0.5f, 1}, false, {}},
        // From the plane itself, leaving by more than scalefactor: hit where it starts.
        {"leaving from the plane", {0.3f, 0.5f, 1}, {0.3f, 0.5f, 1.5f}, true, {0.3f, 0.5f, 1}},
        {"barely leaving the plane", {0.3f, 0.5f, 1}, {0.3f, 0.5f, 1.01f}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SweepRecord r = Segment(c.start, c.end);
        ASSERT_EQ(SweepObject(wall, &r), c.hit ? 1 : 0);
        if (c.hit) {
            EXPECT_EQ(r.hitObject, wall);
            EXPECT_EQ(r.hitFace, 0) << "the face holding (0.3, 0.5) comes first";
            EXPECT_NEAR(r.hitPoint.x, c.point.x, 1e-5);
            EXPECT_NEAR(r.hitPoint.y, c.point.y, 1e-5);
            EXPECT_NEAR(r.hitPoint.z, c.point.z, 1e-5);
            EXPECT_FLOAT_EQ(r.hitNormal.z, -1.0f);
            EXPECT_LT(r.facing, 0.0f);
            // facing is the dot product of the unit direction and the normal: -1 for the straight
            // case, about -0.981 for the slanted one.
            EXPECT_NEAR(r.facing, Vec3Dot(Vec3Normalize(Vec3Sub(c.end, c.start)), r.hitNormal), 1e-6);
        }
    }
}

TEST_F(CollisionTest, SceneReportsTheNewerOfOverlappingObjects)
{
    Wall(1, "older");
    // The older wall is met at t = 0.2 and this one at t = 0.6, so a nearest-hit rule would give
    // the other answer.
    SceneObject* newer = Wall(3, "newer");
    SweepRecord r = Segment({0.3f, 0.5f, 0}, {0.3f, 0.5f, 5});
    ASSERT_EQ(SweepScene(&r), 1);
    EXPECT_EQ(r.hitObject, newer) << "farther, but earlier in the scene list";

    // Built afresh because the first sweep has written its hit into the record.
    r = Segment({0.3f, 0.5f, 0}, {0.3f, 0.5f, 5});
    r.ignore = newer;
    ASSERT_EQ(SweepScene(&r), 1);
    EXPECT_STREQ(r.hitObject->name, "older");
}

TEST_F(CollisionTest, ClearedCollisionFlagLetsTheSweepPass)
{
    Wall(1);
    ASSERT_EQ(Run("changeflag(wall, OBJECT_COLLISION, 0)"), 1);
    SweepRecord r = Segment({0.3f, 0.5f, 0}, {0.3f, 0.5f, 2});
    EXPECT_EQ(SweepScene(&r), 0);
    ASSERT_EQ(Run("changeflag(wall, OBJECT_COLLISION, 1)"), 1);
    EXPECT_EQ(SweepScene(&r), 1);
}

TEST_F(CollisionTest, BoxScreenWantsTwoAxesTouchedAndTheThirdCrossed)
{
    SceneObject* wall = Wall(1);
    // Through the face, but with x and z both only crossed: the screen turns it away.
    SweepRecord r = Segment({-5, 0.5f, 0}, {5.6f, 0.5f, 2});
    // The segment passes (0.3, 0.5, 1) at t = 0.5, so the face test alone finds it; only
    // SweepScene applies the box screen.
    EXPECT_EQ(SweepObject(wall, &r), 1);
    r = Segment({-5, 0.5f, 0}, {5.6f, 0.5f, 2});
    EXPECT_EQ(SweepScene(&r), 0);
    // x and y touched, z crossed: a candidate.
    r = Segment({0.3f, 0.5f, 0}, {0.3f, 0.5f, 2});
    EXPECT_EQ(SweepScene(&r), 1);
}

TEST_F(CollisionTest, CameraSweepWorksInNegatedPositions)
{
    Wall(1);
    // Negated, this is the segment from (0.3, 0.5, 0) to (0.3, 0.5, 2). It stops at z = 0.99,
    // which comes back as -0.99 in the same argument.
    Vec3 newPos = MakeVec3(-0.3f, -0.5f, -2);
    ASSERT_EQ(SweepCamera(MakeVec3(-0.3f, -0.5f, 0), &newPos), 1);
    EXPECT_NEAR(newPos.z, -0.99f, 1e-5);
    EXPECT_NEAR(newPos.x, -0.3f, 1e-6);

    // In scene terms this ends at z = -2, on the side away from the wall.
    Vec3 away = MakeVec3(-0.3f, -0.5f, 2);
    EXPECT_EQ(SweepCamera(MakeVec3(-0.3f, -0.5f, 0), &away), 0);
    EXPECT_FLOAT_EQ(away.z, 2.0f) << "left as it was";
}

} // namespace
