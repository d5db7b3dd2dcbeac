// kelvo-tool render DATADIR --size WxH --frames N ...: the real game loop on the headless window
// backend with the simulated clock, the demo autopilot flying, frames written as PNG and the
// time each frame took printed.
#include "tool.h"

#include "base/base.h"
#include "display/display.h"
#include "game/game.h"
#include "platform/d3d/d3d.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "shell/shell.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const USAGE = "render DATADIR --size WxH --frames N [--fps 20] [--out DIR [--every N]] [--threads N] [--device hal|rgb|gl]";

constexpr int MAX_SIDE = 4096;
constexpr int MAX_FRAMES = 1000000;
constexpr DWORD CLOCK_START = 1000;

struct RenderOptions {
    const char* dataDir = nullptr;
    // Zero is outside the accepted range and stands for a size not given yet; ParseArguments fails
    // unless --size and --frames have replaced these defaults.
    int width = 0;
    int height = 0;
    int frames = 0;
    int fps = 20;
    const char* out = nullptr;
    int every = 1; // of the frames, the ones written
    // Zero means not given, and the thread count of the renderer is then left as it is.
    int threads = 0;
    uint32_t device = DEVICE_TYPE_HARDWARE;
    D3DGpuChoice gpu = D3D_GPU_AUTO;  // headless, the GPU device only where asked for
};

// Accepts a whole decimal number within low and high. "20x" is refused because end stops at the x,
// and an empty text because nothing was read. A number too large for long is clamped by strtol to
// its limit, which lies above the bounds used here. On failure *out keeps its value.
bool ParseInt(const char* text, int low, int high, int* out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Reads the arguments into o; on a bad one, names it in *bad with why, or leaves *bad null when
// something needed is missing.
bool ParseArguments(int argc, char** argv, RenderOptions* o, const char** bad, const char** why)
{
    *bad = nullptr;
    bool sized = false, counted = false;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        *bad = a;
        if (a[0] != '-') {
            if (o->dataDir) {
                *why = "one data folder only";
                return false;
            }
            o->dataDir = a;
            continue;
        }
        // Names are checked before the value is asked for, so a misspelled option at the end of
        // the line is reported as unknown and not as lacking a value.
        const bool known = std::strcmp(a, "--size") == 0 || std::strcmp(a, "--frames") == 0 ||
                           std::strcmp(a, "--fps") == 0 || std::strcmp(a, "--out") == 0 ||
                           std::strcmp(a, "--every") == 0 || std::strcmp(a, "--threads") == 0 || std::strcmp(a, "--device") == 0;
        if (!known) {
            *why = "no such option";
            return false;
        }
        if (i + 1 >= argc) {
            *why = "needs a value";
            return false;
        }
        const char* v = argv[++i];
        if (std::strcmp(a, "--size") == 0) {
            char x = 0, extra = 0;
            *why = "needs WIDTHxHEIGHT, each 1 to 4096";
            // The second %c catches trailing text, so exactly three conversions must succeed.
            // "640x480" gives 3, "640x480p" gives 4 and "640" gives 1. The reason is set
            // beforehand, ready for any of these failures.
            if (std::sscanf(v, "%d%c%d%c", &o->width, &x, &o->height, &extra) != 3 || x != 'x' || o->width < 1 ||
                o->height < 1 || o->width > MAX_SIDE || o->height > MAX_SIDE) {
                return false;
            }
            sized = true;
        } else if (std::strcmp(a, "--frames") == 0) {
            *why = "needs a count from 1 to 1000000";
            if (!ParseInt(v, 1, MAX_FRAMES, &o->frames)) {
                return false;
            }
            counted = true;
        } else if (std::strcmp(a, "--fps") == 0) {
            *why = "needs frames per second from 1 to 1000";
            if (!ParseInt(v, 1, 1000, &o->fps)) {
                return false;
            }
        } else if (std::strcmp(a, "--out") == 0) {
            o->out = v;
        } else if (std::strcmp(a, "--every") == 0) {
            *why = "needs a count from 1 to 1000000";
            if (!ParseInt(v, 1, MAX_FRAMES, &o->every)) {
                return false;
            }
        } else if (std::strcmp(a, "--threads") == 0) {
            *why = "needs a thread count from 1 to 64";
            if (!ParseInt(v, 1, 64, &o->threads)) {
                return false;
            }
        } else {  // --device
            *why = "needs hal, gl or rgb";
            // Both hal and gl ask for the hardware device type; what separates them is the GPU
            // choice, turned off for hal and put first for gl.
            if (std::strcmp(v, "hal") == 0) {
                o->device = DEVICE_TYPE_HARDWARE;
                o->gpu = D3D_GPU_OFF;
            } else if (std::strcmp(v, "gl") == 0) {
                o->device = DEVICE_TYPE_HARDWARE;
                o->gpu = D3D_GPU_FIRST;
            } else if (std::strcmp(v, "rgb") == 0) {
                o->device = DEVICE_TYPE_RGB;
            } else {
                return false;
            }
        }
    }
    *bad = !o->dataDir ? nullptr : !sized ? "--size" : !counted ? "--frames" : nullptr;
    *why = "must be given";
    return o->dataDir && sized && counted;
}

