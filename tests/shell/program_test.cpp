// The program's run modes from the command line to their end: in-process on the headless
// window backend where a dialog answers, and the program itself where only its output counts.
#include "shell_fixture.h"

using namespace shell_test;

namespace {

// Calls ProgramMain in this process, so the tests can look at the dialogs and the window
// afterwards. The arguments come by value because argv needs writable text: the pointers lead into
// args and stay good until the call returns. The program's path goes first, so {"/c"} gives a
// count of 2. No null pointer ends the array; the count alone bounds it.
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
    // The arguments are not quoted, so the shell splits them: "/a 1234" arrives as two.
    return testing_support::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + testing_support::BuildPath("kelvo") +
                                       " " + args + " 2>&1");
}

} // namespace

TEST_F(ShellTest, ConfiguringShowsTheResolutionDialogThenTheAboutBox)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/c"}, std::vector<std::string>{},
                                                 std::vector<std::string>{"/c:1234"}}) {
        // The script is shared by all runs. Without a fresh one the titles would pile up, and
        // AnswerDialog, which picks the keys by the number of dialogs shown so far, would take the
        // wrong ones.
        dialogs = DialogScript{};
        EXPECT_EQ(RunMain(args), 0);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Video Resolution Selection...", "About Kelvo..."}));
        EXPECT_FALSE(IsWindow(MainWindow)) << "configuring never runs";
    }
    // Saved gives "" for a missing value, so "0" means that the confirmed dialog did store its
    // choice.
    EXPECT_EQ(Saved("Resolution"), "0");
}

// The check box of the configure run is the option a full-screen run reads: set, kept when the
// dialog is only confirmed, cleared.
TEST_F(ShellTest, ThePasswordCheckBoxOfTheConfigureRunIsWhatAFullScreenRunReads)
{
    struct Case {
        std::vector<UINT> keys; // in the resolution dialog: Tab from the choice to the check box
        int want;
    };
    // The cases build on each other through the saved setting, so their order counts. Space turns
    // the box on and Return saves 1; Return alone keeps 1; Space turns it off but Escape drops
    // that, leaving 1; the last Space and Return save 0.
    const Case cases[] = {
        {{VK_TAB, VK_SPACE, VK_RETURN}, 1},
        {{VK_RETURN}, 1},
        {{VK_TAB, VK_SPACE, VK_ESCAPE}, 1}, // a cancelled dialog saves nothing
        {{VK_TAB, VK_SPACE, VK_RETURN}, 0},
    };
    for (const Case& c : cases) {
        dialogs = DialogScript{};
        // Only the first dialog gets keys of its own; an About box after it is answered with
        // Return.
        dialogs.keys = {c.keys};
        EXPECT_EQ(RunMain({"/c"}), 0);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key), ERROR_SUCCESS);
        // Neither 0 nor 1, so a query that fills in nothing cannot pass for a saved setting.
        uint32_t value = 7;
        DWORD size = sizeof value;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(value, static_cast<uint32_t>(c.want));
        // What /s does with it once its window exists.
        Parse("/s");
        ASSERT_EQ(CreateMainWindow(0, 0, 640, 480, 16, WINDOW_MODE_FULLSCREEN, nullptr), 1);
        // The check is asked for its state between preparing and releasing it, while the window is
        // still open.
        PreparePasswordCheck();
        EXPECT_EQ(PasswordCheckActive(), c.want);
        ReleasePasswordCheck();
        // The window and its waiting messages must be gone before the next case runs the program
        // again in this same process.
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        DrainMessages();
    }
}

