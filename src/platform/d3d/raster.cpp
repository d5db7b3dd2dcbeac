// The rasterizer's set-up, its plain reference pixel stage (triangles by half-space edge functions
// over 2 x 2 pixel quads, lines, points, clears) and the quad loops specialised per state, which
// reproduce the reference results exactly; tests compare the two.
#include "platform/d3d/d3d_local.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

// Marks single functions for AVX2 code generation, so the rest of the program still runs on
// processors without it. A function carrying this mark may run only after a run-time test:
// SetupTriangle makes its own, and the pixel loops are reached through pointers picked under
// UseAvx2.
#define KELVO_AVX2 __attribute__((target("avx2")))

namespace {

// A level of detail low enough that the test lod > 0 in SampleTexture fails, so the magnification
// filter and level 0 are used. QuadLod returns it for a quad whose coordinates do not change,
// without adding the state's bias.
constexpr float NO_LOD = -1000.0f;

// The eight-pixel loops run where the processor has AVX2 (SetWideVectors can hold them back).
bool avx2Allowed = true;
bool UseAvx2() { return avx2Allowed && ProcessorHasAvx2(); }  // magnification: untextured, lines, points, flat quads

// Ordered 4 x 4 dither thresholds.
constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Rounded x / 255 without a division, for x from 0 to 255 * 255. For 200 * 100 = 20000: 20128 +
// (20128 >> 8) = 20128 + 78 = 20206, and 20206 >> 8 = 78, where 20000 / 255 is 78.43. The SIMD
// versions repeat these exact steps.
inline int Div255(int x)
{
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

inline int Clamp255(float v)
{
    // Rounds half to even; NaN and values beyond 64 bits give the minimum and so 0.
    long long r = _mm_cvtss_si64(_mm_set_ss(v));
    // The clamp comes after the rounding, so 255.4 and 300 both give 255 and -0.3 gives 0. The
    // vector versions convert with the same rounding mode, which ties such as 2.5 (gives 2) and
    // 3.5 (gives 4) depend on.
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

// floor for |v| < 2^31 (callers clamp first) without a library call.
inline int FloorInt(float v)
{
    // The cast truncates toward zero, which is one too high for negative fractions: -1.25 becomes
    // -1, which is above -1.25, so the next line returns -2. Whole values such as -3.0 compare
    // equal and stay.
    int i = static_cast<int>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

// One comparison for both the depth test and the alpha test, so the operands are unsigned: a
// 32-bit depth of 0x80000000 or more must count as large, not negative.
inline bool Compare(DWORD func, uint32_t a, uint32_t b)
{
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    // D3DCMP_ALWAYS lands here, and so does a value that is no known function: the test then
    // passes.
    default:
        return true;
    }
}

// Brings a texel index t into 0..n-1 by the address mode. mask is n - 1 when the side can wrap by
// a bit mask and negative otherwise. In border mode an index outside sets *border and returns 0, a
// valid index, so the caller must look at the flag before using the texel. The flag is not cleared
// here.
int WrapCoord(int t, int n, int mask, DWORD mode, bool* border)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        // The picture repeats every 2n texels, its second half reversed. With n = 4 the period is
        // 8: t = 5 gives 7 - 5 = 2, and t = -1 becomes 7 and then 0, so the edge texel appears
        // twice in a row.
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
        // A bit mask wraps negative indices correctly in two's complement: with n = 8, -1 & 7 = 7.
        // Without a mask the remainder of a negative index is negative and needs n added, as
        // below.
        if (mask >= 0) {
            return t & mask;
        }
        {
            int m = t % n;
            return m < 0 ? m + n : m;
        }
    }
}

// Both axes share one border flag, so leaving the texture on either side gives the border colour.
// The bilinear filter calls this for each of its four texels, and so blends the border colour in
// gradually at the edge.
uint32_t Texel(const DrawState* s, const TexLevel& l, int x, int y)
{
    bool border = false;
    int tx = WrapCoord(x, l.width, l.widthMask, s->addressU, &border);
    int ty = WrapCoord(y, l.height, l.heightMask, s->addressV, &border);
    return border ? s->borderColour : l.texels[static_cast<size_t>(ty) * l.width + tx];
}

// Keeps a texel coordinate within the range that FloorInt can convert. A NaN fails both
// comparisons and would come out unchanged, which is why SampleTexture replaces non-finite
// coordinates first.
inline float ClampCoord(float f, float limit)
{
    return f < -limit ? -limit : f > limit ? limit : f;
}

// Texel x covers coordinates from x up to x + 1, so the floor picks it: with a width of 64, u =
// 0.5 gives 32. The limit is 2^24, up to which a float holds whole numbers exactly.
uint32_t SampleNearest(const DrawState* s, const TexLevel& l, float u, float v)
{
    float fu = ClampCoord(u * static_cast<float>(l.width), 16777216.0f);
    float fv = ClampCoord(v * static_cast<float>(l.height), 16777216.0f);
    return Texel(s, l, FloorInt(fu), FloorInt(fv));
}

uint32_t SampleBilinear(const DrawState* s, const TexLevel& l, float u, float v)
{
    // Coordinates carry eight fraction bits. Subtracting 128, half a texel, puts weight zero at
    // texel centres: with a width of 64, u = 0.5 gives 8192 - 128 = 8064, so x0 = 31 and wx = 128,
    // an even mix of texels 31 and 32. The limit of 2^30 keeps the floor and the + 1 on the index
    // inside an int.
    float fu = ClampCoord(u * static_cast<float>(l.width * 256) - 128.0f, 1073741824.0f);
    float fv = ClampCoord(v * static_cast<float>(l.height * 256) - 128.0f, 1073741824.0f);
    int iu = FloorInt(fu);
    int iv = FloorInt(fv);
    // The shift rounds toward minus infinity and the mask gives the matching positive remainder.
    // At u = 0, iu is -128, which is texel -1 with weight 128 toward texel 0; the address mode
    // then decides what texel -1 is.
    int x0 = iu >> 8, y0 = iv >> 8;
    int wx = iu & 255, wy = iv & 255;
    uint32_t c00 = Texel(s, l, x0, y0), c10 = Texel(s, l, x0 + 1, y0);
    uint32_t c01 = Texel(s, l, x0, y0 + 1), c11 = Texel(s, l, x0 + 1, y0 + 1);
    uint32_t out = 0;
    // Each 8-bit channel is weighted across and then down, with weights that add up to 256 both
    // times, so the sum carries 16 fraction bits. It is rounded once, at the end, by the 32768.
    // BilinearSse, SampleQuad and Bilinear16 have to keep this single rounding to give the same
    // texels.
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t top = ((c00 >> shift) & 255) * (256 - wx) + ((c10 >> shift) & 255) * wx;
        uint32_t bottom = ((c01 >> shift) & 255) * (256 - wx) + ((c11 >> shift) & 255) * wx;
        out |= ((top * (256 - wy) + bottom * wy + 32768) >> 16) << shift;
    }
    return out;
}

// Mixes two packed colours with w in 0..256 as the share of b, rounding each channel.
// SampleTexture uses it between two mip levels: channels 100 and 200 with w = 64 give (19200 +
// 12800 + 128) >> 8 = 125.
uint32_t LerpColour(uint32_t a, uint32_t b, int w)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t v = (((a >> shift) & 255) * (256 - w) + ((b >> shift) & 255) * w + 128) >> 8;
        out |= v << shift;
    }
    return out;
}

// Reduces an 8-bit channel to 0..maxValue. A negative d rounds to nearest. Otherwise the threshold
// d in 0..15 adds (2d + 1) / 32 before the floor: c = 100 with maxValue 31 is 12.16, which gives
// 12 at d = 0 and 13 at d = 15, and 13 in three of the 16 cells. Since the added part stays below
// 1, c = 255 still gives maxValue and c = 0 gives 0.
int QuantizeFormula(int c, int maxValue, int d)
{
    if (d < 0) {
        return (c * maxValue + 127) / 255;
    }
    return (c * maxValue * 32 + (2 * d + 1) * 255) / (255 * 32);
}

// QuantizeFormula for 5 and 6 bits by dither threshold (row 16: no dither), filled once.
struct QuantizeTables {
    uint8_t five[17][256];
    uint8_t six[17][256];
    QuantizeTables()
    {
        for (int d = 0; d <= 16; d++) {
            for (int c = 0; c < 256; c++) {
                five[d][c] = static_cast<uint8_t>(QuantizeFormula(c, 31, d == 16 ? -1 : d));
                six[d][c] = static_cast<uint8_t>(QuantizeFormula(c, 63, d == 16 ? -1 : d));
            }
        }
    }
};
const QuantizeTables QUANTIZE;

inline int Quantize(int c, int maxValue, bool dither, int x, int y)
{
    // The dither cell depends on the pixel's surface position alone, so the pattern does not shift
    // with the primitive or with the rect being drawn. Index 16 is the undithered row.
    int d = dither ? BAYER[y & 3][x & 3] : 16;
    // Only 63 selects the 6-bit table; another maxValue reads the 5-bit one. c indexes the row
    // directly and so must be 0..255, which the blending code secures by clamping its sums.
    return maxValue == 63 ? QUANTIZE.six[d][c] : QUANTIZE.five[d][c];
}

// The weight, 0..255, that one channel is multiplied by. For the alpha channel the colour factors
// use that channel's own value, which is then the alpha. An unknown factor weighs 0.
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
        // Limits the source to the room left in the destination alpha: with source alpha 200 and
        // destination alpha 100 the factor is min(200, 155) = 155. The alpha channel itself takes
        // the full weight.
        return alphaChannel ? 255 : (srcAlpha < 255 - dstAlpha ? srcAlpha : 255 - dstAlpha);
    }
    return 0;
}

// Blends two packed ARGB colours channel by channel as source times one factor plus destination
// times the other. The four channels, alpha among them, run through the same formula. The general
// paths call it; the source-alpha loops write out the same arithmetic for their one pair of
// factors.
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
        // The two products are rounded separately and then added, and the vector loops must do the
        // same: one rounding of the whole sum could differ by one. With factors such as ONE and
        // ONE the sum can exceed 255, hence the clamp on the next line.
        int v = Div255(cs * BlendFactor(sf, cs, sa, cd, da, alpha)) + Div255(cd * BlendFactor(df, cs, sa, cd, da, alpha));
        out |= static_cast<uint32_t>(v > 255 ? 255 : v) << shift;
    }
    return out;
}

// Writes one ARGB colour in the target's format. The dither choice is a parameter because clears
// store undithered whatever the state says. The caller must have clipped the pixel, as x and y are
// not tested here.
void StorePixel(const DrawState* s, int x, int y, uint32_t argb, bool dither)
{
    uint8_t* p = s->colour + static_cast<size_t>(y) * s->pitch;
    int r = static_cast<int>((argb >> 16) & 255), g = static_cast<int>((argb >> 8) & 255), b = static_cast<int>(argb & 255);
    switch (s->kind) {
    case TARGET_PAL8: {
        // The colour becomes a 15-bit cell, five bits a channel with red on top, that the colour
        // cube maps to the nearest palette entry. With dithering the cell varies between
        // neighbouring pixels, and so may the entry.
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
        // The unused top byte is stored as 255, which keeps it equal to what ReadTargetPixel
        // reports for this format.
        uint32_t v = argb | 0xFF000000u;
        std::memcpy(p + 4 * x, &v, 4);
        break;
    }
    case TARGET_ARGB8888:
        std::memcpy(p + 4 * x, &argb, 4);
        break;
    }
}

// Depths come back as plain unsigned numbers in the scale DepthOf produces, so the two can be
// compared directly.
uint32_t ReadDepth(const DrawState* s, int x, int y)
{
    const uint8_t* p = s->depth + static_cast<size_t>(y) * s->depthPitch;
    if (s->depthBits == 16) {
        uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p + 4 * x, 4);
    // A 24-bit depth sits in the low part of a 32-bit word. The top byte is masked off because it
    // would otherwise upset the comparison; WriteDepth stores the whole word, and DepthOf leaves
    // that byte zero.
    return s->depthBits == 24 ? (v & 0xFFFFFF) : v;
}

void WriteDepth(const DrawState* s, int x, int y, uint32_t z)
{
    uint8_t* p = s->depth + static_cast<size_t>(y) * s->depthPitch;
    if (s->depthBits == 16) {
        uint16_t v = static_cast<uint16_t>(z);
        std::memcpy(p + 2 * x, &v, 2);
    } else {
        std::memcpy(p + 4 * x, &z, 4);
    }
}

__attribute__((always_inline)) inline uint32_t DepthOf(const DrawState* s, float z)
{
    // Written so that a NaN fails z > 0 and becomes 0. The SIMD versions build the same result out
    // of ordered comparisons.
    float c = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
    switch (s->depthBits) {
    case 16:
        // Sixteen bits fit a float's precision; the 24- and 32-bit scales below do not, so they go
        // through double. The 16- and 24-bit depths round to nearest, while the 32-bit one
        // truncates, so 0.5 gives 2147483647.
        return static_cast<uint32_t>(c * 65535.0f + 0.5f);
    case 24:
        return static_cast<uint32_t>(static_cast<double>(c) * 16777215.0 + 0.5);
    default:
        return static_cast<uint32_t>(static_cast<double>(c) * 4294967295.0);
    }
}

// The largest depth of each format, equal to what DepthOf returns for z = 1, so a cleared pixel
// passes a less-or-equal test against the far plane.
uint32_t FarDepth(int bits)
{
    return bits == 16 ? 0xFFFFu : bits == 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
}

// Colours and the other values of one fragment, already divided back by q.
struct Fragment {
    float z;
    int r, g, b, a;
    int sr, sg, sb;
    int f;
    float u, v;
};

// Takes one covered pixel through the pipeline: depth test, texture, specular, fog, alpha test,
// blending, store, depth write. The order matters: a pixel that fails the alpha test must leave
// its depth untouched, so the depth write comes last. ShadeQuad repeats the same steps, and a
// change here has to be made there and in the vector loops too.
void ShadeFragment(const DrawState* s, int x, int y, const Fragment& in, float lod)
{
    uint32_t depth = 0;
    if (s->zEnable) {
        // The depth is computed once and kept for the write at the end, so the value tested is the
        // value stored.
        depth = DepthOf(s, in.z);
        if (!Compare(s->zFunc, depth, ReadDepth(s, x, y))) {
            return;
        }
    }
    int r = in.r, g = in.g, b = in.b, a = in.a;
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
            // With modulation the alpha is replaced, not multiplied: the texture's alpha if it has
            // one, else the interpolated alpha. MODULATEALPHA below multiplies the two.
            a = s->texture->hasAlpha ? ta : a;
            break;
        case D3DTBLEND_DECALALPHA:
            // The texture's alpha mixes texture and interpolated colour, and the interpolated
            // alpha goes on unchanged. Both weights add up to 255, so the sum stays in the range
            // Div255 handles.
            r = Div255(r * (255 - ta) + tr * ta), g = Div255(g * (255 - ta) + tg * ta), b = Div255(b * (255 - ta) + tb * ta);
            break;
        case D3DTBLEND_MODULATEALPHA:
            r = Div255(tr * r), g = Div255(tg * g), b = Div255(tb * b), a = Div255(ta * a);
            break;
        case D3DTBLEND_DECALMASK:
            // The mask modes treat the texture alpha as a switch at 128. Below it the interpolated
            // colour stays as it is; the pixel is still drawn.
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
    // Specular is added after texturing, so a highlight is not tinted by the texture, and before
    // fog, which covers it. Each channel stops at 255.
    if (s->specular) {
        r = r + in.sr > 255 ? 255 : r + in.sr;
        g = g + in.sg > 255 ? 255 : g + in.sg;
        b = b + in.sb > 255 ? 255 : b + in.sb;
    }
    if (s->fog) {
        // f is the share of the pixel's own colour: 255 leaves it unchanged and 0 gives the pure
        // fog colour. Alpha is not fogged.
        int f = in.f, nf = 255 - in.f;
        r = Div255(r * f + static_cast<int>((s->fogColour >> 16) & 255) * nf);
        g = Div255(g * f + static_cast<int>((s->fogColour >> 8) & 255) * nf);
        b = Div255(b * f + static_cast<int>(s->fogColour & 255) * nf);
    }
    if (s->alphaTest && !Compare(s->alphaFunc, static_cast<uint32_t>(a), static_cast<uint32_t>(s->alphaRef))) {
        return;
    }
    uint32_t argb = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                    static_cast<uint32_t>(b);
    // The target is read back only when blending is on. argb then holds the blended alpha as well,
    // which an ARGB target stores.
    if (s->blend) {
        argb = Blend(s, argb, ReadTargetPixel(s, x, y));
    }
    StorePixel(s, x, y, argb, s->dither);
    if (s->zEnable && s->zWrite) {
        WriteDepth(s, x, y, depth);
    }
}

