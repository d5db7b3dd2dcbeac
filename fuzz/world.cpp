// The world script runner on arbitrary script text, its commands acting on an empty scene
// (no device: textures and models are missing), followed by one frame's collection and
// dynamic lighting and a few collision sweeps over whatever the script made.
#include "base/base.h"
#include "game/game.h"
#include "render/render.h"
#include "display/display.h"
#include "scene/scene.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr float FUZZ_MAX_SEGMENTS = 24.0f;

WorldCommand FuzzCommands[32];
WorldCommandHandler RealSphere;
WorldCommandHandler RealSphereVoxel;

// Spheres of any size up to the limit are alike; smaller ones keep each run fast.
void CapSegments(WorldArg* args)
{
    if (args[2].floatValue > FUZZ_MAX_SEGMENTS && args[2].floatValue <= 180.0f) {
        args[2].floatValue = FUZZ_MAX_SEGMENTS;
    }
}

int SmallSphere(int count, WorldArg* args)
{
    CapSegments(args);
    return RealSphere(count, args);
}

int SmallSphereVoxel(int count, WorldArg* args)
{
    CapSegments(args);
    return RealSphereVoxel(count, args);
}

bool Prepare(char* dir, size_t size)
{
    std::snprintf(dir, size, "/tmp/kelvo-fuzz-world-%d", int(getpid()));
    mkdir(dir, 0755);
    SetDataDirectory(dir);
    char path[128];
    std::snprintf(path, sizeof path, "%s/levelone.wor", dir);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        return false;
    }
    std::fclose(f);
    int n = 0;
    for (const WorldCommand* row = WorldCommands(); row->handler && n < 31; row++, n++) {
        FuzzCommands[n] = *row;
        if (std::strcmp(row->name, "sphere") == 0) {
            RealSphere = row->handler;
            FuzzCommands[n].handler = SmallSphere;
        } else if (std::strcmp(row->name, "spherevoxel") == 0) {
            RealSphereVoxel = row->handler;
            FuzzCommands[n].handler = SmallSphereVoxel;
        }
    }
    FuzzCommands[n] = WorldCommand{"", nullptr};
    return RealSphere && RealSphereVoxel;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char dir[64] = "";
    static bool ready = Prepare(dir, sizeof dir);
    if (!ready) {
        return 0;
    }
    char path[128];
    std::snprintf(path, sizeof path, "%s/input.wor", dir);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    SetRenderSettingDefaults();
    std::srand(1);
    if (LoadWorld()) {  // the empty levelone.wor: pools and lights
        RunWorldScriptWith("input.wor", FuzzCommands);
        SceneObject* first = nullptr;
        GetSceneObjects(&first);
        StaticLighting(first, 0, nullptr, 0x202020);
        Clock.frameCount = 1;
        const SceneCamera camera = {MakeVec3(0, 0, 0), MakeVec3(0, 0, 1)};
        DrawSceneFrom(&camera);  // collects and relights; the draw calls fail without a device
        for (float z : {-50.0f, 0.0f, 50.0f}) {
            SweepRecord r = {};
            r.start = MakeVec3(-40.0f, z * 0.1f, z);
            r.end = MakeVec3(40.0f, -z * 0.1f, -z);
            SweepScene(&r);
        }
    }
    FreeWorld();
    return 0;
}
