// The quad loops: ShadeFragment's arithmetic with the state's choices made at compile time (the
// target format, the texture filter when magnification and minification agree and the texture
// wraps on power-of-two sides, so that no level of detail is needed, the blend and the depth
// test), and the four-lane loops that shade the four pixels of a quad at once. Values the state
// does not use are not computed.
#include "platform/d3d/raster.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

namespace {


// The bilinear blend of SampleBilinear on four channels at once. Every intermediate value is an
// integer below 2^24, so the float steps are exact and the result is the same.
__attribute__((always_inline)) inline uint32_t BilinearSse(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int wx, int wy)
{
    // Interleaving with zero widens each 8-bit channel to an unsigned 16-bit lane, so one register
    // holds the four channels of a texel. The weights wx and wy run from 0 to 255 and their
    // partners from 256 down to 1.
    const __m128i zero = _mm_setzero_si128();
    __m128i p00 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c00)), zero);
    __m128i p10 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c10)), zero);
    __m128i p01 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c01)), zero);
    __m128i p11 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c11)), zero);
    __m128i w1 = _mm_set1_epi16(static_cast<short>(wx)), w0 = _mm_set1_epi16(static_cast<short>(256 - wx));
    // Only the low 16 bits of each product are kept. That is enough because the two weights add up
    // to 256, so a lane reaches at most 255 * 256 = 65280. This exceeds the signed range, which is
    // why the widening to 32 bits below interleaves with zero and does not extend the sign.
    __m128i top = _mm_add_epi16(_mm_mullo_epi16(p00, w0), _mm_mullo_epi16(p10, w1));
    __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(p01, w0), _mm_mullo_epi16(p11, w1));
    __m128 t = _mm_cvtepi32_ps(_mm_unpacklo_epi16(top, zero));
    __m128 b = _mm_cvtepi32_ps(_mm_unpacklo_epi16(bottom, zero));
    // The rows are weighted by 256 - wy and wy, and 32768 is half of the final divisor, so the
    // truncation below rounds to nearest. Channel values 100 and 200 with wx = 64 give 100 * 192 +
    // 200 * 64 = 32000. With equal rows that becomes 32000 * 256 + 32768 = 8224768, and dividing
    // by 65536 gives 125.5, stored as 125.
    __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(static_cast<float>(256 - wy))),
                                     _mm_mul_ps(b, _mm_set1_ps(static_cast<float>(wy)))),
                          _mm_set1_ps(32768.0f));
    __m128i out = _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(1.0f / 65536.0f)));
    out = _mm_packs_epi32(out, out);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
}