// The fragment of a primitive from its attribute values (multiplied by q) and q.
Fragment MakeFragment(const float* attr)
{
    Fragment f;
    // Attributes were multiplied by q at the vertices so that they run linearly across the screen;
    // dividing by the interpolated q gives the perspective-correct value. z is linear on the
    // screen as it is and is taken without the division.
    float w = 1.0f / attr[ATTR_Q];
    f.z = attr[ATTR_Z];
    f.r = Clamp255(attr[ATTR_R] * w);
    f.g = Clamp255(attr[ATTR_G] * w);
    f.b = Clamp255(attr[ATTR_B] * w);
    f.a = Clamp255(attr[ATTR_A] * w);
    f.sr = Clamp255(attr[ATTR_SR] * w);
    f.sg = Clamp255(attr[ATTR_SG] * w);
    f.sb = Clamp255(attr[ATTR_SB] * w);
    f.f = Clamp255(attr[ATTR_F] * w);
    f.u = attr[ATTR_U] * w;
    f.v = attr[ATTR_V] * w;
    return f;
}

// The order of the operations, a0 plus the x part and then the y part, is part of the result:
// float sums round, so EvalQuad and Eval8 must add in the same order to give the same bits.
inline float EvalPlane(const AttrPlane& p, float fx, float fy)
{
    return p.a0 + p.dx * fx + p.dy * fy;
}

// Evaluates the whole set of planes for one pixel. Attributes that the state does not read have
// flat zero planes from the set-up, so their zeros are harmless here.
void EvalAttributes(const RasterTri* t, int x, int y, float* attr)
{
    float fx = static_cast<float>(x) - t->ox;
    float fy = static_cast<float>(y) - t->oy;
    for (int k = 0; k < ATTR_COUNT; k++) {
        attr[k] = EvalPlane(t->plane[k], fx, fy);
    }
}

// Texture coordinates alone, for the level of detail. It also runs for pixels of a quad outside
// the triangle, where the planes are simply continued beyond the edge.
void EvalUV(const RasterTri* t, int x, int y, float* u, float* v)
{
    float fx = static_cast<float>(x) - t->ox;
    float fy = static_cast<float>(y) - t->oy;
    float w = 1.0f / EvalPlane(t->plane[ATTR_Q], fx, fy);
    *u = EvalPlane(t->plane[ATTR_U], fx, fy) * w;
    *v = EvalPlane(t->plane[ATTR_V], fx, fy) * w;
}

// Lines and points need this test at each pixel, against the rect being drawn and the state's clip
// rectangle. Triangles do not use it: SetupTriangle has already cut their bounds to the clip
// rectangle.
bool InsideRect(const DrawState* s, PixelRect r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom && x >= s->clipLeft && x < s->clipRight &&
           y >= s->clipTop && y < s->clipBottom;
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------

float QuadLod(const DrawState* s, const float u[3], const float v[3])
{
    const TexLevel& l = s->texture->levels[0];
    float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
    float dux = (u[1] - u[0]) * w, dvx = (v[1] - v[0]) * h;
    float duy = (u[2] - u[0]) * w, dvy = (v[2] - v[0]) * h;
    float rx = dux * dux + dvx * dvx, ry = duy * duy + dvy * dvy;
    float rho = rx > ry ? rx : ry;
    // Written as a negation so that a NaN is caught along with 0. A zero rho, the same texel
    // across the quad, would make the logarithm minus infinity.
    if (!(rho > 0.0f) || !std::isfinite(rho)) {
        return NO_LOD;
    }
    // rho is a squared length, so half its logarithm is the logarithm of the length: a step of 4
    // texels a pixel gives rho = 16 and 0.5 * 4 = level 2. The state's bias is added afterwards.
    return 0.5f * std::log2(rho) + s->lodBias;
}

// Picks the filter and the mip level for one texture read. A positive lod means the texture is
// shrunk and takes minFilter, anything else takes magFilter and, whatever that filter is, level 0.
// Shared by the reference stage and the TEX_GENERAL loops; the fixed-filter loops skip the choice.
uint32_t SampleTexture(const DrawState* s, float u, float v, float lod)
{
    const TexImage* t = s->texture;
    // If either coordinate is not finite both become 0, not just the bad one. The vector samplers
    // mask u and v together for the same reason.
    if (!std::isfinite(u) || !std::isfinite(v)) {
        u = v = 0.0f;
    }
    DWORD filter = lod > 0.0f ? s->minFilter : s->magFilter;
    int last = t->levelCount - 1;
    // The nearest level rounds half up: lod 1.5 gives level 2 and 1.4 gives level 1. Levels beyond
    // the smallest stay at the last one.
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
        float base = std::floor(lod);
        // The comparison is made in floats before the cast, so an lod far beyond the last level
        // cannot overflow the int.
        int l0 = static_cast<int>(base < static_cast<float>(last) ? base : static_cast<float>(last));
        // On the last level there is no l0 + 1 to mix with, so it is sampled alone. This also
        // covers a texture with a single level.
        if (l0 >= last) {
            return linear ? SampleBilinear(s, t->levels[last], u, v) : SampleNearest(s, t->levels[last], u, v);
        }
        // The fraction of the lod is the share of the smaller level in 256ths: lod 1.25 samples
        // levels 1 and 2 and mixes them with w = 64.
        int w = static_cast<int>((lod - base) * 256.0f);
        uint32_t a = linear ? SampleBilinear(s, t->levels[l0], u, v) : SampleNearest(s, t->levels[l0], u, v);
        uint32_t b = linear ? SampleBilinear(s, t->levels[l0 + 1], u, v) : SampleNearest(s, t->levels[l0 + 1], u, v);
        return LerpColour(a, b, w);
    }
    }
}

// Reads a target pixel back as ARGB for blending. Formats without an alpha channel report 255, so
// the destination-alpha factors see an opaque surface; a palette target returns the cube's colour
// for the stored index.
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
        // The top bits are repeated below so that the range ends map onto 0 and 255: red 31
        // becomes 248 | 7 = 255 and red 16 becomes 128 | 4 = 132. The vector loops expand their
        // destination pixels in the same way.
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

// ---- Set-up -----------------------------------------------------------------------------------

namespace {

// The processor test taken once at start-up, so SetupTriangle reads a constant for each triangle.
const bool HAVE_AVX2 = ProcessorHasAvx2();

// The attribute planes of a set-up triangle from its vertices (v[0] at the origin of the plane,
// the edges to v[1] and v[2] as dx1, dy1, dx2, dy2): each slope worked out in doubles, the same
// steps for every attribute, two at a time here and four at a time with AVX2, with the same
// results. Attributes the state never reads (bit k of used clear) get flat zero planes.
void SetupPlanesSse2(const ScreenVertex* const* v, unsigned used, double dx1, double dy1, double dx2, double dy2,
                     double invDet, AttrPlane* plane)
{
    const __m128d vdx1 = _mm_set1_pd(dx1), vdy1 = _mm_set1_pd(dy1), vdx2 = _mm_set1_pd(dx2), vdy2 = _mm_set1_pd(dy2);
    const __m128d vinv = _mm_set1_pd(invDet);
    static_assert(ATTR_COUNT % 4 == 0, "attributes go in pairs and fours");
    for (int k = 0; k < ATTR_COUNT; k += 2) {
        // The pair is skipped only if neither attribute is read. If one of the two is, both are
        // computed and the unread one is zeroed when the planes are written below.
        if (!(used >> k & 3)) {
            plane[k] = plane[k + 1] = AttrPlane{0.0f, 0.0f, 0.0f};
            continue;
        }
        __m128d a0 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v[0]->attr[k]))));
        __m128d d1 = _mm_sub_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v[1]->attr[k])))), a0);
        __m128d d2 = _mm_sub_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v[2]->attr[k])))), a0);
        // Solves the plane through three points: the changes d1 and d2 along the two edges give
        // the slope in x as (d1 dy2 - d2 dy1) / det and in y as (d2 dx1 - d1 dx2) / det. The AVX2
        // version has to keep these operations as they are for its slopes to match.
        __m128d dx = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d1, vdy2), _mm_mul_pd(d2, vdy1)), vinv);
        __m128d dy = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d2, vdx1), _mm_mul_pd(d1, vdx2)), vinv);
        alignas(16) float fdx[4], fdy[4];
        // The doubles are narrowed to float once, after the last operation; the conversion fills
        // the low two of the four floats.
        _mm_store_ps(fdx, _mm_cvtpd_ps(dx));
        _mm_store_ps(fdy, _mm_cvtpd_ps(dy));
        for (int j = 0; j < 2; j++) {
            plane[k + j] = used >> (k + j) & 1 ? AttrPlane{v[0]->attr[k + j], fdx[j], fdy[j]} : AttrPlane{0.0f, 0.0f, 0.0f};
        }
    }
}

KELVO_AVX2 void SetupPlanesAvx2(const ScreenVertex* const* v, unsigned used, double dx1, double dy1, double dx2,
                                double dy2, double invDet, AttrPlane* plane)
{
    const __m256d vdx1 = _mm256_set1_pd(dx1), vdy1 = _mm256_set1_pd(dy1), vdx2 = _mm256_set1_pd(dx2);
    const __m256d vdy2 = _mm256_set1_pd(dy2), vinv = _mm256_set1_pd(invDet);
    const __m128i laneBit = _mm_setr_epi32(1, 2, 4, 8);
    static_assert(sizeof(AttrPlane) == 12, "four planes are three vectors");
    for (int k = 0; k < ATTR_COUNT; k += 4) {
        // The four planes are written as twelve consecutive floats, which works because AttrPlane
        // is just a0, dx, dy without padding; the assertion above guards the size.
        float* out = &plane[k].a0;
        if (!(used >> k & 15)) {
            _mm_storeu_ps(out, _mm_setzero_ps());
            _mm_storeu_ps(out + 4, _mm_setzero_ps());
            _mm_storeu_ps(out + 8, _mm_setzero_ps());
            continue;
        }
        __m128 f0 = _mm_loadu_ps(&v[0]->attr[k]);
        __m256d a0 = _mm256_cvtps_pd(f0);
        __m256d d1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(&v[1]->attr[k])), a0);
        __m256d d2 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(&v[2]->attr[k])), a0);
        __m256d dx = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d1, vdy2), _mm256_mul_pd(d2, vdy1)), vinv);
        __m256d dy = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d2, vdx1), _mm256_mul_pd(d1, vdx2)), vinv);
        // A lane mask with all bits set where the attribute is read. Masking a, x and y with it
        // gives the same zero planes as the SSE2 version.
        __m128 keep = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(used >> k)), laneBit), laneBit));
        __m128 a = _mm_and_ps(f0, keep), x = _mm_and_ps(_mm256_cvtpd_ps(dx), keep);
        __m128 y = _mm_and_ps(_mm256_cvtpd_ps(dy), keep);
        // (a, x, y) of four planes as a0 dx dy a0 dx dy ...
        __m128 ax01 = _mm_unpacklo_ps(a, x), ax23 = _mm_unpackhi_ps(a, x);
        // Transposes three vectors into three-float records: the first store holds a0 x0 y0 a1,
        // the second x1 y1 a2 x2, the third y2 a3 x3 y3, the digit being the plane.
        _mm_storeu_ps(out, _mm_shuffle_ps(ax01, _mm_shuffle_ps(y, a, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 1, 1, 0)));
        _mm_storeu_ps(out + 4, _mm_shuffle_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(1, 1, 1, 1)), ax23, _MM_SHUFFLE(1, 0, 2, 0)));
        _mm_storeu_ps(out + 8, _mm_shuffle_ps(_mm_shuffle_ps(y, a, _MM_SHUFFLE(3, 3, 2, 2)),
                                              _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0)));
    }
}

}  // namespace

// Turns three screen vertices into a RasterTri: pixel bounds, three integer edge functions and the
// attribute planes. It returns false, leaving *out incomplete, for triangles that are culled, have
// no area or cannot cover a pixel centre inside the clip rectangle. state->planesRead must be set
// before, which ChooseBlockFunction does, and the state must outlive the triangle, as its pointer
// is kept.
bool SetupTriangle(const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2, DWORD cull,
                   const DrawState* state, RasterTri* out)
{
    const ScreenVertex* v[3] = {v0, v1, v2};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; i++) {
        // Nearest sub-pixel, ties to even, without a library call.
        X[i] = _mm_cvtsd_si64(_mm_set_sd(static_cast<double>(v[i]->x) * SUBPIXEL_ONE));
        Y[i] = _mm_cvtsd_si64(_mm_set_sd(static_cast<double>(v[i]->y) * SUBPIXEL_ONE));
    }
    // Twice the signed area in sub-pixel units, exact because it is computed in integers. With y
    // pointing down, positive means clockwise on the screen: (0,0), (4,0), (0,4) gives 1024 * 1024
    // = 2^20. Zero is rejected first, which also keeps the division below defined.
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0 || (cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) {
        return false;
    }
    // Swapping two vertices makes the winding clockwise, so that inside means non-negative for all
    // three edges. The vertex pointers are swapped with the coordinates, because the attribute
    // planes are set up from v in the same order as the edges.
    if (area < 0) {
        const ScreenVertex* tv = v[1];
        v[1] = v[2];
        v[2] = tv;
        int64_t t = X[1];
        X[1] = X[2];
        X[2] = t;
        t = Y[1];
        Y[1] = Y[2];
        Y[2] = t;
        area = -area;
    }
    // The plane slopes' 1 / det, started early: det = dx1 dy2 - dx2 dy1 below is area / 2^16
    // exactly (each product is an integer below 2^49 over 2^16), so this is the same quotient.
    double invDet = 65536.0 / static_cast<double>(area);
    int64_t minX = X[0], maxX = X[0], minY = Y[0], maxY = Y[0];
    for (int i = 1; i < 3; i++) {
        minX = X[i] < minX ? X[i] : minX;
        maxX = X[i] > maxX ? X[i] : maxX;
        minY = Y[i] < minY ? Y[i] : minY;
        maxY = Y[i] > maxY ? Y[i] : maxY;
    }
    // Pixel x is a candidate when its centre x * 256 + 128 lies within [minX, maxX].
    // Floors of quotients by SUBPIXEL_ONE: arithmetic shifts round toward minus infinity.
    int64_t px0 = (minX - SUBPIXEL_ONE / 2 + SUBPIXEL_ONE - 1) >> SUBPIXEL_BITS;
    int64_t px1 = ((maxX - SUBPIXEL_ONE / 2) >> SUBPIXEL_BITS) + 1;
    int64_t py0 = (minY - SUBPIXEL_ONE / 2 + SUBPIXEL_ONE - 1) >> SUBPIXEL_BITS;
    int64_t py1 = ((maxY - SUBPIXEL_ONE / 2) >> SUBPIXEL_BITS) + 1;
    // The bounds are cut to the clip rectangle once, here, and so the pixel loops test against the
    // bounds alone. The right and bottom limits are exclusive.
    px0 = px0 > state->clipLeft ? px0 : state->clipLeft;
    py0 = py0 > state->clipTop ? py0 : state->clipTop;
    px1 = px1 < state->clipRight ? px1 : state->clipRight;
    py1 = py1 < state->clipBottom ? py1 : state->clipBottom;
    if (px0 >= px1 || py0 >= py1) {
        return false;
    }
    out->minX = static_cast<int>(px0);
    out->minY = static_cast<int>(py0);
    out->maxX = static_cast<int>(px1);
    out->maxY = static_cast<int>(py1);
    // An edge of at most 64 pixels each way (the vertices' bounds hold every edge's extents) has
    // |A|, |B| <= 64 * 256 * 256 = 2^22; the values the row walk forms (runs of eight from the
    // bounds' left edge) lie within 72 pixels of a vertex, below 2^22 * 146 < 2^31.
    out->small = px1 - px0 <= SMALL_SIDE && py1 - py0 <= SMALL_SIDE && maxX - minX <= 64 * SUBPIXEL_ONE &&
                 maxY - minY <= 64 * SUBPIXEL_ONE;
    auto edge = [&](int e, int a, int b) {
        int64_t A = Y[a] - Y[b];
        int64_t B = X[b] - X[a];
        int64_t C = X[a] * Y[b] - X[b] * Y[a];
        // Top-left rule: a centre exactly on a top or left edge is inside, on any other edge not.
        bool topLeft = A > 0 || (A == 0 && B > 0);
        // An edge function is A x + B y + C, zero along the edge and positive on the inner side.
        // Multiplying A and B by SUBPIXEL_ONE makes one step of x or y a whole pixel.
        out->edgeA[e] = A * SUBPIXEL_ONE;
        out->edgeB[e] = B * SUBPIXEL_ONE;
        // The last term moves the sample from the pixel's corner to its centre. Taking 1 off for
        // edges that are neither top nor left turns >= 0 into > 0, as the values are integers. For
        // (0,0), (4,0), (0,4) the centre of pixel (1, 2) lies exactly on the slanted edge: -786432
        // + 1048576 - 1 - 262144 = -1, so it is outside. A neighbour sharing that edge sees it as
        // its left edge and draws the pixel, once.
        out->edgeC[e] = C - !topLeft + (A + B) * (SUBPIXEL_ONE / 2);
    };
    edge(0, 0, 1);
    edge(1, 1, 2);
    edge(2, 2, 0);
    double x0 = static_cast<double>(X[0]) / SUBPIXEL_ONE, y0 = static_cast<double>(Y[0]) / SUBPIXEL_ONE;
    double dx1 = static_cast<double>(X[1] - X[0]) / SUBPIXEL_ONE, dy1 = static_cast<double>(Y[1] - Y[0]) / SUBPIXEL_ONE;
    double dx2 = static_cast<double>(X[2] - X[0]) / SUBPIXEL_ONE, dy2 = static_cast<double>(Y[2] - Y[0]) / SUBPIXEL_ONE;
    // Shifting the origin by half a pixel lets the loops pass plain pixel numbers: x - ox equals
    // (x + 0.5) - x0, the distance of the pixel's centre from the first vertex.
    out->ox = static_cast<float>(x0 - 0.5);
    out->oy = static_cast<float>(y0 - 0.5);
    // Both versions give the same planes, so the choice changes the speed only. This test is made
    // for each triangle and so follows SetWideVectors at once, unlike the block functions, which
    // are chosen per state.
    if (avx2Allowed && HAVE_AVX2) {
        SetupPlanesAvx2(v, state->planesRead, dx1, dy1, dx2, dy2, invDet, out->plane);
    } else {
        SetupPlanesSse2(v, state->planesRead, dx1, dy1, dx2, dy2, invDet, out->plane);
    }
    out->state = state;
    return true;
}

