// Dispatch: the one switch that decides the vector width, the choice of loops for a state, and
// the fast walk that hands a triangle to them: 8 x 8 pixel blocks rejected or accepted whole from
// the edge functions at their corners, and passed over where the z-buffer holds only nearer
// depths; blocks on an edge get a coverage mask from the edge functions evaluated on all 64
// pixels with vectors. The state's loop then shades the covered pixels. It visits the same pixels
// with the same values as the reference walk, so the pictures are identical.
#include "platform/d3d/raster.h"

#include <cmath>
#include <emmintrin.h>

namespace {

constexpr int BLOCK = 8;

// Eight lanes where the processor has them, unless SetWideVectors(false) holds them back (the
// tests compare both with the reference).
const bool HAVE_AVX2 = ProcessorHasAvx2();
bool wideAllowed = true;

// The bits of the pixels of rect in the mask of the block at (bx, by).
uint64_t RectMask(PixelRect r, int bx, int by)
{
    int x0 = r.left - bx, x1 = r.right - bx, y0 = r.top - by, y1 = r.bottom - by;
    uint64_t row = ((1ull << (x1 - x0)) - 1) << x0;
    uint64_t mask = 0;
    for (int y = y0; y < y1; y++) {
        mask |= row << (8 * y);
    }
    return mask;
}

}  // namespace

uint64_t BlockCoveragePlain(const RasterTri* t, int bx, int by, int rows)
{
    uint64_t mask = 0;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < BLOCK; x++) {
            bool in = true;
            for (int e = 0; e < 3; e++) {
                in &= t->edgeA[e] * (bx + x) + t->edgeB[e] * (by + y) + t->edgeC[e] >= 0;
            }
            mask |= static_cast<uint64_t>(in) << (y * 8 + x);
        }
    }
    return mask;
}

// A pixel is outside when any edge value is negative: the sign bits of the three values ORed.
uint64_t BlockCoverageSse2(const RasterTri* t, int bx, int by, int rows)
{
    __m128i row[3][4], step[3];
    for (int e = 0; e < 3; e++) {
        int64_t a = t->edgeA[e];
        int64_t base = a * bx + t->edgeB[e] * by + t->edgeC[e];
        for (int k = 0; k < 4; k++) {
            row[e][k] = _mm_set_epi64x(base + a * (2 * k + 1), base + a * (2 * k));
        }
        step[e] = _mm_set1_epi64x(t->edgeB[e]);
    }
    uint64_t mask = 0;
    for (int y = 0; y < rows; y++) {
        uint32_t outside = 0;
        for (int k = 0; k < 4; k++) {
            __m128i any = _mm_or_si128(_mm_or_si128(row[0][k], row[1][k]), row[2][k]);
            outside |= static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(any))) << (2 * k);
        }
        mask |= static_cast<uint64_t>(~outside & 0xFF) << (8 * y);
        for (int e = 0; e < 3; e++) {
            for (int k = 0; k < 4; k++) {
                row[e][k] = _mm_add_epi64(row[e][k], step[e]);
            }
        }
    }
    return mask;
}

uint32_t BlockDepthMaxPlain(const DrawState* s, PixelRect r)
{
    uint32_t most = 0;
    for (int y = r.top; y < r.bottom; y++) {
        for (int x = r.left; x < r.right; x++) {
            uint32_t v = ReadDepth(s, x, y);
            most = v > most ? v : most;
        }
    }
    return most;
}

