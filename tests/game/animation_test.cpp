// Object animation and transforms: SpinObject rebuilding the working copy from the untransformed
// one, PlaceObject writing into it, and the named models turning with the clock.
#include "game/game_fixture.h"

#include <algorithm>
#include <cmath>

using game_testing::GameTest;
using world_testing::MakePart;
using world_testing::PartShape;

namespace {

// A two-part model: a triangle and a second triangle chained as its part.
class AnimationTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        ASSERT_TRUE(StartRender());
        ASSERT_EQ(CreateObjectPool(), 1);
        PartShape shape;
        shape.positions = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
        shape.faces = {{0, 1, 2}};
        shape.normal = {1, 0, 0};
        shape.name = "ast1";
        head = MakePart(shape);
        shape.positions = {{4, 5, 6}, {-1, 0, 2}, {0, -3, 1}};
        shape.name = "ast1part";
        part = MakePart(shape);
        ASSERT_TRUE(head && part);
        ASSERT_EQ(AttachPart(head, part), 1);
    }

    SceneObject* head = nullptr;
    SceneObject* part = nullptr;
};

// p x RotZ(-rate), written out: the rotation the spinning models get per tick.
Vec3 TurnAboutZ(Vec3 p, float angle)
{
    const double c = std::cos(double(angle)), s = std::sin(double(angle));
    return MakeVec3(float(p.x * c + p.y * s), float(-p.x * s + p.y * c), p.z);
}

TEST_F(AnimationTest, SpinningRebuildsTheWorkingCopyFromTheUntransformedOne)
{
    // Angles and offset zero: the matrix stays, but the working vertices come back.
    head->vertices[1].x = 99;
    part->litVertices[2].y = 99;
    part->faceNormals[0] = MakeVec3(0, 0, 0);
    ASSERT_EQ(SpinObject(head, MakeVec3(0, 0, 0), MakeVec3(0, 0, 0)), 1);
    EXPECT_EQ(head->vertices[1].x, 0.0f);
    EXPECT_EQ(part->litVertices[2].y, -3.0f);
    EXPECT_EQ(std::memcmp(&head->matrix, &IdentityMatrix, sizeof head->matrix), 0);
    EXPECT_NEAR(Vec3Length(part->faceNormals[0]), 1.0f, 1e-6);

    // Every array of both parts follows the accumulated rotation; the base copy stays.
    for (int i = 0; i < 7; i++) {
        ASSERT_EQ(SpinObject(head, MakeVec3(0, 0, 0), MakeVec3(0, 0, 0.3f)), 1);
    }
    for (SceneObject* p : {head, part}) {
        for (int v = 0; v < p->vertexCount; v++) {
            const ObjVertex& b = p->baseVertices[v];
            const Vec3 expected = TurnAboutZ(MakeVec3(b.x, b.y, b.z), 7 * 0.3f);
            EXPECT_NEAR(p->vertices[v].x, expected.x, 1e-4);
            EXPECT_NEAR(p->vertices[v].y, expected.y, 1e-4);
            EXPECT_NEAR(p->dynVertices[v].x, expected.x, 1e-4);
            EXPECT_NEAR(p->litVertices[v].y, expected.y, 1e-4);
            const Vec3 n = TurnAboutZ(MakeVec3(b.nx, b.ny, b.nz), 7 * 0.3f);
            EXPECT_NEAR(p->vertices[v].nx, n.x, 1e-5);
            EXPECT_NEAR(p->vertices[v].ny, n.y, 1e-5);
        }
        const Vec3 n = TurnAboutZ(p->baseFaceNormals[0], 7 * 0.3f);
        EXPECT_NEAR(p->faceNormals[0].x, n.x, 1e-5);
        EXPECT_NEAR(p->faceNormals[0].y, n.y, 1e-5);
    }
    // The head's box spans both parts' turned vertices.
    float low = 1e9f, high = -1e9f;
    for (SceneObject* p : {head, part}) {
        for (int v = 0; v < p->vertexCount; v++) {
            low = std::min(low, p->vertices[v].y);
            high = std::max(high, p->vertices[v].y);
        }
    }
    EXPECT_NEAR(head->modelBox[4] - head->modelBox[1], high - low, 1e-4);
    EXPECT_EQ(SpinObject(nullptr, MakeVec3(0, 0, 0), MakeVec3(0, 0, 1)), 0);
}

TEST_F(AnimationTest, PlacingWritesIntoTheUntransformedCopyAndCompoundsWhenRepeated)
{
    // (1, 0, 0) with the identity matrix, turned by z = 0.5 and moved to (11, 22, 33).
    const Vec3 offset = Vec3Sub(MakeVec3(11, 22, 33), head->modelCenter);
    ASSERT_EQ(PlaceObject(head, offset, MakeVec3(0, 0, 0.5f)), 1);
    EXPECT_NEAR(head->baseVertices[0].x, 11 + std::cos(0.5), 1e-4);
    EXPECT_NEAR(head->baseVertices[0].y, 22 - std::sin(0.5), 1e-4);
    EXPECT_NEAR(head->baseVertices[0].z, 33, 1e-4);
    EXPECT_NEAR(head->vertices[0].x, 11.8776, 1e-4);
    EXPECT_NEAR(head->litVertices[0].y, 21.5206, 1e-4);
    EXPECT_NEAR(head->baseFaceNormals[0].x, head->faceNormals[0].x, 1e-7);
    // A second placement turns the placed vertices by the accumulated matrix (two turns) and
    // adds the moved centre again.
    const Vec3 placed = MakeVec3(head->baseVertices[0].x, head->baseVertices[0].y, head->baseVertices[0].z);
    ASSERT_EQ(PlaceObject(head, MakeVec3(0, 0, 0), MakeVec3(0, 0, 0.5f)), 1);
    const Vec3 again = Vec3Add(TurnAboutZ(placed, 1.0f), head->modelCenter);
    EXPECT_NEAR(head->baseVertices[0].x, again.x, 1e-3);
    EXPECT_NEAR(head->baseVertices[0].y, again.y, 1e-3);
    EXPECT_GT(head->radiusSq, 0.0f);
}

TEST_F(AnimationTest, NamedModelsTurnOncePerTickSinceTheLastFrame)
{
    const Vec3 base = MakeVec3(head->baseVertices[1].x, head->baseVertices[1].y, head->baseVertices[1].z);
    Clock.delta20Hz = 0;
    ASSERT_EQ(AnimateObjects(), 1);
    EXPECT_EQ(std::memcmp(&head->matrix, &IdentityMatrix, sizeof head->matrix), 0);
    // A pause of 250 ms: five ticks at once, as five frames of one tick would turn it.
    Clock.delta20Hz = 5;
    ASSERT_EQ(AnimateObjects(), 1);
    Vec3 expected = TurnAboutZ(base, 5 * 0.003f);
    EXPECT_NEAR(head->vertices[1].x, expected.x, 1e-5);
    EXPECT_NEAR(head->vertices[1].y, expected.y, 1e-5);
    Clock.delta20Hz = 1;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(AnimateObjects(), 1);
    }
    expected = TurnAboutZ(base, 10 * 0.003f);
    EXPECT_NEAR(head->vertices[1].x, expected.x, 1e-5);
    EXPECT_NEAR(head->vertices[1].y, expected.y, 1e-5);
    // The part was found through its head; a model of another name does not turn.
    std::strcpy(head->name, "rock");
    const float before = head->vertices[1].x;
    ASSERT_EQ(AnimateObjects(), 1);
    EXPECT_EQ(head->vertices[1].x, before);
}

} // namespace
