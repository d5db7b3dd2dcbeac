// Sweeps of one object that a world load repeats many times (placeonsphere against its planet):
// a hierarchy of boxes over the object's faces that tells which faces a segment can possibly
// hit, so that only those go through the sweep's own face test. The answer is the one
// SweepObject gives, face and point: the first face in index order that the segment hits.
//
// Where can a face be hit? The sweep stops its point short of the face's plane (by a hundredth
// of the way there, STOP_SHORT), then asks whether the point is inside the three edge planes of
// the face (each through an edge and along a vertex normal). So the point lies within a slab of
// half width D = a hundredth of the segment's length around the plane, and inside the edge
// planes. In that slab the edge planes cut out a triangle that moves linearly with the distance
// from the plane; its corners at distance d are V + d W. Each face therefore has a ball that
// holds every point the test can accept within the slab: centre C, radius R0 + D * growth. A
// face whose edge planes do not close round a bounded region (degenerate faces, normals lying
// in the face) is tested on every sweep. The slab is narrower still near the segment's start:
// the point stops a hundredth of the start's distance from the plane short of it, and that
// distance is at most the start's distance from the face's first corner. Every bound carries a
// margin for the float arithmetic of the test, far wider than its rounding.
#include "scene/scene.h"

#include "base/base.h"
#include "scene/scene_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>

