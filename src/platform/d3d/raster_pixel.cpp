// The rasterizer's pixel operations: texture addressing and sampling, level of detail, blending,
// the store into every target format, and the whole path of one fragment that the reference walk
// takes. The specialised loops reproduce these results exactly.
#include "platform/d3d/raster.h"

#include <cmath>
#include <cstring>

namespace {

// Brings a texel coordinate into 0 to n - 1 by the address mode. The border flag is only ever
// raised here, so the caller clears it once and one flag can serve both axes.
int WrapCoord(int t, int n, int mask, DWORD mode, bool* border)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        // The pattern repeats every 2n texels, its second half running backwards. With n = 4, t =
        // 5 gives 7 - 5 = 2, and t = -1 becomes 7 and then 0, so the edge texel appears twice in a
        // row.
        int period = 2 * n;
        int m = t % period;
        if (m < 0) {
            m += period;
        }
        return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_CLAMP:
        return t < 0 ? 0 : t >= n ? n - 1 : t;
    case D3DTADDRESS_BORDER:
        if (t < 0 || t >= n) {
            *border = true;
            return 0;
        }
        return t;
    default:
        // A mask that is not negative replaces the division and is right for negative t too: -1 &
        // 7 is 7. Without one the remainder keeps the sign of t, so -1 % 6 has to be moved up to
        // 5.
        if (mask >= 0) {
            return t & mask;
        }
        {
            int m = t % n;
            return m < 0 ? m + n : m;
        }
    }
}

uint32_t Texel(const DrawState* s, const TexLevel& l, int x, int y)
{
    bool border = false;
    int tx = WrapCoord(x, l.width, l.widthMask, s->addressU, &border);
    int ty = WrapCoord(y, l.height, l.heightMask, s->addressV, &border);
    // Being outside on one axis is enough for the border colour. The 0 WrapCoord returns in that
    // case is a filler and no texel is read with it.
    return border ? s->borderColour : l.texels[static_cast<size_t>(ty) * l.width + tx];
}

uint32_t SampleNearest(const DrawState* s, const TexLevel& l, float u, float v)
{
    float fu = ClampCoord(u * static_cast<float>(l.width), 16777216.0f);
    float fv = ClampCoord(v * static_cast<float>(l.height), 16777216.0f);
    return Texel(s, l, FloorInt(fu), FloorInt(fv));
}

uint32_t SampleBilinear(const DrawState* s, const TexLevel& l, float u, float v)
{
    // Works in 1/256 texels, moved back half a texel so that a texel's centre gets weight 0 for
    // its neighbour. With width 4, u = 0.375 gives 384 - 128 = 256: texel 1, weight 0. At u = 0
    // the result is -128, which the shift and mask below split into texel -1 and weight 128; the
    // address mode then resolves the -1.
    float fu = ClampCoord(u * static_cast<float>(l.width * 256) - 128.0f, 1073741824.0f);
    float fv = ClampCoord(v * static_cast<float>(l.height * 256) - 128.0f, 1073741824.0f);
    int iu = FloorInt(fu);
    int iv = FloorInt(fv);
    int x0 = iu >> 8, y0 = iv >> 8;
    int wx = iu & 255, wy = iv & 255;
    uint32_t c00 = Texel(s, l, x0, y0), c10 = Texel(s, l, x0 + 1, y0);
    uint32_t c01 = Texel(s, l, x0, y0 + 1), c11 = Texel(s, l, x0 + 1, y0 + 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t top = ((c00 >> shift) & 255) * (256 - wx) + ((c10 >> shift) & 255) * wx;
        uint32_t bottom = ((c01 >> shift) & 255) * (256 - wx) + ((c11 >> shift) & 255) * wx;
        // The weights of the four texels add up to 65536, so adding 32768 before the shift rounds
        // to nearest, and four texels of 255 give exactly 255.
        out |= ((top * (256 - wy) + bottom * wy + 32768) >> 16) << shift;
    }
    return out;
}

uint32_t LerpColour(uint32_t a, uint32_t b, int w)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t v = (((a >> shift) & 255) * (256 - w) + ((b >> shift) & 255) * w + 128) >> 8;
        out |= v << shift;
    }
    return out;
}

