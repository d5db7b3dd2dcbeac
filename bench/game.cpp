// The game's per-frame CPU work: one tick of a turning cloud layer (a 120-segment sphere,
// re-derived from its untransformed copy), the fifteen named models' lookup and turn, and the
// dialogs' text copy into a texture.
#include "../tests/models/scene_device.h"

#include "base/base.h"
#include "display/display.h"
#include "game/game.h"
#include "render/render.h"
#include "scene/scene.h"
#include "text/text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

struct BenchScene {
    BenchScene()
    {
        SetRenderSettingDefaults();
        ok = CreateObjectPool() == 1;
    }
    ~BenchScene() { FreeObjectPool(); }
    bool ok;
};

SceneObject* Sphere(const char* name, int segments)
{
    SceneObject* o = NewSceneObject();
    if (!o || !BuildSphereMesh(name, segments, MakeVec3(0, 0, 0), 10120, 0xFF000000u, o)) {
        return nullptr;
    }
    return o;
}

void BM_SpinCloudLayer(benchmark::State& state)
{
    BenchScene scene;
    SceneObject* clouds = scene.ok ? Sphere("ep1w1", 120) : nullptr;
    if (!clouds) {
        state.SkipWithError("no sphere");
        return;
    }
    for (auto _ : state) {
        SpinObject(clouds, MakeVec3(0, 0, 0), MakeVec3(0, 0, 0.001f));
        benchmark::DoNotOptimize(clouds->vertices[0].x);
    }
    state.SetItemsProcessed(state.iterations() * clouds->vertexCount);
}
BENCHMARK(BM_SpinCloudLayer)->Unit(benchmark::kMillisecond);

// A world with the fifteen named models as small spheres among 500 other objects: one tick.
void BM_AnimateNamedModels(benchmark::State& state)
{
    BenchScene scene;
    const char* names[] = {"ep1w1", "ep1w2", "ap1", "ast1", "ast2", "ast3", "ast4", "ast5",
                           "ast6", "ast7", "ast8", "ast9", "ast10", "ast11", "ast12"};
    bool ok = scene.ok;
    for (int i = 0; ok && i < 500; i++) {
        ok = Sphere("rock", 2) != nullptr;
    }
    for (const char* n : names) {
        ok = ok && Sphere(n, 8) != nullptr;
    }
    if (!ok) {
        state.SkipWithError("no world");
        return;
    }
    Clock.delta20Hz = 1;
    for (auto _ : state) {
        AnimateObjects();
    }
}
BENCHMARK(BM_AnimateNamedModels)->Unit(benchmark::kMicrosecond);

// A dialog line of 40 characters copied from the default world's font 0 into a 256 x 32
// texture, as the dialogs paint their controls.
void BM_TextToTexture(benchmark::State& state)
{
    // The default data folder beside the programs, one folder above the benchmarks.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string data = n > 0 ? std::string(self, size_t(n)) : std::string(".");
    data = data.substr(0, data.find_last_of('/')) + "/../KelvoData";
    SetDataDirectory(data.c_str());
    fixtures::SceneDevice device;
    if (!device.Start(16, 16) || !LoadFonts()) {
        state.SkipWithError("no fonts in the default data folder");
        device.Stop();
        return;
    }
    const int slot = CreateTextureLevel(-1, 0, 256, 32, 16, 1, 0);
    const char* text = "Do you really want to quit Kelvo now? Y";
    for (auto _ : state) {
        benchmark::DoNotOptimize(DrawTextToTexture(slot, 0, text, 2, 20, 256, 0, 0));
    }
    state.SetItemsProcessed(state.iterations() * 40);
    ReleaseTexture(slot);
    FreeFonts();
    device.Stop();
    SetDataDirectory(nullptr);
}
BENCHMARK(BM_TextToTexture)->Unit(benchmark::kMicrosecond);

} // namespace
