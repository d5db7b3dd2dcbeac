// What the world files of the scene folder (script, commands, generators) share among
// themselves; nothing outside src/scene (and its tests) includes this.
#pragma once

#include "math/math3d.h"

#include <cstdint>

struct SceneObject;
struct SweepRecord;

// Load figures of the running load (world.cpp).
void AddTextureLoadTime(double ms);

// LoadTextureFile, timed into the texture figure of the load; a picture that fails leaves a
// reason naming its file, and *missing (when given) tells whether there was none (geometry.cpp).
int LoadWorldTexture(const char* name, uint32_t colorKey, bool* missing = nullptr);
// Files may have come since the last load: what it found missing is looked for again.
void ForgetMissingPictures();

// What the running statement tells the report (world.cpp): the model it means to make (so
// that later statements naming it fail with it when it fails), a model it named that does not
// exist, and a warning when it succeeded without all it should have made.
void NoteStatementMakes(const char* name);
void NoteMissingModel(const char* name);
void NoteStatementWarning(const char* reason);

// The memory budget of the running LoadWorld: true, and the bytes counted, when they fit;
// false with a reason naming what would not fit. Outside a load everything fits.
bool ChargeWorldMemory(uint64_t bytes, const char* what);
// The bytes of the arrays of a generated sphere of that many segments (geometry.cpp).
uint64_t SphereMeshBytes(int segments);
// A picture costs this much a pixel: its texture surface and the copies the device makes.
constexpr uint64_t PICTURE_BYTES_PER_PIXEL = 4;

// Forgets what the commands keep between statements of a load (commands.cpp): the models
// names were found to stand for, and the sweep indexes.
void ResetWorldCommands();

// One face of SweepObject's loop, u being the segment's unit direction: the hit fields and 1
// when the segment passes from the face's front to its back (collision.cpp).
int SweepObjectFace(SceneObject* object, int face, Vec3 u, SweepRecord* record);
// SweepObject, answered through an index of the object's faces once it has been swept often
// in the running load (sweepindex.cpp). The same hit, face and point.
int IndexedSweep(SceneObject* object, SweepRecord* record);
// The object's geometry changed: its index goes. DropSweepIndexes forgets every index.
void DropSweepIndex(const SceneObject* object);
void DropSweepIndexes();