// Reads one level without any level-of-detail choice, for textures that wrap on power-of-two
// sides. Any TEX other than TEX_NEAREST takes the bilinear branch, so TEX_NONE and TEX_GENERAL
// must not be passed. The caller replaces non-finite coordinates first.
template <int TEX>
__attribute__((always_inline)) inline uint32_t SampleFixed(const TexLevel& l, float u, float v)
{
    if constexpr (TEX == TEX_NEAREST) {
        float fu = ClampCoord(u * static_cast<float>(l.width), 16777216.0f);
        float fv = ClampCoord(v * static_cast<float>(l.height), 16777216.0f);
        // The mask does the wrapping, also below zero, because the floor comes first: with a mask
        // of 7, a coordinate of -0.25 floors to -1 and -1 & 7 is 7. A truncation toward zero would
        // give texel 0 instead.
        int tx = FloorInt(fu) & l.widthMask;
        int ty = FloorInt(fv) & l.heightMask;
        return l.texels[static_cast<size_t>(ty) * l.width + tx];
    } else {
        // Coordinates become fixed point with 8 fraction bits, moved back by half a texel (128) so
        // that the weights are measured between texel centres. For width 8 and u = 0 the value is
        // -128: the shift gives -1, which wraps to texel 7, its neighbour is texel 0, and wx = 128
        // mixes the two equally. The limit of 2^30 keeps the result within an int.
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
    // The conversion rounds by the current rounding mode rather than truncating. Negative lanes,
    // and the minimum that a NaN converts to, fail the greater-than-zero test and become 0, while
    // lanes above 255 are replaced by 255: 300.2 converts to 300 and ends as 255.
    __m128i r = _mm_cvtps_epi32(limited);
    r = _mm_and_si128(r, _mm_cmpgt_epi32(r, _mm_setzero_si128()));
    __m128i big = _mm_cmpgt_epi32(r, _mm_set1_epi32(255));
    return _mm_or_si128(_mm_and_si128(big, _mm_set1_epi32(255)), _mm_andnot_si128(big, r));
}

// Shades the lanes of a quad for which hit is set. The planes are evaluated for four lanes
// together, then each covered pixel goes through depth test, texture, specular, fog, alpha test,
// blend and store. It reads every state choice that is not a template argument from s, so it also
// handles the states the vector version does not. The lod argument is read only when TEX is
// TEX_GENERAL.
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
    // zq is filled only with ZTEST and uq and vq only with a texture, so code added below must
    // read them under the same compile-time conditions.
    alignas(16) float zq[4], uq[4], vq[4], wq[4];
    alignas(16) int rq[4], gq[4], bq[4], aq[4];
    // Colours and texture coordinates are stored in the planes already multiplied by Q, and
    // multiplying by w = 1 / Q undoes that at each pixel. Z is linear on the screen and is used as
    // it comes from its plane.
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
        float pfx = static_cast<float>(x) - t->ox;
        float pfy = static_cast<float>(y) - t->oy;
        uint32_t depth = 0;
        if constexpr (ZTEST) {
            // The test comes before texturing so that hidden pixels cost no texture read. The new
            // depth is kept and written only at the end of the loop body, because the alpha test
            // can still reject the pixel.
            depth = DepthOf(s, zq[i]);
            if (!Compare(s->zFunc, depth, ReadDepth(s, x, y))) {
                continue;
            }
        }
        float w = wq[i];
        // A constantAlpha of 0 or more replaces the interpolated alpha; a negative one means that
        // the plane's value is used.
        int r = rq[i], g = gq[i], b = bq[i], a = s->constantAlpha >= 0 ? s->constantAlpha : aq[i];
        if constexpr (TEX != TEX_NONE) {
            float u = uq[i];
            float v = vq[i];
            uint32_t tc;
            if constexpr (TEX == TEX_GENERAL) {
                tc = SampleTexture(s, u, v, lod);
            } else {
                // Q can be zero or nearly so at a pixel, which makes w and with it u or v infinite
                // or NaN. If either one is not finite both become 0, so the conversion to a texel
                // index stays defined. SampleQuad follows the same rule, which keeps the two paths
                // equal.
                if (!std::isfinite(u) || !std::isfinite(v)) {
                    u = v = 0.0f;
                }
                tc = SampleFixed<TEX>(s->texture->levels[0], u, v);
            }
            int tr = static_cast<int>((tc >> 16) & 255), tg = static_cast<int>((tc >> 8) & 255);
            int tb = static_cast<int>(tc & 255), ta = static_cast<int>(tc >> 24);
            // Here r, g, b and a hold the interpolated colour and are replaced by the textured
            // one. There is no default case, so a mode not listed leaves the interpolated colour
            // as it is.
            switch (s->textureBlend) {
            case D3DTBLEND_DECAL:
            case D3DTBLEND_COPY:
                r = tr, g = tg, b = tb, a = ta;
                break;
            case D3DTBLEND_MODULATE:
                r = Div255(tr * r), g = Div255(tg * g), b = Div255(tb * b);
                // A texture without alpha leaves the interpolated alpha in force, so translucent
                // geometry keeps its own alpha under such a texture.
                a = s->texture->hasAlpha ? ta : a;
                break;
            case D3DTBLEND_DECALALPHA:
                // Texture alpha weights the texel against the interpolated colour, and a itself is
                // left alone. With r = 200, tr = 100 and ta = 51 the sum is 200 * 204 + 100 * 51 =
                // 45900, and Div255 gives 180.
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
        // Specular is added after texturing, so the texel does not darken it, and each sum is held
        // at 255. Its planes are evaluated one pixel at a time, with w as for the other colours,
        // because few states need them.
        if (s->specular) {
            int sr = Clamp255(EvalPlane(p[ATTR_SR], pfx, pfy) * w);
            int sg = Clamp255(EvalPlane(p[ATTR_SG], pfx, pfy) * w);
            int sb = Clamp255(EvalPlane(p[ATTR_SB], pfx, pfy) * w);
            r = r + sr > 255 ? 255 : r + sr;
            g = g + sg > 255 ? 255 : g + sg;
            b = b + sb > 255 ? 255 : b + sb;
        }
        if (s->fog) {
            // A factor of 255 keeps the pixel's colour and 0 gives the pure fog colour. Fog
            // follows specular, so highlights fade with distance too, and alpha is not touched.
            int f = Clamp255(EvalPlane(p[ATTR_F], pfx, pfy) * w), nf = 255 - f;
            r = Div255(r * f + static_cast<int>((s->fogColour >> 16) & 255) * nf);
            g = Div255(g * f + static_cast<int>((s->fogColour >> 8) & 255) * nf);
            b = Div255(b * f + static_cast<int>(s->fogColour & 255) * nf);
        }
        // The alpha compared is the one left by the texture stage. A rejected pixel skips both the
        // colour store and the depth write, so whatever lies behind it can still be drawn later.
        if (s->alphaTest && !Compare(s->alphaFunc, static_cast<uint32_t>(a), static_cast<uint32_t>(s->alphaRef))) {
            continue;
        }
        uint8_t* row = s->colour + static_cast<size_t>(y) * s->pitch;
        if constexpr (OUT == OUT_565) {
            uint16_t old;
            std::memcpy(&old, row + 2 * x, 2);
            if constexpr (BLEND == BLEND_SRCALPHA) {
                int dr = (old >> 11) & 31, dg = (old >> 5) & 63, db = old & 31;
                // The 5- and 6-bit channels are widened by repeating their top bits below, so that
                // the full range is reached: 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 =
                // 132. A plain shift would leave white at 248 and darken the target with each
                // blend.
                dr = (dr << 3) | (dr >> 2), dg = (dg << 2) | (dg >> 4), db = (db << 3) | (db >> 2);
                int na = 255 - a;
                // Each sum is at most 255: Div255(x a) + Div255(y (255 - a)) never exceeds it.
                r = Div255(r * a) + Div255(dr * na);
                g = Div255(g * a) + Div255(dg * na);
                b = Div255(b * a) + Div255(db * na);
                r = r > 255 ? 255 : r, g = g > 255 ? 255 : g, b = b > 255 ? 255 : b;
            } else if constexpr (BLEND == BLEND_GENERAL) {
                // The other blend modes work on a packed pixel, alpha in the top byte, and may
                // need any channel of source and destination. Alpha is dropped from the result
                // because a 5-6-5 word has no room for it.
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
            // On targets other than 5-6-5, source-alpha blending goes through Blend as well; BLEND
            // only decides whether the target has to be read at all.
            if constexpr (BLEND != BLEND_OFF) {
                argb = Blend(s, argb, ReadTargetPixel(s, x, y));
            }
            if constexpr (OUT == OUT_XRGB) {
                uint32_t v = argb | 0xFF000000u;
                std::memcpy(row + 4 * x, &v, 4);
            } else {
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
    // Two neighbouring bits are taken from each of two mask rows. For a quad two columns and two
    // rows into its block the shifts are 18 and 26, so mask bits 18 and 19 become bits 0 and 1,
    // and bits 26 and 27 become bits 2 and 3. The quad must lie inside the block on even offsets,
    // which keeps the largest shift at 62.
    return static_cast<int>((mask >> ((qy - by) * 8 + (qx - bx))) & 3) | static_cast<int>(((mask >> ((qy - by + 1) * 8 + (qx - bx))) & 3) << 2);
}

// Walks the 16 quads of an 8 x 8 block, row by row, and passes those with at least one covered
// pixel to ShadeQuad. The template arguments are handed through unchanged, so the choices among
// them are made once per block function and not per pixel.
template <int OUT, int TEX, int BLEND, bool ZTEST>
void BlockLoop(const RasterTri* t, int bx, int by, uint64_t mask)
{
    const DrawState* s = t->state;
    for (int qy = by; qy < by + 8; qy += 2) {
        for (int qx = bx; qx < bx + 8; qx += 2) {
            int bits = QuadBits(mask, bx, by, qx, qy);
            if (!bits) {
                continue;
            }
            bool hit[4] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
            float lod = NO_LOD;
            // The level of detail comes from how u and v change from the quad's first pixel to its
            // right and lower neighbours. All three are evaluated even when the mask does not
            // cover them, since the planes are defined outside the triangle too. One value serves
            // the whole quad.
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

// The one signature shared by all instances of BlockLoop and VectorBlockLoop, which lets the
// functions below return an instance chosen at run time.
typedef void (*BlockFunction)(const RasterTri*, int, int, uint64_t);

// The last step of the selection for BlockLoop. Each Pick function turns one run-time value into a
// template argument and passes the rest on, so a new value needs a case here and in the matching
// PickOne function.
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
    // Every blend other than none and source alpha shares the general code, which reads the actual
    // mode from the state for each pixel.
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
    // Division by 255 rounded to nearest without a divide, for products up to 255 * 255. For 65025
    // the steps are 65153, then 65153 + 254 = 65407, and the shift gives 255. An input of 127
    // gives 0 and 128 gives 1.
    __m128i t = _mm_add_epi32(x, _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
}

// The 16-bit multiply stands in for a 32-bit one, which SSE2 lacks. The upper half of each lane
// must be zero in both operands, or the upper half of the result would not be.
inline __m128i MulQuad(__m128i a, __m128i b)
{
    return _mm_mullo_epi16(a, b);  // both below 256, so the product fits each lane's low half
}

// Takes a where the mask lane is all ones and b where it is zero. Masks must come from
// comparisons, since a partly set lane would mix the bits of both.
inline __m128i SelectQuad(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Compare of unsigned 32-bit lanes by the depth function.
inline __m128i DepthPass(DWORD func, __m128i a, __m128i b)
{
    // SSE2 compares only signed integers, so the top bit of both operands is flipped to keep
    // unsigned order. Without it 0xFFFFFFFF would count as -1 and be less than 1; flipped, the two
    // become 0x7FFFFFFF and 0x80000001, and the order is right. Equality needs no flip.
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
        return _mm_andnot_si128(eq, _mm_set1_epi32(-1));
    case D3DCMP_GREATEREQUAL:
        return _mm_or_si128(gt, eq);
    // D3DCMP_ALWAYS and any unknown value pass every lane.
    default:
        return _mm_set1_epi32(-1);
    }
}

// floor of four lanes, as FloorInt.
inline __m128i FloorQuad(__m128 f)
{
    // The conversion truncates toward zero, which is one too high for negative fractions. The
    // comparison mask is -1 in just those lanes and is added: -1.25 truncates to -1, -1 is greater
    // than -1.25, and the result is -2. Inputs must already fit 32 bits, which ClampQuad ensures.
    __m128i i = _mm_cvttps_epi32(f);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), f)));
}

// The order of operands matters: the maximum returns its second operand when a lane is NaN, so
// such a lane becomes -limit and not an undefined index.
inline __m128 ClampQuad(__m128 f, float limit)
{
    return _mm_min_ps(_mm_max_ps(f, _mm_set1_ps(-limit)), _mm_set1_ps(limit));
}

// All four lanes are read, including those of pixels that are not covered, so every index must lie
// within the level. The callers guarantee this by masking the coordinates before adding them up.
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
    // A finite number minus itself is 0, while infinity or NaN gives NaN, which equals nothing.
    // The mask is thus set only where both u and v are finite, and the AND turns the others into
    // 0.
    __m128 finite = _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(u, u), zero), _mm_cmpeq_ps(_mm_sub_ps(v, v), zero));
    u = _mm_and_ps(u, finite);
    v = _mm_and_ps(v, finite);
    // The row offset ty * width becomes a shift, as SSE2 has no full 32-bit multiply: width 64
    // gives a shift of 6. This holds only for a power-of-two width, and a width of zero would
    // leave the count undefined.
    __m128i shift = _mm_cvtsi32_si128(__builtin_ctz(static_cast<unsigned>(l.width)));
    __m128i wmask = _mm_set1_epi32(l.widthMask), hmask = _mm_set1_epi32(l.heightMask);
    if constexpr (TEX == TEX_NEAREST) {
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
        __m128i x1 = _mm_and_si128(_mm_add_epi32(x0, one), wmask), y1 = _mm_and_si128(_mm_add_epi32(y0, one), hmask);
        x0 = _mm_and_si128(x0, wmask);
        // From here y0 is a row offset and no longer a row number, so y1 has to be derived from it
        // before this line.
        y0 = _mm_sll_epi32(_mm_and_si128(y0, hmask), shift);
        y1 = _mm_sll_epi32(y1, shift);
        __m128i c00 = Gather(l.texels, _mm_add_epi32(y0, x0)), c10 = Gather(l.texels, _mm_add_epi32(y0, x1));
        __m128i c01 = Gather(l.texels, _mm_add_epi32(y1, x0)), c11 = Gather(l.texels, _mm_add_epi32(y1, x1));
        __m128i wx = _mm_and_si128(iu, byte);
        __m128 wy = _mm_cvtepi32_ps(_mm_and_si128(iv, byte));
        // Weights per pixel spread over its four channels in 16-bit lanes.
        __m128i w16 = _mm_packs_epi32(wx, wx);
        // Two rounds of duplication turn the weights w0 w1 w2 w3 into w0 four times followed by w1
        // four times in wxLo, and likewise w2 and w3 in wxHi. This matches the unpacked texels,
        // where pixels 0 and 1 share the low register and pixels 2 and 3 the high one.
        w16 = _mm_unpacklo_epi16(w16, w16);
        __m128i wxLo = _mm_unpacklo_epi32(w16, w16), wxHi = _mm_unpackhi_epi32(w16, w16);
        __m128i full = _mm_set1_epi16(256);
        __m128i nxLo = _mm_sub_epi16(full, wxLo), nxHi = _mm_sub_epi16(full, wxHi);
        const __m128i z = _mm_setzero_si128();
        // The horizontal blend for two pixels at a time, with the bounds of BilinearSse: each lane
        // is at most 65280 and must be read as unsigned afterwards.
        __m128i topLo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c00, z), nxLo), _mm_mullo_epi16(_mm_unpacklo_epi8(c10, z), wxLo));
        __m128i topHi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c00, z), nxHi), _mm_mullo_epi16(_mm_unpackhi_epi8(c10, z), wxHi));
        __m128i botLo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c01, z), nxLo), _mm_mullo_epi16(_mm_unpacklo_epi8(c11, z), wxLo));
        __m128i botHi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c01, z), nxHi), _mm_mullo_epi16(_mm_unpackhi_epi8(c11, z), wxHi));
        const __m128 w256 = _mm_set1_ps(256.0f), half = _mm_set1_ps(32768.0f), scale = _mm_set1_ps(1.0f / 65536.0f);
        // The vertical blend of one pixel, its four channels in float lanes. The y argument holds
        // that pixel's weight in all lanes, hence the four shuffles below that spread one lane of
        // wy each.
        auto pixel = [&](__m128i top, __m128i bottom, __m128 y) {
            __m128 t = _mm_cvtepi32_ps(top), b = _mm_cvtepi32_ps(bottom);
            __m128 v2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, _mm_sub_ps(w256, y)), _mm_mul_ps(b, y)), half);
            return _mm_cvttps_epi32(_mm_mul_ps(v2, scale));
        };
        __m128i p0 = pixel(_mm_unpacklo_epi16(topLo, z), _mm_unpacklo_epi16(botLo, z), _mm_shuffle_ps(wy, wy, 0x00));
        __m128i p1 = pixel(_mm_unpackhi_epi16(topLo, z), _mm_unpackhi_epi16(botLo, z), _mm_shuffle_ps(wy, wy, 0x55));
        __m128i p2 = pixel(_mm_unpacklo_epi16(topHi, z), _mm_unpacklo_epi16(botHi, z), _mm_shuffle_ps(wy, wy, 0xAA));
        __m128i p3 = pixel(_mm_unpackhi_epi16(topHi, z), _mm_unpackhi_epi16(botHi, z), _mm_shuffle_ps(wy, wy, 0xFF));
        // The packing puts the pixels back in lane order. Each channel is already within 0 to 255,
        // so the saturation changes nothing.
        return _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
    }
}

