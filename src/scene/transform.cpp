// Model transforms on the CPU: the working and untransformed vertices rebuilt through the
// model's accumulated matrix.
#include "scene/scene.h"

namespace {

void SetPosition(ObjVertex& v, Vec3 p)
{
    v.x = p.x, v.y = p.y, v.z = p.z;
}

void SetPosition(LitVertex& v, Vec3 p)
{
    v.x = p.x, v.y = p.y, v.z = p.z;
}

// Vertex i of a part moved: its working copy, and the lit and dynamic copies where it has them.
void StoreMovedVertex(SceneObject* p, int i, Vec3 pos, Vec3 n)
{
    // No null check here: both callers test p->vertices before their loops, and i must stay below
    // vertexCount.
    ObjVertex& w = p->vertices[i];
    SetPosition(w, pos);
    w.nx = n.x, w.ny = n.y, w.nz = n.z;
    // The optional copies share the index i, so each needs an entry for every working vertex. They
    // take the position only; the new normal goes to the working copy alone.
    if (p->litVertices) {
        SetPosition(p->litVertices[i], pos);
    }
    if (p->dynVertices) {
        SetPosition(p->dynVertices[i], pos);
    }
}

} // namespace

// Returns 0 only for a null object. The base vertices and base normals are read and never written,
// so repeated spins start from the same shape and only the matrix accumulates.
int SpinObject(SceneObject* object, Vec3 offset, Vec3 angles)
{
    if (!object) {
        return 0;
    }
    const Matrix4 r = AngleRotation(angles);
    for (SceneObject* p = object; p; p = p->nextPart) {
        MatrixMultiply(&p->matrix, &p->matrix, &r);
        // The offset goes into modelCenter alone; the vertex loop below does not add it.
        p->modelCenter = Vec3Add(p->modelCenter, offset);
        if (p->baseVertices && p->vertices) {
            for (int i = 0; i < p->vertexCount; i++) {
                const ObjVertex& b = p->baseVertices[i];
                const Vec3 pos = TransformPoint(MakeVec3(b.x, b.y, b.z), &p->matrix);
                const Vec3 n = TransformVector(MakeVec3(b.nx, b.ny, b.nz), &p->matrix);
                StoreMovedVertex(p, i, pos, n);
            }
        }
        if (p->baseFaceNormals && p->faceNormals) {
            for (int i = 0; i < p->faceCount; i++) {
                p->faceNormals[i] = TransformVector(p->baseFaceNormals[i], &p->matrix);
            }
        }
        ComputeObjectBounds(p);
    }
    ComputeModelBounds(object, nullptr, object->modelBox, nullptr, nullptr);
    ShareModelCenter(object);
    return 1;
}

// Unlike SpinObject, this writes the result back into the base arrays, so a later spin or
// placement starts from the placed shape.
int PlaceObject(SceneObject* object, Vec3 offset, Vec3 angles)
{
    if (!object) {
        return 0;
    }
    const Matrix4 r = AngleRotation(angles);
    for (SceneObject* p = object; p; p = p->nextPart) {
        MatrixMultiply(&p->matrix, &p->matrix, &r);
        p->modelCenter = Vec3Add(p->modelCenter, offset);
        // Read after the offset is added, so the vertices move with it: center (1,0,0) and offset
        // (2,0,0) give c = (3,0,0), and a vertex turned to (0,1,0) lands at (3,1,0).
        const Vec3 c = p->modelCenter;
        // Generated backdrops keep no untransformed copy; there is nothing to place then.
        if (p->baseVertices && p->vertices) {
            for (int i = 0; i < p->vertexCount; i++) {
                ObjVertex& b = p->baseVertices[i];
                Vec3 pos = Vec3Add(TransformVector(MakeVec3(b.x, b.y, b.z), &p->matrix), c);
                // The center is not added to a normal, which is a direction.
                Vec3 n = TransformVector(MakeVec3(b.nx, b.ny, b.nz), &p->matrix);
                // b is also the source, so pos and n must both be complete before it is
                // overwritten.
                SetPosition(b, pos);
                b.nx = n.x, b.ny = n.y, b.nz = n.z;
                StoreMovedVertex(p, i, pos, n);
            }
        }
        if (p->baseFaceNormals && p->faceNormals) {
            for (int i = 0; i < p->faceCount; i++) {
                Vec3 n = TransformVector(p->baseFaceNormals[i], &p->matrix);
                p->baseFaceNormals[i] = n;
                p->faceNormals[i] = n;
            }
        }
        ComputeObjectBounds(p);
    }
    // SpinObject passes null for the two radii; here they are stored on the first part.
    ComputeModelBounds(object, nullptr, object->modelBox, &object->minRadiusSq, &object->radiusSq);
    ShareModelCenter(object);
    return 1;
}
