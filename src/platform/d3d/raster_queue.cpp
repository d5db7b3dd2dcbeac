// The queue between the geometry stage and the pixel stage: commands recorded in submission
// order, executed at a flush. Its arrays grow to the largest frame seen and are kept.
#include "platform/d3d/raster_queue.h"

#include "base/base.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

enum CommandKind : uint8_t { CMD_TRIANGLE, CMD_LINE, CMD_POINT, CMD_CLEAR };

struct Command {
    CommandKind kind;
    uint32_t index;
};

struct LineCommand {
    ScreenVertex a, b;
    const DrawState* state;
    bool last;
};

struct PointCommand {
    ScreenVertex v;
    const DrawState* state;
};

constexpr int STATES_PER_BLOCK = 256;

struct StateBlock {
    DrawState states[STATES_PER_BLOCK];
    StateBlock* next;
};

// A growable array of plain records.
template <typename T>
struct Array {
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
    void Free() { MemFree(items); }
};

bool referenceOnly = std::getenv("KELVO_RASTER") && std::strcmp(std::getenv("KELVO_RASTER"), "reference") == 0;

}  // namespace

// Written by the thread that draws; read by the flush on the same thread.
struct RasterQueue {
    int threads;
    Array<Command> commands;
    Array<RasterTri> triangles;
    Array<LineCommand> lines;
    Array<PointCommand> points;
    Array<ClearCommand> clears;
    Array<const IDirectDrawSurface*> textures;
    StateBlock* blocks;
    StateBlock* currentBlock;
    int blockUsed;
};

bool UseReferenceRasterizer() { return referenceOnly; }
void SetReferenceRasterizer(bool on) { referenceOnly = on; }

int RasterThreadCount(int override)
{
    if (override > 0) {
        return override;
    }
    const char* text = std::getenv("KELVO_THREADS");
    if (text && *text) {
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (end && *end == 0 && n >= 1 && n <= 64) {
            return static_cast<int>(n);
        }
    }
    unsigned cores = std::thread::hardware_concurrency();
    return cores < 1 ? 1 : cores > 64 ? 64 : static_cast<int>(cores);
}

RasterQueue* RasterQueueCreate(int threads)
{
    RasterQueue* q = static_cast<RasterQueue*>(MemAlloc(sizeof(RasterQueue)));
    if (q) {
        q->threads = threads;
    }
    return q;
}

void RasterQueueDestroy(RasterQueue* q)
{
    if (!q) {
        return;
    }
    RasterQueueFlush(q);
    q->commands.Free();
    q->triangles.Free();
    q->lines.Free();
    q->points.Free();
    q->clears.Free();
    q->textures.Free();
    for (StateBlock* b = q->blocks; b;) {
        StateBlock* next = b->next;
        MemFree(b);
        b = next;
    }
    MemFree(q);
}

DrawState* RasterQueueNewState(RasterQueue* q)
{
    if (!q->currentBlock || q->blockUsed == STATES_PER_BLOCK) {
        StateBlock* next = q->currentBlock ? q->currentBlock->next : q->blocks;
        if (!next) {
            next = static_cast<StateBlock*>(MemAlloc(sizeof(StateBlock)));
            if (!next) {
                return nullptr;
            }
            if (q->currentBlock) {
                q->currentBlock->next = next;
            } else {
                q->blocks = next;
            }
        }
        q->currentBlock = next;
        q->blockUsed = 0;
    }
    DrawState* s = &q->currentBlock->states[q->blockUsed++];
    std::memset(s, 0, sizeof *s);
    return s;
}

void RasterQueueTriangle(RasterQueue* q, const RasterTri* tri)
{
    if (q->triangles.Push(*tri) && !q->commands.Push(Command{CMD_TRIANGLE, q->triangles.count - 1})) {
        q->triangles.count--;
    }
}

void RasterQueueLine(RasterQueue* q, const ScreenVertex* a, const ScreenVertex* b, const DrawState* state, bool last)
{
    if (q->lines.Push(LineCommand{*a, *b, state, last}) && !q->commands.Push(Command{CMD_LINE, q->lines.count - 1})) {
        q->lines.count--;
    }
}

void RasterQueuePoint(RasterQueue* q, const ScreenVertex* v, const DrawState* state)
{
    if (q->points.Push(PointCommand{*v, state}) && !q->commands.Push(Command{CMD_POINT, q->points.count - 1})) {
        q->points.count--;
    }
}

void RasterQueueClear(RasterQueue* q, const ClearCommand* clear)
{
    if (q->clears.Push(*clear) && !q->commands.Push(Command{CMD_CLEAR, q->clears.count - 1})) {
        q->clears.count--;
    }
}

void RasterQueueNoteTexture(RasterQueue* q, const IDirectDrawSurface* surface)
{
    if (q->textures.count && q->textures.items[q->textures.count - 1] == surface) {
        return;
    }
    q->textures.Push(surface);
}

bool RasterQueueUsesTexture(const RasterQueue* q, const IDirectDrawSurface* surface)
{
    if (!q) {
        return false;
    }
    const IDirectDrawSurface* root = surface->root ? surface->root : surface;
    for (uint32_t i = 0; i < q->textures.count; i++) {
        if (q->textures.items[i] == surface || q->textures.items[i] == root) {
            return true;
        }
    }
    return false;
}

void RasterQueueFlush(RasterQueue* q)
{
    if (!q || q->commands.count == 0) {
        if (q) {
            q->textures.count = 0;
            q->currentBlock = nullptr;
        }
        return;
    }
    const PixelRect all = {INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    for (uint32_t i = 0; i < q->commands.count; i++) {
        const Command& c = q->commands.items[i];
        switch (c.kind) {
        case CMD_TRIANGLE:
            RasterTriangleReference(&q->triangles.items[c.index], all);
            break;
        case CMD_LINE: {
            const LineCommand& l = q->lines.items[c.index];
            RasterLine(&l.a, &l.b, l.state, l.last, all);
            break;
        }
        case CMD_POINT:
            RasterPoint(&q->points.items[c.index].v, q->points.items[c.index].state, all);
            break;
        case CMD_CLEAR:
            ExecuteClear(&q->clears.items[c.index], all);
            break;
        }
    }
    q->commands.count = 0;
    q->triangles.count = 0;
    q->lines.count = 0;
    q->points.count = 0;
    q->clears.count = 0;
    q->textures.count = 0;
    q->currentBlock = nullptr;
}
