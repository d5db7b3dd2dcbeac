// The model writers of kelvo-mkdata and the models of the default world, read back by assimp
// (3DS, OBJ with MTL) and OpenSceneGraph (OpenFlight).
#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

using oracle::Json;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// The tests at the end of this file read finished models from here, so the default world has to be
// built before they run.
const std::string DATA = std::string(KELVO_BUILD_DIR) + "/KelvoData";

// A four-sided pyramid, its base in material 1 and its sides in material 0.
Mesh Pyramid(const std::string& name)
{
    // Material numbers are positions in the material list that the caller passes to the writer, so
    // that list needs at least two entries, the sides' material first.
    Mesh m{name, {}, {}};
    int apex = m.AddVertex({0, 0, 10}, 0.5, 1);
    int a = m.AddVertex({-5, -5, 0}, 0, 0), b = m.AddVertex({5, -5, 0}, 1, 0);
    int c = m.AddVertex({5, 5, 0}, 1, 1), d = m.AddVertex({-5, 5, 0}, 0, 1);
    // Seen from outside, the corners run anticlockwise: a, b, apex gives a normal of (0, -100,
    // 50), pointing away from the axis.
    m.AddTriangle(a, b, apex, 0);
    m.AddTriangle(b, c, apex, 0);
    m.AddTriangle(c, d, apex, 0);
    m.AddTriangle(d, a, apex, 0);
    // The base runs a, c, b rather than a, b, c, which turns its normal to -z, out of the solid
    // like those of the sides.
    m.AddTriangle(a, c, b, 1);
    m.AddTriangle(a, d, c, 1);
    return m;
}

using Point = std::tuple<long, long, long>;

// Collects a mesh's corners from the flat x, y, z list. Rounding to whole units absorbs float
// error, and the set merges corners repeated for several faces, so fixtures need corners that stay
// distinct after rounding.
std::set<Point> MeshPoints(const Json& mesh)
{
    std::set<Point> points;
    const Json& v = mesh["vertices"];
    // The i + 2 bound keeps all three reads inside the list, also when it is empty.
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
        points.insert({std::lround(v[i].number), std::lround(v[i + 1].number), std::lround(v[i + 2].number)});
    }
    return points;
}

// Returns the first light of that name, or null if there is none. The pointer leads into the
// scene, so the scene must outlive it.
const Json* FindLight(const Json& scene, const std::string& name)
{
    const Json& lights = scene["lights"];
    for (size_t i = 0; i < lights.size(); ++i) {
        if (lights[i]["name"].text == name) {
            return &lights[i];
        }
    }
    return nullptr;
}

// The data directory resolves names case-insensitively; so does this.
bool DataFileExists(const std::string& name)
{
    std::string lower = name;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Both sides are in lower case when compared: HULL.3DF is looked up as hull.3df. The status is
    // that of grep, the last command of the pipe, and -x demands a whole line, so a longer name
    // that merely contains this one does not count.
    return testing_support::RunCommand("ls " + oracle::Quote(DATA) + " | tr A-Z a-z | grep -qx " + oracle::Quote(lower)).status == 0;
}

// The names of the nodes below the root: one per OBJ group.
std::set<std::string> NodeNames(const Json& scene)
{
    // Just the direct children are visited, and a name that occurs twice is kept once.
    std::set<std::string> names;
    const Json& children = scene["rootnode"]["children"];
    for (size_t i = 0; i < children.size(); ++i) {
        names.insert(children[i]["name"].text);
    }
    return names;
}

bool HaveAssimp()
{
    return oracle::HaveProgram("assimp");
}

} // namespace

