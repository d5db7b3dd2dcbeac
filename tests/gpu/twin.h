// The GPU device against ours: the same scene drawn through both, compared pixel by pixel within
// a tolerance (no two devices agree to the bit). Our device is the oracle.
#pragma once

#include "d3d/scene.h"
#include "base/base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace twin {

using namespace scene;

// The device a test draws with; the GPU one may be missing, with the reason.
inline bool MakeGpuScene(Scene& s, int w, int h, int bits, int zbits, bool alpha, std::string* why)
{
    ClearFailure();
    if (MakeSceneOn(IID_IDirect3DKelvoGLDevice, s, w, h, bits, zbits, alpha, why)) {
        return true;
    }
    if (HasFailure()) {
        *why += std::string(": ") + FailureReason();
    }
    FreeScene(s);
    return false;
}

// Whether this machine gives the GPU device a context at all (EGL off screen; llvmpipe will do).
// Where it does, the device itself must come up.
inline bool GpuAvailable(std::string* why)
{
    char renderer[256] = {}, reason[256] = {};
    bool ok = D3DProbeGpuOffscreen(renderer, sizeof renderer, reason, sizeof reason);
    *why = ok ? renderer : reason;
    return ok;
}

#define REQUIRE_GPU()                                                    \
    do {                                                                 \
        std::string whyNot;                                              \
        if (!twin::GpuAvailable(&whyNot)) {                              \
            GTEST_SKIP() << "no OpenGL 3.3 context here: " << whyNot;    \
        }                                                                \
    } while (0)

struct Target {
    int width = 64, height = 64, bits = 32, zbits = 32;
    bool alpha = false;
};

// What the scene draws between a clear (black, far) and the end of the scene; it may make its
// own textures and materials through the scene and release them before it returns.
using Draw = std::function<void(Scene&)>;

inline std::vector<uint32_t> DrawOn(bool gpu, const Target& setup, const Draw& draw, std::string* why)
{
    Scene s;
    bool made = gpu ? MakeGpuScene(s, setup.width, setup.height, setup.bits, setup.zbits, setup.alpha, why)
                    : MakeScene(s, setup.width, setup.height, setup.bits, setup.zbits, true, setup.alpha, why);
    if (!made) {
        FreeScene(s);
        return {};
    }
    ClearAll(s, 0);
    s.device->BeginScene();
    draw(s);
    s.device->EndScene();
    std::vector<uint32_t> px = ReadPixels(s);
    FreeScene(s);
    return px;
}

struct Difference {
    double mean;        // over every channel of every pixel, in steps of 1/255
    int worst;          // the largest channel difference
    double beyondShare; // the share of pixels with a channel more than the tolerance off
};

inline Difference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance,
                          bool withAlpha = false)
{
    Difference d = {0, 0, 0};
    if (a.size() != b.size() || a.empty()) {
        return Difference{255, 255, 1};
    }
    size_t beyond = 0;
    double sum = 0;
    int channels = withAlpha ? 4 : 3;
    for (size_t i = 0; i < a.size(); i++) {
        int worst = 0;
        for (int c = 0; c < channels; c++) {
            int x = Channel(a[i], 8 * c) - Channel(b[i], 8 * c);
            x = x < 0 ? -x : x;
            sum += x;
            worst = x > worst ? x : worst;
        }
        d.worst = worst > d.worst ? worst : d.worst;
        beyond += worst > tolerance;
    }
    d.mean = sum / (static_cast<double>(a.size()) * channels);
    d.beyondShare = static_cast<double>(beyond) / static_cast<double>(a.size());
    return d;
}

// The pictures of a failing comparison, for a look: build/tests/gpu-NAME-ours.ppm and -gpu.ppm.
inline void KeepPictures(const std::string& name, const std::vector<uint32_t>& ours, const std::vector<uint32_t>& gpu,
                         int w, int h)
{
    WritePpm(std::string(KELVO_BUILD_DIR) + "/tests/gpu-" + name + "-ours.ppm", ours, w, h);
    WritePpm(std::string(KELVO_BUILD_DIR) + "/tests/gpu-" + name + "-gpu.ppm", gpu, w, h);
}

}  // namespace twin