// Scales 0 to 255 down to 0 to maxValue. A negative d rounds to nearest; d from 0 to 15 adds (2d +
// 1) / 32 and truncates. For c = 128 and maxValue 31 the exact value is about 15.56: d up to 6
// gives 15 and d from 7 gives 16. The addition stays below one, so 255 never passes maxValue.
int QuantizeFormula(int c, int maxValue, int d)
{
    if (d < 0) {
        return (c * maxValue + 127) / 255;
    }
    return (c * maxValue * 32 + (2 * d + 1) * 255) / (255 * 32);
}


}  // namespace

QuantizeTables::QuantizeTables()
{
    // Row 16 holds the values without dithering, rows 0 to 15 those of the dither thresholds.
    for (int d = 0; d <= 16; d++) {
        for (int c = 0; c < 256; c++) {
            five[d][c] = static_cast<uint8_t>(QuantizeFormula(c, 31, d == 16 ? -1 : d));
            six[d][c] = static_cast<uint8_t>(QuantizeFormula(c, 63, d == 16 ? -1 : d));
        }
    }
}

const QuantizeTables QUANTIZE;

namespace {

// Factors run from 0 to 255, with 255 standing for one. The two "both" values yield only their
// source factor here; Blend replaces the destination factor before it calls. An unknown factor
// counts as zero.
int BlendFactor(DWORD factor, int channelSrc, int srcAlpha, int channelDst, int dstAlpha, bool alphaChannel)
{
    switch (factor) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_ONE:
        return 255;
    case D3DBLEND_SRCCOLOR:
        return channelSrc;
    case D3DBLEND_INVSRCCOLOR:
        return 255 - channelSrc;
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA:
        return srcAlpha;
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA:
        return 255 - srcAlpha;
    case D3DBLEND_DESTALPHA:
        return dstAlpha;
    case D3DBLEND_INVDESTALPHA:
        return 255 - dstAlpha;
    case D3DBLEND_DESTCOLOR:
        return channelDst;
    case D3DBLEND_INVDESTCOLOR:
        return 255 - channelDst;
    case D3DBLEND_SRCALPHASAT:
        return alphaChannel ? 255 : (srcAlpha < 255 - dstAlpha ? srcAlpha : 255 - dstAlpha);
    }
    return 0;
}

}  // namespace

uint32_t Blend(const DrawState* s, uint32_t src, uint32_t dst)
{
    DWORD sf = s->srcBlend, df = s->destBlend;
    // The "both" factors set the destination factor too.
    if (sf == D3DBLEND_BOTHSRCALPHA) {
        df = D3DBLEND_INVSRCALPHA;
    } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
        df = D3DBLEND_SRCALPHA;
    }
    int sa = static_cast<int>(src >> 24), da = static_cast<int>(dst >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int cs = static_cast<int>((src >> shift) & 255), cd = static_cast<int>((dst >> shift) & 255);
        bool alpha = shift == 24;
        // Each product is divided by 255 on its own before the sum, so a loop that divided the sum
        // once could differ by one. With both factors one, 200 and 100 make 300, which the next
        // line holds at 255.
        int v = Div255(cs * BlendFactor(sf, cs, sa, cd, da, alpha)) + Div255(cd * BlendFactor(df, cs, sa, cd, da, alpha));
        out |= static_cast<uint32_t>(v > 255 ? 255 : v) << shift;
    }
    return out;
}

void StorePixel(const DrawState* s, int x, int y, uint32_t argb, bool dither)
{
    uint8_t* p = s->colour + static_cast<size_t>(y) * s->pitch;
    int r = static_cast<int>((argb >> 16) & 255), g = static_cast<int>((argb >> 8) & 255), b = static_cast<int>(argb & 255);
    switch (s->kind) {
    case TARGET_PAL8: {
        // Five bits a channel form an index from 0 to 32767 into the table of palette entries.
        int cell = (Quantize(r, 31, dither, x, y) << 10) | (Quantize(g, 31, dither, x, y) << 5) | Quantize(b, 31, dither, x, y);
        p[x] = s->cube ? s->cube->nearest[cell] : 0;
        break;
    }
    case TARGET_RGB565: {
        uint16_t v = static_cast<uint16_t>((Quantize(r, 31, dither, x, y) << 11) | (Quantize(g, 63, dither, x, y) << 5) |
                                           Quantize(b, 31, dither, x, y));
        std::memcpy(p + 2 * x, &v, 2);
        break;
    }
    case TARGET_RGB888:
        p[3 * x] = static_cast<uint8_t>(b);
        p[3 * x + 1] = static_cast<uint8_t>(g);
        p[3 * x + 2] = static_cast<uint8_t>(r);
        break;
    case TARGET_XRGB8888: {
        uint32_t v = argb | 0xFF000000u;
        std::memcpy(p + 4 * x, &v, 4);
        break;
    }
    case TARGET_ARGB8888:
        std::memcpy(p + 4 * x, &argb, 4);
        break;
    }
}

