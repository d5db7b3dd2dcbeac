// Model loading: the readers of the three model formats (3DS, OpenFlight, Wavefront OBJ with
// MTL), which build their meshes as scene objects.
#pragma once

#include "math/math3d.h"

#include <cstddef>
#include <cstdint>

// ---- World command ------------------------------------------------------------------------
// "loadmodel(name.ext)": the reader of the name's extension (3ds, flt or obj, in any case) reads
// the file at the scale factor. Ends with a row whose handler is null. (Spelt "struct
// WorldCommand": kelvo-tool has a function of that name.)
extern const struct WorldCommand ModelCommands[];

// ---- Model readers ------------------------------------------------------------------------
// Each reads a file from the data directory into the scene, the material table and the light
// list, with scale converting model units into world units (z is mirrored). 0 when the file
// cannot be read (or, for 3DS, fails the version test); otherwise 1, whatever was skipped.
// Each clears the failure reason first; whatever goes wrong or is skipped leaves a reason
// (FailureReason), and the load's summary says what was made and what was left out.
int Load3dsModel(const char* name, float scale);
int LoadFltModel(const char* name, float scale);
int LoadObjModel(const char* name, float scale);
// Registers every material of the library, as an OBJ file's mtllib does; a load of its own.
void LoadMtlLibrary(const char* name);

// OBJ and MTL lines hold at most this many characters; the rest of a longer line is skipped.
// OBJ face and line elements (and the lines that continue them) are read whole.
constexpr int MODEL_LINE_LIMIT = 254;

// What the last model load made and what it left out, for the tools and the world loader to
// report. Reset by every Load/Read call here; an OBJ file's libraries count with it.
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
