// The world commands on small scenes built in code.
#include "world_fixture.h"

#include <bit>
#include <cmath>

namespace {

using world_testing::MakePart;
using world_testing::PartShape;
using world_testing::Square;
using world_testing::WorldTest;

// Tests run command text through Run and then read the effect from the objects, lights and player
// globals, because Run also returns 1 for lines that name something unknown.
class CommandTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        ASSERT_TRUE(LoadNothing());
    }

    // A model of three parts named rock, the head made first.
    SceneObject* ThreePartModel()
    {
        PartShape shape = Square(0, 0, 1, 1);
        shape.name = "rock";
        SceneObject* head = MakePart(shape);
        for (int i = 0; i < 2; i++) {
            shape.name = "rock";
            // EXPECT rather than ASSERT, since GoogleTest's fatal assertions cannot be used in a
            // function that returns a value.
            EXPECT_EQ(AttachPart(head, MakePart(Square(float(i), 0, 2, 1))), 1);
        }
        return head;
    }

    // The head comes first, followed by the nextPart chain. A null head gives an empty vector,
    // over which a checking loop would pass without testing anything.
    std::vector<SceneObject*> Parts(SceneObject* head)
    {
        std::vector<SceneObject*> parts;
        for (SceneObject* p = head; p; p = p->nextPart) {
            parts.push_back(p);
        }
        return parts;
    }

    // Returns copies, so a light changed or added later does not show in a vector taken earlier.
    std::vector<DynamicLight> Lights()
    {
        DynamicLight* first = nullptr;
        int count = GetDynamicLights(&first);
        return std::vector<DynamicLight>(first, first + count);
    }
};

TEST_F(CommandTest, ChangeFlagSetsAndClearsOnEveryPart)
{
    SceneObject* rock = ThreePartModel();
    // Guards the loops below: with fewer parts they would still pass but prove less.
    ASSERT_EQ(Parts(rock).size(), 3u);
    // The steps share one model, so each starts from the flags the one before left. OBJECT_VISIBLE
    // has to survive the three lines with a wrong name, and only the last step clears it, through
    // a light name with the same bit.
    const struct {
        const char* line;
        uint32_t set;     // bits every part must have afterwards
        uint32_t clear;   // bits no part may have
    } steps[] = {
        {"changeflag(rock, OBJECT_NOBACKFACE, 1)", OBJECT_NOBACKFACE, 0},
        {"changeflag(rock, OBJECT_NOBACKFACE, 0)", 0, OBJECT_NOBACKFACE},
        {"changeflag(rock, OBJECT_USEMATRIX, 7)", OBJECT_USEMATRIX, 0},
        {"changeflag(rock, object_visible, 0)", OBJECT_VISIBLE, 0},    // names are case-sensitive
        {"changeflag(rock, OBJECT_NOSUCH, 0)", OBJECT_VISIBLE, 0},
        {"changeflag(nobody, OBJECT_VISIBLE, 0)", OBJECT_VISIBLE, 0},
        {"changeflag(rock, LIGHT_POINT, 0)", 0, OBJECT_VISIBLE},       // the light names share the table
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        ASSERT_EQ(Run(step.line), 1);
        for (SceneObject* p : Parts(rock)) {
            // A mask of 0 passes here by itself, so a step checks only the bits it names.
            EXPECT_EQ(p->flags & step.set, step.set);
            EXPECT_EQ(p->flags & step.clear, 0u);
        }
    }
}

