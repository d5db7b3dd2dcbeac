// The program's run modes from the command line to their end: in-process on the headless
// window backend where a dialog answers, and the program itself where only its output counts.
#include "shell_fixture.h"

using namespace shell_test;

namespace {

int RunMain(std::vector<std::string> args)
{
    std::vector<char*> argv;
    static std::string program = testing_support::BuildPath("kelvo");
    argv.push_back(program.data());
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    return ProgramMain(static_cast<int>(argv.size()), argv.data());
}

// The program with no desktop to show message boxes on.
testing_support::CommandResult RunProgram(const std::string& args)
{
    return testing_support::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + testing_support::BuildPath("kelvo") +
                                       " " + args + " 2>&1");
}

} // namespace

TEST_F(ShellTest, ConfiguringShowsTheResolutionDialogThenTheAboutBox)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/c"}, std::vector<std::string>{},
                                                 std::vector<std::string>{"/c:1234"}}) {
        dialogs = DialogScript{};
        EXPECT_EQ(RunMain(args), 0);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Video Resolution Selection...", "About Kelvo..."}));
        EXPECT_FALSE(IsWindow(MainWindow)) << "configuring never runs";
    }
    EXPECT_EQ(Saved("Resolution"), "0");
}

TEST_F(ShellTest, ACancelledResolutionEndsTheStartWithoutTheAboutBox)
{
    dialogs.keys = {{VK_ESCAPE}};
    EXPECT_EQ(RunMain({"/c"}), 0);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Video Resolution Selection..."});
}

TEST_F(ShellTest, SwitchesThatAskForNoRunEndQuietly)
{
    for (const char* args : {"/p 0", "/p", "-window false -hdw false /s", "/x"}) {
        dialogs = DialogScript{};
        SetCommandOptionDefaults();
        std::vector<std::string> split;
        std::string a = args;
        size_t start = 0;
        while (start < a.size()) {
            size_t end = a.find(' ', start);
            end = end == std::string::npos ? a.size() : end;
            split.push_back(a.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(RunMain(split), 0) << args;
        EXPECT_TRUE(dialogs.shown.empty()) << args;
        EXPECT_FALSE(IsWindow(MainWindow)) << args;
    }
}

TEST(Program, PasswordChangeTellsWhereThePasswordComesFrom)
{
    for (const char* args : {"/a", "/a 1234", "-a"}) {
        testing_support::CommandResult r = RunProgram(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.output.find("login password"), std::string::npos) << args << ": " << r.output;
    }
}

TEST(Program, ARunWithoutADisplayFailsWithALine)
{
    for (const char* args : {"/s", "/p 1234"}) {
        testing_support::CommandResult r = testing_support::RunCommand(
            "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:65000 " + testing_support::BuildPath("kelvo") + " " +
            args + " 2>&1");
        EXPECT_EQ(r.status, 1) << args << ": " << r.output;
        EXPECT_NE(r.output.find("kelvo: cannot open the display :65000"), std::string::npos) << args << ": " << r.output;
    }
}

TEST(Program, DirectXCheckPassesOnTheStandInLayers)
{
    EXPECT_EQ(CheckDirectX(1), 1);
    EXPECT_EQ(CheckDirectX(0), 1);
}