// ---- Reference pixel stage --------------------------------------------------------------------

void RasterTriangleReference(const RasterTri* t, PixelRect rect)
{
    PixelRect r = {t->minX > rect.left ? t->minX : rect.left, t->minY > rect.top ? t->minY : rect.top,
                   t->maxX < rect.right ? t->maxX : rect.right, t->maxY < rect.bottom ? t->maxY : rect.bottom};
    const DrawState* s = t->state;
    // Quads start on even coordinates, even if that lies outside rect. The quad grid is thereby
    // fixed to the surface, and the level of detail of a pixel does not depend on how the area was
    // divided into rects.
    for (int qy = r.top & ~1; qy < r.bottom; qy += 2) {
        for (int qx = r.left & ~1; qx < r.right; qx += 2) {
            bool hit[4];
            bool any = false;
            for (int i = 0; i < 4; i++) {
                int x = qx + (i & 1), y = qy + (i >> 1);
                // Pixels of the quad outside the bounds count as not hit. They still contribute
                // their coordinates to the level of detail.
                bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                for (int e = 0; e < 3 && in; e++) {
                    in = t->edgeA[e] * x + t->edgeB[e] * y + t->edgeC[e] >= 0;
                }
                hit[i] = in;
                any |= in;
            }
            if (!any) {
                continue;
            }
            float lod = NO_LOD;
            if (s->texture) {
                // Three corners are enough: the steps along x and along y are both taken from the
                // quad's top left pixel, whether or not that pixel is covered.
                float u[3], v[3];
                EvalUV(t, qx, qy, &u[0], &v[0]);
                EvalUV(t, qx + 1, qy, &u[1], &v[1]);
                EvalUV(t, qx, qy + 1, &u[2], &v[2]);
                lod = QuadLod(s, u, v);
            }
            for (int i = 0; i < 4; i++) {
                if (hit[i]) {
                    int x = qx + (i & 1), y = qy + (i >> 1);
                    float attr[ATTR_COUNT];
                    EvalAttributes(t, x, y, attr);
                    ShadeFragment(s, x, y, MakeFragment(attr), lod);
                }
            }
        }
    }
}

// Walks the longer axis one pixel at a time from a to b and takes the other coordinate from the
// line at each pixel's centre. Attributes are interpolated with the same t, still multiplied by q,
// and divided back in MakeFragment. Pixels outside rect or the clip rectangle are skipped, not
// shortened away, so the drawn pixels are the same for any division into rects.
void RasterLine(const ScreenVertex* a, const ScreenVertex* b, const DrawState* s, bool drawLast, PixelRect rect)
{
    float dx = b->x - a->x, dy = b->y - a->y;
    // A diagonal counts as x-major. A line of no length does too, with both differences 0.
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    float startMajor = xMajor ? a->x : a->y;
    float endMajor = xMajor ? b->x : b->y;
    float delta = xMajor ? dx : dy;
    int c0 = static_cast<int>(std::floor(startMajor));
    int c1 = static_cast<int>(std::floor(endMajor));
    int step = c1 >= c0 ? 1 : -1;
    // The last pixel is left out unless drawLast is set, so that connected lines do not draw their
    // shared pixel twice. From 2.75 to 6.25 the walk visits pixels 2 to 5, and 6 as well with
    // drawLast. A line that stays in one pixel draws nothing without it.
    int count = (c1 - c0) * step + (drawLast ? 1 : 0);
    for (int k = 0; k < count; k++) {
        int major = c0 + k * step;
        // t is the position of the pixel's centre along the line: from 2.75 to 6.25, pixel 4 gives
        // (4.5 - 2.75) / 3.5 = 0.5. The centre of the first or last pixel can lie beyond the end
        // point, as 2.5 does here, and the clamp on the next line stops attributes from running
        // past the vertex values.
        float t = delta != 0.0f ? (static_cast<float>(major) + 0.5f - startMajor) / delta : 0.0f;
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
        float minor = xMajor ? a->y + dy * t : a->x + dx * t;
        int m = static_cast<int>(std::floor(minor));
        int x = xMajor ? major : m, y = xMajor ? m : major;
        if (!InsideRect(s, rect, x, y)) {
            continue;
        }
        float attr[ATTR_COUNT];
        for (int i = 0; i < ATTR_COUNT; i++) {
            attr[i] = a->attr[i] + (b->attr[i] - a->attr[i]) * t;
        }
        ShadeFragment(s, x, y, MakeFragment(attr), NO_LOD);
    }
}

// A point covers the one pixel that contains it, the floor of its coordinates, not the nearest
// centre. It takes the vertex attributes as they are, still through the division by q.
void RasterPoint(const ScreenVertex* v, const DrawState* s, PixelRect rect)
{
    int x = static_cast<int>(std::floor(v->x)), y = static_cast<int>(std::floor(v->y));
    if (InsideRect(s, rect, x, y)) {
        ShadeFragment(s, x, y, MakeFragment(v->attr), NO_LOD);
    }
}

// Clears the depth, the target or both inside the part of the command's rectangle that lies in
// rect. Depth goes to the far value of the format. The clip rectangle of the state is not
// consulted here.
void ExecuteClear(const ClearCommand* c, PixelRect rect)
{
    const DrawState* s = c->state;
    int left = c->rect.left > rect.left ? c->rect.left : rect.left;
    int top = c->rect.top > rect.top ? c->rect.top : rect.top;
    int right = c->rect.right < rect.right ? c->rect.right : rect.right;
    int bottom = c->rect.bottom < rect.bottom ? c->rect.bottom : rect.bottom;
    if (left >= right || top >= bottom) {
        return;
    }
    if (c->depth) {
        uint32_t far = FarDepth(s->depthBits);
        for (int y = top; y < bottom; y++) {
            for (int x = left; x < right; x++) {
                WriteDepth(s, x, y, far);
            }
        }
    }
    if (!c->target) {
        return;
    }
    for (int y = top; y < bottom; y++) {
        for (int x = left; x < right; x++) {
            uint32_t colour = c->colour;
            if (c->background) {
                // The background picture stretched over the viewport, one texel per pixel centre.
                const TexLevel& l = c->background->levels[0];
                // Maps the pixel's centre, not its corner, from viewport to picture: with 640
                // pixels over 256 texels, x = 0 gives 256 / 1280 = 0 and x = 639 gives 1279 * 256
                // / 1280 = 255. The position is taken relative to the viewport, so clearing a part
                // of it shows the matching part of the picture. The product is formed in 64 bits.
                int tx = static_cast<int>((static_cast<int64_t>(x - c->viewX) * 2 + 1) * l.width / (2 * c->viewWidth));
                int ty = static_cast<int>((static_cast<int64_t>(y - c->viewY) * 2 + 1) * l.height / (2 * c->viewHeight));
                // A cleared rectangle may reach beyond the viewport; such pixels repeat the
                // picture's edge texels.
                tx = tx < 0 ? 0 : tx >= l.width ? l.width - 1 : tx;
                ty = ty < 0 ? 0 : ty >= l.height ? l.height - 1 : ty;
                colour = l.texels[static_cast<size_t>(ty) * l.width + tx];
            }
            // Clears store undithered even if the state dithers, so a plain colour gives one
            // uniform value over the area.
            StorePixel(s, x, y, colour, false);
        }
    }
}

// ---- Specialised quad loops -------------------------------------------------------------------
// The same arithmetic as ShadeFragment, with the state's choices made at compile time: the target
// format, the texture filter (when magnification and minification agree and the texture wraps on
// power-of-two sides, no level of detail is needed), the blend and the depth test. Values the
// state does not use are not computed.

namespace {

// Template arguments of the quad loops, worked out from the state in ChooseBlockFunction.
// TEX_GENERAL keeps SampleTexture with its run-time filter and level choice, BLEND_GENERAL calls
// Blend, and OUT_GENERAL stores through StorePixel.
enum TexMode { TEX_NONE, TEX_NEAREST, TEX_LINEAR, TEX_GENERAL };
enum BlendMode { BLEND_OFF, BLEND_SRCALPHA, BLEND_GENERAL };
enum TargetMode { OUT_GENERAL, OUT_565, OUT_XRGB };

// The bilinear blend of SampleBilinear on four channels at once. Every intermediate value is an
// integer below 2^24, so the float steps are exact and the result is the same.
__attribute__((always_inline)) inline uint32_t BilinearSse(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int wx, int wy)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i p00 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c00)), zero);
    __m128i p10 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c10)), zero);
    __m128i p01 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c01)), zero);
    __m128i p11 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c11)), zero);
    __m128i w1 = _mm_set1_epi16(static_cast<short>(wx)), w0 = _mm_set1_epi16(static_cast<short>(256 - wx));
    // Each sum is at most 255 * 256 = 65280, which fits 16 unsigned bits. The multiplication keeps
    // the low 16 bits, which are the same for signed and unsigned numbers.
    __m128i top = _mm_add_epi16(_mm_mullo_epi16(p00, w0), _mm_mullo_epi16(p10, w1));
    __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(p01, w0), _mm_mullo_epi16(p11, w1));
    // Interleaving with zero extends the lanes without a sign. A signed extension would make sums
    // above 32767 negative.
    __m128 t = _mm_cvtepi32_ps(_mm_unpacklo_epi16(top, zero));
    __m128 b = _mm_cvtepi32_ps(_mm_unpacklo_epi16(bottom, zero));
    __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(static_cast<float>(256 - wy))),
                                     _mm_mul_ps(b, _mm_set1_ps(static_cast<float>(wy)))),
                          _mm_set1_ps(32768.0f));
    // Multiplying by 2^-16, a power of two, is exact, so the truncation does what the >> 16 of the
    // scalar version does.
    __m128i out = _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(1.0f / 65536.0f)));
    out = _mm_packs_epi32(out, out);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
}

// SampleNearest or SampleBilinear for a texture that wraps with bit masks on both sides, with no
// address mode or border to test. The coordinates must already be finite. ChooseBlockFunction
// picks these modes only where both masks are non-negative.
template <int TEX>
__attribute__((always_inline)) inline uint32_t SampleFixed(const TexLevel& l, float u, float v)
{
    if constexpr (TEX == TEX_NEAREST) {
        float fu = ClampCoord(u * static_cast<float>(l.width), 16777216.0f);
        float fv = ClampCoord(v * static_cast<float>(l.height), 16777216.0f);
        int tx = FloorInt(fu) & l.widthMask;
        int ty = FloorInt(fv) & l.heightMask;
        return l.texels[static_cast<size_t>(ty) * l.width + tx];
    } else {
        float fu = ClampCoord(u * static_cast<float>(l.width * 256) - 128.0f, 1073741824.0f);
        float fv = ClampCoord(v * static_cast<float>(l.height * 256) - 128.0f, 1073741824.0f);
        int iu = FloorInt(fu);
        int iv = FloorInt(fv);
        int x0 = (iu >> 8) & l.widthMask, x1 = ((iu >> 8) + 1) & l.widthMask;
        int y0 = (iv >> 8) & l.heightMask, y1 = ((iv >> 8) + 1) & l.heightMask;
        int wx = iu & 255, wy = iv & 255;
        const uint32_t* r0 = l.texels + static_cast<size_t>(y0) * l.width;
        const uint32_t* r1 = l.texels + static_cast<size_t>(y1) * l.width;
        return BilinearSse(r0[x0], r0[x1], r1[x0], r1[x1], wx, wy);
    }
}

// A plane at the four pixels of a quad, lane i at (qx + (i & 1), qy + (i >> 1)); the same
// operations in the same order as EvalPlane, so each lane equals the scalar value.
inline __m128 EvalQuad(const AttrPlane& p, __m128 fx, __m128 fy)
{
    return _mm_add_ps(_mm_add_ps(_mm_set1_ps(p.a0), _mm_mul_ps(_mm_set1_ps(p.dx), fx)), _mm_mul_ps(_mm_set1_ps(p.dy), fy));
}

// Clamp255 of four lanes.
inline __m128i Clamp255Quad(__m128 v)
{
    // Lanes beyond the 32-bit range convert to the minimum and clamp to 0, as Clamp255 does only
    // up to 2^63; values that large come from degenerate planes and are clamped the same way by
    // the upper bound first.
    __m128 limited = _mm_min_ps(_mm_set1_ps(1024.0f), v);  // NaN stays NaN and converts to the minimum
    // The following steps clamp with compare masks, as SSE2 has no minimum or maximum for 32-bit
    // integers: the first drops negative lanes to 0, the next two replace lanes above 255.
    __m128i r = _mm_cvtps_epi32(limited);
    r = _mm_and_si128(r, _mm_cmpgt_epi32(r, _mm_setzero_si128()));
    __m128i big = _mm_cmpgt_epi32(r, _mm_set1_epi32(255));
    return _mm_or_si128(_mm_and_si128(big, _mm_set1_epi32(255)), _mm_andnot_si128(big, r));
}