// QuantizeFormula of four lanes (the products by multiply-add of 16-bit halves, the upper ones
// zero): the numerators stay below 2^20, a gap of 1 / 8160 separates a
// quotient from the next integer, and the division rounds correctly, so the floors agree.
inline __m128i QuantizeQuad(__m128i c, int maxValue, bool dither, __m128i thresholds)
{
    // Both branches compute a floored quotient. Without dithering the added 127 rounds to nearest:
    // for a maximum of 31, c = 4 gives (124 + 127) / 255, which is 0, and c = 5 gives (155 + 127)
    // / 255, which is 1. With dithering the threshold takes its place: c = 4 gives 3968, which a
    // pattern entry of 7 lifts to 7793, still below 8160 and so 0, while an entry of 8 lifts it to
    // 8303 and gives 1.
    __m128 n, d;
    if (dither) {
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
        // The pattern is indexed by the position on the surface, not in the quad or block, so it
        // continues without a seam across blocks and triangles. A pattern entry e adds (2e + 1) /
        // 32 of an output step, written here over the common divisor 8160.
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

// Shades a whole quad without a per-pixel loop until the stores. Hit holds all ones or zero per
// lane. ZB is 0 for no depth test, 16 for 16-bit depth, and otherwise depth is read as 32-bit
// words. Both rows and both columns are read from the surfaces whatever hit says, so the quad must
// lie entirely inside them; VectorBlockLoop checks this.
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
    // Starts as coverage and is narrowed by the depth test. Lanes outside it are still computed,
    // and the stores at the end drop them.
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
            // Clamping by comparison sends NaN to 0, because NaN fails the first test and its lane
            // is masked out. A depth of 0.5 then becomes 32767.5 + 0.5 = 32768, and 1 becomes
            // 65535.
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
                // For c = 0.5 the product is 2147483647.5 and y is -0.5. Truncation gives 0, which
                // is above y, so the adjustment makes it -1, and flipping the top bit yields
                // 2147483647, the value an unsigned truncation would give. Float precision would
                // not do here, hence the doubles.
                __m128d y = _mm_sub_pd(_mm_mul_pd(v, scale), offset);
                __m128i t = _mm_cvttpd_epi32(y);
                __m128d back = _mm_cvtepi32_pd(t);
                __m128i adjust = _mm_castpd_si128(_mm_cmpgt_pd(back, y));
                // The comparison mask is 64-bit per lane; its low halves line up with t's lanes.
                adjust = _mm_shuffle_epi32(adjust, _MM_SHUFFLE(3, 3, 2, 0));
                return _mm_xor_si128(_mm_add_epi32(t, adjust), _mm_set1_epi32(static_cast<int>(0x80000000u)));
            };
            __m128i lo = convert(_mm_cvtps_pd(c));
            // Lanes 2 and 3 are moved down, as the widening to double reads only the low two. Each
            // convert result is likewise valid only in its low two lanes, which are the ones
            // joined below.
            __m128i hi = convert(_mm_cvtps_pd(_mm_movehl_ps(c, c)));
            _mm_store_si128(reinterpret_cast<__m128i*>(depth), _mm_unpacklo_epi64(lo, hi));
            uint32_t z00, z10, z01, z11;
            std::memcpy(&z00, zrow0 + 4 * qx, 4);
            std::memcpy(&z10, zrow0 + 4 * qx + 4, 4);
            std::memcpy(&z01, zrow1 + 4 * qx, 4);
            std::memcpy(&z11, zrow1 + 4 * qx + 4, 4);
            stored = _mm_setr_epi32(static_cast<int>(z00), static_cast<int>(z10), static_cast<int>(z01), static_cast<int>(z11));
        }
        pass = _mm_and_si128(pass, DepthPass(s->zFunc, _mm_load_si128(reinterpret_cast<const __m128i*>(depth)), stored));
        // When no lane is left the divide, the colour planes and the texture reads are all
        // skipped. The test has to come before any store, since a failed pixel may change neither
        // colour nor depth.
        if (_mm_movemask_epi8(pass) == 0) {
            return;
        }
    }
    __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), EvalQuad(p[ATTR_Q], fx, fy));
    __m128i r = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_R], fx, fy), w));
    __m128i g = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_G], fx, fy), w));
    __m128i b = Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_B], fx, fy), w));
    __m128i a = s->constantAlpha >= 0 ? _mm_set1_epi32(s->constantAlpha) : Clamp255Quad(_mm_mul_ps(EvalQuad(p[ATTR_A], fx, fy), w));
    if constexpr (TEX != TEX_NONE) {
        __m128i tc = SampleQuad<TEX>(s->texture->levels[0], _mm_mul_ps(EvalQuad(p[ATTR_U], fx, fy), w),
                                     _mm_mul_ps(EvalQuad(p[ATTR_V], fx, fy), w));
        const __m128i byte = _mm_set1_epi32(255);
        __m128i tr = _mm_and_si128(_mm_srli_epi32(tc, 16), byte), tg = _mm_and_si128(_mm_srli_epi32(tc, 8), byte);
        __m128i tb = _mm_and_si128(tc, byte), ta = _mm_srli_epi32(tc, 24);
        // Only modulation has its own cases; every other mode is drawn as decal. States with the
        // decal-alpha or mask modes must therefore be sent to ShadeQuad instead.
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
    // pq is filled in both target branches and read again by the depth write, so a new target
    // branch has to store pass there too.
    alignas(16) int aq[4], pq[4];
    if constexpr (OUT == OUT_565) {
        uint8_t* row0 = s->colour + static_cast<size_t>(qy) * s->pitch;
        uint8_t* row1 = row0 + s->pitch;
        if constexpr (BLEND == BLEND_SRCALPHA) {
            uint16_t d00, d10, d01, d11;
            std::memcpy(&d00, row0 + 2 * qx, 2);
            std::memcpy(&d10, row0 + 2 * qx + 2, 2);
            std::memcpy(&d01, row1 + 2 * qx, 2);
            std::memcpy(&d11, row1 + 2 * qx + 2, 2);
            // The 16-bit words are zero-extended into 32-bit lanes, so the shifts and masks for
            // the three channels work as in the scalar code.
            __m128i d = _mm_setr_epi32(d00, d10, d01, d11);
            __m128i dr = _mm_and_si128(_mm_srli_epi32(d, 11), _mm_set1_epi32(31));
            __m128i dg = _mm_and_si128(_mm_srli_epi32(d, 5), _mm_set1_epi32(63));
            __m128i db = _mm_and_si128(d, _mm_set1_epi32(31));
            dr = _mm_or_si128(_mm_slli_epi32(dr, 3), _mm_srli_epi32(dr, 2));
            dg = _mm_or_si128(_mm_slli_epi32(dg, 2), _mm_srli_epi32(dg, 4));
            db = _mm_or_si128(_mm_slli_epi32(db, 3), _mm_srli_epi32(db, 2));
            __m128i na = _mm_sub_epi32(_mm_set1_epi32(255), a);
            r = _mm_add_epi32(Div255Quad(MulQuad(r, a)), Div255Quad(MulQuad(dr, na)));
            g = _mm_add_epi32(Div255Quad(MulQuad(g, a)), Div255Quad(MulQuad(dg, na)));
            b = _mm_add_epi32(Div255Quad(MulQuad(b, a)), Div255Quad(MulQuad(db, na)));
            // Complementary weights keep each sum within 255; the bound keeps table reads safe.
            const __m128i top = _mm_set1_epi32(255);
            r = SelectQuad(_mm_cmpgt_epi32(r, top), top, r);
            g = SelectQuad(_mm_cmpgt_epi32(g, top), top, g);
            b = SelectQuad(_mm_cmpgt_epi32(b, top), top, b);
        }
        __m128i v = QuantizeQuad565(r, g, b, s->dither, qx, qy);
        alignas(16) int vq[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(vq), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(pq), pass);
        // Pixels are stored one by one, because writing the whole quad would put values into
        // pixels that belong to another triangle or failed the depth test.
        for (int i = 0; i < 4; i++) {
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
            // Div255Quad never falls as its argument grows, so each sum is at most a + (255 - a) =
            // 255 and cannot spill into the next channel when packed. With r = 200, a = 128 and dr
            // = 50 the parts are 100 and 25, which give 125.
            r = _mm_add_epi32(Div255Quad(MulQuad(r, a)), Div255Quad(MulQuad(dr, na)));
            g = _mm_add_epi32(Div255Quad(MulQuad(g, a)), Div255Quad(MulQuad(dg, na)));
            b = _mm_add_epi32(Div255Quad(MulQuad(b, a)), Div255Quad(MulQuad(db, na)));
            // The destination of an x-8-8-8 target reads as alpha 255.
            a = _mm_add_epi32(Div255Quad(MulQuad(a, a)), Div255Quad(MulQuad(byte, na)));
        }
        __m128i argb = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a, 24), _mm_slli_epi32(r, 16)),
                                    _mm_or_si128(_mm_slli_epi32(g, 8), b));
        argb = _mm_or_si128(argb, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        _mm_store_si128(reinterpret_cast<__m128i*>(aq), argb);
        _mm_store_si128(reinterpret_cast<__m128i*>(pq), pass);
        for (int i = 0; i < 4; i++) {
            if (pq[i]) {
                std::memcpy((i < 2 ? row0 : row1) + 4 * (qx + (i & 1)), &aq[i], 4);
            }
        }
    }
    // This path has no alpha test, so a pixel that passed the depth test is certain to be drawn
    // and the same mask serves for the depth write. With zWrite off the test still applies and the
    // buffer is left alone.
    if constexpr (ZB != 0) {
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

// The counterpart of BlockLoop for the four-lane code, with the same block and mask layout. Both
// kinds of quad shading give equal pixels, so switching between them at the surface's edge leaves
// no visible seam.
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
                // Each lane keeps its own bit and is compared with it, which widens a bit to a
                // full lane mask. For bits = 5 the AND gives 1, 0, 4, 0, so lanes 0 and 2 become
                // all ones.
                __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), _mm_setr_epi32(1, 2, 4, 8)),
                                              _mm_setr_epi32(1, 2, 4, 8));
                ShadeQuadVector<OUT, TEX, BLEND, ZB>(t, s, qx, qy, hit);
            }
        }
    }
}


