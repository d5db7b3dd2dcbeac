// Static and dynamic lighting of small parts, the dynamic light table, and lightning.
#include "world_fixture.h"

#include <cmath>
#include <cstdlib>

namespace {

using world_testing::MakePart;
using world_testing::PartShape;
using world_testing::WorldTest;

// One triangle with a vertex at the origin, normal -z, alpha 0x80 in its colours.
PartShape Triangle()
{
    PartShape shape;
    shape.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The order 0, 2, 1 winds the triangle so that (v2 - v0) x (v1 - v0) points along -z, in line
    // with the normal set below.
    shape.faces = {{0, 2, 1}};
    shape.normal = MakeVec3(0, 0, -1);
    // OBJECT_LITE is what makes a part eligible for both lighting passes; tests that need an unlit
    // part clear it from this shape.
    shape.flags = OBJECT_VISIBLE | OBJECT_LITE | OBJECT_INDEXED | OBJECT_TRIANGLELIST;
    shape.colour = 0x80123456u;
    return shape;
}

// The three attenuations weight the terms of the intensity, so {0, 1, 0} isolates the part that
// falls with distance and {1, 0, 0} the constant part. The direction stays zero, which leaves a
// spot without effect until a test sets one.
LightRecord Light(uint32_t type, Vec3 position, float range, float a0, float a1, float a2,
                  D3DCOLORVALUE colour = {1, 1, 1, 1})
{
    LightRecord r = {};
    CopyString(r.name, sizeof r.name, "light");
    // Bit 0 is the one bit that counts as on in the static pass and in the dynamic one alike.
    r.lightFlags = 1;
    r.d3dLight.dwSize = sizeof(D3DLIGHT);
    r.d3dLight.dltType = D3DLIGHTTYPE(type);
    r.d3dLight.dcvColor = colour;
    r.d3dLight.dvPosition = position;
    r.d3dLight.dvRange = range;
    r.d3dLight.dvAttenuation0 = a0;
    r.d3dLight.dvAttenuation1 = a1;
    r.d3dLight.dvAttenuation2 = a2;
    // Both angles are compared with the full angle off the spot's axis, not with half of it: up to
    // 0.2 is full light, from 0.6 on is none.
    r.d3dLight.dvTheta = 0.2f;
    r.d3dLight.dvPhi = 0.6f;
    return r;
}

class LightingTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        ASSERT_TRUE(LoadNothing());
    }

    // A draw list holding the given parts, as the drawer builds it.
    const ListNode* DrawListOf(std::initializer_list<SceneObject*> parts)
    {
        // The list lives in the fixture's members and is rebuilt by each call, so a pointer from
        // an earlier call then describes the new list. The node vector gets its final size before
        // any node is linked, since growing it later would move nodes the list points to.
        header_ = ListNode{};
        nodes_.assign(parts.size(), DrawNode{});
        // Nodes are filled from the back while each is pushed to the front, so the array runs in
        // list order, the reverse of the arguments. With two parts the first takes nodes_[1], the
        // second nodes_[0], and the second heads the list.
        size_t i = parts.size();
        for (SceneObject* p : parts) {
            nodes_[--i].object = p;
            ListPushFront(&header_, &nodes_[i]);
        }
        return &header_;
    }

    ListNode header_ = {};
    std::vector<DrawNode> nodes_;
};

