// The collision sweep: does a segment pass from the front to the back of a triangle? One object,
// the whole scene behind a box screen, and the camera's motion.
#include "scene/scene.h"

#include "render/render.h"
#include "scene/scene_local.h"

#include <bit>
#include <cmath>

namespace {

// A hit stops this far along the way to the plane, so the stopping point stays in front of it.
constexpr float STOP_SHORT = std::bit_cast<float>(0x3F7D70A4u);  // 0.99

Vec3 Position(const ObjVertex& v) { return MakeVec3(v.x, v.y, v.z); }
Vec3 Normal(const ObjVertex& v) { return MakeVec3(v.nx, v.ny, v.nz); }

// Whether p lies on the inner side of the edge from v to w, judged by the vertex normal of v.
bool InsideEdge(Vec3 p, const ObjVertex& v, const ObjVertex& w)
{
    const Vec3 e = Vec3Sub(Position(w), Position(v));
    const Vec3 x = Vec3Cross(e, Vec3Add(e, Normal(v)));
    return Vec3Dot(p, x) <= Vec3Dot(Position(v), x);
}

float Component(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The box screen: an axis is touched when an end of the segment lies within the box's interval
// on it, crossed when the ends lie on different sides of one of the interval's planes. The
// segment can reach the box when all three axes are touched, or two and the third is crossed.
bool SegmentNearBox(const SceneObject* o, Vec3 start, Vec3 end)
{
    int touched = 0;
    bool untouchedCrossed = false;
    for (int axis = 0; axis < 3; axis++) {
        const float c = Component(o->center, axis);
        const float lo = c + o->box[axis];
        const float hi = c + o->box[axis + 3];
        const float s = Component(start, axis);
        const float e = Component(end, axis);
        if ((s >= lo && s <= hi) || (e >= lo && e <= hi)) {
            touched++;
        } else {
            untouchedCrossed = std::signbit(s - lo) != std::signbit(e - lo) || std::signbit(s - hi) != std::signbit(e - hi);
        }
    }
    return touched == 3 || (touched == 2 && untouchedCrossed);
}

// Face i of the object against the segment: the hit fields and true when the segment passes
// from its front to its back. u is the segment's unit direction.
bool SweepFace(SceneObject* object, int i, Vec3 u, SweepRecord* record)
{
    const Vec3 start = record->start;
    const Vec3 end = record->end;
    const Vec3 n = object->faceNormals[i];
    const float facing = Vec3Dot(u, n);
    if (!(facing < 0.0f)) {
        return false;
    }
    const ObjFace& f = object->faces[i];
    if (f.a >= object->vertexCount || f.b >= object->vertexCount || f.c >= object->vertexCount) {
        return false;
    }
    const ObjVertex& a = object->vertices[f.a];
    const ObjVertex& b = object->vertices[f.b];
    const ObjVertex& c = object->vertices[f.c];
    const float g = Vec3Dot(Position(a), n);
    const float cs = Vec3Dot(start, n);
    const float he = Vec3Dot(end, n);
    Vec3 p;
    if (cs == g && he < g && g - he > Settings.scalefactor) {
        p = start;  // starting on the plane and leaving through it
    } else if (cs > g && he < g) {
        const float t = (cs - g) / (cs - he) * STOP_SHORT;
        p = Vec3Add(start, Vec3Scale(Vec3Sub(end, start), t));
    } else {
        return false;
    }
    if (!InsideEdge(p, a, b) || !InsideEdge(p, b, c) || !InsideEdge(p, c, a)) {
        return false;
    }
    record->hitObject = object;
    record->hitFace = i;
    record->hitPoint = p;
    record->hitNormal = n;
    record->facing = facing;
    return true;
}

bool CanSweep(const SceneObject* object)
{
    return object && object->vertices && object->faces && object->faceNormals;
}

} // namespace

int SweepObject(SceneObject* object, SweepRecord* record)
{
    if (!CanSweep(object)) {
        return 0;
    }
    const Vec3 u = Vec3Normalize(Vec3Sub(record->end, record->start));
    for (int i = 0; i < object->faceCount; i++) {
        if (SweepFace(object, i, u, record)) {
            return 1;
        }
    }
    return 0;
}

int SweepObjectFace(SceneObject* object, int face, Vec3 u, SweepRecord* record)
{
    return CanSweep(object) && face >= 0 && face < object->faceCount && SweepFace(object, face, u, record);
}

int SweepScene(SweepRecord* record)
{
    const Vec3 s = record->start;
    const Vec3 e = record->end;
    if (s.x == e.x && s.y == e.y && s.z == e.z) {
        return 0;
    }
    SceneObject* object = nullptr;
    GetSceneObjects(&object);
    for (; object; object = object->next) {
        if (object == record->ignore || !(object->flags & OBJECT_COLLISION)) {
            continue;
        }
        if (SegmentNearBox(object, s, e) && SweepObject(object, record)) {
            return 1;
        }
    }
    return 0;
}

int SweepCamera(Vec3 oldPos, Vec3* newPos)
{
    SweepRecord record = {};
    record.start = Vec3Scale(oldPos, -1.0f);
    record.end = Vec3Scale(*newPos, -1.0f);
    if (!SweepScene(&record)) {
        return 0;
    }
    *newPos = Vec3Scale(record.hitPoint, -1.0f);
    return 1;
}