// Shades a single quad outside a block walk. The low four bits of bits use the order QuadBits
// produces, and the level of detail is found just as in BlockLoop, so a quad looks the same
// whichever way it arrives.
template <int OUT, int TEX, int BLEND, bool ZTEST>
void OneQuad(const RasterTri* t, int qx, int qy, int bits)
{
    bool hit[4] = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    float lod = NO_LOD;
    if constexpr (TEX == TEX_GENERAL) {
        float u[3], v[3];
        EvalUV(t, qx, qy, &u[0], &v[0]);
        EvalUV(t, qx + 1, qy, &u[1], &v[1]);
        EvalUV(t, qx, qy + 1, &u[2], &v[2]);
        lod = QuadLod(t->state, u, v);
    }
    ShadeQuad<OUT, TEX, BLEND, ZTEST>(t, t->state, qx, qy, hit, lod);
}

// Follows PickBlend and PickZ for OneQuad. The two selections must map their values alike, or
// single quads would differ from the blocks beside them.
template <int OUT, int TEX>
QuadFunction PickOneBlend(int blend, bool z)
{
    switch (blend) {
    case BLEND_OFF:
        return z ? OneQuad<OUT, TEX, BLEND_OFF, true> : OneQuad<OUT, TEX, BLEND_OFF, false>;
    case BLEND_SRCALPHA:
        return z ? OneQuad<OUT, TEX, BLEND_SRCALPHA, true> : OneQuad<OUT, TEX, BLEND_SRCALPHA, false>;
    default:
        return z ? OneQuad<OUT, TEX, BLEND_GENERAL, true> : OneQuad<OUT, TEX, BLEND_GENERAL, false>;
    }
}

