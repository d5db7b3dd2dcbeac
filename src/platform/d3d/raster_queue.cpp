// The queue between the geometry stage and the pixel stage: commands recorded in submission
// order, executed at a flush (and in runs of RasterDrawAhead while recording goes on), tile by
// tile. Its arrays grow to the largest run seen and are kept.
#include "platform/d3d/raster_queue.h"
#include "platform/d3d/raster.h"

#include "base/base.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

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
constexpr int TILE_BITS = 7;
constexpr int TILE = 1 << TILE_BITS;  // even, so 2 x 2 quads never straddle tiles; large, so few small triangles do
constexpr uint32_t PREFETCH_AHEAD = 4;  // commands

struct TileRange {
    int x0, y0, x1, y1;  // tiles [x0, x1) x [y0, y1); empty when x0 >= x1
};

// Worker threads that draw tiles. The calling thread draws too, so a pool for n threads has
// n - 1 workers. Written under its mutex by the flush; the workers read the job while it runs.
// A job is work(context, i) for every i below count, handed out one at a time. The job ends when
// every item is done, whoever did it: a worker that wakes late (the workers of a full-screen run
// have idle priority) finds nothing left and waits for the next. next holds the job's generation
// above the next item, so a late worker never takes an item of a later job for its own.
// A large draw call's stages are jobs that follow one another within microseconds, so after such
// a job a worker looks for the next one a while before it sleeps, and the calling thread for the
// last items before it blocks: a sleep and a wake-up for each would cost more than most of the
// items. After a flush's tiles nothing follows until the next frame, and the workers sleep at
// once: a screen saver's idle cores stay idle.
struct RasterPool {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::thread workers[63];
    int workerCount = 0;
    std::atomic<uint32_t> generation{0};  // written under the mutex, polled outside it
    bool stop = false;                    // these four under the mutex
    void (*work)(void*, int) = nullptr;
    void* context = nullptr;
    int count = 0;
    bool followed = false;
    std::atomic<uint64_t> next{0};
    std::atomic<int> done{0};
};

struct PoolJob {
    uint32_t generation;
    void (*work)(void*, int);
    void* context;
    int count;
    bool followed;  // another job is expected within microseconds
};

// Bins of the flush in progress: the commands of tile t are binItems[binStart[t] ..
// binStart[t + 1]), in submission order; and the workers that draw them.
struct RasterTiles {
    RasterArray<TileRange> ranges;
    uint32_t* binStart;
    uint32_t binCapacity;
    RasterArray<uint32_t> binItems;
    RasterArray<uint32_t> sliceBins;  // by slice, then tile: its count, then its first place
    int tilesX, tilesY;
    RasterPool* pool;
};

struct StateBlock {
    DrawState states[STATES_PER_BLOCK];
    StateBlock* next;
};

