// The OBJ and MTL reader: elements as objects, groups as models, references, materials.
#include "model_tests.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fixtures::ModelTest;

// The tests compare an object's flags for equality with this set plus one primitive bit,
// OBJECT_TRIANGLELIST for a face or OBJECT_LINESTRIP for a line element, so an extra flag set by
// the reader fails them as much as a missing one.
constexpr uint32_t ELEMENT_FLAGS = OBJECT_VISIBLE | OBJECT_LITE | OBJECT_COLLISION | OBJECT_CLIPPED | OBJECT_INDEXED;

const char* const SQUARE = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// Each test writes its text as a real file, loads it through the public entry point and then looks
// at the scene: Models() for the heads, Parts() for a head and the objects behind it,
// FailureReason() and GetModelLoadSummary() for what was left out.
class ObjReader : public ModelTest {
protected:
    // The result tells whether the file was read, not whether all its elements became objects: a
    // load that drops a face still returns 1. Tests that expect a drop therefore check the models
    // or the failure reason as well. Each call rewrites m.obj.
    int Load(const std::string& text, float scale = 1.0f)
    {
        Write("m.obj", text);
        return LoadObjModel("m.obj", scale);
    }
};

TEST_F(ObjReader, QuadBecomesOneFanObjectOverItsOwnVertices)
{
    ASSERT_EQ(Load(std::string(SQUARE) + "f 1 2 3 4\n", 2.0f), 1);
    auto models = Models();
    // ASSERT rather than EXPECT wherever a later line indexes by the checked count: it leaves the
    // test at once, so models[0] is not read from an empty vector.
    ASSERT_EQ(models.size(), 1u);
    SceneObject* o = models[0];
    EXPECT_STREQ(o->name, "default");
    EXPECT_EQ(o->nextPart, nullptr);
    ASSERT_EQ(o->vertexCount, 4);
    ASSERT_EQ(o->faceCount, 2);
    // A polygon is split as a fan around its first corner, so n corners give n - 2 triangles: (0,
    // 1, 2) and (0, 2, 3) here. The indices count from 0 within the object's own vertices, not
    // within the file's positions.
    EXPECT_EQ(o->faces[0].a, 0);
    EXPECT_EQ(o->faces[0].b, 1);
    EXPECT_EQ(o->faces[0].c, 2);
    EXPECT_EQ(o->faces[1].a, 0);
    EXPECT_EQ(o->faces[1].b, 2);
    EXPECT_EQ(o->faces[1].c, 3);
    EXPECT_EQ(o->flags, ELEMENT_FLAGS | OBJECT_TRIANGLELIST);
    EXPECT_FLOAT_EQ(o->vertices[2].x, 2.0f) << "positions are scaled";
    EXPECT_FLOAT_EQ(o->vertices[2].y, 2.0f);
    EXPECT_FLOAT_EQ(o->vertices[2].nz, 1.0f) << "normals computed";
    // Bounds are taken after scaling. The square then spans 0 to 2, its centre is (1, 1), and the
    // corner (2, 2) lies at squared distance 1 + 1 = 2.
    EXPECT_FLOAT_EQ(o->center.x, 1.0f);
    EXPECT_FLOAT_EQ(o->radiusSq, 2.0f);
    EXPECT_STREQ(o->materialName, "default");
    // The default diffuse is 0.5, and 0.5 * 255 = 127.5 is truncated to 127, which is 0x7F;
    // rounding would give 0x80.
    EXPECT_EQ(o->litVertices[0].color, 0xFF7F7F7Fu) << "grey default material";
    EXPECT_EQ(o->litVertices[3].specular, 0xFF000000u);
    EXPECT_EQ(o->dynVertices[3].color, 0xFF7F7F7Fu);
    EXPECT_EQ(o->texture, -1);
    EXPECT_EQ(o->texture2, -1);
}