// Each row lights a fresh triangle with one light and checks vertex 0. Channels round to nearest:
// 0.5 x 255 = 127.5 gives 0x80, 0.25 x 255 = 63.75 gives 0x40, and 0.75 x 255 = 191.25 gives 0xBF.
// The old RGB 0x123456 is replaced, not added to, while its alpha 0x80 is kept.
TEST_F(LightingTest, StaticIntensityFollowsTypeRangeAndFacing)
{
    const Vec3 front = MakeVec3(0, 0, -2);  // two units in front of the vertex
    const struct {
        const char* what;
        LightRecord light;
        // Added to what the light gives, or left alone when the light gives nothing; its own alpha
        // is not taken, as the row with 0xFF402010 shows.
        uint32_t ambient;
        uint32_t colour;  // of vertex 0 afterwards
    } cases[] = {
        {"directional white saturates", Light(LIGHT_DIRECTIONAL, {0, 0, 50}, 0, 0, 0, 0), 0, 0x80FFFFFF},
        {"directional colour scales", Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0, {0.5f, 0.25f, 0, 1}), 0, 0x80804000},
        // t = (16 - 4) / 16; I = 255 t; facing: w.n / |w| = 1.
        {"point in front", Light(LIGHT_POINT, front, 4, 0, 1, 0), 0, 0x80BFBFBF},
        {"point behind the face", Light(LIGHT_POINT, {0, 0, 2}, 4, 0, 1, 0), 0x00010203, 0x80010203},
        {"point beyond its range", Light(LIGHT_POINT, front, 1.99f, 1, 0, 0), 0, 0x80000000},
        // At the range limit t is 0 and only the constant attenuation is left: 0.5 x 255.
        {"parallel point at the limit", Light(LIGHT_PARALLELPOINT, front, 2, 0.5f, 1, 1), 0, 0x80808080},
        {"glspot uses range only", Light(LIGHT_GLSPOT, {0, 0, 2}, 4, 0, 1, 0), 0, 0x80BFBFBF},
        {"spot without direction", Light(LIGHT_SPOT, front, 4, 1, 0, 0), 0, 0x80000000},
        {"ambient alone", Light(LIGHT_POINT, {0, 0, 2}, 4, 1, 0, 0), 0xFF402010, 0x80402010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SceneObject* part = MakePart(Triangle());
        ASSERT_EQ(StaticLighting(part, 1, &c.light, c.ambient), 1);
        EXPECT_EQ(part->litVertices[0].color, c.colour);
        EXPECT_EQ(part->litVertices[0].specular, 0xFF000000u);
        EXPECT_EQ(part->litVertices[0].reserved, 0u);
        DestroySceneObject(part);
    }
}

TEST_F(LightingTest, SpotLightFallsOffBetweenThetaAndPhi)
{
    // Vertex at the origin; the spot sits on the normal side and points back at the surface
    // (its direction runs from the surface towards the light).
    const struct {
        // Between theta and phi the light falls linearly: at 0.3 it is (0.6 - 0.3) / (0.6 - 0.2) =
        // 0.75, and 0.75 x 255 = 191.
        float angle;      // of the vertex seen from the spot's axis
        uint32_t byte;
    } cases[] = {{0.0f, 255}, {0.1f, 255}, {0.3f, 191}, {0.7f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        // Range 100 with only constant attenuation keeps distance out of the result, so the cone
        // alone decides the byte.
        LightRecord spot = Light(LIGHT_SPOT, MakeVec3(0, 0, -2), 100, 1, 0, 0);
        // The vector from vertex to light is (0, 0, -2), so its angle to this direction is exactly
        // c.angle.
        spot.d3dLight.dvDirection = MakeVec3(std::sin(c.angle), 0, -std::cos(c.angle));
        SceneObject* part = MakePart(Triangle());
        StaticLighting(part, 1, &spot, 0);
        // One step of tolerance covers the rounding of the angle and of the final byte.
        EXPECT_NEAR(double(part->litVertices[0].color & 0xFF), double(c.byte), 1.0);
        DestroySceneObject(part);
    }
}

TEST_F(LightingTest, StaticPassSkipsLightsThatAreOffAndPartsNotLit)
{
    // The first light is full white, so if it were counted the lit parts would saturate to
    // 0xFFFFFF instead of showing the half green of the second.
    LightRecord lights[2] = {Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0), Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0)};
    lights[0].lightFlags = 2;  // only bit 0 counts as on
    lights[1].d3dLight.dcvColor = D3DCOLORVALUE{0, 0.5f, 0, 1};

    PartShape unlit = Triangle();
    unlit.flags &= ~OBJECT_LITE;
    SceneObject* dark = MakePart(unlit);
    SceneObject* lit = MakePart(Triangle());
    // A part behind a lit head is lit with it, whatever its own flags.
    SceneObject* part = MakePart(unlit);
    AttachPart(lit, part);

    SceneObject* first = nullptr;
    GetSceneObjects(&first);
    // The count is 2 although three parts were made: the attached one is not counted on its own
    // but is lit by way of its head.
    ASSERT_EQ(StaticLighting(first, 2, lights, 0), 1);
    EXPECT_EQ(dark->litVertices[0].color, 0x80123456u);
    EXPECT_EQ(lit->litVertices[0].color, 0x80008000u);
    EXPECT_EQ(part->litVertices[0].color, 0x80008000u);
}

