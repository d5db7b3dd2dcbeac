// Generated geometry: sphere meshes, height maps and the backdrop.
#include "world_fixture.h"

#include "scene/scene_local.h"

#include <cmath>

namespace {

using world_testing::MakeBmp;
using world_testing::WorldTest;

class GeometryTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        ASSERT_TRUE(LoadNothing());
    }

    // A sphere mesh built into a fresh record, as the generators build it.
    SceneObject* Mesh(int segments, Vec3 centre, float radius, uint32_t colour = 0xFF336699u)
    {
        SceneObject* o = NewSceneObject();
        EXPECT_NE(o, nullptr);
        if (o && !BuildSphereMesh("mesh", segments, centre, radius, colour, o)) {
            return nullptr;
        }
        return o;
    }
};

float Distance(const ObjVertex& v, Vec3 c)
{
    return Vec3Length(Vec3Sub(MakeVec3(v.x, v.y, v.z), c));
}

TEST_F(GeometryTest, SegmentsDecideTheCountsWithinTheVertexLimit)
{
    const struct {
        const char* segments;
        int vertices;  // 0: the command makes no geometry
        int faces;
    } cases[] = {
        {"2", 15, 16}, {"2.9", 15, 16}, {"3", 28, 36}, {"180", 65341, 129600},
        {"181", 0, 0}, {"1", 0, 0}, {"0", 0, 0}, {"-4", 0, 0}, {"1e10", 0, 0}, {"many", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segments);
        FreeWorld();
        ASSERT_TRUE(LoadScript(std::string("sphere(ball, none, ") + c.segments + ", 0, 0, 0, 10, 0)\n"));
        SceneObject* ball = FindSceneObject("ball");
        if (c.vertices == 0) {
            EXPECT_EQ(ball, nullptr);
            continue;
        }
        ASSERT_NE(ball, nullptr);
        EXPECT_EQ(ball->vertexCount, c.vertices);
        EXPECT_EQ(ball->faceCount, c.faces);
    }
}

TEST_F(GeometryTest, SphereMeshLiesOnItsSphereWithPolesSeamAndOutwardFaces)
{
    const int n = 4;
    const Vec3 centre = MakeVec3(100, -20, 40);
    SceneObject* o = Mesh(n, centre, 50);
    ASSERT_NE(o, nullptr);
    const float s = Settings.scalefactor;
    const Vec3 c = Vec3Scale(centre, s);
    const int w = 2 * n + 1;

    EXPECT_EQ(o->flags, 0x23Bu);
    EXPECT_STREQ(o->name, "mesh");
    EXPECT_EQ(std::memcmp(&o->matrix, &IdentityMatrix, sizeof o->matrix), 0);
    EXPECT_FLOAT_EQ(o->modelCenter.x, c.x);
    EXPECT_NEAR(std::sqrt(o->radiusSq), 50 * s, 1e-5);
    for (int i = 0; i <= n; i++) {
        for (int j = 0; j < w; j++) {
            const ObjVertex& v = o->vertices[i * w + j];
            ASSERT_NEAR(Distance(v, c), 50 * s, 1e-5);
            ASSERT_NEAR(Vec3Length(MakeVec3(v.nx, v.ny, v.nz)), 1.0f, 1e-5);
            ASSERT_FLOAT_EQ(v.tu, float(j) / (2 * n));
            ASSERT_FLOAT_EQ(v.tv, float(i) / n);
            const LitVertex& lit = o->litVertices[i * w + j];
            ASSERT_EQ(lit.color, 0xFF336699u);
            ASSERT_EQ(lit.specular, 0xFF000000u);
            ASSERT_FLOAT_EQ(lit.x, v.x);
        }
        // Column 0 and column 2n meet at the texture seam.
        EXPECT_NEAR(o->vertices[i * w].x, o->vertices[i * w + 2 * n].x, 1e-5);
        EXPECT_NEAR(o->vertices[i * w].y, o->vertices[i * w + 2 * n].y, 1e-5);
    }
    EXPECT_NEAR(o->vertices[3].z, c.z + 50 * s, 1e-5) << "row 0 is the +z pole";
    EXPECT_NEAR(o->vertices[n * w + 3].z, c.z - 50 * s, 1e-5) << "row n the -z pole";
    EXPECT_EQ(o->faces[0].a, 0);
    EXPECT_EQ(o->faces[0].b, w);
    EXPECT_EQ(o->faces[0].c, 1);
    for (int f = 0; f < o->faceCount; f++) {
        const ObjFace& face = o->faces[f];
        const ObjVertex& a = o->vertices[face.a];
        const Vec3 out = Vec3Sub(MakeVec3(a.x, a.y, a.z), c);
        const Vec3 fn = o->faceNormals[f];
        // Faces touching a pole have one corner twice; all others face outwards.
        if (Vec3Length(fn) > 0.5f) {
            ASSERT_GT(Vec3Dot(fn, out), 0.0f) << "face " << f;
        }
    }
}

