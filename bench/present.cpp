// The present step's conversion of a 640 x 480 back buffer to 0x00RRGGBB, the one pass a
// frame costs on its way to the screen, against the plain reference.
#include "platform/win/win.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Format {
    int bits;
    DWORD r, g, b;
};

constexpr Format FORMATS[] = {
    {8, 0, 0, 0},
    {16, 0xF800, 0x07E0, 0x001F},
    {24, 0xFF0000, 0xFF00, 0xFF},
    {32, 0xFF0000, 0xFF00, 0xFF},
};

template <void (*Convert)(const PresentImage*, const RECT*, uint32_t*, int)>
void Present(benchmark::State& state)
{
    const Format& f = FORMATS[state.range(0)];
    const int width = 640, height = 480;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * (f.bits / 8));
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<uint8_t>(i * 37);
    }
    std::vector<uint32_t> palette(256, 0x336699);
    PresentImage image{pixels.data(), width, height, width * (f.bits / 8), f.bits, f.r, f.g, f.b, palette.data()};
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    for (auto _ : state) {
        Convert(&image, nullptr, out.data(), width);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(f.bits) + " bits");
    state.SetItemsProcessed(state.iterations() * width * height);
}

BENCHMARK_TEMPLATE(Present, ConvertToXrgb)->DenseRange(0, 3);
BENCHMARK_TEMPLATE(Present, ConvertToXrgbReference)->DenseRange(0, 3);

} // namespace
