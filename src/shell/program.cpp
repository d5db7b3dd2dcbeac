#include "shell/shell.h"

#include "resources/resources.h"

#include <cstdio>

namespace {

// The help box: string 1 of the string table, shown on standard output.
int ShowHelp()
{
    char text[512];
    LoadResourceString(IDS_HELP, text, sizeof text);
    std::printf("%s\n", text);
    return 0;
}

} // namespace

int ProgramMain(int argc, char** argv)
{
    SetCommandOptionDefaults();
    SetProgramArguments(argc, argv);
    ParseCommandLine();

    if (Options.a) {
        std::fprintf(stderr, "kelvo: the password change is not available in this build\n");
        return 0;
    }
    if (Options.help) {
        return ShowHelp();
    }
    std::fprintf(stderr, "kelvo: this build has no display yet; run 'kelvo -help' for the switches\n");
    return 0;
}
