// Models written by other tools: OBJ and 3DS files exported by assimp, OpenFlight files written by
// OpenSceneGraph. Their vertex and face totals and bounds must agree with what those tools report
// for the same files.
#include "model_tests.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using fixtures::ModelTest;
using testing_support::HaveProgram;
using testing_support::ReadFile;
using testing_support::RunCommand;

// A box, a triangle and a pentagon in three groups, away from the origin so the bounds mean
// something.
const char* const SOURCE =
    "v 1 2 3\nv 4 2 3\nv 4 6 3\nv 1 6 3\nv 1 2 8\nv 4 2 8\nv 4 6 8\nv 1 6 8\n"
    "v 10 0 0\nv 11 0 0\nv 10 1 0\n"
    "v -3 0 -1\nv -2 0 -1\nv -1.5 1 -1\nv -2.5 2 -1\nv -3.5 1 -1\n"
    "g box\nf 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n"
    "g tri\nf 9 10 11\n"
    "g pent\nf 12 13 14 15 16\n";

struct Box {
    float min[3], max[3];
};

struct Totals {
    int models = 0, parts = 0, vertices = 0, faces = 0;
    int polygonVertices = 0, triangles = 0;  // of two-sided fans, their one-sided polygon
    Box box = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
};

Totals SceneTotals()
{
    Totals t;
    SceneObject* first = nullptr;
    GetSceneObjects(&first);
    for (SceneObject* p = first; p; p = p->next) {
        t.models += (p->flags & OBJECT_ATTACHED) ? 0 : 1;
        t.parts++;
        t.vertices += p->vertexCount;
        t.faces += p->faceCount;
        int polygon = (p->flags & OBJECT_NOBACKFACE) ? p->vertexCount / 2 : p->vertexCount;
        t.polygonVertices += polygon;
        t.triangles += polygon - 2;
        for (int i = 0; i < p->vertexCount; i++) {
            const float v[3] = {p->vertices[i].x, p->vertices[i].y, p->vertices[i].z};
            for (int k = 0; k < 3; k++) {
                t.box.min[k] = std::min(t.box.min[k], v[k]);
                t.box.max[k] = std::max(t.box.max[k], v[k]);
            }
        }
    }
    return t;
}

// The numbers of an `assimp info` report.
struct AssimpInfo {
    int vertices = -1, faces = -1;
    Box box = {};
};

AssimpInfo ReadAssimpInfo(const std::string& path, bool raw)
{
    AssimpInfo info;
    std::string out = RunCommand("assimp info '" + path + "'" + (raw ? " -r" : "") + " 2>&1").output;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        float x, y, z;
        std::sscanf(line.c_str(), "Vertices: %d", &info.vertices);
        std::sscanf(line.c_str(), "Faces: %d", &info.faces);
        if (std::sscanf(line.c_str(), "Minimum point (%f %f %f)", &x, &y, &z) == 3) {
            info.box.min[0] = x, info.box.min[1] = y, info.box.min[2] = z;
        }
        if (std::sscanf(line.c_str(), "Maximum point (%f %f %f)", &x, &y, &z) == 3) {
            info.box.max[0] = x, info.box.max[1] = y, info.box.max[2] = z;
        }
    }
    return info;
}

void ExpectBox(const Box& ours, const Box& theirs, float tolerance = 1e-4f)
{
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(ours.min[k], theirs.min[k], tolerance) << "min " << k;
        EXPECT_NEAR(ours.max[k], theirs.max[k], tolerance) << "max " << k;
    }
}

// The mesh version chunks a 3DS file usually opens with: M3D version (0x0002) after the main
// chunk's header and mesh version (0x3D3E) first in the editor chunk. assimp's exporter writes
// neither; inserting them gives the usual layout with the version byte at offset 28.
std::string WithVersionChunks(const std::string& file)
{
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; i++) {
            s[i] = char(v >> (8 * i));
        }
        return s;
    };
    auto read32 = [&file](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            v |= uint32_t(uint8_t(file[at + i])) << (8 * i);
        }
        return v;
    };
    if (file.size() < 12 || file.compare(0, 2, "\x4D\x4D") != 0 || file.compare(6, 2, "\x3D\x3D") != 0) {
        return "";
    }
    std::string versionChunk = std::string("\x02\x00", 2) + le32(10) + le32(3);
    std::string meshVersion = std::string("\x3E\x3D", 2) + le32(10) + le32(3);
    return file.substr(0, 2) + le32(read32(2) + 20) + versionChunk + file.substr(6, 2) + le32(read32(8) + 10) +
           meshVersion + file.substr(12);
}

class Oracles : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        Write("source.obj", SOURCE);
    }
    std::string Path(const std::string& name) { return dir_ / name; }
};

