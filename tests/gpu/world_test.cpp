// The default world through both devices: the six stills of the demo flight (approach, landing
// field, landing, day, dusk, night) drawn by the real game loop headless, the GPU device's within
// a small mean difference of ours and no region of the picture off by more than a few steps.
#include "twin.h"

#include "display/display.h"
#include "game/game.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "shell/shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

using namespace twin;

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;
constexpr DWORD MOTION_STEP_MS = 50;

struct Still {
    const char* name;
    int seconds;
};
constexpr Still STILLS[] = {{"approach", 20}, {"field", 40}, {"landing", 48}, {"day", 60}, {"dusk", 80}, {"night", 110}};

std::vector<uint32_t> BackBufferPixels()
{
    std::vector<uint32_t> out;
    IDirectDrawSurface* back = GetBackBuffer();
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (!back || back->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) {
        return out;
    }
    for (DWORD y = 0; y < desc.dwHeight; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch);
        out.insert(out.end(), row, row + desc.dwWidth);
    }
    back->Unlock(nullptr);
    return out;
}

// Each still of the flight through the device the choice gives.
std::vector<std::vector<uint32_t>> FlyThrough(D3DGpuChoice gpu, std::string* device)
{
    std::vector<std::vector<uint32_t>> stills;
    if (!StartHeadlessRun({WIDTH, HEIGHT, 1000, gpu, DEVICE_TYPE_HARDWARE})) {
        EndHeadlessRun();
        return stills;
    }
    const Direct3DDeviceInfo* chosen = ChosenDirect3DDevice();
    *device = chosen ? chosen->description : "";
    DWORD at = 0;
    for (const Still& s : STILLS) {
        while (at < static_cast<DWORD>(s.seconds) * 1000) {
            StepWithoutDrawing(MOTION_STEP_MS);
            at += MOTION_STEP_MS;
        }
        IdleStep();
        stills.push_back(BackBufferPixels());
    }
    EndHeadlessRun();
    return stills;
}

// The largest mean channel difference over the picture's 16 x 16 regions.
double WorstRegion(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    double worst = 0;
    for (int ry = 0; ry < HEIGHT; ry += 16) {
        for (int rx = 0; rx < WIDTH; rx += 16) {
            double sum = 0;
            int n = 0;
            for (int y = ry; y < ry + 16 && y < HEIGHT; y++) {
                for (int x = rx; x < rx + 16 && x < WIDTH; x++) {
                    uint32_t p = a[size_t(y) * WIDTH + x], q = b[size_t(y) * WIDTH + x];
                    for (int c = 0; c < 24; c += 8) {
                        sum += std::abs(Channel(p, c) - Channel(q, c));
                        n++;
                    }
                }
            }
            worst = sum / n > worst ? sum / n : worst;
        }
    }
    return worst;
}

TEST(GpuWorld, TheSixStillsOfTheFlightMatchOurDevice)
{
    REQUIRE_GPU();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string data = std::string(KELVO_BUILD_DIR) + "/KelvoData";
    SetDataDirectory(data.c_str());
    // Game start reads kelvo.cfg from the folder that holds the data directory.
    ASSERT_EQ(chdir(KELVO_BUILD_DIR), 0);
    std::string oursName, gpuName;
    std::vector<std::vector<uint32_t>> gpu = FlyThrough(D3D_GPU_FIRST, &gpuName);
    std::vector<std::vector<uint32_t>> ours = FlyThrough(D3D_GPU_OFF, &oursName);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(ours.size(), std::size(STILLS)) << "our device did not fly";
    ASSERT_EQ(gpu.size(), std::size(STILLS)) << "the GPU device did not fly";
    EXPECT_EQ(oursName, "Kelvo Hardware Rasterizer");
    EXPECT_EQ(gpuName, "Kelvo OpenGL Rasterizer");
    for (size_t i = 0; i < std::size(STILLS); i++) {
        ASSERT_EQ(ours[i].size(), size_t(WIDTH) * HEIGHT) << STILLS[i].name;
        ASSERT_EQ(gpu[i].size(), ours[i].size()) << STILLS[i].name;
        Difference d = Compare(ours[i], gpu[i], 24);
        double region = WorstRegion(ours[i], gpu[i]);
        // A lit, textured world: the same to a step almost everywhere, a texel picked apart at the
        // odd edge.
        bool close = d.mean <= 0.75 && region <= 3 && d.beyondShare <= 0.002;
        std::printf("%-9s mean %.2f, worst region %.2f, %.3f%% beyond 24 steps\n", STILLS[i].name, d.mean, region,
                    d.beyondShare * 100);
        EXPECT_TRUE(close) << STILLS[i].name << ": mean " << d.mean << ", worst region " << region << ", "
                           << d.beyondShare * 100 << "% of the pixels more than 24 steps off";
        if (!close || std::getenv("KELVO_KEEP_PICTURES")) {
            KeepPictures(std::string("world-") + STILLS[i].name, ours[i], gpu[i], WIDTH, HEIGHT);
        }
    }
}

}  // namespace