// The block's eight columns read whole (they lie inside its tile), those outside rect taken as
// 0; the unsigned comparisons SSE2 lacks made signed by flipping the top bit. The last block of a
// row of the surface that ends inside it is read pixel by pixel.
uint32_t BlockDepthMaxSse2(const DrawState* s, PixelRect r)
{
    const int bx = r.left & ~(BLOCK - 1);
    if (bx + BLOCK > s->width) {
        return BlockDepthMaxPlain(s, r);
    }
    const uint8_t* row = s->depth + static_cast<size_t>(r.top) * s->depthPitch;
    if (s->depthBits == 16) {
        const __m128i column = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i keep = _mm_and_si128(_mm_cmpgt_epi16(column, _mm_set1_epi16(static_cast<short>(r.left - bx - 1))),
                                           _mm_cmplt_epi16(column, _mm_set1_epi16(static_cast<short>(r.right - bx))));
        const __m128i flip = _mm_set1_epi16(-32768);
        __m128i most = flip;
        for (int y = r.top; y < r.bottom; y++, row += s->depthPitch) {
            __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * bx)), keep);
            most = _mm_max_epi16(most, _mm_xor_si128(v, flip));
        }
        most = _mm_max_epi16(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(1, 0, 3, 2)));
        most = _mm_max_epi16(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(2, 3, 0, 1)));
        most = _mm_max_epi16(most, _mm_shufflelo_epi16(most, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint16_t>(_mm_cvtsi128_si32(most) ^ 0x8000);
    }
    const __m128i value = _mm_set1_epi32(s->depthBits == 24 ? 0xFFFFFF : -1);
    auto columns = [&](int first) {
        const __m128i column = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
        return _mm_and_si128(value, _mm_and_si128(_mm_cmpgt_epi32(column, _mm_set1_epi32(r.left - bx - 1)),
                                                  _mm_cmplt_epi32(column, _mm_set1_epi32(r.right - bx))));
    };
    const __m128i keepLow = columns(0), keepHigh = columns(4);
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    auto larger = [](__m128i a, __m128i b) {
        __m128i greater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
    };
    __m128i most = flip;
    for (int y = r.top; y < r.bottom; y++, row += s->depthPitch) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + 4 * bx);
        most = larger(most, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(p), keepLow), flip));
        most = larger(most, _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(p + 1), keepHigh), flip));
    }
    most = larger(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = larger(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(most)) ^ 0x80000000u;
}

// The nearest depth is the z plane's least value over the block's 8 x 8 pixels (at the corner the
// slopes' signs point to), less a margin for the rounding of the float steps that evaluate the
// plane at a pixel (each of them is off by at most 2^-24 of its operands, so 2^-20 of their
// sizes is more than enough), rounded down to a float and turned into a stored depth as the
// fragments' depths are: that conversion is monotonic, so no fragment is nearer.
bool MakeBlockDepthFloor(const RasterTri* t, BlockDepthFloor* f)
{
    const AttrPlane& z = t->plane[ATTR_Z];
    double a0 = z.a0, dx = z.dx, dy = z.dy;
    if (!std::isfinite(a0) || !std::isfinite(dx) || !std::isfinite(dy)) {
        return false;
    }
    // The blocks' pixels lie within BLOCK of the bounds.
    double fx = std::fmax(std::fabs(t->minX - BLOCK - static_cast<double>(t->ox)),
                          std::fabs(t->maxX + BLOCK - static_cast<double>(t->ox)));
    double fy = std::fmax(std::fabs(t->minY - BLOCK - static_cast<double>(t->oy)),
                          std::fabs(t->maxY + BLOCK - static_cast<double>(t->oy)));
    double margin = (std::fabs(a0) + std::fabs(dx) * fx + std::fabs(dy) * fy) * 0x1p-20 + 0x1p-100;
    f->dx = dx;
    f->dy = dy;
    f->base = a0 - dx * t->ox - dy * t->oy + (dx < 0 ? dx * (BLOCK - 1) : 0.0) + (dy < 0 ? dy * (BLOCK - 1) : 0.0) - margin;
    f->strict = t->state->zFunc == D3DCMP_LESS;
    return true;
}

bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

bool BlockBehind(const RasterTri* t, const BlockDepthFloor& f, int bx, int by, PixelRect block)
{
    uint32_t nearest = BlockDepthFloorAt(t, f, bx, by);
    uint32_t farthest = t->state->depthMax(t->state, block);
    return nearest > farthest || (f.strict && nearest == farthest);
}