namespace {

constexpr int LEAF_FACES = 8;
// Faces whose reach grows faster than this with the slab (thin ones with tilted vertex normals)
// get a tree of their own, so that they do not widen the boxes of all the others.
constexpr float CALM_GROWTH = 4.0f;
// Sweeps of an object before it is worth an index.
constexpr int SWEEPS_BEFORE_INDEX = 8;
// The hundredth of the way by which the sweep stops short, with room to spare.
constexpr double SLAB_SHARE = 0.011;
// Far wider than the rounding of float dot products of three terms.
constexpr double FLOAT_MARGIN = 64.0 * 5.96e-8;
constexpr int TABLE_SIZE = 8192;  // twice the scene pool: open addressing stays short

struct Vec3d {
    double x, y, z;
};

Vec3d D3(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3d Sub(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Add(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d Scale(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d Cross(Vec3d a, Vec3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec3d a) { return std::sqrt(Dot(a, a)); }

// The ball of a face, or what else it is.
enum FaceKind { FACE_NEVER, FACE_BALL, FACE_ALWAYS };
struct FaceReach {
    Vec3d centre;
    double radius;  // at no distance from the plane
    double growth;  // further radius per unit of distance from the plane
    double corner;  // the face's first corner from the centre
};

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

FaceKind ReachOfFace(const SceneObject* o, int i, FaceReach* reach)
{
    const ObjFace& f = o->faces[i];
    if (f.a >= o->vertexCount || f.b >= o->vertexCount || f.c >= o->vertexCount) {
        return FACE_NEVER;  // the test skips it
    }
    const Vec3 n = o->faceNormals[i];
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z) || (n.x == 0 && n.y == 0 && n.z == 0)) {
        return FACE_NEVER;  // no direction faces it
    }
    const ObjVertex* corner[3] = {&o->vertices[f.a], &o->vertices[f.b], &o->vertices[f.c]};
    if (!Finite(n)) {
        return FACE_ALWAYS;
    }
    for (const ObjVertex* v : corner) {
        if (!Finite(MakeVec3(v->x, v->y, v->z)) || !Finite(MakeVec3(v->nx, v->ny, v->nz))) {
            return FACE_ALWAYS;
        }
    }
    const Vec3d nd = D3(n);
    const Vec3d unit = Scale(nd, 1.0 / Length(nd));
    // Two directions in the plane.
    const Vec3d helper = std::fabs(unit.x) < 0.6 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
    const Vec3d t1 = Scale(Cross(unit, helper), 1.0 / Length(Cross(unit, helper)));
    const Vec3d t2 = Cross(unit, t1);
    const Vec3d origin = {corner[0]->x, corner[0]->y, corner[0]->z};

    // Each edge plane in plane coordinates: m . y <= c - d h at distance d from the plane.
    double m[3][2], c[3], h[3], eta[3];
    double far = 0;
    for (const ObjVertex* v : corner) {
        far = std::max(far, Length(Vec3d{v->x, v->y, v->z}));
    }
    for (int k = 0; k < 3; k++) {
        const ObjVertex& v = *corner[k];
        const ObjVertex& w = *corner[(k + 1) % 3];
        // The edge plane's normal exactly as the face test computes it.
        const Vec3 e = Vec3Sub(MakeVec3(w.x, w.y, w.z), MakeVec3(v.x, v.y, v.z));
        const Vec3d x = D3(Vec3Cross(e, Vec3Add(e, MakeVec3(v.nx, v.ny, v.nz))));
        const double xl = Length(x);
        m[k][0] = Dot(t1, x);
        m[k][1] = Dot(t2, x);
        const double ml = std::hypot(m[k][0], m[k][1]);
        if (!(xl > 0) || !(ml > 1e-6 * xl)) {
            return FACE_ALWAYS;  // the edge plane lies (nearly) in the face: no bound across it
        }
        c[k] = Dot(Sub(Vec3d{v.x, v.y, v.z}, origin), x);
        h[k] = Dot(unit, x);
        eta[k] = FLOAT_MARGIN * xl;  // times the size of what is multiplied, below
    }
    // The corners of the region: where two edge lines meet.
    double det[3];
    Vec3d cornerAt[3], cornerMove[3];
    double lever = 0;
    for (int j = 0; j < 3; j++) {
        const int k = (j + 1) % 3;
        det[j] = m[j][0] * m[k][1] - m[j][1] * m[k][0];
        const double ml = std::hypot(m[j][0], m[j][1]) * std::hypot(m[k][0], m[k][1]);
        if (!(std::fabs(det[j]) > 1e-9 * ml)) {
            return FACE_ALWAYS;
        }
        auto solve = [&](double p, double q) {
            const double a = (p * m[k][1] - m[j][1] * q) / det[j];
            const double b = (m[j][0] * q - p * m[k][0]) / det[j];
            return Add(Scale(t1, a), Scale(t2, b));
        };
        cornerAt[j] = solve(c[j], c[k]);
        cornerMove[j] = solve(-h[j], -h[k]);
        lever = std::max(lever, (std::hypot(m[k][0], m[k][1]) * eta[j] + std::hypot(m[j][0], m[j][1]) * eta[k]) /
                                    std::fabs(det[j]));
    }
    // Three half-planes close round a bounded region only when their normals turn the same way
    // round, pair after pair.
    if (!((det[0] > 0 && det[1] > 0 && det[2] > 0) || (det[0] < 0 && det[1] < 0 && det[2] < 0))) {
        return FACE_ALWAYS;
    }
    const Vec3d middle = Scale(Add(Add(cornerAt[0], cornerAt[1]), cornerAt[2]), 1.0 / 3.0);
    double radius = 0, growth = 0;
    for (int j = 0; j < 3; j++) {
        radius = std::max(radius, Length(Sub(cornerAt[j], middle)));
        growth = std::max(growth, Length(cornerMove[j]));
    }
    growth += 1;  // the point's own distance from the plane
    reach->centre = Add(origin, middle);
    reach->corner = Length(middle);
    // The rounding of the test, as a shift of its edge lines, for points as far out as these.
    const double size = 2 * far + 4 * radius + Length(reach->centre);
    radius += lever * size + growth * FLOAT_MARGIN * size;
    reach->radius = radius;
    reach->growth = growth * (1 + 1e-6);
    if (!std::isfinite(radius) || !std::isfinite(growth) || !std::isfinite(Length(reach->centre))) {
        return FACE_ALWAYS;
    }
    return FACE_BALL;
}

struct Node {
    float lo[3];
    float hi[3];
    float growth;
    float corner;   // the farthest first corner of a face from its centre
    int32_t minFace;  // the lowest face index it holds
    int32_t first;  // a leaf: its first face in the order; inside: its second child
    int32_t count;  // a leaf: its faces; inside: 0 (the first child follows it)
};

// The build's record of each face with a ball: its centre, reach, growth and first corner. The
// index keeps them in leaf order, to screen each face of a leaf the segment reaches.
struct Ball {
    float centre[3];
    float radius;
    float growth;
    float corner;
};

struct SweepIndex {
    Node* nodes;
    int nodeCount;
    int roots[2];     // the calm faces' tree and the others', -1 when empty
    int32_t* order;   // faces by leaf
    Ball* balls;      // their balls, in the same order
    int32_t* always;  // faces tested on every sweep, in ascending order
    int alwaysCount;
    bool built;
};

// One entry per object swept during the load. key tells whether the object is still as it was.
struct IndexKey {
    const SceneObject* object;
    const void* vertices;
    const void* faces;
    const void* normals;
    int32_t faceCount;
    uint16_t vertexCount;
    uint32_t destroyed;
};

struct IndexEntry {
    IndexKey key;
    int sweeps;
    bool refused;  // the budget had no room for an index: swept face by face
    SweepIndex index;
};

// The sweep indexes of the running load. Written by IndexedSweep and DropSweepIndex; freed by
// DropSweepIndexes, which the world load calls at its start and end.
struct IndexTable {
    IndexEntry* entries;  // TABLE_SIZE of them once there is a sweep
    int used;
} Indexes;

void FreeIndex(SweepIndex* x)
{
    MemFree(x->nodes);
    MemFree(x->order);
    MemFree(x->balls);
    MemFree(x->always);
    *x = SweepIndex{};
}

void BoundNode(Node* node, const Ball* balls, const int32_t* order, int first, int count)
{
    for (int a = 0; a < 3; a++) {
        node->lo[a] = INFINITY;
        node->hi[a] = -INFINITY;
    }
    node->growth = 0;
    node->corner = 0;
    node->minFace = INT32_MAX;
    for (int k = first; k < first + count; k++) {
        const Ball& b = balls[order[k]];
        node->minFace = std::min(node->minFace, order[k]);
        for (int a = 0; a < 3; a++) {
            node->lo[a] = std::min(node->lo[a], b.centre[a] - b.radius);
            node->hi[a] = std::max(node->hi[a], b.centre[a] + b.radius);
        }
        node->growth = std::max(node->growth, b.growth);
        node->corner = std::max(node->corner, b.corner);
    }
}

// Splits order[first, first + count) at the middle of its longest spread of centres; returns
// the node made for it. A split leaves at least LEAF_FACES / 2 faces on each side, so there
// are at most 2 * count / (LEAF_FACES / 2) + 1 nodes.
int BuildNodes(SweepIndex* x, const Ball* balls, int first, int count)
{
    const int at = x->nodeCount++;
    Node* node = &x->nodes[at];
    BoundNode(node, balls, x->order, first, count);
    if (count <= LEAF_FACES) {
        node->first = first;
        node->count = count;
        return at;
    }
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int k = first; k < first + count; k++) {
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], balls[x->order[k]].centre[a]);
            hi[a] = std::max(hi[a], balls[x->order[k]].centre[a]);
        }
    }
    int axis = 0;
    for (int a = 1; a < 3; a++) {
        if (hi[a] - lo[a] > hi[axis] - lo[axis]) {
            axis = a;
        }
    }
    const int half = count / 2;
    std::nth_element(x->order + first, x->order + first + half, x->order + first + count,
                     [&](int32_t p, int32_t q) { return balls[p].centre[axis] < balls[q].centre[axis]; });
    BuildNodes(x, balls, first, half);
    const int second = BuildNodes(x, balls, first + half, count - half);
    node = &x->nodes[at];
    node->first = second;
    node->count = 0;
    return at;
}

