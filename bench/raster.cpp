// Rasterizer throughput: full-screen fill of textured, blended, z-tested layers, and many small
// lit triangles. Argument: the number of rasterizer threads. A device of one thread draws every
// tile on the calling thread and starts no worker, so "/1" is one core; a device of n threads
// draws on the calling thread and n - 1 workers, so "/2" is two cores.
// With --benchmark_repetitions each figure also gets a "min" beside mean, median and stddev: on a
// shared machine other load only ever adds time, so the fastest repetition is the one nearest
// what the code costs; the median says what a user may see. A statistic applies to each column
// alike, so the min row's rate counters are the slowest rates; the best rates are in the "max" row.
#include "platform/d3d/d3d.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

struct Bench {
    IDirectDraw2* dd = nullptr;
    IDirect3D2* d3d = nullptr;
    IDirectDrawSurface *target = nullptr, *z = nullptr, *texture = nullptr;
    IDirect3DTexture2* tex = nullptr;
    IDirect3DDevice2* device = nullptr;
    IDirect3DViewport2* viewport = nullptr;
    D3DTEXTUREHANDLE handle = 0;

    Bench(int w, int h, int threads)
    {
        D3DSetThreadCount(threads);
        IDirectDraw* first = nullptr;
        DirectDrawCreate(nullptr, &first, nullptr);
        first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd));
        first->Release();
        dd->QueryInterface(IID_IDirect3D2, reinterpret_cast<void**>(&d3d));
        DDSURFACEDESC d = {};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = DWORD(w), d.dwHeight = DWORD(h);
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        d.ddpfPixelFormat.dwFlags = DDPF_RGB;
        d.ddpfPixelFormat.dwRGBBitCount = 16;
        d.ddpfPixelFormat.dwRBitMask = 0xF800, d.ddpfPixelFormat.dwGBitMask = 0x07E0, d.ddpfPixelFormat.dwBBitMask = 0x1F;
        dd->CreateSurface(&d, &target, nullptr);
        DDSURFACEDESC zd = {};
        zd.dwSize = sizeof zd;
        zd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_ZBUFFERBITDEPTH;
        zd.dwWidth = d.dwWidth, zd.dwHeight = d.dwHeight, zd.dwZBufferBitDepth = 32;
        zd.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
        dd->CreateSurface(&zd, &z, nullptr);
        target->AddAttachedSurface(z);
        d3d->CreateDevice(IID_IDirect3DHALDevice, target, &device);
        D3DSetThreadCount(0);
        d3d->CreateViewport(&viewport, nullptr);
        device->AddViewport(viewport);
        device->SetCurrentViewport(viewport);
        D3DVIEWPORT2 v = {sizeof(D3DVIEWPORT2), 0, 0, DWORD(w), DWORD(h), -1.0f, float(h) / w, 2.0f, 2.0f * h / w, 0.0f, 1.0f};
        viewport->SetViewport2(&v);

        DDSURFACEDESC td = {};
        td.dwSize = sizeof td;
        td.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        td.dwWidth = td.dwHeight = 256;
        td.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY;
        td.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        td.ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
        td.ddpfPixelFormat.dwRGBBitCount = 16;
        td.ddpfPixelFormat.dwRGBAlphaBitMask = 0xF000, td.ddpfPixelFormat.dwRBitMask = 0x0F00;
        td.ddpfPixelFormat.dwGBitMask = 0x00F0, td.ddpfPixelFormat.dwBBitMask = 0x000F;
        dd->CreateSurface(&td, &texture, nullptr);
        DDSURFACEDESC l = {};
        l.dwSize = sizeof l;
        texture->Lock(nullptr, &l, 0, nullptr);
        for (int i = 0; i < 256 * 256; i++) {
            static_cast<uint16_t*>(l.lpSurface)[i] = uint16_t(0xC000 | ((i * 40503u) & 0x0FFF));
        }
        texture->Unlock(nullptr);
        texture->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&tex));
        tex->GetHandle(device, &handle);
    }
    ~Bench()
    {
        tex->Release();
        texture->Release();
        viewport->Release();
        device->Release();
        z->Release();
        target->Release();
        d3d->Release();
        dd->Release();
    }
    void Clear()
    {
        DDBLTFX fx = {};
        fx.dwSize = sizeof fx;
        target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
        fx.dwFillDepth = 0xFFFFFFFFu;
        z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx);
    }
};

