/*
 * Picks a handler by exact name from one table, which also holds the usage text shown for each
 * command. A handler receives the arguments after the command name, and its return value becomes
 * the exit status. Usage mistakes are printed to stderr and end with 2, through two helpers that
 * the handlers can share; help that was asked for goes to stdout and ends with 0.
 */
#include "tool.h"

#include <cstdio>
#include <cstring>

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

const Subcommand SUBCOMMANDS[] = {
    {"decode", DecodeCommand, "decode IMAGE OUT.ppm [--depth 16|32] [--alpha N] [--key 0xRRGGBB] [--alpha-out OUT.pgm] [--levels]"},
    {"model", ModelCommand, "model FILE [--scale S] [--json]"},
    {"world", WorldCommand, "world DATADIR [--json] [--still OUT.png --eye X,Y,Z --at X,Y,Z [--size WxH] [--up X,Y,Z] [--flash X,Y,Z]]"},
    {"render", RenderCommand, "render DATADIR --size WxH --frames N [--fps 20] [--out DIR [--every N]] [--threads N] [--device hal|rgb|gl]"},
    {"settings", SettingsCommand, "settings [FILE]"},
};

void PrintUsage(std::FILE* out)
{
    std::fprintf(out, "usage: kelvo-tool COMMAND ...\n");
    for (const Subcommand& s : SUBCOMMANDS) {
        std::fprintf(out, "  kelvo-tool %s\n", s.usage);
    }
}

} // namespace

int ToolUsage(const char* usage)
{
    std::fprintf(stderr, "usage: kelvo-tool %s\n", usage);
    return 2;
}

int ToolBadArgument(const char* usage, const char* arg, const char* why)
{
    std::fprintf(stderr, "kelvo-tool: %s: %s\n", arg, why);
    return ToolUsage(usage);
}

bool IsHelpArgument(const char* arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (IsHelpArgument(argv[1])) {
        PrintUsage(stdout);
        return 0;
    }
    for (const Subcommand& s : SUBCOMMANDS) {
        if (std::strcmp(argv[1], s.name) != 0) {
            continue;
        }
        // Help is looked for before the handler runs, so "model x.3ds --help" prints the usage
        // line and returns 0 without touching the file, wherever the word stands among the
        // arguments.
        for (int i = 2; i < argc; i++) {
            if (IsHelpArgument(argv[i])) {
                std::printf("usage: kelvo-tool %s\n", s.usage);
                return 0;
            }
        }
        return s.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "kelvo-tool: %s: no such command\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