// The block walk over the part r of a triangle's bounds. Kept out of line: the small-triangle
// dispatch in RasterTriangleFast would otherwise pay for the registers it saves.
__attribute__((noinline)) void WalkBlocks(const RasterTri* t, PixelRect r)
{
    const int left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    BlockDepthFloor depthFloor;
    const bool early = t->state->depthMax && MakeBlockDepthFloor(t, &depthFloor);
    // A linear function takes its extremes over a block at the corners; which corners depends
    // only on the signs of the steps.
    int64_t lowOffset[3], highOffset[3];
    for (int e = 0; e < 3; e++) {
        int64_t a = t->edgeA[e], b = t->edgeB[e];
        lowOffset[e] = ((a < 0 ? a : 0) + (b < 0 ? b : 0)) * (BLOCK - 1);
        highOffset[e] = ((a > 0 ? a : 0) + (b > 0 ? b : 0)) * (BLOCK - 1);
    }
    int bx0 = left & ~(BLOCK - 1);
    for (int by = top & ~(BLOCK - 1); by < bottom; by += BLOCK) {
        int64_t corner[3];
        for (int e = 0; e < 3; e++) {
            corner[e] = t->edgeA[e] * bx0 + t->edgeB[e] * by + t->edgeC[e];
        }
        bool rowsInside = by >= top && by + BLOCK <= bottom;
        for (int bx = bx0; bx < right; bx += BLOCK) {
            bool outside = false, inside = true;
            for (int e = 0; e < 3; e++) {
                outside |= corner[e] + highOffset[e] < 0;
                inside &= corner[e] + lowOffset[e] >= 0;
                corner[e] += t->edgeA[e] * BLOCK;
            }
            if (outside) {
                continue;
            }
            PixelRect block = {bx > left ? bx : left, by > top ? by : top, bx + BLOCK < right ? bx + BLOCK : right,
                               by + BLOCK < bottom ? by + BLOCK : bottom};
            if (early && BlockBehind(t, depthFloor, bx, by, block)) {
                continue;
            }
            uint64_t mask = rowsInside && bx >= left && bx + BLOCK <= right ? ~0ull : RectMask(block, bx, by);
            if (!inside) {
                // Rows below the block's part of the bounds are not looked at.
                mask &= t->state->coverage(t, bx, by, block.bottom - by);
            }
            if (mask) {
                t->state->block(t, bx, by, mask);
            }
        }
    }
}

}  // namespace

void RasterTriangleFast(const RasterTri* t, PixelRect rect)
{
    PixelRect r = {t->minX > rect.left ? t->minX : rect.left, t->minY > rect.top ? t->minY : rect.top,
                   t->maxX < rect.right ? t->maxX : rect.right, t->maxY < rect.bottom ? t->maxY : rect.bottom};
    if (r.left >= r.right || r.top >= r.bottom) {
        return;
    }
    if (t->small && t->state->small) {
        t->state->small(t, r);
    } else {
        WalkBlocks(t, r);
    }
}

void SetWideVectors(bool on) { wideAllowed = on; }

bool UseEightLanes() { return wideAllowed && HAVE_AVX2; }

namespace {

// The filter a texture of one level draws the same with: the mip filters sample level 0 alone.
// Magnification always reads level 0, so its filter is always its plain one.
DWORD PlainFilter(DWORD filter)
{
    switch (filter) {
    case D3DFILTER_MIPNEAREST:
    case D3DFILTER_LINEARMIPNEAREST:
        return D3DFILTER_NEAREST;
    case D3DFILTER_MIPLINEAR:
    case D3DFILTER_LINEARMIPLINEAR:
        return D3DFILTER_LINEAR;
    default:
        return filter;
    }
}

int TextureClass(const DrawState* s)
{
    if (!s->texture) {
        return TEX_NONE;
    }
    const TexLevel& l = s->texture->levels[0];
    bool wraps = s->addressU == D3DTADDRESS_WRAP && s->addressV == D3DTADDRESS_WRAP && l.widthMask >= 0 && l.heightMask >= 0;
    DWORD mag = PlainFilter(s->magFilter);
    DWORD min = s->texture->levelCount == 1 ? PlainFilter(s->minFilter) : s->minFilter;
    if (wraps && mag == min && mag == D3DFILTER_NEAREST) {
        return TEX_NEAREST;
    }
    if (wraps && mag == min && mag == D3DFILTER_LINEAR) {
        return TEX_LINEAR;
    }
    // A chain whose minification takes the texels as magnification does, by level or between two.
    bool mip = min == D3DFILTER_MIPNEAREST || min == D3DFILTER_MIPLINEAR || min == D3DFILTER_LINEARMIPNEAREST ||
               min == D3DFILTER_LINEARMIPLINEAR;
    if (wraps && s->texture->wrapsAll && mip && PlainFilter(min) == mag) {
        return TEX_MIP;
    }
    return TEX_GENERAL;
}

// Every fragment's alpha after the texture blend is 255: the vertices' alpha is, and the texture
// either does not decide it or is opaque, its border too where it is read.
bool SourceOpaque(const DrawState* s)
{
    if (s->constantAlpha != 255) {
        return false;
    }
    if (!s->texture) {
        return true;
    }
    switch (s->textureBlend) {
    case D3DTBLEND_DECALALPHA:
    case D3DTBLEND_DECALMASK:
    case D3DTBLEND_MODULATEMASK:
        return true;
    case D3DTBLEND_MODULATE:
        if (!s->texture->hasAlpha) {
            return true;
        }
        break;
    default:
        break;
    }
    bool border = s->addressU == D3DTADDRESS_BORDER || s->addressV == D3DTADDRESS_BORDER;
    return s->texture->opaque && (!border || s->borderColour >> 24 == 255);
}

// The blend as it acts on this state's fragments: with an opaque source, source alpha is one and
// its inverse zero, and one over zero is no blend at all.
int BlendClass(const DrawState* s)
{
    if (!s->blend) {
        return BLEND_OFF;
    }
    DWORD sf = s->srcBlend, df = s->destBlend;
    if (sf == D3DBLEND_BOTHSRCALPHA) {
        sf = D3DBLEND_SRCALPHA, df = D3DBLEND_INVSRCALPHA;
    } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
        sf = D3DBLEND_INVSRCALPHA, df = D3DBLEND_SRCALPHA;
    }
    if (SourceOpaque(s)) {
        auto opaque = [](DWORD f) { return f == D3DBLEND_SRCALPHA ? D3DBLEND_ONE : f == D3DBLEND_INVSRCALPHA ? D3DBLEND_ZERO : f; };
        sf = opaque(sf), df = opaque(df);
    }
    if (sf == D3DBLEND_ONE && df == D3DBLEND_ZERO) {
        return BLEND_OFF;
    }
    return sf == D3DBLEND_SRCALPHA && df == D3DBLEND_INVSRCALPHA ? BLEND_SRCALPHA : BLEND_GENERAL;
}

}  // namespace

