// The program icon, resource 101: a lit planet with a ring, drawn once on first use.
#include "platform/win/win.h"

#include <cmath>

namespace {

// Written once by the first KelvoIconPixels call on the main thread.
struct IconPicture {
    bool drawn;
    uint32_t pixels[KELVO_ICON_SIDE * KELVO_ICON_SIDE];
};
IconPicture Icon;

// Source-over for pixels stored as 0xAARRGGBB with colours not multiplied by alpha, hence the
// division by outA in mix. Half-opaque white over an empty pixel gives outA 0.5, channels of 0.5 /
// 0.5 = 1, so 0x80FFFFFF.
uint32_t Blend(uint32_t under, float r, float g, float b, float a)
{
    float ua = static_cast<float>(under >> 24) / 255.0f;
    float outA = a + ua * (1.0f - a);
    // Both layers empty: leaving here keeps mix from dividing by zero.
    if (outA <= 0.0f) {
        return 0;
    }
    auto mix = [&](int shift, float top) {
        float bottom = static_cast<float>((under >> shift) & 0xFF) / 255.0f;
        float v = (top * a + bottom * ua * (1.0f - a)) / outA;
        return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)) << shift;
    };
    return (static_cast<uint32_t>(std::lround(outA * 255.0f)) << 24) | mix(16, r) | mix(8, g) | mix(0, b);
}

void Draw()
{
    const float centre = (KELVO_ICON_SIDE - 1) / 2.0f;
    const float radius = 10.5f;
    for (int y = 0; y < KELVO_ICON_SIDE; y++) {
        for (int x = 0; x < KELVO_ICON_SIDE; x++) {
            float dx = x - centre, dy = y - centre;
            uint32_t p = 0;
            // The far half of the ring, behind the planet.
            float ringDistance = std::fabs(std::hypot(dx, dy * 3.2f) - 14.0f);
            bool ringBehind = dy < 0.0f;
            // Scaling dy by 3.2 flattens a circle of radius 14 into an ellipse about 4.4 high each
            // way; alpha falls from 1 on that line to 0 at a scaled distance of 1.4.
            float ringAlpha = std::fmax(0.0f, 1.0f - ringDistance / 1.4f);
            if (ringBehind && ringAlpha > 0.0f) {
                p = Blend(p, 0.95f, 0.72f, 0.35f, ringAlpha);
            }
            float d = std::hypot(dx, dy);
            if (d < radius + 0.5f) {
                // The sphere's depth at this pixel. The clamp matters on the rim, where d may pass
                // radius and the root would be NaN.
                float nz = std::sqrt(std::fmax(0.0f, 1.0f - (d * d) / (radius * radius)));
                // y grows downward, so the negative signs put the light at the upper left.
                float light = std::fmax(0.0f, (-dx * 0.5f - dy * 0.6f) / radius + nz * 0.62f);
                float shade = 0.18f + 0.82f * std::fmin(light, 1.0f);
                // Fades the rim over one pixel: full up to d = 10, nothing at 11.
                float edge = std::fmin(1.0f, radius + 0.5f - d);
                p = Blend(p, 0.15f * shade, 0.45f * shade, 0.95f * shade, edge);
            }
            if (!ringBehind && ringAlpha > 0.0f) {
                p = Blend(p, 0.95f, 0.72f, 0.35f, ringAlpha);
            }
            Icon.pixels[y * KELVO_ICON_SIDE + x] = p;
        }
    }
    Icon.drawn = true;
}

} // namespace

const uint32_t* KelvoIconPixels()
{
    if (!Icon.drawn) {
        Draw();
    }
    return Icon.pixels;
}