void ReportMemory(benchmark::State& state)
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_Fill(benchmark::State& state)
{
    const int w = 1920, h = 1080;
    Bench b(w, h, int(state.range(0)));
    IDirect3DDevice2* d = b.device;
    d->SetRenderState(D3DRENDERSTATE_TEXTUREHANDLE, b.handle);
    d->SetRenderState(D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_LINEAR);
    d->SetRenderState(D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_LINEAR);
    d->SetRenderState(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_MODULATEALPHA);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    auto frame = [&] {
        b.Clear();
        d->BeginScene();
        for (int layer = 0; layer < 3; layer++) {
            float z = 0.8f - layer * 0.2f, rhw = 1.0f / (1.0f + layer);
            D3DCOLOR c = 0xC0FFFFFFu;
            D3DTLVERTEX v[4] = {{0, 0, z, rhw, c, 0xFF000000u, 0, 0},
                                {float(w), 0, z, rhw, c, 0xFF000000u, 7.5f, 0},
                                {float(w), float(h), z, rhw, c, 0xFF000000u, 7.5f, 4.2f},
                                {0, float(h), z, rhw, c, 0xFF000000u, 0, 4.2f}};
            d->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, v, 4, 0);
        }
        d->EndScene();
    };
    frame();  // the queue, scratch and converted texture made once, outside the timing
    for (auto _ : state) {
        frame();
    }
    state.counters["fragments_per_s"] =
        benchmark::Counter(3.0 * w * h * double(state.iterations()), benchmark::Counter::kIsRate);
    ReportMemory(state);
}

void BM_Geometry(benchmark::State& state)
{
    const int w = 1920, h = 1080;
    Bench b(w, h, int(state.range(0)));
    IDirect3DDevice2* d = b.device;
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    Matrix4 projection = {};
    projection.m[0][0] = 2, projection.m[1][1] = 2, projection.m[2][2] = 1, projection.m[2][3] = 1, projection.m[3][2] = -1;
    d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    // A 400 x 126 grid over the whole screen at depth 10: 100 800 triangles of about 20 pixels.
    const int cols = 400, rows = 126;
    std::vector<D3DLVERTEX> verts;
    std::vector<WORD> indices;
    for (int j = 0; j <= rows; j++) {
        for (int i = 0; i <= cols; i++) {
            float x = -5.0f + 10.0f * i / cols, y = -2.8125f + 5.625f * j / rows;
            verts.push_back(D3DLVERTEX{x, y, 10.0f, 0, 0xFF000000u | ((i * 977 + j * 131) * 2654435761u >> 8), 0, 0, 0});
        }
    }
    for (int j = 0; j < rows; j++) {
        for (int i = 0; i < cols; i++) {
            int a = j * (cols + 1) + i;
            indices.insert(indices.end(), {WORD(a), WORD(a + 1), WORD(a + cols + 1), WORD(a + 1), WORD(a + cols + 2),
                                           WORD(a + cols + 1)});
        }
    }
    DWORD vcount = DWORD(verts.size());
    auto frame = [&] {
        b.Clear();
        d->BeginScene();
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DVT_LVERTEX, verts.data(), vcount, indices.data(),
                                DWORD(indices.size()), 0);
        d->EndScene();
    };
    frame();  // the queue and scratch grown once, outside the timing
    for (auto _ : state) {
        frame();
    }
    state.counters["triangles_per_s"] =
        benchmark::Counter(double(indices.size() / 3) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pixels_per_triangle"] = double(w) * h / double(indices.size() / 3);
    ReportMemory(state);
}

double Smallest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double Largest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

void Threads(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(2)->Arg(int(std::thread::hardware_concurrency()))->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ComputeStatistics("min", Smallest)->ComputeStatistics("max", Largest);
}

}  // namespace

BENCHMARK(BM_Fill)->Apply(Threads);
BENCHMARK(BM_Geometry)->Apply(Threads);
