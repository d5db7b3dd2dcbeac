// The world's per-vertex and per-frame work on the CPU: static lighting of a 180-segment sphere
// (65,341 vertices) under 8 lights, dynamic lighting of it under 4, sweeps through a world of
// 200 colliding spheres, and the drawer's collection and sorting of 4,000 parts.
#include "display/display.h"
#include "game/game.h"
#include "render/render.h"
#include "scene/scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The object pool and the draw and light tables, as a world load leaves them, without a script.
struct BenchWorld {
    BenchWorld()
    {
        SetRenderSettingDefaults();
        ok = CreateObjectPool() && InitDrawList() && InitLightTable();
    }
    ~BenchWorld()
    {
        FreeLightTable();
        FreeDrawList();
        FreeObjectPool();
    }
    bool ok;
};

LightRecord PointLight(Vec3 position, float range)
{
    LightRecord r = {};
    r.lightFlags = 1;
    r.d3dLight.dwSize = sizeof(D3DLIGHT);
    r.d3dLight.dltType = D3DLIGHT_POINT;
    r.d3dLight.dcvColor = D3DCOLORVALUE{0.6f, 0.5f, 0.4f, 1.0f};
    r.d3dLight.dvPosition = position;
    r.d3dLight.dvRange = range;
    r.d3dLight.dvAttenuation1 = 1.0f;
    return r;
}

// Lights around a sphere of radius 1.5 at the origin, each reaching most of it.
std::vector<LightRecord> LightsAround(int count)
{
    std::vector<LightRecord> lights;
    for (int i = 0; i < count; i++) {
        const float a = float(i) * 6.2831853f / float(count);
        lights.push_back(PointLight(MakeVec3(3.0f * std::cos(a), 3.0f * std::sin(a), (i & 1) ? 1.0f : -1.0f), 6.0f));
    }
    return lights;
}

SceneObject* BigSphere()
{
    SceneObject* o = NewSceneObject();
    if (!o || !BuildSphereMesh("planet", 180, MakeVec3(0, 0, 0), 100, 0xFF000000u, o)) {
        return nullptr;
    }
    return o;
}

void BM_StaticLighting(benchmark::State& state)
{
    BenchWorld world;
    SceneObject* sphere = world.ok ? BigSphere() : nullptr;
    if (!sphere) {
        state.SkipWithError("no sphere");
        return;
    }
    const std::vector<LightRecord> lights = LightsAround(8);
    for (auto _ : state) {
        StaticLighting(sphere, int(lights.size()), lights.data(), 0x202020);
        benchmark::DoNotOptimize(sphere->litVertices[1000].color);
    }
    state.counters["vertices"] = sphere->vertexCount;
    state.SetItemsProcessed(int64_t(state.iterations()) * sphere->vertexCount);
}
BENCHMARK(BM_StaticLighting)->Unit(benchmark::kMillisecond);

void BM_DynamicLighting(benchmark::State& state)
{
    BenchWorld world;
    SceneObject* sphere = world.ok ? BigSphere() : nullptr;
    if (!sphere) {
        state.SkipWithError("no sphere");
        return;
    }
    for (const LightRecord& light : LightsAround(4)) {
        AddDynamicLight(&light, nullptr);
    }
    ListNode list = {};
    DrawNode node = {};
    node.object = sphere;
    ListPushFront(&list, &node);
    for (auto _ : state) {
        DynamicLighting(&list);
        benchmark::DoNotOptimize(sphere->dynVertices[1000].color);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * sphere->vertexCount);
}
BENCHMARK(BM_DynamicLighting)->Unit(benchmark::kMillisecond);

void BM_SweepScene(benchmark::State& state)
{
    BenchWorld world;
    std::srand(5);
    auto spread = [] { return float(std::rand() % 2001 - 1000); };
    for (int i = 0; i < 200 && world.ok; i++) {
        SceneObject* o = NewSceneObject();
        BuildSphereMesh("rock", 8, MakeVec3(spread(), spread(), spread()), 40, 0xFFFFFFFFu, o);
    }
    // Camera-sized steps all over the world, as the player step and the autopilot make them.
    std::vector<SweepRecord> moves;
    for (int i = 0; i < 1024; i++) {
        SweepRecord r = {};
        r.start = Vec3Scale(MakeVec3(spread(), spread(), spread()), 0.015f);
        r.end = Vec3Add(r.start, MakeVec3(0.2f, -0.1f, 0.15f));
        moves.push_back(r);
    }
    size_t next = 0;
    int hits = 0;
    for (auto _ : state) {
        SweepRecord r = moves[next++ & 1023];
        hits += SweepScene(&r);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SweepScene);

// Parts arrive in scene order. Alone (1) they lie anywhere, the worst case of the insertion that
// starts at the previous one; in models of 20 parts they come in runs at about one distance.
void BM_DrawSceneCollection(benchmark::State& state)
{
    BenchWorld world;
    const int run = int(state.range(0));
    std::srand(9);
    Vec3 at = {};
    for (int i = 0; i < 4000 && world.ok; i++) {
        if (i % run == 0) {
            at = MakeVec3(float(std::rand() % 4001 - 2000), float(std::rand() % 4001 - 2000), float(std::rand() % 4000 + 100));
        }
        SceneObject* o = NewSceneObject();
        BuildSphereMesh("part", 2, Vec3Add(at, MakeVec3(float(i % run), 0, 0)), 10, 0xFFFFFFFFu, o);
        o->layer = int16_t((i / run) % 3);
        o->flags |= OBJECT_SKIPDRAWING;  // collected and sorted, never sent to a device
    }
    SetDynamicLightingEnabled(0);
    Clock.frameCount = 2;
    PlayerPos = MakeVec3(0, 0, 0);
    CameraForward = MakeVec3(0, 0, 1);
    for (auto _ : state) {
        DrawScene();
        benchmark::DoNotOptimize(GetDrawList()->next);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4000);
}
BENCHMARK(BM_DrawSceneCollection)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

} // namespace
