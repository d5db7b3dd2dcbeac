// The plain reference walk: triangles by half-space edge functions over 2 x 2 pixel quads, lines,
// points and clears, every fragment through ShadeFragment. The fast loops match it byte for byte;
// KELVO_RASTER=reference draws with it alone.
#include "platform/d3d/raster.h"

#include <cmath>

namespace {

// Draws triangles, lines, points and clears one pixel at a time, each call confined to the pixel
// rectangle its caller passes. The three shaded kinds end alike: the attributes at a pixel go
// through MakeFragment, which divides everything but depth by ATTR_Q, and on to ShadeFragment.
// Triangles evaluate the planes that SetupTriangle stored, lines blend their two end vertices, and
// points use the vertex as it is. Clears skip shading and write depth and colour directly.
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

// The plane origin is vertex 0 less half a pixel, so fx and fy run from that vertex to the pixel's
// centre: for a vertex at x = 10.25, ox is 9.75 and pixel 12 gives 2.25.
void EvalAttributes(const RasterTri* t, int x, int y, float* attr)
{
    float fx = static_cast<float>(x) - t->ox;
    float fy = static_cast<float>(y) - t->oy;
    for (int k = 0; k < ATTR_COUNT; k++) {
        attr[k] = EvalPlane(t->plane[k], fx, fy);
    }
}

// Right and bottom are exclusive, so rectangles that abut share no pixel. Only lines and points
// need this test: SetupTriangle has already cut a triangle's bounds to the state's clip.
bool InsideRect(const DrawState* s, PixelRect r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom && x >= s->clipLeft && x < s->clipRight &&
           y >= s->clipTop && y < s->clipBottom;
}

}  // namespace

void RasterTriangleReference(const RasterTri* t, PixelRect rect)
{
    PixelRect r = {t->minX > rect.left ? t->minX : rect.left, t->minY > rect.top ? t->minY : rect.top,
                   t->maxX < rect.right ? t->maxX : rect.right, t->maxY < rect.bottom ? t->maxY : rect.bottom};
    const DrawState* s = t->state;
    // Quads start on even coordinates whatever the rectangle, so a pixel gets the same quad, and
    // the same lod, in any of them. With left at 5 the quad starts at 4, and pixel 4 fails the
    // bounds test below.
    for (int qy = r.top & ~1; qy < r.bottom; qy += 2) {
        for (int qx = r.left & ~1; qx < r.right; qx += 2) {
            bool hit[4];
            bool any = false;
            for (int i = 0; i < 4; i++) {
                int x = qx + (i & 1), y = qy + (i >> 1);
                bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                // edgeC already holds the half-pixel offset and the top-left bias, so whole pixel
                // coordinates and a plain >= 0 settle centres that lie exactly on an edge.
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
                float u[3], v[3];
                // The planes hold beyond the triangle too, so these three corners are evaluated
                // even when they are not covered.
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
    // From pixel 3 to 7 this gives 4 pixels, 3 to 6, and drawLast adds 7. A line within one pixel
    // draws nothing without drawLast.
    int count = (c1 - c0) * step + (drawLast ? 1 : 0);
    for (int k = 0; k < count; k++) {
        int major = c0 + k * step;
        float t = delta != 0.0f ? (static_cast<float>(major) + 0.5f - startMajor) / delta : 0.0f;
        // An end pixel's centre can lie outside the line: a start at 3.75 has its centre at 3.5,
        // before the line begins.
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
    // floor, not a bare cast, puts -0.5 in pixel -1 instead of pixel 0.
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
                // For 256 texels over 640 pixels, offset 0 gives texel 0 and offset 639 gives 1279
                // * 256 / 1280 = 255. The clamp covers pixels outside the viewport.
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
