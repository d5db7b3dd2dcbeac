#include "base/base.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

// Every block carries a 16-byte header in front of it, so the returned pointer keeps malloc's
// 16-byte alignment and MemFree can tell the three kinds of block apart.
struct BlockHeader {
    void* mapBase;  // null for a malloc'd block; the group for a block of a group
    size_t mapSize;  // GROUP_BLOCK for a block of a group
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps blocks 16-byte aligned");

constexpr size_t GROUP_BLOCK = SIZE_MAX;

// The front of a group's allocation: how many of its blocks are not freed yet. Blocks may be
// freed on any thread.
struct GroupHeader {
    std::atomic<uint32_t> live;
    uint32_t unused[3];
};
static_assert(sizeof(GroupHeader) == 16, "the header keeps blocks 16-byte aligned");

// Large blocks (pictures, surfaces, frame copies) come straight from the kernel, aligned to and
// marked for huge pages: touching one then costs a few page faults instead of thousands.
// Sanitizer builds keep every block on the heap, where the leak checker sees it.
// They also give each block of a group an allocation of its own, so that a write past one
// block is caught rather than landing in the next.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif
constexpr size_t LARGE_BLOCK = SANITIZED ? SIZE_MAX : 4u << 20;
constexpr size_t HUGE_PAGE = 2u << 20;

void* MapLargeBlock(size_t rounded)
{
    if (rounded > SIZE_MAX - sizeof(BlockHeader) - HUGE_PAGE) {
        return nullptr;
    }
    size_t mapSize = rounded + sizeof(BlockHeader) + HUGE_PAGE;
    void* base = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
    uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(static_cast<uintptr_t>(HUGE_PAGE) - 1);
    madvise(reinterpret_cast<void*>(aligned & ~(static_cast<uintptr_t>(HUGE_PAGE) - 1)),
            rounded + HUGE_PAGE, MADV_HUGEPAGE);
    BlockHeader* header = reinterpret_cast<BlockHeader*>(aligned) - 1;
    header->mapBase = base;
    header->mapSize = mapSize;
    return reinterpret_cast<void*>(aligned); // fresh anonymous pages are already zero
}

bool AllocateEach(const size_t* sizes, int count, void** blocks)
{
    for (int i = 0; i < count; i++) {
        blocks[i] = sizes[i] ? MemAlloc(sizes[i]) : nullptr;
        if (sizes[i] && !blocks[i]) {
            for (int k = 0; k < count; k++) {
                MemFree(k < i ? blocks[k] : nullptr);
                blocks[k] = nullptr;
            }
            return false;
        }
    }
    return true;
}

} // namespace

void* MemAlloc(size_t size)
{
    if (size > SIZE_MAX - 15 - sizeof(BlockHeader)) {
        return nullptr;
    }
    size_t rounded = (size + 15) & ~static_cast<size_t>(15);
    if (rounded == 0) {
        rounded = 16; // a zero-byte request still gets a block of its own
    }
    if (rounded >= LARGE_BLOCK) {
        return MapLargeBlock(rounded);
    }
    BlockHeader* header = static_cast<BlockHeader*>(std::calloc(1, rounded + sizeof(BlockHeader)));
    if (!header) {
        return nullptr;
    }
    return header + 1;
}

bool MemAllocGroup(const size_t* sizes, int count, void** blocks)
{
    if (SANITIZED) {
        return AllocateEach(sizes, count, blocks);
    }
    // Each block's place in the group, its header first; large blocks keep their own path.
    constexpr int MOST_GROUPED = 16;
    size_t ends[MOST_GROUPED];
    size_t total = sizeof(GroupHeader);
    uint32_t live = 0;
    for (int i = 0; i < count; i++) {
        if (i == MOST_GROUPED || sizes[i] >= LARGE_BLOCK) {
            return AllocateEach(sizes, count, blocks);
        }
        if (sizes[i]) {
            total += sizeof(BlockHeader) + ((sizes[i] + 15) & ~static_cast<size_t>(15));
            live++;
        }
        ends[i] = total;
    }
    if (total >= LARGE_BLOCK) {
        return AllocateEach(sizes, count, blocks);
    }
    uint8_t* group = live ? static_cast<uint8_t*>(std::calloc(1, total)) : nullptr;
    if (live && !group) {
        for (int i = 0; i < count; i++) {
            blocks[i] = nullptr;
        }
        return false;
    }
    for (size_t i = 0, start = sizeof(GroupHeader); i < size_t(count); start = ends[i], i++) {
        blocks[i] = nullptr;
        if (sizes[i]) {
            BlockHeader* header = reinterpret_cast<BlockHeader*>(group + start);
            header->mapBase = group;
            header->mapSize = GROUP_BLOCK;
            blocks[i] = header + 1;
        }
    }
    if (group) {
        new (group) GroupHeader{{live}, {}};
    }
    return true;
}

void MemFree(void* block)
{
    if (!block) {
        return;
    }
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (!header->mapBase) {
        std::free(header);
    } else if (header->mapSize == GROUP_BLOCK) {
        GroupHeader* group = static_cast<GroupHeader*>(header->mapBase);
        if (group->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::free(group);
        }
    } else {
        munmap(header->mapBase, header->mapSize);
    }
}

bool CheckedProduct(uint64_t a, uint64_t b, uint64_t* out)
{
    return !__builtin_mul_overflow(a, b, out);
}

bool CheckedProduct3(uint64_t a, uint64_t b, uint64_t c, uint64_t* out)
{
    uint64_t ab;
    return CheckedProduct(a, b, &ab) && CheckedProduct(ab, c, out);
}
