// kelvo-tool render: arrives with its subsystem; until then it says so.
#include "tool.h"

#include <cstdio>

int RenderCommand(int, char**)
{
    std::fprintf(stderr, "kelvo-tool: 'render' is not available in this build yet\n");
    return 1;
}