// ShadeFragment for the hit pixels of one quad. Values that most states need are computed for the
// four lanes together; the tests, texturing and blending then run pixel by pixel. Specular and fog
// are interpolated in scalar code where the state uses them. lod matters for TEX_GENERAL only, and
// the vector loops pass NO_LOD when they hand over a quad at the surface's edge.
template <int OUT, int TEX, int BLEND, bool ZTEST>
void ShadeQuad(const RasterTri* t, const DrawState* s, int qx, int qy, const bool* hit, float lod)
{
    const AttrPlane* p = t->plane;
    __m128 fx = _mm_sub_ps(_mm_setr_ps(static_cast<float>(qx), static_cast<float>(qx + 1), static_cast<float>(qx),
                                       static_cast<float>(qx + 1)),
                           _mm_set1_ps(t->ox));
    __m128 fy = _mm_sub_ps(_mm_setr_ps(static_cast<float>(qy), static_cast<float>(qy), static_cast<float>(qy + 1),
                                       static_cast<float>(qy + 1)),
                           _mm_set1_ps(t->oy));
    alignas(16) float zq[4], uq[4], vq[4], wq[4];
    alignas(16) int rq[4], gq[4], bq[4], aq[4];
    __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), EvalQuad(p[ATTR_Q], fx, fy));
    _mm_store_ps(wq, w);
    if constexpr (ZTEST) {
        _mm_store_ps(zq, EvalQuad(p[ATTR_Z], fx, fy));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(rq), Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_R], fx, fy), w)));
    _mm_store_si128(reinterpret_cast<__m128i*>(gq), Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_G], fx, fy), w)));
    _mm_store_si128(reinterpret_cast<__m128i*>(bq), Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_B], fx, fy), w)));
    _mm_store_si128(reinterpret_cast<__m128i*>(aq), Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_A], fx, fy), w)));
    if constexpr (TEX != TEX_NONE) {
        _mm_store_ps(uq, _mm_mul_ps(EvalQuad(p[ATTR_U], fx, fy), w));
        _mm_store_ps(vq, _mm_mul_ps(EvalQuad(p[ATTR_V], fx, fy), w));
    }
    for (int i = 0; i < 4; i++) {
        if (!hit[i]) {
            continue;
        }
        int x = qx + (i & 1), y = qy + (i >> 1);
        // Scalar offsets for specular and fog. They equal lane i of fx and fy, because the
        // subtraction is the same one.
        float pfx = static_cast<float>(x) - t->ox;
        float pfy = static_cast<float>(y) - t->oy;
        uint32_t depth = 0;
        if constexpr (ZTEST) {
            depth = DepthOf(s, zq[i]);
            if (!Compare(s->zFunc, depth, ReadDepth(s, x, y))) {
                continue;
            }
        }
        float w = wq[i];
        int r = rq[i], g = gq[i], b = bq[i], a = aq[i];
        if constexpr (TEX != TEX_NONE) {
            float u = uq[i];
            float v = vq[i];
            uint32_t tc;
            if constexpr (TEX == TEX_GENERAL) {
                tc = SampleTexture(s, u, v, lod);
            } else {
                // SampleTexture makes this replacement itself; SampleFixed does not, so it is done
                // before the call.
                if (!std::isfinite(u) || !std::isfinite(v)) {
                    u = v = 0.0f;
                }
                tc = SampleFixed<TEX>(s->texture->levels[0], u, v);
            }
            int tr = static_cast<int>((tc >> 16) & 255), tg = static_cast<int>((tc >> 8) & 255);
            int tb = static_cast<int>(tc & 255), ta = static_cast<int>(tc >> 24);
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
        if (s->specular) {
            int sr = Clamp255(EvalPlane(p[ATTR_SR], pfx, pfy) * w);
            int sg = Clamp255(EvalPlane(p[ATTR_SG], pfx, pfy) * w);
            int sb = Clamp255(EvalPlane(p[ATTR_SB], pfx, pfy) * w);
            r = r + sr > 255 ? 255 : r + sr;
            g = g + sg > 255 ? 255 : g + sg;
            b = b + sb > 255 ? 255 : b + sb;
        }
        if (s->fog) {
            int f = Clamp255(EvalPlane(p[ATTR_F], pfx, pfy) * w), nf = 255 - f;
            r = Div255(r * f + static_cast<int>((s->fogColour >> 16) & 255) * nf);
            g = Div255(g * f + static_cast<int>((s->fogColour >> 8) & 255) * nf);
            b = Div255(b * f + static_cast<int>(s->fogColour & 255) * nf);
        }
        // The test uses the alpha after texturing, as the reference does. Leaving the loop here
        // skips the depth write below as well.
        if (s->alphaTest && !Compare(s->alphaFunc, static_cast<uint32_t>(a), static_cast<uint32_t>(s->alphaRef))) {
            continue;
        }
        uint8_t* row = s->colour + static_cast<size_t>(y) * s->pitch;
        if constexpr (OUT == OUT_565) {
            uint16_t old;
            std::memcpy(&old, row + 2 * x, 2);
            if constexpr (BLEND == BLEND_SRCALPHA) {
                int dr = (old >> 11) & 31, dg = (old >> 5) & 63, db = old & 31;
                // The destination channels are widened to 8 bits by repeating their top bits, as
                // in ReadTargetPixel, so this shortened form equals Blend with the source-alpha
                // factors. The alpha result is not formed, as the format has no place for it.
                dr = (dr << 3) | (dr >> 2), dg = (dg << 2) | (dg >> 4), db = (db << 3) | (db >> 2);
                int na = 255 - a;
                // Each sum is at most 255: Div255(x a) + Div255(y (255 - a)) never exceeds it.
                r = Div255(r * a) + Div255(dr * na);
                g = Div255(g * a) + Div255(dg * na);
                b = Div255(b * a) + Div255(db * na);
                r = r > 255 ? 255 : r, g = g > 255 ? 255 : g, b = b > 255 ? 255 : b;
            } else if constexpr (BLEND == BLEND_GENERAL) {
                // A 5-6-5 target reads back with alpha 255, which the destination-alpha factors in
                // Blend then use. The blended alpha is dropped when the result is taken apart
                // again.
                uint32_t src = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
                               (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
                uint32_t out = Blend(s, src, ReadTargetPixel(s, x, y));
                r = static_cast<int>((out >> 16) & 255), g = static_cast<int>((out >> 8) & 255), b = static_cast<int>(out & 255);
            }
            bool dither = s->dither;
            uint16_t v = static_cast<uint16_t>((Quantize(r, 31, dither, x, y) << 11) | (Quantize(g, 63, dither, x, y) << 5) |
                                               Quantize(b, 31, dither, x, y));
            std::memcpy(row + 2 * x, &v, 2);
        } else {
            uint32_t argb = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
                            (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
            if constexpr (BLEND != BLEND_OFF) {
                argb = Blend(s, argb, ReadTargetPixel(s, x, y));
            }
            if constexpr (OUT == OUT_XRGB) {
                uint32_t v = argb | 0xFF000000u;
                std::memcpy(row + 4 * x, &v, 4);
            } else {
                // The remaining formats, palette, 24-bit and ARGB, share this path; StorePixel
                // switches on the format for each pixel.
                StorePixel(s, x, y, argb, s->dither);
            }
        }
        if constexpr (ZTEST) {
            if (s->zWrite) {
                WriteDepth(s, x, y, depth);
            }
        }
    }
}

// Bit (y - by) * 8 + (x - bx) of mask: pixel (x, y) of the 8 x 8 block at (bx, by) is covered.
inline int QuadBits(uint64_t mask, int bx, int by, int qx, int qy)
{
    // Cuts the 2 x 2 bits of one quad out of the block's 64, in the order of the shading lanes:
    // bits 0 and 1 are the upper row, 2 and 3 the lower. For the quad at (bx + 2, by + 4) the
    // shifts are 34 and 42.
    return static_cast<int>((mask >> ((qy - by) * 8 + (qx - bx))) & 3) | static_cast<int>(((mask >> ((qy - by + 1) * 8 + (qx - bx))) & 3) << 2);
}

// Shades the covered pixels of one 8 x 8 block. Coverage arrives finished in mask, so no edge is
// tested here. bx and by must be even for the quads to fall on the same grid as in
// RasterTriangleReference, since otherwise the level of detail would differ.
template <int OUT, int TEX, int BLEND, bool ZTEST>
void BlockLoop(const RasterTri* t, int bx, int by, uint64_t mask)
{
    const DrawState* s = t->state;
    for (int qy = by; qy < by + 8; qy += 2) {
        for (int qx = bx; qx < bx + 8; qx += 2) {
            int bits = QuadBits(mask, bx, by, qx, qy);
            // Skipping an empty quad also saves the three coordinate evaluations and the logarithm
            // of a general texture.
            if (!bits) {
                continue;
            }
            bool hit[4] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
            float lod = NO_LOD;
            // The fixed filters give the same texel whatever the level of detail, as both filter
            // settings agree and use level 0. Only the general mode pays for it.
            if constexpr (TEX == TEX_GENERAL) {
                float u[3], v[3];
                EvalUV(t, qx, qy, &u[0], &v[0]);
                EvalUV(t, qx + 1, qy, &u[1], &v[1]);
                EvalUV(t, qx, qy + 1, &u[2], &v[2]);
                lod = QuadLod(s, u, v);
            }
            ShadeQuad<OUT, TEX, BLEND, ZTEST>(t, s, qx, qy, hit, lod);
        }
    }
}

typedef void (*BlockFunction)(const RasterTri*, int, int, uint64_t);

// The pickers turn run-time choices into template arguments, one choice at a time from PickTexture
// down to here. For each target mode that makes 4 texture modes, 3 blends and 2 depth settings, 24
// versions of BlockLoop.
template <int OUT, int TEX, int BLEND>
BlockFunction PickZ(bool z)
{
    return z ? BlockLoop<OUT, TEX, BLEND, true> : BlockLoop<OUT, TEX, BLEND, false>;
}

template <int OUT, int TEX>
BlockFunction PickBlend(int blend, bool z)
{
    switch (blend) {
    case BLEND_OFF:
        return PickZ<OUT, TEX, BLEND_OFF>(z);
    case BLEND_SRCALPHA:
        return PickZ<OUT, TEX, BLEND_SRCALPHA>(z);
    default:
        return PickZ<OUT, TEX, BLEND_GENERAL>(z);
    }
}

template <int OUT>
BlockFunction PickTexture(int tex, int blend, bool z)
{
    switch (tex) {
    case TEX_NONE:
        return PickBlend<OUT, TEX_NONE>(blend, z);
    case TEX_NEAREST:
        return PickBlend<OUT, TEX_NEAREST>(blend, z);
    case TEX_LINEAR:
        return PickBlend<OUT, TEX_LINEAR>(blend, z);
    default:
        return PickBlend<OUT, TEX_GENERAL>(blend, z);
    }
}


// Four pixels of a quad at once, for the states the scene draws most: a 16-bit 5-6-5 or 32-bit
// target, no or a wrapping nearest or bilinear texture with decal or modulation, source-alpha
// blending or none, a 16- or 32-bit depth test, no fog, specular or alpha test. Lanes hold 32-bit
// integers; every product is below 2^16 and every step is the scalar one, so the values match.

inline __m128i Div255Quad(__m128i x)
{
    // The steps of Div255 on 32-bit lanes. The inputs are products of two channel values and so
    // not negative, which makes the logical shift right.
    __m128i t = _mm_add_epi32(x, _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
}

inline __m128i MulQuad(__m128i a, __m128i b)
{
    return _mm_mullo_epi16(a, b);  // both below 256, so the product fits each lane's low half
}

inline __m128i SelectQuad(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Compare of unsigned 32-bit lanes by the depth function.
inline __m128i DepthPass(DWORD func, __m128i a, __m128i b)
{
    // SSE2 compares signed numbers only. Flipping the top bit of both operands maps unsigned order
    // onto signed order: 0 becomes the smallest value and 0xFFFFFFFF the largest. Equality does
    // not need it.
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i sa = _mm_xor_si128(a, bias), sb = _mm_xor_si128(b, bias);
    __m128i lt = _mm_cmplt_epi32(sa, sb), eq = _mm_cmpeq_epi32(a, b), gt = _mm_cmpgt_epi32(sa, sb);
    switch (func) {
    case D3DCMP_NEVER:
        return _mm_setzero_si128();
    case D3DCMP_LESS:
        return lt;
    case D3DCMP_EQUAL:
        return eq;
    case D3DCMP_LESSEQUAL:
        return _mm_or_si128(lt, eq);
    case D3DCMP_GREATER:
        return gt;
    case D3DCMP_NOTEQUAL:
        // There is no compare for inequality, so the equality mask is inverted.
        return _mm_andnot_si128(eq, _mm_set1_epi32(-1));
    case D3DCMP_GREATEREQUAL:
        return _mm_or_si128(gt, eq);
    default:
        return _mm_set1_epi32(-1);
    }
}

// floor of four lanes, as FloorInt.
inline __m128i FloorQuad(__m128 f)
{
    __m128i i = _mm_cvttps_epi32(f);
    // The comparison mask is -1 where truncation went above f, so adding it subtracts one there:
    // -1.25 truncates to -1 and becomes -2.
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), f)));
}

inline __m128 ClampQuad(__m128 f, float limit)
{
    return _mm_min_ps(_mm_max_ps(f, _mm_set1_ps(-limit)), _mm_set1_ps(limit));
}

// SSE2 has no gather instruction, so the indices go through memory and the four texels are read
// one by one. The indices must be inside the level; the wrap masks in SampleQuad see to that.
inline __m128i Gather(const uint32_t* texels, __m128i index)
{
    alignas(16) int i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
    return _mm_setr_epi32(static_cast<int>(texels[i[0]]), static_cast<int>(texels[i[1]]), static_cast<int>(texels[i[2]]),
                          static_cast<int>(texels[i[3]]));
}

// SampleFixed for the four lanes of a quad, with its non-finite coordinates taken as (0, 0).
template <int TEX>
inline __m128i SampleQuad(const TexLevel& l, __m128 u, __m128 v)
{
    const __m128 zero = _mm_setzero_ps();
    // x - x is 0 for finite values and NaN for infinities and NaN, so this finds the finite lanes.
    // The mask needs both u and v finite and is applied to both, as in the scalar code.
    __m128 finite = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(u, u), zero), _mm_cmpeq_ps(_mm_sub_ps(v, v), zero));
    u = _mm_and_ps(u, finite);
    v = _mm_and_ps(v, finite);
    // The row offset y * width is a shift by log2 of the width, which holds because these modes
    // are chosen for sides with a wrap mask. For a width of 64 the shift is 6.
    __m128i shift = _mm_cvtsi32_si128(__builtin_ctz(static_cast<unsigned>(l.width)));
    __m128i wmask = _mm_set1_epi32(l.widthMask), hmask = _mm_set1_epi32(l.heightMask);
    if constexpr (TEX == TEX_NEAREST) {
        // A large finite u can still overflow to infinity in the product; the clamp after it
        // brings that back to the limit before the conversion to an integer.
        __m128i tx = _mm_and_si128(FloorQuad(ClampQuad(_mm_mul_ps(u, _mm_set1_ps(static_cast<float>(l.width))), 16777216.0f)), wmask);
        __m128i ty = _mm_and_si128(FloorQuad(ClampQuad(_mm_mul_ps(v, _mm_set1_ps(static_cast<float>(l.height))), 16777216.0f)), hmask);
        return Gather(l.texels, _mm_add_epi32(_mm_sll_epi32(ty, shift), tx));
    } else {
        __m128 fu = ClampQuad(_mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(static_cast<float>(l.width * 256))), _mm_set1_ps(128.0f)),
                              1073741824.0f);
        __m128 fv = ClampQuad(_mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(static_cast<float>(l.height * 256))), _mm_set1_ps(128.0f)),
                              1073741824.0f);
        __m128i iu = FloorQuad(fu), iv = FloorQuad(fv);
        __m128i one = _mm_set1_epi32(1), byte = _mm_set1_epi32(255);
        __m128i x0 = _mm_srai_epi32(iu, 8), y0 = _mm_srai_epi32(iv, 8);
        // The neighbour is taken from the unmasked index plus one and wrapped on its own, so at
        // the last column x1 becomes 0 while x0 stays at the edge.
        __m128i x1 = _mm_and_si128(_mm_add_epi32(x0, one), wmask), y1 = _mm_and_si128(_mm_add_epi32(y0, one), hmask);
        x0 = _mm_and_si128(x0, wmask);
        y0 = _mm_sll_epi32(_mm_and_si128(y0, hmask), shift);
        y1 = _mm_sll_epi32(y1, shift);
        __m128i c00 = Gather(l.texels, _mm_add_epi32(y0, x0)), c10 = Gather(l.texels, _mm_add_epi32(y0, x1));
        __m128i c01 = Gather(l.texels, _mm_add_epi32(y1, x0)), c11 = Gather(l.texels, _mm_add_epi32(y1, x1));
        __m128i wx = _mm_and_si128(iu, byte);
        __m128 wy = _mm_cvtepi32_ps(_mm_and_si128(iv, byte));
        // Weights per pixel spread over its four channels in 16-bit lanes.
        __m128i w16 = _mm_packs_epi32(wx, wx);
        // After the two interleavings each weight fills the four 16-bit lanes of its pixel: pixels
        // 0 and 1 in wxLo, 2 and 3 in wxHi, in the order the texels' channels are unpacked.
        w16 = _mm_unpacklo_epi16(w16, w16);
        __m128i wxLo = _mm_unpacklo_epi32(w16, w16), wxHi = _mm_unpackhi_epi32(w16, w16);
        __m128i full = _mm_set1_epi16(256);
        __m128i nxLo = _mm_sub_epi16(full, wxLo), nxHi = _mm_sub_epi16(full, wxHi);
        const __m128i z = _mm_setzero_si128();
        __m128i topLo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c00, z), nxLo), _mm_mullo_epi16(_mm_unpacklo_epi8(c10, z), wxLo));
        __m128i topHi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c00, z), nxHi), _mm_mullo_epi16(_mm_unpackhi_epi8(c10, z), wxHi));
        __m128i botLo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c01, z), nxLo), _mm_mullo_epi16(_mm_unpacklo_epi8(c11, z), wxLo));
        __m128i botHi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c01, z), nxHi), _mm_mullo_epi16(_mm_unpackhi_epi8(c11, z), wxHi));
        const __m128 w256 = _mm_set1_ps(256.0f), half = _mm_set1_ps(32768.0f), scale = _mm_set1_ps(1.0f / 65536.0f);
        // The vertical step for one pixel's four channels, in floats. The sums stay below 2^24 and
        // so are exact, as in BilinearSse. y is that pixel's own weight, spread over the lanes by
        // the shuffles below.
        auto pixel = [&](__m128i top, __m128i bottom, __m128 y) {
            __m128 t = _mm_cvtepi32_ps(top), b = _mm_cvtepi32_ps(bottom);
            __m128 v2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, _mm_sub_ps(w256, y)), _mm_mul_ps(b, y)), half);
            return _mm_cvttps_epi32(_mm_mul_ps(v2, scale));
        };
        __m128i p0 = pixel(_mm_unpacklo_epi16(topLo, z), _mm_unpacklo_epi16(botLo, z), _mm_shuffle_ps(wy, wy, 0x00));
        __m128i p1 = pixel(_mm_unpackhi_epi16(topLo, z), _mm_unpackhi_epi16(botLo, z), _mm_shuffle_ps(wy, wy, 0x55));
        __m128i p2 = pixel(_mm_unpacklo_epi16(topHi, z), _mm_unpacklo_epi16(botHi, z), _mm_shuffle_ps(wy, wy, 0xAA));
        __m128i p3 = pixel(_mm_unpackhi_epi16(topHi, z), _mm_unpackhi_epi16(botHi, z), _mm_shuffle_ps(wy, wy, 0xFF));
        // The values are 0..255, so neither of the saturating packs changes them. They put the
        // channels back in byte order and the four pixels back in lane order.
        return _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
    }
}