bool BuildIndex(const SceneObject* o, SweepIndex* x)
{
    const size_t faces = size_t(o->faceCount);
    char what[80];
    std::snprintf(what, sizeof what, "the sweep index of %.31s", o->name);
    // Nodes, order, always, the balls, and the build's own balls while it runs.
    const size_t nodes = 2 * (faces / (LEAF_FACES / 2) + 2);
    const uint64_t bytes = nodes * sizeof(Node) + faces * (2 * sizeof(int32_t) + 2 * sizeof(Ball));
    if (!ChargeWorldMemory(bytes, what)) {
        ClearFailure();
        return false;
    }
    *x = SweepIndex{};
    Ball* balls = static_cast<Ball*>(MemAlloc(faces * sizeof(Ball)));
    x->nodes = static_cast<Node*>(MemAlloc(nodes * sizeof(Node)));
    x->order = static_cast<int32_t*>(MemAlloc(faces * sizeof(int32_t)));
    x->balls = static_cast<Ball*>(MemAlloc(faces * sizeof(Ball)));
    x->always = static_cast<int32_t*>(MemAlloc(faces * sizeof(int32_t)));
    if (!balls || !x->nodes || !x->order || !x->balls || !x->always) {
        MemFree(balls);
        FreeIndex(x);
        return false;
    }
    int ordered = 0;
    for (int i = 0; i < o->faceCount; i++) {
        FaceReach r;
        switch (ReachOfFace(o, i, &r)) {
        case FACE_NEVER:
            break;
        case FACE_ALWAYS:
            x->always[x->alwaysCount++] = i;
            break;
        case FACE_BALL:
            balls[i] = Ball{{float(r.centre.x), float(r.centre.y), float(r.centre.z)},
                            float(r.radius * (1 + 1e-6) + 1e-30), float(r.growth), float(r.corner * (1 + 1e-6))};
            x->order[ordered++] = i;
            break;
        }
    }
    const int calm = int(std::stable_partition(x->order, x->order + ordered,
                                               [&](int32_t i) { return balls[i].growth <= CALM_GROWTH; }) -
                         x->order);
    x->roots[0] = calm > 0 ? BuildNodes(x, balls, 0, calm) : -1;
    x->roots[1] = ordered > calm ? BuildNodes(x, balls, calm, ordered - calm) : -1;
    for (int k = 0; k < ordered; k++) {
        x->balls[k] = balls[x->order[k]];
    }
    MemFree(balls);
    x->built = true;
    return true;
}

