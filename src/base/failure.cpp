/*
 * Keeps one failure reason per thread: an empty string means none, and the first reason set stays
 * until it is cleared, so later reports cannot overwrite the original cause.
 */
#include "base/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Long enough for a file name and a sentence; longer reasons are cut.
constexpr size_t MAX_REASON = 512;

thread_local char failureReason[MAX_REASON];

} // namespace

void SetFailure(const char* format, ...)
{
    if (failureReason[0] != '\0') {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(failureReason, sizeof failureReason, format, args);
    va_end(args);
}

const char* FailureReason() { return failureReason; }

bool HasFailure() { return failureReason[0] != '\0'; }

void ClearFailure() { failureReason[0] = '\0'; }

void NameFailureFile(const char* file, const char* otherwise)
{
    char reason[MAX_REASON];
    std::snprintf(reason, sizeof reason, "%s", HasFailure() ? failureReason : otherwise);
    const size_t n = std::strlen(file);
    // A reason that already starts with this name stays as it is, so "a.txt: no such file" does
    // not gain a second "a.txt: ".
    if (std::strncmp(reason, file, n) == 0 && reason[n] == ':') {
        return;
    }
    // SetFailure leaves an existing reason alone, so the old one has to go first.
    ClearFailure();
    SetFailure("%s: %s", file, reason);
}