TEST_F(GeometryTest, HeightMapOfFullWhiteDoublesTheRadius)
{
    WriteData("rock_height.bmp", MakeBmp(16, 8, 8, [](int, int) { return 255; }));
    SceneObject* o = Mesh(6, MakeVec3(0, 0, 0), 100);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(ApplyHeightMap(o, "rock", 6, 100, 1.0f), 1);
    const float r = 100 * Settings.scalefactor;
    for (int i = 0; i < o->vertexCount; i++) {
        ASSERT_NEAR(Distance(o->vertices[i], MakeVec3(0, 0, 0)), 2 * r, 1e-4) << i;
        ASSERT_NEAR(Distance(o->baseVertices[i], MakeVec3(0, 0, 0)), 2 * r, 1e-4);
        ASSERT_FLOAT_EQ(o->litVertices[i].x, o->vertices[i].x);
        ASSERT_FLOAT_EQ(o->dynVertices[i].z, o->vertices[i].z);
    }
    EXPECT_NEAR(o->box[3], 2 * r, 1e-4) << "bounds follow";
    EXPECT_NEAR(o->modelBox[3], 2 * r, 1e-4);
}

TEST_F(GeometryTest, HeightMapPolesAndSeamAreEvened)
{
    // Heights vary along every row; stored row 0 (the picture's bottom row) maps to the +z pole.
    const int mapW = 9, mapH = 5;
    WriteData("bumps_height.bmp", MakeBmp(mapW, mapH, 8, [](int x, int y) { return x * 20 + y * 3; }));
    const int n = 4, w = 2 * n + 1;
    SceneObject* o = Mesh(n, MakeVec3(0, 0, 0), 100);
    ASSERT_NE(o, nullptr);
    const float r = 100 * Settings.scalefactor;
    ASSERT_EQ(ApplyHeightMap(o, "bumps", n, 100, 2.0f), 1);
    const float k = 2.0f * r / 255.0f;
    auto lift = [&](int i, int j) { return Distance(o->baseVertices[i * w + j], MakeVec3(0, 0, 0)) - r; };
    // Pole rows take their row's average: stored row 0 is picture row 4, values 12 + 20x.
    const int average = (12 * mapW + 20 * (mapW * (mapW - 1) / 2)) / mapW;
    for (int j = 0; j < w; j++) {
        EXPECT_NEAR(lift(0, j), average * k, 1e-4) << j;
    }
    // Inner rows: ends averaged; vertex column j reads map column j (2n = mapW - 1).
    for (int i = 1; i < n; i++) {
        const int mapRow = i * (mapH - 1) / n;
        const int y = mapH - 1 - mapRow;
        const int ends = ((0 * 20 + y * 3) + (8 * 20 + y * 3)) >> 1;
        EXPECT_NEAR(lift(i, 0), ends * k, 1e-4);
        EXPECT_NEAR(lift(i, 2 * n), ends * k, 1e-4);
        EXPECT_NEAR(lift(i, 3), (3 * 20 + y * 3) * k, 1e-4);
    }
}