// QuantizeFormula of four lanes (the products by multiply-add of 16-bit halves, the upper ones
// zero): the numerators stay below 2^20, a gap of 1 / 8160 separates a
// quotient from the next integer, and the division rounds correctly, so the floors agree.
inline __m128i QuantizeQuad(__m128i c, int maxValue, bool dither, __m128i thresholds)
{
    __m128 n, d;
    if (dither) {
        // Each lane holds c in its low 16 bits and zero above, so the multiply-add gives c *
        // maxValue * 32 in 32 bits. At the most that is 255 * 63 * 32 = 514080, too large for a
        // 16-bit product.
        n = _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32(maxValue * 32)), thresholds));
        d = _mm_set1_ps(255.0f * 32.0f);
    } else {
        n = _mm_cvtepi32_ps(_mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32(maxValue)), _mm_set1_epi32(127)));
        d = _mm_set1_ps(255.0f);
    }
    return _mm_cvttps_epi32(_mm_div_ps(n, d));
}

// The 5-6-5 words of a quad, dithered by the 4 x 4 pattern as StorePixel does.
inline __m128i QuantizeQuad565(__m128i r, __m128i g, __m128i b, bool dither, int qx, int qy)
{
    __m128i thresholds = _mm_setzero_si128();
    if (dither) {
        // The quad takes two neighbouring cells from two rows of the matrix, which wraps every 4
        // pixels. (2d + 1) * 255 is the threshold term of the formula's numerator.
        const int* row0 = BAYER[qy & 3];
        const int* row1 = BAYER[(qy + 1) & 3];
        thresholds = _mm_setr_epi32((2 * row0[qx & 3] + 1) * 255, (2 * row0[(qx + 1) & 3] + 1) * 255,
                                    (2 * row1[qx & 3] + 1) * 255, (2 * row1[(qx + 1) & 3] + 1) * 255);
    }
    __m128i r5 = QuantizeQuad(r, 31, dither, thresholds);
    __m128i g6 = QuantizeQuad(g, 63, dither, thresholds);
    __m128i b5 = QuantizeQuad(b, 31, dither, thresholds);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r5, 11), _mm_slli_epi32(g6, 5)), b5);
}

// The common states for a whole quad without a branch per pixel. ZB is the depth format in bits, 0
// without a depth test. hit holds -1 in the lanes to draw, and the mask pass that comes from it
// decides what is stored; colours are computed for the other lanes as well and dropped. The four
// pixels must lie inside the surface, because they are read together.
template <int OUT, int TEX, int BLEND, int ZB>
void ShadeQuadVector(const RasterTri* t, const DrawState* s, int qx, int qy, __m128i hit)
{
    const AttrPlane* p = t->plane;
    __m128 fx = _mm_sub_ps(_mm_setr_ps(static_cast<float>(qx), static_cast<float>(qx + 1), static_cast<float>(qx),
                                       static_cast<float>(qx + 1)),
                           _mm_set1_ps(t->ox));
    __m128 fy = _mm_sub_ps(_mm_setr_ps(static_cast<float>(qy), static_cast<float>(qy), static_cast<float>(qy + 1),
                                       static_cast<float>(qy + 1)),
                           _mm_set1_ps(t->oy));
    __m128i pass = hit;
    alignas(16) uint32_t depth[4];
    uint8_t* zrow0 = nullptr;
    uint8_t* zrow1 = nullptr;
    if constexpr (ZB != 0) {
        zrow0 = s->depth + static_cast<size_t>(qy) * s->depthPitch;
        zrow1 = zrow0 + s->depthPitch;
        __m128 z = EvalQuad(p[ATTR_Z], fx, fy);
        __m128i stored;
        if constexpr (ZB == 16) {
            // c = z > 0 ? (z < 1 ? z : 1) : 0, then c * 65535 + 0.5 truncated, as DepthOf.
            __m128 one = _mm_set1_ps(1.0f);
            __m128 c = _mm_and_ps(_mm_cmpgt_ps(z, _mm_setzero_ps()),
                                  _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(z, one), z), _mm_andnot_ps(_mm_cmplt_ps(z, one), one)));
            __m128i d = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f)));
            _mm_store_si128(reinterpret_cast<__m128i*>(depth), d);
            uint16_t z00, z10, z01, z11;
            std::memcpy(&z00, zrow0 + 2 * qx, 2);
            std::memcpy(&z10, zrow0 + 2 * qx + 2, 2);
            std::memcpy(&z01, zrow1 + 2 * qx, 2);
            std::memcpy(&z11, zrow1 + 2 * qx + 2, 2);
            stored = _mm_setr_epi32(z00, z10, z01, z11);
        } else {
            // (uint32_t) (double (c) * 4294967295): in two halves of two doubles, offset by 2^31 so
            // the signed conversion holds them, floored as the unsigned truncation of a positive is.
            __m128 one = _mm_set1_ps(1.0f);
            __m128 c = _mm_and_ps(_mm_cmpgt_ps(z, _mm_setzero_ps()),
                                  _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(z, one), z), _mm_andnot_ps(_mm_cmplt_ps(z, one), one)));
            const __m128d scale = _mm_set1_pd(4294967295.0), offset = _mm_set1_pd(2147483648.0);
            auto convert = [&](__m128d v) {
                __m128d y = _mm_sub_pd(_mm_mul_pd(v, scale), offset);
                // The truncation goes toward zero, but the offset has made the lower half of the
                // range negative. Where the result is above y, one is taken off to reach the
                // floor, and flipping the top bit then adds the 2^31 back.
                __m128i t = _mm_cvttpd_epi32(y);
                __m128d back = _mm_cvtepi32_pd(t);
                __m128i adjust = _mm_castpd_si128(_mm_cmpgt_pd(back, y));
                // The comparison mask is 64-bit per lane; its low halves line up with t's lanes.
                adjust = _mm_shuffle_epi32(adjust, _MM_SHUFFLE(3, 3, 2, 0));
                return _mm_xor_si128(_mm_add_epi32(t, adjust), _mm_set1_epi32(static_cast<int>(0x80000000u)));
            };
            __m128i lo = convert(_mm_cvtps_pd(c));
            __m128i hi = convert(_mm_cvtps_pd(_mm_movehl_ps(c, c)));
            _mm_store_si128(reinterpret_cast<__m128i*>(depth), _mm_unpacklo_epi64(lo, hi));
            uint32_t z00, z10, z01, z11;
            std::memcpy(&z00, zrow0 + 4 * qx, 4);
            std::memcpy(&z10, zrow0 + 4 * qx + 4, 4);
            std::memcpy(&z01, zrow1 + 4 * qx, 4);
            std::memcpy(&z11, zrow1 + 4 * qx + 4, 4);
            stored = _mm_setr_epi32(static_cast<int>(z00), static_cast<int>(z10), static_cast<int>(z01), static_cast<int>(z11));
        }
        // Depth passes are combined with the coverage, so a lane that is not covered cannot be let
        // in by the test.
        pass = _mm_and_si128(pass, DepthPass(s->zFunc, _mm_load_si128(reinterpret_cast<const __m128i*>(depth)), stored));
        // Leaving early when no lane is left skips the division, the texture reads and the
        // blending, none of which have a lasting effect without a store.
        if (_mm_movemask_epi8(pass) == 0) {
            return;
        }
    }
    __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), EvalQuad(p[ATTR_Q], fx, fy));
    __m128i r = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_R], fx, fy), w));
    __m128i g = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_G], fx, fy), w));
    __m128i b = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_B], fx, fy), w));
    __m128i a = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_A], fx, fy), w));
    if constexpr (TEX != TEX_NONE) {
        __m128i tc = SampleQuad<TEX>(s->texture->levels[0], _mm_mul_ps(EvalQuad(p[ATTR_U], fx, fy), w),
                                     _mm_mul_ps(EvalQuad(p[ATTR_V], fx, fy), w));
        const __m128i byte = _mm_set1_epi32(255);
        __m128i tr = _mm_and_si128(_mm_srli_epi32(tc, 16), byte), tg = _mm_and_si128(_mm_srli_epi32(tc, 8), byte);
        __m128i tb = _mm_and_si128(tc, byte), ta = _mm_srli_epi32(tc, 24);
        // Only the modes that ChooseBlockFunction admits for these loops need a case. A further
        // mode added there must be added here and in SourceColour8, or it would be drawn as a
        // decal.
        switch (s->textureBlend) {
        case D3DTBLEND_MODULATE:
            r = Div255Quad(MulQuad(tr, r)), g = Div255Quad(MulQuad(tg, g)), b = Div255Quad(MulQuad(tb, b));
            a = s->texture->hasAlpha ? ta : a;
            break;
        case D3DTBLEND_MODULATEALPHA:
            r = Div255Quad(MulQuad(tr, r)), g = Div255Quad(MulQuad(tg, g)), b = Div255Quad(MulQuad(tb, b));
            a = Div255Quad(MulQuad(ta, a));
            break;
        default:  // decal and copy
            r = tr, g = tg, b = tb, a = ta;
            break;
        }
    }
    alignas(16) int aq[4], pq[4];
    if constexpr (OUT == OUT_565) {
        uint8_t* row0 = s->colour + static_cast<size_t>(qy) * s->pitch;
        uint8_t* row1 = row0 + s->pitch;
        if constexpr (BLEND == BLEND_SRCALPHA) {
            // The two pixels of each row are read separately with memcpy, two bytes each, which
            // needs no alignment and reads nothing beyond the quad.
            uint16_t d00, d10, d01, d11;
            std::memcpy(&d00, row0 + 2 * qx, 2);
            std::memcpy(&d10, row0 + 2 * qx + 2, 2);
            std::memcpy(&d01, row1 + 2 * qx, 2);
            std::memcpy(&d11, row1 + 2 * qx + 2, 2);
            __m128i d = _mm_setr_epi32(d00, d10, d01, d11);
            __m128i dr = _mm_and_si128(_mm_srli_epi32(d, 11), _mm_set1_epi32(31));
            __m128i dg = _mm_and_si128(_mm_srli_epi32(d, 5), _mm_set1_epi32(63));
            __m128i db = _mm_and_si128(d, _mm_set1_epi32(31));
            dr = _mm_or_si128(_mm_slli_epi32(dr, 3), _mm_srli_epi32(dr, 2));
            dg = _mm_or_si128(_mm_slli_epi32(dg, 2), _mm_srli_epi32(dg, 4));
            db = _mm_or_si128(_mm_slli_epi32(db, 3), _mm_srli_epi32(db, 2));
            __m128i na = _mm_sub_epi32(_mm_set1_epi32(255), a);
            // Both products are rounded on their own before the addition, as in Blend. MulQuad is
            // enough, as channel and alpha are each below 256.
            r = _mm_add_epi32(Div255Quad(MulQuad(r, a)), Div255Quad(MulQuad(dr, na)));
            g = _mm_add_epi32(Div255Quad(MulQuad(g, a)), Div255Quad(MulQuad(dg, na)));
            b = _mm_add_epi32(Div255Quad(MulQuad(b, a)), Div255Quad(MulQuad(db, na)));
            // Complementary weights keep each sum within 255; the bound keeps table reads safe.
            const __m128i top = _mm_set1_epi32(255);
            r = SelectQuad(_mm_cmpgt_epi32(r, top), top, r);
            g = SelectQuad(_mm_cmpgt_epi32(g, top), top, g);
            b = SelectQuad(_mm_cmpgt_epi32(b, top), top, b);
        }
        // The four pixels are quantized whether they pass or not; the loop below stores the
        // passing ones.
        __m128i v = QuantizeQuad565(r, g, b, s->dither, qx, qy);
        alignas(16) int vq[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(vq), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(pq), pass);
        for (int i = 0; i < 4; i++) {
            // A store per passing lane leaves the other pixels' memory untouched, not even
            // rewritten with its old value.
            if (pq[i]) {
                uint16_t word = static_cast<uint16_t>(vq[i]);
                std::memcpy((i < 2 ? row0 : row1) + 2 * (qx + (i & 1)), &word, 2);
            }
        }
    } else {
        uint8_t* row0 = s->colour + static_cast<size_t>(qy) * s->pitch;
        uint8_t* row1 = row0 + s->pitch;
        if constexpr (BLEND == BLEND_SRCALPHA) {
            uint32_t d00, d10, d01, d11;
            std::memcpy(&d00, row0 + 4 * qx, 4);
            std::memcpy(&d10, row0 + 4 * qx + 4, 4);
            std::memcpy(&d01, row1 + 4 * qx, 4);
            std::memcpy(&d11, row1 + 4 * qx + 4, 4);
            __m128i d = _mm_setr_epi32(static_cast<int>(d00), static_cast<int>(d10), static_cast<int>(d01), static_cast<int>(d11));
            const __m128i byte = _mm_set1_epi32(255);
            __m128i dr = _mm_and_si128(_mm_srli_epi32(d, 16), byte), dg = _mm_and_si128(_mm_srli_epi32(d, 8), byte);
            __m128i db = _mm_and_si128(d, byte);
            __m128i na = _mm_sub_epi32(byte, a);
            r = _mm_add_epi32(Div255Quad(MulQuad(r, a)), Div255Quad(MulQuad(dr, na)));
            g = _mm_add_epi32(Div255Quad(MulQuad(g, a)), Div255Quad(MulQuad(dg, na)));
            b = _mm_add_epi32(Div255Quad(MulQuad(b, a)), Div255Quad(MulQuad(db, na)));
            // The destination of an x-8-8-8 target reads as alpha 255.
            a = _mm_add_epi32(Div255Quad(MulQuad(a, a)), Div255Quad(MulQuad(byte, na)));
        }
        __m128i argb = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a, 24), _mm_slli_epi32(r, 16)),
                                    _mm_or_si128(_mm_slli_epi32(g, 8), b));
        // The top byte is forced to 255, so the alpha computed above does not reach the target.
        argb = _mm_or_si128(argb, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        _mm_store_si128(reinterpret_cast<__m128i*>(aq), argb);
        _mm_store_si128(reinterpret_cast<__m128i*>(pq), pass);
        for (int i = 0; i < 4; i++) {
            if (pq[i]) {
                std::memcpy((i < 2 ? row0 : row1) + 4 * (qx + (i & 1)), &aq[i], 4);
            }
        }
    }
    if constexpr (ZB != 0) {
        // pq was filled in either target branch above, so depth is written for exactly the lanes
        // whose colour was stored.
        if (s->zWrite) {
            for (int i = 0; i < 4; i++) {
                if (pq[i]) {
                    uint8_t* zr = i < 2 ? zrow0 : zrow1;
                    if constexpr (ZB == 16) {
                        uint16_t v = static_cast<uint16_t>(depth[i]);
                        std::memcpy(zr + 2 * (qx + (i & 1)), &v, 2);
                    } else {
                        std::memcpy(zr + 4 * (qx + (i & 1)), &depth[i], 4);
                    }
                }
            }
        }
    }
}

// The vector form of BlockLoop. It takes the same mask but computes no level of detail, because
// these states use fixed filters on level 0.
template <int OUT, int TEX, int BLEND, int ZB>
void VectorBlockLoop(const RasterTri* t, int bx, int by, uint64_t mask)
{
    const DrawState* s = t->state;
    for (int qy = by; qy < by + 8; qy += 2) {
        for (int qx = bx; qx < bx + 8; qx += 2) {
            int bits = QuadBits(mask, bx, by, qx, qy);
            if (bits) {
                // Lane i is pixel (qx + (i & 1), qy + (i >> 1)).
                if (qx + 2 > s->width || qy + 2 > s->height) {
                    // The quad runs past the surface's last column or row: its pixels one at a time.
                    bool one[4] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
                    ShadeQuad<OUT, TEX, BLEND, ZB != 0>(t, s, qx, qy, one, NO_LOD);
                    continue;
                }
                // Turns bit i into a full mask of lane i: the constant is compared with itself
                // masked by the bits, which gives -1 where the bit is set.
                __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), _mm_setr_epi32(1, 2, 4, 8)),
                                              _mm_setr_epi32(1, 2, 4, 8));
                ShadeQuadVector<OUT, TEX, BLEND, ZB>(t, s, qx, qy, hit);
            }
        }
    }
}


// ---- Eight pixels at once (AVX2) ------------------------------------------------------------
// The four-lane path widened to two rows of four pixels, chosen at run time on processors with
// AVX2. Lanes 0-3 are pixels x0..x0+3 of row y0, lanes 4-7 the same of row y0 + 1; x0 is a
// multiple of 4. Every step is the scalar one, so the values match.
KELVO_AVX2 inline __m256 Eval8(const AttrPlane& p, __m256 fx, __m256 fy)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(p.a0), _mm256_mul_ps(_mm256_set1_ps(p.dx), fx)),
                         _mm256_mul_ps(_mm256_set1_ps(p.dy), fy));
}

// AVX2 has integer minimum and maximum, so the clamp needs no masks. The operand order of the
// float minimum matters: with v second, a NaN passes through to the conversion instead of becoming
// 1024.
KELVO_AVX2 inline __m256i Clamp255x8(__m256 v)
{
    __m256i r = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(1024.0f), v));  // NaN: minimum, so 0
    return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

