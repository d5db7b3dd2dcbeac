// kelvo-tool decode: arrives with its subsystem; until then it says so.
#include "tool.h"

#include <cstdio>

int DecodeCommand(int, char**)
{
    std::fprintf(stderr, "kelvo-tool: 'decode' is not available in this build yet\n");
    return 1;
}
