// kelvo-tool settings, run as a program.
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

namespace {

std::string SettingsOutput(const std::string& fileText)
{
    ScratchDir dir;
    WriteFile(dir / "f.cfg", fileText);
    CommandResult r = RunCommand(BuildPath("kelvo-tool") + " settings " + (dir / "f.cfg"));
    EXPECT_EQ(r.status, 0);
    return r.output;
}

bool HasLine(const std::string& output, const std::string& line)
{
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(SettingsTool, PrintsEveryKeyAfterTheFile)
{
    std::string out = SettingsOutput("fogcolor 0100\nscalefactor 0.03 // double\nfillmode wire\n");
    EXPECT_TRUE(HasLine(out, "fogcolor 64")) << out;
    EXPECT_TRUE(HasLine(out, "scalefactor 0.03")) << out;
    EXPECT_TRUE(HasLine(out, "fillmode 3")) << out;
    EXPECT_TRUE(HasLine(out, "mipmapdistance 500")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 39);
    EXPECT_EQ(out.substr(0, 11), "bzenable 1\n");
}

TEST(SettingsTool, DefaultsAndMissingFile)
{
    CommandResult plain = RunCommand(BuildPath("kelvo-tool") + " settings");
    CommandResult missing = RunCommand(BuildPath("kelvo-tool") + " settings /nonexistent/kelvo.cfg");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(plain.output, missing.output);
    EXPECT_TRUE(HasLine(plain.output, "scalefactor 0.015"));
    EXPECT_TRUE(HasLine(plain.output, "fogcolor 2105376"));
}

TEST(SettingsTool, BadArgumentsGiveUsage)
{
    CommandResult r = RunCommand(BuildPath("kelvo-tool") + " settings a b 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage:"), std::string::npos);
}

// Help goes to standard output with exit 0, for the tool and for every subcommand; a command
// that does not exist names itself.
TEST(ToolHelp, HelpOnStandardOutputAndUnknownCommandsNamed)
{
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
        ScratchDir dir;
        std::string err = dir / "err";
        CommandResult r = RunCommand(BuildPath("kelvo-tool") + " " + c.args + " 2>" + err);
        std::string errText = ReadFile(err);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.output.find(c.stdoutHas), std::string::npos) << c.args << ": " << r.output;
        EXPECT_NE(errText.find(c.stderrHas), std::string::npos) << c.args << ": " << errText;
        if (c.status == 0) {
            EXPECT_EQ(errText, "") << c.args;
        }
    }
}