KELVO_AVX2 inline __m256i Div255x8(__m256i x)
{
    __m256i t = _mm256_add_epi32(x, _mm256_set1_epi32(128));
    return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

KELVO_AVX2 inline __m256i Mul8(__m256i a, __m256i b)
{
    return _mm256_mullo_epi16(a, b);  // both below 256 or the product below 2^16
}

// The ordered comparisons are false for NaN, which therefore ends as 0. Otherwise z is kept
// between 0 and 1 and scaled with rounding, as DepthOf does for 16 bits.
KELVO_AVX2 inline __m256i Clamp01Depth16(__m256 z)
{
    __m256 one = _mm256_set1_ps(1.0f);
    __m256 below = _mm256_cmp_ps(z, one, _CMP_LT_OQ);
    __m256 c = _mm256_and_ps(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_blendv_ps(one, z, below));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
}

// (uint32_t) (double (c) * 4294967295) of four clamped lanes, offset by 2^31 for the signed
// conversion; the floor is the truncation of a positive.
KELVO_AVX2 inline __m128i Depth32Half(__m128 c)
{
    // After the offset the values span -2^31 to 2^31 - 1, which the signed conversion can hold.
    // The floor comes before it, because its truncation would round negative values up.
    __m256d y = _mm256_floor_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(c), _mm256_set1_pd(4294967295.0)),
                                              _mm256_set1_pd(2147483648.0)));
    return _mm_xor_si128(_mm256_cvttpd_epi32(y), _mm_set1_epi32(static_cast<int>(0x80000000u)));
}

// For c from 2^-9 to 1 the double product truncated is exactly c 2^32 - 1, which is the float's
// significand shifted by its exponent (at 1 the shift carries out and the subtraction wraps to
// 2^32 - 1); smaller values, 0 among them, take the double steps.
KELVO_AVX2 inline __m256i Depth32x8(__m256 z)
{
    __m256 one = _mm256_set1_ps(1.0f);
    __m256 below = _mm256_cmp_ps(z, one, _CMP_LT_OQ);
    __m256 c = _mm256_and_ps(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_blendv_ps(one, z, below));
    __m256 tiny = _mm256_cmp_ps(c, _mm256_set1_ps(1.0f / 512.0f), _CMP_LT_OQ);
    // One lane below 2^-9 sends the eight through the slower double steps. Both ways agree for the
    // larger values, so this affects the speed and not the result.
    if (!_mm256_testz_ps(tiny, tiny)) {
        return _mm256_set_m128i(Depth32Half(_mm256_extractf128_ps(c, 1)), Depth32Half(_mm256_castps256_ps128(c)));
    }
    __m256i bits = _mm256_castps_si256(c);
    __m256i significand = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x800000));
    // 118 is the biased exponent of 2^-9, where the shift is 0. For c = 0.5 the exponent field is
    // 126, the shift is 8, 0x800000 << 8 is 2^31, and less 1 that is 2147483647, the truncated
    // half of 4294967295.
    __m256i shift = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(118));
    return _mm256_sub_epi32(_mm256_sllv_epi32(significand, shift), _mm256_set1_epi32(1));
}

// The eight-lane form of DepthPass, with the same flip of the top bit for unsigned order. AVX2
// offers greater-than only, so less-than is formed by swapping the operands.
KELVO_AVX2 inline __m256i DepthPass8(DWORD func, __m256i a, __m256i b)
{
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    __m256i sa = _mm256_xor_si256(a, bias), sb = _mm256_xor_si256(b, bias);
    __m256i lt = _mm256_cmpgt_epi32(sb, sa), eq = _mm256_cmpeq_epi32(a, b), gt = _mm256_cmpgt_epi32(sa, sb);
    switch (func) {
    case D3DCMP_NEVER:
        return _mm256_setzero_si256();
    case D3DCMP_LESS:
        return lt;
    case D3DCMP_EQUAL:
        return eq;
    case D3DCMP_LESSEQUAL:
        return _mm256_or_si256(lt, eq);
    case D3DCMP_GREATER:
        return gt;
    case D3DCMP_NOTEQUAL:
        return _mm256_andnot_si256(eq, _mm256_set1_epi32(-1));
    case D3DCMP_GREATEREQUAL:
        return _mm256_or_si256(gt, eq);
    default:
        return _mm256_set1_epi32(-1);
    }
}

KELVO_AVX2 inline __m256i FloorX8(__m256 f)
{
    return _mm256_cvttps_epi32(_mm256_floor_ps(f));  // callers keep |f| below 2^31
}

KELVO_AVX2 inline __m256 Clamp8(__m256 f, float limit)
{
    return _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-limit)), _mm256_set1_ps(limit));
}

// SampleBilinear's blend of the four texels' channels a, b (top row), c, d (bottom row) in 16-bit
// lanes with weights w1 (across) and v1 (down), 0..255. Every product and sum of the first step
// is below 2^16; the second is formed from the high and low halves of its products with the
// carries of the low ones.
KELVO_AVX2 inline __m256i Bilinear16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i w1, __m256i v1)
{
    const __m256i full = _mm256_set1_epi16(256);
    __m256i w0 = _mm256_sub_epi16(full, w1), v0 = _mm256_sub_epi16(full, v1);
    // The largest sum is 255 * 256 = 65280. A weight of 0 makes the other one 256, which is why
    // the weights are 16-bit lanes and not bytes.
    __m256i top = _mm256_add_epi16(_mm256_mullo_epi16(a, w0), _mm256_mullo_epi16(b, w1));
    __m256i bottom = _mm256_add_epi16(_mm256_mullo_epi16(c, w0), _mm256_mullo_epi16(d, w1));
    __m256i low1 = _mm256_mullo_epi16(top, v0), low2 = _mm256_mullo_epi16(bottom, v1);
    __m256i sum = _mm256_add_epi16(low1, low2);
    // -1 where the low sum did not wrap; its top bit is the carry of adding 32768.
    __m256i kept = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, low1), sum);
    // Adds the upper halves of the two products; the lower halves contribute their carries in the
    // next line. With top = bottom = 65280 and v1 = 128, each product is 127 * 65536 + 32768: high
    // is 254, the low sum wraps to 0 and gives one carry, and the result is 255, as (16711680 +
    // 32768) >> 16 is.
    __m256i high = _mm256_add_epi16(_mm256_mulhi_epu16(top, v0), _mm256_mulhi_epu16(bottom, v1));
    return _mm256_add_epi16(_mm256_add_epi16(high, _mm256_srli_epi16(sum, 15)), _mm256_add_epi16(kept, _mm256_set1_epi16(1)));
}

template <int TEX>
KELVO_AVX2 __attribute__((always_inline)) inline __m256i Sample8(const TexLevel& l, __m256 u, __m256 v)
{
    const __m256 zero = _mm256_setzero_ps();
    __m256 finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(u, u), zero, _CMP_EQ_OQ),
                                  _mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ));
    // Non-finite pairs become (0, 0), as in SampleTexture. It also keeps the gather indices below
    // meaningful, since a NaN has no texel.
    u = _mm256_and_ps(u, finite);
    v = _mm256_and_ps(v, finite);
    __m128i shift = _mm_cvtsi32_si128(__builtin_ctz(static_cast<unsigned>(l.width)));
    __m256i wmask = _mm256_set1_epi32(l.widthMask), hmask = _mm256_set1_epi32(l.heightMask);
    const int* texels = reinterpret_cast<const int*>(l.texels);
    if constexpr (TEX == TEX_NEAREST) {
        __m256i tx = _mm256_and_si256(FloorX8(Clamp8(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(l.width))), 16777216.0f)), wmask);
        __m256i ty = _mm256_and_si256(FloorX8(Clamp8(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(l.height))), 16777216.0f)), hmask);
        // The scale of 4 makes the indices count texels of four bytes. They are inside the level
        // because both parts have been masked by its sides.
        return _mm256_i32gather_epi32(texels, _mm256_add_epi32(_mm256_sll_epi32(ty, shift), tx), 4);
    } else {
        __m256 fu = Clamp8(_mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(l.width * 256))), _mm256_set1_ps(128.0f)),
                           1073741824.0f);
        __m256 fv = Clamp8(_mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(l.height * 256))), _mm256_set1_ps(128.0f)),
                           1073741824.0f);
        __m256i iu = FloorX8(fu), iv = FloorX8(fv);
        __m256i one = _mm256_set1_epi32(1), byte = _mm256_set1_epi32(255);
        __m256i x0 = _mm256_srai_epi32(iu, 8), y0 = _mm256_srai_epi32(iv, 8);
        // The neighbour's index is raised before it is wrapped, so the last column's neighbour is
        // column 0. The rows on the next line work alike and are turned into texel offsets at
        // once.
        __m256i x1 = _mm256_and_si256(_mm256_add_epi32(x0, one), wmask);
        __m256i y1 = _mm256_sll_epi32(_mm256_and_si256(_mm256_add_epi32(y0, one), hmask), shift);
        x0 = _mm256_and_si256(x0, wmask);
        y0 = _mm256_sll_epi32(_mm256_and_si256(y0, hmask), shift);
        __m256i c00 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y0, x0), 4);
        __m256i c10 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y0, x1), 4);
        __m256i c01 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y1, x0), 4);
        __m256i c11 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y1, x1), 4);
        // The channels as 16-bit lanes: unpacking pixels 0, 1 (4, 5 in the upper half) and 2, 3
        // (6, 7), with each pixel's weights spread over its four channels the same way.
        const __m256i zero = _mm256_setzero_si256();
        __m256i wx = _mm256_and_si256(iu, byte), wy = _mm256_and_si256(iv, byte);
        // Copies the weight into both 16-bit halves of its lane; the unpacking below doubles that
        // to the pixel's four channels.
        wx = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
        wy = _mm256_or_si256(wy, _mm256_slli_epi32(wy, 16));
        __m256i wxLo = _mm256_unpacklo_epi32(wx, wx), wxHi = _mm256_unpackhi_epi32(wx, wx);
        __m256i wyLo = _mm256_unpacklo_epi32(wy, wy), wyHi = _mm256_unpackhi_epi32(wy, wy);
        __m256i lo = Bilinear16(_mm256_unpacklo_epi8(c00, zero), _mm256_unpacklo_epi8(c10, zero), _mm256_unpacklo_epi8(c01, zero),
                          _mm256_unpacklo_epi8(c11, zero), wxLo, wyLo);
        __m256i hi = Bilinear16(_mm256_unpackhi_epi8(c00, zero), _mm256_unpackhi_epi8(c10, zero), _mm256_unpackhi_epi8(c01, zero),
                          _mm256_unpackhi_epi8(c11, zero), wxHi, wyHi);
        // The pack works within each 128-bit half, and so did the unpacking, so the pixels come
        // back in order 0 to 7 without a permutation.
        return _mm256_packus_epi16(lo, hi);
    }
}

// QuantizeFormula without a division: n / 255 is ((n + 1) * 257) >> 16 for every n below 65790,
// and the dithered numerator over 255 * 32 is its 32nd part over 255.
KELVO_AVX2 inline __m256i Quantize8(__m256i c, int maxValue, bool dither, __m256i thresholds)
{
    __m256i n;
    if (dither) {
        // Shifting out five bits before the division by 255 gives the same floor as dividing by
        // 8160 in one step. The shifted numerator is at most 521985 >> 5 = 16312, well inside the
        // range of the formula below.
        n = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(maxValue * 32)), thresholds), 5);
    } else {
        n = _mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(maxValue)), _mm256_set1_epi32(127));
    }
    n = _mm256_add_epi32(n, _mm256_set1_epi32(1));
    // n * 257 is formed as (n << 8) + n. For c = 255 at 5 bits: 7905 + 127 + 1 = 8033, times 257
    // is 2064481, and >> 16 gives 31.
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(n, 8), n), 16);
}

// Two rows of four 16-bit values from 32-bit lanes, row 0 in the low half.
KELVO_AVX2 inline __m128i PackRows16(__m256i v)
{
    // The pack saturates to unsigned 16 bits, so depths and colours up to 65535 survive; a signed
    // pack would cut values above 32767.
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

KELVO_AVX2 inline __m256i LoadRows16(const uint8_t* row0, const uint8_t* row1)
{
    // Eight bytes, four pixels, are read from each row, so the group must lie inside the surface;
    // ShadeGroup checks that before.
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1));
    return _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(a, b));
}

KELVO_AVX2 inline void StoreRows16(uint8_t* row0, uint8_t* row1, __m256i value, __m256i mask)
{
    __m128i v = PackRows16(value);
    // The mask needs the signed pack, which keeps -1 as 0xFFFF. The unsigned pack used for the
    // values would turn it into 0.
    __m128i m = _mm_packs_epi32(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
    __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
    // Four pixels a row are written in one store, so lanes that are masked out get their old value
    // back. Nobody else may write those pixels meanwhile, the same condition as for StoreRows32.
    __m128i merged = _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, old));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), merged);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(merged, merged));
}

KELVO_AVX2 inline __m256i LoadRows32(const uint8_t* row0, const uint8_t* row1)
{
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0)));
}

// The group lies inside the surface and inside one tile, which only this thread draws, so the
// pixels it keeps can be written back unchanged.
KELVO_AVX2 inline void StoreRows32(uint8_t* row0, uint8_t* row1, __m256i value, __m256i mask)
{
    __m256i merged = _mm256_blendv_epi8(LoadRows32(row0, row1), value, mask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm256_castsi256_si128(merged));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm256_extracti128_si256(merged, 1));
}

// Values a triangle gives every pixel, worked out once. A plane without slope has a0 + 0 fx + 0 fy
// = a0 in every lane (fx, fy are finite; a0 is not -0), so a q plane without slope gives one 1 / q,
// and colour planes without slope under it one colour.
struct TriConstants {
    bool flatW, flatColour;
    __m256 w;
    __m256i rgba[4];
};

KELVO_AVX2 inline bool Flat(const AttrPlane& p)
{
    // a0 - a0 is 0 only for a finite a0. Minus zero is excluded since adding the zero slope terms
    // would turn it into plus zero, and the shortcut has to give the same bits as the evaluation.
    return p.dx == 0.0f && p.dy == 0.0f && p.a0 - p.a0 == 0.0f && !(p.a0 == 0.0f && std::signbit(p.a0));
}

// Fills the values once before the pixels of a triangle or block are shaded. w is valid only if
// flatW is set, and rgba only if flatColour is, so a reader must check the flag first. A q of 0
// counts as not flat and takes the ordinary division.
KELVO_AVX2 inline void MakeTriConstants(const RasterTri* t, TriConstants* k)
{
    const AttrPlane* p = t->plane;
    k->flatW = Flat(p[ATTR_Q]) && p[ATTR_Q].a0 != 0.0f;
    k->flatColour = false;
    if (!k->flatW) {
        return;
    }
    k->w = _mm256_set1_ps(1.0f / p[ATTR_Q].a0);
    // Colours can be constant only under a constant q, because they are divided by it at each
    // pixel.
    k->flatColour = Flat(p[ATTR_R]) && Flat(p[ATTR_G]) && Flat(p[ATTR_B]) && Flat(p[ATTR_A]);
    for (int c = 0; c < 4 && k->flatColour; c++) {
        // The planes of red, green, blue and alpha are addressed as ATTR_R + c, so those four
        // attributes must stay consecutive and in this order.
        k->rgba[c] = Clamp255x8(_mm256_mul_ps(_mm256_set1_ps(p[ATTR_R + c].a0), k->w));
    }
}

// The source colour of eight pixels: the interpolated colour divided back by q, and the texture
// blended in.
template <int TEX>
KELVO_AVX2 __attribute__((always_inline)) inline void SourceColour8(const RasterTri* t, const DrawState* s, __m256 fx,
                                                                    __m256 fy, const TriConstants& k, __m256i* rgba)
{
    const AttrPlane* p = t->plane;
    // With a flat q the division, one of the slower steps, is spared for the batch; the stored
    // value is the same quotient.
    __m256 w = k.flatW ? k.w : _mm256_div_ps(_mm256_set1_ps(1.0f), Eval8(p[ATTR_Q], fx, fy));
    __m256i r, g, b, a;
    if (k.flatColour) {
        r = k.rgba[0], g = k.rgba[1], b = k.rgba[2], a = k.rgba[3];
    } else {
        r = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_R], fx, fy), w));
        g = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_G], fx, fy), w));
        b = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_B], fx, fy), w));
        a = Clamp255x8(_mm256_mul_ps(Eval8(p[ATTR_A], fx, fy), w));
    }
    const __m256i byte = _mm256_set1_epi32(255);
    if constexpr (TEX != TEX_NONE) {
        __m256i tc = Sample8<TEX>(s->texture->levels[0], _mm256_mul_ps(Eval8(p[ATTR_U], fx, fy), w),
                                  _mm256_mul_ps(Eval8(p[ATTR_V], fx, fy), w));
        __m256i tr = _mm256_and_si256(_mm256_srli_epi32(tc, 16), byte), tg = _mm256_and_si256(_mm256_srli_epi32(tc, 8), byte);
        __m256i tb = _mm256_and_si256(tc, byte), ta = _mm256_srli_epi32(tc, 24);
        // The texture blend modes of ShadeQuadVector once more, with decal and copy as the
        // default. ChooseBlockFunction lets no other mode come here.
        switch (s->textureBlend) {
        case D3DTBLEND_MODULATE:
            r = Div255x8(Mul8(tr, r)), g = Div255x8(Mul8(tg, g)), b = Div255x8(Mul8(tb, b));
            a = s->texture->hasAlpha ? ta : a;
            break;
        case D3DTBLEND_MODULATEALPHA:
            r = Div255x8(Mul8(tr, r)), g = Div255x8(Mul8(tg, g)), b = Div255x8(Mul8(tb, b));
            a = Div255x8(Mul8(ta, a));
            break;
        default:
            r = tr, g = tg, b = tb, a = ta;
            break;
        }
    }
    rgba[0] = r, rgba[1] = g, rgba[2] = b, rgba[3] = a;
}