TEST_F(CommandTest, ReversalFlagReversesWhateverItsArgumentAndTwiceRestores)
{
    SceneObject* rock = ThreePartModel();
    // Copied because the reversal rewrites the vertices in place.
    std::vector<ObjVertex> before(rock->vertices, rock->vertices + rock->vertexCount);
    const ObjFace face = rock->faces[0];
    const Vec3 faceNormal = rock->faceNormals[0];

    ASSERT_EQ(Run("changeflag(rock, OBJECT_REVERSENORMALS, 0)"), 1);
    for (SceneObject* p : Parts(rock)) {
        EXPECT_TRUE(p->flags & OBJECT_REVERSENORMALS);
        // The square faces -z, so its normals start at nz = -1 and must turn to +1 in both the
        // working and the base vertices.
        EXPECT_FLOAT_EQ(p->vertices[0].nz, 1.0f);
        EXPECT_FLOAT_EQ(p->baseVertices[0].nz, 1.0f);
    }
    // Exchanging b and c reverses the winding, which keeps the face consistent with its negated
    // normal.
    EXPECT_EQ(rock->faces[0].b, face.c);
    EXPECT_EQ(rock->faces[0].c, face.b);
    EXPECT_FLOAT_EQ(rock->faceNormals[0].z, -faceNormal.z);

    ASSERT_EQ(Run("changeflag(rock, OBJECT_REVERSENORMALS, 1)"), 1);
    for (SceneObject* p : Parts(rock)) {
        EXPECT_FALSE(p->flags & OBJECT_REVERSENORMALS);
    }
    // Compared byte for byte, so the second reversal must restore even the sign of a zero.
    EXPECT_EQ(std::memcmp(before.data(), rock->vertices, before.size() * sizeof(ObjVertex)), 0);
    EXPECT_EQ(rock->faces[0].b, face.b);

    // This is the third reversal, so the flag ends up set again.
    ASSERT_EQ(Run("reversenormals(rock)"), 1);
    for (SceneObject* p : Parts(rock)) {
        EXPECT_TRUE(p->flags & OBJECT_REVERSENORMALS);
    }
}

TEST_F(CommandTest, ChangeLayerTakesTheLow16Bits)
{
    SceneObject* rock = ThreePartModel();
    // 65539 is 0x10003, whose low 16 bits are 3. Below, 0xFFFE read as a signed 16-bit value is
    // -2.
    ASSERT_EQ(Run("changelayer(rock, 65539)"), 1);
    for (SceneObject* p : Parts(rock)) {
        EXPECT_EQ(p->layer, 3);
    }
    ASSERT_EQ(Run("changelayer(rock, 0xFFFE)"), 1);
    for (SceneObject* p : Parts(rock)) {
        EXPECT_EQ(p->layer, -2);
    }
}

TEST_F(CommandTest, OffsetExpressesVerticesAboutThePivot)
{
    PartShape shape = Square(4, 5, 6, 1);
    shape.name = "crate";
    SceneObject* crate = MakePart(shape);
    const LitVertex litBefore = crate->litVertices[0];
    // The pivot is worked out from modelCenter, so the numbers below hold only if it starts at the
    // square's centre.
    ASSERT_FLOAT_EQ(crate->modelCenter.x, 4.0f);
    ASSERT_EQ(Run("offset(crate, 1, 2, 3)"), 1);
    // Pivot = modelCenter + (1, 2, 3) = (5, 7, 9); the first corner was (3, 6, 6).
    EXPECT_FLOAT_EQ(crate->vertices[0].x, -2.0f);
    EXPECT_FLOAT_EQ(crate->vertices[0].y, -1.0f);
    EXPECT_FLOAT_EQ(crate->vertices[0].z, -3.0f);
    EXPECT_FLOAT_EQ(crate->baseVertices[0].z, -3.0f);
    // modelCenter.y ends as the offset's own 2, not as the pivot's 7.
    EXPECT_FLOAT_EQ(crate->modelCenter.y, 2.0f);
    EXPECT_FLOAT_EQ(crate->center.x, 0.0f);
    EXPECT_EQ(std::memcmp(&litBefore, &crate->litVertices[0], sizeof litBefore), 0) << "lit arrays stay";
}

