// Inside the Direct3D stand-in: the queue between the geometry stage and the rasterizer. Draws
// and clears are recorded in order with the state they need and executed at a flush (on a
// one-thread device, long runs of them sooner, in order, while recording goes on).
#pragma once

#include "platform/d3d/d3d_local.h"

#include "base/base.h"

#include <cstring>

// A device draws its recorded commands once this many are waiting, before the frame's flush, so
// the queue stays that size (about 64 MB of triangles) however many triangles a frame has. Each
// run is drawn tile by tile, each tile in submission order, so the picture is the same. A whole
// frame is mostly one run: its layers (a planet, its clouds and halo) then meet in each tile
// while the tile's pixels are in the cache.
constexpr uint32_t RASTER_DRAW_AHEAD = 1u << 18;  // commands
// For the tests: runs of this many commands instead (0 restores RASTER_DRAW_AHEAD).
void SetRasterDrawAhead(uint32_t commands);
extern uint32_t RasterDrawAhead;

enum RasterCommandKind : uint8_t { CMD_TRIANGLE, CMD_LINE, CMD_POINT, CMD_CLEAR };

struct RasterCommand {
    RasterCommandKind kind;
    uint32_t index;
};

// A growable array of plain records.
template <typename T>
struct RasterArray {
    T* items;
    uint32_t count, capacity;

    bool Push(const T& item)
    {
        if (count == capacity) {
            uint32_t grown = capacity ? capacity * 2 : 256;
            T* bigger = static_cast<T*>(MemAlloc(sizeof(T) * grown));
            if (!bigger) {
                return false;
            }
            if (count) {
                std::memcpy(static_cast<void*>(bigger), items, sizeof(T) * count);
            }
            MemFree(items);
            items = bigger;
            capacity = grown;
        }
        items[count++] = item;
        return true;
    }
    // Room for n more items; false when memory runs out.
    bool Reserve(uint32_t n)
    {
        if (n > UINT32_MAX - count) {
            return false;
        }
        uint32_t wanted = capacity ? capacity : 256;
        while (wanted < count + n) {
            if (wanted > UINT32_MAX / 2) {
                return false;
            }
            wanted *= 2;
        }
        if (wanted == capacity) {
            return true;
        }
        T* bigger = static_cast<T*>(MemAlloc(sizeof(T) * static_cast<size_t>(wanted)));
        if (!bigger) {
            return false;
        }
        if (count) {
            std::memcpy(static_cast<void*>(bigger), items, sizeof(T) * count);
        }
        MemFree(items);
        items = bigger;
        capacity = wanted;
        return true;
    }
    void Free() { MemFree(items); }
};

struct LineCommand;
struct PointCommand;
struct StateBlock;
struct RasterTiles;

// The whole record is here so that the two calls the geometry stage makes for every triangle
// inline there. Written by the thread that draws; read by the flush on the same thread.
struct RasterQueue {
    int threads;
    RasterArray<RasterCommand> commands;
    RasterArray<RasterTri> triangles;
    RasterArray<LineCommand> lines;
    RasterArray<PointCommand> points;
    RasterArray<ClearCommand> clears;
    RasterArray<const IDirectDrawSurface*> textures;
    StateBlock* blocks;
    StateBlock* currentBlock;
    int blockUsed;
    // Set while a draw call places its triangles in slots it reserved: nothing is drawn ahead then.
    bool holding;
    // How the recorded commands are divided among the threads that draw them (raster_queue.cpp).
    RasterTiles* tiles;
};

RasterQueue* RasterQueueCreate(int threads);
void RasterQueueDestroy(RasterQueue* q);
// Executes everything recorded, in order; afterwards the states handed out are gone.
void RasterQueueFlush(RasterQueue* q);
// Flushes, then draws with this many threads from now on.
void RasterQueueSetThreads(RasterQueue* q, int threads);
int RasterQueueThreads(const RasterQueue* q);
// Runs work(context, i) for every i in [0, count) on the queue's threads, the calling one among
// them, and returns when all are done; on the calling thread alone when the workers cannot start.
// followed: another job comes within microseconds (a large call's next stage), so the workers
// look for it a while before they sleep.
void RasterQueueRunParallel(RasterQueue* q, int count, void (*work)(void* context, int i), void* context,
                            bool followed = true);

// A state record that lives until the next flush; null when memory runs out.
DrawState* RasterQueueNewState(RasterQueue* q);

// The rare paths of the two inline calls that follow: room for one more triangle or command (false
// when memory runs out), and drawing what is recorded once there is enough.
bool RasterQueueGrowTriangles(RasterQueue* q);
bool RasterQueueGrowCommands(RasterQueue* q);
void RasterQueueDrawAhead(RasterQueue* q);

// The record the next triangle is set up in (null when memory runs out); RasterQueueAddTriangle
// queues it.
inline RasterTri* RasterQueueNextTriangle(RasterQueue* q)
{
    if (q->triangles.count == q->triangles.capacity && !RasterQueueGrowTriangles(q)) {
        return nullptr;
    }
    return &q->triangles.items[q->triangles.count];
}

inline void RasterQueueAddTriangle(RasterQueue* q)
{
    if (q->commands.count == q->commands.capacity && !RasterQueueGrowCommands(q)) {
        return;
    }
    uint32_t index = q->triangles.count++;
    q->commands.items[q->commands.count++] = RasterCommand{CMD_TRIANGLE, index};
    if (q->commands.count >= RasterDrawAhead && !q->holding) {
        RasterQueueDrawAhead(q);
    }
}

// Slots for n triangles set up in place, the first at the index returned (UINT32_MAX when memory
// runs out); until RasterQueueRelease nothing is drawn ahead, so the slots stay. A slot is drawn
// once RasterQueueAddTriangleAt queues it.
uint32_t RasterQueueReserveTriangles(RasterQueue* q, uint32_t n);
inline void RasterQueueAddTriangleAt(RasterQueue* q, uint32_t index)
{
    if (q->commands.count == q->commands.capacity && !RasterQueueGrowCommands(q)) {
        return;
    }
    q->commands.items[q->commands.count++] = RasterCommand{CMD_TRIANGLE, index};
}
void RasterQueueRelease(RasterQueue* q);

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

