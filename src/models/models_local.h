// What the model readers share among themselves; nothing outside src/models includes this.
#pragma once

#include "models/models.h"
#include "scene/scene.h"

#include <cstddef>
#include <cstdint>

// ---- One load -----------------------------------------------------------------------------
// What one load counts and may still make. Each reader keeps one in its own state and hands it to
// the helpers below; EndModelLoad publishes its summary. format ("3DS", "OpenFlight", "OBJ",
// "MTL") opens every reason the shared helpers set.
struct ModelLoad {
    ModelLoadSummary summary;
    uint64_t geometryLimit;  // from the file's size
    const char* format;
};
// Clears the failure reason and starts a load of a file of fileSize bytes.
void StartModelLoad(ModelLoad* load, const char* format, size_t fileSize);
// Makes the load's summary the one GetModelLoadSummary shows.
void EndModelLoad(const ModelLoad* load);
bool LoadMadeNothing(const ModelLoad* load);

// Reads a whole file from the data directory and hands its bytes to read, with the file's name.
// A file that cannot be had fails the load with its reason and an empty summary: 0.
using ModelReader = int (*)(const uint8_t* data, size_t size, float scale, const char* file);
int LoadModelFile(const char* name, float scale, ModelReader read);
// The whole-file read behind LoadModelFile (an OBJ file's libraries too); null when it cannot be
// had, and then ModelFileProblem words why ("is not in the data directory").
uint8_t* ReadModelFile(const char* name, size_t* size);
const char* ModelFileProblem(const char* name);

// ---- Parts --------------------------------------------------------------------------------
// Allocates the four vertex arrays (lit and dynamic ones only when withLit), the face array and
// both face-normal arrays of a part template and sets the counts. Counts of 0 leave those arrays
// null. On failure nothing stays allocated and the result is false; a part that would take the
// load's geometry past its limit is refused and counted.
bool AllocatePartArrays(ModelLoad* load, SceneObject* part, int vertexCount, int faceCount, bool withLit);
void FreePartArrays(SceneObject* part);

// False, and the part counted as left out, when the scene pool has no record left: a part
// built now could only be dropped again, so readers skip building it.
bool SceneHasRoom(ModelLoad* load);

// CreateSceneObject, with the template's arrays freed whenever no object took them (also when a
// parent came back because the pool was full); made and dropped parts are counted, and a part
// refused for another cause leaves a reason. Returns what CreateSceneObject returned.
SceneObject* CreateModelPart(ModelLoad* load, SceneObject* model, SceneObject* part);

// RegisterMaterial, counted, with a reason when the table is full or the texture cannot be had.
// True when the material is in the table (its index written back), also when only its texture
// failed.
bool RegisterModelMaterial(ModelLoad* load, Material* material);
void AddModelLight(ModelLoad* load, const LightRecord* light);
void SetModelAmbient(ModelLoad* load, uint32_t color);
// A line longer than MODEL_LINE_LIMIT, at 1-based line in file.
void NoteLineCut(ModelLoad* load, const char* file, int line);

// ---- Values -------------------------------------------------------------------------------
// A colour component 0..1 as a byte by truncation, with values outside clamped.
uint32_t ColorByte(float component);
uint32_t PackColor(float r, float g, float b, float a);

// Copies a zero-terminated name from bytes [text, text + size) into a field of fieldSize,
// upper-cased when asked, cut to fit. Returns the bytes the name took including its terminator
// (size when it had none).
size_t CopyFieldName(char* field, size_t fieldSize, const uint8_t* text, size_t size, bool upper);
