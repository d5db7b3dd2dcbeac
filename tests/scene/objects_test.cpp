// Scene objects: the pool, the scene list, creation from templates, part chains, lookup,
// material registration and the static lights.
#include "models/model_tests.h"

#include <cstring>
#include <string>

namespace {

using fixtures::ModelTest;

// These tests drive the object pool, the scene list, material registration and the static lights
// through the calls a loader would make. A test typically builds a template with Triangle, passes
// it to CreateSceneObject and then reads the result back through the returned record and the
// fixture's LiveObjects, Parts and Lights. The arrays of a template move to the scene object when
// creation succeeds, so FreeTemplate is called only where creation refused or dropped the
// template.
class SceneObjects : public ModelTest {
protected:
    // A template owning a triangle at the given x offset; materialIndex -1 needs no material.
    SceneObject Triangle(const char* name, float x)
    {
        // Zeroing first leaves the links and the optional arrays, such as litVertices, null, so a
        // test adds only what it needs.
        SceneObject t = {};
        CopyString(t.name, sizeof t.name, name);
        t.vertexCount = 3;
        t.faceCount = 1;
        t.vertices = static_cast<ObjVertex*>(MemAlloc(3 * sizeof(ObjVertex)));
        t.faces = static_cast<ObjFace*>(MemAlloc(sizeof(ObjFace)));
        // The corners are (x, 0), (x + 2, 0) and (x, 2), so the triangle spans x to x + 2 and 0 to
        // 2. Vertex 1 alone has tu = 1 and vertex 2 alone has tv = 1, so after scaling each holds
        // the bare u or v factor.
        t.vertices[0] = ObjVertex{x, 0, 0, 0, 0, 0, 0, 0};
        t.vertices[1] = ObjVertex{x + 2, 0, 0, 0, 0, 0, 1, 0};
        t.vertices[2] = ObjVertex{x, 2, 0, 0, 0, 0, 0, 1};
        t.faces[0] = ObjFace{0, 1, 2};
        // Zero is a valid index for materials and texture slots, so "none" has to be written as -1
        // after the zeroing.
        t.materialIndex = -1;
        t.texture = -1;
        t.texture2 = -1;
        t.flags = OBJECT_VISIBLE;
        // Must come after the vertices and their count are set, because the bounds are computed
        // from them.
        ComputeObjectBounds(&t);
        return t;
    }
    // Releases just the two arrays Triangle allocates. Calling it after a successful creation
    // would pull the arrays from under the live object.
    static void FreeTemplate(SceneObject* t)
    {
        MemFree(t->vertices);
        MemFree(t->faces);
    }
};

TEST_F(SceneObjects, PoolRunsOutAtItsSizeAndADestroyedRecordIsReused)
{
    // A junk non-null start value, never dereferenced, shows that an empty scene writes null
    // instead of leaving the pointer alone.
    SceneObject* first = reinterpret_cast<SceneObject*>(1);
    EXPECT_EQ(GetSceneObjects(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(GetSceneObjects(nullptr), -1);

    SceneObject* some = nullptr;
    for (int i = 0; i < SCENE_POOL_SIZE; i++) {
        SceneObject* o = NewSceneObject();
        ASSERT_NE(o, nullptr) << i;
        o->texture = o->texture2 = -1;
        if (i == 100) {
            some = o;
        }
    }
    EXPECT_EQ(NewSceneObject(), nullptr);
    EXPECT_EQ(LiveObjects(), SCENE_POOL_SIZE);

    // The refused record stays live, which is why the count was still full. One vertex is enough
    // to make it destroyable, and the array goes with the record.
    EXPECT_EQ(DestroySceneObject(some), 0) << "a record without vertices is refused";
    EXPECT_EQ(DestroySceneObject(nullptr), 0);
    some->vertexCount = 1;
    some->vertices = static_cast<ObjVertex*>(MemAlloc(sizeof(ObjVertex)));
    EXPECT_EQ(DestroySceneObject(some), 1);
    EXPECT_EQ(LiveObjects(), SCENE_POOL_SIZE - 1);
    // Exactly one record is free at this point, so the pool can only hand back the one just
    // destroyed, and the request after it fails again.
    SceneObject* again = NewSceneObject();
    EXPECT_EQ(again, some);
    EXPECT_EQ(again->vertices, nullptr) << "records come back zeroed";
    EXPECT_EQ(NewSceneObject(), nullptr);

    SceneObject* head = nullptr;
    GetSceneObjects(&head);
    EXPECT_EQ(head, again) << "new records go to the front of the scene list";
}

TEST_F(SceneObjects, LookupIsNewestFirstAndNeverFindsAttachedParts)
{
    SceneObject t1 = Triangle("rock", 0), t2 = Triangle("rock", 10), t3 = Triangle("part", 20);
    SceneObject* older = CreateSceneObject(nullptr, &t1);
    SceneObject* newer = CreateSceneObject(nullptr, &t2);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    EXPECT_NE(older, newer);
    EXPECT_EQ(FindSceneObject("rock"), newer);
    EXPECT_EQ(FindSceneObject("Rock"), nullptr) << "names compare case-sensitively";
    // Attaching returns the head, not the new part. The part still takes a pool record, hence
    // three live objects although lookup cannot see it.
    EXPECT_EQ(CreateSceneObject(older, &t3), older);
    EXPECT_EQ(FindSceneObject("part"), nullptr);
    EXPECT_EQ(LiveObjects(), 3);
}

TEST_F(SceneObjects, PartsHangBehindTheHeadInReverseOrderWithTheChainBox)
{
    SceneObject h = Triangle("H", 0), p1 = Triangle("P1", 10), p2 = Triangle("P2", 20), p3 = Triangle("P3", -10);
    SceneObject* head = CreateSceneObject(nullptr, &h);
    ASSERT_NE(head, nullptr);
    // Each part is linked directly behind the head: H P1, then H P2 P1, then H P3 P2 P1.
    for (SceneObject* p : {&p1, &p2, &p3}) {
        ASSERT_EQ(CreateSceneObject(head, p), head);
    }
    auto parts = Parts(head);
    ASSERT_EQ(parts.size(), 4u);
    const char* order[] = {"H", "P3", "P2", "P1"};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(parts[i]->name, order[i]);
        EXPECT_EQ(bool(parts[i]->flags & OBJECT_ATTACHED), i > 0);
    }
    // x spans -10 .. 22 over the chain, y 0 .. 2.
    EXPECT_FLOAT_EQ(head->modelCenter.x, 6.0f);
    EXPECT_FLOAT_EQ(head->modelCenter.y, 1.0f);
    // The box is relative to the centre: (-10 + 22) / 2 = 6, and the half extent is 22 - 6 = 16.
    EXPECT_FLOAT_EQ(head->modelBox[0], -16.0f);
    EXPECT_FLOAT_EQ(head->modelBox[3], 16.0f);
    EXPECT_FLOAT_EQ(head->modelBox[4], 1.0f);
    EXPECT_EQ(AttachPart(nullptr, head), 0);
    EXPECT_EQ(AttachPart(head, nullptr), 0);
}

TEST_F(SceneObjects, UnknownMaterialCreatesNothingAndTheCallerKeepsTheArrays)
{
    SceneObject t = Triangle("x", 0);
    // Any index but -1 would do here if the name were known; the material is looked up by
    // materialName, and a failed lookup stops the creation.
    t.materialIndex = 0;
    CopyString(t.materialName, sizeof t.materialName, "never registered");
    EXPECT_EQ(CreateSceneObject(nullptr, &t), nullptr);
    EXPECT_EQ(LiveObjects(), 0);
    // Readable only because the failed creation left the arrays with the template.
    EXPECT_FLOAT_EQ(t.vertices[1].x, 2.0f);
    FreeTemplate(&t);
}

TEST_F(SceneObjects, FullPoolDropsAPartButReturnsItsModel)
{
    SceneObject h = Triangle("H", 0);
    SceneObject* head = CreateSceneObject(nullptr, &h);
    // Starts at 1 because the head already holds one record.
    for (int i = 1; i < SCENE_POOL_SIZE; i++) {
        ASSERT_NE(NewSceneObject(), nullptr);
    }
    SceneObject p = Triangle("P", 0);
    // The head comes back whether or not the part was attached, so the return value alone does not
    // reveal a dropped part; nextPart does.
    EXPECT_EQ(CreateSceneObject(head, &p), head);
    EXPECT_EQ(head->nextPart, nullptr);
    FreeTemplate(&p);
    SceneObject q = Triangle("Q", 0);
    EXPECT_EQ(CreateSceneObject(nullptr, &q), nullptr);
    FreeTemplate(&q);
}

TEST_F(SceneObjects, CopyKeepsTheListLinksOfTheDestination)
{
    SceneObject* a = NewSceneObject();
    SceneObject* b = NewSceneObject();
    SceneObject src = Triangle("copy", 3);
    // b was made later and sits in front of a, so a->prev is a real link that the template's null
    // links would destroy if copied.
    SceneObject* prev = a->prev;
    SceneObject* next = a->next;
    EXPECT_EQ(CopySceneObject(a, &src), 1);
    EXPECT_EQ(a->prev, prev);
    EXPECT_EQ(a->next, next);
    EXPECT_STREQ(a->name, "copy");
    // The pointer is copied, not the array, so a now holds src's arrays and the template must not
    // be freed.
    EXPECT_EQ(a->vertices, src.vertices);
    EXPECT_EQ(CopySceneObject(nullptr, &src), 0);
    EXPECT_EQ(CopySceneObject(b, nullptr), 0);
}

TEST_F(SceneObjects, MaterialsRegisterAndWriteTheirRecordBack)
{
    Material plain = {};
    CopyString(plain.name, sizeof plain.name, "PLAIN");
    plain.d3dMaterial.dwSize = sizeof(D3DMATERIAL);
    plain.d3dMaterial.diffuse = D3DCOLORVALUE{0.25f, 0.5f, 0.75f, 1.0f};
    // Values that cannot pass for results: registration has to overwrite both, and without a
    // texture name the slot becomes -1.
    plain.index = 99;
    plain.textureSlot = 99;
    EXPECT_EQ(RegisterMaterial(&plain), 1);
    EXPECT_EQ(FindMaterial("PLAIN"), plain.index);
    EXPECT_EQ(plain.textureSlot, -1);
    EXPECT_NE(plain.materialInterface, nullptr);

    Material missing = plain;
    CopyString(missing.name, sizeof missing.name, "MISSING");
    CopyString(missing.textureName, sizeof missing.textureName, "nowhere.bmp");
    // Zero here means the texture could not be loaded, not that the material was rejected: it
    // still gets its own index and a table entry.
    EXPECT_EQ(RegisterMaterial(&missing), 0);
    EXPECT_GE(missing.index, 0);
    EXPECT_NE(missing.index, plain.index);
    EXPECT_EQ(FindMaterial("MISSING"), missing.index) << "still registered";
    EXPECT_EQ(missing.textureSlot, -1);
    Material* table = nullptr;
    GetMaterials(&table);
    EXPECT_FLOAT_EQ(table[missing.index].d3dMaterial.diffuse.b, 0.75f);
    EXPECT_STREQ(table[missing.index].textureName, "nowhere.bmp");
}

TEST_F(SceneObjects, AlphaMapIsAppliedToTheMaterialsTexture)
{
    Write("glass.bmp", fixtures::SolidBmp(8, 8, 0x80C0FF));
    Write("glassa.bmp", fixtures::SolidBmp(8, 8, 0x40, 8));
    Material m = {};
    CopyString(m.name, sizeof m.name, "GLASS");
    CopyString(m.textureName, sizeof m.textureName, "glass.bmp");
    CopyString(m.alphaName, sizeof m.alphaName, "glassa.bmp");
    m.d3dMaterial.dwSize = sizeof(D3DMATERIAL);
    ASSERT_EQ(RegisterMaterial(&m), 1);
    ASSERT_GE(m.textureSlot, 0);
    // DirectDraw structures carry their own size, which has to be filled in before the call.
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(GetTextureLevelDesc(m.textureSlot, 0, &desc), 1);
    EXPECT_NE(desc.ddpfPixelFormat.dwRGBAlphaBitMask, 0u) << "a texture made to receive an alpha map";

    Material lost = m;
    CopyString(lost.name, sizeof lost.name, "LOST");
    CopyString(lost.textureName, sizeof lost.textureName, "pane.bmp");
    // The texture loads and only the alpha step fails, so unlike a missing texture this leaves a
    // valid slot behind a return value of 0.
    CopyString(lost.alphaName, sizeof lost.alphaName, "nothing.bmp");
    Write("pane.bmp", fixtures::SolidBmp(8, 8, 0x80C0FF));
    EXPECT_EQ(RegisterMaterial(&lost), 0) << "the alpha map is missing";
    EXPECT_GE(lost.textureSlot, 0) << "the texture stays";
    EXPECT_EQ(FindMaterial("LOST"), lost.index);
}

TEST_F(SceneObjects, TemplateTakesItsMaterialsTextureAndScale)
{
    // The image fills only part of its surface, so coordinates must shrink to match. On a surface
    // 128 wide, u would be 100 / 128 = 0.78125.
    Write("stone.bmp", fixtures::SolidBmp(100, 30, 0x808080));
    Material m = {};
    CopyString(m.name, sizeof m.name, "STONE");
    CopyString(m.textureName, sizeof m.textureName, "stone.bmp");
    m.d3dMaterial.dwSize = sizeof(D3DMATERIAL);
    ASSERT_EQ(RegisterMaterial(&m), 1);
    ASSERT_GE(m.textureSlot, 0);

    SceneObject t = Triangle("textured", 0);
    t.materialIndex = 0;
    CopyString(t.materialName, sizeof t.materialName, "STONE");
    // The test writes no coordinates here, so the scaled tu checked below must have been put there
    // during creation.
    t.litVertices = static_cast<LitVertex*>(MemAlloc(3 * sizeof(LitVertex)));
    SceneObject* o = CreateSceneObject(nullptr, &t);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->materialIndex, m.index);
    EXPECT_EQ(o->texture, m.textureSlot);
    EXPECT_STREQ(o->textureName, "stone.bmp");
    float u = 0, v = 0;
    ASSERT_EQ(GetTextureScale(m.textureSlot, 0, &u, &v), 1);
    EXPECT_LT(u, 1.0f) << "100 pixels on a wider surface";
    EXPECT_FLOAT_EQ(o->vertices[1].tu, u);
    EXPECT_FLOAT_EQ(o->vertices[2].tv, v);
    EXPECT_FLOAT_EQ(o->litVertices[1].tu, u);
    EXPECT_EQ(o->dynVertices, nullptr);
}

TEST_F(SceneObjects, MadeObjectsHoldNoTextureSlotTheyWereNotGiven)
{
    // Slot 0 holds a texture that others may use: destroying a fresh record, or an object made
    // from a template that left its second texture at zero, must not release it.
    Write("stone.bmp", fixtures::SolidBmp(8, 8, 0x808080));
    const int slot = LoadTextureFile("stone.bmp", 0);
    ASSERT_EQ(slot, 0);
    SceneObject* fresh = NewSceneObject();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->texture, -1);
    EXPECT_EQ(fresh->texture2, -1);
    // Without a vertex the destruction would be refused and the slot check below would prove
    // nothing.
    fresh->vertexCount = 1;
    fresh->vertices = static_cast<ObjVertex*>(MemAlloc(sizeof(ObjVertex)));
    ASSERT_EQ(DestroySceneObject(fresh), 1);
    EXPECT_TRUE(TextureLevelValid(slot, 0)) << "a fresh record released slot 0";

