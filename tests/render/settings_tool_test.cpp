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
