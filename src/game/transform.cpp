// Model transforms on the CPU: the working and untransformed vertices rebuilt through the
// model's accumulated matrix.
#include "game/game.h"

#include "models/models.h"
#include "scene/scene.h"

// Applies one rotation and offset to every part on the nextPart chain. Returns 0 for a null object
// and 1 otherwise.
int PlaceObject(SceneObject* object, Vec3 offset, Vec3 angles)
{
    if (!object) {
        return 0;
    }
    const Matrix4 r = AngleRotation(angles);
    for (SceneObject* p = object; p; p = p->nextPart) {
        // The rotation accumulates in the part's matrix, while the offset goes only into
        // modelCenter.
        MatrixMultiply(&p->matrix, &p->matrix, &r);
        p->modelCenter = Vec3Add(p->modelCenter, offset);
        const Vec3 c = p->modelCenter;
        // Generated backdrops keep no untransformed copy; there is nothing to place then.
        if (p->baseVertices && p->vertices) {
            for (int i = 0; i < p->vertexCount; i++) {
                ObjVertex& b = p->baseVertices[i];
                // Both results are computed before b is overwritten, because b is source and
                // destination at once. The centre is added to positions only, since a normal is a
                // direction: with an identity matrix and centre (0, 0, 10), vertex (1, 0, 0)
                // becomes (1, 0, 10) and its normal stays as it was.
                Vec3 pos = Vec3Add(TransformVector(MakeVec3(b.x, b.y, b.z), &p->matrix), c);
                Vec3 n = TransformVector(MakeVec3(b.nx, b.ny, b.nz), &p->matrix);
                b.x = pos.x, b.y = pos.y, b.z = pos.z;
                b.nx = n.x, b.ny = n.y, b.nz = n.z;
                ObjVertex& w = p->vertices[i];
                w.x = pos.x, w.y = pos.y, w.z = pos.z;
                w.nx = n.x, w.ny = n.y, w.nz = n.z;
                // The lit and dynamic copies are optional and take positions only; their other
                // fields stay untouched.
                if (p->litVertices) {
                    p->litVertices[i].x = pos.x, p->litVertices[i].y = pos.y, p->litVertices[i].z = pos.z;
                }
                if (p->dynVertices) {
                    p->dynVertices[i].x = pos.x, p->dynVertices[i].y = pos.y, p->dynVertices[i].z = pos.z;
                }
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
    // Runs after the loop so that every part is already placed. The whole-model box and radii are
    // stored on the first part.
    ComputeModelBounds(object, nullptr, object->modelBox, &object->minRadiusSq, &object->radiusSq);
    ShareModelCenter(object);
    return 1;
}