// The reference walk takes the state as its render states give it; the fast loops take what it
// comes to for these vertices and this texture.
void ChooseBlockFunction(DrawState* s)
{
    bool reference = DrawingReference();
    bool specular = s->specular && (reference || s->vertexSpecular);
    s->planesRead = 1u << ATTR_Q | 1u << ATTR_R | 1u << ATTR_G | 1u << ATTR_B;
    s->planesRead |= s->constantAlpha < 0 ? 1u << ATTR_A : 0u;
    s->planesRead |= s->zEnable ? 1u << ATTR_Z : 0u;
    s->planesRead |= specular ? 1u << ATTR_SR | 1u << ATTR_SG | 1u << ATTR_SB : 0u;
    s->planesRead |= s->fog ? 1u << ATTR_F : 0u;
    s->planesRead |= s->texture ? 1u << ATTR_U | 1u << ATTR_V : 0u;
    int tex = TextureClass(s);
    int blend = BlendClass(s);
    bool z = s->zEnable;
    bool vectorTarget = s->kind == TARGET_RGB565 || s->kind == TARGET_XRGB8888;
    bool vectorDepth = !z || s->depthBits == 16 || s->depthBits == 32;
    // The small-triangle lanes find a pixel in the target and the z-buffer by one index.
    int colourBytes = s->kind == TARGET_RGB565 ? 2 : 4;
    bool sameRows = s->pitch % colourBytes == 0 &&
                    (!z || static_cast<int64_t>(s->depthPitch) * colourBytes == static_cast<int64_t>(s->pitch) * (s->depthBits / 8));
    int out = s->kind == TARGET_RGB565 ? OUT_565 : s->kind == TARGET_XRGB8888 ? OUT_XRGB : OUT_GENERAL;
    bool wide = UseEightLanes();
    s->coverage = wide ? BlockCoverageAvx2 : BlockCoverageSse2;
    bool earlyDepth = z && s->depth && (s->zFunc == D3DCMP_LESS || s->zFunc == D3DCMP_LESSEQUAL);
    s->depthMax = !earlyDepth ? nullptr : wide ? BlockDepthMaxAvx2 : BlockDepthMaxSse2;
    s->small = nullptr;
    s->quad = PickOneQuad(out, tex, blend, z);
    bool vector = vectorTarget && vectorDepth && tex != TEX_GENERAL && blend != BLEND_GENERAL;
    bool fourLaneTexture = tex != TEX_MIP && (!s->texture || s->textureBlend == D3DTBLEND_MODULATE ||
                                              s->textureBlend == D3DTBLEND_MODULATEALPHA ||
                                              s->textureBlend == D3DTBLEND_DECAL || s->textureBlend == D3DTBLEND_COPY);
    if (vector && wide) {
        int zb = z ? s->depthBits : 0;
        s->block = PickEightLaneLoop(out, tex, blend, zb);
        s->small = sameRows ? PickEightLaneSmall(out, tex, blend, zb) : nullptr;
        return;
    }
    // The four lanes take the commonest states only.
    if (vector && fourLaneTexture && !s->fog && !specular && !s->alphaTest) {
        s->block = PickFourLaneLoop(out, tex, blend, z ? s->depthBits : 0);
        return;
    }
    s->block = PickQuadLoop(out, tex, blend, z);
}
