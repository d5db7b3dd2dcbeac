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