template <int OUT>
QuadFunction PickOneTexture(int tex, int blend, bool z)
{
    switch (tex) {
    case TEX_NONE:
        return PickOneBlend<OUT, TEX_NONE>(blend, z);
    case TEX_NEAREST:
        return PickOneBlend<OUT, TEX_NEAREST>(blend, z);
    case TEX_LINEAR:
        return PickOneBlend<OUT, TEX_LINEAR>(blend, z);
    default:
        return PickOneBlend<OUT, TEX_GENERAL>(blend, z);
    }
}

// A zb other than 0 or 16 selects the loop with four-byte depth words.
template <int OUT, int TEX, int BLEND>
BlockFunction PickFourZ(int zb)
{
    return zb == 0 ? VectorBlockLoop<OUT, TEX, BLEND, 0> : zb == 16 ? VectorBlockLoop<OUT, TEX, BLEND, 16>
                                                                    : VectorBlockLoop<OUT, TEX, BLEND, 32>;
}

// Any blend but BLEND_OFF is taken as source alpha, so BLEND_GENERAL must be kept away from this
// selection.
template <int OUT, int TEX>
BlockFunction PickFourBlend(int blend, int zb)
{
    return blend == BLEND_OFF ? PickFourZ<OUT, TEX, BLEND_OFF>(zb) : PickFourZ<OUT, TEX, BLEND_SRCALPHA>(zb);
}

