// The default world loaded by the engine itself, through LoadWorld on the real device: every
// statement succeeds, every model and texture is there, and the first frame shows the planet.
#include "flight.h"
#include "oracle.h"
#include "mkdata.h"

#include "render/render_fixture.h"

#include "display/display.h"
#include "game/game.h"
#include "images/images.h"
#include "render/render.h"
#include "scene/scene.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace {

const std::string BUILD = KELVO_BUILD_DIR;
const std::string DATA = BUILD + "/KelvoData";

class DefaultWorldLoad : public render_testing::RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        SetRenderSettingDefaults();
        ReadRenderSettings((BUILD + "/kelvo.cfg").c_str());
        SetDataDirectory(DATA.c_str());
        savedDepth_ = TextureBitDepth;
        TextureBitDepth = 32;
        Clock = FrameClock{};
    }

    void TearDown() override
    {
        FreeWorld();
        RenderTest::TearDown();
        SetDataDirectory(nullptr);
        TextureBitDepth = savedDepth_;
    }

    bool Load(int width, int height)
    {
        return Start(width, height) && ApplyRenderSettings() == 1 && LoadWorld() == 1;
    }

    int32_t savedDepth_ = 16;
};

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

uint32_t Brightness(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
}

double Distance(Vec3 a, Vec3 b)
{
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
}

// The nearest and furthest of an object's vertices from a point.
struct Span {
    double nearest = 1e30, furthest = 0;
};
Span SpanFrom(const SceneObject* object, Vec3 centre)
{
    Span span;
    for (int i = 0; i < object->vertexCount; ++i) {
        const ObjVertex& v = object->vertices[i];
        const double d = Distance(MakeVec3(v.x, v.y, v.z), centre);
        span.nearest = std::min(span.nearest, d);
        span.furthest = std::max(span.furthest, d);
    }
    return span;
}

} // namespace

TEST_F(DefaultWorldLoad, EveryStatementSucceedsAndEveryModelHasItsTextures)
{
    ASSERT_TRUE(Load(64, 48));
    const WorldFailures* failures = GetWorldFailures();
    EXPECT_EQ(failures->count, 0) << (failures->kept ? std::string(failures->failure[0].statement) + ": " +
                                                           failures->failure[0].reason
                                                     : "");

    // The autopilot's target, what the animation turns and the backdrop.
    std::vector<std::string> names = {"ep1", "ep1w1", "ep1w2", "ep1atm", "ap1", "stars"};
    for (int i = 1; i <= 12; ++i) {
        names.push_back("ast" + std::to_string(i));
    }
    for (const std::string& name : names) {
        EXPECT_NE(FindSceneObject(name.c_str()), nullptr) << name;
    }
    // Every part that names a texture has it loaded.
    SceneObject* object = nullptr;
    int live = GetSceneObjects(&object);
    EXPECT_GT(live, 1000);
    EXPECT_LT(live, SCENE_POOL_SIZE);
    int textured = 0;
    for (; object; object = object->next) {
        if (object->vertexCount == 0 || object->textureName[0] == '\0') {
            continue;
        }
        ++textured;
        EXPECT_TRUE(object->texture >= 0 && TextureLevelValid(object->texture, 0))
            << object->name << " lacks " << object->textureName;
    }
    EXPECT_GT(textured, 1000);

    // Every image format occurs among the textures loaded: slots carry base names, which the
    // data directory holds once each.
    std::map<std::string, std::string> extensionOf;
    if (DIR* d = opendir(DATA.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = Lower(e->d_name);
            size_t dot = name.rfind('.');
            if (dot != std::string::npos) {
                extensionOf[name.substr(0, dot)] = name.substr(dot + 1);
            }
        }
        closedir(d);
    }
    std::set<std::string> extensions;
    int hullLevels = 0;
    for (int slot = 0; slot < 4096; ++slot) {
        const TextureSlot* t = GetTextureSlot(slot);
        if (!t || t->name[0] == '\0') {
            continue;
        }
        extensions.insert(extensionOf[Lower(t->name)]);
        if (std::string(t->name) == "hull") {
            hullLevels = TextureLevelCount(slot);
        }
    }
    EXPECT_EQ(extensions, (std::set<std::string>{"3df", "bmp", "iff", "lbm", "pcx", "ppm", "rgb", "tga", "tif"}));
    EXPECT_GT(hullLevels, 1) << "the 3DF texture keeps its mip levels";

    LightRecord* statics = nullptr;
    EXPECT_EQ(GetStaticLights(&statics), 6);
    DynamicLight* dynamics = nullptr;
    int dynamicCount = GetDynamicLights(&dynamics);
    int lightning = 0;
    for (int i = 0; i < dynamicCount; ++i) {
        lightning += dynamics[i].callback == LightningCallback;
    }
    EXPECT_EQ(dynamicCount, MAX_DYNAMIC_LIGHTS);
    EXPECT_EQ(lightning, 9);
}

