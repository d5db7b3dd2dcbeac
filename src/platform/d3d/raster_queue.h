// Inside the Direct3D stand-in: the queue between the geometry stage and the rasterizer. Draws
// and clears are recorded in order with the state they need and executed at a flush (on a
// one-thread device, long runs of them sooner, in order, while recording goes on).
#pragma once

#include "platform/d3d/d3d_local.h"

struct RasterQueue;

// A one-thread device draws its recorded commands once this many are waiting, before the frame's
// flush: their records (about 2 MB of triangles) are then still in the cache when the tiles read
// them, and the queue stays that size however many triangles a frame has. A run of small
// triangles alone is drawn one triangle after another, any other run tile by tile, each tile
// in submission order, so the picture is the same.
constexpr uint32_t RASTER_DRAW_AHEAD = 8192;  // commands

RasterQueue* RasterQueueCreate(int threads);
void RasterQueueDestroy(RasterQueue* q);
// Executes everything recorded, in order; afterwards the states handed out are gone.
void RasterQueueFlush(RasterQueue* q);

// A state record that lives until the next flush; null when memory runs out.
DrawState* RasterQueueNewState(RasterQueue* q);
// The record the next triangle is set up in (null when memory runs out); RasterQueueAddTriangle
// queues it.
RasterTri* RasterQueueNextTriangle(RasterQueue* q);
void RasterQueueAddTriangle(RasterQueue* q);
void RasterQueueLine(RasterQueue* q, const ScreenVertex* a, const ScreenVertex* b, const DrawState* state, bool last);
void RasterQueuePoint(RasterQueue* q, const ScreenVertex* v, const DrawState* state);
void RasterQueueClear(RasterQueue* q, const ClearCommand* clear);

// Textures that recorded work reads, so touching one of them flushes first.
void RasterQueueNoteTexture(RasterQueue* q, const IDirectDrawSurface* surface);
bool RasterQueueUsesTexture(const RasterQueue* q, const IDirectDrawSurface* surface);

// The name the worker threads carry (as the system shows it), for tools and tests.
constexpr const char* RASTER_THREAD_NAME = "kelvo-raster";

// KELVO_THREADS when set (1 to 64), else one per core; a non-zero override wins.
int RasterThreadCount(int override);