// The material's diffuse colour scales the summed light, its ambient colour scales the world's
// ambient, and gamma multiplies the sum of both. The order matters: the blue gamma of 2 doubles
// the ambient share too.
TEST_F(LightingTest, MaterialAndGammaScaleTheChannels)
{
    ASSERT_TRUE(StartRender());
    Material m = {};
    CopyString(m.name, sizeof m.name, "tinted");
    m.d3dMaterial.dwSize = sizeof m.d3dMaterial;
    m.d3dMaterial.diffuse = D3DCOLORVALUE{0.5f, 1, 1, 1};
    m.d3dMaterial.ambient = D3DCOLORVALUE{0, 1, 0.5f, 1};
    ASSERT_EQ(RegisterMaterial(&m), 1);
    const int material = m.index;
    Settings.gammablue = 2.0f;

    LightRecord light = Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0, {0.5f, 0.5f, 0.25f, 1});
    SceneObject* part = MakePart(Triangle());
    part->materialIndex = material;
    // Before rounding the channels are 63.75, 191.5 and 223.5, which become 0x40, 0xC0 and 0xE0.
    StaticLighting(part, 1, &light, 0x00204060);
    // red 127.5 x 0.5 + 0; green 127.5 + 0x40; blue (63.75 + 0.5 x 0x60) x 2.
    EXPECT_EQ(part->litVertices[0].color, 0x8040C0E0u);
}

// The three stages share one light table, so each added light joins those before it. The draw list
// is reused as well, which works because DrawListOf is not called again in between.
TEST_F(LightingTest, DynamicPassStartsFromTheStaticColours)
{
    PartShape shape = Triangle();
    SceneObject* part = MakePart(shape);
    // A colour different from vertex 0 shows that the pass copies vertex by vertex.
    part->litVertices[1].color = 0xFF102030;
    // Set beforehand so that the first pass has something to clear; a flag that was never set
    // would prove nothing.
    part->flags |= OBJECT_DYNALITE;
    const ListNode* list = DrawListOf({part});

    // No light on: the static colours are copied and the flag cleared.
    LightRecord off = Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0);
    off.lightFlags = 0;
    ASSERT_EQ(AddDynamicLight(&off, nullptr), 1);
    ASSERT_EQ(DynamicLighting(list), 1);
    EXPECT_FALSE(part->flags & OBJECT_DYNALITE);
    EXPECT_EQ(part->dynVertices[0].color, 0x80123456u);
    EXPECT_EQ(part->dynVertices[1].color, 0xFF102030u);

    // A light that reaches the part with nothing to give still marks it.
    LightRecord dim = Light(LIGHT_PARALLELPOINT, MakeVec3(0, 0, -1), 10, 0, 0, 0);
    ASSERT_EQ(AddDynamicLight(&dim, nullptr), 1);
    ASSERT_EQ(DynamicLighting(list), 1);
    EXPECT_TRUE(part->flags & OBJECT_DYNALITE);
    EXPECT_EQ(part->dynVertices[1].color, 0xFF102030u);

    // Any bit of lightFlags is on here; the sum is added to the static bytes and saturates.
    LightRecord red = Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0, {0.5f, 0, 1, 1});
    // Bit 0 is clear here, so the static pass would skip this light. Red becomes 127.5 + 0x10,
    // rounded to 0x90, green stays 0x20, and blue, 255 + 0x30, is held at 0xFF.
    red.lightFlags = 4;
    ASSERT_EQ(AddDynamicLight(&red, nullptr), 1);
    ASSERT_EQ(DynamicLighting(list), 1);
    EXPECT_EQ(part->dynVertices[1].color, 0xFF9020FFu);
    EXPECT_EQ(part->dynVertices[1].specular, 0xFF000000u);
    EXPECT_EQ(part->litVertices[1].color, 0xFF102030u) << "the static colours stay";
}

TEST_F(LightingTest, DynamicPassLeavesPartsWithoutLiteAlone)
{
    PartShape shape = Triangle();
    shape.flags &= ~OBJECT_LITE;
    SceneObject* part = MakePart(shape);
    // A marker unlike the static colour 0x80123456, so that even a plain copy of the static
    // colours would be noticed.
    part->dynVertices[0].color = 0x11223344;
    part->flags |= OBJECT_DYNALITE;
    LightRecord light = Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0);
    AddDynamicLight(&light, nullptr);
    DynamicLighting(DrawListOf({part}));
    EXPECT_EQ(part->dynVertices[0].color, 0x11223344u);
    // Still set: a part without OBJECT_LITE is passed over before its flag is cleared, unlike a
    // lit part that no light reaches.
    EXPECT_TRUE(part->flags & OBJECT_DYNALITE);
}

