// The rasterizer's set-up and its plain reference pixel stage: triangles by half-space edge
// functions over 2 x 2 pixel quads, lines, points and clears. The fast loops reproduce these
// results exactly; tests compare the two.
#include "platform/d3d/d3d_local.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float NO_LOD = -1000.0f;  // magnification: untextured, lines, points, flat quads

// Ordered 4 x 4 dither thresholds.
constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int Div255(int x)
{
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

inline int Clamp255(float v)
{
    // lrintf rounds half to even, as the vector conversion does.
    long r = std::lrintf(v);
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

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
    default:
        return true;
    }
}

int WrapCoord(int t, int n, int mask, DWORD mode, bool* border)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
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
    return border ? s->borderColour : l.texels[static_cast<size_t>(ty) * l.width + tx];
}

inline float ClampCoord(float f, float limit)
{
    return f < -limit ? -limit : f > limit ? limit : f;
}

uint32_t SampleNearest(const DrawState* s, const TexLevel& l, float u, float v)
{
    float fu = ClampCoord(u * static_cast<float>(l.width), 16777216.0f);
    float fv = ClampCoord(v * static_cast<float>(l.height), 16777216.0f);
    return Texel(s, l, static_cast<int>(std::floor(fu)), static_cast<int>(std::floor(fv)));
}

