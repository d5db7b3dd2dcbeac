// The OpenFlight reader: objects as models, vertex lists as fan parts, colours, layers, textures,
// level of detail, and records that lie about their sizes.
#include "model_tests.h"

#include "builders.h"

#include <cstring>
#include <string>

namespace {

using fixtures::ModelTest;
using fixtures::Records;

// Builds OpenFlight files record by record with Records, loads them through LoadFltModel and
// checks the parts they become. OneObject covers the common shape of header, vertex palette and
// one object; tests that need palettes, subfaces, detail levels or damage write the records
// themselves. Vertex lists refer to vertices by the byte offsets that VertexPalette returns, so
// the palette has to be written first. An object's faces form one model linked through nextPart,
// and Models lists the newest model first. Cases run in a loop rebuild the object pool before each
// load.
class ReaderFlt : public ModelTest {
protected:
    int Load(const Records& file, float scale = 1.0f)
    {
        Write("m.flt", file.data);
        return LoadFltModel("m.flt", scale);
    }
};

// A unit square in the x-y plane, counter-clockwise seen from +z.
const std::vector<Records::Vertex> SQUARE = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// header, vertex palette, then one object with one face per entry of faces, each over all
// vertices of the palette.
Records OneObject(const std::string& name, const std::vector<Records::FaceFields>& faces,
                  const std::vector<Records::Vertex>& vertices = SQUARE, int32_t revision = 1600)
{
    Records f;
    f.Header(revision);
    std::vector<uint32_t> offsets = f.VertexPalette(vertices);
    f.Object(name);
    // Push and Pop enclose the children of the record before them: the faces belong to the object,
    // and a vertex list to its face.
    f.Push();
    for (const Records::FaceFields& face : faces) {
        f.Face(face);
        f.Push();
        f.VertexList(offsets);
        f.Pop();
    }
    f.Pop();
    return f;
}

TEST_F(ReaderFlt, SolidFaceIsAReversedFanWithScaledMirroredVertices)
{
    // The empty braces are one face with default fields. At scale 0.5 the first vertex (1, 2, 3)
    // becomes (0.5, 1, -1.5) and, with the order reversed, ends up at index 2; the last one, with
    // y 3, comes to index 0 with y 1.5.
    ASSERT_EQ(Load(OneObject("house", {{}}, {{1, 2, 3}, {2, 2, 3}, {2, 3, 3}}), 0.5f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    SceneObject* o = models[0];
    EXPECT_STREQ(o->name, "house");
    ASSERT_EQ(o->vertexCount, 3);
    ASSERT_EQ(o->faceCount, 1);
    // Reversed: the first vertex of the list is the last of the part.
    EXPECT_FLOAT_EQ(o->vertices[2].x, 0.5f);
    EXPECT_FLOAT_EQ(o->vertices[2].y, 1.0f);
    EXPECT_FLOAT_EQ(o->vertices[2].z, -1.5f);
    EXPECT_FLOAT_EQ(o->vertices[0].y, 1.5f);
    EXPECT_EQ(o->faces[0].a, 0);
    EXPECT_EQ(o->faces[0].b, 1);
    EXPECT_EQ(o->faces[0].c, 2);
    EXPECT_EQ(o->flags, OBJECT_VISIBLE | OBJECT_COLLISION | OBJECT_CLIPPED | OBJECT_TRIANGLEFAN | OBJECT_LITE);
    EXPECT_EQ(o->materialIndex, -1);
    EXPECT_EQ(o->texture, -1);
    EXPECT_EQ(o->layer, 0);
    EXPECT_EQ(o->litVertices[0].color, 0xFFFFFFFFu) << "no colour palette: opaque white";
    EXPECT_EQ(o->litVertices[0].specular, 0xFF000000u);
    EXPECT_EQ(std::memcmp(&o->matrix, &IdentityMatrix, sizeof(Matrix4)), 0);
    // Counter-clockwise from +z in the file; mirrored and reversed, the normal points to -z.
    EXPECT_NEAR(o->faceNormals[0].z, -1.0f, 1e-6);
}

TEST_F(ReaderFlt, DrawTypesGiveTwoSidedFansAndLineStrips)
{
    struct Case {
        int8_t drawType;
        int vertices;
        uint32_t shape;
    };
    // Four corners give 8 vertices when both sides are drawn, 4 for an open line, and 5 for a
    // closed one, which repeats its start.
    const Case cases[] = {
        {1, 8, OBJECT_TRIANGLEFAN | OBJECT_LITE | OBJECT_NOBACKFACE},
        {2, 4, OBJECT_LINESTRIP},
        {3, 5, OBJECT_LINECLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.drawType));
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Records::FaceFields face;
        face.drawType = c.drawType;
        ASSERT_EQ(Load(OneObject("o", {face})), 1);
        SceneObject* o = Models().at(0);
        EXPECT_EQ(o->flags, OBJECT_VISIBLE | OBJECT_COLLISION | OBJECT_CLIPPED | c.shape);
        ASSERT_EQ(o->vertexCount, c.vertices);
        // The face count follows the vertex count for the line shapes as well: 8, 4 and 5 vertices
        // give 6, 2 and 3 faces.
        EXPECT_EQ(o->faceCount, c.vertices - 2);
        for (int k = 0; k < o->faceCount; k++) {
            EXPECT_EQ(o->faces[k].a, 0);
            EXPECT_EQ(o->faces[k].c, k + 2);
        }
        if (c.drawType == 1) {
            // The second half repeats the corners backwards: vertex 7 equals 0 and vertex 4 equals
            // 3. Of the six fan triangles, (0 1 2) and (0 2 3) are the front, (0 4 5) and (0 5 6)
            // the back, and (0 3 4) and (0 6 7) have no area.
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(std::memcmp(&o->litVertices[7 - k], &o->litVertices[k], sizeof(LitVertex)), 0) << k;
            }
        } else if (c.drawType == 3) {
            EXPECT_FLOAT_EQ(o->vertices[4].x, o->vertices[0].x);
            EXPECT_FLOAT_EQ(o->vertices[4].y, o->vertices[0].y);
        }
    }
}

TEST_F(ReaderFlt, PlusAndBangNamesMakeNothing)
{
    for (const char* name : {"+hidden", "!skip"}) {
        // A leading plus or exclamation mark keeps the object out of the scene, but the load
        // itself succeeds.
        ASSERT_EQ(Load(OneObject(name, {{}, {}})), 1);
        EXPECT_EQ(LiveObjects(), 0) << name;
    }
    // The ground object under the last "water2" texture is renamed.
    Records water = OneObject("GRND3D", {{}});
    Records named;
    named.Header(1600);
    size_t header = named.Size();
    named.TexturePalette("maps/water2.rgb", 0);
    // The object's records are put behind the texture palette, without their own header. The
    // vertex offsets stay right because they count from the start of the vertex palette and not of
    // the file.
    named.data += water.data.substr(header);
    ASSERT_EQ(Load(named), 1);
    EXPECT_NE(FindSceneObject("GRND3D~"), nullptr);
    FreeObjectPool();
    ASSERT_EQ(CreateObjectPool(), 1);

    // The plus sign matters at the start of a name only, so this object is made.
    ASSERT_EQ(Load(OneObject("a+b", {{}, {}})), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(Parts(models[0]).size(), 2u) << "the faces of one object form one model";
}

TEST_F(ReaderFlt, ColourIndexShadesAndAlpha)
{
    // Palette colours: 0 white, 1 pure red, 2 (10, 200, 60). Index 130 is colour 1 shade 2.
    struct Case {
        int32_t revision;
        uint16_t nameIndex;
        uint32_t primary;
        uint16_t transparency;
        uint32_t color;
    };
    // An index is the colour times 128 plus a shade from 0 to 127. For 130 that is colour 1 at
    // shade 2, and 255 * 2 / 127 gives a red of 4. For 383 it is colour 2 at 127, its full value.
    // Three colours end at index 383, so 5000 is outside. A transparency of 32768 leaves an alpha
    // of 127, or 0x7F.
    const Case cases[] = {
        {1600, 0, 130, 0, 0xFF040000u},
        {1600, 130, 0, 0, 0xFF000000u},              // the newer revisions use the primary index
        {1500, 130, 0, 0, 0xFF040000u},              // older ones the colour name index
        {1600, 0, 383, 32768, 0x7F0AC83Cu},          // colour 2 at full shade, half transparent
        {1600, 0, 5000, 65535, 0x00FFFFFFu},         // beyond the palette: white
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.revision << " " << c.nameIndex << " " << c.primary);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Records f;
        f.Header(c.revision);
        f.ColorPalette({0xFFFFFF, 0xFF0000, 0x0AC83C});
        std::vector<uint32_t> offsets = f.VertexPalette(SQUARE);
        f.Object("c");
        f.Push();
        Records::FaceFields face;
        face.colorNameIndex = c.nameIndex;
        face.primaryColor = c.primary;
        face.transparency = c.transparency;
        f.Face(face);
        f.Push();
        f.VertexList(offsets);
        f.Pop();
        f.Pop();
        ASSERT_EQ(Load(f), 1);
        SceneObject* o = Models().at(0);
        EXPECT_EQ(o->litVertices[0].color, c.color);
        // The last vertex and the second array are looked at too, since the face colour has to
        // reach the whole part.
        EXPECT_EQ(o->dynVertices[3].color, c.color);
        // An alpha below 255 moves the part from layer 0 to layer 1.
        EXPECT_EQ(o->layer, (c.color >> 24) < 255 ? 1 : 0);
    }
}

TEST_F(ReaderFlt, MaterialPalettesGiveTheAlpha)
{
    for (int32_t revision : {1600, 1500}) {
        SCOPED_TRACE(revision);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Records f;
        f.Header(revision);
        f.ColorPalette({0x00FF00});
        // The two revisions keep materials in different records: 1600 has one record per material
        // with its index inside, 1500 has a single record whose entries are found by position.
        if (revision >= 1510) {
            f.Open(113);
            f.U32BE(3);             // material index, at 4
            f.Zeros(68);
            f.F32BE(0.5f);          // alpha, at 76
            f.Zeros(4);
            f.Close();
        } else {
            f.Open(66);
            // Entries are 184 bytes long with the alpha at 52. The first three are opaque, so
            // reading the wrong entry for index 3 would give 0xFF and not 0x7F.
            for (int entry = 0; entry < 4; entry++) {
                f.Zeros(52);
                f.F32BE(entry == 3 ? 0.5f : 1.0f);
                f.Zeros(184 - 56);
            }
            f.Close();
        }
        std::vector<uint32_t> offsets = f.VertexPalette(SQUARE);
        f.Object("m");
        f.Push();
        Records::FaceFields face;
        face.materialIndex = 3;
        // 127 is colour 0 at full shade. Both fields are set because the two revisions read
        // different ones.
        face.colorNameIndex = face.primaryColor = 127;
        f.Face(face);
        // No Push stands between the face and its list; the reader takes the list for the latest
        // face all the same.
        f.VertexList(offsets);
        f.Pop();
        ASSERT_EQ(Load(f), 1);
        SceneObject* o = Models().at(0);
        EXPECT_EQ(o->litVertices[0].color, 0x7F00FF00u);
        EXPECT_EQ(o->layer, 1) << "translucent";
    }
}

TEST_F(ReaderFlt, LayersFollowSubfacesPriorityAndTranslucency)
{
    struct Case {
        int subfaces;
        int16_t priority;
        uint16_t transparency;
        int layer;
    };
    // The layer is the number of open subfaces plus the priority, plus 1 when translucent: 2 + 0 +
    // 1 = 3. The third case adds up to 18 and is held at 16, while -2 shows that negative
    // priorities pass. A transparency of 1 already counts, since it lowers the alpha to 254.
    const Case cases[] = {{2, 0, 100, 3}, {0, 5, 0, 5}, {3, 14, 1, 16}, {0, -2, 0, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subfaces << " " << c.priority);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Records f;
        f.Header(1600);
        f.ColorPalette({0xFFFFFF});
        std::vector<uint32_t> offsets = f.VertexPalette(SQUARE);
        f.Object("l", 0, c.priority);
        f.Push();
        for (int i = 0; i < c.subfaces; i++) {
            // The subface records are never ended, so the face lies as many levels deep as there
            // are records.
            f.Simple(19);
        }
        Records::FaceFields face;
        face.transparency = c.transparency;
        face.featureId = 77;
        f.Face(face);
        f.VertexList(offsets);
        f.Pop();
        ASSERT_EQ(Load(f), 1);
        SceneObject* o = Models().at(0);
        EXPECT_EQ(o->layer, c.layer);
        EXPECT_EQ(o->sourceTag, 77);
    }
}

TEST_F(ReaderFlt, ObjectFlagsAndFaceFieldsGiveTheObjectFlags)
{
    struct Case {
        uint32_t objectFlags;
        int16_t texturePattern;
        uint32_t flags;
    };
    const uint32_t base = OBJECT_CLIPPED | OBJECT_TRIANGLEFAN | OBJECT_LITE;
    // The top bit hides an object, but a texture pattern of 0 or more on the face makes it visible
    // again. The next bit takes collision away. The two bits of 0x30000000 together add
    // OBJECT_BSPROOT and OBJECT_RADIUSCOLLISION.
    const Case cases[] = {
        {0x80000000u, -1, base | OBJECT_COLLISION},                    // hidden object
        {0x80000000u, 0, base | OBJECT_COLLISION | OBJECT_VISIBLE},    // ... unless textured
        {0x40000000u, -1, base | OBJECT_VISIBLE},
        {0x30000000u, -1, base | OBJECT_VISIBLE | OBJECT_COLLISION | OBJECT_BSPROOT | OBJECT_RADIUSCOLLISION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.objectFlags);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Records f;
        f.Header(1600);
        std::vector<uint32_t> offsets = f.VertexPalette(SQUARE);
        f.Object("f", c.objectFlags);
        Records::FaceFields face;
        // The file has no texture palette, so the pattern number alone decides the visibility.
        face.texturePattern = c.texturePattern;
        f.Face(face);
        f.VertexList(offsets);
        ASSERT_EQ(Load(f), 1);
        EXPECT_EQ(Models().at(0)->flags, c.flags);
    }
}

TEST_F(ReaderFlt, LevelOfDetailWindowLastsUntilThePopOutOfItsLevel)
{
    Records f;
    f.Header(1600);
    std::vector<uint32_t> offsets = f.VertexPalette(SQUARE);
    f.Object("near");
    f.Push();              // level 1
    // The far distance is given first. Both are stored squared, 10 as 100 and 100 as 10000.
    f.Lod(100.0, 10.0);    // read at level 1
    f.Push();              // level 2
    f.Face({});
    f.VertexList(offsets);
    f.Pop();               // back to 1: the window stays
    f.Face({});
    f.VertexList(offsets);
    f.Pop();               // out of level 1: the window ends
    f.Object("far");
    f.Face({});
    f.VertexList(offsets);
    ASSERT_EQ(Load(f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 2u);
    // The object "far" was written last and so comes first; the window must not reach it.
    EXPECT_FALSE(models[0]->flags & OBJECT_USESLOD);
    // The loop covers a part made at level 2 and one made after the return to level 1.
    for (SceneObject* p : Parts(models[1])) {
        EXPECT_TRUE(p->flags & OBJECT_USESLOD);
        EXPECT_FLOAT_EQ(p->lodNearSq, 100.0f);
        EXPECT_FLOAT_EQ(p->lodFarSq, 10000.0f);
    }
}

TEST_F(ReaderFlt, LittleEndianPopEndsTheObjectAndSharesItsCentre)
{
    Records f;
    f.Header(1600);
    // The two triangles span x from 0 to 1 and from 10 to 11. Alone their centres would be 0.5 and
    // 10.5; together they span 0 to 11, with the centre at 5.5.
    std::vector<uint32_t> offsets = f.VertexPalette({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {10, 0, 0}, {11, 0, 0}, {11, 1, 0}});
    f.Object("pair");
    f.Push();
    f.Face({});
    f.VertexList({offsets[0], offsets[1], offsets[2]});
    f.Face({});
    f.VertexList({offsets[3], offsets[4], offsets[5]});
    // A proper Pop is the number 11 and the length 4, high byte first. Read that way, these bytes
    // would be record 2816 with 1024 bytes, so the reader must know the pattern before it uses the
    // length.
    for (uint8_t b : {0x0B, 0x00, 0x04, 0x00}) {  // a Pop written little-endian
        f.U8(b);
    }
    f.Object("after");
    f.Face({});
    f.VertexList({offsets[0], offsets[1], offsets[2]});
    ASSERT_EQ(Load(f), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_STREQ(models[0]->name, "after");
    auto parts = Parts(models[1]);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_FLOAT_EQ(parts[0]->modelCenter.x, 5.5f);
    EXPECT_FLOAT_EQ(parts[1]->modelCenter.x, 5.5f) << "shared on the pop";
}

TEST_F(ReaderFlt, LastTexturePaletteWinsWithItsNameRewritten)
{
    Write("first.bmp", fixtures::SolidBmp(8, 8, 0xFF0000));
    Write("second.bmp", fixtures::SolidBmp(8, 8, 0x00FF00));
    Records f;
    f.Header(1600);
    // The names in the file carry foreign folders and extensions; the reader has to reduce them to
    // first.bmp and second.bmp, the files just written.
    f.TexturePalette("/models/maps/first.rgb", 0);
    f.TexturePalette("C:/maps/second.sgi", 1);
    std::vector<uint32_t> offsets = f.VertexPalette({{0, 0, 0, 0, 0, true}, {1, 0, 0, 1, 0, true}, {1, 1, 0, 1, 1, true}});
    f.Object("t");
    // One face asks for pattern 0 and one for pattern 1, yet both must end up with the second
    // texture.
    for (int16_t pattern : {int16_t(0), int16_t(1)}) {
        Records::FaceFields face;
        face.texturePattern = pattern;
        f.Face(face);
        f.VertexList(offsets);
    }
    ASSERT_EQ(Load(f), 1);
    auto parts = Parts(Models().at(0));
    ASSERT_EQ(parts.size(), 2u);
    int second = FindTexture("second");
    ASSERT_GE(second, 0);
    for (SceneObject* p : parts) {
        EXPECT_STREQ(p->textureName, "second.bmp");
        EXPECT_EQ(p->texture, second);
    }
    EXPECT_FLOAT_EQ(parts[0]->vertices[0].tu, 1.0f) << "the last vertex of the list comes first";
    EXPECT_FLOAT_EQ(parts[0]->vertices[0].tv, 1.0f);
}

TEST_F(ReaderFlt, BrokenRecordsStopOrAreSkippedWithArraysIntact)
{
    struct Case {
        const char* what;
        // Writes whatever follows the face record; the second argument holds the offsets of the
        // four palette vertices.
        void (*edit)(Records&, const std::vector<uint32_t>&);
        int vertices;        // of the object "x"; 0 when it makes nothing
        const char* reason;  // words of the reason the load leaves
    };
    // An offset outside the palette ends the list, one inside it that hits no vertex record is
    // passed over. So {o0, o1, o2, 5000, o3} keeps three vertices and never reaches o3, while {o0,
    // o1 + 8, o1, o2} keeps three by going on. With the offset 2 in second place one vertex is
    // left, too few for a face.
    const Case cases[] = {
        {"offset beyond the palette ends the list",
         [](Records& f, const std::vector<uint32_t>& o) { f.VertexList({o[0], o[1], o[2], 5000, o[3]}); }, 3,
         "names offset 5000, outside the vertex palette"},
        {"offset below the palette header",
         [](Records& f, const std::vector<uint32_t>& o) { f.VertexList({o[0], 2, o[1]}); }, 0,
         "names offset 2, outside the vertex palette"},
        {"offset not at a vertex record is skipped",
         [](Records& f, const std::vector<uint32_t>& o) { f.VertexList({o[0], o[1] + 8, o[1], o[2]}); }, 3,
         "which holds no vertex record"},
        {"solid face of two vertices", [](Records& f, const std::vector<uint32_t>& o) { f.VertexList({o[0], o[1]}); }, 0,
         "has 2 vertices, too few for its face"},
        {"a mesh record is passed over with a reason",
         [](Records& f, const std::vector<uint32_t>& o) {
             f.Simple(84);
             f.VertexList(o);
         },
         4, "OpenFlight: the mesh record at offset 336 is not read; its polygons are left out"},
        {"record of length zero stops the file",
         [](Records& f, const std::vector<uint32_t>& o) {
             f.U16BE(72);
             // Advancing by a length of 0 would read the same record without end, so the reader
             // stops, and the good list behind it is not reached.
             f.U16BE(0);
             f.VertexList(o);
         },
         0, "OpenFlight: the record 72 at offset 336 claims 0 bytes, fewer than its header"},
        {"record reaching past the file's end",
         [](Records& f, const std::vector<uint32_t>& o) {
             f.VertexList(o);
             // The list ends with its 4-byte offsets, and the two bytes before them are its
             // length. With four offsets the patch lands 18 bytes before the end, at 338 for the
             // record at 336.
             f.PatchU16BE(f.Size() - 4 * o.size() - 2, 60000);
         },
         0, "OpenFlight: the record 72 at offset 336 claims 60000 bytes, beyond the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Records f;
        f.Header(1600);
        std::vector<uint32_t> offsets = f.VertexPalette(SQUARE);
        f.Object("x");
        f.Face({});
        c.edit(f, offsets);
        ASSERT_EQ(Load(f), 1);
        EXPECT_NE(std::strstr(FailureReason(), c.reason), nullptr) << FailureReason();
        auto models = Models();
        ASSERT_EQ(models.size(), c.vertices ? 1u : 0u);
        if (c.vertices) {
            EXPECT_EQ(models[0]->vertexCount, c.vertices);
            EXPECT_EQ(models[0]->faceCount, c.vertices - 2);
        }
    }
    // A vertex record cut by the palette's end ends the list.
    Records cut;
    cut.Header(1600);
    size_t paletteAt = cut.Size();
    std::vector<uint32_t> offsets = cut.VertexPalette({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    // The size of the palette so far is the offset at which the cut record will begin.
    offsets.push_back(uint32_t(cut.Size() - paletteAt));
    cut.U16BE(68);
    // The record claims 36 bytes, but with its 4 bytes of header and 8 of content it has 12.
    cut.U16BE(36);
    cut.Zeros(8);
    // The palette's length is raised to take in the 12 bytes. The new offset is then inside the
    // palette, and the record's end alone lies outside it.
    cut.PatchU32BE(paletteAt + 4, uint32_t(cut.Size() - paletteAt));
    cut.Object("x");
    cut.Face({});
    cut.VertexList(offsets);
    FreeObjectPool();
    ASSERT_EQ(CreateObjectPool(), 1);
    ASSERT_EQ(Load(cut), 1);
    ASSERT_EQ(LiveObjects(), 1);
    EXPECT_EQ(Models().at(0)->vertexCount, 3);

    // A vertex palette claiming more bytes than the file holds ends the reading.
    Records f;
    f.Header(1600);
    paletteAt = f.Size();
    offsets = f.VertexPalette(SQUARE);
    // The length field is 4 bytes into the palette record; 1 << 30 is the 1073741824 of the
    // expected reason.
    f.PatchU32BE(paletteAt + 4, 1u << 30);
    f.Object("x");
    f.Face({});
    f.VertexList(offsets);
    FreeObjectPool();
    ASSERT_EQ(CreateObjectPool(), 1);
    ASSERT_EQ(Load(f), 1);
    EXPECT_EQ(LiveObjects(), 0);
    EXPECT_NE(std::strstr(FailureReason(), "claims 1073741824 bytes, beyond the end of the file"), nullptr)
        << FailureReason();
    // A missing file is the one failure here that the return value shows; the damaged files above
    // still return 1.
    EXPECT_EQ(LoadFltModel("absent.flt", 1.0f), 0);
    EXPECT_STREQ(FailureReason(), "the file is not in the data directory");
}

} // namespace