// The command gives the spot no direction, and like the directionless spot in the static table it
// contributes nothing. The part is not even marked as reached.
TEST_F(LightingTest, ScriptSpotLightNeverLights)
{
    SceneObject* part = MakePart(Triangle());
    ASSERT_EQ(Run("adddynamiclight(spot, LIGHT_SPOT, 1, 1, 1, 0, 0, -100, 1000)"), 1);
    ASSERT_EQ(DynamicLighting(DrawListOf({part})), 1);
    EXPECT_FALSE(part->flags & OBJECT_DYNALITE);
    EXPECT_EQ(part->dynVertices[0].color, 0x80123456u);
}

TEST_F(LightingTest, LightTableCallbacks)
{
    // Static so that the lambda can use it without a capture, which it must not have to convert to
    // a plain function pointer. The reset keeps the count right when the test is repeated in one
    // process.
    static int calls;
    calls = 0;
    // The comma operator counts the call and then returns 0; RunLightCallbacks is still expected
    // to return 1.
    auto count = [](DynamicLight*) { return calls++, 0; };
    LightRecord a = Light(LIGHT_POINT, {}, 1, 0, 0, 0);
    ASSERT_EQ(AddDynamicLight(&a, nullptr), 1);
    ASSERT_EQ(AddDynamicLight(&a, nullptr), 1);
    EXPECT_EQ(SetLightCallback("light", count), 1);
    EXPECT_EQ(SetLightCallback("nosuch", count), 0);
    EXPECT_EQ(RunLightCallbacks(), 1);
    EXPECT_EQ(calls, 1) << "only the earlier light of a shared name";
}

TEST_F(LightingTest, LoadWorldLightsStaticallyUnlessTheScriptSaysNo)
{
    ASSERT_TRUE(StartRender());
    LightRecord sun = Light(LIGHT_DIRECTIONAL, {}, 0, 0, 0, 0, {0.5f, 0.5f, 0.5f, 1});
    // Added before the load and still there for it: loading a script does not empty the static
    // light table.
    ASSERT_EQ(AddStaticLight(&sun), 1);
    ASSERT_TRUE(LoadScript("sphere(ball, none, 4, 0, 0, 0, 10, 0x7F000000)\n"));
    SceneObject* ball = FindSceneObject("ball");
    ASSERT_NE(ball, nullptr);
    // Half the sun plus the default ambient 0x202020, alpha from the script's colour.
    EXPECT_EQ(ball->litVertices[0].color, 0x7FA0A0A0u);

    // The switch comes after the sphere and still leaves it unlit, so static lighting runs once
    // the whole script has been read, not as each object is made.
    ASSERT_TRUE(LoadScript("sphere(ball, none, 4, 0, 0, 0, 10, 0x7F000000)\nstaticlights(0)\n"));
    EXPECT_EQ(FindSceneObject("ball")->litVertices[0].color, 0x7F000000u);
    EXPECT_EQ(DynamicLightingEnabled(), 1);
    ASSERT_TRUE(LoadScript("dynamiclights(0)\n"));
    EXPECT_EQ(StaticLightingEnabled(), 1) << "every load starts with both on";
    EXPECT_EQ(DynamicLightingEnabled(), 0);
}

// The fifteen-bit draws the lightning takes from the runtime's rand.
int Draw() { return (std::rand() >> 16) & 0x7FFF; }

// Replays the random draws of one flash, as LightningCallback is to make them.
struct ExpectedFlash {
    // Each idle call uses up one draw.
    int idleCalls;       // calls before the flash starts
    float brightness;
    float elevation, azimuth;
    int steps;
    float rangeFactor;
    std::vector<float> flicker;
};