// Source-alpha blending over 5-6-5 destination pixels d, and the quantized result.
template <int BLEND>
KELVO_AVX2 __attribute__((always_inline)) inline __m256i Pixel565x8(const __m256i* rgba, __m256i d, bool dither,
                                                                    __m256i thresholds)
{
    __m256i r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    if constexpr (BLEND == BLEND_SRCALPHA) {
        const __m256i byte = _mm256_set1_epi32(255);
        __m256i dr = _mm256_and_si256(_mm256_srli_epi32(d, 11), _mm256_set1_epi32(31));
        __m256i dg = _mm256_and_si256(_mm256_srli_epi32(d, 5), _mm256_set1_epi32(63));
        __m256i db = _mm256_and_si256(d, _mm256_set1_epi32(31));
        dr = _mm256_or_si256(_mm256_slli_epi32(dr, 3), _mm256_srli_epi32(dr, 2));
        dg = _mm256_or_si256(_mm256_slli_epi32(dg, 2), _mm256_srli_epi32(dg, 4));
        db = _mm256_or_si256(_mm256_slli_epi32(db, 3), _mm256_srli_epi32(db, 2));
        __m256i na = _mm256_sub_epi32(byte, a);
        // Expanded destination and source are mixed with weights a and 255 - a, each product
        // rounded alone. The minimum repeats the clamp of the scalar loop and keeps the
        // quantizer's input in range.
        r = _mm256_min_epi32(_mm256_add_epi32(Div255x8(Mul8(r, a)), Div255x8(Mul8(dr, na))), byte);
        g = _mm256_min_epi32(_mm256_add_epi32(Div255x8(Mul8(g, a)), Div255x8(Mul8(dg, na))), byte);
        b = _mm256_min_epi32(_mm256_add_epi32(Div255x8(Mul8(b, a)), Div255x8(Mul8(db, na))), byte);
    }
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(Quantize8(r, 31, dither, thresholds), 11),
                                           _mm256_slli_epi32(Quantize8(g, 63, dither, thresholds), 5)),
                           Quantize8(b, 31, dither, thresholds));
}

// Source-alpha blending over x-8-8-8 destination pixels d, and the pixel value.
template <int BLEND>
KELVO_AVX2 __attribute__((always_inline)) inline __m256i PixelXrgb8(const __m256i* rgba, __m256i d)
{
    __m256i r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    if constexpr (BLEND == BLEND_SRCALPHA) {
        const __m256i byte = _mm256_set1_epi32(255);
        __m256i dr = _mm256_and_si256(_mm256_srli_epi32(d, 16), byte), dg = _mm256_and_si256(_mm256_srli_epi32(d, 8), byte);
        __m256i db = _mm256_and_si256(d, byte);
        __m256i na = _mm256_sub_epi32(byte, a);
        // The alpha result is not formed here: the top byte is overwritten with 255 below. Without
        // blending, d is unused and the caller passes zeros.
        r = _mm256_add_epi32(Div255x8(Mul8(r, a)), Div255x8(Mul8(dr, na)));
        g = _mm256_add_epi32(Div255x8(Mul8(g, a)), Div255x8(Mul8(dg, na)));
        b = _mm256_add_epi32(Div255x8(Mul8(b, a)), Div255x8(Mul8(db, na)));
    }
    __m256i argb = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
    return _mm256_or_si256(argb, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Interpolates z and converts it to the stored format, giving the value DepthOf gives for each
// pixel.
template <int ZB>
KELVO_AVX2 __attribute__((always_inline)) inline __m256i DepthValues8(const AttrPlane& zPlane, __m256 fx, __m256 fy)
{
    __m256 z = Eval8(zPlane, fx, fy);
    if constexpr (ZB == 16) {
        return Clamp01Depth16(z);
    } else {
        return Depth32x8(z);
    }
}

// The dither thresholds of QuantizeFormula, (2 d + 1) 255, by (y & 3) * 4 + (x & 3).
constexpr int DITHER_THRESHOLD[16] = {255, 4335, 1275, 5355, 6375, 2295, 7395, 3315,
                                      1785, 5865, 765, 4845, 7905, 3825, 6885, 2805};
static_assert(DITHER_THRESHOLD[5] == (2 * BAYER[1][1] + 1) * 255 && DITHER_THRESHOLD[14] == (2 * BAYER[3][2] + 1) * 255,
              "thresholds follow the dither matrix");

// Shades a group of 4 x 2 pixels out of a block. Bit i of bits covers lane i. The order is that of
// the scalar loops: depth first, then colour, then the depth write under the same mask. The group
// must lie inside the surface, as its two rows of four pixels are read and written whole.
template <int OUT, int TEX, int BLEND, int ZB>
KELVO_AVX2 __attribute__((always_inline)) inline void ShadeOct(const RasterTri* t, const DrawState* s, int x0, int y0,
                                                               int bits, const TriConstants& k)
{
    const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    __m256i pass = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), laneBit), laneBit);
    float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
    __m256 fx = _mm256_sub_ps(_mm256_setr_ps(fx0, fx0 + 1, fx0 + 2, fx0 + 3, fx0, fx0 + 1, fx0 + 2, fx0 + 3),
                              _mm256_set1_ps(t->ox));
    __m256 fy = _mm256_sub_ps(_mm256_setr_ps(fy0, fy0, fy0, fy0, fy0 + 1, fy0 + 1, fy0 + 1, fy0 + 1), _mm256_set1_ps(t->oy));
    uint8_t* zrow0 = nullptr;
    uint8_t* zrow1 = nullptr;
    __m256i depth = _mm256_setzero_si256(), stored = _mm256_setzero_si256();
    if constexpr (ZB != 0) {
        // The row pointers are moved to the group's first pixel; ZB / 8 is the size of one depth
        // value, 2 or 4 bytes.
        zrow0 = s->depth + static_cast<size_t>(y0) * s->depthPitch + x0 * (ZB / 8);
        zrow1 = zrow0 + s->depthPitch;
        depth = DepthValues8<ZB>(t->plane[ATTR_Z], fx, fy);
        stored = ZB == 16 ? LoadRows16(zrow0, zrow1) : LoadRows32(zrow0, zrow1);
        pass = _mm256_and_si256(pass, DepthPass8(s->zFunc, depth, stored));
        // With no lane left nothing is sampled or written, so hidden parts of a triangle cost the
        // depth test only.
        if (_mm256_testz_si256(pass, pass)) {
            return;
        }
    }
    __m256i rgba[4];
    SourceColour8<TEX>(t, s, fx, fy, k, rgba);
    uint8_t* row0 = s->colour + static_cast<size_t>(y0) * s->pitch;
    uint8_t* row1 = row0 + s->pitch;
    if constexpr (OUT == OUT_565) {
        row0 += 2 * x0;
        row1 += 2 * x0;
        // Without blending the old pixels are not an input to the colour; StoreRows16 reads them
        // itself to preserve the masked lanes.
        __m256i d = BLEND == BLEND_SRCALPHA ? LoadRows16(row0, row1) : _mm256_setzero_si256();
        __m256i thresholds = _mm256_setzero_si256();
        if (s->dither) {
            const int* d0 = DITHER_THRESHOLD + 4 * (y0 & 3);
            const int* d1 = DITHER_THRESHOLD + 4 * ((y0 + 1) & 3);
            // x0 is a multiple of 4, so the four columns match the four entries of a matrix row in
            // order, and whole rows can be used.
            thresholds = _mm256_setr_epi32(d0[0], d0[1], d0[2], d0[3], d1[0], d1[1], d1[2], d1[3]);
        }
        StoreRows16(row0, row1, Pixel565x8<BLEND>(rgba, d, s->dither, thresholds), pass);
    } else {
        row0 += 4 * x0;
        row1 += 4 * x0;
        __m256i d = BLEND == BLEND_SRCALPHA ? LoadRows32(row0, row1) : _mm256_setzero_si256();
        StoreRows32(row0, row1, PixelXrgb8<BLEND>(rgba, d), pass);
    }
    if constexpr (ZB != 0) {
        if (s->zWrite) {
            if constexpr (ZB == 16) {
                StoreRows16(zrow0, zrow1, depth, pass);
            } else {
                // The depths read for the test serve again for the lanes that failed, which saves
                // StoreRows32's second read. The high half of the vector is the lower row.
                _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(zrow1), reinterpret_cast<__m128i*>(zrow0),
                                     _mm256_blendv_epi8(stored, depth, pass));
            }
        }
    }
}

// Eight pixel values of SIZE bytes at base + index[i] * SIZE. Inserted one by one: a gather is
// slower on some processors, and a vector read of values just stored one by one waits for the
// stores.
template <int SIZE>
KELVO_AVX2 inline __m256i LoadLanes(const uint8_t* base, const uint32_t* index)
{
    if constexpr (SIZE == 2) {
        uint16_t v[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            // A pixel index times the size gives the byte offset, formed in size_t so that large
            // surfaces do not overflow 32 bits.
            std::memcpy(&v[i], base + static_cast<size_t>(index[i]) * 2, 2);
        }
        __m128i x = _mm_cvtsi32_si128(v[0]);
        x = _mm_insert_epi16(x, v[1], 1), x = _mm_insert_epi16(x, v[2], 2), x = _mm_insert_epi16(x, v[3], 3);
        x = _mm_insert_epi16(x, v[4], 4), x = _mm_insert_epi16(x, v[5], 5), x = _mm_insert_epi16(x, v[6], 6);
        x = _mm_insert_epi16(x, v[7], 7);
        return _mm256_cvtepu16_epi32(x);
    } else {
        int32_t v[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            std::memcpy(&v[i], base + static_cast<size_t>(index[i]) * 4, 4);
        }
        __m128i lo = _mm_cvtsi32_si128(v[0]), hi = _mm_cvtsi32_si128(v[4]);
        lo = _mm_insert_epi32(lo, v[1], 1), lo = _mm_insert_epi32(lo, v[2], 2), lo = _mm_insert_epi32(lo, v[3], 3);
        hi = _mm_insert_epi32(hi, v[5], 1), hi = _mm_insert_epi32(hi, v[6], 2), hi = _mm_insert_epi32(hi, v[7], 3);
        return _mm256_set_m128i(hi, lo);
    }
}

template <int SIZE>
KELVO_AVX2 inline void StoreLanes(uint8_t* base, const uint32_t* index, __m256i values)
{
    alignas(32) uint32_t v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), values);
    // Read back from memory: one load per lane, where taking the lanes out of the register costs
    // two operations each.
    __asm__("" : "+m"(v));
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        if constexpr (SIZE == 2) {
            uint16_t w = static_cast<uint16_t>(v[i]);
            std::memcpy(base + static_cast<size_t>(index[i]) * 2, &w, 2);
        } else {
            std::memcpy(base + static_cast<size_t>(index[i]) * 4, &v[i], 4);
        }
    }
}

// What the lanes write to, read from the state once per triangle: the stores into the surfaces
// could otherwise be taken to change the state record, which would then be read again per batch.
struct LaneTarget {
    uint8_t* colour;
    uint8_t* depth;
    int rowPixels;  // of both surfaces
    DWORD zFunc;
    bool zWrite, dither;
};

// Eight pixels from anywhere in a triangle, lane i at (x, y) = (xy[i] & 0xFFFF, xy[i] >> 16). A
// batch of fewer pixels repeats one of them in the spare lanes: a repeated pixel gets the same
// values in every lane, so writing it more than once changes nothing. Each lane writes back the
// value it read where the pixel fails the depth test; only the pixels named are read and written.
// The target and the z-buffer have rows of the same number of pixels (ChooseBlockFunction sees to
// it), so one index y * rowPixels + x finds a pixel in both.
template <int OUT, int TEX, int BLEND, int ZB>
KELVO_AVX2 __attribute__((always_inline)) inline void ShadeLanes(const RasterTri* t, const DrawState* s,
                                                                 const LaneTarget& d, __m256i xy,
                                                                 const TriConstants& k)
{
    constexpr int CB = OUT == OUT_565 ? 2 : 4;
    // The low half of xy is x and the high half y, so surface coordinates have to fit 16 bits. The
    // logical shift keeps y unsigned.
    __m256i px = _mm256_and_si256(xy, _mm256_set1_epi32(0xFFFF)), py = _mm256_srli_epi32(xy, 16);
    __m256 fx = _mm256_sub_ps(_mm256_cvtepi32_ps(px), _mm256_set1_ps(t->ox));
    __m256 fy = _mm256_sub_ps(_mm256_cvtepi32_ps(py), _mm256_set1_ps(t->oy));
    alignas(32) uint32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_add_epi32(_mm256_mullo_epi32(py, _mm256_set1_epi32(d.rowPixels)), px));
    // As in StoreLanes: the lanes' indices loaded one by one from memory.
    __asm__("" : "+m"(index));
    // All lanes start as passing: the pixels handed over are covered already, and without a depth
    // test that is the final mask.
    __m256i pass = _mm256_set1_epi32(-1), depth = _mm256_setzero_si256(), stored = _mm256_setzero_si256();
    if constexpr (ZB != 0) {
        depth = DepthValues8<ZB>(t->plane[ATTR_Z], fx, fy);
        stored = LoadLanes<ZB / 8>(d.depth, index);
        pass = DepthPass8(d.zFunc, depth, stored);
        // Returning here leaves colour and depth alone, which equals writing back the values that
        // were read.
        if (_mm256_testz_si256(pass, pass)) {
            return;
        }
    }
    __m256i rgba[4];
    SourceColour8<TEX>(t, s, fx, fy, k, rgba);
    // The old pixels are read only where blending needs them or some lane failed the depth test.
    bool all = _mm256_movemask_ps(_mm256_castsi256_ps(pass)) == 0xFF;
    __m256i value, old = _mm256_setzero_si256();
    // If blending is off and the lanes pass, the old value has no influence, and the read is
    // saved.
    if (BLEND != BLEND_OFF || !all) {
        old = LoadLanes<CB>(d.colour, index);
    }
    if constexpr (OUT == OUT_565) {
        __m256i thresholds = _mm256_setzero_si256();
        if (d.dither) {
            // The 16 thresholds by (y & 3) * 4 + (x & 3): rows 0 and 1 in one register, 2 and 3 in
            // the other, picked by the cell's low three bits and then by y & 2.
            __m256i cell = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(py, _mm256_set1_epi32(1)), 2),
                                           _mm256_and_si256(px, _mm256_set1_epi32(3)));
            // The permutation picks one of eight entries by the low three bits of each lane, here
            // (y & 1) * 4 + (x & 3). For pixel (6, 3) the cell is 4 + 2 = 6, and y & 2 selects the
            // second half, so entry 14, 6885, is used.
            __m256i upper = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(DITHER_THRESHOLD)), cell);
            __m256i lower = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(DITHER_THRESHOLD + 8)), cell);
            __m256i second = _mm256_cmpeq_epi32(_mm256_and_si256(py, _mm256_set1_epi32(2)), _mm256_set1_epi32(2));
            thresholds = _mm256_blendv_epi8(upper, lower, second);
        }
        value = Pixel565x8<BLEND>(rgba, old, d.dither, thresholds);
    } else {
        value = PixelXrgb8<BLEND>(rgba, old);
    }
    // Lanes that failed store their old pixel. Since spare lanes repeat a pixel with the same
    // values and the same outcome of the test, the order of the eight stores does not matter.
    StoreLanes<CB>(d.colour, index, all ? value : _mm256_blendv_epi8(old, value, pass));
    if constexpr (ZB != 0) {
        if (d.zWrite) {
            StoreLanes<ZB / 8>(d.depth, index, _mm256_blendv_epi8(stored, depth, pass));
        }
    }
}

// A group whose four columns or two rows run past the surface's last column or row: its pixels
// one at a time, so nothing outside the surface is read or written.
template <int OUT, int TEX, int BLEND, int ZB>
void ShadeEdgeGroup(const RasterTri* t, const DrawState* s, int x0, int y0, int bits)
{
    for (int half = 0; half < 2; half++) {
        // The group's bits hold the upper row in 0 to 3 and the lower in 4 to 7. Half 0 is the
        // quad of bits 0, 1, 4, 5 and half 1 that of bits 2, 3, 6, 7, in ShadeQuad's lane order.
        bool hit[4] = {(bits >> (2 * half) & 1) != 0, (bits >> (2 * half + 1) & 1) != 0, (bits >> (2 * half + 4) & 1) != 0,
                       (bits >> (2 * half + 5) & 1) != 0};
        if (hit[0] || hit[1] || hit[2] || hit[3]) {
            ShadeQuad<OUT, TEX, BLEND, ZB != 0>(t, s, x0 + 2 * half, y0, hit, NO_LOD);
        }
    }
}

