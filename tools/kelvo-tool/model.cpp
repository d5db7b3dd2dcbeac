// kelvo-tool model: arrives with its subsystem; until then it says so.
#include "tool.h"

#include <cstdio>

int ModelCommand(int, char**)
{
    std::fprintf(stderr, "kelvo-tool: 'model' is not available in this build yet\n");
    return 1;
}
