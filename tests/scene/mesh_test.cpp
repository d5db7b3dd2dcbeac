// Bounds, radii, normals and reversal of meshes.
#include "models/models.h"

#include "base/base.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct P {
    float x, y, z;
};

// A scene-object record with its own arrays, freed when the fixture goes.
struct Mesh {
    SceneObject object = {};
    Mesh(const std::vector<P>& points, const std::vector<ObjFace>& faces)
    {
        object.vertexCount = uint16_t(points.size());
        object.faceCount = uint16_t(faces.size());
        object.vertices = static_cast<ObjVertex*>(MemAlloc(points.size() * sizeof(ObjVertex)));
        object.baseVertices = static_cast<ObjVertex*>(MemAlloc(points.size() * sizeof(ObjVertex)));
        for (size_t i = 0; i < points.size(); i++) {
            object.vertices[i] = ObjVertex{points[i].x, points[i].y, points[i].z, 0, 0, 0, 0, 0};
        }
        if (!faces.empty()) {
            object.faces = static_cast<ObjFace*>(MemAlloc(faces.size() * sizeof(ObjFace)));
            object.faceNormals = static_cast<Vec3*>(MemAlloc(faces.size() * sizeof(Vec3)));
            object.baseFaceNormals = static_cast<Vec3*>(MemAlloc(faces.size() * sizeof(Vec3)));
            std::memcpy(object.faces, faces.data(), faces.size() * sizeof(ObjFace));
        }
    }
    ~Mesh()
    {
        MemFree(object.vertices);
        MemFree(object.baseVertices);
        MemFree(object.faces);
        MemFree(object.faceNormals);
        MemFree(object.baseFaceNormals);
    }
};

std::vector<P> Cube(float cx, float cy, float cz, float half)
{
    std::vector<P> out;
    for (int i = 0; i < 8; i++) {
        out.push_back({cx + (i & 1 ? half : -half), cy + (i & 2 ? half : -half), cz + (i & 4 ? half : -half)});
    }
    return out;
}

