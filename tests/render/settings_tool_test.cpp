// kelvo-tool settings, run as a program.
#include "testing.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using namespace testing_support;

namespace {

// Requires exit status 0, so it suits only files the tool can open; lines it cannot use do not
// change the status.
std::string SettingsOutput(const std::string& fileText)
{
    ScratchDir dir;
    WriteFile(dir / "f.cfg", fileText);
    CommandResult r = RunCommand(BuildPath("kelvo-tool") + " settings " + (dir / "f.cfg"));
    EXPECT_EQ(r.status, 0);
    return r.output;
}

// Matches whole lines only: "fogcolor 64" is not found in "fogcolor 640". The line end put in
// front lets the first line match too, while the last one must end in a line end of its own.
bool HasLine(const std::string& output, const std::string& line)
{
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(SettingsTool, PrintsEveryKeyAfterTheFileAsTheFileSpellsIt)
{
    std::string out = SettingsOutput("fogcolor 0100\nscalefactor 0.03 // double\nfillmode wireframe\nbzenable 0\n");
    // 0100 is octal, so 64 is printed; the file's own digits are not kept.
    EXPECT_TRUE(HasLine(out, "fogcolor 64")) << out;
    EXPECT_TRUE(HasLine(out, "scalefactor 0.03")) << out;
    EXPECT_TRUE(HasLine(out, "fillmode wireframe")) << out;
    // This key and the two below are not in the file, so their defaults must be printed as well.
    EXPECT_TRUE(HasLine(out, "mipmapdistance 500")) << out;
    EXPECT_TRUE(HasLine(out, "shademode gourad")) << out;
    EXPECT_TRUE(HasLine(out, "worldmemory 1024")) << out;
    // One line for each of the 40 keys; a new key in the table changes this count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40);
    // The first key of the table comes first, and 15 characters cover its line with the line end.
    EXPECT_EQ(out.substr(0, 15), "bzenable false\n");
}

TEST(SettingsTool, DefaultsReadBackAsTheSameSettings)
{
    // What the tool prints is a settings file that gives the same settings.
    CommandResult plain = RunCommand(BuildPath("kelvo-tool") + " settings");
    // An ASSERT, because the comparison below means nothing if this run failed.
    ASSERT_EQ(plain.status, 0);
    EXPECT_TRUE(HasLine(plain.output, "fogcolor 0x202020"));
    // Compares the complete text, so a default whose printed form reads back as another value
    // shows up.
    EXPECT_EQ(SettingsOutput(plain.output), plain.output);
}

// Bad input: the exit status, what standard error says (with the line of the file), and that
// the settings are still printed when only some lines could not be used.
TEST(SettingsTool, BadInputsAreNamed)
{
    ScratchDir dir;
    WriteFile(dir / "bad.cfg", "scalefactor abc\nfillmode wire\nnosuchkey 1\n");
    // A pipe without a writer: the tool must refuse it by its kind, as waiting for data would
    // never end.
    ASSERT_EQ(mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
    testing_support::MakeDir(dir / "folder.cfg");
    // The status tells the cases apart: 2 for a wrong command line, 1 for a file that cannot be
    // read, 0 when only single lines were unusable.
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> errorHas;
    } cases[] = {
        {"a b", 2, {"kelvo-tool: b: one settings file at most", "usage: kelvo-tool settings [FILE]"}},
        {"--fast", 2, {"kelvo-tool: --fast: no such option"}},
        {"/nonexistent/kelvo.cfg", 1, {"kelvo-tool: /nonexistent/kelvo.cfg: no such file"}},
        {dir / "pipe.cfg", 1, {"pipe.cfg: not a regular file (a named pipe)"}},
        {dir / "folder.cfg", 1, {"folder.cfg: not a regular file (a folder)"}},
        {dir / "bad.cfg", 0,
         {"bad.cfg:1: scalefactor: \"abc\" is not a number", "bad.cfg:2: fillmode: \"wire\" is not one of point",
          "bad.cfg:3: unknown key \"nosuchkey\""}},
    };
    for (const Case& c : cases) {
        // Standard error goes to a file of its own, apart from the printed settings. The
        // redirection empties it for each case, so no message is left from the one before.
        std::string err = dir / "err";
        CommandResult r = RunCommand(BuildPath("kelvo-tool") + " settings " + c.args + " 2>" + err);
        std::string errText = ReadFile(err);
        EXPECT_EQ(r.status, c.status) << c.args;
        for (const std::string& words : c.errorHas) {
            EXPECT_NE(errText.find(words), std::string::npos) << c.args << ": " << errText;
        }
        // Checks both directions: the settings must appear on success and be absent on failure. In
        // bad.cfg the value abc is refused, so scalefactor is printed with its default 0.015.
        EXPECT_EQ(HasLine(r.output, "scalefactor 0.015"), c.status == 0) << c.args << ": " << r.output;
    }
}

// Help goes to standard output with exit 0, for the tool and for every subcommand; a command
// that does not exist names itself.
TEST(ToolHelp, HelpOnStandardOutputAndUnknownCommandsNamed)
{
    // Help is accepted after other arguments too, as with x.obj, a file this test never creates.
    struct Case {
        const char* args;
        int status;
        const char* stdoutHas;
        const char* stderrHas;
    } cases[] = {
        {"--help", 0, "kelvo-tool render DATADIR", ""},
        {"-h", 0, "kelvo-tool settings [FILE]", ""},
        {"decode --help", 0, "usage: kelvo-tool decode IMAGE", ""},
        {"model x.obj --help", 0, "usage: kelvo-tool model FILE", ""},
        {"world -h", 0, "usage: kelvo-tool world DATADIR", ""},
        {"render --help", 0, "usage: kelvo-tool render DATADIR", ""},
        {"settings --help", 0, "usage: kelvo-tool settings", ""},
        {"paint", 2, "", "kelvo-tool: paint: no such command"},
        {"", 2, "", "usage: kelvo-tool COMMAND"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each command keeps its error file separate from the others.
        ScratchDir dir;
        std::string err = dir / "err";
        CommandResult r = RunCommand(BuildPath("kelvo-tool") + " " + c.args + " 2>" + err);
        std::string errText = ReadFile(err);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.output.find(c.stdoutHas), std::string::npos) << c.args << ": " << r.output;
        EXPECT_NE(errText.find(c.stderrHas), std::string::npos) << c.args << ": " << errText;
        // Asking for help is no error, so standard error must stay empty; the commands that exit
        // with 2 are expected to write there.
        if (c.status == 0) {
            EXPECT_EQ(errText, "") << c.args;
        }
    }
}