TEST(ModelWriters, ThreeDsMeshesMaterialsAndLightsReadBackInAssimp)
{
    // A missing tool skips the test instead of failing it, so the suite still runs on machines
    // without assimp.
    if (!HaveAssimp()) {
        GTEST_SKIP() << "assimp is not installed";
    }
    Model3ds model;
    // The order matters: RED is material 0, the pyramid's sides, and TEX is material 1, its base.
    model.materials = {{"RED", {40, 0, 0}, {255, 0, 0}, {0, 0, 0}, 0, ""}, {"TEX", {90, 90, 90}, {200, 200, 200}, {0, 0, 0}, 50, "T.TGA"}};
    model.meshes = {Pyramid("PYR")};
    ModelLight omni;
    omni.name = "L1";
    omni.position = {1, 2, 3};
    omni.range = 50;
    ModelLight spot;
    spot.name = "S1";
    spot.position = {0, 0, 10};
    spot.spot = true;
    spot.target = {0, 0, 0};
    spot.hotspot = 20;
    spot.falloff = 30;
    model.lights = {omni, spot};
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "p.3ds", Encode3ds(model)));
    Json scene = oracle::Assimp(dir / "p.3ds", dir.path());
    ASSERT_EQ(scene.kind, Json::OBJECT) << "assimp cannot read the file";

    // One mesh per material group: four sides in RED, the two base triangles in TEX.
    std::vector<size_t> faces;
    std::set<Point> points;
    for (size_t i = 0; i < scene["meshes"].size(); ++i) {
        faces.push_back(scene["meshes"][i]["faces"].size());
        std::set<Point> p = MeshPoints(scene["meshes"][i]);
        points.insert(p.begin(), p.end());
    }
    // Sorting makes the comparison independent of the order in which assimp lists the meshes.
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(faces, (std::vector<size_t>{2, 4}));
    // The base corners belong to both meshes, yet the set leaves five points: the apex and four
    // corners.
    EXPECT_EQ(points, (std::set<Point>{{0, 0, 10}, {-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}));

    const Json& materials = scene["materials"];
    std::set<std::string> names;
    for (size_t i = 0; i < materials.size(); ++i) {
        std::string name = oracle::MaterialProperty(materials[i], "?mat.name").text;
        names.insert(name);
        if (name == "TEX") {
            EXPECT_EQ(oracle::MaterialProperty(materials[i], "$tex.file").text, "T.TGA");
        }
        if (name == "RED") {
            const Json& diffuse = oracle::MaterialProperty(materials[i], "$clr.diffuse");
            // The channel values 255 and 0 become exactly 1 and 0, so no tolerance is needed.
            EXPECT_DOUBLE_EQ(diffuse[0].number, 1.0);
            EXPECT_DOUBLE_EQ(diffuse[1].number, 0.0);
        }
    }
    // The checks in the loop run only for a material that was found; this one fails if either name
    // never turned up.
    EXPECT_TRUE(names.count("RED") && names.count("TEX"));

    const Json* l1 = FindLight(scene, "L1");
    const Json* s1 = FindLight(scene, "S1");
    // This has to stop the test, since both pointers are dereferenced below.
    ASSERT_TRUE(l1 && s1) << "both lights are read";
    EXPECT_EQ((*l1)["type"].number, 2); // point
    EXPECT_EQ((*l1)["position"][2].number, 3);
    EXPECT_EQ((*s1)["type"].number, 3); // spot, aimed straight down at its target
    // From (0, 0, 10) to the target (0, 0, 0) is (0, 0, -10), which has the unit direction (0, 0,
    // -1).
    EXPECT_NEAR((*s1)["direction"][2].number, -1.0, 1e-6);
}

TEST(ModelWriters, ObjGroupsAndMaterialsReadBackInAssimp)
{
    if (!HaveAssimp()) {
        GTEST_SKIP() << "assimp is not installed";
    }
    std::vector<ModelMaterial> materials = {{"plain", {10, 10, 10}, {128, 64, 32}, {0, 0, 0}, 0, ""},
                                            {"painted", {10, 10, 10}, {255, 255, 255}, {0, 0, 0}, 0, "paint.ppm"}};
    Mesh quad{"quad", {}, {}};
    // C++ does not fix the order in which the four AddVertex calls run, so the vertex numbers may
    // vary, but each one still lands at its own corner of the quad.
    quad.AddQuad(quad.AddVertex({0, 0, 0}, 0, 0), quad.AddVertex({1, 0, 0}, 1, 0), quad.AddVertex({1, 1, 0}, 1, 1),
                 quad.AddVertex({0, 1, 0}, 0, 1), 0);
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "m.obj", EncodeObj({quad, Pyramid("pyramid")}, materials, "m.mtl")));
    // The file name must equal the library name given to EncodeObj, and the file must exist before
    // assimp opens the OBJ, or the materials cannot be found.
    ASSERT_TRUE(WriteFile(dir / "m.mtl", EncodeMtl(materials)));
    Json scene = oracle::Assimp(dir / "m.obj", dir.path());
    ASSERT_EQ(scene.kind, Json::OBJECT) << "assimp cannot read the file";

    size_t faces = 0, quads = 0;
    std::set<Point> points;
    for (size_t i = 0; i < scene["meshes"].size(); ++i) {
        const Json& f = scene["meshes"][i]["faces"];
        faces += f.size();
        for (size_t k = 0; k < f.size(); ++k) {
            // Counts the faces that kept four corners, which shows that the quad was not written
            // as two triangles.
            quads += f[k].size() == 4;
        }
        std::set<Point> p = MeshPoints(scene["meshes"][i]);
        points.insert(p.begin(), p.end());
    }
    // One quad and the six triangles of the pyramid.
    EXPECT_EQ(faces, 7u);
    EXPECT_EQ(quads, 1u);
    // Four corners of the quad and five of the pyramid; the two shapes have no point in common.
    EXPECT_EQ(points.size(), 9u);
    EXPECT_EQ(NodeNames(scene), (std::set<std::string>{"quad", "pyramid"}));
    // Starts false so that the test also fails when no material called "painted" is read.
    bool textured = false;
    for (size_t i = 0; i < scene["materials"].size(); ++i) {
        if (oracle::MaterialProperty(scene["materials"][i], "?mat.name").text == "painted") {
            textured = oracle::MaterialProperty(scene["materials"][i], "$tex.file").text == "paint.ppm";
        }
    }
    EXPECT_TRUE(textured);
}