void ExpectVec(Vec3 v, float x, float y, float z, float tolerance = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(MeshBounds, CubeOfSideTwoAroundFiveZeroZero)
{
    Mesh m(Cube(5, 0, 0, 1), {});
    EXPECT_EQ(ComputeObjectBounds(&m.object), 1);
    ExpectVec(m.object.center, 5, 0, 0);
    const float box[6] = {-1, -1, -1, 1, 1, 1};
    for (int k = 0; k < 6; k++) {
        EXPECT_FLOAT_EQ(m.object.box[k], box[k]) << k;
    }
    EXPECT_FLOAT_EQ(m.object.minRadiusSq, 3.0f);
    EXPECT_FLOAT_EQ(m.object.radiusSq, 3.0f);
}

TEST(MeshBounds, RadiiAreTheNearestAndFarthestVertex)
{
    // Box from (0,0,0) to (4,2,0): centre (2,1,0); the vertex (2,1,0) sits on the centre.
    Mesh m({{0, 0, 0}, {4, 2, 0}, {2, 1, 0}, {3, 1, 0}}, {});
    ComputeObjectBounds(&m.object);
    ExpectVec(m.object.center, 2, 1, 0);
    EXPECT_FLOAT_EQ(m.object.minRadiusSq, 0.0f);
    EXPECT_FLOAT_EQ(m.object.radiusSq, 5.0f);
}

TEST(MeshBounds, ChainOfTwoPartsAndOnlyTheOutPointersGiven)
{
    Mesh a({{0, 0, 0}, {2, 0, 0}}, {});
    Mesh b({{10, 0, 0}, {12, 0, 0}}, {});
    a.object.nextPart = &b.object;
    Vec3 center;
    float box[6];
    float minSq = -1, maxSq = -1;
    EXPECT_EQ(ComputeModelBounds(&a.object, &center, box, &minSq, &maxSq), 1);
    ExpectVec(center, 6, 0, 0);
    EXPECT_FLOAT_EQ(box[0], -6);
    EXPECT_FLOAT_EQ(box[3], 6);
    EXPECT_FLOAT_EQ(minSq, 16);
    EXPECT_FLOAT_EQ(maxSq, 36);
    // The parts themselves are not changed, and null out pointers are fine.
    EXPECT_FLOAT_EQ(a.object.radiusSq, 0);
    EXPECT_EQ(ComputeModelBounds(&a.object, nullptr, nullptr, nullptr, &maxSq), 1);
    EXPECT_EQ(ComputeModelBounds(nullptr, &center, box, &minSq, &maxSq), 0);

    a.object.modelCenter = MakeVec3(1, 2, 3);
    EXPECT_EQ(ShareModelCenter(&a.object), 1);
    ExpectVec(b.object.modelCenter, 1, 2, 3);
    EXPECT_EQ(ShareModelCenter(nullptr), 0);
}

// Attaches part behind head as AttachPart does and grows the head's box.
void Attach(SceneObject* head, SceneObject* part)
{
    part->nextPart = head->nextPart;
    head->nextPart = part;
    ASSERT_EQ(GrowModelBounds(head, part), 1);
}

// The head's chain box as a full walk over every part gives it, bit for bit.
void ExpectChainBox(const SceneObject* head)
{
    Vec3 center;
    float box[6];
    ASSERT_EQ(ComputeModelBounds(head, &center, box, nullptr, nullptr), 1);
    EXPECT_EQ(std::memcmp(&center, &head->modelCenter, sizeof center), 0);
    EXPECT_EQ(std::memcmp(box, head->modelBox, sizeof box), 0);
}

TEST(MeshBounds, GrowingTheChainBoxGivesTheFullWalksResult)
{
    // Extents of very different sizes, where a box rebuilt from a rounded centre would not give
    // the extremes back exactly.
    const float values[] = {1e-10f, 3.0f, -7.25f, 1e7f + 1.0f, -0.1f, 123.456f, 5e-3f, -1e6f};
    std::vector<Mesh*> parts;
    for (int i = 0; i < 24; i++) {
        const float* v = values;
        parts.push_back(new Mesh({{v[i % 8], v[(i + 3) % 8], v[(i * 5) % 8]}, {v[(i + 1) % 8], 0.5f * i, -v[i % 8]}}, {}));
    }
    Mesh head({{0.25f, 0.5f, 0.75f}}, {});
    Mesh other({{-3, -3, -3}}, {});
    for (int i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        Attach(&head.object, &parts[i]->object);
        ExpectChainBox(&head.object);
        if (i == 5) {
            // Another chain grows in between: the first one's next part walks it again.
            Attach(&other.object, &parts[20]->object);
            ExpectChainBox(&other.object);
        }
        if (i == 9) {
            // Motion code moves a part and walks the chain; the next attachment starts from there.
            parts[3]->object.vertices[0].x = -5e8f;
            Vec3 c;
            float box[6];
            ComputeModelBounds(&head.object, &c, box, nullptr, nullptr);
        }
    }
    // An empty part and a head without vertices.
    Mesh empty({}, {});
    Attach(&head.object, &empty.object);
    ExpectChainBox(&head.object);
    Mesh bare({}, {});
    Attach(&bare.object, &parts[21]->object);
    ExpectChainBox(&bare.object);
    EXPECT_EQ(GrowModelBounds(nullptr, &empty.object), 0);
    for (Mesh* m : parts) {
        delete m;
    }
}

TEST(MeshNormals, FaceNormalAndReversal)
{
    Mesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(ComputeNormals(&m.object), 1);
    ExpectVec(m.object.faceNormals[0], 0, 0, 1);
    ExpectVec(m.object.baseFaceNormals[0], 0, 0, 1);
    for (int i = 0; i < 3; i++) {
        // A vertex of exactly one face keeps that face's unit normal, in both copies.
        EXPECT_FLOAT_EQ(m.object.vertices[i].nz, 1.0f);
        EXPECT_FLOAT_EQ(m.object.baseVertices[i].nz, 1.0f);
    }
    EXPECT_EQ(ReverseObjectNormals(&m.object), 1);
    EXPECT_EQ(m.object.faces[0].a, 0);
    EXPECT_EQ(m.object.faces[0].b, 2);
    EXPECT_EQ(m.object.faces[0].c, 1);
    ExpectVec(m.object.faceNormals[0], 0, 0, -1);
    ExpectVec(m.object.baseFaceNormals[0], 0, 0, -1);
    EXPECT_FLOAT_EQ(m.object.vertices[1].nz, -1.0f);
    EXPECT_FLOAT_EQ(m.object.baseVertices[1].nz, -1.0f);
    EXPECT_EQ(m.object.flags, OBJECT_REVERSENORMALS);
    EXPECT_EQ(ReverseObjectNormals(nullptr), 0);
}

TEST(MeshNormals, SharedVertexAveragesAndDegenerateFacesStayZero)
{
    // Vertex 0 is shared by a face in the z = 0 plane (normal +z) and one in the x = 0 plane
    // (normal +x); vertices 4, 5, 6 lie on a line and belong only to the degenerate face 2.
    Mesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 5}, {1, 1, 5}, {2, 2, 5}},
           {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}});
    m.object.vertices[3].nx = 7;  // overwritten: the vertex is used by a face
    ComputeNormals(&m.object);
    ExpectVec(m.object.faceNormals[1], 1, 0, 0);
    const ObjVertex& shared = m.object.vertices[0];
    ExpectVec(MakeVec3(shared.nx, shared.ny, shared.nz), 0.70710678f, 0, 0.70710678f);
    ExpectVec(m.object.faceNormals[2], 0, 0, 0);
    for (int i = 4; i < 7; i++) {
        ExpectVec(MakeVec3(m.object.vertices[i].nx, m.object.vertices[i].ny, m.object.vertices[i].nz), 0, 0, 0);
    }
    ExpectVec(MakeVec3(m.object.vertices[3].nx, m.object.vertices[3].ny, m.object.vertices[3].nz), 1, 0, 0);
    EXPECT_EQ(std::memcmp(m.object.vertices, m.object.baseVertices, 7 * sizeof(ObjVertex)), 0);
}