TEST_F(GeometryTest, HeightMapMustBeEightBit)
{
    WriteData("deep_height.bmp", MakeBmp(8, 4, 24, [](int, int) { return 0x808080; }));
    SceneObject* o = Mesh(3, MakeVec3(0, 0, 0), 10);
    ASSERT_NE(o, nullptr);
    const ObjVertex before = o->vertices[5];
    EXPECT_EQ(ApplyHeightMap(o, "deep", 3, 10, 1.0f), 0);
    EXPECT_EQ(ApplyHeightMap(o, "missing", 3, 10, 1.0f), 0);
    EXPECT_EQ(std::memcmp(&before, &o->vertices[5], sizeof before), 0);
}

class TexturedGeometryTest : public GeometryTest {
protected:
    void SetUp() override
    {
        GeometryTest::SetUp();
        ASSERT_TRUE(StartRender());
    }

    void WritePicture(const std::string& name, int width = 16, int height = 8)
    {
        WriteData(name, MakeBmp(width, height, 24, [](int x, int y) { return (x * 16) << 16 | (y * 32) << 8 | 0x40; }));
    }

    int LiveObjects()
    {
        SceneObject* first = nullptr;
        return GetSceneObjects(&first);
    }
};

TEST_F(TexturedGeometryTest, SphereTakesTheAlphaMapBesideItsTexture)
{
    WritePicture("earth.bmp");
    WriteData("earth_alpha.bmp", MakeBmp(16, 8, 8, [](int x, int) { return x < 8 ? 0 : 255; }));
    ASSERT_EQ(Run("sphere(earth, earth, 4, 0, 0, 0, 10, -1)"), 1);
    SceneObject* earth = FindSceneObject("earth");
    ASSERT_NE(earth, nullptr);
    ASSERT_TRUE(TextureLevelValid(earth->texture, 0));
    EXPECT_STREQ(earth->textureName, "earth");
    EXPECT_EQ(earth->materialIndex, -1);
    EXPECT_EQ(earth->texture2, -1);
    DDSURFACEDESC desc = render_testing::LevelDesc(earth->texture);
    EXPECT_NE(desc.ddpfPixelFormat.dwRGBAlphaBitMask, 0u) << "an alpha channel from the map";

    // An alpha map that does not fit its texture fails the sphere before anything is made.
    WritePicture("moon.bmp");
    WriteData("moon_alpha.bmp", MakeBmp(4, 4, 8, [](int, int) { return 128; }));
    const int before = LiveObjects();
    ASSERT_EQ(Run("sphere(moon, moon, 4, 0, 0, 0, 10, -1)"), 1);
    EXPECT_EQ(LiveObjects(), before);

    // A missing texture is no reason to leave the sphere out.
    ASSERT_EQ(Run("sphere(bare, nosuch, 4, 0, 0, 0, 10, -1)"), 1);
    ASSERT_NE(FindSceneObject("bare"), nullptr);
    EXPECT_FALSE(TextureLevelValid(FindSceneObject("bare")->texture, 0));
}

TEST_F(TexturedGeometryTest, FailedSpheresGiveTheirTextureBack)
{
    WritePicture("earth.bmp");
    ASSERT_EQ(Run("sphere(big, earth, 181, 0, 0, 0, 10, -1)\nspherevoxel(big, earth, 1, 0, 0, 0, 10, 1, -1)"), 1);
    EXPECT_EQ(FindSceneObject("big"), nullptr);
    EXPECT_FALSE(TextureLevelValid(FindTexture("earth"), 0)) << "the last use gone, the slot is free";
}