TEST_F(CommandTest, LoadModelChoosesTheReaderByTheFirstDot)
{
    ASSERT_TRUE(StartRender());
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";
    for (const char* name : {"ROCK.OBJ", "a.b.obj", "rock.xyz", "rock"}) {
        // All the files hold the same valid triangle, so only the name can decide whether a model
        // is made. No file is written for missing.obj.
        WriteData(name, triangle);
    }
    const struct {
        const char* line;
        int made;
    } cases[] = {
        {"loadmodel(ROCK.OBJ)", 1},   // the extension compares in lower case
        {"loadmodel(rock.Obj)", 1},   // and so does the data file name
        {"loadmodel(a.b.obj)", 0},    // "b.obj" is no extension we read
        {"loadmodel(rock.xyz)", 0},
        {"loadmodel(rock)", 0},
        {"loadmodel(missing.obj)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SceneObject* first = nullptr;
        // The change in the object count is what tells success from failure, as Run gives 1 in
        // both cases.
        int before = GetSceneObjects(&first);
        ASSERT_EQ(Run(c.line), 1);
        EXPECT_EQ(GetSceneObjects(&first) - before, c.made);
    }
}

TEST_F(CommandTest, DynamicLightsAreFilledFromTheScriptAndCappedAtSixteen)
{
    // The LIGHT_NONE line comes first to show that it takes no slot: l1 must still be the first
    // light. Of the 17 that follow, l17 finds the list full.
    std::string script = "adddynamiclight(bad, LIGHT_NONE, 1, 1, 1, 0, 0, 0, 10)\n";
    for (int i = 1; i <= 17; i++) {
        script += "adddynamiclight(l" + std::to_string(i) + ", LIGHT_POINT, 0.5, 0.25, 1, 100, 200, -300, 1000)\n";
    }
    ASSERT_EQ(Run(script), 1);
    std::vector<DynamicLight> lights = Lights();
    ASSERT_EQ(lights.size(), 16u);
    EXPECT_STREQ(lights[0].record.name, "l1");
    EXPECT_STREQ(lights[15].record.name, "l16");

    const LightRecord& r = lights[0].record;
    const D3DLIGHT& d = r.d3dLight;
    EXPECT_EQ(lights[0].callback, nullptr);
    EXPECT_EQ(r.lightFlags, 1u);
    EXPECT_EQ(d.dwSize, 76u);
    EXPECT_EQ(d.dltType, D3DLIGHT_POINT);
    EXPECT_FLOAT_EQ(d.dcvColor.r, 0.5f);
    EXPECT_FLOAT_EQ(d.dcvColor.g, 0.25f);
    EXPECT_FLOAT_EQ(d.dcvColor.a, 1.0f);
    // Script lengths are scaled by 0.015: 100 becomes 1.5, -300 becomes -4.5 and the range of 1000
    // becomes 15. Colours are taken as they are.
    EXPECT_FLOAT_EQ(d.dvPosition.x, 1.5f);
    EXPECT_FLOAT_EQ(d.dvPosition.z, -4.5f);
    EXPECT_FLOAT_EQ(d.dvRange, 15.0f);
    EXPECT_FLOAT_EQ(d.dvAttenuation0, 0.0f);
    EXPECT_FLOAT_EQ(d.dvAttenuation2, 1.0f);
    EXPECT_FLOAT_EQ(d.dvFalloff, 1.0f);
    // Compared as bit patterns, so the floats must match exactly. The two patterns differ by one
    // step of the exponent, which makes theta twice phi.
    EXPECT_EQ(std::bit_cast<uint32_t>(d.dvTheta), 0x3EC90FDBu);
    EXPECT_EQ(std::bit_cast<uint32_t>(d.dvPhi), 0x3E490FDBu);
}

TEST_F(CommandTest, LightningGoesToTheFirstLightOfItsName)
{
    // Both lines add a light, but the callback is attached by looking up the name, so the second
    // line reaches the first light again and its own light stays without one.
    ASSERT_EQ(Run("addlightning(flash, LIGHT_POINT, 1, 1, 1, 0, 0, 0, 100)\n"
                  "addlightning(flash, LIGHT_POINT, 1, 1, 1, 0, 0, 0, 100)\n"),
              1);
    std::vector<DynamicLight> lights = Lights();
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].callback, LightningCallback);
    EXPECT_EQ(lights[1].callback, nullptr);
}

