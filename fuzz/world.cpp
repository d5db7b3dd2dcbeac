// The world load on arbitrary script text: the script and its commands on an empty scene (no
// device: textures and models are missing) under a small memory budget, so that large spheres
// are refused as any world refuses what passes its budget; the report of what failed; then one
// frame's collection and dynamic lighting and a few collision sweeps over whatever it made.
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

// MiB: spheres up to some 60 segments fit, larger ones are left out.
constexpr uint32_t FUZZ_WORLD_MEMORY = 4;

void CheckReport()
{
    const WorldFailures* report = GetWorldFailures();
    if (report->kept > WORLD_FAILURES_KEPT || report->kept > report->count ||
        report->failed + report->unused + report->warnings != report->count ||
        strnlen(report->loadFailure, sizeof report->loadFailure) == sizeof report->loadFailure) {
        std::abort();
    }
    for (int i = 0; i < report->kept; i++) {
        const WorldFailure& p = report->failure[i];
        if (strnlen(p.statement, sizeof p.statement) == sizeof p.statement ||
            strnlen(p.reason, sizeof p.reason) == sizeof p.reason || p.line < 1 || p.dependents < 0) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char dir[64] = "";
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (!dir[0]) {
        std::snprintf(dir, sizeof dir, "/tmp/kelvo-fuzz-world-%d", int(getpid()));
        mkdir(dir, 0755);
        SetDataDirectory(dir);
    }
    char path[128];
    std::snprintf(path, sizeof path, "%s/levelone.wor", dir);
    std::FILE* f = std::fopen(path, "wb");
    if (!f || !sink) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    SetRenderSettingDefaults();
    Settings.worldmemory = FUZZ_WORLD_MEMORY;
    std::srand(1);
    const int loaded = LoadWorld();
    CheckReport();
    PrintWorldFailures(sink, "");
    char line[1600];
    if (FormatWorldLoadFailure(line, sizeof line) == loaded) {
        std::abort();  // a failed load says why, a good one says nothing
    }
    if (loaded) {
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
