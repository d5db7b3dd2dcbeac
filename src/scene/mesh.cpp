// Mesh utilities: bounds, radii and normals of scene objects, and turning a mesh inside out.
#include "scene/scene.h"

#include "base/base.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float FLOAT_MAX = 3.4028235e38f;

// While no vertex has been added, min lies above max.
struct Extents {
    float min[3];
    float max[3];
};

// Inverted on purpose: the first vertex is below every min and above every max, so it replaces
// both.
inline void StartExtents(Extents* e)
{
    *e = Extents{{FLOAT_MAX, FLOAT_MAX, FLOAT_MAX}, {-FLOAT_MAX, -FLOAT_MAX, -FLOAT_MAX}};
}

// Widens what is already there, so calling it part after part gives the extents of a chain. A part
// without vertices changes nothing.
inline void AddExtents(Extents* e, const SceneObject* object)
{
    float minX = e->min[0], minY = e->min[1], minZ = e->min[2];
    float maxX = e->max[0], maxY = e->max[1], maxZ = e->max[2];
    const ObjVertex* v = object->vertices;
    for (int i = 0; i < object->vertexCount; i++) {
        minX = v[i].x < minX ? v[i].x : minX;
        minY = v[i].y < minY ? v[i].y : minY;
        minZ = v[i].z < minZ ? v[i].z : minZ;
        maxX = v[i].x > maxX ? v[i].x : maxX;
        maxY = v[i].y > maxY ? v[i].y : maxY;
        maxZ = v[i].z > maxZ ? v[i].z : maxZ;
    }
    e->min[0] = minX, e->min[1] = minY, e->min[2] = minZ;
    e->max[0] = maxX, e->max[1] = maxY, e->max[2] = maxZ;
}

// Worked in double so that the difference of two large floats cannot overflow. From 2 and 10 it
// gives 6.
float Middle(float min, float max) { return float(double(max) - (double(max) - double(min)) * 0.5); }

float Offset(float value, float center) { return float(double(value) - double(center)); }

// Centre and box from the extents; an empty vertex set gives a zero centre and box. Written out
// axis by axis so that the extents can stay in registers: stored and read back in other widths,
// they would wait for each other.
inline void CenterAndBox(const Extents* e, bool empty, Vec3* center, float* box)
{
    // The untouched start values would otherwise come out as a box with its minimum above its
    // maximum.
    if (empty) {
        *center = MakeVec3(0.0f, 0.0f, 0.0f);
        for (int k = 0; k < 6; k++) {
            box[k] = 0.0f;
        }
        return;
    }
    const float cx = Middle(e->min[0], e->max[0]);
    const float cy = Middle(e->min[1], e->max[1]);
    const float cz = Middle(e->min[2], e->max[2]);
    // Relative to the centre: extents of 2 and 10 are stored as -4 and 4.
    box[0] = Offset(e->min[0], cx);
    box[1] = Offset(e->min[1], cy);
    box[2] = Offset(e->min[2], cz);
    box[3] = Offset(e->max[0], cx);
    box[4] = Offset(e->max[1], cy);
    box[5] = Offset(e->max[2], cz);
    *center = MakeVec3(cx, cy, cz);
}

double DistanceSq(Vec3 c, const ObjVertex& v)
{
    double dz = double(c.z) - double(v.z);
    double dy = double(c.y) - double(v.y);
    double dx = double(c.x) - double(v.x);
    return dz * dz + dy * dy + dx * dx;
}

// Both values accumulate over calls, so the caller starts them at opposite extremes and can pass
// one part after another. Squares are kept to save the root.
void AddRadii(Vec3 center, const SceneObject* object, double* minSq, double* maxSq)
{
    for (int i = 0; i < object->vertexCount; i++) {
        double d = DistanceSq(center, object->vertices[i]);
        if (d < *minSq) {
            *minSq = d;
        }
        if (d > *maxSq) {
            *maxSq = d;
        }
    }
}

// Cross product of the edges from the first corner, so the order of the corners decides the side:
// (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and swapping the last two gives (0,0,-1).
Vec3 FaceNormal(const ObjVertex* v, const ObjFace& f)
{
    const ObjVertex& p0 = v[f.a];
    const ObjVertex& p1 = v[f.b];
    const ObjVertex& p2 = v[f.c];
    double ax = double(p1.x) - p0.x, ay = double(p1.y) - p0.y, az = double(p1.z) - p0.z;
    double bx = double(p2.x) - p0.x, by = double(p2.y) - p0.y, bz = double(p2.z) - p0.z;
    double nx = ay * bz - az * by;
    double ny = az * bx - ax * bz;
    double nz = ax * by - ay * bx;
    double lengthSq = nx * nx + ny * ny + nz * nz;
    // A face without area keeps its zero vector rather than being divided by zero.
    if (lengthSq != 0.0) {
        double length = std::sqrt(lengthSq);
        nx /= length;
        ny /= length;
        nz /= length;
    }
    return MakeVec3(float(nx), float(ny), float(nz));
}