TEST_F(ObjReader, GroupsBecomeModelsFoundByName)
{
    ASSERT_EQ(Load(std::string(SQUARE) +
                   "f 1 2 3\n"          // before any g: the model "default"
                   "g wheel\nf 1 2 3\nf 1 3 4\n"
                   "g body\nl 1 2\n"),
              1);
    auto models = Models();
    ASSERT_EQ(models.size(), 3u);
    // Models() gives the newest model first, so the order is the reverse of the file's.
    EXPECT_STREQ(models[0]->name, "body");
    EXPECT_STREQ(models[1]->name, "wheel");
    EXPECT_STREQ(models[2]->name, "default");
    SceneObject* wheel = FindSceneObject("wheel");
    ASSERT_EQ(wheel, models[1]);
    auto parts = Parts(wheel);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_FLOAT_EQ(parts[0]->vertices[1].x, 1.0f) << "the first face is the head";
    // Index 2 tells the two faces apart: it is position 4 with x 0 in "f 1 3 4", but position 3
    // with x 1 in "f 1 2 3".
    EXPECT_FLOAT_EQ(parts[1]->vertices[2].x, 0.0f) << "the second hangs behind it";
    EXPECT_TRUE(parts[1]->flags & OBJECT_ATTACHED);
    EXPECT_STREQ(parts[1]->name, "wheel");
    // The head carries the box of both faces: the whole square.
    EXPECT_FLOAT_EQ(wheel->modelCenter.x, 0.5f);
    // The box is measured from the centre: half the side is 0.5, where a coordinate of the square
    // itself would be 0 or 1.
    EXPECT_FLOAT_EQ(wheel->modelBox[4], 0.5f);
    // One object for the face under "default", two for wheel and one for the line in body: each
    // element takes an object of its own, also within one group.
    EXPECT_EQ(LiveObjects(), 4);
}

// x, tu and tv are compared only when made is true, reason only when it is false; the fields a
// case does not use are filled with 0 or nullptr.
struct ReferenceCase {
    const char* face;
    bool made;
    float x, tu, tv;  // of the first vertex
    const char* reason;  // of a face that is dropped
};

TEST_F(ObjReader, ReferenceFormsAndReferencesThatDropTheirElement)
{
    // Four positions, two texture pairs and three normals are read before the face.
    const ReferenceCase cases[] = {
        {"f 1/2/3 2/2/3 3/2/3", true, 0, 0.25f, 0.75f, nullptr},
        {"f 1//3 2//3 3//3", true, 0, 0, 0, nullptr},
        {"f 1/2 2/2 3/2", true, 0, 0.25f, 0.75f, nullptr},
        {"f 1 2 3", true, 0, 0, 0, nullptr},
        // Relative references count back from the last one read: -1 is the fourth position.
        {"f -1 -2 -3", true, 0, 0, 0, nullptr},
        {"f -3/-2/-1 -2/-1/-1 -1/-1/-1", true, 1, 0.5f, 0.5f, nullptr},
        {"f -4 2 -1", true, 0, 0, 0, nullptr},
        {"f 1 2 3 \\", false, 0, 0, 0, "OBJ: face on line 10 is continued past the end of the file"},
        {"f 1 2", false, 0, 0, 0, "OBJ: face on line 10 has fewer than three corners"},
        {"f 1 2 5", false, 0, 0, 0, "OBJ: face on line 10 refers to vertex 5 of 4"},
        {"f 0 1 2", false, 0, 0, 0, "OBJ: face on line 10 refers to vertex 0 of 4"},
        {"f -5 1 2", false, 0, 0, 0, "OBJ: face on line 10 refers to vertex -5 of 4"},
        {"f 1/3 2 3", false, 0, 0, 0, "OBJ: face on line 10 refers to texture vertex 3 of 2"},
        {"f 1/-3 2 3", false, 0, 0, 0, "OBJ: face on line 10 refers to texture vertex -3 of 2"},
        {"f 1/1/4 2 3", false, 0, 0, 0, "OBJ: face on line 10 refers to normal 4 of 3"},
        {"f a b c", false, 0, 0, 0, "OBJ: face on line 10 has \"a\", which is not a reference"},
        {"l", false, 0, 0, 0, "OBJ: line element on line 10 is empty"},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.face);
        // A fresh pool for each case, since models of the case before would otherwise be counted
        // in Models() too.
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        ASSERT_EQ(Load(std::string(SQUARE) + "vt 0.5 0.5\nvt 0.25 0.75\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n" + c.face),
                  1);
        auto models = Models();
        ASSERT_EQ(models.size(), c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_EQ(models[0]->vertexCount, 3);
            // Worked example for "f -3/-2/-1 ...": of four positions -3 is the second, with x 1,
            // and of two texture pairs -2 is the first, (0.5, 0.5).
            EXPECT_FLOAT_EQ(models[0]->vertices[0].x, c.x);
            EXPECT_FLOAT_EQ(models[0]->vertices[0].tu, c.tu);
            EXPECT_FLOAT_EQ(models[0]->vertices[0].tv, c.tv);
            EXPECT_FLOAT_EQ(models[0]->litVertices[0].tv, c.tv);
            // The sign follows the winding: "f -1 -2 -3" visits positions 4, 3, 2, which is
            // clockwise, and gives -1. Had the file's normal been used, "f 1/2/3 ..." would show 0
            // here, because its third normal is (1, 0, 0).
            EXPECT_FLOAT_EQ(std::fabs(models[0]->vertices[0].nz), 1.0f) << "normals are computed, not read";
            EXPECT_FALSE(HasFailure()) << FailureReason();
        } else {
            EXPECT_STREQ(FailureReason(), c.reason);
        }
    }
}