TEST_F(DefaultWorldLoad, TheTownsGlowAtNightAndNotByDay)
{
    ASSERT_TRUE(Load(32, 32));
    // The glow's turned normals face away from the sun only on the night side; nothing that
    // shines on the day side may light them there.
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    int day = 0, night = 0, pieces = 0;
    uint32_t brightestByDay = 0, dimmestAtNight = 765;
    for (; object; object = object->next) {
        if (std::strncmp(object->name, "GLOW", 4) != 0 || !object->litVertices) {
            continue;
        }
        ++pieces;
        EXPECT_TRUE(object->flags & OBJECT_REVERSENORMALS) << object->name;
        for (int i = 0; i < object->vertexCount; ++i) {
            const LitVertex& v = object->litVertices[i];
            const double up = -v.z / std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
            if (up > 0.3) {
                brightestByDay = std::max(brightestByDay, Brightness(v.color));
                ++day;
            } else if (up < -0.5) {
                dimmestAtNight = std::min(dimmestAtNight, Brightness(v.color));
                ++night;
            }
        }
    }
    EXPECT_GT(pieces, 10);
    ASSERT_GT(day, 1000);
    ASSERT_GT(night, 1000);
    EXPECT_LT(brightestByDay, 120u) << "street lights burn by day";
    EXPECT_GT(dimmestAtNight, 500u) << "street lights out at night";
}

TEST_F(DefaultWorldLoad, TheApronsAreWholeDiscsThatNoGroundReachesInto)
{
    ASSERT_TRUE(Load(32, 32));
    SceneObject* first = nullptr;
    GetSceneObjects(&first);
    int aprons = 0;
    for (SceneObject* apron = first; apron; apron = apron->next) {
        if (std::strcmp(apron->name, "PORTAPRON") != 0 && std::strncmp(apron->name, "APRON", 5) != 0) {
            continue;
        }
        ++aprons;
        ASSERT_GT(apron->vertexCount, 0) << apron->name;
        Vec3 centre = MakeVec3(0, 0, 0);
        for (int i = 0; i < apron->vertexCount; ++i) {
            centre = Vec3Add(centre, MakeVec3(apron->vertices[i].x, apron->vertices[i].y, apron->vertices[i].z));
        }
        centre = Vec3Scale(centre, 1.0f / float(apron->vertexCount));
        const double radius = SpanFrom(apron, centre).furthest;
        // Every edge inside the disc is shared by two of its triangles: an edge of one only lies
        // on the rim, else a crack shows the ground through it.
        auto key = [&](int index) {
            const ObjVertex& v = apron->vertices[index];
            return std::make_tuple(std::lround(v.x * 1e3), std::lround(v.y * 1e3), std::lround(v.z * 1e3));
        };
        std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> uses;
        for (int f = 0; f < apron->faceCount; ++f) {
            const int corners[3] = {apron->faces[f].a, apron->faces[f].b, apron->faces[f].c};
            for (int k = 0; k < 3; ++k) {
                auto a = key(corners[k]), b = key(corners[(k + 1) % 3]);
                ++uses[std::minmax(a, b)];
            }
        }
        int rim = 0, cracks = 0, overlaps = 0;
        double deepest = 0;
        for (const auto& [edge, count] : uses) {
            overlaps += count > 2;
            if (count == 1) {
                const auto [x, y, z] = edge.first;
                const double d = Distance(MakeVec3(float(x * 1e-3), float(y * 1e-3), float(z * 1e-3)), centre);
                if (d < radius * 0.98) {
                    ++cracks;
                    deepest = std::max(deepest, radius - d);
                } else {
                    ++rim;
                }
            }
        }
        EXPECT_EQ(cracks, 0) << apron->name << ": the deepest " << deepest << " inside the rim";
        EXPECT_EQ(overlaps, 0) << apron->name;
        EXPECT_GT(rim, 16) << apron->name;
        // The ground's close-up skin, drawn over the apron where they meet, ends at its rim.
        int inside = 0;
        for (SceneObject* skin = first; skin; skin = skin->next) {
            if (std::strncmp(skin->name, "SKIN", 4) == 0) {
                inside += SpanFrom(skin, centre).nearest < radius * 0.99;
            }
        }
        EXPECT_EQ(inside, 0) << apron->name;
    }
    int paved = 0;
    for (const Site& site : BuildingSites()) {
        paved += site.paved;
    }
    EXPECT_EQ(aprons, paved);
}