// The draws must stay in exactly this order, because every value depends on how many were taken
// before it. A draw added to, dropped from or moved within LightningCallback has to be mirrored
// here.
ExpectedFlash ReplayFlash(unsigned seed)
{
    const float unit = 1.0f / 32767.0f;
    std::srand(seed);
    ExpectedFlash e = {};
    // A flash starts when the low four bits are all set, a chance of 1 in 16 per call. The draw
    // that ends the loop belongs to the starting call, which also takes the draws down to the
    // range factor.
    while ((Draw() & 15) != 15) {
        e.idleCalls++;
    }
    e.brightness = float(Draw()) * unit;
    e.elevation = float(Draw()) * unit * 2.0f * float(M_PI);
    e.azimuth = float(Draw()) * unit * 2.0f * float(M_PI);
    // Zero is drawn again, so a flash has 1 to 7 steps, and each rejected draw still moves the
    // sequence on.
    do {
        e.steps = Draw() & 7;
    } while (e.steps == 0);
    // Lies between 0.25 and 1, so a flash can shorten the light's range but not extend it.
    e.rangeFactor = 0.25f + float(Draw()) * unit * 0.75f;
    for (int k = e.steps; k >= 1; k--) {
        e.flicker.push_back(float(Draw()) * unit);
    }
    return e;
}

TEST_F(LightingTest, LightningRunsAWholeFlashFromSeededDraws)
{
    // A lightning light starts lit with no steps left: its first call puts it out.
    DynamicLight fresh = {};
    fresh.record = Light(LIGHT_POINT, {}, 80, 0, 0, 1);
    LightningCallback(&fresh);
    EXPECT_EQ(fresh.record.lightFlags, 0u);

    // Fixes the scale so that the flash's distance of 30000 script units comes to 300 below.
    Settings.scalefactor = 0.01f;
    for (unsigned seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        const ExpectedFlash e = ReplayFlash(seed);
        DynamicLight light = {};
        light.record = Light(LIGHT_POINT, {}, 80, 0, 0, 1, {1, 1, 0.3f, 1});
        light.record.lightFlags = 0;
        // The replay has used up the sequence, so the same seed rewinds it. Nothing between here
        // and the last callback may call rand, or the two runs drift apart.
        std::srand(seed);
        for (int i = 0; i < e.idleCalls; i++) {
            ASSERT_EQ(LightningCallback(&light), 1);
            ASSERT_EQ(light.record.lightFlags, 0u) << "idle call " << i;
        }
        LightningCallback(&light);
        // A reference, so the checks in the loop below see what each later call writes.
        const D3DLIGHT& d = light.record.d3dLight;
        ASSERT_EQ(light.record.lightFlags, 1u);
        EXPECT_NEAR(d.dcvColor.r, e.brightness, 1e-6);
        EXPECT_EQ(d.dcvColor.g, d.dcvColor.r);
        EXPECT_FLOAT_EQ(d.dcvColor.b, 0.3f);
        EXPECT_EQ(d.dcvColor.a, 0.0f);
        const float h = 300.0f;  // 30000 script units
        EXPECT_NEAR(d.dvPosition.x, h * std::cos(e.azimuth) * std::cos(e.elevation), 1e-2);
        EXPECT_NEAR(d.dvPosition.y, h * std::sin(e.azimuth) * std::cos(e.elevation), 1e-2);
        EXPECT_NEAR(d.dvPosition.z, h * std::sin(e.elevation), 1e-2);
        EXPECT_EQ(light.record.flashSteps, e.steps);
        EXPECT_FLOAT_EQ(light.record.savedRange, 80.0f);
        EXPECT_NEAR(d.dvRange, 80.0f * e.rangeFactor, 1e-3);

        // One call per step. With 3 steps the first two keep the shortened range, the third
        // restores 80 while the light is still on, and a further call puts it out.
        for (size_t k = 0; k < e.flicker.size(); k++) {
            LightningCallback(&light);
            EXPECT_EQ(light.record.lightFlags, 1u);
            EXPECT_NEAR(d.dcvColor.r, e.flicker[k], 1e-6);
            EXPECT_EQ(d.dcvColor.g, d.dcvColor.r);
            const bool last = k + 1 == e.flicker.size();
            EXPECT_NEAR(d.dvRange, last ? 80.0f : 80.0f * e.rangeFactor, 1e-3);
        }
        LightningCallback(&light);
        EXPECT_EQ(light.record.lightFlags, 0u) << "the flash ends after its steps";
        EXPECT_EQ(light.record.flashSteps, 0);
    }
}

} // namespace