TEST_F(ObjReader, LongLinesAreCutAndTheirRestSkippedButElementsAreReadWhole)
{
    // The rest of a line past 254 characters is skipped, never read as a line of its own: the
    // comment's tail "v 100 100 100" adds no vertex. A face or line element is read whole, also on
    // a line that continues one: cut, it would be another polygon.
    std::string comment = "#" + std::string(253, ' ') + "v 100 100 100\n";
    // From 4 characters the loop adds " 3" 148 times to reach 300, so references ends at 150, and
    // at 151 with the closing 4. That 4 lies beyond character 254: a face cut there would end on
    // position 3, with x 1 instead of 0.
    std::string corners = " 1 2";
    int references = 2;
    for (; corners.size() < 300; references++) {
        corners += " 3";
    }
    corners += " 4";
    references++;
    std::string line = "l 1 2";
    for (int i = 0; i < 200; i++) {
        line += " 3";
    }
    ASSERT_EQ(Load(std::string(SQUARE) + comment + "f" + corners + "\n" + "g two\nf 1 2 \\\n  # note\n" + corners +
                   "\n" + "g three\n" + line + "\nf 1 2 \\\n\n# note\n  3 4 \\\n5\n" + "v 5 5 5\n"),
              1);
    auto models = Models();
    ASSERT_EQ(models.size(), 3u) << "the face continued onto vertex 5, which is not read yet, is left out";
    const char* names[] = {"three", "two", "default"};
    // The line element has 2 + 200 references. The face in "two" has the 1 and 2 before its
    // backslash on top of the shared corners.
    const int counts[] = {202, references + 2, references};
    for (int m = 0; m < 3; m++) {
        EXPECT_STREQ(models[m]->name, names[m]);
        ASSERT_EQ(models[m]->nextPart, nullptr);
        EXPECT_EQ(models[m]->vertexCount, counts[m]) << names[m];
        const ObjVertex& last = models[m]->vertices[models[m]->vertexCount - 1];
        EXPECT_FLOAT_EQ(last.x, m == 0 ? 1.0f : 0.0f) << "the last reference read: 3 of the line, 4 of the faces";
        EXPECT_FLOAT_EQ(last.y, 1.0f);
    }
    EXPECT_EQ(models[0]->faceCount, 0) << "a line element";
    EXPECT_EQ(models[2]->faceCount, references - 2);
    const ModelLoadSummary* summary = GetModelLoadSummary();
    // The face and line elements longer than 254 characters do not count as cut, because they are
    // read whole.
    EXPECT_EQ(summary->linesCut, 1) << "only the comment";
    EXPECT_EQ(summary->firstCutLine, 5);
    EXPECT_STREQ(summary->firstCutFile, "m.obj");
    EXPECT_STREQ(FailureReason(), "OBJ: face on line 17 refers to vertex 5 of 4");
}

