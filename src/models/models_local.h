// What the model readers share among themselves; nothing outside src/models includes this.
#pragma once

#include "scene/scene.h"

#include <cstddef>
#include <cstdint>

// Allocates the four vertex arrays (lit and dynamic ones only when withLit), the face array and
// both face-normal arrays of a part template and sets the counts. Counts of 0 leave those arrays
// null. On failure nothing stays allocated and the result is false.
bool AllocatePartArrays(SceneObject* part, int vertexCount, int faceCount, bool withLit);
void FreePartArrays(SceneObject* part);

// CreateSceneObject, with the template's arrays freed whenever no object took them (also when a
// parent came back because the pool was full). Returns what CreateSceneObject returned.
SceneObject* CreateModelPart(SceneObject* model, SceneObject* part);

// True when the scene pool has no record left: a part built now could only be dropped again, so
// readers skip building it (CreateSceneObject would hand back the model, or null, unchanged).
bool ScenePoolFull();

// A colour component 0..1 as a byte by truncation, with values outside clamped.
uint32_t ColorByte(float component);
uint32_t PackColor(float r, float g, float b, float a);

// Copies a zero-terminated name from bytes [text, text + size) into a field of fieldSize,
// upper-cased when asked, cut to fit. Returns the bytes the name took including its terminator
// (size when it had none).
size_t CopyFieldName(char* field, size_t fieldSize, const uint8_t* text, size_t size, bool upper);

// The whole-file read every reader starts with.
uint8_t* ReadModelFile(const char* name, size_t* size);