TEST_F(TexturedGeometryTest, HeightSphereNeedsItsTextureAndAnEightBitMap)
{
    const int before = LiveObjects();
    ASSERT_EQ(Run("spherevoxel(ghost, nosuch, 4, 0, 0, 0, 100, 1, -1)"), 1);
    EXPECT_EQ(LiveObjects(), before) << "no texture, nothing made";

    WritePicture("hill.bmp");
    WriteData("hill_height.bmp", MakeBmp(16, 8, 8, [](int, int) { return 255; }));
    ASSERT_EQ(Run("spherevoxel(hill, hill, 4, 0, 0, 0, 100, 0.5, -1)"), 1);
    SceneObject* hill = FindSceneObject("hill");
    ASSERT_NE(hill, nullptr);
    EXPECT_NEAR(std::sqrt(hill->radiusSq), 1.5f + 0.75f, 1e-4) << "lifted by half the radius";
    EXPECT_EQ(hill->flags, 0x23Bu);

    // A 24-bit map: the plain sphere stays as it was built.
    WritePicture("flat.bmp");
    WritePicture("flat_height.bmp");
    ASSERT_EQ(Run("spherevoxel(flat, flat, 4, 0, 0, 0, 100, 1, -1)"), 1);
    SceneObject* flat = FindSceneObject("flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_NEAR(std::sqrt(flat->radiusSq), 1.5f, 1e-4);
}

TEST_F(TexturedGeometryTest, BackdropIsOneModelOfSixInwardFaces)
{
    const char* const suffixes[] = {"s", "e", "n", "w", "u", "d"};
    for (const char* f : suffixes) {
        WritePicture(std::string("sky") + f + ".bmp", 8, 8);
    }
    ASSERT_EQ(Run("backdrop(sky, 100)"), 1);
    SceneObject* sky = FindSceneObject("sky");
    ASSERT_NE(sky, nullptr);
    const float a = 1.5f, b = 104 * 0.015f;  // the face planes, and the overlapping edges
    int face = 0;
    for (SceneObject* p = sky; p; p = p->nextPart, face++) {
        SCOPED_TRACE(suffixes[face]);
        ASSERT_LT(face, 6);
        EXPECT_EQ(std::string(p->textureName), std::string("sky") + suffixes[face]);
        EXPECT_STREQ(p->name, "sky");
        EXPECT_EQ(p->flags & ~OBJECT_ATTACHED, 0x140111u);
        EXPECT_EQ((p->flags & OBJECT_ATTACHED) != 0, face > 0);
        EXPECT_TRUE(TextureLevelValid(p->texture, 0));
        ASSERT_EQ(p->vertexCount, 4);
        ASSERT_EQ(p->faceCount, 2);
        EXPECT_EQ(p->baseVertices, nullptr);
        ASSERT_NE(p->dynVertices, nullptr);
        const Vec3 n = p->faceNormals[0];
        EXPECT_FLOAT_EQ(Vec3Length(n), 1.0f);
        const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (int c = 0; c < 4; c++) {
            const ObjVertex& v = p->vertices[c];
            const Vec3 pos = MakeVec3(v.x, v.y, v.z);
            // Every corner lies on the plane a unit of a behind the inward normal...
            EXPECT_NEAR(Vec3Dot(pos, n), -a, 1e-5);
            // ...and reaches b along the other two axes.
            EXPECT_NEAR(Vec3Length(pos) * Vec3Length(pos), a * a + 2 * b * b, 1e-4);
            EXPECT_FLOAT_EQ(v.nx, n.x);
            EXPECT_FLOAT_EQ(v.tu, uv[c][0]);
            EXPECT_FLOAT_EQ(v.tv, uv[c][1]);
            EXPECT_EQ(p->litVertices[c].color, 0xFFFFFFFFu);
            EXPECT_EQ(p->dynVertices[c].color, 0u);
        }
    }
    EXPECT_EQ(face, 6);
    // "u" lies at z = -a: the world's up is -z.
    SceneObject* up = sky->nextPart->nextPart->nextPart->nextPart;
    EXPECT_NEAR(up->vertices[0].z, -a, 1e-6);

    // Without the "w" picture the backdrop stops after "n", leaving an empty record.
    WritePicture("cloudss.bmp", 8, 8);
    WritePicture("cloudse.bmp", 8, 8);
    WritePicture("cloudsn.bmp", 8, 8);
    const int before = LiveObjects();
    ASSERT_EQ(Run("backdrop(clouds, 100)"), 1);
    EXPECT_EQ(LiveObjects(), before + 4);
    int parts = 0;
    for (SceneObject* p = FindSceneObject("clouds"); p; p = p->nextPart) {
        parts++;
    }
    EXPECT_EQ(parts, 3);
}

TEST_F(GeometryTest, BackdropCommandDoesNothingWhenBackdropsAreOff)
{
    Settings.bbackdrop = 0;
    ASSERT_EQ(Run("backdrop(sky, 100)"), 1);
    SceneObject* first = nullptr;
    EXPECT_EQ(GetSceneObjects(&first), 0);
}

} // namespace