// The farthest point of the box from s.
double FarthestFrom(const Node& n, const double s[3])
{
    double sum = 0;
    for (int a = 0; a < 3; a++) {
        const double far = std::max(std::fabs(s[a] - n.lo[a]), std::fabs(s[a] - n.hi[a]));
        sum += far * far;
    }
    return std::sqrt(sum);
}

// Whether the segment from s (along d, of that length) passes through the face's ball as wide
// as the slab makes it near that face.
bool SegmentMeetsBall(const Ball& b, const double s[3], const double d[3], double length, double slabRounding,
                      double rounding)
{
    const double c[3] = {b.centre[0] - s[0], b.centre[1] - s[1], b.centre[2] - s[2]};
    const double fromStart = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const double slab = SLAB_SHARE * std::min(length, fromStart + double(b.corner)) + slabRounding;
    const double reach = double(b.radius) + slab * double(b.growth) + rounding;
    // The segment's point nearest the centre.
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t = dd > 0 ? (c[0] * d[0] + c[1] * d[1] + c[2] * d[2]) / dd : 0;
    t = std::min(1.0, std::max(0.0, t));
    const double e[3] = {c[0] - t * d[0], c[1] - t * d[1], c[2] - t * d[2]};
    return e[0] * e[0] + e[1] * e[1] + e[2] * e[2] <= reach * reach;
}

// Whether the segment from s along d (inverse: 1 / d, per axis) passes through the box grown by
// margin on every side.
bool SegmentMeetsBox(const Node& n, const double s[3], const double d[3], const double inverse[3], double margin)
{
    double t0 = 0, t1 = 1;
    for (int a = 0; a < 3; a++) {
        const double lo = n.lo[a] - margin, hi = n.hi[a] + margin;
        if (d[a] == 0) {
            if (s[a] < lo || s[a] > hi) {
                return false;
            }
            continue;
        }
        double ta = (lo - s[a]) * inverse[a], tb = (hi - s[a]) * inverse[a];
        if (ta > tb) {
            std::swap(ta, tb);
        }
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) {
            return false;
        }
    }
    return true;
}

