// The program's resources: the string table and, later, the dialog templates, compiled in.
#pragma once

#include <cstddef>

// String table ids.
constexpr int IDS_HELP = 1;

// Copies string `id` into buffer (at most size - 1 characters, always terminated) and returns
// its length, or 0 when the table has no such string, as LoadStringA does.
int LoadResourceString(int id, char* buffer, size_t size);