template <int OUT>
BlockFunction PickFour(int tex, int blend, int zb)
{
    switch (tex) {
    case TEX_NONE:
        return PickFourBlend<OUT, TEX_NONE>(blend, zb);
    case TEX_NEAREST:
        return PickFourBlend<OUT, TEX_NEAREST>(blend, zb);
    // Everything that is neither untextured nor nearest is sampled as wrapping bilinear from level
    // 0; there is no general sampler among the four-lane loops.
    default:
        return PickFourBlend<OUT, TEX_LINEAR>(blend, zb);
    }
}

}  // namespace

// Clears the part of the command's rectangle that lies inside rect, so one command can be carried
// out piece by piece over separate rectangles. Right and bottom are exclusive. Depth and colour
// are cleared independently, and colour comes either from one value or from a stretched
// background.
void ExecuteClearFast(const ClearCommand* c, PixelRect rect)
{
    const DrawState* s = c->state;
    int left = c->rect.left > rect.left ? c->rect.left : rect.left;
    int top = c->rect.top > rect.top ? c->rect.top : rect.top;
    int right = c->rect.right < rect.right ? c->rect.right : rect.right;
    int bottom = c->rect.bottom < rect.bottom ? c->rect.bottom : rect.bottom;
    // Besides saving work, this guarantees at least one pixel below, where the plain fill stores
    // the first pixel without a further check.
    if (left >= right || top >= bottom) {
        return;
    }
    if (c->depth) {
        const uint32_t far = FarDepth(s->depthBits);
        const int bytes = s->depthBits == 16 ? 2 : 4;
        const __m128i fill = bytes == 2 ? _mm_set1_epi16(static_cast<short>(far)) : _mm_set1_epi32(static_cast<int>(far));
        for (int y = top; y < bottom; y++) {
            uint8_t* p = s->depth + static_cast<size_t>(y) * s->depthPitch + static_cast<size_t>(left) * bytes;
            uint8_t* end = p + static_cast<size_t>(right - left) * bytes;
            // Whole 16-byte steps use unaligned stores, since a row may begin at any pixel, and
            // the rest follows one value at a time. Eleven 16-bit depths are 22 bytes: one wide
            // store and three single ones.
            for (; p + 16 <= end; p += 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), fill);
            }
            for (; p < end; p += bytes) {
                // For 16-bit depth only the first two bytes of far are copied, which are its low
                // half on a little-endian machine.
                std::memcpy(p, &far, bytes);
            }
        }
    }
    if (!c->target) {
        return;
    }
    const int bytes = s->kind == TARGET_PAL8 ? 1 : s->kind == TARGET_RGB565 ? 2 : s->kind == TARGET_RGB888 ? 3 : 4;
    const size_t rowBytes = static_cast<size_t>(right - left) * bytes;
    uint8_t* first = s->colour + static_cast<size_t>(top) * s->pitch + static_cast<size_t>(left) * bytes;
    if (!c->background) {
        // Without dithering a colour is the same bytes at every pixel: stored once, copied on.
        StorePixel(s, left, top, c->colour, false);
        for (int x = 1; x < right - left; x++) {
            std::memcpy(first + static_cast<size_t>(x) * bytes, first, bytes);
        }
        // Whole rows are copied from the finished first row, so the conversion to the target
        // format happens once for the entire rectangle.
        for (int y = top + 1; y < bottom; y++) {
            std::memcpy(first + static_cast<size_t>(y - top) * s->pitch, first, rowBytes);
        }
        return;
    }
    // The background stretched over the viewport: texel column ((x - viewX) 2 + 1) width /
    // (2 viewWidth), its quotient and remainder carried from pixel to pixel, found once for the
    // rectangle's columns (in runs of COLUMNS); a row that reads the texel row of the one above it
    // is a copy of it.
    constexpr int COLUMNS = 256;
    const TexLevel& l = c->background->levels[0];
    // Doubling both sides lets the half-pixel offset of the pixel centre stay an integer, and 64
    // bits keep the products from overflowing. The view's width and height must not be zero, as
    // both are divided by.
    const int64_t divisor = 2 * static_cast<int64_t>(c->viewWidth), step = 2 * static_cast<int64_t>(l.width);
    const bool words = s->kind == TARGET_XRGB8888 || s->kind == TARGET_ARGB8888;
    // An x-8-8-8 target gets its top byte forced to 255, while an a-8-8-8-8 target keeps the alpha
    // of the texel.
    const uint32_t opaque = s->kind == TARGET_XRGB8888 ? 0xFF000000u : 0u;
    for (int x0 = left; x0 < right; x0 += COLUMNS) {
        const int x1 = x0 + COLUMNS < right ? x0 + COLUMNS : right;
        int column[COLUMNS];
        // Each run computes its start afresh, so it does not depend on the run before. For a
        // 256-wide texture over a 640-wide view, divisor is 1280 and step 512: the remainders go
        // 256, 768, 1280, and the third carries over, so pixel 2 is the first to read texel 1.
        const int64_t start = (static_cast<int64_t>(x0 - c->viewX) * 2 + 1) * l.width;
        int64_t quotient = start / divisor, remainder = start % divisor;
        for (int x = x0; x < x1; x++) {
            // Pixels left of the view or past its right side take the nearest edge texel and do
            // not wrap.
            column[x - x0] = quotient < 0 ? 0 : quotient >= l.width ? l.width - 1 : static_cast<int>(quotient);
            quotient += step / divisor;
            remainder += step % divisor;
            // One subtraction is enough, because the remainder and the amount added are each below
            // divisor.
            if (remainder >= divisor) {
                remainder -= divisor;
                quotient++;
            }
        }
        // No clamped row equals -1, so the first row of each run is always built from the texture.
        // The reset per run is needed because a copy covers only that run's columns.
        int lastTy = -1;
        for (int y = top; y < bottom; y++) {
            int ty = static_cast<int>((static_cast<int64_t>(y - c->viewY) * 2 + 1) * l.height / (2 * c->viewHeight));
            ty = ty < 0 ? 0 : ty >= l.height ? l.height - 1 : ty;
            uint8_t* row = s->colour + static_cast<size_t>(y) * s->pitch;
            if (ty == lastTy) {
                // The row above was filled earlier in this run from the same texel row. The copy
                // is exact only because the background is stored without dithering, which would
                // make rows differ.
                std::memcpy(row + static_cast<size_t>(x0) * bytes, row - s->pitch + static_cast<size_t>(x0) * bytes,
                            static_cast<size_t>(x1 - x0) * bytes);
                continue;
            }
            lastTy = ty;
            const uint32_t* texels = l.texels + static_cast<size_t>(ty) * l.width;
            if (words) {
                for (int x = x0; x < x1; x++) {
                    uint32_t colour = texels[column[x - x0]] | opaque;
                    std::memcpy(row + 4 * static_cast<size_t>(x), &colour, 4);
                }
            } else {
                // Other formats are converted texel by texel through StorePixel, which is why
                // reusing equal rows pays off most here.
                for (int x = x0; x < x1; x++) {
                    StorePixel(s, x, y, texels[column[x - x0]], false);
                }
            }
        }
    }
}