// Sends groups at the surface's right or bottom edge through the scalar code, with the same
// template choices, and the others to the eight lanes. A width that is no multiple of 4 makes such
// groups occur.
template <int OUT, int TEX, int BLEND, int ZB>
KELVO_AVX2 __attribute__((always_inline)) inline void ShadeGroup(const RasterTri* t, const DrawState* s, int x0, int y0,
                                                                 int bits, const TriConstants& k)
{
    if (x0 + 4 > s->width || y0 + 2 > s->height) {
        ShadeEdgeGroup<OUT, TEX, BLEND, ZB>(t, s, x0, y0, bits);
    } else {
        ShadeOct<OUT, TEX, BLEND, ZB>(t, s, x0, y0, bits, k);
    }
}

// Walks a block in eight groups of 4 x 2 pixels. bx must be a multiple of 4 for the dither rows in
// ShadeOct to line up. The constants are worked out for each block, as nothing is kept between
// calls.
template <int OUT, int TEX, int BLEND, int ZB>
KELVO_AVX2 void OctBlockLoop(const RasterTri* t, int bx, int by, uint64_t mask)
{
    const DrawState* s = t->state;
    TriConstants k;
    MakeTriConstants(t, &k);
    for (int y = 0; y < 8; y += 2) {
        for (int x = 0; x < 8; x += 4) {
            // Takes four bits from each of two neighbouring mask rows: for the group at x = 4, y =
            // 2 the shifts are 20 and 28. The lower row lands in bits 4 to 7.
            int bits = static_cast<int>((mask >> (y * 8 + x)) & 15) | static_cast<int>(((mask >> ((y + 1) * 8 + x)) & 15) << 4);
            if (bits) {
                ShadeGroup<OUT, TEX, BLEND, ZB>(t, s, bx + x, by + y, bits, k);
            }
        }
    }
}

// Lane indices that pack the set bits of an 8-bit mask to the front, one byte each.
struct CompactTable {
    uint64_t lanes[256];
    constexpr CompactTable() : lanes()
    {
        for (int m = 0; m < 256; m++) {
            int n = 0;
            for (int i = 0; i < 8; i++) {
                if (m & (1 << i)) {
                    // n counts the lanes placed so far. For m = 38, bits 1, 2 and 5, the bytes
                    // become 1, 2, 5 and the rest stay 0, so the entry is 0x050201.
                    lanes[m] |= static_cast<uint64_t>(i) << (8 * n++);
                }
            }
        }
    }
};
constexpr CompactTable COMPACT;

// The pixels at xy (one a lane) inside all three edges (values e0, e1, e2) and among columns,
// appended to pending[count...]; the new count.
KELVO_AVX2 __attribute__((always_inline)) inline int PackCovered(__m256i e0, __m256i e1, __m256i e2, __m256i xy,
                                                                 int columns, uint32_t* pending, int count)
{
    // A lane's sign bit is set in the union if any edge value is negative. The inverted sign mask
    // is thus the coverage, and columns removes the lanes to the right of the bounds.
    __m256i any = _mm256_or_si256(_mm256_or_si256(e0, e1), e2);
    int bits = ~_mm256_movemask_ps(_mm256_castsi256_ps(any)) & columns;
    __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&COMPACT.lanes[bits])));
    // Eight words are stored whatever the count, so pending needs room for eight beyond it. The
    // words after the covered ones are leftovers that the next call overwrites.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pending + count), _mm256_permutevar8x32_epi32(xy, order));
    return count + __builtin_popcount(static_cast<unsigned>(bits));
}

// Small triangles skip the 8 x 8 blocks: their bounds are tested a row of eight pixels at a time
// (a small triangle is mostly narrower than that) with 32-bit edge values (RasterTri::small says
// they cannot overflow, so the signs are those of the 64-bit ones), and the covered pixels are
// packed into whole vectors before shading, as a small triangle covers only a few pixels of a row.
template <int OUT, int TEX, int BLEND, int ZB>
KELVO_AVX2 void OctSmallWalk(const RasterTri* t, PixelRect r)
{
    const DrawState* s = t->state;
    TriConstants k;
    MakeTriConstants(t, &k);
    __m256i row[3], stepX[3], stepY[3];
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int e = 0; e < 3; e++) {
        __m256i a = _mm256_set1_epi32(static_cast<int32_t>(t->edgeA[e]));
        // The start value is formed in 64 bits and then narrowed. r has to lie within the
        // triangle's own bounds, because the promise that 32 bits suffice holds there and not for
        // distant pixels.
        int32_t base = static_cast<int32_t>(t->edgeA[e] * r.left + t->edgeB[e] * r.top + t->edgeC[e]);
        row[e] = _mm256_add_epi32(_mm256_set1_epi32(base), _mm256_mullo_epi32(a, lane));
        // Eight pixels to the right add 8 A, written as a shift by 3, and one row down adds B.
        // Stepping integers is exact, so the values equal the edge functions evaluated afresh.
        stepX[e] = _mm256_slli_epi32(a, 3);
        stepY[e] = _mm256_set1_epi32(static_cast<int32_t>(t->edgeB[e]));
    }
    // Runs of eight across the bounds; the last keeps the columns left of r.right.
    int runs = (r.right - r.left + 7) >> 3;
    // For a width of 11 there are (11 + 7) >> 3 = 2 runs, and the last keeps 11 - 8 = 3 columns,
    // mask 7. For a width of 8 it is one run with the full mask 255.
    int lastColumns = (1 << (r.right - r.left - 8 * (runs - 1))) - 1;
    // Room for each pixel of the largest small triangle, plus the eight words PackCovered may
    // write past the count and those of the final padding. The alignment is needed by the aligned
    // loads below.
    alignas(32) uint32_t pending[SMALL_SIDE * SMALL_SIDE + 16];
    int count = 0;
    // Coordinates travel as y << 16 | x in one lane, so adding 8 moves right by a run and adding
    // 0x10000 moves down a row without touching x.
    __m256i xy = _mm256_add_epi32(_mm256_set1_epi32(r.top << 16 | r.left), lane);
    const __m256i down = _mm256_set1_epi32(0x10000);
    // Bounds of at most eight columns need no inner loop and no copies of the row values; the
    // result is that of the general loop with runs = 1.
    if (runs == 1) {
        for (int y = r.top; y < r.bottom; y++) {
            count = PackCovered(row[0], row[1], row[2], xy, lastColumns, pending, count);
            row[0] = _mm256_add_epi32(row[0], stepY[0]);
            row[1] = _mm256_add_epi32(row[1], stepY[1]);
            row[2] = _mm256_add_epi32(row[2], stepY[2]);
            xy = _mm256_add_epi32(xy, down);
        }
    } else {
        for (int y = r.top; y < r.bottom; y++) {
            __m256i e0 = row[0], e1 = row[1], e2 = row[2], at = xy;
            for (int i = 0; i < runs; i++) {
                count = PackCovered(e0, e1, e2, at, i + 1 < runs ? 0xFF : lastColumns, pending, count);
                e0 = _mm256_add_epi32(e0, stepX[0]);
                e1 = _mm256_add_epi32(e1, stepX[1]);
                e2 = _mm256_add_epi32(e2, stepX[2]);
                at = _mm256_add_epi32(at, _mm256_set1_epi32(8));
            }
            for (int e = 0; e < 3; e++) {
                row[e] = _mm256_add_epi32(row[e], stepY[e]);
            }
            xy = _mm256_add_epi32(xy, down);
        }
    }
    // Thin triangles can miss each pixel centre. The padding below reads pending[count - 1] and so
    // needs at least one pixel.
    if (!count) {
        return;
    }
    // The last batch repeats its own last pixel in its spare lanes (a pixel of an earlier batch
    // would be blended twice).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pending + count), _mm256_set1_epi32(static_cast<int>(pending[count - 1])));
    // The pitch in pixels serves both surfaces. It is valid because s->small is set only where
    // ChooseBlockFunction found their rows equally long.
    const LaneTarget d = {s->colour, s->depth, s->pitch / (OUT == OUT_565 ? 2 : 4), s->zFunc, s->zWrite, s->dither};
    // Batches start at multiples of eight, which keeps the loads aligned. The pixels of one
    // triangle are distinct, so apart from the padding no two lanes address the same one.
    for (int i = 0; i < count; i += 8) {
        ShadeLanes<OUT, TEX, BLEND, ZB>(t, s, d, _mm256_load_si256(reinterpret_cast<const __m256i*>(pending + i)), k);
    }
}

typedef void (*SmallFunction)(const RasterTri*, PixelRect);

template <int OUT, int TEX, int BLEND>
SmallFunction PickSmallZ(int zb)
{
    return zb == 0 ? OctSmallWalk<OUT, TEX, BLEND, 0> : zb == 16 ? OctSmallWalk<OUT, TEX, BLEND, 16>
                                                                 : OctSmallWalk<OUT, TEX, BLEND, 32>;
}

// The counterpart of PickVector for small triangles. A null pointer means there is no such loop,
// and the triangle has to be drawn through s->block.
template <int OUT>
SmallFunction PickSmall(int tex, int blend, int zb)
{
    if (!UseAvx2()) {
        return nullptr;
    }
    switch (tex) {
    case TEX_NONE:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_NONE, BLEND_OFF>(zb) : PickSmallZ<OUT, TEX_NONE, BLEND_SRCALPHA>(zb);
    case TEX_NEAREST:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_NEAREST, BLEND_OFF>(zb)
                                  : PickSmallZ<OUT, TEX_NEAREST, BLEND_SRCALPHA>(zb);
    // The default stands for TEX_LINEAR, and a blend other than BLEND_OFF stands for source alpha.
    // The caller must have ruled out the general modes, which ChooseBlockFunction does.
    default:
        return blend == BLEND_OFF ? PickSmallZ<OUT, TEX_LINEAR, BLEND_OFF>(zb) : PickSmallZ<OUT, TEX_LINEAR, BLEND_SRCALPHA>(zb);
    }
}

// The place where the block loop's width is settled: eight lanes with AVX2, else four. Both give
// the same pixels. The answer is kept in the state, so it is not asked again per block.
template <int OUT, int TEX, int BLEND>
BlockFunction PickVectorZ(int zb)
{
    if (UseAvx2()) {
        return zb == 0 ? OctBlockLoop<OUT, TEX, BLEND, 0> : zb == 16 ? OctBlockLoop<OUT, TEX, BLEND, 16>
                                                                     : OctBlockLoop<OUT, TEX, BLEND, 32>;
    }
    return zb == 0 ? VectorBlockLoop<OUT, TEX, BLEND, 0> : zb == 16 ? VectorBlockLoop<OUT, TEX, BLEND, 16>
                                                                    : VectorBlockLoop<OUT, TEX, BLEND, 32>;
}

template <int OUT, int TEX>
BlockFunction PickVectorBlend(int blend, int zb)
{
    return blend == BLEND_OFF ? PickVectorZ<OUT, TEX, BLEND_OFF>(zb) : PickVectorZ<OUT, TEX, BLEND_SRCALPHA>(zb);
}

template <int OUT>
BlockFunction PickVector(int tex, int blend, int zb)
{
    switch (tex) {
    case TEX_NONE:
        return PickVectorBlend<OUT, TEX_NONE>(blend, zb);
    case TEX_NEAREST:
        return PickVectorBlend<OUT, TEX_NEAREST>(blend, zb);
    default:
        return PickVectorBlend<OUT, TEX_LINEAR>(blend, zb);
    }
}
}  // namespace

// Switches the AVX2 paths off or back on. Triangle set-up follows at once, but the loops already
// stored in a state stay until ChooseBlockFunction runs for it again.
void SetWideVectors(bool on) { avx2Allowed = on; }

// Prepares a state for drawing: notes which attribute planes it reads and stores the matching
// loops in block and small. It must run after the other fields are set and before SetupTriangle,
// which reads planesRead. If a field it looks at changes later it has to run again, since the
// loops have the old choices compiled in.
void ChooseBlockFunction(DrawState* s)
{
    // The loops evaluate q and the four colour channels whatever the state, so these bits are set
    // without a condition. An attribute that a loop reads without its bit here would come out as
    // zero.
    s->planesRead = 1u << ATTR_Q | 1u << ATTR_R | 1u << ATTR_G | 1u << ATTR_B | 1u << ATTR_A;
    s->planesRead |= s->zEnable ? 1u << ATTR_Z : 0u;
    s->planesRead |= s->specular ? 1u << ATTR_SR | 1u << ATTR_SG | 1u << ATTR_SB : 0u;
    s->planesRead |= s->fog ? 1u << ATTR_F : 0u;
    s->planesRead |= s->texture ? 1u << ATTR_U | 1u << ATTR_V : 0u;
    int tex = TEX_NONE;
    if (s->texture) {
        const TexLevel& l = s->texture->levels[0];
        // The bit-mask samplers need wrapping on both axes and both masks present; other address
        // modes or sides go through WrapCoord.
        bool wraps = s->addressU == D3DTADDRESS_WRAP && s->addressV == D3DTADDRESS_WRAP && l.widthMask >= 0 &&
                     l.heightMask >= 0;
        // With equal filters it does not matter whether the texture is enlarged or shrunk. The
        // tests that follow admit nearest and linear, which stay on level 0; the mip filters need
        // the level and remain general.
        bool same = s->magFilter == s->minFilter;
        if (wraps && same && s->magFilter == D3DFILTER_NEAREST) {
            tex = TEX_NEAREST;
        } else if (wraps && same && s->magFilter == D3DFILTER_LINEAR) {
            tex = TEX_LINEAR;
        } else {
            tex = TEX_GENERAL;
        }
    }
    // Exactly the pair source alpha and inverse source alpha has its own loops.
    // D3DBLEND_BOTHSRCALPHA amounts to the same blend but goes through the general one, with the
    // same result.
    int blend = !s->blend ? BLEND_OFF
                : (s->srcBlend == D3DBLEND_SRCALPHA && s->destBlend == D3DBLEND_INVSRCALPHA) ? BLEND_SRCALPHA
                                                                                           : BLEND_GENERAL;
    bool z = s->zEnable;
    bool vectorTarget = s->kind == TARGET_RGB565 || s->kind == TARGET_XRGB8888;
    bool vectorTexture = tex != TEX_GENERAL &&
                         (!s->texture || s->textureBlend == D3DTBLEND_MODULATE || s->textureBlend == D3DTBLEND_MODULATEALPHA ||
                          s->textureBlend == D3DTBLEND_DECAL || s->textureBlend == D3DTBLEND_COPY);
    // A 24-bit depth would need its top byte masked on reading, which the vector loops do not do,
    // so it stays with the scalar ones.
    bool vectorDepth = !z || s->depthBits == 16 || s->depthBits == 32;
    // The small-triangle lanes find a pixel in the target and the z-buffer by one index.
    int colourBytes = s->kind == TARGET_RGB565 ? 2 : 4;
    // Row lengths in pixels are compared crosswise, without a division: a 5-6-5 target with pitch
    // 1280 and a 32-bit depth with pitch 2560 give 2560 * 2 = 1280 * 4, 640 pixels each. Without a
    // depth test only the target's pitch must be whole pixels.
    bool sameRows = s->pitch % colourBytes == 0 &&
                    (!z || static_cast<int64_t>(s->depthPitch) * colourBytes == static_cast<int64_t>(s->pitch) * (s->depthBits / 8));
    // Cleared first, so that a loop from an earlier choice cannot remain when the state no longer
    // qualifies.
    s->small = nullptr;
    // Everything the vector loops leave out is tested here: fog, specular, the alpha test and
    // general blending. Relaxing a condition requires the feature in the four-lane and the
    // eight-lane loops alike, as they would otherwise ignore it.
    if (vectorTarget && vectorTexture && vectorDepth && blend != BLEND_GENERAL && !s->fog && !s->specular &&
        !s->alphaTest) {
        int zb = z ? s->depthBits : 0;
        s->block = s->kind == TARGET_RGB565 ? PickVector<OUT_565>(tex, blend, zb) : PickVector<OUT_XRGB>(tex, blend, zb);
        // Surfaces with unequal rows still get the vector block loop, which addresses colour and
        // depth through separate row pointers.
        if (sameRows) {
            s->small = s->kind == TARGET_RGB565 ? PickSmall<OUT_565>(tex, blend, zb) : PickSmall<OUT_XRGB>(tex, blend, zb);
        }
        return;
    }
    // The states left over use the scalar quad loops, which handle the other features at run time.
    // Formats without a target mode of their own share OUT_GENERAL.
    switch (s->kind) {
    case TARGET_RGB565:
        s->block = PickTexture<OUT_565>(tex, blend, z);
        break;
    case TARGET_XRGB8888:
        s->block = PickTexture<OUT_XRGB>(tex, blend, z);
        break;
    default:
        s->block = PickTexture<OUT_GENERAL>(tex, blend, z);
        break;
    }
}