TEST(ModelWriters, OpenFlightObjectsLevelsOfDetailAndTextureReadBackInOpenSceneGraph)
{
    if (!oracle::HaveProgram("osgconv")) {
        GTEST_SKIP() << "OpenSceneGraph is not installed";
    }
    Mesh near{"", {}, {}}, far{"", {}, {}};
    // Three quads side by side cover x from 0 to 30; the far level spans the same wall with a
    // single quad.
    for (int side = 0; side < 3; ++side) {
        double x = side * 10;
        near.AddQuad(near.AddVertex({x, 0, 0}, 0, 0), near.AddVertex({x + 10, 0, 0}, 1, 0),
                     near.AddVertex({x + 10, 0, 10}, 1, 1), near.AddVertex({x, 0, 10}, 0, 1), 0);
    }
    // The last quad alone loses its texture and becomes translucent, which is what the search for
    // DepthSortedBin at the end relies on.
    near.polygons[2].textured = false;
    near.polygons[2].transparency = 0x8000;
    far.AddQuad(far.AddVertex({0, 0, 0}, 0, 0), far.AddVertex({30, 0, 0}, 1, 0), far.AddVertex({30, 0, 10}, 1, 1),
                far.AddVertex({0, 0, 10}, 0, 1), 1);
    // Each level gives its larger distance first, the reverse of the output checked below. The
    // ranges meet at 60, so there is no gap between the two levels.
    FltModel model{"wall.rgb", {{200, 10, 10}, {10, 200, 10}}, {{60, 0, {{"wallhi", near}}}, {900, 60, {{"walllo", far}}}}};
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "w.flt", EncodeFlt(model)));
    ASSERT_TRUE(WriteFile(dir / "wall.rgb", EncodeSgi(Picture(8, 8), false)));
    std::string osgt = oracle::OpenSceneGraph(dir / "w.flt", dir.path());
    ASSERT_FALSE(osgt.empty()) << "osgconv cannot read the file";

    EXPECT_EQ(oracle::Count(osgt, "Name \"wallhi\""), 1u);
    EXPECT_EQ(oracle::Count(osgt, "Name \"walllo\""), 1u);
    // OpenSceneGraph lists each range as near, far.
    size_t ranges = osgt.find("RangeList 2 {");
    // Must stop the test, because substr throws when it is given npos as a start.
    ASSERT_NE(ranges, std::string::npos);
    // A short piece from the start of the list keeps the searches from matching numbers elsewhere
    // in the scene.
    std::string list = osgt.substr(ranges, 60);
    EXPECT_NE(list.find("0 60"), std::string::npos) << list;
    EXPECT_NE(list.find("60 900"), std::string::npos) << list;
    std::vector<int> counts = oracle::OsgVertexCounts(osgt);
    int total = 0;
    for (int c : counts) {
        total += c;
    }
    // Four quads of four vertices: 12 in the near level, where neighbours do not share their edge
    // vertices, and 4 in the far one.
    EXPECT_EQ(total, 16);
    EXPECT_NE(osgt.find("wall.rgb"), std::string::npos) << "the texture palette names the picture";
    EXPECT_NE(osgt.find("DepthSortedBin"), std::string::npos) << "the translucent face is blended";
}