// Faces are tried lowest index first where that is cheap: the faces without a ball in
// ascending order, then subtrees by the lowest face they hold; a subtree whose lowest face is
// above the best hit so far cannot better it.
int SweepWithIndex(SceneObject* o, const SweepIndex& x, SweepRecord* record)
{
    const double s[3] = {record->start.x, record->start.y, record->start.z};
    const double d[3] = {double(record->end.x) - s[0], double(record->end.y) - s[1], double(record->end.z) - s[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double inverse[3] = {d[0] != 0 ? 1 / d[0] : 0, d[1] != 0 ? 1 / d[1] : 0, d[2] != 0 ? 1 / d[2] : 0};
    const double ends = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) + Length(D3(record->end));
    // The rounding of the slab the stopped-short point lies in, and of that point.
    const double slabRounding = FLOAT_MARGIN * ends;
    const double rounding = FLOAT_MARGIN * (ends + length) + 1e-30;
    const Vec3 u = Vec3Normalize(Vec3Sub(record->end, record->start));
    SweepRecord best = *record;
    int bestFace = o->faceCount;
    for (int k = 0; k < x.alwaysCount && x.always[k] < bestFace; k++) {
        if (SweepObjectFace(o, x.always[k], u, &best)) {
            bestFace = x.always[k];
        }
    }
    int stack[64];
    int depth = 0;
    for (int root : x.roots) {
        if (root >= 0) {
            stack[depth++] = root;
        }
    }
    while (depth > 0) {
        const Node& n = x.nodes[stack[--depth]];
        if (n.minFace >= bestFace) {
            continue;
        }
        const double slab = SLAB_SHARE * std::min(length, FarthestFrom(n, s) + double(n.corner)) + slabRounding;
        if (!SegmentMeetsBox(n, s, d, inverse, slab * n.growth + rounding)) {
            continue;
        }
        if (n.count > 0) {
            for (int k = n.first; k < n.first + n.count; k++) {
                const int face = x.order[k];
                if (face < bestFace && SegmentMeetsBall(x.balls[k], s, d, length, slabRounding, rounding) &&
                    SweepObjectFace(o, face, u, &best)) {
                    bestFace = face;
                }
            }
            continue;
        }
        if (depth + 2 > int(sizeof stack / sizeof stack[0])) {
            return SweepObject(o, record);  // deeper than halving ever makes it; never drop a box
        }
        // The child with the lower faces goes on top, to be tried first.
        const int first = int(&n - x.nodes) + 1;
        const int second = n.first;
        const bool firstLower = x.nodes[first].minFace <= x.nodes[second].minFace;
        stack[depth++] = firstLower ? second : first;
        stack[depth++] = firstLower ? first : second;
    }
    if (bestFace == o->faceCount) {
        return 0;
    }
    *record = best;
    return 1;
}

IndexKey KeyOf(const SceneObject* o)
{
    return IndexKey{o, o->vertices, o->faces, o->faceNormals, o->faceCount, o->vertexCount, SceneObjectDestroyCount()};
}

bool SameKey(const IndexKey& a, const IndexKey& b)
{
    return a.object == b.object && a.vertices == b.vertices && a.faces == b.faces && a.normals == b.normals &&
           a.faceCount == b.faceCount && a.vertexCount == b.vertexCount && a.destroyed == b.destroyed;
}

// The object's entry, made when there is none; null when the table cannot be had.
IndexEntry* EntryOf(const SceneObject* o)
{
    if (!Indexes.entries) {
        Indexes.entries = static_cast<IndexEntry*>(MemAlloc(TABLE_SIZE * sizeof(IndexEntry)));
        if (!Indexes.entries) {
            return nullptr;
        }
    }
    size_t slot = (reinterpret_cast<uintptr_t>(o) / sizeof(SceneObject)) % TABLE_SIZE;
    for (int probe = 0; probe < TABLE_SIZE; probe++, slot = (slot + 1) % TABLE_SIZE) {
        IndexEntry& e = Indexes.entries[slot];
        if (e.key.object == o) {
            return &e;
        }
        if (!e.key.object) {
            if (Indexes.used >= TABLE_SIZE / 2) {
                return nullptr;
            }
            Indexes.used++;
            e = IndexEntry{};
            e.key.object = o;
            return &e;
        }
    }
    return nullptr;
}

} // namespace

int IndexedSweep(SceneObject* object, SweepRecord* record)
{
    IndexEntry* e = object ? EntryOf(object) : nullptr;
    if (!e || !object->faces || !object->vertices || !object->faceNormals) {
        return SweepObject(object, record);
    }
    const IndexKey key = KeyOf(object);
    if (!SameKey(e->key, key)) {
        FreeIndex(&e->index);
        e->key = key;
        e->sweeps = 0;
        e->refused = false;
    }
    if (!e->index.built && !e->refused && ++e->sweeps > SWEEPS_BEFORE_INDEX) {
        e->refused = !BuildIndex(object, &e->index);
    }
    return e->index.built ? SweepWithIndex(object, e->index, record) : SweepObject(object, record);
}

void DropSweepIndex(const SceneObject* object)
{
    if (!Indexes.entries || !object) {
        return;
    }
    size_t slot = (reinterpret_cast<uintptr_t>(object) / sizeof(SceneObject)) % TABLE_SIZE;
    for (int probe = 0; probe < TABLE_SIZE; probe++, slot = (slot + 1) % TABLE_SIZE) {
        IndexEntry& e = Indexes.entries[slot];
        if (!e.key.object) {
            return;
        }
        if (e.key.object == object) {
            // The entry stays (the probe chain goes through it); its index goes.
            FreeIndex(&e.index);
            e.key = IndexKey{object, nullptr, nullptr, nullptr, 0, 0, 0};
            e.sweeps = 0;
            e.refused = false;
            return;
        }
    }
}

void DropSweepIndexes()
{
    if (!Indexes.entries) {
        return;
    }
    for (int i = 0; i < TABLE_SIZE; i++) {
        FreeIndex(&Indexes.entries[i].index);
    }
    MemFree(Indexes.entries);
    Indexes = IndexTable{};
}