TEST_F(CommandTest, PlayerStartPose)
{
    // Positions take the same 0.015 scale, so 100 gives 1.5 and -200 gives -3, while angles are
    // stored unscaled. The reset comes last, once the whole start pose is known.
    ASSERT_EQ(Run("moveplayer(100, 0, -200)\nrotateplayer(0, 0.5, 0)\nresetplayer()"), 1);
    EXPECT_FLOAT_EQ(StartPos.x, 1.5f);
    EXPECT_FLOAT_EQ(StartPos.z, -3.0f);
    EXPECT_FLOAT_EQ(PlayerPos.x, 1.5f);
    EXPECT_FLOAT_EQ(PlayerPos.z, -3.0f);
    EXPECT_FLOAT_EQ(StartAngles.y, 0.5f);
    // A yaw of +0.5 turns the view to the right: forward (sin 0.5, 0, cos 0.5).
    EXPECT_NEAR(CameraForward.x, std::sin(0.5f), 1e-6);
    EXPECT_NEAR(CameraForward.z, std::cos(0.5f), 1e-6);
    EXPECT_NEAR(CameraUp.y, 1.0f, 1e-6);
}

// Derives from CommandTest for its scene setup and adds a model whose extent towards the sphere is
// known exactly.
class PlaceOnSphereTest : public CommandTest {
protected:
    // A small tetrahedron named probe centred at (5, 5, 5), z extent -0.1 to 0.1 about it.
    SceneObject* Probe()
    {
        PartShape shape;
        // On each axis the extents run from 4.9 to 5.1, so their middle is 5. Vertex 3 is the +z
        // tip, and the resting test reads it by that index.
        shape.positions = {{4.9f, 4.9f, 4.9f}, {5.1f, 4.9f, 4.9f}, {5.0f, 5.1f, 4.9f}, {5.0f, 5.0f, 5.1f}};
        shape.faces = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
        shape.name = "probe";
        return MakePart(shape);
    }
};

TEST_F(PlaceOnSphereTest, ModelRestsOnTheSurfaceWhereTheSweepHitsIt)
{
    // Eight segments: the facets lie well inside the bounding sphere of radius 1.5 in the
    // middle, where longitude and latitude pi/16 point.
    ASSERT_NE(CreateSphere("planet", "none", 8, MakeVec3(0, 0, 0), 100, 0xFFFFFFFFu), nullptr);
    SceneObject* probe = Probe();
    // The offset has to come first: with zeros it expresses the vertices about the model's own
    // centre, the point that is then placed.
    ASSERT_EQ(Run("offset(probe, 0, 0, 0)\nplaceonsphere(probe, planet, 0.19634954, 0.19634954)"), 1);
    const float lat = 0.19634954f;
    // The quarter turns added to the longitude make angles (0, 0) point along -y, which is also
    // where the next test expects the model.
    const float lon = lat + 3.0f * float(M_PI) / 2.0f;
    const Vec3 outward = MakeVec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const Vec3 c = probe->modelCenter;
    // Splits the centre into a distance along the ray and a remainder across it, which the next
    // check keeps small.
    const float along = Vec3Dot(c, outward);
    // Lifted along the facet's normal, which leans a little from the ray.
    EXPECT_LT(Vec3Length(Vec3Sub(c, Vec3Scale(outward, along))), 2e-3f) << "centre near the ray";
    // The tip lies 0.1 from the centre, so this is the distance from the sphere's centre at which
    // the tip should touch.
    const float surface = along - 0.1f;
    // The lower bound is 1.5 * 0.924 * 0.924, about 1.28. The upper bound lies below the radius of
    // 1.5, so a model left on the bounding sphere would fail.
    EXPECT_GT(surface, 1.5f * std::cos(float(M_PI) / 8) * std::cos(float(M_PI) / 8));
    EXPECT_LT(surface, 1.47f) << "lowered onto the facet";
    // The model's +z tip turns towards the centre and ends on the surface.
    const ObjVertex& tip = probe->vertices[3];
    // After placing, the vertices are world positions again, not offsets from the pivot, so they
    // can be measured directly from the sphere's centre.
    EXPECT_NEAR(Vec3Dot(MakeVec3(tip.x, tip.y, tip.z), outward), surface, 1e-4);
}