// The folder and every parent it needs, as mkdir -p makes them; false with errno set.
bool MakeFolders(const std::string& path)
{
    // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
    // name. "/a/b" makes "/a" and then "/a/b"; the last round has no slash left, and substr takes
    // the whole path.
    for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        // A folder that is already there is fine. EEXIST is also what a plain file of that name
        // gives, so the path is looked at once more after the loop.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            break;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded and left no error behind, so one is set for the message that the caller
        // builds from errno.
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// The back buffer (32 bits) as an RGB PNG; false with errno-style failure when it cannot be
// written whole. The file is written beside its final name and renamed into place.
bool WriteFramePng(const std::string& path)
{
    IDirectDrawSurface* back = GetBackBuffer();
    if (!back) {
        return false;
    }
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    if (FAILED(back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return false;
    }
    const int w = static_cast<int>(desc.dwWidth), h = static_cast<int>(desc.dwHeight);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; y++) {
        // Rows are found through lPitch, as a surface may pad its rows beyond the w * 4 bytes of
        // pixels.
        const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + static_cast<size_t>(y) * static_cast<size_t>(desc.lPitch);
        for (int x = 0; x < w; x++) {
            uint32_t p;
            // Copying the four bytes reads the pixel without assuming anything about the alignment
            // of the row.
            std::memcpy(&p, row + static_cast<size_t>(x) * 4, 4);
            uint8_t* o = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
            // Red sits in bits 16 to 23, so 0x00112233 is stored as the bytes 0x11, 0x22, 0x33,
            // the order that PNG_FORMAT_RGB expects. The top byte is dropped.
            o[0] = static_cast<uint8_t>(p >> 16);
            o[1] = static_cast<uint8_t>(p >> 8);
            o[2] = static_cast<uint8_t>(p);
        }
    }
    // The pixels have been copied by now, so the surface is not kept locked during the slower
    // compression and writing.
    back->Unlock(nullptr);

    const std::string temporary = path + ".part";
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    bool ok = png_image_write_to_file(&image, temporary.c_str(), 0, rgb.data(), w * 3, nullptr) != 0;
    png_image_free(&image);
    // The final name appears only after a complete write, so someone watching the folder does not
    // meet half a picture. If either step fails, the partial file is removed.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Takes the nearest rank and does not interpolate. With 10 samples, p = 0.5 gives index 4, the
// fifth smallest, and p = 0.95 gives index 9, the largest. The vector is passed by value, so
// sorting leaves the caller's order alone. It must not be empty, which holds here because at least
// one frame is run.
double Percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    const size_t index = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

} // namespace

int RenderCommand(int argc, char** argv)
{
    RenderOptions o;
    const char* bad = nullptr;
    const char* why = nullptr;
    if (!ParseArguments(argc, argv, &o, &bad, &why)) {
        return bad ? ToolBadArgument(USAGE, bad, why) : ToolUsage(USAGE);
    }
    // Both folders are made absolute before the chdir below, after which a relative path would
    // point somewhere else.
    char* data = realpath(o.dataDir, nullptr);
    if (!data) {
        std::fprintf(stderr, "kelvo-tool: %s: no such data directory\n", o.dataDir);
        return 1;
    }
    const std::string dataDir = data;
    std::free(data);
    std::string outDir;
    if (o.out) {
        // The folder has to exist before realpath can resolve it, so it is made first.
        if (!MakeFolders(o.out)) {
            std::fprintf(stderr, "kelvo-tool: %s: cannot make the output folder: %s\n", o.out, std::strerror(errno));
            return 1;
        }
        char* out = realpath(o.out, nullptr);
        if (!out) {
            std::fprintf(stderr, "kelvo-tool: %s: %s\n", o.out, std::strerror(errno));
            return 1;
        }
        outDir = out;
        std::free(out);
    }
    SetDataDirectory(dataDir.c_str());
    // Checking for a file that the game data contains gives a clear message for a wrong folder
    // before the game is started.
    if (!DataFileExists("levelone.wor")) {
        std::fprintf(stderr, "kelvo-tool: %s/levelone.wor: no such file\n", dataDir.c_str());
        return 1;
    }
    // The settings file sits beside the data directory, as both sit beside the program; game
    // start reads it from the current folder.
    const std::string home = dataDir.substr(0, dataDir.find_last_of('/') + 1);
    if (chdir(home.empty() ? "/" : home.c_str()) != 0) {
        std::fprintf(stderr, "kelvo-tool: %s: cannot enter the folder\n", home.c_str());
        return 1;
    }

    // The thread count is set before the headless run starts the device.
    if (o.threads > 0) {
        D3DSetThreadCount(o.threads);
    }
    if (!StartHeadlessRun({o.width, o.height, CLOCK_START, o.gpu, o.device})) {
        if (GameStartFailure()[0]) {
            std::fprintf(stderr, "kelvo-tool: %s\n", GameStartFailure());
        } else {
            std::fprintf(stderr, "kelvo-tool: %s: the render device could not be started\n", dataDir.c_str());
        }
        // The run is ended after a failed start as well, once the failure text has been printed.
        EndHeadlessRun();
        return 1;
    }

    std::vector<double> times;
    times.reserve(static_cast<size_t>(o.frames));
    int failed = 0;
    // One round moves the clock, handles messages, runs one step of the game and may save the
    // picture. The simulated clock depends only on the frame number, so slow drawing does not
    // alter the time the game sees.
    for (int i = 0; i < o.frames; i++) {
        // Frame i starts at i / fps seconds, rounded to whole milliseconds.
        const long long at = static_cast<long long>(i + 1) * 1000 / o.fps;
        // The step is the difference of two rounded times and not a fixed rounded length, so the
        // error does not add up. At 3 frames per second the steps are 333, 333 and 334 ms, exactly
        // 1000 together.
        const long long before = static_cast<long long>(i) * 1000 / o.fps;
        AdvanceSimulatedClock(static_cast<DWORD>(at - before));
        PumpWindowMessages();
        // Only IdleStep is timed; handling messages and writing the PNG stay outside the figures.
        const auto start = std::chrono::steady_clock::now();
        const int presented = IdleStep();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        failed += presented ? 0 : 1;
        // Frame 0 is included: with --every 10 the files are numbered 0, 10, 20 and so on, after
        // the frame and not after the count of files.
        if (!outDir.empty() && i % o.every == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%05d.png", i);
            if (!WriteFramePng(outDir + name)) {
                std::fprintf(stderr, "kelvo-tool: %s%s: cannot write the frame\n", outDir.c_str(), name);
                EndHeadlessRun();
                return 1;
            }
        }
    }
    EndHeadlessRun();

    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    const double mean = sum / static_cast<double>(times.size());
    // The device that drew, which is not the one asked for when that one could not start.
    const Direct3DDeviceInfo* chosen = ChosenDirect3DDevice();
    // Anything chosen that is neither the GL nor the HAL device is reported as rgb.
    const char* drew = !chosen                                                   ? "none"
                       : IsEqualGUID(chosen->guid, IID_IDirect3DKelvoGLDevice) ? "gl"
                       : IsEqualGUID(chosen->guid, IID_IDirect3DHALDevice)     ? "hal"
                                                                                : "rgb";
    std::printf("frames %d, %dx%d, device %s, threads %d, %d not presented\n", o.frames, o.width, o.height, drew,
                o.threads > 0 ? o.threads : D3DThreadCount(), failed);
    // The rate is worked out from the mean time of a step, so 20 ms gives 50.0. It tells how fast
    // the frames were computed and has nothing to do with --fps, which sets only the simulated
    // time between them.
    std::printf("frame ms: mean %.3f, median %.3f, p95 %.3f; %.1f frames per second\n", mean, Percentile(times, 0.5),
                Percentile(times, 0.95), mean > 0 ? 1000.0 / mean : 0.0);
    // Some frames without a picture are tolerated and show up in the printed count; the command
    // fails only if not one was presented.
    return failed == o.frames ? 1 : 0;
}