namespace {

bool referenceOnly = std::getenv("KELVO_RASTER") && std::strcmp(std::getenv("KELVO_RASTER"), "reference") == 0;

void DrawTile(RasterQueue* q, int tile)
{
    // Tiles are handed out down the columns: threads then draw tiles above one another, which
    // share no cache line, rather than side by side, where a line can hold pixels of both.
    int tx = tile / q->tiles->tilesY, ty = tile % q->tiles->tilesY;
    int bin = ty * q->tiles->tilesX + tx;
    PixelRect rect = {tx * TILE, ty * TILE, tx * TILE + TILE, ty * TILE + TILE};
    for (uint32_t i = q->tiles->binStart[bin]; i < q->tiles->binStart[bin + 1]; i++) {
        const RasterCommand& c = q->commands.items[q->tiles->binItems.items[i]];
        if (i + PREFETCH_AHEAD < q->tiles->binStart[bin + 1]) {
            // Records a few commands ahead are in memory no one touched since set-up.
            const RasterCommand& next = q->commands.items[q->tiles->binItems.items[i + PREFETCH_AHEAD]];
            if (next.kind == CMD_TRIANGLE) {
                const char* record = reinterpret_cast<const char*>(&q->triangles.items[next.index]);
                for (size_t line = 0; line < sizeof(RasterTri) + 63; line += 64) {
                    __builtin_prefetch(record + line);
                }
            }
        }
        switch (c.kind) {
        case CMD_TRIANGLE:
            RasterTriangleFast(&q->triangles.items[c.index], rect);
            break;
        case CMD_LINE: {
            const LineCommand& l = q->lines.items[c.index];
            RasterLine(&l.a, &l.b, l.state, l.last, rect);
            break;
        }
        case CMD_POINT:
            RasterPoint(&q->points.items[c.index].v, q->points.items[c.index].state, rect);
            break;
        case CMD_CLEAR:
            ExecuteClearFast(&q->clears.items[c.index], rect);
            break;
        }
    }
}

void DrawTileJob(void* q, int tile) { DrawTile(static_cast<RasterQueue*>(q), tile); }

void RunJob(RasterPool* pool, const PoolJob& job)
{
    for (;;) {
        uint64_t at = pool->next.load();
        do {
            if (static_cast<uint32_t>(at >> 32) != job.generation || static_cast<int>(at & 0xFFFFFFFFu) >= job.count) {
                return;
            }
        } while (!pool->next.compare_exchange_weak(at, at + 1));
        job.work(job.context, static_cast<int>(at & 0xFFFFFFFFu));
        if (pool->done.fetch_add(1) + 1 == job.count) {
            { std::lock_guard<std::mutex> lock(pool->mutex); }
            pool->finished.notify_all();
        }
    }
}

// Polls until done() holds or POOL_SPIN_MS have passed; true when it holds.
constexpr double POOL_SPIN_MS = 0.1;

template <typename Done>
bool SpinUntil(Done done)
{
    double until = 0.0;
    for (int n = 0;; n++) {
        if (done()) {
            return true;
        }
        if ((n & 63) == 0) {
            double now = MillisecondsNow();
            if (until == 0.0) {
                until = now + POOL_SPIN_MS;
            } else if (now >= until) {
                return false;
            }
        }
        _mm_pause();
    }
}

void WorkerMain(RasterPool* pool)
{
    uint32_t seen = 0;
    bool followed = false;
    for (;;) {
        PoolJob job;
        if (followed) {
            SpinUntil([&] { return pool->generation.load(std::memory_order_relaxed) != seen; });
        }
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [&] { return pool->stop || pool->generation != seen; });
            if (pool->stop) {
                return;
            }
            seen = pool->generation;
            job = PoolJob{pool->generation, pool->work, pool->context, pool->count, pool->followed};
        }
        RunJob(pool, job);
        followed = job.followed;
    }
}

RasterPool* StartPool(int threads)
{
    void* memory = MemAlloc(sizeof(RasterPool));
    if (!memory) {
        return nullptr;
    }
    RasterPool* pool = new (memory) RasterPool();
    pool->workerCount = threads - 1 > 63 ? 63 : threads - 1;
    for (int i = 0; i < pool->workerCount; i++) {
        pool->workers[i] = std::thread(WorkerMain, pool);
        // Named here, so they carry the name as soon as they exist.
        pthread_setname_np(pool->workers[i].native_handle(), RASTER_THREAD_NAME);
    }
    return pool;
}

void StopPool(RasterPool* pool)
{
    if (!pool) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stop = true;
    }
    pool->wake.notify_all();
    for (int i = 0; i < pool->workerCount; i++) {
        pool->workers[i].join();
    }
    pool->~RasterPool();
    MemFree(pool);
}