TEST_F(Oracles, ObjWrittenByAssimp)
{
    if (!HaveProgram("assimp")) {
        GTEST_SKIP() << "assimp is not installed";
    }
    ASSERT_EQ(RunCommand("assimp export '" + Path("source.obj") + "' '" + Path("out.obj") + "' >/dev/null 2>&1").status, 0);
    KeepSeed("out.obj", ReadFile(Path("out.obj")));
    KeepSeed("out.mtl", ReadFile(Path("out.mtl")));
    AssimpInfo raw = ReadAssimpInfo(Path("out.obj"), true);        // polygons as written
    AssimpInfo triangles = ReadAssimpInfo(Path("out.obj"), false); // after triangulation
    ASSERT_GT(raw.vertices, 0);

    ASSERT_EQ(LoadObjModel("out.obj", 1.0f), 1);
    Totals t = SceneTotals();
    EXPECT_EQ(t.models, 3);
    EXPECT_EQ(t.parts, raw.faces) << "one object per polygon";
    EXPECT_EQ(t.vertices, raw.vertices);
    EXPECT_EQ(t.faces, triangles.faces);
    ExpectBox(t.box, raw.box);
    // The library assimp wrote beside it gives the material (Kd 0.6 -> 153).
    SceneObject* box = FindSceneObject("box");
    ASSERT_NE(box, nullptr);
    EXPECT_STRNE(box->materialName, "default");
    EXPECT_EQ(box->litVertices[0].color, 0xFF999999u);

    // Scaled by 2: the same counts, every bound doubled.
    FreeObjectPool();
    ASSERT_EQ(CreateObjectPool(), 1);
    ASSERT_EQ(LoadObjModel("out.obj", 2.0f), 1);
    Totals scaled = SceneTotals();
    EXPECT_EQ(scaled.vertices, raw.vertices);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(scaled.box.max[k], 2 * raw.box.max[k], 1e-4);
    }
}

TEST_F(Oracles, ThreeDsWrittenByAssimp)
{
    if (!HaveProgram("assimp")) {
        GTEST_SKIP() << "assimp is not installed";
    }
    ASSERT_EQ(RunCommand("assimp export '" + Path("source.obj") + "' '" + Path("out.3ds") + "' >/dev/null 2>&1").status, 0);
    std::string exported = ReadFile(Path("out.3ds"));
    EXPECT_EQ(Load3dsModel("out.3ds", 1.0f), 0) << "assimp writes no mesh version, so the version test fails";

    std::string patched = WithVersionChunks(exported);
    ASSERT_FALSE(patched.empty()) << "the file does not open with the main and editor chunks";
    Write("usual.3ds", patched);
    AssimpInfo info = ReadAssimpInfo(Path("usual.3ds"), false);
    ASSERT_GT(info.vertices, 0) << "assimp reads the file with the version chunks";

    const float s = 0.5f;
    ASSERT_EQ(Load3dsModel("usual.3ds", s), 1);
    Totals t = SceneTotals();
    EXPECT_EQ(t.models, 3) << "one object per mesh and material";
    EXPECT_EQ(t.vertices, info.vertices);
    EXPECT_EQ(t.faces, info.faces);
    // assimp turns the file's z-up axes into y-up ones, (x, y, z) -> (x, z, -y); the reader keeps
    // the file's axes, scales them and mirrors z: (s x, s y, -s z).
    Box expected;
    expected.min[0] = s * info.box.min[0];
    expected.max[0] = s * info.box.max[0];
    expected.min[1] = -s * info.box.max[2];
    expected.max[1] = -s * info.box.min[2];
    expected.min[2] = -s * info.box.max[1];
    expected.max[2] = -s * info.box.min[1];
    ExpectBox(t.box, expected);
    EXPECT_GE(FindMaterial(Models().at(0)->materialName), 0);
}

TEST_F(Oracles, OpenFlightWrittenByOpenSceneGraph)
{
    if (!HaveProgram("osgconv")) {
        GTEST_SKIP() << "OpenSceneGraph's osgconv is not installed";
    }
    // OpenSceneGraph writes polygons of more than four corners as Mesh records, which the reader
    // passes over like every record it does not handle; the box and the triangle are faces.
    std::string source = SOURCE;
    Write("faces.obj", source.substr(0, source.find("g pent")));
    ASSERT_EQ(RunCommand("cd '" + dir_.path() + "' && osgconv faces.obj out.flt >/dev/null 2>&1").status, 0);
    // OpenSceneGraph's own reading of the file, written back out as OBJ.
    ASSERT_EQ(RunCommand("cd '" + dir_.path() + "' && osgconv out.flt back.obj >/dev/null 2>&1").status, 0);
    KeepSeed("out.flt", ReadFile(Path("out.flt")));
    std::string back = ReadFile(Path("back.obj"));
    int vertices = 0, faces = 0;
    Box box = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    size_t at = 0;
    while (at < back.size()) {
        size_t end = back.find('\n', at);
        std::string line = back.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? back.size() : end + 1;
        float v[3];
        if (std::sscanf(line.c_str(), "v %f %f %f", &v[0], &v[1], &v[2]) == 3) {
            vertices++;
            for (int k = 0; k < 3; k++) {
                box.min[k] = std::min(box.min[k], v[k]);
                box.max[k] = std::max(box.max[k], v[k]);
            }
        } else if (line.compare(0, 2, "f ") == 0) {
            faces++;
        }
    }
    ASSERT_GT(vertices, 0);

    const float s = 2.0f;
    ASSERT_EQ(LoadFltModel("out.flt", s), 1);
    Totals t = SceneTotals();
    EXPECT_EQ(t.polygonVertices, vertices);
    EXPECT_EQ(t.triangles, faces);
    Box expected = {{s * box.min[0], s * box.min[1], -s * box.max[2]}, {s * box.max[0], s * box.max[1], -s * box.min[2]}};
    ExpectBox(t.box, expected);
}

} // namespace
