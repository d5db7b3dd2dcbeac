// Scene drawing: collection, the sorted draw list, relighting and the per-part device state,
// observed in the draw list and in pictures drawn by the real device.
#include "world_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

using world_testing::MakePart;
using world_testing::PartShape;
using world_testing::Square;
using world_testing::WorldTest;

// The top byte is alpha. Pixels are compared without it, so RED is expected back as 0xFF0000.
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t GREEN = 0xFF00FF00u;
constexpr uint32_t BLUE = 0xFF0000FFu;

// Tests look at drawing in two ways: Collected reads the sorted list and works without a device,
// while DrawFrame needs StartRender first and reads one pixel of the finished picture.
class DrawTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // The pictures are checked for exact colours, which fog would blend.
        Settings.bfogenabled = 0;
        ASSERT_TRUE(LoadNothing());
        Clock.frameCount = 2;  // past the first frame: no relighting unless a test asks
    }

    // Collection and sorting alone: with every part marked to skip drawing, no device is needed.
    std::vector<SceneObject*> Collected()
    {
        EXPECT_EQ(DrawScene(), 1);
        std::vector<SceneObject*> parts;
        // The returned value is only the list's anchor, so the walk starts at its next. The nodes
        // are read after DrawScene has returned, so they must stay linked until then.
        for (const DrawNode* n = reinterpret_cast<const DrawNode*>(GetDrawList()->next); n; n = n->next) {
            parts.push_back(n->object);
        }
        return parts;
    }

    // One frame through the device; the colour at the centre of the picture.
    uint32_t DrawFrame(int* result = nullptr)
    {
        // The picture is cleared to 0 and the depth buffer reset, so nothing remains from an
        // earlier frame and a pixel of 0 means that nothing visible was drawn there.
        FillBackBuffer(0);
        EXPECT_EQ(ClearViewport(D3DCLEAR_ZBUFFER), 1);
        EXPECT_EQ(BeginScene(), 1);
        int drawn = DrawScene();
        EXPECT_EQ(EndScene(), 1);
        if (result) {
            *result = drawn;
        } else {
            EXPECT_EQ(drawn, 1);
        }
        return Pixel(16, 16);
    }

    // A square filling the view at depth z.
    SceneObject* Screen(float z, uint32_t colour, uint32_t extraFlags = 0)
    {
        // The half side is twice the depth, so at z = 2 the square reaches 4 units each way and
        // covers the picture's centre with a wide margin.
        PartShape shape = Square(0, 0, z, 2 * z, colour);
        shape.flags |= extraFlags;
        return MakePart(shape);
    }
};

TEST_F(DrawTest, ListIsSortedByLayerThenFarthestFirstWhateverTheSceneOrder)
{
    struct Placed {
        float z;
        int16_t layer;
    };
    const Placed placed[] = {{5, 0}, {10, 0}, {2, 1}, {7, 0}, {8, 1}, {3, -1}};
    // Must start in ascending order, because std::next_permutation stops after the last ordering;
    // only then are all 6! = 720 visited.
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    int permutations = 0;
    do {
        // Objects are made in the order of the permutation, so the scene must be emptied each
        // round for that order to be the scene's.
        FreeWorld();
        ASSERT_TRUE(LoadNothing());
        for (int i : order) {
            SceneObject* o = MakePart(Square(0, 0, placed[i].z, 1));
            o->flags |= OBJECT_SKIPDRAWING;
            o->layer = placed[i].layer;
        }
        std::vector<SceneObject*> list = Collected();
        ASSERT_EQ(list.size(), 6u);
        std::vector<float> zs;
        for (SceneObject* o : list) {
            // Folds layer and depth into one number: z = 3 in layer -1 gives -97, and z = 8 in
            // layer 1 gives 108. The values are small whole numbers, so exact comparison is sound.
            zs.push_back(o->center.z + 100.0f * o->layer);
        }
        // Layer -1 (3), layer 0 farthest first (10, 7, 5), layer 1 farthest first (8, 2).
        const std::vector<float> expected = {-97, 10, 7, 5, 108, 102};
        ASSERT_EQ(zs, expected) << "permutation " << permutations;
        permutations++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutations, 720);
}