int FloorToInt(float v)
{
    if (!(v > -1e9f)) {
        return -1000000000;
    }
    if (!(v < 1e9f)) {
        return 1000000000;
    }
    int i = static_cast<int>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

// The pixel bounds a command may touch, [x0, x1) x [y0, y1).
PixelRect CommandBounds(const RasterQueue* q, const RasterCommand& c)
{
    switch (c.kind) {
    case CMD_TRIANGLE: {
        const RasterTri& t = q->triangles.items[c.index];
        return PixelRect{t.minX, t.minY, t.maxX, t.maxY};
    }
    case CMD_LINE: {
        const LineCommand& l = q->lines.items[c.index];
        float x0 = l.a.x < l.b.x ? l.a.x : l.b.x, x1 = l.a.x < l.b.x ? l.b.x : l.a.x;
        float y0 = l.a.y < l.b.y ? l.a.y : l.b.y, y1 = l.a.y < l.b.y ? l.b.y : l.a.y;
        return PixelRect{FloorToInt(x0) - 1, FloorToInt(y0) - 1, FloorToInt(x1) + 2, FloorToInt(y1) + 2};
    }
    case CMD_POINT: {
        const ScreenVertex& v = q->points.items[c.index].v;
        return PixelRect{FloorToInt(v.x), FloorToInt(v.y), FloorToInt(v.x) + 1, FloorToInt(v.y) + 1};
    }
    default:
        return q->clears.items[c.index].rect;
    }
}

const DrawState* CommandState(const RasterQueue* q, const RasterCommand& c)
{
    switch (c.kind) {
    case CMD_TRIANGLE:
        return q->triangles.items[c.index].state;
    case CMD_LINE:
        return q->lines.items[c.index].state;
    case CMD_POINT:
        return q->points.items[c.index].state;
    default:
        return q->clears.items[c.index].state;
    }
}

// A flush of many commands is binned in slices of this many on the threads: each slice counts
// its commands' tiles, then, with the counts summed slice after slice, places them, so every bin
// holds its commands in submission order as a single pass would.
constexpr uint32_t BIN_SLICE = 16384;

void CountSlice(void* queue, int slice)
{
    RasterQueue* q = static_cast<RasterQueue*>(queue);
    RasterTiles& t = *q->tiles;
    uint32_t tiles = static_cast<uint32_t>(t.tilesX * t.tilesY);
    uint32_t* counts = t.sliceBins.items + static_cast<size_t>(slice) * tiles;
    std::memset(counts, 0, sizeof(uint32_t) * tiles);
    uint32_t first = static_cast<uint32_t>(slice) * BIN_SLICE;
    uint32_t end = q->commands.count - first > BIN_SLICE ? first + BIN_SLICE : q->commands.count;
    for (uint32_t i = first; i < end; i++) {
        const RasterCommand& c = q->commands.items[i];
        PixelRect b;
        if (c.kind == CMD_TRIANGLE) {
            const RasterTri& tri = q->triangles.items[c.index];
            b = PixelRect{tri.minX, tri.minY, tri.maxX, tri.maxY};
        } else {
            b = CommandBounds(q, c);
        }
        int x0 = b.left < 0 ? 0 : b.left >> TILE_BITS, y0 = b.top < 0 ? 0 : b.top >> TILE_BITS;
        int x1 = b.right <= 0 ? 0 : ((b.right - 1) >> TILE_BITS) + 1;
        int y1 = b.bottom <= 0 ? 0 : ((b.bottom - 1) >> TILE_BITS) + 1;
        x1 = x1 < t.tilesX ? x1 : t.tilesX;
        y1 = y1 < t.tilesY ? y1 : t.tilesY;
        t.ranges.items[i] = TileRange{x0, y0, x1, y1};
        if (x1 == x0 + 1 && y1 == y0 + 1) {  // most commands
            counts[y0 * t.tilesX + x0]++;
            continue;
        }
        for (int ty = y0; ty < y1; ty++) {
            for (int tx = x0; tx < x1; tx++) {
                counts[ty * t.tilesX + tx]++;
            }
        }
    }
}

void FillSlice(void* queue, int slice)
{
    RasterQueue* q = static_cast<RasterQueue*>(queue);
    RasterTiles& t = *q->tiles;
    uint32_t* cursors = t.sliceBins.items + static_cast<size_t>(slice) * static_cast<uint32_t>(t.tilesX * t.tilesY);
    uint32_t first = static_cast<uint32_t>(slice) * BIN_SLICE;
    uint32_t end = q->commands.count - first > BIN_SLICE ? first + BIN_SLICE : q->commands.count;
    for (uint32_t i = first; i < end; i++) {
        const TileRange& r = t.ranges.items[i];
        if (r.x1 == r.x0 + 1 && r.y1 == r.y0 + 1) {
            t.binItems.items[cursors[r.y0 * t.tilesX + r.x0]++] = i;
            continue;
        }
        for (int ty = r.y0; ty < r.y1; ty++) {
            for (int tx = r.x0; tx < r.x1; tx++) {
                t.binItems.items[cursors[ty * t.tilesX + tx]++] = i;
            }
        }
    }
}

// Sorts the commands into tile bins; false when memory runs out.
bool BinCommands(RasterQueue* q)
{
    RasterTiles& t = *q->tiles;
    const DrawState* first = CommandState(q, q->commands.items[0]);
    t.tilesX = (first->width + TILE - 1) / TILE;
    t.tilesY = (first->height + TILE - 1) / TILE;
    uint32_t tiles = static_cast<uint32_t>(t.tilesX * t.tilesY);
    int slices = static_cast<int>((q->commands.count + BIN_SLICE - 1) / BIN_SLICE);
    if (tiles + 1 > t.binCapacity) {
        MemFree(t.binStart);
        t.binStart = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (tiles + 1)));
        t.binCapacity = t.binStart ? tiles + 1 : 0;
        if (!t.binStart) {
            return false;
        }
    }
    if (static_cast<uint64_t>(tiles) * static_cast<uint64_t>(slices) > UINT32_MAX) {
        return false;
    }
    t.ranges.count = 0;
    t.sliceBins.count = 0;
    if (!t.ranges.Reserve(q->commands.count) || !t.sliceBins.Reserve(tiles * static_cast<uint32_t>(slices))) {
        return false;
    }
    t.ranges.count = q->commands.count;
    RasterQueueRunParallel(q, slices, CountSlice, q);
    // Each slice's count of a tile becomes where its first item for the tile goes.
    uint64_t total = 0;
    for (uint32_t tile = 0; tile < tiles; tile++) {
        t.binStart[tile] = static_cast<uint32_t>(total);
        for (int slice = 0; slice < slices; slice++) {
            uint32_t& n = t.sliceBins.items[static_cast<size_t>(slice) * tiles + tile];
            uint32_t at = static_cast<uint32_t>(total);
            total += n;
            n = at;
        }
        if (total > UINT32_MAX) {
            return false;
        }
    }
    t.binStart[tiles] = static_cast<uint32_t>(total);
    t.binItems.count = 0;
    if (!t.binItems.Reserve(static_cast<uint32_t>(total))) {
        return false;
    }
    t.binItems.count = static_cast<uint32_t>(total);
    RasterQueueRunParallel(q, slices, FillSlice, q);
    return true;
}