uint32_t SampleBilinear(const DrawState* s, const TexLevel& l, float u, float v)
{
    float fu = ClampCoord(u * static_cast<float>(l.width * 256) - 128.0f, 1073741824.0f);
    float fv = ClampCoord(v * static_cast<float>(l.height * 256) - 128.0f, 1073741824.0f);
    int iu = static_cast<int>(std::floor(fu));
    int iv = static_cast<int>(std::floor(fv));
    int x0 = iu >> 8, y0 = iv >> 8;
    int wx = iu & 255, wy = iv & 255;
    uint32_t c00 = Texel(s, l, x0, y0), c10 = Texel(s, l, x0 + 1, y0);
    uint32_t c01 = Texel(s, l, x0, y0 + 1), c11 = Texel(s, l, x0 + 1, y0 + 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t top = ((c00 >> shift) & 255) * (256 - wx) + ((c10 >> shift) & 255) * wx;
        uint32_t bottom = ((c01 >> shift) & 255) * (256 - wx) + ((c11 >> shift) & 255) * wx;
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

int Quantize(int c, int maxValue, bool dither, int x, int y)
{
    if (!dither) {
        return (c * maxValue + 127) / 255;
    }
    int d = BAYER[y & 3][x & 3];
    return (c * maxValue * 32 + (2 * d + 1) * 255) / (255 * 32);
}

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

void ShadeFragment(const DrawState* s, int x, int y, const Fragment& in, float lod)
{
    uint32_t depth = 0;
    if (s->zEnable) {
        depth = DepthValue(s, in.z);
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
        r = r + in.sr > 255 ? 255 : r + in.sr;
        g = g + in.sg > 255 ? 255 : g + in.sg;
        b = b + in.sb > 255 ? 255 : b + in.sb;
    }
    if (s->fog) {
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

inline float EvalPlane(const AttrPlane& p, float fx, float fy)
{
    return p.a0 + p.dx * fx + p.dy * fy;
}

void EvalAttributes(const RasterTri* t, int x, int y, float* attr)
{
    float fx = static_cast<float>(x) - t->ox;
    float fy = static_cast<float>(y) - t->oy;
    for (int k = 0; k < ATTR_COUNT; k++) {
        attr[k] = EvalPlane(t->plane[k], fx, fy);
    }
}

void EvalUV(const RasterTri* t, int x, int y, float* u, float* v)
{
    float fx = static_cast<float>(x) - t->ox;
    float fy = static_cast<float>(y) - t->oy;
    float w = 1.0f / EvalPlane(t->plane[ATTR_Q], fx, fy);
    *u = EvalPlane(t->plane[ATTR_U], fx, fy) * w;
    *v = EvalPlane(t->plane[ATTR_V], fx, fy) * w;
}

bool InsideRect(const DrawState* s, PixelRect r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom && x >= s->clipLeft && x < s->clipRight &&
           y >= s->clipTop && y < s->clipBottom;
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------

uint32_t DepthValue(const DrawState* s, float z)
{
    float c = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
    switch (s->depthBits) {
    case 16:
        return static_cast<uint32_t>(c * 65535.0f + 0.5f);
    case 24:
        return static_cast<uint32_t>(static_cast<double>(c) * 16777215.0 + 0.5);
    default:
        return static_cast<uint32_t>(static_cast<double>(c) * 4294967295.0);
    }
}

float QuadLod(const DrawState* s, const float u[3], const float v[3])
{
    const TexLevel& l = s->texture->levels[0];
    float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
    float dux = (u[1] - u[0]) * w, dvx = (v[1] - v[0]) * h;
    float duy = (u[2] - u[0]) * w, dvy = (v[2] - v[0]) * h;
    float rx = dux * dux + dvx * dvx, ry = duy * duy + dvy * dvy;
    float rho = rx > ry ? rx : ry;
    if (!(rho > 0.0f) || !std::isfinite(rho)) {
        return NO_LOD;
    }
    return 0.5f * std::log2(rho) + s->lodBias;
}

uint32_t SampleTexture(const DrawState* s, float u, float v, float lod)
{
    const TexImage* t = s->texture;
    if (!std::isfinite(u) || !std::isfinite(v)) {
        u = v = 0.0f;
    }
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
        float base = std::floor(lod);
        int l0 = static_cast<int>(base < static_cast<float>(last) ? base : static_cast<float>(last));
        if (l0 >= last) {
            return linear ? SampleBilinear(s, t->levels[last], u, v) : SampleNearest(s, t->levels[last], u, v);
        }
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

void WriteFragment(const DrawState* s, int x, int y, uint32_t argb)
{
    StorePixel(s, x, y, argb, s->dither);
}

// ---- Set-up -----------------------------------------------------------------------------------

bool SetupTriangle(const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2, DWORD cull,
                   const DrawState* state, RasterTri* out)
{
    const ScreenVertex* v[3] = {v0, v1, v2};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; i++) {
        X[i] = std::llrint(static_cast<double>(v[i]->x) * SUBPIXEL_ONE);
        Y[i] = std::llrint(static_cast<double>(v[i]->y) * SUBPIXEL_ONE);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0 || (cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) {
        return false;
    }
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
    int64_t minX = X[0], maxX = X[0], minY = Y[0], maxY = Y[0];
    for (int i = 1; i < 3; i++) {
        minX = X[i] < minX ? X[i] : minX;
        maxX = X[i] > maxX ? X[i] : maxX;
        minY = Y[i] < minY ? Y[i] : minY;
        maxY = Y[i] > maxY ? Y[i] : maxY;
    }
    // Pixel x is a candidate when its centre x * 256 + 128 lies within [minX, maxX].
    int64_t px0 = FloorDiv(minX - SUBPIXEL_ONE / 2 + SUBPIXEL_ONE - 1, SUBPIXEL_ONE);
    int64_t px1 = FloorDiv(maxX - SUBPIXEL_ONE / 2, SUBPIXEL_ONE) + 1;
    int64_t py0 = FloorDiv(minY - SUBPIXEL_ONE / 2 + SUBPIXEL_ONE - 1, SUBPIXEL_ONE);
    int64_t py1 = FloorDiv(maxY - SUBPIXEL_ONE / 2, SUBPIXEL_ONE) + 1;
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
    for (int e = 0; e < 3; e++) {
        int a = e, b = (e + 1) % 3;
        int64_t A = Y[a] - Y[b];
        int64_t B = X[b] - X[a];
        int64_t C = X[a] * Y[b] - X[b] * Y[a];
        // Top-left rule: a centre exactly on a top or left edge is inside, on any other edge not.
        bool topLeft = A > 0 || (A == 0 && B > 0);
        if (!topLeft) {
            C -= 1;
        }
        out->edgeA[e] = A * SUBPIXEL_ONE;
        out->edgeB[e] = B * SUBPIXEL_ONE;
        out->edgeC[e] = C + (A + B) * (SUBPIXEL_ONE / 2);
    }
    double x0 = static_cast<double>(X[0]) / SUBPIXEL_ONE, y0 = static_cast<double>(Y[0]) / SUBPIXEL_ONE;
    double dx1 = static_cast<double>(X[1] - X[0]) / SUBPIXEL_ONE, dy1 = static_cast<double>(Y[1] - Y[0]) / SUBPIXEL_ONE;
    double dx2 = static_cast<double>(X[2] - X[0]) / SUBPIXEL_ONE, dy2 = static_cast<double>(Y[2] - Y[0]) / SUBPIXEL_ONE;
    double det = dx1 * dy2 - dx2 * dy1;
    out->ox = static_cast<float>(x0 - 0.5);
    out->oy = static_cast<float>(y0 - 0.5);
    for (int k = 0; k < ATTR_COUNT; k++) {
        double a0 = v[0]->attr[k];
        double d1 = v[1]->attr[k] - a0, d2 = v[2]->attr[k] - a0;
        out->plane[k].a0 = static_cast<float>(a0);
        out->plane[k].dx = static_cast<float>((d1 * dy2 - d2 * dy1) / det);
        out->plane[k].dy = static_cast<float>((d2 * dx1 - d1 * dx2) / det);
    }
    out->state = state;
    return true;
}

// ---- Reference pixel stage --------------------------------------------------------------------

void RasterTriangleReference(const RasterTri* t, PixelRect rect)
{
    const DrawState* s = t->state;
    int left = t->minX > rect.left ? t->minX : rect.left;
    int top = t->minY > rect.top ? t->minY : rect.top;
    int right = t->maxX < rect.right ? t->maxX : rect.right;
    int bottom = t->maxY < rect.bottom ? t->maxY : rect.bottom;
    for (int qy = top & ~1; qy < bottom; qy += 2) {
        for (int qx = left & ~1; qx < right; qx += 2) {
            bool covered[4];
            bool any = false;
            for (int i = 0; i < 4; i++) {
                int x = qx + (i & 1), y = qy + (i >> 1);
                bool in = x >= left && x < right && y >= top && y < bottom;
                for (int e = 0; e < 3 && in; e++) {
                    in = t->edgeA[e] * x + t->edgeB[e] * y + t->edgeC[e] >= 0;
                }
                covered[i] = in;
                any |= in;
            }
            if (!any) {
                continue;
            }
            float lod = NO_LOD;
            if (s->texture) {
                float u[3], v[3];
                EvalUV(t, qx, qy, &u[0], &v[0]);
                EvalUV(t, qx + 1, qy, &u[1], &v[1]);
                EvalUV(t, qx, qy + 1, &u[2], &v[2]);
                lod = QuadLod(s, u, v);
            }
            for (int i = 0; i < 4; i++) {
                if (covered[i]) {
                    int x = qx + (i & 1), y = qy + (i >> 1);
                    float attr[ATTR_COUNT];
                    EvalAttributes(t, x, y, attr);
                    ShadeFragment(s, x, y, MakeFragment(attr), lod);
                }
            }
        }
    }
}

void RasterLine(const ScreenVertex* a, const ScreenVertex* b, const DrawState* s, bool drawLast, PixelRect rect)
{
    float dx = b->x - a->x, dy = b->y - a->y;
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    float startMajor = xMajor ? a->x : a->y;
    float endMajor = xMajor ? b->x : b->y;
    float delta = xMajor ? dx : dy;
    int c0 = static_cast<int>(std::floor(startMajor));
    int c1 = static_cast<int>(std::floor(endMajor));
    int step = c1 >= c0 ? 1 : -1;
    int count = (c1 - c0) * step + (drawLast ? 1 : 0);
    for (int k = 0; k < count; k++) {
        int major = c0 + k * step;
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

void RasterPoint(const ScreenVertex* v, const DrawState* s, PixelRect rect)
{
    int x = static_cast<int>(std::floor(v->x)), y = static_cast<int>(std::floor(v->y));
    if (InsideRect(s, rect, x, y)) {
        ShadeFragment(s, x, y, MakeFragment(v->attr), NO_LOD);
    }
}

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
                int tx = static_cast<int>((static_cast<int64_t>(x - c->viewX) * 2 + 1) * l.width / (2 * c->viewWidth));
                int ty = static_cast<int>((static_cast<int64_t>(y - c->viewY) * 2 + 1) * l.height / (2 * c->viewHeight));
                tx = tx < 0 ? 0 : tx >= l.width ? l.width - 1 : tx;
                ty = ty < 0 ? 0 : ty >= l.height ? l.height - 1 : ty;
                colour = l.texels[static_cast<size_t>(ty) * l.width + tx];
            }
            StorePixel(s, x, y, colour, false);
        }
    }
}