    SceneObject t = Triangle("zeroed", 0);
    // A template zeroed and never given -1 looks like this; creation must not read the zero as a
    // claim on slot 0.
    t.texture2 = 0;
    SceneObject* made = CreateSceneObject(nullptr, &t);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->texture, -1) << "no material, no texture";
    EXPECT_EQ(made->texture2, -1);
    ASSERT_EQ(DestroySceneObject(made), 1);
    EXPECT_TRUE(TextureLevelValid(slot, 0)) << "a made object released slot 0";
}

TEST_F(SceneObjects, StaticLightListHoldsAHundredAndTwentySevenAndAmbientIsKept)
{
    LightRecord light = {};
    light.lightFlags = 1;
    light.d3dLight.dwSize = sizeof(D3DLIGHT);
    light.d3dLight.dvAttenuation0 = 5.0f;
    for (int i = 0; i < MAX_STATIC_LIGHTS; i++) {
        ASSERT_EQ(AddStaticLight(&light), 1) << i;
    }
    EXPECT_EQ(AddStaticLight(&light), 0);
    EXPECT_EQ(Lights().size(), size_t(MAX_STATIC_LIGHTS));
    // The record left dvAttenuation1 at zero, so the 1.0 in the list was set while adding.
    EXPECT_FLOAT_EQ(Lights()[0].d3dLight.dvAttenuation1, 1.0f);
    EXPECT_EQ(SetAmbientLight(0x123456), 1);
    EXPECT_EQ(GetAmbientLight(), 0x123456u);
}

TEST_F(SceneObjects, FreeingThePoolDestroysEveryObject)
{
    SceneObject t = Triangle("a", 0), u = Triangle("b", 0);
    SceneObject* head = CreateSceneObject(nullptr, &t);
    CreateSceneObject(head, &u);
    // DestroySceneObject refuses such a record, so freeing the pool has to clear it by another
    // route.
    NewSceneObject();  // an empty record stays in the list until the pool goes
    FreeObjectPool();
    EXPECT_EQ(LiveObjects(), 0);
    EXPECT_EQ(FindSceneObject("a"), nullptr);
    // Succeeds only because the fixture's pool is gone; the second call finds this one in place
    // and is refused.
    ASSERT_EQ(CreateObjectPool(), 1);
    EXPECT_EQ(CreateObjectPool(), 0) << "one pool at a time";
}

} // namespace