TEST_F(DrawTest, NodesComeBackEveryFrame)
{
    for (int i = 0; i < 3; i++) {
        MakePart(Square(0, 0, 2.0f + i, 1))->flags |= OBJECT_SKIPDRAWING;
    }
    // More frames than the pool has nodes: each frame returns its nodes whole.
    for (int frame = 0; frame < DRAW_POOL_SIZE + 10; frame++) {
        ASSERT_EQ(DrawScene(), 1);
    }
    EXPECT_EQ(Collected().size(), 3u);
}

TEST_F(DrawTest, FrontTestAndItsSwitch)
{
    auto skip = [](SceneObject* o) { o->flags |= OBJECT_SKIPDRAWING; return o; };
    SceneObject* near = skip(MakePart(Square(0, 0, 0.4f, 1)));     // every corner 0.4 in front
    SceneObject* edge = skip(MakePart(Square(0, 0, 0.5f, 1)));     // exactly half a unit
    SceneObject* behind = skip(MakePart(Square(0, 0, -3, 1)));
    SceneObject* tilted = skip(MakePart(Square(0, 0, -3, 1)));
    // Only the lit copy is moved, so the part is collected only if the front test reads the lit
    // vertices.
    tilted->litVertices[2].z = 0.6f;                                // one lit corner in front
    SceneObject* big = NewSceneObject();                            // more than 8 vertices: its box
    // With the 0.015 scale the centre is at z = -1.05 and the radius is 1.5, so the box ends at
    // 0.45, just short of half a unit. The next sphere's centre is at -0.9, and its box ends at
    // 0.6.
    ASSERT_EQ(BuildSphereMesh("big", 3, MakeVec3(0, 0, -70), 100, 0, big), 1);  // box reaches z = 0.45
    big->flags |= OBJECT_SKIPDRAWING;
    SceneObject* bigger = NewSceneObject();
    ASSERT_EQ(BuildSphereMesh("bigger", 3, MakeVec3(0, 0, -60), 100, 0, bigger), 1);  // z = 0.6
    bigger->flags |= OBJECT_SKIPDRAWING;
    // Well in front of the camera, so only its cleared visible flag can keep it out.
    SceneObject* hidden = skip(MakePart(Square(0, 0, 4, 1)));
    hidden->flags &= ~OBJECT_VISIBLE;

    std::vector<SceneObject*> list = Collected();
    auto has = [&](SceneObject* o) { return std::find(list.begin(), list.end(), o) != list.end(); };
    EXPECT_FALSE(has(near));
    EXPECT_TRUE(has(edge));
    EXPECT_FALSE(has(behind));
    EXPECT_TRUE(has(tilted));
    EXPECT_FALSE(has(big));
    EXPECT_TRUE(has(bigger));
    EXPECT_FALSE(has(hidden));

    // Without the front test every visible part is collected, in reverse collection order:
    // the scene list runs newest first, so the list runs oldest first.
    Settings.bperframebsp = 0;
    list = Collected();
    // hidden is missing here too: the switch turns off the front test, not the visibility test.
    const std::vector<SceneObject*> all = {near, edge, behind, tilted, big, bigger};
    EXPECT_EQ(list, all);
}

TEST_F(DrawTest, PartsAreCollectedThroughTheirHeads)
{
    PartShape shape = Square(0, 0, 3, 1);
    SceneObject* head = MakePart(shape);
    SceneObject* part = MakePart(Square(0, 0, 4, 1));
    ASSERT_EQ(AttachPart(head, part), 1);
    // Only the head is hidden. Its attached part must still be reached through it, and must not be
    // listed a second time from the scene list.
    head->flags &= ~OBJECT_VISIBLE;
    head->flags |= OBJECT_SKIPDRAWING;
    part->flags |= OBJECT_SKIPDRAWING;
    std::vector<SceneObject*> list = Collected();
    ASSERT_EQ(list.size(), 1u) << "the attached part once, through its invisible head";
    EXPECT_EQ(list[0], part);
    EXPECT_FLOAT_EQ(part->distanceSq, 16.0f);
}

TEST_F(DrawTest, LodWindowIncludesBothEnds)
{
    ASSERT_TRUE(StartRender());
    SceneObject* o = Screen(2, RED, OBJECT_USESLOD);  // distanceSq 4
    const struct {
        float nearSq, farSq;
        // The square's distanceSq is 4, so the first two cases put it exactly on the far and the
        // near end, and the next two just outside them.
        bool drawn;
    } cases[] = {{1, 4, true}, {4, 9, true}, {1, 3.999f, false}, {4.001f, 9, false}, {0, 1e9f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.farSq);
        o->lodNearSq = c.nearSq;
        o->lodFarSq = c.farSq;
        EXPECT_EQ(DrawFrame(), c.drawn ? 0xFF0000u : 0u);
    }
}

