// The default world loaded by the engine itself, through LoadWorld on the real device: every
// statement succeeds, every model and texture is there, and the first frame shows the planet.
#include "oracle.h"

#include "render/render_fixture.h"

#include "display/display.h"
#include "game/game.h"
#include "images/images.h"
#include "render/render.h"
#include "scene/scene.h"

#include <string>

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

uint32_t Brightness(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
}

} // namespace

TEST_F(DefaultWorldLoad, EveryStatementSucceedsAndEveryModelHasItsTextures)
{
    ASSERT_TRUE(Load(64, 48));
    const WorldFailures* failures = GetWorldFailures();
    EXPECT_EQ(failures->count, 0) << (failures->count ? failures->statement[0] : "");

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

    LightRecord* statics = nullptr;
    EXPECT_EQ(GetStaticLights(&statics), 5);
    DynamicLight* dynamics = nullptr;
    int dynamicCount = GetDynamicLights(&dynamics);
    int lightning = 0;
    for (int i = 0; i < dynamicCount; ++i) {
        lightning += dynamics[i].callback == LightningCallback;
    }
    EXPECT_EQ(dynamicCount, 9);
    EXPECT_EQ(lightning, 2);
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

TEST(WorldStill, KelvoToolDrawsAStillOfTheRequestedSize)
{
    if (!oracle::HaveProgram("identify")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    testing_support::ScratchDir dir;
    std::string tool = oracle::Quote(BUILD + "/kelvo-tool");
    testing_support::CommandResult run = oracle::RunCommand(
        tool + " world " + oracle::Quote(DATA) + " --still " + oracle::Quote(dir / "s.png") +
        " --size 96x64 --eye 0,-37712,-37712 --at 0,0,0 --flash 0,20000,20000 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("0 statements failed"), std::string::npos) << run.output;
    EXPECT_EQ(oracle::RunCommand("identify -format '%w %h %m' " + oracle::Quote(dir / "s.png")).output, "96 64 PNG");
    // Without an eye and a target there is nothing to draw: a usage error.
    EXPECT_EQ(oracle::RunCommand(tool + " world " + oracle::Quote(DATA) + " --still x.png 2>/dev/null").status, 2);
    EXPECT_EQ(oracle::RunCommand(tool + " world " + oracle::Quote(DATA) + " --still x.png --eye 1,2 --at 0,0,0 2>/dev/null").status, 2);
}
