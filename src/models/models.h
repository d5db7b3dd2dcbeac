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
int Load3dsModel(const char* name, float scale);
int LoadFltModel(const char* name, float scale);
int LoadObjModel(const char* name, float scale);
// Registers every material of the library; a missing file leaves the OBJ reader's material list
// empty.
void LoadMtlLibrary(const char* name);

// The same readers over bytes already in memory (tools and fuzzing).
int Read3dsModel(const uint8_t* data, size_t size, float scale);
int ReadFltModel(const uint8_t* data, size_t size, float scale);
int ReadObjModel(const uint8_t* data, size_t size, float scale);
void ReadMtlLibrary(const uint8_t* data, size_t size);
