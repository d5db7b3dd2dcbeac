// Model loading: the mesh utilities every creator of scene objects shares, and the readers of
// the three model formats (3DS, OpenFlight, Wavefront OBJ with MTL).
#pragma once

#include "math/math3d.h"

#include <cstddef>
#include <cstdint>

struct SceneObject;

// ---- Mesh utilities -----------------------------------------------------------------------
// All bounds come from the working vertices; sums and products are formed in double precision.

// center, box, minRadiusSq and radiusSq of one part. 1.
int ComputeObjectBounds(SceneObject* object);
// The same over every vertex of every part of the chain; only the out pointers given (any may
// be null) are written. 0 for a null head.
int ComputeModelBounds(const SceneObject* head, Vec3* center, float* box, float* minRadiusSq,
                       float* radiusSq);
// Copies the head's modelCenter into every part. 0 for a null head.
int ShareModelCenter(SceneObject* head);
// Unit face normals into faceNormals and baseFaceNormals (degenerate faces get zero). 1.
int ComputeFaceNormals(SceneObject* object);
// Face normals, then every vertex normal as the normalised average over the faces that use the
// vertex; the working vertices are copied to baseVertices. 1 (0 when memory runs out).
int ComputeNormals(SceneObject* object);
// Negates every normal, swaps the second and third index of every face, toggles
// OBJECT_REVERSENORMALS. Twice restores the object exactly. 0 for null.
int ReverseObjectNormals(SceneObject* object);
int ReverseModelNormals(SceneObject* head);

// Grows the head's modelCenter and modelBox by a part just linked directly behind the head:
// the same result as ComputeModelBounds over the chain, but when the part before it was attached
// the same way, only the new part's vertices are visited. 0 when either is null.
int GrowModelBounds(SceneObject* head, const SceneObject* part);

// ---- Model readers ------------------------------------------------------------------------
// Each reads a file from the data directory into the scene, the material table and the light
// list, with scale converting model units into world units (z is mirrored). 0 when the file
// cannot be read (or, for 3DS, fails the version test); otherwise 1, whatever was skipped.
// Each clears the failure reason first; whatever goes wrong or is skipped leaves a reason
// (FailureReason), and the load's summary says what was made and what was left out.
int Load3dsModel(const char* name, float scale);
int LoadFltModel(const char* name, float scale);
int LoadObjModel(const char* name, float scale);
// Registers every material of the library; a missing file leaves the OBJ reader's material list
// empty.
void LoadMtlLibrary(const char* name);

// OBJ and MTL lines hold at most this many characters; the rest of a longer line is skipped.
constexpr int MODEL_LINE_LIMIT = 254;

// What the last model load made and what it left out, for the tools and the world loader to
// report. Reset by every Load/Read call above; an OBJ file's libraries count with it.
struct ModelLoadSummary {
    int partsMade;         // scene objects made, model heads and attached parts
    int partsPoolFull;     // faces or parts left out because the scene pool was full
    int partsOverBudget;   // left out because the load's geometry would pass its limit
    int materials;         // materials registered
    int lights;            // static lights added
    bool ambientSet;       // the file set the ambient light
    int linesCut;          // lines longer than MODEL_LINE_LIMIT
    int firstCutLine;      // 1-based number of the first of them, in firstCutFile
    char firstCutFile[64];
    uint64_t geometryBytes;  // vertex, face and normal arrays of the parts made
};
const ModelLoadSummary* GetModelLoadSummary();
// True when the load made nothing at all: no part, material, light or ambient colour.
bool ModelLoadMadeNothing();

// The same readers over bytes already in memory (tools and fuzzing).
int Read3dsModel(const uint8_t* data, size_t size, float scale);
int ReadFltModel(const uint8_t* data, size_t size, float scale);
int ReadObjModel(const uint8_t* data, size_t size, float scale);
void ReadMtlLibrary(const uint8_t* data, size_t size);
