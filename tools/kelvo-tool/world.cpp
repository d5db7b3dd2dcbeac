// kelvo-tool world: arrives with its subsystem; until then it says so.
#include "tool.h"

#include <cstdio>

int WorldCommand(int, char**)
{
    std::fprintf(stderr, "kelvo-tool: 'world' is not available in this build yet\n");
    return 1;
}
