// The 3DS reader: the version test, materials, meshes split by material group, lights and
// ambient colour, and chunks that lie about their sizes.
#include "model_tests.h"

#include "builders.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using fixtures::Chunks;
using fixtures::ModelTest;

// Builds 3DS files in memory with Chunks, loads them through the scratch directory and checks the
// scene they leave. A test opens and closes nested chunks, Load writes the bytes as m.3ds and runs
// Load3dsModel, and the checks read the objects, materials, lights, load summary and failure
// reason. Models come back newest first, so the last mesh or group written is models[0]. Tests
// that load several files rebuild the pool or restart the device in between, because otherwise the
// counts would include earlier cases.
constexpr uint32_t PART_FLAGS = 0x23A;

class Reader3ds : public ModelTest {
protected:
    int Load(const Chunks& file, float scale = 1.0f)
    {
        Write("m.3ds", file.data);
        return Load3dsModel("m.3ds", scale);
    }
    static const D3DMATERIAL& MaterialNamed(const char* name)
    {
        static D3DMATERIAL none = {};
        Material* table = nullptr;
        GetMaterials(&table);
        int index = FindMaterial(name);
        EXPECT_GE(index, 0) << name;
        return index >= 0 ? table[index].d3dMaterial : none;
    }
};

// Two triangles sharing vertices 1 and 2: (0 1 2) and (1 3 2).
const std::vector<Chunks::Point> QUAD = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<Chunks::Face> QUAD_FACES = {{0, 1, 2}, {1, 3, 2}};

// The expected result serves three checks: the return value, the number of models and the number
// of new materials. A refused version must therefore leave no trace of its material either.
TEST_F(Reader3ds, VersionByteDecidesWhetherTheFileIsRead)
{
    struct Case {
        uint32_t version;
        int result;
    };
    for (Case c : {Case{3, 1}, Case{2, 0}, Case{4, 0}}) {
        SCOPED_TRACE(c.version);
        Chunks f;
        f.Begin(c.version);
        f.Material("M");
        f.Mesh("box", QUAD, QUAD_FACES, {{"M", {0, 1}}});
        f.End();
        // The loop rebuilds the pool but does not restart the device that the material table
        // depends on, so the test compares the growth of the count and not the count itself.
        int materialsBefore = int(Materials().size());
        EXPECT_EQ(Load(f), c.result);
        EXPECT_EQ(Models().size(), c.result ? 1u : 0u);
        EXPECT_EQ(int(Materials().size()) - materialsBefore, c.result);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
    }
    EXPECT_EQ(Load3dsModel("absent.3ds", 1.0f), 0);
    Chunks tiny;
    // Opened and closed at once, the main chunk is just its header of six bytes, two for the id
    // and four for the length.
    tiny.Open(0x4D4D);
    tiny.Close();
    EXPECT_EQ(Load(tiny), 0) << "too short to hold the version";
}

