// kelvo-tool: one function per subcommand, each given the arguments after its name.
// Usage errors print a usage line and return 2; failures print one line naming the file and
// the reason on standard error and return 1.
#pragma once

int SettingsCommand(int argc, char** argv);
int DecodeCommand(int argc, char** argv);
int ModelCommand(int argc, char** argv);
int WorldCommand(int argc, char** argv);
int RenderCommand(int argc, char** argv);

// Prints "usage: kelvo-tool <usage>" on standard error and returns 2.
int ToolUsage(const char* usage);
// A bad argument names itself: "kelvo-tool: ARG: WHY" and the usage line on standard error; 2.
int ToolBadArgument(const char* usage, const char* arg, const char* why);
// "--help" or "-h". `kelvo-tool --help` and `kelvo-tool COMMAND ... --help` print the usage on
// standard output and exit 0 before the subcommand looks at its arguments.
bool IsHelpArgument(const char* arg);

// ---- kelvo-tool world --still (still.cpp) --------------------------------------------------
struct IDirectDrawSurface;
#include "math/math3d.h"

// Where the camera stands and what it looks at, in script units (the script's own positions;
// the render setting scalefactor turns them into world units), which way is up on the screen,
// and where lightning flashes when a flash is asked for.
struct StillOptions {
    const char* out = nullptr;
    int width = 640;
    int height = 480;
    Vec3 eye{0, 0, 0};
    Vec3 at{0, 0, 0};
    Vec3 up{0, 0, -1}; // the world's up
    bool eyeSet = false;
    bool atSet = false;
    bool flash = false;
    Vec3 flashAt{0, 0, 0};
};

// 1 when argv[*i] is a still option (its value read into o and *i moved onto it), 0 when it is
// not one, -1 when its value is missing or bad (*why says what it needs).
int ParseStillOption(int argc, char** argv, int* i, StillOptions* o, const char** why);
// Draws one frame of the loaded world as o says into the 32-bit target and writes it to o.out;
// 1, or 0 with a message.
int RenderStill(IDirectDrawSurface* target, const StillOptions& o);