TEST(DefaultWorldModels, StationSunAndDebrisCarryTheirLightsAndTextures)
{
    if (!HaveAssimp()) {
        GTEST_SKIP() << "assimp is not installed";
    }
    ScratchDir dir;
    Json station = oracle::Assimp(DATA + "/station.3ds", dir.path());
    ASSERT_EQ(station.kind, Json::OBJECT);
    const Json* sun = FindLight(station, "SUN");
    ASSERT_NE(sun, nullptr);
    // Far along the world's up (-z), which the file stores as +z.
    EXPECT_GT((*sun)["position"][2].number, 1e6);
    // The full moon's light on the night side, opposite the sun and well beyond the planet.
    const Json* moon = FindLight(station, "MOON");
    ASSERT_NE(moon, nullptr);
    EXPECT_EQ((*moon)["position"][0].number, 0);
    EXPECT_EQ((*moon)["position"][1].number, 0);
    EXPECT_LT((*moon)["position"][2].number, -4 * SEA_RADIUS);
    // The counts take in all the station's lights, SUN and MOON among them, so a light added to
    // the model changes a number here.
    int spots = 0, points = 0;
    for (size_t i = 0; i < station["lights"].size(); ++i) {
        spots += station["lights"][i]["type"].number == 3;
        points += station["lights"][i]["type"].number == 2;
    }
    EXPECT_EQ(spots, 2);
    EXPECT_EQ(points, 4);

    Json debris = oracle::Assimp(DATA + "/debris.3ds", dir.path());
    ASSERT_EQ(debris.kind, Json::OBJECT);
    std::set<std::string> textures;
    for (const Json* scene : {&station, &debris}) {
        for (size_t i = 0; i < (*scene)["materials"].size(); ++i) {
            std::string file = oracle::MaterialProperty((*scene)["materials"][i], "$tex.file").text;
            // A material without a texture yields an empty name, which is no file to look for.
            if (!file.empty()) {
                textures.insert(file);
            }
        }
    }
    // This is the union over both models; a texture added to either must be listed here too.
    EXPECT_EQ(textures, (std::set<std::string>{"HULL.3DF", "RING.BMP", "PANEL.TIF", "ROCK2.RGB"}));
    for (const std::string& t : textures) {
        EXPECT_TRUE(DataFileExists(t)) << t;
    }
}

TEST(DefaultWorldModels, TwelveAsteroidsInTheirOwnGroups)
{
    if (!HaveAssimp()) {
        GTEST_SKIP() << "assimp is not installed";
    }
    ScratchDir dir;
    Json scene = oracle::Assimp(DATA + "/asteroids.obj", dir.path());
    ASSERT_EQ(scene.kind, Json::OBJECT);
    std::set<std::string> names;
    for (int i = 1; i <= 12; ++i) {
        names.insert("ast" + std::to_string(i));
    }
    EXPECT_EQ(NodeNames(scene), names);
    // Summed over all meshes, so the total does not depend on how assimp divides the groups.
    size_t faces = 0;
    for (size_t i = 0; i < scene["meshes"].size(); ++i) {
        faces += scene["meshes"][i]["faces"].size();
    }
    // Every OBJ face is one scene object in the engine: the asteroids leave room in its pool.
    EXPECT_EQ(faces, 12u * 20u);
    for (size_t i = 0; i < scene["materials"].size(); ++i) {
        std::string file = oracle::MaterialProperty(scene["materials"][i], "$tex.file").text;
        if (!file.empty()) {
            EXPECT_TRUE(DataFileExists(file)) << file;
        }
    }
}

TEST(DefaultWorldModels, BuildingsHaveBothLevelsOfDetail)
{
    if (!oracle::HaveProgram("osgconv")) {
        GTEST_SKIP() << "OpenSceneGraph is not installed";
    }
    ScratchDir dir;
    for (std::string prefix : {"dome", "tower", "hangr", "pad"}) {
        // The hangar's node prefix is shorter than its file name: "hangrhi" just fills the seven
        // characters of an OpenFlight record's ID field, where "hangarhi" would not fit.
        std::string file = prefix == "hangr" ? "hangar.flt" : prefix + ".flt";
        std::string osgt = oracle::OpenSceneGraph(DATA + "/" + file, dir.path());
        ASSERT_FALSE(osgt.empty()) << file;
        // The closing quote is part of the search, so a longer name that begins the same way is
        // not counted.
        EXPECT_EQ(oracle::Count(osgt, "Name \"" + prefix + "hi\""), 1u) << file;
        EXPECT_EQ(oracle::Count(osgt, "Name \"" + prefix + "lo\""), 1u) << file;
        EXPECT_NE(osgt.find("struct.rgb"), std::string::npos) << file;
    }
}