TEST_F(DefaultWorldLoad, TheFirstFrameShowsThePlanetAgainstTheStars)
{
    ASSERT_TRUE(Load(160, 120));
    // The script's resetplayer left the camera at the start pose.
    Clock.frameCount = 1;
    ASSERT_EQ(BeginScene(), 1);
    EXPECT_EQ(ClearViewport(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), 1);
    EXPECT_EQ(DrawScene(), 1);
    EXPECT_EQ(EndScene(), 1);
    std::vector<uint32_t> frame = ReadBackBuffer();
    ASSERT_EQ(frame.size(), 160u * 120u);
    // Lit land, sea and cloud in the middle, the dark sky in the corners, and no hole
    // through to the cleared target anywhere: the backdrop is never pure black.
    EXPECT_GT(Brightness(Pixel(80, 60)), 150u);
    EXPECT_LT(Brightness(Pixel(2, 2)), 120u);
    EXPECT_LT(Brightness(Pixel(157, 117)), 120u);
    size_t black = 0;
    for (uint32_t p : frame) {
        black += (p & 0xFFFFFF) == 0;
    }
    EXPECT_EQ(black, 0u);
}

TEST_F(DefaultWorldLoad, TheAutopilotComesDownOnThePlanetItself)
{
    ASSERT_TRUE(Load(32, 32));
    // The autopilot flies from the start towards the centre of ep1 and arrives only when the
    // object its sweep meets first is ep1: the clouds and the halo round the planet must let
    // the sweep through, on that line and on lines a little off it (the approach keeps the
    // heading it had within half a degree).
    SceneObject* planet = FindSceneObject("ep1");
    ASSERT_NE(planet, nullptr);
    Vec3 camera = MakeVec3(-StartPos.x, -StartPos.y, -StartPos.z);
    ASSERT_GT(std::sqrt(camera.x * camera.x + camera.y * camera.y + camera.z * camera.z), 500.0f);
    for (float dx : {-6.0f, 0.0f, 6.0f}) {
        for (float dy : {-6.0f, 0.0f, 6.0f}) {
            SweepRecord sweep = {};
            sweep.start = camera;
            sweep.end = MakeVec3(planet->modelCenter.x + dx, planet->modelCenter.y + dy, planet->modelCenter.z);
            ASSERT_EQ(SweepScene(&sweep), 1) << dx << "," << dy;
            EXPECT_STREQ(sweep.hitObject->name, "ep1") << dx << "," << dy;
        }
    }
}