TEST_F(ObjReader, CutLinesKeepTheTokensThatFit)
{
    // A line cut at the limit keeps the tokens that fit whole: a vertex whose last number is cut
    // at the 254th character, "1" of "12", has two numbers and adds nothing.
    std::string vertex = "v 0.5 0.5";
    // The padding puts the "1" at index 253, the last character kept, and the "2" just past it. If
    // that "1" were taken as a number, (0.5, 0.5, 1) would become the first position and shift all
    // later references by one.
    vertex += std::string(253 - vertex.size(), ' ') + "12\n";
    ASSERT_EQ(vertex.find("12"), 253u);
    ASSERT_EQ(Load(vertex + "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\nf 2 3 4\n"), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(Parts(models[0]).size(), 1u);
    EXPECT_FLOAT_EQ(models[0]->vertices[0].x, 0.0f) << "the first vertex read is (0, 0, 0)";
    // Only three positions exist, so the second face's reference to 4 is out of range and just one
    // part is made.
    EXPECT_STREQ(FailureReason(), "OBJ: face on line 6 refers to vertex 4 of 3");
    EXPECT_EQ(GetModelLoadSummary()->linesCut, 1);
}

TEST_F(ObjReader, NumbersAreTheCorrectlyRoundedFloatsOfTheirDecimals)
{
    // Every form a decimal takes, and many random ones of one to twelve digits on either side of
    // the point, each compared bit for bit with strtof's value (positions read at scale 1, kept
    // as they are by a line element over all of them).
    std::vector<std::string> numbers = {"0", "-0", "1", "+2.5", ".5", "-.25", "5.", "0.1", "0.3", "1.0000001",
                                        "16777216", "16777217", "33554431", "123456.789", "3.4028235e38", "1e-45",
                                        "1e40", "-1e40", "0.0000000001", "0.00000000001", "12345678.5", "7.0e2",
                                        "1.5E-3", "0.1234567", "999999.94", "8388608.5", "2.2250738585072014e-308",
                                        "4294967297", "00000000000000000001.5", "-0.000000"};
    // The fixed seed makes a failing number come up again on the next run. The product wraps
    // modulo 2^32, which is well defined for unsigned values, and the shift drops the low bits,
    // the least random ones of such a generator.
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    auto digits = [&next](uint32_t count) {
        std::string d;
        for (uint32_t i = 0; i < count; i++) {
            d += char('0' + next(10));
        }
        return d;
    };
    for (int i = 0; i < 3000; i++) {
        std::string n = next(2) ? "-" : "";
        // Up to seven digits stand before the point, and in about three of four draws a point with
        // one to twelve digits follows. If no digit at all was drawn, the next line appends a 7,
        // since an empty text or a lone "-" is not a number.
        n += digits(next(8)) + (next(4) ? "." + digits(1 + next(12)) : "");
        numbers.push_back(n == "" || n == "-" ? n + "7" : n);
    }
    std::string text;
    std::string element = "l";
    for (size_t k = 0; k < numbers.size(); k++) {
        text += "v " + numbers[k] + " 0 0\n";
        // References count from 1, so vertices[k] holds numbers[k]. If a number were refused, its
        // line would add no position, the last reference would be out of range and the whole
        // element would be dropped.
        element += " " + std::to_string(k + 1);
    }
    ASSERT_EQ(Load(text + element + "\n"), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    ASSERT_EQ(models[0]->vertexCount, numbers.size());
    for (size_t k = 0; k < numbers.size(); k++) {
        float expected = std::strtof(numbers[k].c_str(), nullptr);
        uint32_t want, got;
        // Comparing the bits also tells -0 from 0, which == would treat as equal. An example of
        // the rounding at stake: 16777217 lies halfway between two floats and becomes 16777216,
        // the one with the even mantissa.
        std::memcpy(&want, &expected, 4);
        std::memcpy(&got, &models[0]->vertices[k].x, 4);
        ASSERT_EQ(got, want) << numbers[k];
    }
}

TEST_F(ObjReader, Utf16TextIsRefusedWithItsReason)
{
    for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
        std::string text = mark;
        for (char ch : std::string(SQUARE) + "f 1 2 3\n") {
            // Each ASCII character becomes two bytes, low byte first after FF FE and high byte
            // first after FE FF. The braces build the string from a list of characters, so the
            // zero byte is kept instead of ending the text.
            text += mark[0] == '\xFF' ? std::string{ch, '\0'} : std::string{'\0', ch};
        }
        // The refusal is not a failed load: the result is still 1, with no models and a reason
        // set.
        ASSERT_EQ(Load(text), 1);
        EXPECT_TRUE(Models().empty());
        EXPECT_STREQ(FailureReason(), "OBJ: the file is UTF-16 text; the reader takes ASCII or UTF-8");
    }
}

TEST_F(ObjReader, ContinuedFacesSkipEmptyAndCommentLines)
{
    // The empty line and the note carry no backslash, yet the face goes on after them. It ends
    // with "5", the first line with references that has none, so "f 1 2" is an element of its own
    // and is dropped for having two corners.
    ASSERT_EQ(Load(std::string(SQUARE) + "v 5 5 5\nf 1 2 \\\n\n# note\n  3 4 \\\n5\nf 1 2\n"), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    ASSERT_EQ(models[0]->vertexCount, 5);
    EXPECT_EQ(models[0]->faceCount, 3);
    EXPECT_FLOAT_EQ(models[0]->vertices[4].z, 5.0f);
}

TEST_F(ObjReader, VertexLinesNeedThreeNumbers)
{
    // "v 1 2" adds nothing; a number too large for a float still counts; a number ends where
    // the text stops being one, and the scan stops there.
    ASSERT_EQ(Load(std::string(SQUARE) + "v 1 2\nv 1e50 0 0\nv 3 4 5x\nv 6 7x 8\nvt\nvt 0.5\n"
                   "f 1/1 2 6\nf 1 2 7\n"),
              1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    // Position 6 is "v 3 4 5x", whose last number is read as 5. Before it come the square and "v
    // 1e50 0 0" as position 5; "v 1 2" was not stored.
    EXPECT_FLOAT_EQ(models[0]->vertices[2].x, 3.0f);
    EXPECT_FLOAT_EQ(models[0]->vertices[2].z, 5.0f);
    // The bare "vt" adds no pair, otherwise reference 1 would find it instead of 0.5.
    EXPECT_FLOAT_EQ(models[0]->vertices[0].tu, 0.5f) << "vt with one number has v 0";
    EXPECT_FLOAT_EQ(models[0]->vertices[0].tv, 0.0f);
}

TEST_F(ObjReader, LineElementsAreLineStripsWithoutFaces)
{
    // "4//1" names a normal although the file has none, and the element is still made, whereas a
    // face with a normal out of range is dropped. The bare "l" at the end adds no object.
    ASSERT_EQ(Load(std::string(SQUARE) + "vt 0.5 0.25\nl 1/1 2 3 4//1\nl\n"), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    SceneObject* o = models[0];
    EXPECT_EQ(o->flags, ELEMENT_FLAGS | OBJECT_LINESTRIP);
    EXPECT_EQ(o->vertexCount, 4);
    EXPECT_EQ(o->faceCount, 0);
    // A line strip has no index array, so code that walks faces must go by faceCount and not
    // expect a pointer.
    EXPECT_EQ(o->faces, nullptr);
    EXPECT_FLOAT_EQ(o->vertices[0].tu, 0.5f);
    EXPECT_FLOAT_EQ(o->vertices[0].nz, 0.0f);
    EXPECT_FLOAT_EQ(o->box[3], 0.5f);
}

// The expected value is laid out as 0xAARRGGBB and comes from Kd alone, which is why a material
// with only Ka gives 0. Components are truncated: 0.2 * 255 = 51 is 0x33 and 0.5 gives 0x7F. With
// three numbers alpha is full, with four it is the fourth.
struct ColorCase {
    const char* mtl;
    uint32_t color;
};

TEST_F(ObjReader, MaterialColoursPackIntoTheVertexColour)
{
    const ColorCase cases[] = {
        {"Kd 1 0 0", 0xFFFF0000u},
        {"Kd 0 1 0 0.5", 0x7F00FF00u},
        {"Kd 0.2 0.4", 0x00336600u},      // only the numbers present; b and a stay 0
        {"Kd 2 -1 0.5", 0xFFFF007Fu},     // outside 0..1 is clamped
        {"Ka 1 1 1", 0x00000000u},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.mtl);
        FreeObjectPool();
        ASSERT_EQ(CreateObjectPool(), 1);
        Write("c.mtl", std::string("newmtl paint\n") + c.mtl + "\n");
        ASSERT_EQ(Load(std::string("mtllib c.mtl\nusemtl paint\n") + SQUARE + "f 1 2 3\n"), 1);
        auto models = Models();
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0]->litVertices[0].color, c.color);
        EXPECT_STREQ(models[0]->materialName, "paint");
    }
}

TEST_F(ObjReader, UsemtlFindsLibraryMaterialsAndFallsBackToTheDefault)
{
    Write("lib.mtl",
          "# two materials\n"
          "newmtl red\nKd 1 0 0\nKs 0.5 0.5 0.5\nillum 2\n"
          "newmtl blue\nKa 0.1 0.2 0.3 0.4\nKd 0 0 1\n");
    ASSERT_EQ(Load(std::string("mtllib lib.mtl\n") + SQUARE +
                   "usemtl blue\nf 1 2 3\nusemtl missing\nf 1 2 3\nusemtl red\nf 1 2 3\n"),
              1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    auto parts = Parts(models[0]);  // head, then the later faces in reverse
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_STREQ(parts[0]->materialName, "blue");
    EXPECT_EQ(parts[0]->litVertices[0].color, 0xFF0000FFu);
    // "usemtl missing" switches to the default and does not keep blue, the material in force
    // before it.
    EXPECT_STREQ(parts[1]->materialName, "red");
    EXPECT_STREQ(parts[2]->materialName, "default");
    EXPECT_EQ(parts[2]->litVertices[0].color, 0xFF7F7F7Fu);

    int blue = FindMaterial("blue");
    // The index is used on the table below, so a name that was not found has to stop the test
    // here.
    ASSERT_GE(blue, 0);
    EXPECT_EQ(parts[0]->materialIndex, blue);
    Material* table = nullptr;
    GetMaterials(&table);
    const D3DMATERIAL& d = table[blue].d3dMaterial;
    // The size of the whole structure: 4 bytes for dwSize, 64 for four colours of four floats, and
    // 4 each for power, texture handle and ramp size.
    EXPECT_EQ(d.dwSize, 80u);
    EXPECT_FLOAT_EQ(d.power, 1.0f);
    EXPECT_EQ(d.dwRampSize, 1u);
    EXPECT_FLOAT_EQ(d.ambient.g, 0.2f);
    EXPECT_FLOAT_EQ(d.ambient.a, 0.4f);
    EXPECT_FLOAT_EQ(d.specular.a, 0.0f) << "a colour the library does not give stays zero";
    EXPECT_FLOAT_EQ(table[FindMaterial("red")].d3dMaterial.specular.r, 0.5f);
    int grey = FindMaterial("default");
    ASSERT_GE(grey, 0);
    EXPECT_FLOAT_EQ(table[grey].d3dMaterial.diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(table[grey].d3dMaterial.ambient.a, 1.0f);
    EXPECT_FLOAT_EQ(table[grey].d3dMaterial.specular.a, 1.0f);
}

TEST_F(ObjReader, UsemtlTakesTheFirstNamesakeOfTheLastLibrary)
{
    Write("one.mtl", "newmtl red\nKd 1 0 0\nnewmtl red\nKd 0 1 0\nnewmtl blue\nKd 0 0 1\n");
    Write("two.mtl", "newmtl green\nKd 0 1 0\n");
    ASSERT_EQ(Load(std::string("mtllib one.mtl\n") + SQUARE +
                   "usemtl red\nf 1 2 3\nmtllib two.mtl\nusemtl blue\nf 1 2 3\nusemtl green\nf 1 2 3\n"),
              1);
    // at(0) throws when no model was made, which the test framework reports as a failure; [0] on
    // an empty vector would be undefined.
    auto parts = Parts(Models().at(0));  // head, then the later faces in reverse
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->litVertices[0].color, 0xFFFF0000u) << "the first red";
    EXPECT_EQ(parts[0]->materialIndex, FindMaterial("red"));
    EXPECT_STREQ(parts[1]->materialName, "green");
    EXPECT_STREQ(parts[2]->materialName, "default") << "blue belongs to the library the second one replaced";
    EXPECT_EQ(GetModelLoadSummary()->materials, 4);
}

TEST_F(ObjReader, MissingLibraryLeavesOnlyTheDefault)
{
    ASSERT_EQ(Load(std::string("mtllib none.mtl\nusemtl red\n") + SQUARE + "f 1 2 3\n"), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_STREQ(models[0]->materialName, "default");
    // A missing OBJ file gives 0, while the missing library above left the result at 1.
    EXPECT_EQ(LoadObjModel("absent.obj", 1.0f), 0);
}

TEST_F(ObjReader, TexturedMaterialGivesItsSlotAndScalesTextureCoordinates)
{
    // 100 x 30 pixels live on a 128 x 32 surface, so u and v are scaled by 100/128 and 30/32.
    Write("brick.bmp", fixtures::SolidBmp(100, 30, 0x804020));
    Write("t.mtl", "newmtl brick\nKd 1 1 1\nmap_Kd brick.bmp\nnewmtl gone\nmap_Kd nothing.bmp\n");
    ASSERT_EQ(Load(std::string("mtllib t.mtl\n") + SQUARE +
                   "vt 1 1\nusemtl brick\nf 1/1 2/1 3/1\nusemtl gone\nf 1/1 2/1 3/1\n"),
              1);
    auto parts = Parts(Models().at(0));
    ASSERT_EQ(parts.size(), 2u);
    SceneObject* brick = parts[0];
    int slot = MaterialTextureSlot(FindMaterial("brick"));
    ASSERT_GE(slot, 0);
    EXPECT_EQ(brick->texture, slot);
    EXPECT_STREQ(brick->textureName, "brick.bmp");
    // The file's pair is (1, 1), so the scaled coordinates equal the scale itself, 0.78125 and
    // 0.9375 by the sizes above.
    float u = 0, v = 0;
    ASSERT_EQ(GetTextureScale(slot, 0, &u, &v), 1);
    EXPECT_FLOAT_EQ(brick->vertices[0].tu, u);
    EXPECT_FLOAT_EQ(brick->vertices[0].tv, v);
    EXPECT_FLOAT_EQ(brick->litVertices[0].tu, u);
    EXPECT_FLOAT_EQ(brick->dynVertices[0].tv, v);
    EXPECT_FLOAT_EQ(brick->baseVertices[0].tu, 1.0f) << "the base copy keeps the file's coordinates";
    // A missing texture leaves the material registered and the object untextured.
    SceneObject* gone = parts[1];
    // Without a texture there is no scale to apply, so the coordinate stays at the file's 1.
    EXPECT_EQ(gone->texture, -1);
    EXPECT_FLOAT_EQ(gone->vertices[0].tu, 1.0f);
    EXPECT_GE(FindMaterial("gone"), 0);
}

TEST_F(ObjReader, FacesBeyondThePoolAreDroppedAndReadingGoesOn)
{
    std::string text = SQUARE;
    // Each face takes one object from the pool and all belong to the model "default", so the last
    // ten find no room; the load still returns 1 and counts them.
    for (int i = 0; i < SCENE_POOL_SIZE + 10; i++) {
        text += "f 1 2 3\n";
    }
    ASSERT_EQ(Load(text), 1);
    EXPECT_EQ(LiveObjects(), SCENE_POOL_SIZE);
    EXPECT_EQ(Models().size(), 1u);
    EXPECT_EQ(GetModelLoadSummary()->partsMade, SCENE_POOL_SIZE);
    EXPECT_EQ(GetModelLoadSummary()->partsPoolFull, 10);
}

TEST_F(ObjReader, ReferencesBeyondSixteenBitsResolve)
{
    std::string text;
    const int count = 70000;
    for (int i = 0; i < count; i++) {
        text += "v " + std::to_string(i) + " 0 0\n";
    }
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464 and pick x 4463 instead of 69999.
    // Reference 70001 would become 4465, whose y is 0 and not 7.
    text += "v 0 7 0\nf 1 " + std::to_string(count) + " " + std::to_string(count + 1) + "\n";
    ASSERT_EQ(Load(text), 1);
    auto models = Models();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_FLOAT_EQ(models[0]->vertices[1].x, float(count - 1));
    EXPECT_FLOAT_EQ(models[0]->vertices[2].y, 7.0f);
}

} // namespace