namespace {

// The world's memory budget, as a load counts it: geometry by what a sphere's arrays take,
// pictures by four bytes a pixel, a statement that would pass it left out with the reason.
TEST_F(TexturedGeometryTest, AStatementThatWouldPassTheBudgetIsLeftOutWithItsReason)
{
    WritePicture("sky.bmp", 512, 512);  // 1 MiB counted
    WritePicture("rock.bmp", 16, 8);
    Settings.worldmemory = 2;
    // Two spheres of 70 segments take 3.6 MiB; one fits with the small picture, not the sky.
    EXPECT_TRUE(LoadScript("sphere(a, rock, 70, 0, 0, 0, 10, -1)\n"
                           "sphere(b, rock, 70, 0, 0, 0, 10, -1)\n"
                           "spherevoxel(c, sky, 4, 0, 0, 0, 10, 1, -1)\n"
                           "sphere(d, rock, 10, 0, 0, 0, 10, -1)\n"));
    EXPECT_EQ(SphereMeshBytes(70), uint64_t(71 * 141) * 128 + 19600u * 30) << "four vertex arrays, faces, normals";
    EXPECT_NE(FindSceneObject("a"), nullptr);
    EXPECT_EQ(FindSceneObject("b"), nullptr);
    EXPECT_EQ(FindSceneObject("c"), nullptr);
    EXPECT_NE(FindSceneObject("d"), nullptr) << "what fits after a refusal is made";
    const WorldFailures* f = GetWorldFailures();
    ASSERT_EQ(f->kept, 2);
    EXPECT_EQ(f->failed, 2);
    EXPECT_STREQ(f->failure[0].reason,
                 "a sphere of 70 segments needs 1.8 MiB, more than the 0.2 MiB left of the world's memory "
                 "(worldmemory 2)");
    EXPECT_EQ(std::string(f->failure[1].reason).substr(0, 37), "sky.bmp: a 512x512 picture needs 1.0 ");
    EXPECT_FALSE(TextureLevelValid(FindTexture("sky"), 0)) << "the refused picture left no slot";

    // A limit of 0 is none; the budget holds for the load, not for what runs after it.
    Settings.worldmemory = 0;
    EXPECT_TRUE(LoadScript("sphere(a, rock, 100, 0, 0, 0, 10, -1)\nsphere(b, rock, 100, 0, 0, 0, 10, -1)\n"));
    EXPECT_NE(FindSceneObject("b"), nullptr);
    Settings.worldmemory = 1;
    EXPECT_TRUE(LoadNothing());
    ASSERT_EQ(Run("sphere(e, rock, 100, 0, 0, 0, 10, -1)\n"), 1);
    EXPECT_NE(FindSceneObject("e"), nullptr);
}

// A sphere whose picture is there but cannot be read is made untextured and told as a warning;
// a sphere meant to have no picture ("none") is told nothing.
TEST_F(TexturedGeometryTest, AnUnreadablePictureIsAWarningAMissingOneNothing)
{
    WriteData("cloud.bmp", "BM this is no picture");
    EXPECT_TRUE(LoadScript("sphere(cloud, cloud, 4, 0, 0, 0, 10, -1)\nsphere(plain, none, 4, 0, 0, 0, 10, -1)\n"));
    ASSERT_NE(FindSceneObject("cloud"), nullptr);
    const WorldFailures* f = GetWorldFailures();
    EXPECT_EQ(f->failed, 0);
    EXPECT_EQ(f->warnings, 1);
    ASSERT_EQ(f->kept, 1);
    EXPECT_EQ(f->failure[0].line, 1);
    EXPECT_EQ(std::string(f->failure[0].reason).substr(0, 35), "drawn without its texture: cloud.bm");
}

} // namespace