TEST_F(DefaultWorldLoad, TheFlyPastSkimsTheSeaBelowEverythingAboveAndAboveEverythingBelow)
{
    ASSERT_TRUE(Load(32, 32));
    SceneObject* shell = FindSceneObject("ep1");
    const SceneObject* planet = flight::VisiblePlanet();
    const SceneObject* atmosphere = FindSceneObject("ep1atm");
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(planet, nullptr);
    ASSERT_NE(atmosphere, nullptr);
    ASSERT_NE(shell, planet) << "the autopilot comes down on a shell of its own";
    const Vec3 centre = shell->modelCenter;
    const Vec3 start = MakeVec3(-StartPos.x, -StartPos.y, -StartPos.z);
    const double startDistance = Distance(start, centre);

    // The autopilot stops on its line from the start at the last step, a quarter unit long
    // (five times that at its higher speed), before the squared distance to the centre exceeds
    // that of the point where a sweep towards the centre stops by no more than 250000 times
    // the scale factor. Find where the excess is exactly that.
    auto excess = [&](double d) {
        const double t = d / startDistance;
        SweepRecord sweep = {};
        sweep.start = MakeVec3(centre.x + (start.x - centre.x) * t, centre.y + (start.y - centre.y) * t,
                               centre.z + (start.z - centre.z) * t);
        sweep.end = centre;
        EXPECT_EQ(SweepScene(&sweep), 1);
        EXPECT_STREQ(sweep.hitObject ? sweep.hitObject->name : "", "ep1");
        return d * d - double(Distance(sweep.hitPoint, centre)) * Distance(sweep.hitPoint, centre);
    };
    double below = SpanFrom(shell, centre).nearest, above = below + 20;
    for (int i = 0; i < 40; ++i) {
        const double middle = (below + above) / 2;
        (excess(middle) > 250000.0 * Settings.scalefactor ? above : below) = middle;
    }
    const double low = above, high = low + 0.25, highest = low + 1.25;
    const double sea = SpanFrom(planet, centre).furthest;

    // Level ground meets a 4:3 picture's lower edge beyond the near plane, a unit away.
    EXPECT_GT(low - sea, 0.375);
    // From the highest flight after an arrival at the usual speed the sea fills 40 % of the
    // picture, the camera looking along the horizon.
    for (const auto& [width, height] : {std::pair{320, 180}, std::pair{320, 240}}) {
        const Vec3 eye = MakeVec3(centre.x, centre.y, centre.z - float(high));
        const double share = flight::SphereShare(eye, MakeVec3(0, 1, 0), MakeVec3(0, 0, -1), MakeVec3(1, 0, 0), width,
                                                 height, centre, sea);
        EXPECT_GE(share, 0.40) << width << "x" << height;
    }
    // On arrival the autopilot looks straight down: the landing field lies further below than
    // the near plane reaches, and nothing comes nearer than a unit to where the camera stops.
    const float t = float(low / startDistance);
    const Vec3 arrival = MakeVec3(centre.x + (start.x - centre.x) * t, centre.y + (start.y - centre.y) * t,
                                  centre.z + (start.z - centre.z) * t);
    SweepRecord down = {};
    down.start = arrival;
    down.end = centre;
    ASSERT_EQ(SweepObject(const_cast<SceneObject*>(planet), &down), 1);
    EXPECT_GT(low - Distance(down.hitPoint, centre), 1.3);

    // The lightning strikes above the clouds, so that its flashes reach the ground.
    DynamicLight* lights = nullptr;
    const int lightCount = GetDynamicLights(&lights);
    const SceneObject* highClouds = FindSceneObject("ep1w2");
    ASSERT_NE(highClouds, nullptr);
    int flashes = 0;
    for (int i = 0; i < lightCount; ++i) {
        if (lights[i].callback != LightningCallback) {
            continue;
        }
        for (int pass = 0; pass < 400; ++pass) {
            const bool before = lights[i].record.lightFlags & 1;
            LightningCallback(&lights[i]);
            if (!before && (lights[i].record.lightFlags & 1)) {
                const D3DVECTOR& at = lights[i].record.d3dLight.dvPosition;
                EXPECT_GT(Distance(MakeVec3(at.x, at.y, at.z), centre), SpanFrom(highClouds, centre).furthest + 1);
                ++flashes;
            }
        }
    }
    EXPECT_GT(flashes, 20);

    // From the start, looking at the centre, the whole planet with its halo is in view.
    const double rim = std::asin(SpanFrom(atmosphere, centre).furthest / startDistance);
    for (double aspect : {3.0 / 4.0, 9.0 / 16.0}) {
        const double halfHeight = aspect / 2;
        EXPECT_LT(std::tan(rim) / halfHeight, 0.95) << "share of the height the planet fills from the start at 1:" << aspect;
        EXPECT_GT(std::tan(rim) / halfHeight, 0.55) << "share of the height the planet fills from the start at 1:" << aspect;
    }

    // Nothing reaches into the flight: what stands on the planet stays below it, what wraps
    // round it (clouds, halo) above it by more than the near plane even after the fastest
    // arrival, and everything further out far above.
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    int underneath = 0;
    for (; object; object = object->next) {
        if (object->vertexCount == 0 || !(object->flags & OBJECT_VISIBLE)) {
            continue;
        }
        const Span span = SpanFrom(object, centre);
        if (span.nearest < low) {
            EXPECT_LT(span.furthest, low - 0.05) << object->name;
            EXPECT_GT(SpanFrom(object, arrival).nearest, 1.0) << object->name;
            ++underneath;
        } else {
            EXPECT_GT(span.nearest, highest + 0.375) << object->name;
        }
    }
    EXPECT_GT(underneath, 20) << "the planet, its skin and the buildings";
}

TEST(WorldStill, KelvoToolDrawsAStillOfTheRequestedSize)
{
    if (!oracle::HaveProgram("identify")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    testing_support::ScratchDir dir;
    std::string tool = oracle::Quote(BUILD + "/kelvo-tool");
    testing_support::CommandResult run = oracle::RunCommand(
        tool + " world " + oracle::Quote(DATA) + " --still " + oracle::Quote(dir / "s.png") +
        " --size 96x64 --eye 0,-84853,-84853 --at 0,0,0 --flash 3593,14970,25749 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("0 statements failed"), std::string::npos) << run.output;
    EXPECT_EQ(oracle::RunCommand("identify -format '%w %h %m' " + oracle::Quote(dir / "s.png")).output, "96 64 PNG");
    // Without an eye and a target there is nothing to draw: a usage error.
    EXPECT_EQ(oracle::RunCommand(tool + " world " + oracle::Quote(DATA) + " --still x.png 2>/dev/null").status, 2);
    EXPECT_EQ(oracle::RunCommand(tool + " world " + oracle::Quote(DATA) + " --still x.png --eye 1,2 --at 0,0,0 2>/dev/null").status, 2);
}