// The order of the steps decides the result: depth test, texture, specular, fog, alpha test,
// blend, store, depth write. A fragment counts as shaded even when the depth test then drops it.
void ShadeFragment(const DrawState* s, int x, int y, const Fragment& in, float lod)
{
    // Lines and points come here on the workers too; only a counting walk, on the calling thread
    // alone, touches the counters.
    const bool counting = Counters.countFragments;
    if (counting) {
        Counters.fragmentsShaded++;
    }
    uint32_t depth = 0;
    if (s->zEnable) {
        depth = DepthOf(s, in.z);
        if (!Compare(s->zFunc, depth, ReadDepth(s, x, y))) {
            return;
        }
    }
    // A negative constantAlpha means that alpha varies and comes from the fragment.
    int r = in.r, g = in.g, b = in.b, a = s->constantAlpha >= 0 ? s->constantAlpha : in.a;
    if (s->texture) {
        uint32_t t = SampleTexture(s, in.u, in.v, lod);
        int tr = static_cast<int>((t >> 16) & 255), tg = static_cast<int>((t >> 8) & 255), tb = static_cast<int>(t & 255);
        int ta = static_cast<int>(t >> 24);
        switch (s->textureBlend) {
        case D3DTBLEND_DECAL:
        case D3DTBLEND_COPY:
            r = tr, g = tg, b = tb, a = ta;
            break;
        case D3DTBLEND_MODULATE:
            r = Div255(tr * r), g = Div255(tg * g), b = Div255(tb * b);
            a = s->texture->hasAlpha ? ta : a;
            break;
        case D3DTBLEND_DECALALPHA:
            r = Div255(r * (255 - ta) + tr * ta), g = Div255(g * (255 - ta) + tg * ta), b = Div255(b * (255 - ta) + tb * ta);
            break;
        case D3DTBLEND_MODULATEALPHA:
            r = Div255(tr * r), g = Div255(tg * g), b = Div255(tb * b), a = Div255(ta * a);
            break;
        case D3DTBLEND_DECALMASK:
            if (ta >= 128) {
                r = tr, g = tg, b = tb;
            }
            break;
        case D3DTBLEND_MODULATEMASK:
            if (ta >= 128) {
                r = Div255(tr * r), g = Div255(tg * g), b = Div255(tb * b);
            }
            break;
        }
    }
    // Added after the texture blend, so the texture does not tint the highlight; alpha stays as it
    // was.
    if (s->specular) {
        r = r + in.sr > 255 ? 255 : r + in.sr;
        g = g + in.sg > 255 ? 255 : g + in.sg;
        b = b + in.sb > 255 ? 255 : b + in.sb;
    }
    if (s->fog) {
        // A fog value of 255 leaves the colour alone and 0 replaces it with the fog colour.
        int f = in.f, nf = 255 - in.f;
        r = Div255(r * f + static_cast<int>((s->fogColour >> 16) & 255) * nf);
        g = Div255(g * f + static_cast<int>((s->fogColour >> 8) & 255) * nf);
        b = Div255(b * f + static_cast<int>(s->fogColour & 255) * nf);
    }
    // Tests the alpha left by the texture blend. Returning here leaves both the target and the
    // z-buffer untouched, which is why the depth is not written right after its own test.
    if (s->alphaTest && !Compare(s->alphaFunc, static_cast<uint32_t>(a), static_cast<uint32_t>(s->alphaRef))) {
        return;
    }
    uint32_t argb = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                    static_cast<uint32_t>(b);
    if (s->blend) {
        argb = Blend(s, argb, ReadTargetPixel(s, x, y));
    }
    StorePixel(s, x, y, argb, s->dither);
    if (counting) {
        Counters.fragmentsWritten++;
    }
    if (s->zEnable && s->zWrite) {
        WriteDepth(s, x, y, depth);
    }
}