BlockFunction PickQuadLoop(int out, int tex, int blend, bool z)
{
    // Mipmapped textures share the general sampler, the only one that is given a level of detail.
    // Any out value besides 5-6-5 and x-8-8-8 is stored through StorePixel.
    tex = tex == TEX_MIP ? TEX_GENERAL : tex;
    switch (out) {
    case OUT_565:
        return PickTexture<OUT_565>(tex, blend, z);
    case OUT_XRGB:
        return PickTexture<OUT_XRGB>(tex, blend, z);
    default:
        return PickTexture<OUT_GENERAL>(tex, blend, z);
    }
}

QuadFunction PickOneQuad(int out, int tex, int blend, bool z)
{
    // The same folding as in PickQuadLoop, so that both return code with identical results for a
    // given state.
    tex = tex == TEX_MIP ? TEX_GENERAL : tex;
    switch (out) {
    case OUT_565:
        return PickOneTexture<OUT_565>(tex, blend, z);
    case OUT_XRGB:
        return PickOneTexture<OUT_XRGB>(tex, blend, z);
    default:
        return PickOneTexture<OUT_GENERAL>(tex, blend, z);
    }
}

// Nothing is rejected here: an unsupported combination silently gets the nearest four-lane loop.
// The caller must first make sure that the target is 5-6-5 or x-8-8-8, that the texture and blend
// have a loop of their own, and that fog, specular and alpha test are off, because these loops
// never look at those three.
BlockFunction PickFourLaneLoop(int out, int tex, int blend, int zb)
{
    return out == OUT_565 ? PickFour<OUT_565>(tex, blend, zb) : PickFour<OUT_XRGB>(tex, blend, zb);
}