void DrawSequential(RasterQueue* q)
{
    const PixelRect all = {INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    for (uint32_t i = 0; i < q->commands.count; i++) {
        const RasterCommand& c = q->commands.items[i];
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
}

// Draws every recorded command and forgets them; the states and the textures they read stay
// until the flush.
__attribute__((noinline)) void DrawRecorded(RasterQueue* q)
{
    if (q->commands.count) {
        double start = MillisecondsNow();
        if (DrawingReference()) {
            DrawSequential(q);
        } else if (!BinCommands(q)) {
            DrawSequential(q);
        } else {
            RasterQueueRunParallel(q, q->tiles->tilesX * q->tiles->tilesY, DrawTileJob, q, false);
        }
        Counters.rasterMs += MillisecondsNow() - start;
    }
    q->commands.count = 0;
    q->triangles.count = 0;
    q->lines.count = 0;
    q->points.count = 0;
    q->clears.count = 0;
}

// Lines, points and clears; triangles come through RasterQueueAddTriangle, which draws ahead alike.
bool PushCommand(RasterQueue* q, RasterCommandKind kind, uint32_t index)
{
    if (!q->commands.Push(RasterCommand{kind, index})) {
        return false;
    }
    if (q->commands.count >= RasterDrawAhead && !q->holding) {
        DrawRecorded(q);
    }
    return true;
}

}  // namespace

void SetReferenceRasterizer(bool on) { referenceOnly = on; }

uint32_t RasterDrawAhead = RASTER_DRAW_AHEAD;

void SetRasterDrawAhead(uint32_t commands) { RasterDrawAhead = commands ? commands : RASTER_DRAW_AHEAD; }

bool DrawingReference() { return referenceOnly || Counters.countFragments; }

DeviceCounters Counters;

double MillisecondsNow()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void D3DCountFragments(bool on) { Counters.countFragments = on; }

void D3DReadStatistics(D3DStatistics* out)
{
    out->trianglesSubmitted = Counters.trianglesSubmitted;
    out->trianglesDrawn = Counters.trianglesDrawn;
    out->trianglesCulled = Counters.trianglesSubmitted - Counters.trianglesDrawn;
    out->fragmentsShaded = Counters.fragmentsShaded;
    out->fragmentsWritten = Counters.fragmentsWritten;
    out->geometryMs = Counters.geometryMs;
    out->rasterMs = Counters.rasterMs;
    bool counting = Counters.countFragments;
    Counters = DeviceCounters{};
    Counters.countFragments = counting;
}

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
    RasterTiles* tiles = static_cast<RasterTiles*>(MemAlloc(sizeof(RasterTiles)));
    if (!q || !tiles) {
        MemFree(q);
        MemFree(tiles);
        return nullptr;
    }
    q->threads = threads;
    q->tiles = tiles;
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
    q->tiles->ranges.Free();
    q->tiles->binItems.Free();
    q->tiles->sliceBins.Free();
    MemFree(q->tiles->binStart);
    StopPool(q->tiles->pool);
    MemFree(q->tiles);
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

bool RasterQueueGrowTriangles(RasterQueue* q)
{
    if (!q->triangles.Push(RasterTri{})) {
        return false;
    }
    q->triangles.count--;
    return true;
}

bool RasterQueueGrowCommands(RasterQueue* q)
{
    if (!q->commands.Push(RasterCommand{})) {
        return false;
    }
    q->commands.count--;
    return true;
}

void RasterQueueDrawAhead(RasterQueue* q) { DrawRecorded(q); }

void RasterQueueLine(RasterQueue* q, const ScreenVertex* a, const ScreenVertex* b, const DrawState* state, bool last)
{
    if (q->lines.Push(LineCommand{*a, *b, state, last}) && !PushCommand(q, CMD_LINE, q->lines.count - 1)) {
        q->lines.count--;
    }
}

void RasterQueuePoint(RasterQueue* q, const ScreenVertex* v, const DrawState* state)
{
    if (q->points.Push(PointCommand{*v, state}) && !PushCommand(q, CMD_POINT, q->points.count - 1)) {
        q->points.count--;
    }
}

void RasterQueueClear(RasterQueue* q, const ClearCommand* clear)
{
    if (q->clears.Push(*clear) && !PushCommand(q, CMD_CLEAR, q->clears.count - 1)) {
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
    if (!q) {
        return;
    }
    DrawRecorded(q);
    q->textures.count = 0;
    q->currentBlock = nullptr;
}

void RasterQueueSetThreads(RasterQueue* q, int threads)
{
    RasterQueueFlush(q);
    if (threads != q->threads) {
        StopPool(q->tiles->pool);
        q->tiles->pool = nullptr;
        q->threads = threads;
    }
}

int RasterQueueThreads(const RasterQueue* q) { return q->threads; }

void RasterQueueRunParallel(RasterQueue* q, int count, void (*work)(void* context, int i), void* context, bool followed)
{
    if (q->threads > 1 && !q->tiles->pool) {
        q->tiles->pool = StartPool(q->threads);
    }
    RasterPool* pool = q->tiles->pool;
    if (q->threads <= 1 || !pool) {
        for (int i = 0; i < count; i++) {
            work(context, i);
        }
        return;
    }
    if (count <= 0) {
        return;
    }
    PoolJob job;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        job = PoolJob{++pool->generation, work, context, count, followed};
        pool->work = work;
        pool->context = context;
        pool->count = count;
        pool->followed = followed;
        pool->done.store(0);
        pool->next.store(static_cast<uint64_t>(job.generation) << 32);
    }
    pool->wake.notify_all();
    RunJob(pool, job);
    if (SpinUntil([&] { return pool->done.load() == count; })) {
        return;
    }
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->done.load() == count; });
}

uint32_t RasterQueueReserveTriangles(RasterQueue* q, uint32_t n)
{
    if (!q->triangles.Reserve(n) || !q->commands.Reserve(n)) {
        return UINT32_MAX;
    }
    q->holding = true;
    uint32_t first = q->triangles.count;
    q->triangles.count += n;
    return first;
}

void RasterQueueRelease(RasterQueue* q)
{
    q->holding = false;
    if (q->commands.count >= RasterDrawAhead) {
        DrawRecorded(q);
    }
}