TEST_F(PlaceOnSphereTest, WithoutAHitTheModelStaysAtTheComputedPoint)
{
    // Turned inside out, the sphere shows the sweep only faces it leaves by, so nothing is hit.
    ASSERT_NE(CreateSphere("planet", "none", 8, MakeVec3(0, 0, 0), 100, 0xFFFFFFFFu), nullptr);
    SceneObject* probe = Probe();
    ASSERT_EQ(Run("reversenormals(planet)\noffset(probe, 0, 0, 0)\nplaceonsphere(probe, planet, 0, 0)"), 1);
    // Without a hit the centre keeps the bounding radius plus the model's half height of 0.1, and
    // angles (0, 0) put it at (0, -h, 0).
    const float h = std::sqrt(FindSceneObject("planet")->radiusSq) + 0.1f;
    EXPECT_NEAR(probe->modelCenter.x, 0.0f, 1e-5);
    EXPECT_NEAR(probe->modelCenter.y, -h, 1e-5);
    EXPECT_NEAR(probe->modelCenter.z, 0.0f, 1e-5);

    EXPECT_EQ(Run("placeonsphere(probe, nosuch, 0, 0)"), 1);
    EXPECT_NEAR(probe->modelCenter.y, -h, 1e-5) << "a missing sphere moves nothing";
}

} // namespace

// A name means the newest model of that name as the scene is at each statement, however often
// the script names it.
TEST_F(CommandTest, NamesFollowTheSceneFromStatementToStatement)
{
    // No b exists yet, so that line only records a failure. The second sphere takes over the name
    // a, so layer 2 goes to it and the first keeps layer 1.
    ASSERT_EQ(Run("sphere(a, none, 2, 0, 0, 0, 1, -1)\nchangelayer(a, 1)\nchangelayer(b, 9)\n"
                  "sphere(a, none, 3, 0, 0, 0, 1, -1)\nchangelayer(a, 2)\n"),
              1);
    SceneObject* newer = FindSceneObject("a");
    ASSERT_NE(newer, nullptr);
    // The scene list runs newest first, so the next object is the first sphere.
    SceneObject* older = newer->next;
    ASSERT_STREQ(older->name, "a");
    EXPECT_EQ(older->layer, 1);
    EXPECT_EQ(newer->layer, 2);
    // Attached, the newer one is a part: the older is the model again.
    SceneObject* holder = MakePart(Square(0, 0, 1, 1));
    ASSERT_EQ(Run("changeflag(a, OBJECT_ATTACHED, 1)\nchangelayer(a, 3)\n"), 1);
    EXPECT_EQ(older->layer, 3);
    EXPECT_EQ(newer->layer, 2);
    // Attached as a part by a reader, with nothing made or destroyed, it is no model either.
    ASSERT_EQ(AttachPart(holder, older), 1);
    // Both models named a are parts by now, so changelayer(a, 4) must fail and leave layer 3
    // alone. The earlier failure for b must not be remembered once a b exists.
    ASSERT_EQ(Run("changelayer(a, 4)\nsphere(b, none, 2, 0, 0, 0, 1, -1)\nchangelayer(b, 5)\n"), 1);
    EXPECT_EQ(older->layer, 3);
    EXPECT_EQ(FindSceneObject("b")->layer, 5) << "a model made after a failed lookup is found";
    const WorldFailures* f = GetWorldFailures();
    // Failures add up over the separate Run calls in the order they happened: b from the first
    // script, then a from the last. The assertion keeps failure[1] from being read before it
    // exists.
    ASSERT_GE(f->kept, 2);
    EXPECT_STREQ(f->failure[0].reason, "no model named \"b\"");
    EXPECT_STREQ(f->failure[1].reason, "no model named \"a\"");
}