// Element 0 is the base pixel, 1 and 2 its neighbours along the two screen axes. The larger step
// in texels is kept squared, so halving the logarithm stands in for a square root: a step of 4
// texels gives 16, and half of 4 is level 2, before the bias.
float QuadLod(const DrawState* s, const float u[3], const float v[3])
{
    const TexLevel& l = s->texture->levels[0];
    float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
    float dux = (u[1] - u[0]) * w, dvx = (v[1] - v[0]) * h;
    float duy = (u[2] - u[0]) * w, dvy = (v[2] - v[0]) * h;
    float rx = dux * dux + dvx * dvx, ry = duy * duy + dvy * dvy;
    float rho = rx > ry ? rx : ry;
    // Written as a negation so that a NaN is caught along with zero.
    if (!(rho > 0.0f) || !std::isfinite(rho)) {
        return NO_LOD;
    }
    return 0.5f * Log2Lod(rho) + s->lodBias;
}

uint32_t SampleTexture(const DrawState* s, float u, float v, float lod)
{
    const TexImage* t = s->texture;
    if (!std::isfinite(u) || !std::isfinite(v)) {
        u = v = 0.0f;
    }
    // A level of detail above zero means minification; zero, negative values and NaN take the
    // magnification filter.
    DWORD filter = lod > 0.0f ? s->minFilter : s->magFilter;
    int last = t->levelCount - 1;
    auto nearestLevel = [&]() {
        int l = lod > 0.0f ? static_cast<int>(std::floor(lod + 0.5f)) : 0;
        return l > last ? last : l;
    };
    switch (filter) {
    case D3DFILTER_NEAREST:
        return SampleNearest(s, t->levels[0], u, v);
    case D3DFILTER_LINEAR:
        return SampleBilinear(s, t->levels[0], u, v);
    case D3DFILTER_MIPNEAREST:
        return SampleNearest(s, t->levels[nearestLevel()], u, v);
    case D3DFILTER_MIPLINEAR:
        return SampleBilinear(s, t->levels[nearestLevel()], u, v);
    default: {
        bool linear = filter == D3DFILTER_LINEARMIPLINEAR;
        if (!(lod > 0.0f)) {
            return linear ? SampleBilinear(s, t->levels[0], u, v) : SampleNearest(s, t->levels[0], u, v);
        }
        // The level is limited while still a float, so a very large lod cannot overflow the
        // conversion to int.
        float base = std::floor(lod);
        int l0 = static_cast<int>(base < static_cast<float>(last) ? base : static_cast<float>(last));
        if (l0 >= last) {
            return linear ? SampleBilinear(s, t->levels[last], u, v) : SampleNearest(s, t->levels[last], u, v);
        }
        // The fraction between two levels in 1/256: lod 1.25 gives 64, three quarters of level 1
        // and one quarter of level 2.
        int w = static_cast<int>((lod - base) * 256.0f);
        uint32_t a = linear ? SampleBilinear(s, t->levels[l0], u, v) : SampleNearest(s, t->levels[l0], u, v);
        uint32_t b = linear ? SampleBilinear(s, t->levels[l0 + 1], u, v) : SampleNearest(s, t->levels[l0 + 1], u, v);
        return LerpColour(a, b, w);
    }
    }
}

uint32_t ReadTargetPixel(const DrawState* s, int x, int y)
{
    const uint8_t* p = s->colour + static_cast<size_t>(y) * s->pitch;
    switch (s->kind) {
    case TARGET_PAL8:
        return s->cube ? s->cube->colours[p[x]] : 0xFF000000u;
    case TARGET_RGB565: {
        uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        // The top bits are repeated in the low ones so that the full range is reached: 31 becomes
        // 255 and 16 becomes 132. Targets without alpha read as opaque.
        return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    case TARGET_RGB888:
        return 0xFF000000u | (static_cast<uint32_t>(p[3 * x + 2]) << 16) | (static_cast<uint32_t>(p[3 * x + 1]) << 8) |
               p[3 * x];
    case TARGET_XRGB8888: {
        uint32_t v;
        std::memcpy(&v, p + 4 * x, 4);
        return v | 0xFF000000u;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, p + 4 * x, 4);
        return v;
    }
    }
}