TEST(MeshNormals, UnusedVertexKeepsItsNormalAndFaceNormalsAloneChangeNothingElse)
{
    Mesh m({{0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {9, 9, 9}}, {{0, 1, 2}});
    m.object.vertices[3].ny = 0.25f;
    m.object.vertices[0].nx = 0.5f;
    EXPECT_EQ(ComputeFaceNormals(&m.object), 1);
    ExpectVec(m.object.faceNormals[0], 1, 0, 0);
    EXPECT_FLOAT_EQ(m.object.vertices[0].nx, 0.5f);
    EXPECT_FLOAT_EQ(m.object.baseVertices[0].x, 0.0f) << "base copy untouched";
    ComputeNormals(&m.object);
    EXPECT_FLOAT_EQ(m.object.vertices[3].ny, 0.25f);
    EXPECT_FLOAT_EQ(m.object.baseVertices[3].x, 9.0f);
}

TEST(MeshNormals, ReversingTwiceRestoresTheModelExactly)
{
    Mesh a(Cube(0.3f, -2.0f, 1.7f, 0.9f), {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {1, 5, 7}});
    Mesh b({{1, 2, 3}, {-4, 5, 0.1f}, {0.7f, -0.2f, 8}}, {{0, 1, 2}});
    a.object.nextPart = &b.object;
    ComputeNormals(&a.object);
    ComputeNormals(&b.object);
    a.object.flags = OBJECT_VISIBLE;
    SceneObject beforeA, beforeB;
    std::memcpy(&beforeA, &a.object, sizeof beforeA);
    std::memcpy(&beforeB, &b.object, sizeof beforeB);
    std::vector<ObjVertex> vertsA(a.object.vertices, a.object.vertices + 8);
    std::vector<ObjFace> facesA(a.object.faces, a.object.faces + 5);
    std::vector<Vec3> normalsA(a.object.faceNormals, a.object.faceNormals + 5);

    EXPECT_EQ(ReverseModelNormals(&a.object), 1);
    EXPECT_NE(std::memcmp(a.object.faces, facesA.data(), 5 * sizeof(ObjFace)), 0);
    EXPECT_EQ(b.object.flags, OBJECT_REVERSENORMALS);
    EXPECT_EQ(ReverseModelNormals(&a.object), 1);

    EXPECT_EQ(std::memcmp(&a.object, &beforeA, sizeof beforeA), 0);
    EXPECT_EQ(std::memcmp(&b.object, &beforeB, sizeof beforeB), 0);
    EXPECT_EQ(std::memcmp(a.object.vertices, vertsA.data(), 8 * sizeof(ObjVertex)), 0);
    EXPECT_EQ(std::memcmp(a.object.baseVertices, vertsA.data(), 8 * sizeof(ObjVertex)), 0);
    EXPECT_EQ(std::memcmp(a.object.faces, facesA.data(), 5 * sizeof(ObjFace)), 0);
    EXPECT_EQ(std::memcmp(a.object.faceNormals, normalsA.data(), 5 * sizeof(Vec3)), 0);
    EXPECT_EQ(ReverseModelNormals(nullptr), 0);
}

} // namespace