TEST_F(DrawTest, WhatAPartIsDrawnFrom)
{
    ASSERT_TRUE(StartRender());
    SceneObject* o = Screen(2, RED);
    for (int i = 0; i < o->vertexCount; i++) {
        // The two arrays get different colours, so the pixel tells which one was drawn.
        o->dynVertices[i].color = GREEN;
    }
    EXPECT_EQ(DrawFrame(), 0xFF0000u) << "the static colours";
    o->flags |= OBJECT_DYNALITE;
    EXPECT_EQ(DrawFrame(), 0x00FF00u) << "the dynamic colours";

    // Without lit arrays the working vertices are drawn, lit by the device, flag or not.
    FreeWorld();
    ASSERT_TRUE(LoadNothing());
    PartShape shape = Square(0, 0, 2, 4, GREEN);
    shape.lit = false;
    SceneObject* plain = MakePart(shape);
    // The device's lighting decides this colour, so it is only compared with the second frame. It
    // must differ from plain green, which would mean that the vertex colours were used unlit.
    const uint32_t deviceLit = DrawFrame();
    plain->flags |= OBJECT_DYNALITE;
    EXPECT_EQ(DrawFrame(), deviceLit);
    EXPECT_NE(deviceLit, 0x00FF00u);
}

TEST_F(DrawTest, FlagsChooseWhetherAndHowAPartIsDrawn)
{
    ASSERT_TRUE(StartRender());
    const struct {
        const char* what;
        uint32_t clear, set;
        bool filled;  // the square's inside drawn
    } cases[] = {
        {"triangle list", 0, 0, true},
        {"no primitive type", OBJECT_TRIANGLELIST, 0, false},
        {"skip drawing", 0, OBJECT_SKIPDRAWING, false},
        {"fan over the first vertices", OBJECT_TRIANGLELIST | OBJECT_INDEXED, OBJECT_TRIANGLEFAN, true},
        {"line strip wins over the list", OBJECT_INDEXED, OBJECT_LINESTRIP, false},  // only the outline
        {"closed line strip", OBJECT_INDEXED, OBJECT_LINECLOSED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes the flags of its part, so each starts with a new scene and a new
        // square.
        FreeWorld();
        ASSERT_TRUE(LoadNothing());
        SceneObject* o = Screen(2, BLUE);
        o->flags = (o->flags & ~c.clear) | c.set;
        // Only the centre pixel is read, so a shape drawn as an outline counts as not filled.
        EXPECT_EQ(DrawFrame() == 0x0000FFu, c.filled);
    }
}

TEST_F(DrawTest, BackFacesNeedNoBackface)
{
    ASSERT_TRUE(StartRender());
    SceneObject* o = Screen(2, BLUE);
    // Exchanging two corners of each triangle reverses its winding on screen without moving any
    // vertex.
    std::swap(o->faces[0].b, o->faces[0].c);
    std::swap(o->faces[1].b, o->faces[1].c);
    EXPECT_EQ(DrawFrame(), 0u) << "counter-clockwise on screen: culled";
    o->flags |= OBJECT_NOBACKFACE;
    EXPECT_EQ(DrawFrame(), 0x0000FFu);
}

TEST_F(DrawTest, PartStatesAreSetAndRestored)
{
    ASSERT_TRUE(StartRender());
    SceneObject* o = Screen(2, RED, OBJECT_NOFILTER | OBJECT_USEMATRIX);
    o->layer = 3;
    // The square now lies at z = 3 and still reaches 4 units each way.
    o->matrix = TranslationMatrix(0, 0, 1);  // pushed one unit away, still filling the view
    DrawFrame();
    // The bias still holds the part's layer after the frame, whereas the filters, the culling mode
    // and the world matrix must be back at their usual values.
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_ZBIAS), 3u);
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREMAG), uint32_t(Settings.texturemagfilter));
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_TEXTUREMIN), uint32_t(Settings.textureminfilter));
    EXPECT_EQ(DeviceRenderState(D3DRENDERSTATE_CULLMODE), uint32_t(D3DCULL_CCW));
    EXPECT_EQ(std::memcmp(GetWorldMatrix(), &IdentityMatrix, sizeof(Matrix4)), 0);

    // 2 - 10 puts the square at z = -8, so it can vanish only if its matrix was really used.
    o->matrix = TranslationMatrix(0, 0, -10);  // behind the camera now
    EXPECT_EQ(DrawFrame(), 0u) << "drawn with its own world matrix";
}

