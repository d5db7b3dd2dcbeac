#include "base/base.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

CommandOptions Options;

// strtoll with base 0 reads exactly the literal forms of the option tables. A value that fits
// in 32 bits is taken as those 32 bits, so colours such as 0xFF336699 keep their alpha byte;
// anything wider saturates.
int32_t ParseIntegerLiteral(const char* text)
{
    long long v = std::strtoll(text, nullptr, 0);
    if (v > static_cast<long long>(UINT32_MAX)) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

uint32_t ParseUnsignedLiteral(const char* text)
{
    // A 32-bit strtoul negates "-n" in 32 bits; reading in 64 bits and saturating matches it for
    // every value that fits, and saturates like it for those that do not.
    const char* p = text;
    while (IsSpaceChar(*p)) {
        p++;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    if (*p == '-' || *p == '+') {
        return 0; // a second sign is not a number
    }
    unsigned long long v = std::strtoull(p, nullptr, 0);
    if (v > UINT32_MAX) {
        return UINT32_MAX;
    }
    uint32_t u = static_cast<uint32_t>(v);
    return negative ? 0u - u : u;
}

float ParseFloatValue(const char* text)
{
    return std::strtof(text, nullptr);
}

double ParseDoubleValue(const char* text)
{
    return std::strtod(text, nullptr);
}

int ParseBooleanWord(const char* text, int32_t* field)
{
    if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
        *field = 0;
        return 1;
    }
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
        *field = 1;
        return 1;
    }
    return 0;
}

int StoreValueByKind(int kind, void* field, const char* value)
{
    switch (kind) {
    case KIND_FLAG:
        *static_cast<int32_t*>(field) = 1;
        return 1;
    case KIND_BOOLEAN:
        ParseBooleanWord(value, static_cast<int32_t*>(field));
        return 1;
    case KIND_INTEGER:
    case KIND_INTEGER3:
    case KIND_INTEGER4:
        *static_cast<int32_t*>(field) = ParseIntegerLiteral(value);
        return 1;
    case KIND_UNSIGNED:
        *static_cast<uint32_t*>(field) = ParseUnsignedLiteral(value);
        return 1;
    case KIND_FLOAT:
        *static_cast<float*>(field) = ParseFloatValue(value);
        return 1;
    case KIND_DOUBLE:
        *static_cast<double*>(field) = ParseDoubleValue(value);
        return 1;
    default:
        return 0;
    }
}

void CopyString(char* out, size_t size, const char* text)
{
    if (size == 0) {
        return;
    }
    size_t n = std::strlen(text);
    if (n > size - 1) {
        n = size - 1;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
}

void LowerString(char* text)
{
    for (; *text; text++) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}
