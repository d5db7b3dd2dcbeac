// One world script loaded and drawn through the real device: a textured, lit sphere in front of
// the backdrop, compared with the golden picture in golden/sphere_backdrop.ppm.
#include "world_fixture.h"

#include <cstdlib>
#include <cstdio>

namespace {

using world_testing::MakeBmp;
using world_testing::WorldTest;

constexpr int SIDE = 64;

const char* const SCRIPT =
    "backdrop(sky, 2000)\n"
    "sphere(ball, ball, 24, 0, 0, 0, 200, 0xFF000000)\n"
    "adddynamiclight(lamp, LIGHT_POINT, 1, 0.9, 0.8, -400, -600, -300, 3000)\n"
    "moveplayer(0, 600, 0); rotateplayer(-1.5707964, 0, 0); resetplayer()\n";

std::string GoldenPath()
{
    return std::string(KELVO_SOURCE_DIR) + "/tests/world/golden/sphere_backdrop.ppm";
}

std::string ToPpm(const std::vector<uint32_t>& pixels)
{
    std::string ppm = "P6\n" + std::to_string(SIDE) + " " + std::to_string(SIDE) + "\n255\n";
    for (uint32_t p : pixels) {
        ppm += char((p >> 16) & 0xFF);
        ppm += char((p >> 8) & 0xFF);
        ppm += char(p & 0xFF);
    }
    return ppm;
}

class PictureTest : public WorldTest {
protected:
    void WriteTextures()
    {
        // The ball: eight by four checks of orange and teal, a white band at the equator.
        WriteData("ball.bmp", MakeBmp(32, 16, 24, [](int x, int y) {
                      if (y == 7 || y == 8) {
                          return 0xFFFFFF;
                      }
                      return ((x / 4 + y / 4) & 1) ? 0xF08020 : 0x20A0A0;
                  }));
        // Each backdrop face its own colour with a dark diagonal, so a turned face shows.
        const struct {
            const char* suffix;
            uint32_t colour;
        } faces[] = {{"s", 0x3050C0}, {"e", 0x30A040}, {"n", 0xC03030},
                     {"w", 0xC0C030}, {"u", 0x8040C0}, {"d", 0x40C0C0}};
        for (const auto& f : faces) {
            const uint32_t c = f.colour;
            WriteData(std::string("sky") + f.suffix + ".bmp",
                      MakeBmp(8, 8, 24, [c](int x, int y) { return x == y ? 0x101010 : c; }));
        }
    }
};

TEST_F(PictureTest, SphereAndBackdropMatchTheGoldenPicture)
{
    Settings.bfogenabled = 0;
    ASSERT_TRUE(StartRender(SIDE, SIDE));
    WriteTextures();
    ASSERT_TRUE(LoadScript(SCRIPT));
    ASSERT_NE(FindSceneObject("sky"), nullptr);
    ASSERT_TRUE(TextureLevelValid(FindSceneObject("ball")->texture, 0));

    Clock.frameCount = 1;  // the first frame lights dynamically
    FillBackBuffer(0);
    ASSERT_EQ(ClearViewport(D3DCLEAR_ZBUFFER), 1);
    ASSERT_EQ(BeginScene(), 1);
    ASSERT_EQ(DrawScene(), 1);
    ASSERT_EQ(EndScene(), 1);
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), size_t(SIDE * SIDE));

    const std::string picture = ToPpm(pixels);
    if (const char* out = std::getenv("KELVO_WRITE_PICTURES")) {
        testing_support::WriteFile(std::string(out) + "/sphere_backdrop.ppm", picture);
    }
    const std::string golden = testing_support::ReadFile(GoldenPath());
    ASSERT_EQ(golden.size(), picture.size()) << GoldenPath();
    const size_t header = picture.size() - size_t(SIDE * SIDE * 3);
    ASSERT_EQ(golden.substr(0, header), picture.substr(0, header));

    // Tolerance: rasterizer refinements may move single edge pixels, never the picture.
    int farOff = 0;
    double total = 0;
    for (size_t i = header; i < picture.size(); i++) {
        const int d = std::abs(int(uint8_t(golden[i])) - int(uint8_t(picture[i])));
        total += d;
        farOff += d > 8 ? 1 : 0;
    }
    EXPECT_LE(farOff, SIDE * SIDE * 3 / 100) << "more than 1% of the channels differ by more than 8";
    EXPECT_LT(total / double(SIDE * SIDE * 3), 1.0) << "mean difference";
}

} // namespace