TEST_F(DrawTest, SoftwareMipLevelFollowsDistance)
{
    ASSERT_TRUE(StartRender());
    Settings.bmipmapsoftware = 1;  // levels as separate textures, chosen here
    Settings.mipmapdistance = 100;
    // One colour per level, so the pixel names the level that was chosen.
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    int slot = SolidTexture(16, 16, colours[0]);
    ASSERT_GE(slot, 0);
    for (int level = 1; level < 4; level++) {
        ASSERT_EQ(CreateTextureLevel(slot, level, 16 >> level, 16 >> level, 32, 8, 0), slot);
        const uint32_t c = colours[level];
        ASSERT_TRUE(PaintLevel(slot, level, [c](int, int) { return 0xFF000000u | c; }));
    }
    ASSERT_EQ(TextureLevelCount(slot), 4);
    // With no mip chain in the device, the level seen can only be the one that DrawScene picked.
    ASSERT_EQ(DeviceMipChains(), 0);

    // White vertices leave the texture's colour unchanged, and the square itself stays at z = 2
    // for all the cases.
    SceneObject* o = Screen(2, 0xFFFFFFFFu);
    o->texture = slot;
    const struct {
        float centreZ;   // sets distanceSq, not the picture
        int level;
    } cases[] = {{8, 0}, {10, 1}, {16, 2}, {32, 3}, {1000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.centreZ * c.centreZ);
        o->center = MakeVec3(0, 0, c.centreZ);
        EXPECT_EQ(DrawFrame(), colours[c.level]);
    }
    Settings.bmipmapenable = 0;
    EXPECT_EQ(DrawFrame(), colours[0]) << "without mip-mapping level 0";
    o->texture = 12345;
    EXPECT_EQ(DrawFrame(), 0xFFFFFFu) << "a slot without level 0 draws untextured";
}

TEST_F(DrawTest, DynamicLightingRunsOnTheFirstFrameAndThreeTimesASecond)
{
    ASSERT_TRUE(StartRender());
    // The static colour is black, so any colour in the picture has to come from the lighting pass.
    PartShape shape = Square(0, 0, 2, 4, 0xFF000000u);
    shape.flags |= OBJECT_LITE;
    SceneObject* o = MakePart(shape);
    ASSERT_EQ(Run("adddynamiclight(lamp, LIGHT_DIRECTIONAL, 0, 0, 1, 0, 0, 0, 10)"), 1);

    EXPECT_EQ(DrawFrame(), 0u) << "frame 2 without a 3 Hz tick: no pass yet";
    Clock.frameCount = 1;
    EXPECT_EQ(DrawFrame(), 0x0000FFu);
    EXPECT_TRUE(o->flags & OBJECT_DYNALITE);

    DynamicLight* lights = nullptr;
    GetDynamicLights(&lights);
    // This writes to the live list, not to a copy, so the next lighting pass sees the new colour.
    lights[0].record.d3dLight.dcvColor = D3DCOLORVALUE{1, 0, 0, 1};
    Clock.frameCount = 2;
    Clock.delta3Hz = 0;
    EXPECT_EQ(DrawFrame(), 0x0000FFu) << "kept until the next tick";
    Clock.delta3Hz = 1;
    EXPECT_EQ(DrawFrame(), 0xFF0000u);

    ASSERT_EQ(Run("dynamiclights(0)"), 1);
    // delta3Hz is still 1, so a pass would be due now. The pixel stays red only because the script
    // has turned the passes off.
    lights[0].record.d3dLight.dcvColor = D3DCOLORVALUE{0, 1, 0, 1};
    EXPECT_EQ(DrawFrame(), 0xFF0000u) << "switched off by the script";
}

TEST_F(DrawTest, FailedDrawCallFailsTheFrame)
{
    ASSERT_TRUE(StartRender());
    // The square must be in view, so that there is a draw call for the device to refuse.
    Screen(2, RED);
    // Outside BeginScene and EndScene the device refuses every draw.
    EXPECT_EQ(DrawScene(), 0);
}

} // namespace
