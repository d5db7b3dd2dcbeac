#include "base/base.h"

#include <cstdlib>

void* MemAlloc(size_t size)
{
    if (size > SIZE_MAX - 15) {
        return nullptr;
    }
    size_t rounded = (size + 15) & ~static_cast<size_t>(15);
    if (rounded == 0) {
        rounded = 16; // a zero-byte request still gets a block of its own
    }
    return std::calloc(1, rounded);
}

void MemFree(void* block)
{
    std::free(block);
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
