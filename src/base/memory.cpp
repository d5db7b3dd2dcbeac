#include "base/base.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {

// Every block carries a 16-byte header in front of it, so the returned pointer keeps malloc's
// 16-byte alignment and MemFree can tell the two kinds of block apart.
struct BlockHeader {
    void* mapBase;  // null for a malloc'd block
    size_t mapSize;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps blocks 16-byte aligned");

// Large blocks (pictures, surfaces, frame copies) come straight from the kernel, aligned to and
// marked for huge pages: touching one then costs a few page faults instead of thousands.
// Sanitizer builds keep every block on the heap, where the leak checker sees it.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t LARGE_BLOCK = SIZE_MAX;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t LARGE_BLOCK = SIZE_MAX;
#else
constexpr size_t LARGE_BLOCK = 4u << 20;
#endif
#else
constexpr size_t LARGE_BLOCK = 4u << 20;
#endif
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

void MemFree(void* block)
{
    if (!block) {
        return;
    }
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->mapBase) {
        munmap(header->mapBase, header->mapSize);
    } else {
        std::free(header);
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