TEST_F(Reader3ds, PointsAreScaledWithZMirroredAndFacesSwapped)
{
    Chunks f;
    f.Begin();
    f.Material("M");
    f.Mesh("m", {{100, 200, 300}, {0, 0, 0}, {100, 0, 0}}, {{0, 1, 2}}, {{"M", {0}}});
    f.End();
    // At scale 0.015 the point (100, 200, 300) becomes (1.5, 3.0, -4.5); z changes its sign as
    // well as its size.
    ASSERT_EQ(Load(f, 0.015f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    SceneObject* o = models[0];
    ASSERT_EQ(o->vertexCount, 3);
    EXPECT_FLOAT_EQ(o->vertices[0].x, 1.5f);
    EXPECT_FLOAT_EQ(o->vertices[0].y, 3.0f);
    EXPECT_FLOAT_EQ(o->vertices[0].z, -4.5f);
    // The position is kept in three arrays, and the mirrored z has to reach each of them.
    EXPECT_FLOAT_EQ(o->baseVertices[0].z, -4.5f);
    EXPECT_FLOAT_EQ(o->litVertices[0].z, -4.5f);
    EXPECT_EQ(o->litVertices[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(o->litVertices[0].specular, 0xFF000000u);
    ASSERT_EQ(o->faceCount, 1);
    // Mirroring one axis turns the winding round, so the second and third corner change places to
    // make up for it: (0 1 2) is stored as (0 2 1).
    EXPECT_EQ(o->faces[0].a, 0);
    EXPECT_EQ(o->faces[0].b, 2);
    EXPECT_EQ(o->faces[0].c, 1);
    EXPECT_EQ(o->flags, OBJECT_VISIBLE | PART_FLAGS);
    EXPECT_STREQ(o->name, "M") << "the object name is upper-cased";
    EXPECT_FLOAT_EQ(o->modelCenter.x, o->center.x);
    EXPECT_EQ(o->texture2, -1);
}

TEST_F(Reader3ds, SwappedFacesKeepTheirSideAfterTheMirror)
{
    // Clockwise in the file's x-y plane, so the file normal is -z; mirrored it is +z, and the
    // swapped face must compute exactly that.
    Chunks f;
    f.Begin();
    f.Material("M");
    f.Mesh("m", {{100, 200, 300}, {0, 0, 300}, {0, 100, 300}}, {{0, 1, 2}}, {{"M", {0}}});
    f.End();
    ASSERT_EQ(Load(f, 0.015f), 1);
    SceneObject* o = Models().at(0);
    // The loaded points are (1.5, 3), (0, 0) and (0, 1.5) at z -4.5. The stored face visits them
    // as 0, 2, 1, and the cross product of its edges has z = (-1.5)(-3) - (-1.5)(-1.5) = 2.25, so
    // the unit normal is +z. Without the swap it would be -z.
    EXPECT_NEAR(o->faceNormals[0].x, 0.0f, 1e-6);
    EXPECT_NEAR(o->faceNormals[0].y, 0.0f, 1e-6);
    EXPECT_NEAR(o->faceNormals[0].z, 1.0f, 1e-6);
    // Vertex 1 belongs to this one face, so its normal equals the face normal.
    EXPECT_NEAR(o->vertices[1].nz, 1.0f, 1e-6);
}

TEST_F(Reader3ds, TwoMaterialGroupsOverTwelveFacesMakeTwoObjects)
{
    // A strip of 14 points and 12 faces; faces 0..5 are red, 6..11 blue; point 7 is shared.
    std::vector<Chunks::Point> points;
    for (int i = 0; i < 14; i++) {
        // The integer division is meant: points 2n and 2n + 1 share x = n and differ in y, so
        // point 6 is (3, 0) and point 7 is (3, 1).
        points.push_back({float(i / 2), float(i % 2), 0});
    }
    std::vector<Chunks::Face> faces;
    for (uint16_t k = 0; k < 12; k++) {
        // Face k uses points k to k + 2. Faces 0 to 5 thus reach points 0 to 7, and faces 6 to 11
        // reach points 6 to 13, eight for each part.
        faces.push_back({k, uint16_t(k + 1), uint16_t(k + 2)});
    }
    Chunks f;
    f.Begin();
    f.Material("red");
    f.Material("blue");
    f.Mesh("strip", points, faces, {{"red", {0, 1, 2, 3, 4, 5}}, {"blue", {6, 7, 8, 9, 10, 11}}});
    f.End();
    ASSERT_EQ(Load(f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 2u);
    // The blue group comes second in the file, and the newest object heads the list.
    SceneObject* blue = models[0];
    SceneObject* red = models[1];
    EXPECT_STREQ(red->name, "STRIP");
    EXPECT_STREQ(blue->name, "STRIP");
    EXPECT_EQ(red->nextPart, nullptr) << "parts of one mesh are separate objects";
    // The reader upper-cases material names as it does object names, so the lookup has to use
    // capitals.
    EXPECT_EQ(red->materialIndex, FindMaterial("RED"));
    EXPECT_EQ(blue->materialIndex, FindMaterial("BLUE"));
    EXPECT_EQ(red->vertexCount, 8);   // points 0..7
    EXPECT_EQ(blue->vertexCount, 8);  // points 6..13
    EXPECT_EQ(red->faceCount, 6);
    // Point 6 (x 3, y 0) and 7 (x 3, y 1) are in both parts, renumbered in point order.
    EXPECT_FLOAT_EQ(red->vertices[6].x, 3.0f);
    EXPECT_FLOAT_EQ(blue->vertices[0].x, 3.0f);
    EXPECT_FLOAT_EQ(blue->vertices[1].y, 1.0f);
    // Face 6 of the file is (6 7 8). Numbered within the blue part it is (0 1 2), and the swap of
    // the last two corners makes it (0 2 1).
    EXPECT_EQ(blue->faces[0].a, 0);
    EXPECT_EQ(blue->faces[0].b, 2);
    EXPECT_EQ(blue->faces[0].c, 1);
}

// One material carries byte colours, float colours, a percentage and a texture name, so that the
// conversion of each kind shows in a single record.
TEST_F(Reader3ds, MaterialColoursNamesAndTexture)
{
    Chunks f;
    f.Begin();
    f.Open(0xAFFF);
    f.Open(0xA000);
    f.Text("shiny metal");
    f.Close();
    f.Open(0xA020);   // diffuse from bytes
    f.ColorBytes(255, 128, 0);
    f.Close();
    f.Open(0xA010);   // ambient from floats, the last colour chunk winning
    // These bytes come first and must be overwritten by the float chunk that follows in the same
    // parent.
    f.ColorBytes(1, 2, 3);
    f.ColorFloats(0.25f, 0.5f, 2.0f);
    f.Close();
    f.Open(0xA084);
    f.Open(0x0030);
    f.U16LE(100);
    f.Close();
    f.Close();
    f.Open(0xA200);
    f.Open(0xA300);
    f.Text("metal.tga");
    f.Close();
    f.Close();
    f.Close();
    f.End();
    // The file holds a material and no mesh, and the load still counts as a success.
    ASSERT_EQ(Load(f), 1);
    int index = FindMaterial("SHINY METAL");
    ASSERT_GE(index, 0);
    Material* table = nullptr;
    GetMaterials(&table);
    const Material& m = table[index];
    EXPECT_STREQ(m.textureName, "METAL.TGA");
    EXPECT_STREQ(m.alphaName, "");
    const D3DMATERIAL& d = m.d3dMaterial;
    // The size of the Direct3D structure: 4 for dwSize, 64 for four colours, and 4 each for power,
    // texture handle and ramp size.
    EXPECT_EQ(d.dwSize, 80u);
    EXPECT_FLOAT_EQ(d.power, 20.0f);
    EXPECT_EQ(d.dwRampSize, 1u);
    EXPECT_FLOAT_EQ(d.diffuse.r, 1.0f);
    // Bytes are divided by 255, so 128 gives 0.50196; a division by 256 would give 0.5 and fail
    // here.
    EXPECT_NEAR(d.diffuse.g, 0.50196f, 1e-5);
    EXPECT_FLOAT_EQ(d.diffuse.b, 0.0f);
    EXPECT_FLOAT_EQ(d.diffuse.a, 1.0f);
    EXPECT_FLOAT_EQ(d.ambient.r, 0.25f);
    EXPECT_FLOAT_EQ(d.ambient.b, 2.0f) << "floats are taken as they are";
    // The percentage 100 is divided by 256, not by 100: 100 / 256 = 0.390625, the same for red and
    // blue.
    EXPECT_FLOAT_EQ(d.emissive.r, 0.390625f);
    EXPECT_FLOAT_EQ(d.emissive.b, 0.390625f);
    EXPECT_FLOAT_EQ(d.emissive.a, 1.0f);
    EXPECT_FLOAT_EQ(d.specular.a, 0.0f) << "a colour the material does not give stays zero";
}

TEST_F(Reader3ds, VisibilityByteAndUnknownMaterialGroups)
{
    Chunks f;
    f.Begin();
    f.Material("M");
    f.Mesh("hidden", QUAD, QUAD_FACES, {{"M", {0, 1}}}, 0);
    // The second group names a material the file does not define. Its face 1 makes no object, so
    // this mesh adds one model and not two.
    f.Mesh("shown", QUAD, QUAD_FACES, {{"M", {0}}, {"NOT THERE", {1}}}, 1);
    f.End();
    ASSERT_EQ(Load(f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_STREQ(models[0]->name, "SHOWN");
    EXPECT_EQ(models[0]->flags, OBJECT_VISIBLE | PART_FLAGS);
    EXPECT_STREQ(models[1]->name, "HIDDEN");
    // A visibility byte of 0 takes away OBJECT_VISIBLE alone; the object is still made and keeps
    // its other flags.
    EXPECT_EQ(models[1]->flags, PART_FLAGS);
}

// Hotspot and falloff are full cone angles in degrees; kept tells whether a light is expected from
// them.
struct SpotCase {
    float hotspot, falloff;
    bool kept;
};

TEST_F(Reader3ds, LightsPointAndSpotWithTheirAngleRules)
{
    // The dropped cases are a falloff of 200, a negative hotspot, a hotspot of 180 wider than its
    // falloff of 90, and a NaN. NaN compares false with everything, so a test that merely looks
    // for values out of range would let it through.
    const SpotCase cases[] = {
        {30, 60, true}, {0, 179.9f, true}, {30, 200, false}, {-1, 60, false}, {180, 90, false}, {NAN, 60, false},
    };
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hotspot << " " << c.falloff);
        // The static light list belongs to the running device; a restart empties it, so a light
        // kept by an earlier case is not counted again.
        device_.Stop();
        ASSERT_TRUE(device_.Start());
        Chunks f;
        f.Begin();
        f.Open(0x4000);
        f.Text("lamp");
        f.Open(0x4600);
        f.F32LE(0);
        f.F32LE(0);
        f.F32LE(10);
        f.ColorBytes(255, 0, 51);
        f.Open(0x4610);
        f.F32LE(0);
        f.F32LE(0);
        f.F32LE(0);
        f.F32LE(c.hotspot);
        f.F32LE(c.falloff);
        f.Close();
        f.Open(0x465A);
        f.F32LE(40);
        f.Close();
        f.End();
        // A spot light with bad angles is left out without failing the load, so the result is 1 in
        // the dropped cases too.
        ASSERT_EQ(Load(f, 1.0f), 1);
        auto lights = Lights();
        ASSERT_EQ(lights.size(), c.kept ? 1u : 0u);
        if (!c.kept) {
            continue;
        }
        const LightRecord& r = lights[0];
        EXPECT_STREQ(r.name, "LAMP");
        EXPECT_EQ(r.lightFlags, 1u);
        const D3DLIGHT& l = r.d3dLight;
        EXPECT_EQ(l.dwSize, 76u);
        EXPECT_EQ(uint32_t(l.dltType), LIGHT_SPOT);
        EXPECT_FLOAT_EQ(l.dvPosition.z, -10.0f);
        EXPECT_FLOAT_EQ(l.dvDirection.x, 0.0f);
        EXPECT_FLOAT_EQ(l.dvDirection.z, -1.0f);
        // The angle goes from degrees to radians and is then halved, since the light stores half
        // angles: a falloff of 60 becomes 1.0472 and then 0.5236.
        EXPECT_FLOAT_EQ(l.dvTheta, c.hotspot * 0.017453292f * 0.5f);
        EXPECT_FLOAT_EQ(l.dvPhi, c.falloff * 0.017453292f * 0.5f);
        EXPECT_FLOAT_EQ(l.dvFalloff, 1.0f);
        EXPECT_FLOAT_EQ(l.dvRange, 40.0f);
        EXPECT_FLOAT_EQ(l.dcvColor.r, 1.0f);
        // The blue byte 51 divided by 255 is exactly 0.2.
        EXPECT_FLOAT_EQ(l.dcvColor.b, 0.2f);
        EXPECT_FLOAT_EQ(l.dcvColor.a, 1.0f);
    }
}

TEST_F(Reader3ds, PointLightAndAmbientColour)
{
    Chunks f;
    f.Begin();
    f.Open(0x2100);
    f.ColorFloats(0.5f, 0.25f, 1.0f);
    f.Close();
    f.Open(0x4000);
    f.Text("bulb");
    f.Open(0x4600);
    f.F32LE(100);
    f.F32LE(200);
    f.F32LE(300);
    f.Open(0x4659);  // read and not used
    f.F32LE(5);
    f.Close();
    f.Close();
    f.Close();
    f.End();
    ASSERT_EQ(Load(f, 0.015f), 1);
    // Floats are multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so 0x7F, 0.25 gives
    // 63.75 and so 0x3F, and 1.0 gives 0xFF.
    EXPECT_EQ(GetAmbientLight(), 0x7F3FFFu);
    auto lights = Lights();
    ASSERT_EQ(lights.size(), 1u);
    const D3DLIGHT& l = lights[0].d3dLight;
    EXPECT_EQ(uint32_t(l.dltType), LIGHT_POINT);
    EXPECT_FLOAT_EQ(l.dvPosition.x, 1.5f);
    EXPECT_FLOAT_EQ(l.dvPosition.z, -4.5f);
    // Had the 5 of chunk 0x4659 been taken as the range, the scale would make it 0.075.
    EXPECT_FLOAT_EQ(l.dvRange, 1.5f);
    EXPECT_FLOAT_EQ(l.dvAttenuation1, 1.0f) << "the static list forces 0, 1, 0";
}

// Each case breaks one mesh of a file whose second mesh is sound; the sound one always loads.
struct BrokenCase {
    const char* what;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*write)(Chunks&);
    size_t parts;        // of the broken mesh
    const char* reason;  // what the load says about it
};

// Written after the broken mesh, so its presence proves that the reader found its way past the
// damage to the next object.
void Sound(Chunks& f)
{
    f.Mesh("good", QUAD, QUAD_FACES, {{"M", {0, 1}}});
}

// Damage inside one mesh must cost at most that mesh: the load succeeds, the good mesh arrives,
// and the failure reason names the damaged place.
TEST_F(Reader3ds, DamagedChunksAreSkippedOrEndTheirWalk)
{
    // Faces and points are counted from 0, so the second face {1, 9, 2} is reported as face 1. The
    // reason kept is that of the first fault: of the group faces {5, 1, 40000} over two faces, 5
    // is named, 40000 is not, and face 1 alone still makes a part.
    const BrokenCase cases[] = {
        {"face index beyond the points",
         [](Chunks& f) { f.Mesh("bad", QUAD, {{0, 1, 2}, {1, 9, 2}}, {{"M", {0, 1}}}); }, 1,
         "3DS: face 1 of mesh \"BAD\" refers to point 9 of 4"},
        {"face number beyond the faces",
         [](Chunks& f) { f.Mesh("bad", QUAD, QUAD_FACES, {{"M", {5, 1, 40000}}}); }, 1,
         "3DS: the material group \"M\" of mesh \"BAD\" refers to face 5 of 2"},
        {"group whose faces are all out of range", [](Chunks& f) { f.Mesh("bad", QUAD, QUAD_FACES, {{"M", {7}}}); }, 0,
         "3DS: the material group \"M\" of mesh \"BAD\" refers to face 7 of 2"},
        {"a face in no material group", [](Chunks& f) { f.Mesh("bad", QUAD, QUAD_FACES, {{"M", {1}}}); }, 1,
         "3DS: 1 of the 2 faces of mesh \"BAD\" are in no material group; they are left out"},
        {"faces without any material group", [](Chunks& f) { f.Mesh("bad", QUAD, QUAD_FACES, {}); }, 0,
         "3DS: 2 of the 2 faces of mesh \"BAD\" are in no material group; they are left out"},
        {"point count beyond its chunk",
         [](Chunks& f) {
             f.Open(0x4000);
             f.Text("bad");
             f.Open(0x4100);
             f.Open(0x4110);
             // The count claims 500 points but a single float follows. Its 4 bytes are fewer than
             // the 12 of one point, so the reason says the chunk holds 0.
             f.U16LE(500);
             f.F32LE(1);
             f.Close();
             f.Open(0x4120);
             f.U16LE(1);
             // Three corners and a flag word make up one face record of 8 bytes.
             f.U16LE(0), f.U16LE(0), f.U16LE(0), f.U16LE(0);
             f.Open(0x4130);
             f.Text("M");
             f.U16LE(1);
             f.U16LE(0);
             f.Close();
             f.Close();
             f.Close();
             f.Close();
         },
         0, "3DS: the point list of mesh \"BAD\" at offset 62 claims 500 entries but its chunk holds 0"},
        {"face count beyond its chunk",
         [](Chunks& f) {
             f.Open(0x4000);
             f.Text("bad");
             f.Open(0x4100);
             f.Open(0x4110);
             f.U16LE(3);
             for (int i = 0; i < 9; i++) {
                 f.F32LE(float(i));
             }
             f.Close();
             f.Open(0x4120);
             // The face list starts at 106 because the point list at 62 takes 44 bytes: a header
             // of 6, a count of 2 and three points of 12.
             f.U16LE(60000);
             f.Close();
             f.Close();
             f.Close();
         },
         0, "3DS: the face list of mesh \"BAD\" at offset 106 claims 60000 entries but its chunk holds 0"},
        {"second point list larger than the first",
         [](Chunks& f) {
             f.Open(0x4000);
             f.Text("bad");
             f.Open(0x4100);
             // The lists disagree in length, and the larger comes second, where arrays sized by
             // the first would be too short for it.
             for (uint16_t count : {uint16_t(3), uint16_t(4)}) {
                 f.Open(0x4110);
                 f.U16LE(count);
                 for (int i = 0; i < 3 * count; i++) {
                     f.F32LE(count == 3 ? float(i) : 99.0f);
                 }
                 f.Close();
             }
             f.Open(0x4120);
             f.U16LE(1);
             // The face needs points 0 to 2, which the first list already gives, so one part is
             // expected in spite of the refused list.
             f.U16LE(0), f.U16LE(1), f.U16LE(2), f.U16LE(0);
             f.Open(0x4130);
             f.Text("M");
             f.U16LE(1);
             f.U16LE(0);
             f.Close();
             f.Close();
             f.Close();
             f.Close();
         },
         1, "3DS: mesh \"BAD\" has a list of 4 points or coordinates after one of 3"},
        {"zero-length sub-chunk inside the mesh",
         [](Chunks& f) {
             f.Open(0x4000);
             f.Text("bad");
             f.Open(0x4100);
             // The id and length are written by hand because Open and Close would fill in a true
             // length. A walk that stepped on by the claimed 0 bytes would stay at this chunk for
             // ever.
             f.U16LE(0x4110);
             f.U32LE(0);
             f.Zeros(12);
             f.Close();
             f.Close();
         },
         0, "3DS: the chunk 0x4110 at offset 62 claims 0 bytes, fewer than its own header"},
        {"material group without a terminator",
         [](Chunks& f) {
             f.Open(0x4000);
             f.Text("bad");
             f.Open(0x4100);
             f.Open(0x4120);
             f.U16LE(0);
             f.Open(0x4130);
             // The false leaves out the terminating zero, so the name runs to the end of the chunk
             // and no count follows. The offset 70 is the face list at 62 plus its header of 6 and
             // its count of 2.
             f.Text("MMMM", false);
             f.Close();
             f.Close();
             f.Close();
             f.Close();
         },
         0, "3DS: the material group of mesh \"BAD\" at offset 70 ends before its count"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Chunks f;
        f.Begin();
        f.Material("M");
        c.write(f);
        Sound(f);
        f.End();
        // Damage is told through FailureReason and not through the return value, which stays 1.
        ASSERT_EQ(Load(f), 1);
        EXPECT_STREQ(FailureReason(), c.reason);
        auto models = Models();
        ASSERT_EQ(models.size(), c.parts + 1);
        EXPECT_STREQ(models[0]->name, "GOOD");
        // The indices are checked against the part's own vertex count, since a part holds just the
        // points its faces use and numbers them afresh.
        for (size_t i = 1; i < models.size(); i++) {
            for (int k = 0; k < models[i]->faceCount; k++) {
                const ObjFace& face = models[i]->faces[k];
                EXPECT_LT(face.a, models[i]->vertexCount);
                EXPECT_LT(face.b, models[i]->vertexCount);
                EXPECT_LT(face.c, models[i]->vertexCount);
            }
        }
    }
}

TEST_F(Reader3ds, EachGroupNumbersItsOwnPointsInPointListOrder)
{
    Chunks f;
    f.Begin();
    f.Material("M");
    // The x of each point equals its index, so the x values of a part show which points it took
    // and in what order.
    const std::vector<Chunks::Point> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    f.Mesh("m", points, {{4, 0, 2}, {1, 3, 4}}, {{"M", {0}}, {"M", {1}}, {"M", {0, 1}}});
    f.End();
    ASSERT_EQ(Load(f), 1);
    auto models = Models();  // newest first
    ASSERT_EQ(models.size(), 3u);
    struct Expected {
        std::vector<float> x;
        std::vector<ObjFace> faces;
    };
    // Newest first, so the last group heads the table. The group of face (4 0 2) takes points 0, 2
    // and 4 as 0, 1 and 2; the face becomes (2 0 1) and, with its last corners swapped, (2 1 0).
    // Numbering by first use would give a different order.
    const Expected expected[] = {
        {{0, 1, 2, 3, 4}, {{4, 2, 0}, {1, 4, 3}}},
        {{1, 3, 4}, {{0, 2, 1}}},
        {{0, 2, 4}, {{2, 1, 0}}},
    };
    for (size_t m = 0; m < 3; m++) {
        SCOPED_TRACE(m);
        const SceneObject* o = models[m];
        ASSERT_EQ(o->vertexCount, int(expected[m].x.size()));
        for (size_t i = 0; i < expected[m].x.size(); i++) {
            EXPECT_FLOAT_EQ(o->vertices[i].x, expected[m].x[i]);
        }
        ASSERT_EQ(o->faceCount, int(expected[m].faces.size()));
        for (size_t k = 0; k < expected[m].faces.size(); k++) {
            EXPECT_EQ(o->faces[k].a, expected[m].faces[k].a);
            EXPECT_EQ(o->faces[k].b, expected[m].faces[k].b);
            EXPECT_EQ(o->faces[k].c, expected[m].faces[k].c);
        }
    }
    // A face named by more than one group is no fault; it is simply copied into each part.
    EXPECT_FALSE(HasFailure()) << FailureReason();
}

TEST_F(Reader3ds, GroupsBeyondAFullPoolAreCounted)
{
    // Counting from 1 leaves exactly one free object, so the first group gets it and the other two
    // are counted as partsPoolFull.
    for (int i = 1; i < SCENE_POOL_SIZE; i++) {
        ASSERT_NE(NewSceneObject(), nullptr);
    }
    Chunks f;
    f.Begin();
    f.Material("M");
    f.Mesh("m", QUAD, QUAD_FACES, {{"M", {0}}, {"M", {1}}, {"M", {0, 1}}});
    f.End();
    ASSERT_EQ(Load(f), 1);
    EXPECT_EQ(GetModelLoadSummary()->partsMade, 1);
    EXPECT_EQ(GetModelLoadSummary()->partsPoolFull, 2);
    EXPECT_EQ(GetModelLoadSummary()->materials, 1);
}

TEST_F(Reader3ds, SharedPointsCannotTakeTheGeometryPastItsLimit)
{
    // Every group names every face of a mesh of 65535 points, so a few bytes per group copy all
    // the points again: the load stops making parts at its geometry limit.
    std::vector<Chunks::Point> points;
    std::vector<Chunks::Face> faces;
    // 65535 is the largest count a 16-bit field can hold. The 21845 faces use each point exactly
    // once, so no part can leave a point out.
    for (int i = 0; i < 65535; i++) {
        points.push_back({float(i % 256), float(i / 256), 0});
    }
    std::vector<uint16_t> all;
    for (int k = 0; k < 65535 / 3; k++) {
        faces.push_back({uint16_t(3 * k), uint16_t(3 * k + 1), uint16_t(3 * k + 2)});
        all.push_back(uint16_t(k));
    }
    // A group adds 43690 bytes of face numbers to the file, yet asks for another copy of 65535
    // points.
    std::vector<Chunks::Group> groups(12, Chunks::Group{"M", all});
    Chunks f;
    f.Begin();
    f.Material("M");
    f.Mesh("m", points, faces, groups);
    f.End();
    ASSERT_EQ(Load(f), 1);
    const ModelLoadSummary* s = GetModelLoadSummary();
    EXPECT_EQ(s->partsMade + s->partsOverBudget, 12);
    EXPECT_GE(s->partsOverBudget, 1);
    // The allowance is 64 MiB plus eight times the size of the file, so it grows with what the
    // file really contains.
    const uint64_t limit = (64ull << 20) + 8 * f.data.size();
    // What one part costs: four vertex records per point, and for each face its indices and two
    // vectors.
    const uint64_t part = 65535ull * 4 * sizeof(ObjVertex) + faces.size() * (sizeof(ObjFace) + 2 * sizeof(Vec3));
    EXPECT_LE(s->geometryBytes, limit);
    // One more part would pass the limit, which shows that the reader did not stop too early.
    EXPECT_GT(s->geometryBytes + part, limit) << "parts are made up to the limit";
    EXPECT_NE(std::strstr(FailureReason(), "3DS: the geometry would pass"), nullptr) << FailureReason();
    EXPECT_EQ(LiveObjects(), s->partsMade);
}

TEST_F(Reader3ds, NamesLongerThanTheirFieldsAreCut)
{
    Chunks f;
    f.Begin();
    // The texture name is cut at 259 characters and loses its extension, while the 40-character
    // material name keeps 31.
    f.Material(std::string(40, 'm'), std::string(300, 't') + ".bmp");
    f.Mesh(std::string(50, 'n'), QUAD, QUAD_FACES, {{std::string(40, 'm'), {0, 1}}});
    f.End();
    ASSERT_EQ(Load(f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(std::string(models[0]->name), std::string(31, 'N'));
    EXPECT_EQ(std::string(models[0]->materialName), std::string(31, 'M'));
    Material* table = nullptr;
    GetMaterials(&table);
    // The index is valid because the group's material name is shortened as the material's own name
    // was; otherwise the two would no longer match.
    EXPECT_EQ(std::string(table[models[0]->materialIndex].textureName), std::string(259, 'T'));
}

TEST_F(Reader3ds, ChunkReachingPastItsParentEndsTheWalk)
{
    Chunks f;
    f.Begin();
    f.Material("M");
    Sound(f);
    f.End();
    std::string bytes = f.data;
    // The editor chunk (at 16) claims to reach beyond the main chunk: nothing inside is read.
    Chunks broken;
    broken.data = bytes;
    // The length follows the two-byte id, hence 18 for the chunk at 16. Claiming the whole file's
    // size from there, the chunk ends 16 bytes beyond the file.
    broken.PatchU32LE(18, uint32_t(bytes.size()));
    ASSERT_EQ(Load(broken), 1);
    EXPECT_EQ(Models().size(), 0u);
    // A truncated file: the main chunk reaches past the end of the file.
    broken.data = bytes.substr(0, bytes.size() - 10);
    ASSERT_EQ(Load(broken), 1);
    EXPECT_EQ(Models().size(), 0u);
}

} // namespace
