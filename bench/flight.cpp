// The default world's demo flight as the benchmark: the game runs headless on the simulated clock
// with the autopilot flying, and at fixed times along the demo cycle (the approach, the landing
// field, the fly-past by day and by night) the frame is drawn several times over without the
// clock moving, at each size and thread count. Between those times only the camera and the
// animation move; nothing is drawn. Printed per frame: the median time of a whole frame (clear,
// scene, dialogs and texts, present), the triangles submitted, culled and drawn, the time in the
// geometry stage and in the rasterizer, and the fragments shaded and written (counted once per
// frame and size by the reference walk, whose picture every timed draw must match byte for byte;
// a frame that does not is marked and the program fails).
//
//   bench_flight [--sizes WxH,...] [--threads N,...] [--repeat N] [--data DIR] [--record FILE]
//                [--record-frame NAME] [--frames NAME,...] [--devices kelvo,gl] [--pictures DIR]
//
// Defaults: 640x480, 1280x720 and 1920x1080; 1, 2 and every core; 5 draws a frame. Each size is
// drawn through our device and then through the GPU device (its fragments are not counted; its
// geometry time is the time spent in its draw calls, its rasterizer time the wait at the present). --record writes
// the device calls of the approach frame (or --record-frame's) at the largest size given for
// bench_replay; --frames and --devices draw only the frames and devices named;
// --pictures writes every frame at every size as DIR/NAME-WxH.ppm. On a shared machine pin it
// (taskset) and read the medians beside the load.
#include "base/base.h"
#include "display/display.h"
#include "game/game.h"
#include "platform/d3d/d3d.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "shell/shell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD CLOCK_START = 1000;
constexpr DWORD MOTION_STEP_MS = 50;

// The frames, by seconds from the start of the demo cycle, so they follow the world's flight as it
// changes.
struct FlightFrame {
    const char* name;
    int seconds;
};
constexpr FlightFrame FRAMES[] = {
    {"approach", 20}, {"field", 40}, {"landing", 48}, {"day", 60}, {"night", 80}, {"dusk", 90},
};

// A device the flight is drawn through: ours, then the GPU device (off screen, on whatever
// renderer EGL finds; here Mesa's llvmpipe, whose threads LP_NUM_THREADS sets).
struct FlightDevice {
    const char* name;
    uint32_t typeMask;
    D3DGpuChoice gpu;
};
constexpr FlightDevice DEVICES[] = {{"kelvo", DEVICE_TYPE_HARDWARE, D3D_GPU_OFF},
                                    {"gl", DEVICE_TYPE_HARDWARE, D3D_GPU_FIRST}};

struct FlightOptions {
    std::vector<std::pair<int, int>> sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
    std::vector<int> threads;
    int repeat = 5;
    std::string data = KELVO_BUILD_DIR "/KelvoData";
    std::string record;
    std::string recordFrame = "approach";
    std::string pictures;
    std::vector<std::string> frames;   // empty: all of them
    std::vector<std::string> devices;  // empty: all of them
};

bool ParseNames(const char* text, std::vector<std::string>* out)
{
    out->clear();
    for (const char* p = text; *p;) {
        const char* comma = std::strchr(p, ',');
        size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (!n) {
            return false;
        }
        out->push_back(std::string(p, n));
        p += n + (comma ? 1 : 0);
    }
    return !out->empty();
}

bool Chosen(const std::vector<std::string>& names, const char* name)
{
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

bool ParseList(const char* text, std::vector<int>* out)
{
    out->clear();
    for (const char* p = text; *p;) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p || v < 1 || v > 64) {
            return false;
        }
        out->push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') {
            return false;
        }
    }
    return !out->empty();
}

bool ParseSizes(const char* text, std::vector<std::pair<int, int>>* out)
{
    out->clear();
    for (const char* p = text; *p;) {
        int w = 0, h = 0, used = 0;
        if (std::sscanf(p, "%dx%d%n", &w, &h, &used) != 2 || w < 16 || h < 16 || w > 4096 || h > 4096) {
            return false;
        }
        out->push_back({w, h});
        p += used;
        if (*p == ',') {
            p++;
        } else if (*p) {
            return false;
        }
    }
    return !out->empty();
}

