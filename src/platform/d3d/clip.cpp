// Clipping: polygons and segments in clip space to the clip volume, and screen polygons to the
// guard band.
#include "platform/d3d/geometry.h"

#include <cstring>

// Positive means inside, zero on the plane and negative outside. The bounds are multiplied by w
// instead of dividing the point by w, so the test still works where w is zero or negative. With
// right = 1, w = 2 and x = 3, plane 1 gives 1 * 2 - 3 = -1, which is outside. The plane number is
// also the bit number that ClipPolygon and ClipSegment test in codes.
float PlaneDistance(const ClipVolume& c, int plane, const float* p)
{
    switch (plane) {
    case 0:
        return p[0] - c.left * p[3];
    case 1:
        return c.right * p[3] - p[0];
    case 2:
        return c.top * p[3] - p[1];
    case 3:
        return p[1] - c.bottom * p[3];
    case 4:
        return p[2] - c.nearZ * p[3];
    default:
        return c.farZ * p[3] - p[2];
    }
}


namespace {

// Always measured from the vertex inside, so two triangles sharing a clipped edge make the same
// new vertex.
void Intersect(const ClipVolume& c, int plane, const ClipVertex& inside, const ClipVertex& outside, ClipVertex* out)
{
    float di = PlaneDistance(c, plane, inside.pos);
    float dout = PlaneDistance(c, plane, outside.pos);
    // The callers pass ends on different sides, so di is at least 0 and dout is below 0, and the
    // divisor cannot be zero. Distances of 3 and -1 give t = 0.75.
    float t = di / (di - dout);
    const float* a = &inside.pos[0];
    const float* b = &outside.pos[0];
    float* o = &out->pos[0];
    // The vertex is walked as a plain run of floats, so a field of another type in ClipVertex
    // would break the interpolation.
    constexpr int FLOATS = sizeof(ClipVertex) / sizeof(float);
    for (int i = 0; i < FLOATS; i++) {
        o[i] = a[i] + (b[i] - a[i]) * t;
    }
}

}  // namespace

// Cuts poly by one plane after another, with the two buffers trading places after each pass. A
// convex polygon gains at most one vertex per plane, so both buffers need room for count + 6.
int ClipPolygon(const ClipVolume& c, int codes, ClipVertex* poly, int count, ClipVertex* scratch)
{
    ClipVertex* in = poly;
    ClipVertex* out = scratch;
    for (int plane = 0; plane < 6 && count > 0; plane++) {
        if (!(codes & (1 << plane))) {
            continue;
        }
        int n = 0;
        for (int i = 0; i < count; i++) {
            const ClipVertex& a = in[i];
            const ClipVertex& b = in[(i + 1) % count];
            bool aIn = PlaneDistance(c, plane, a.pos) >= 0.0f;
            bool bIn = PlaneDistance(c, plane, b.pos) >= 0.0f;
            if (aIn) {
                out[n++] = a;
            }
            if (aIn != bIn) {
                Intersect(c, plane, aIn ? a : b, aIn ? b : a, &out[n++]);
            }
        }
        count = n;
        ClipVertex* t = in;
        in = out;
        out = t;
    }
    if (in != poly) {
        std::memcpy(poly, in, sizeof(ClipVertex) * static_cast<size_t>(count));
    }
    return count;
}

// Moves an end onto each plane it lies outside of, and returns false as soon as both ends are
// outside the same plane. Both distances are measured again for each plane, because an earlier cut
// may have moved an end.
bool ClipSegment(const ClipVolume& c, int codes, ClipVertex* a, ClipVertex* b)
{
    for (int plane = 0; plane < 6; plane++) {
        if (!(codes & (1 << plane))) {
            continue;
        }
        bool aIn = PlaneDistance(c, plane, a->pos) >= 0.0f;
        bool bIn = PlaneDistance(c, plane, b->pos) >= 0.0f;
        if (!aIn && !bIn) {
            return false;
        }
        if (!aIn) {
            ClipVertex t;
            Intersect(c, plane, *b, *a, &t);
            *a = t;
        } else if (!bIn) {
            ClipVertex t;
            Intersect(c, plane, *a, *b, &t);
            *b = t;
        }
    }
    return true;
}

// Works in passes like ClipPolygon, but over four screen edges, so both buffers need room for
// count + 4 vertices.
int ClipScreenPolygon(const DrawState* s, ScreenVertex* poly, int count, ScreenVertex* scratch)
{
    ScreenVertex* in = poly;
    ScreenVertex* out = scratch;
    const float bounds[4] = {s->clipLeft - GUARD_BAND, s->clipRight + GUARD_BAND, s->clipTop - GUARD_BAND,
                             s->clipBottom + GUARD_BAND};
    for (int edge = 0; edge < 4 && count > 0; edge++) {
        auto distance = [&](const ScreenVertex& v) {
            switch (edge) {
            case 0:
                return v.x - bounds[0];
            case 1:
                return bounds[1] - v.x;
            case 2:
                return v.y - bounds[2];
            default:
                return bounds[3] - v.y;
            }
        };
        int n = 0;
        for (int i = 0; i < count; i++) {
            const ScreenVertex& a = in[i];
            const ScreenVertex& b = in[(i + 1) % count];
            float da = distance(a), db = distance(b);
            if (da >= 0.0f) {
                out[n++] = a;
            }
            if ((da >= 0.0f) != (db >= 0.0f)) {
                const ScreenVertex& inside = da >= 0.0f ? a : b;
                const ScreenVertex& outside = da >= 0.0f ? b : a;
                float di = da >= 0.0f ? da : db, dout = da >= 0.0f ? db : da;
                float t = di / (di - dout);
                ScreenVertex& o = out[n++];
                o.x = inside.x + (outside.x - inside.x) * t;
                o.y = inside.y + (outside.y - inside.y) * t;
                for (int k = 0; k < ATTR_COUNT; k++) {
                    o.attr[k] = inside.attr[k] + (outside.attr[k] - inside.attr[k]) * t;
                }
            }
        }
        count = n;
        ScreenVertex* t = in;
        in = out;
        out = t;
    }
    // An odd number of passes leaves the result in scratch; callers read it from poly.
    if (in != poly) {
        std::memcpy(poly, in, sizeof(ScreenVertex) * static_cast<size_t>(count));
    }
    return count;
}