// A choice that cannot be saved is not lost without a word: the configure run says why in a
// message box before the About box.
TEST_F(ShellTest, AFailedSettingsSaveShowsTheReasonInAMessageBox)
{
    const char* home = std::getenv("HOME");
    // Copied because the text getenv points to need not survive the unsetenv below.
    std::string savedHome = home ? home : "";
    // A plain file where a folder is expected: no path below it can be opened or made, which the
    // system reports as "Not a directory".
    std::string file = scratch / "not-a-folder";
    ASSERT_TRUE(testing_support::WriteFile(file, "x"));
    struct Case {
        const char* what;
        const char* config; // XDG_CONFIG_HOME; null unsets it and HOME
        const char* reason;
    };
    const Case cases[] = {
        {"the configuration folder is a file", file.c_str(), "Not a directory"},
        {"no HOME", nullptr, "neither XDG_CONFIG_HOME nor HOME"},
    };
    for (const Case& c : cases) {
        if (c.config) {
            setenv("XDG_CONFIG_HOME", c.config, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("HOME");
        }
        dialogs = DialogScript{};
        // A failed save is told to the user but does not change the exit status.
        EXPECT_EQ(RunMain({"/c"}), 0) << c.what;
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Video Resolution Selection...", "Kelvo", "About Kelvo..."}))
            << c.what;
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.what;
        // rfind from position 0 can only match at the start, so this checks how the message
        // begins.
        EXPECT_EQ(dialogs.messages[0].rfind("The settings could not be saved: ", 0), 0u) << dialogs.messages[0];
        EXPECT_NE(dialogs.messages[0].find(c.reason), std::string::npos) << dialogs.messages[0];
    }
    if (home) {
        setenv("HOME", savedHome.c_str(), 1);
    }
    // Back to the fixture's folder, where saving works; TearDown later restores the value from
    // before the test.
    setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
    // Saved where it can be, the run says nothing of the kind.
    dialogs = DialogScript{};
    EXPECT_EQ(RunMain({"/c"}), 0);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ShellTest, ACancelledResolutionEndsTheStartWithoutTheAboutBox)
{
    dialogs.keys = {{VK_ESCAPE}};
    EXPECT_EQ(RunMain({"/c"}), 0);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Video Resolution Selection..."});
}

TEST_F(ShellTest, SwitchesThatAskForNoRunEndQuietly)
{
    // This variable alone, with no switch, starts a run in the window it names, so one inherited
    // from the caller would spoil the cases.
    unsetenv("XSCREENSAVER_WINDOW");
    for (const char* args : {"-window false -hdw false /s", "-width 800", "-fps"}) {
        dialogs = DialogScript{};
        // Options outlast a run in this process; the defaults keep one case's switches out of the
        // next.
        SetCommandOptionDefaults();
        std::vector<std::string> split;
        std::string a = args;
        size_t start = 0;
        // Cuts at each space: "-width 800" gives "-width" up to position 6, then "800" from 7 to
        // the end at 10. Two spaces in a row would give an empty argument.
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

TEST(Program, AModeWithoutADisplayFailsWithALine)
{
    // Configuring too: its dialogs need the display. Our line comes first, with nothing of
    // SDL's before it.
    struct Case {
        // Goes among env's own arguments, so it can set the variable or, with -u, remove it.
        const char* display;
        const char* line;
    } displays[] = {
        {"DISPLAY=:65000", "kelvo: cannot open the display :65000\n"},
        {"-u DISPLAY", "kelvo: cannot open the display (DISPLAY is not set)\n"},
    };
    for (const Case& d : displays) {
        for (const char* args : {"/s", "/p 1234", "/c", "", "-root", "-window-id 0x2a", "--root -fps"}) {
            testing_support::CommandResult r = testing_support::RunCommand(
                std::string("env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XSCREENSAVER_WINDOW ") + d.display + " " +
                testing_support::BuildPath("kelvo") + " " + args + " 2>&1");
            EXPECT_EQ(r.status, 1) << args << ": " << r.output;
            // Only the start is compared; other text may follow our line, but none may come before
            // it.
            EXPECT_EQ(r.output.substr(0, std::strlen(d.line)), d.line) << args << ": " << r.output;
        }
    }
}

TEST(Program, BadSwitchesPrintTheUsageOnStandardErrorAndExit2)
{
    // The words need only occur somewhere in the output. Where they end in a newline, as for a
    // bare "/p", they also show that no 'not "..."' part follows.
    struct Case {
        const char* args;
        const char* words;
    } cases[] = {
        {"-h", "kelvo: unknown switch \"-h\""},
        {"/x", "kelvo: unknown switch \"/x\""},
        {"/s /x", "unknown switch \"/x\""},
        {"-width 800 -nosuch 5 -s", "unknown switch \"-nosuch\""},
        {"/p banana", "/p needs the id of a window (decimal or 0x hex), not \"banana\""},
        {"/p", "/p needs the id of a window (decimal or 0x hex)\n"},
        {"/p 0", "not \"0\""},
        {"/p 12abc", "not \"12abc\""},
        {"/p 0x80000000", "not \"0x80000000\""},
        {"-window-id", "-window-id needs the id of a window (decimal or 0x hex)\n"},
        {"--window-id zz", "-window-id needs the id of a window (decimal or 0x hex), not \"zz\""},
        {"--window-id=-5", "not \"-5\""},
        {"-root /s", "-root and -window-id are run modes of their own"},
        {"-window-id 5 /p 7", "-root and -window-id are run modes of their own"},
        {"--root /c", "-root and -window-id are run modes of their own"},
    };
    for (const Case& c : cases) {
        // Standard error alone; standard output stays empty.
        testing_support::CommandResult r = testing_support::RunCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY " + testing_support::BuildPath("kelvo") + " " + c.args + " 2>&1 >/dev/null");
        // With no display a valid mode exits with 1, so 2 shows that the switches are judged
        // before a display is looked for.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.output.find(c.words), std::string::npos) << c.args << ": " << r.output;
        // The tab ends the name, so "-window\t" cannot be satisfied by the "-window-id ID" line.
        for (const char* usage : {"Run modes:", "/p ID\t", "-window-id ID\t", "-width\t", "-window\t"}) {
            EXPECT_NE(r.output.find(usage), std::string::npos) << c.args << " lacks " << usage;
        }
        // A second run with the redirection turned round, which leaves standard output alone to be
        // captured.
        EXPECT_EQ(testing_support::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + testing_support::BuildPath("kelvo") +
                                              " " + c.args + " 2>/dev/null")
                      .output,
                  "")
            << c.args;
    }
}

TEST(Program, DirectXCheckPassesOnTheStandInLayers)
{
    // Both values of the argument must give 1, with none of the ShellTest set-up in place.
    EXPECT_EQ(CheckDirectX(1), 1);
    EXPECT_EQ(CheckDirectX(0), 1);
}
