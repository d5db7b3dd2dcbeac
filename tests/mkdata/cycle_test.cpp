// The default world over one whole demo cycle, as the screen saver flies it: the approach, the
// arrival, the fly-past and the restart. A frame every two seconds is drawn and measured; the
// others only advance the game, so the flight is the one kelvo-tool render shows at 20 frames a
// second.
#include "flight.h"
#include "mkdata.h"
#include "testing.h"

#include "display/display.h"
#include "game/game.h"
#include "images/images.h"
#include "platform/d3d/d3d.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "scene/scene.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string BUILD = KELVO_BUILD_DIR;
const std::string DATA = BUILD + "/KelvoData";

constexpr DWORD CLOCK_START = 1000; // as kelvo-tool render starts its clock
constexpr DWORD FRAME_MS = 50;      // 20 frames a second
constexpr int SAMPLE_EVERY = 40;    // a drawn frame every two seconds
constexpr int WINDOW = 5;           // samples in ten seconds
constexpr int FIRST_WINDOW_FRAME = 200;
constexpr int MAX_FRAMES = 20 * 400;
constexpr double DARK = 0.09 * 255;

// Whether this frame's drawing relights the scene (DrawScene's rule).
bool LightPassDue()
{
    return DynamicLightingEnabled() && (Clock.delta3Hz > 0 || Clock.frameCount == 1);
}

// What one drawn frame showed.
struct Sample {
    int frame;
    int phase;
    double surface; // share of the picture whose view rays meet the sea
    double grey;    // mean luma, 0..255
    double dark;    // share of pixels darker than 9 % grey
};

// A frame that is not drawn: what GameFrame does that moves the camera, turns the models or
// draws random numbers, and the lighting pass that a drawn frame would run.
int SimulatedFrame()
{
    return GameFrameWithoutDrawing() && (!LightPassDue() || RunLightCallbacks());
}

double Luma(uint32_t p)
{
    return 0.299 * ((p >> 16) & 0xFF) + 0.587 * ((p >> 8) & 0xFF) + 0.114 * (p & 0xFF);
}

class DemoCycle : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(BUILD); // kelvo.cfg sits beside the data, as for the program
        SetDataDirectory(DATA.c_str());
    }

    void TearDown() override
    {
        EndHeadlessRun();
        SetDataDirectory(nullptr);
        std::filesystem::current_path(previous_);
    }

    // The grey mean and the dark share of the back buffer.
    static void Measure(Sample* s)
    {
        IDirectDrawSurface* back = GetBackBuffer();
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        ASSERT_TRUE(back && SUCCEEDED(back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)));
        double sum = 0;
        size_t dark = 0;
        for (DWORD y = 0; y < desc.dwHeight; y++) {
            const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + y * static_cast<size_t>(desc.lPitch);
            for (DWORD x = 0; x < desc.dwWidth; x++) {
                uint32_t p;
                std::memcpy(&p, row + x * 4, 4);
                const double l = Luma(p);
                sum += l;
                dark += l < DARK;
            }
        }
        back->Unlock(nullptr);
        const double count = double(desc.dwWidth) * desc.dwHeight;
        s->grey = sum / count;
        s->dark = double(dark) / count;
    }

    // Flies from the start to the restart, drawing every 40th frame. Empty when the game did
    // not start or the cycle did not end.
    std::vector<Sample> FlyCycle(int width, int height)
    {
        std::vector<Sample> samples;
        if (!StartHeadlessRun({width, height, CLOCK_START, D3D_GPU_AUTO, DEVICE_TYPE_HARDWARE})) {
            ADD_FAILURE() << "the game did not start on " << DATA;
            return samples;
        }
        const SceneObject* planet = flight::VisiblePlanet();
        const SceneObject* shell = FindSceneObject("ep1");
        if (!planet || !shell) {
            ADD_FAILURE() << "no planet ep1";
            return samples;
        }
        // The sea's level: nothing of the planet lies higher.
        double sea = 0;
        for (int i = 0; i < planet->vertexCount; ++i) {
            const ObjVertex& v = planet->vertices[i];
            sea = std::max(sea, double(Vec3Length(Vec3Sub(MakeVec3(v.x, v.y, v.z), shell->modelCenter))));
        }
        bool flewPast = false, due = false;
        for (int frame = 0; frame < MAX_FRAMES; ++frame) {
            AdvanceSimulatedClock(FRAME_MS);
            PumpWindowMessages();
            // Every 40th frame is drawn, or the first after it whose drawing relights the scene
            // (at most six frames on), so that it shows the lights as a full render does. A frame
            // that is not drawn needs neither the cleared back buffer nor the present.
            due = due || frame % SAMPLE_EVERY == 0;
            StepFrameClock(GetTickCount());
            const bool drawn = due && LightPassDue();
            const int ok = drawn ? GameFrame() : SimulatedFrame();
            due = due && !drawn;
            if (!ok) {
                ADD_FAILURE() << "frame " << frame << " failed";
                return {};
            }
            const int phase = GetAutopilotState()->phase;
            if (flewPast && phase == 0) {
                return samples; // the restart
            }
            flewPast = flewPast || phase == 3;
            if (drawn) {
                Sample s{frame, phase, flight::SphereShareFromCamera(width, height, shell->modelCenter, sea), 0, 0};
                Measure(&s);
                samples.push_back(s);
            }
        }
        ADD_FAILURE() << "no restart after " << MAX_FRAMES << " frames";
        return {};
    }

    std::filesystem::path previous_;
};

std::string Table(const std::vector<Sample>& samples)
{
    std::ostringstream out;
    for (const Sample& s : samples) {
        out << "frame " << s.frame << " phase " << s.phase << ": surface " << s.surface << ", grey " << s.grey
            << ", dark " << s.dark << "\n";
    }
    return out.str();
}

TEST_P(DemoCycle, TheFlyPastIsMostlyGroundAndNoStretchIsDark)
{
    const auto [width, height] = GetParam();
    const std::vector<Sample> samples = FlyCycle(width, height);
    ASSERT_FALSE(samples.empty());
    int flyPast = 0;
    double leastSurface = 1, leastGrey = 255, mostDark = 0;
    for (const Sample& s : samples) {
        if (s.phase == 3) {
            ++flyPast;
            leastSurface = std::min(leastSurface, s.surface);
            EXPECT_GE(s.surface, 0.40) << "frame " << s.frame;
        }
    }
    EXPECT_GT(flyPast, 40) << "the fly-past lasts two minutes";
    for (size_t i = 0; i + WINDOW <= samples.size(); ++i) {
        if (samples[i].frame < FIRST_WINDOW_FRAME) {
            continue;
        }
        double grey = 0, dark = 0;
        for (size_t k = i; k < i + WINDOW; ++k) {
            grey += samples[k].grey / WINDOW;
            dark += samples[k].dark / WINDOW;
        }
        leastGrey = std::min(leastGrey, grey);
        mostDark = std::max(mostDark, dark);
        EXPECT_GE(grey, 40.0) << "ten seconds from frame " << samples[i].frame;
        EXPECT_LE(dark, 0.70) << "ten seconds from frame " << samples[i].frame;
    }
    std::printf("%dx%d: fly-past surface at least %.3f; ten seconds' mean grey at least %.1f, dark at most %.3f\n", width,
                height, leastSurface, leastGrey, mostDark);
    if (HasFailure()) {
        ADD_FAILURE() << "every 40th frame of the cycle:\n" << Table(samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Aspects, DemoCycle, ::testing::Values(std::pair{320, 180}, std::pair{320, 240}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

} // namespace