// Either array may be absent; when both exist they receive the same normal.
void StoreFaceNormal(SceneObject* object, int face, Vec3 n)
{
    if (object->faceNormals) {
        object->faceNormals[face] = n;
    }
    if (object->baseFaceNormals) {
        object->baseFaceNormals[face] = n;
    }
}

void NegateNormal(ObjVertex* v)
{
    v->nx = -v->nx;
    v->ny = -v->ny;
    v->nz = -v->nz;
}

// The exact extents of the chain GrowModelBounds last grew, so that attaching one more part to
// the same head adds only that part's vertices. Written by GrowModelBounds, and refreshed by
// ComputeModelBounds over that head (motion code calls it after moving vertices); it stands for
// the chain while the head's first part is still firstPart.
struct GrownChain {
    // Both pointers are compared and not followed, so they need not refer to live objects.
    const SceneObject* head;
    const SceneObject* firstPart;
    Extents extents;
    bool empty;
};

// Its null head matches no chain at first, since callers return early on a null head.
GrownChain LastChain;

inline void ChainExtents(const SceneObject* head, Extents* e, bool* empty)
{
    StartExtents(e);
    *empty = true;
    for (const SceneObject* p = head; p; p = p->nextPart) {
        AddExtents(e, p);
        *empty = *empty && p->vertexCount == 0;
    }
}

} // namespace

int ComputeObjectBounds(SceneObject* object)
{
    Extents e;
    StartExtents(&e);
    AddExtents(&e, object);
    bool empty = object->vertexCount == 0;
    CenterAndBox(&e, empty, &object->center, object->box);
    // The radii are measured from the centre just stored, so this has to follow CenterAndBox.
    double minSq = FLOAT_MAX, maxSq = -FLOAT_MAX;
    AddRadii(object->center, object, &minSq, &maxSq);
    // Without vertices the start values would still be in place, hence the explicit zero.
    object->minRadiusSq = empty ? 0.0f : float(minSq);
    object->radiusSq = empty ? 0.0f : float(maxSq);
    return 1;
}

int ComputeModelBounds(const SceneObject* head, Vec3* center, float* box, float* minRadiusSq,
                       float* radiusSq)
{
    if (!head) {
        return 0;
    }
    Extents e;
    bool empty;
    ChainExtents(head, &e, &empty);
    // Refreshes the remembered extents for this head alone; a query about another model leaves
    // them as they are.
    if (LastChain.head == head) {
        LastChain = GrownChain{head, head->nextPart, e, empty};
    }
    Vec3 c;
    float b[6];
    CenterAndBox(&e, empty, &c, b);
    double minSq = FLOAT_MAX, maxSq = -FLOAT_MAX;
    // The second walk over the vertices is skipped when neither radius is wanted.
    for (const SceneObject* p = head; p && (minRadiusSq || radiusSq); p = p->nextPart) {
        AddRadii(c, p, &minSq, &maxSq);
    }
    if (center) {
        *center = c;
    }
    if (box) {
        for (int k = 0; k < 6; k++) {
            box[k] = b[k];
        }
    }
    if (minRadiusSq) {
        *minRadiusSq = empty ? 0.0f : float(minSq);
    }
    if (radiusSq) {
        *radiusSq = empty ? 0.0f : float(maxSq);
    }
    return 1;
}

int GrowModelBounds(SceneObject* head, const SceneObject* part)
{
    if (!head || !part) {
        return 0;
    }
    Extents e;
    bool empty;
    // The shortcut holds when the part stands directly behind the head and is followed by what
    // used to be first. With head H and part A remembered, attaching B gives H, B, A: B's nextPart
    // is A, so B's vertices alone are added. Otherwise the whole chain is walked.
    if (LastChain.head == head && LastChain.firstPart == part->nextPart && head->nextPart == part) {
        e = LastChain.extents;
        AddExtents(&e, part);
        empty = LastChain.empty && part->vertexCount == 0;
    } else {
        ChainExtents(head, &e, &empty);
    }
    CenterAndBox(&e, empty, &head->modelCenter, head->modelBox);
    // Remembers the part just linked as the first one, ready for the next attachment.
    LastChain = GrownChain{head, head->nextPart, e, empty};
    return 1;
}

int ShareModelCenter(SceneObject* head)
{
    if (!head) {
        return 0;
    }
    for (SceneObject* p = head->nextPart; p; p = p->nextPart) {
        p->modelCenter = head->modelCenter;
    }
    return 1;
}