bool ParseOptions(int argc, char** argv, FlightOptions* o)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            return false;
        }
        i++;
        if (std::strcmp(a, "--sizes") == 0) {
            if (!ParseSizes(v, &o->sizes)) {
                return false;
            }
        } else if (std::strcmp(a, "--threads") == 0) {
            if (!ParseList(v, &o->threads)) {
                return false;
            }
        } else if (std::strcmp(a, "--repeat") == 0) {
            o->repeat = std::atoi(v);
            if (o->repeat < 1 || o->repeat > 1000) {
                return false;
            }
        } else if (std::strcmp(a, "--data") == 0) {
            o->data = v;
        } else if (std::strcmp(a, "--record") == 0) {
            o->record = v;
        } else if (std::strcmp(a, "--pictures") == 0) {
            o->pictures = v;
        } else if (std::strcmp(a, "--record-frame") == 0) {
            o->recordFrame = v;
        } else if (std::strcmp(a, "--frames") == 0 || std::strcmp(a, "--devices") == 0) {
            if (!ParseNames(v, a[2] == 'f' ? &o->frames : &o->devices)) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (o->threads.empty()) {
        int cores = static_cast<int>(std::thread::hardware_concurrency());
        o->threads = {1, 2};
        if (cores > 2) {
            o->threads.push_back(std::min(cores, 64));
        }
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double PeakMiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double LoadAverage()
{
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(f);
    }
    return load;
}

// The back buffer's pixels, top row first; empty when it cannot be read.
std::vector<uint32_t> ReadBackBuffer(int* width, int* height)
{
    IDirectDrawSurface* back = GetBackBuffer();
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (!back || FAILED(back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return {};
    }
    *width = static_cast<int>(desc.dwWidth), *height = static_cast<int>(desc.dwHeight);
    std::vector<uint32_t> px(static_cast<size_t>(*width) * static_cast<size_t>(*height));
    for (int y = 0; y < *height; y++) {
        std::memcpy(&px[static_cast<size_t>(y) * *width], static_cast<const uint8_t*>(desc.lpSurface) + static_cast<size_t>(y) * desc.lPitch,
                    4 * static_cast<size_t>(*width));
    }
    back->Unlock(nullptr);
    return px;
}

// The picture as a binary PPM; false when it cannot be written whole.
bool WritePicture(const std::string& path, const std::vector<uint32_t>& px, int w, int h)
{
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t p : px) {
        out.push_back(static_cast<char>(p >> 16));
        out.push_back(static_cast<char>(p >> 8));
        out.push_back(static_cast<char>(p));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = f && std::fclose(f) == 0 && ok;
    return ok;
}

struct FrameResult {
    double ms, geometryMs, rasterMs;
    D3DStatistics counts;
};

// Draws the current frame `repeat` times without moving the clock. Out of line, so a profiler can
// collect inside it alone (valgrind --tool=callgrind --toggle-collect='*TimeFrame*').
__attribute__((noinline)) FrameResult TimeFrame(int repeat)
{
    std::vector<double> ms, geometry, raster;
    D3DStatistics s = {};
    D3DReadStatistics(&s);
    for (int r = 0; r < repeat; r++) {
        const auto start = std::chrono::steady_clock::now();
        IdleStep();
        const auto end = std::chrono::steady_clock::now();
        D3DReadStatistics(&s);
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        geometry.push_back(s.geometryMs);
        raster.push_back(s.rasterMs);
    }
    return FrameResult{Median(ms), Median(geometry), Median(raster), s};
}

D3DStatistics CountFragments()
{
    D3DStatistics s = {};
    D3DReadStatistics(&s);
    D3DCountFragments(true);
    IdleStep();
    D3DCountFragments(false);
    D3DReadStatistics(&s);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    FlightOptions o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "usage: bench_flight [--sizes WxH,...] [--threads N,...] [--repeat N] [--data DIR] [--record FILE]\n"
                             "                    [--record-frame NAME] [--frames NAME,...] [--devices kelvo,gl] [--pictures DIR]\n");
        return 2;
    }
    // Game start reads its settings from the data directory's folder, so it becomes the current one.
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string();
    for (std::string* path : {&o.record, &o.pictures}) {
        if (!path->empty() && (*path)[0] != '/') {
            *path = here + *path;
        }
    }
    char* data = realpath(o.data.c_str(), nullptr);
    if (!data) {
        std::fprintf(stderr, "bench_flight: %s: no such data directory\n", o.data.c_str());
        return 1;
    }
    const std::string dataDir = data;
    std::free(data);
    SetDataDirectory(dataDir.c_str());
    const std::string home = dataDir.substr(0, dataDir.find_last_of('/') + 1);
    if (!DataFileExists("levelone.wor") || chdir(home.c_str()) != 0) {
        std::fprintf(stderr, "bench_flight: %s/levelone.wor: no such world script\n", dataDir.c_str());
        return 1;
    }
    const std::pair<int, int> recordSize = *std::max_element(o.sizes.begin(), o.sizes.end());
    std::printf("default world flight, %d draws a frame, load average %.2f at the start\n", o.repeat, LoadAverage());
    int differing = 0;
    for (const FlightDevice& device : DEVICES) {
        if (!Chosen(o.devices, device.name)) {
            continue;
        }
        for (auto [w, h] : o.sizes) {
            if (!StartHeadlessRun({w, h, CLOCK_START, device.gpu, device.typeMask})) {
                std::fprintf(stderr, "bench_flight: %s: the game could not start at %dx%d\n", dataDir.c_str(), w, h);
                EndHeadlessRun();
                return 1;
            }
            const bool gpu = device.gpu == D3D_GPU_FIRST;
            const Direct3DDeviceInfo* chosen = ChosenDirect3DDevice();
            if (gpu && (!chosen || !IsEqualGUID(chosen->guid, IID_IDirect3DKelvoGLDevice))) {
                std::printf("\n%s %dx%d: the GPU device could not start here (the line above says why)\n", device.name, w, h);
                EndHeadlessRun();
                continue;
            }
            // The GPU device's threads are the renderer's, fixed for the run: one pass of its own.
            std::vector<int> threads = o.threads;
            if (gpu) {
                const char* lp = std::getenv("LP_NUM_THREADS");
                threads = {lp && std::atoi(lp) > 0 ? std::atoi(lp) : static_cast<int>(std::thread::hardware_concurrency())};
                char renderer[256] = {}, why[256] = {};
                D3DProbeGpuOffscreen(renderer, sizeof renderer, why, sizeof why);
                std::printf("\n%s: %s", device.name, renderer);
            }
            std::printf("\n%s %dx%d\n%-9s %7s %10s %10s %9s %9s %9s %9s %9s\n", device.name, w, h, "frame", "threads", "shaded",
                        "written", "submitted", "culled", "drawn", "geom ms", "raster ms");
            std::vector<std::vector<double>> perThreads(threads.size());
            DWORD at = 0;
            for (const FlightFrame& f : FRAMES) {
                while (at < static_cast<DWORD>(f.seconds) * 1000) {
                    StepWithoutDrawing(MOTION_STEP_MS);
                    at += MOTION_STEP_MS;
                }
                // The first frame after the flight moved relights the scene (the lightning takes
                // random numbers the autopilot takes too, so a frame left out is still drawn once);
                // then the reference walk's picture (the GPU device's own second one), which every
                // timed draw must match byte for byte.
                IdleStep();
                if (!Chosen(o.frames, f.name)) {
                    continue;
                }
                D3DStatistics fragments = {};
                if (gpu) {
                    IdleStep();
                } else {
                    fragments = CountFragments();
                }
                int pw = 0, ph = 0;
                const std::vector<uint32_t> reference = ReadBackBuffer(&pw, &ph);
                if (!o.pictures.empty()) {
                    std::string path = o.pictures + "/" + f.name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".ppm";
                    if (!WritePicture(path, reference, pw, ph)) {
                        std::fprintf(stderr, "bench_flight: %s: cannot write the picture\n", path.c_str());
                        EndHeadlessRun();
                        return 1;
                    }
                }
                if (!gpu && !o.record.empty() && f.name == o.recordFrame && w == recordSize.first &&
                    h == recordSize.second) {
                    if (!D3DRecordNextFrame(o.record.c_str())) {
                        std::fprintf(stderr, "bench_flight: %s: cannot record the frame\n", o.record.c_str());
                    }
                    IdleStep();
                }
                for (size_t t = 0; t < threads.size(); t++) {
                    D3DSetDeviceThreads(threads[t]);
                    IdleStep();  // the workers started and the frame's memory in place
                    FrameResult r = TimeFrame(o.repeat);
                    perThreads[t].push_back(r.ms);
                    int fw = 0, fh = 0;
                    const bool same = ReadBackBuffer(&fw, &fh) == reference;
                    differing += !same;
                    std::printf("%-9s %7d %10llu %10llu %9llu %9llu %9llu %9.1f %9.1f   %.1f ms%s\n", f.name, threads[t],
                                static_cast<unsigned long long>(fragments.fragmentsShaded),
                                static_cast<unsigned long long>(fragments.fragmentsWritten),
                                static_cast<unsigned long long>(r.counts.trianglesSubmitted),
                                static_cast<unsigned long long>(r.counts.trianglesCulled),
                                static_cast<unsigned long long>(r.counts.trianglesDrawn), r.geometryMs, r.rasterMs, r.ms,
                                same ? "" : "  DIFFERS FROM THE REFERENCE");
                }
                std::fflush(stdout);
            }
            for (size_t t = 0; t < threads.size(); t++) {
                double ms = Median(perThreads[t]);
                std::printf("%s %dx%d, %d threads: median frame %.1f ms, %.1f frames per second\n", device.name, w, h,
                            threads[t], ms, ms > 0 ? 1000.0 / ms : 0.0);
            }
            std::printf("peak memory %.0f MiB, load average %.2f\n", PeakMiB(), LoadAverage());
            EndHeadlessRun();
        }
    }
    if (differing) {
        std::printf("%d timed frames differ from the reference walk's\n", differing);
        return 1;
    }
    return 0;
}