// Vertex normals are left alone; ComputeNormals does both.
int ComputeFaceNormals(SceneObject* object)
{
    for (int f = 0; f < object->faceCount; f++) {
        StoreFaceNormal(object, f, FaceNormal(object->vertices, object->faces[f]));
    }
    return 1;
}

int ComputeNormals(SceneObject* object)
{
    int count = object->vertexCount;
    // Small parts (most faces of a model) count on the stack, clearing only the counters they use.
    uint32_t small[256];
    uint32_t* uses = small;
    // Larger parts take their counters from the heap. If that fails uses is null: face normals are
    // still stored, vertex normals keep their old values and the result is 0.
    if (count <= 256) {
        std::fill(small, small + count, 0u);
    } else {
        uses = static_cast<uint32_t*>(MemAlloc(size_t(count) * sizeof(uint32_t)));
    }
    ObjVertex* v = object->vertices;
    for (int f = 0; f < object->faceCount; f++) {
        const ObjFace& face = object->faces[f];
        Vec3 n = FaceNormal(v, face);
        StoreFaceNormal(object, f, n);
        if (!uses) {
            continue;
        }
        const uint16_t corners[3] = {face.a, face.b, face.c};
        for (uint16_t i : corners) {
            // The first face to use a vertex overwrites the old normal and later ones add to it,
            // so earlier normals never leak into the sum and need no clearing.
            if (uses[i] == 0) {
                v[i].nx = n.x;
                v[i].ny = n.y;
                v[i].nz = n.z;
            } else {
                v[i].nx = float(double(v[i].nx) + n.x);
                v[i].ny = float(double(v[i].ny) + n.y);
                v[i].nz = float(double(v[i].nz) + n.z);
            }
            uses[i]++;
        }
    }
    // Each final normal goes to both copies from registers: a whole-vertex copy read just after
    // the normal's stores would wait for them.
    ObjVertex* base = object->baseVertices;
    for (int i = 0; i < count; i++) {
        ObjVertex& w = v[i];
        float nx = w.nx, ny = w.ny, nz = w.nz;
        // One use already left a unit or zero normal, and an unused vertex keeps what it had. Two
        // faces with (1,0,0) and (0,1,0) average to (0.5,0.5,0), which normalises to about
        // (0.71,0.71,0).
        if (uses && uses[i] > 1) {
            double x = double(nx) / uses[i];
            double y = double(ny) / uses[i];
            double z = double(nz) / uses[i];
            double lengthSq = x * x + y * y + z * z;
            // Opposed faces can cancel out; the normal then stays zero.
            if (lengthSq != 0.0) {
                double length = std::sqrt(lengthSq);
                x /= length;
                y /= length;
                z /= length;
            }
            nx = float(x);
            ny = float(y);
            nz = float(z);
            w.nx = nx;
            w.ny = ny;
            w.nz = nz;
        }
        if (base) {
            base[i] = ObjVertex{w.x, w.y, w.z, nx, ny, nz, w.tu, w.tv};
        }
    }
    // Noted before the counters are released, while the pointer may still be examined.
    bool counted = uses != nullptr;
    if (uses != small) {
        MemFree(uses);
    }
    return counted ? 1 : 0;
}

int ReverseObjectNormals(SceneObject* object)
{
    if (!object) {
        return 0;
    }
    // Each array is optional and tested separately, so partly filled objects can be reversed too.
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->baseVertices) {
            NegateNormal(&object->baseVertices[i]);
        }
        if (object->vertices) {
            NegateNormal(&object->vertices[i]);
        }
    }
    for (int f = 0; f < object->faceCount; f++) {
        if (object->faces) {
            // The swap turns the winding, so face normals computed later from the vertices agree
            // with the negated ones.
            ObjFace& face = object->faces[f];
            uint16_t b = face.b;
            face.b = face.c;
            face.c = b;
        }
        if (object->baseFaceNormals) {
            object->baseFaceNormals[f] = Vec3Scale(object->baseFaceNormals[f], -1.0f);
        }
        if (object->faceNormals) {
            object->faceNormals[f] = Vec3Scale(object->faceNormals[f], -1.0f);
        }
    }
    object->flags ^= OBJECT_REVERSENORMALS;
    return 1;
}

int ReverseModelNormals(SceneObject* head)
{
    if (!head) {
        return 0;
    }
    // Every part is reversed and carries its own OBJECT_REVERSENORMALS, so parts that differed
    // before still differ afterwards.
    for (SceneObject* p = head; p; p = p->nextPart) {
        ReverseObjectNormals(p);
    }
    return 1;
}
