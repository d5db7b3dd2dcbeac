/*
 * Checks how a command line turns into the global Options, and what the built program prints for
 * -help. Parse hands raw text straight to ParseArgumentText, while ParseWords and the argv test go
 * through SetProgramArguments and ParseCommandLine. Both routes put the defaults back first, since
 * fields that a line does not name keep the values they had. Options and the environment belong to
 * the whole process, so the helpers return copies and ParseWords removes its variable again.
 */
#include "shell/shell.h"

#include "testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns a copy, so a later parse cannot change a result already held. The check inside is EXPECT
// because the fatal ASSERT macros work only in functions returning void.
CommandOptions Parse(const char* text)
{
    SetCommandOptionDefaults();
    EXPECT_EQ(ParseArgumentText(text), 1);
    return Options;
}

CommandOptions Defaults()
{
    SetCommandOptionDefaults();
    return Options;
}

} // namespace

TEST(CommandLine, Defaults)
{
    CommandOptions o = Defaults();
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.bpp, 16);
    EXPECT_EQ(o.alpha, 1);
    EXPECT_EQ(o.hdw, 1);
    EXPECT_EQ(o.window, 0);
    EXPECT_EQ(o.help + o.a + o.c + o.p + o.s, 0);
}

// The pointer to member lets one table check different fields, so a line that sets several things
// appears once for each. The first switch character governs the line: after "/s" a "-" starts
// nothing, so "/s -width 800" leaves the width at its default 640.
TEST(CommandLine, ExamplesOfArgumentText)
{
    struct Case {
        const char* text;
        int32_t CommandOptions::*field;
        int32_t value;
    } cases[] = {
        {"/s", &CommandOptions::s, 1},
        {"/p 1234", &CommandOptions::p, 1234},
        {"/p 0x4a00007", &CommandOptions::p, 0x4a00007},
        {"/p", &CommandOptions::p, 0},
        {"/c", &CommandOptions::c, 1},
        {"/c:1234", &CommandOptions::c, 1},
        {"/a", &CommandOptions::a, 1},
        {"/a 1234", &CommandOptions::a, 1},
        {"-width 800 -height 600 -s", &CommandOptions::width, 800},
        {"-width 800 -height 600 -s", &CommandOptions::height, 600},
        {"-width 800 -height 600 -s", &CommandOptions::s, 1},
        {"-width:1024", &CommandOptions::width, 1024},
        {"-width=1024", &CommandOptions::width, 1024},
        {"-WIDTH 1024", &CommandOptions::width, 1024},
        {"-width = 800", &CommandOptions::width, 0},   // the value read is "="
        {"-width 0100", &CommandOptions::width, 64},   // octal
        {"-width 0x320", &CommandOptions::width, 800}, // hexadecimal
        {"-width", &CommandOptions::width, 0},         // empty value reads no digits
        {"-bpp 32abc", &CommandOptions::bpp, 32},
        {"/s -width 800", &CommandOptions::s, 1},
        {"/s -width 800", &CommandOptions::width, 640}, // "-" is not this line's switch
        {"-window true", &CommandOptions::window, 1},
        {"-window false -hdw false /s", &CommandOptions::hdw, 0},
        {"-window false -hdw false /s", &CommandOptions::s, 0},
        {"-hdw maybe", &CommandOptions::hdw, 1},        // not a boolean word: unchanged
        {"-hdw", &CommandOptions::hdw, 1},
        {"-help -s", &CommandOptions::help, 1},
        {"   -s", &CommandOptions::s, 1},
        {"--s", &CommandOptions::s, 1},                 // empty pieces are skipped
        {"-nosuch 5 -s", &CommandOptions::s, 1},
    };
    for (const Case& c : cases) {
        CommandOptions o = Parse(c.text);
        EXPECT_EQ(o.*c.field, c.value) << c.text;
    }
}

// A switch character counts only at the start, after blanks at most: "   -s" in the table above
// sets s, but "800 -s" begins with another word and so configures.
TEST(CommandLine, ConfigureFlag)
{
    struct Case {
        const char* text;
        int32_t configure;
    } cases[] = {
        {nullptr, 1}, // the program path alone
        {"", 1},
        {"s", 1},     // no switch character
        {"800 -s", 1},
        {"-nosuch", 0}, // a switch character was found, even if nothing matched
        {"/s", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.text).c, c.configure) << (c.text ? c.text : "(none)");
    }
}

TEST(CommandLine, NamesAndValuesLongerThan255AreCut)
{
    // Even cut to 255 digits the number is far above 2147483647, so the check holds however many
    // sevens are kept.
    std::string text = "-p " + std::string(300, '7');
    CommandOptions o = Parse(text.c_str());
    EXPECT_EQ(o.p, INT32_MAX); // a huge decimal saturates
    // The long name matches no switch. That s is still set shows the parser getting past the whole
    // name and its value 5 to the next switch.
    std::string name = "-" + std::string(300, 'w') + " 5 -s";
    EXPECT_EQ(Parse(name.c_str()).s, 1);
}

TEST(CommandLine, FromArgv)
{
    // A program path with a blank does not hide the switches.
    char prog[] = "/opt/my screens/kelvo";
    char s[] = "/s";
    char* argv1[] = {prog, s};
    // Defaults, arguments, parse: the order matters, because resetting after the parse would wipe
    // its result and parsing first would read the previous arguments.
    SetCommandOptionDefaults();
    SetProgramArguments(2, argv1);
    ParseCommandLine();
    EXPECT_EQ(Options.s, 1);
    EXPECT_EQ(Options.c, 0);

    char w[] = "-width";
    char v[] = "800";
    char* argv2[] = {prog, w, v};
    SetCommandOptionDefaults();
    SetProgramArguments(3, argv2);
    ParseCommandLine();
    EXPECT_EQ(Options.width, 800);

    // With nothing after the program path there is no switch, even though the path itself holds
    // slashes, so the run configures.
    char* argv3[] = {prog};
    SetCommandOptionDefaults();
    SetProgramArguments(1, argv3);
    ParseCommandLine();
    EXPECT_EQ(Options.c, 1);
}

TEST(Program, HelpListsTheRunModesAroundStringOneAndExits)
{
    // The values in brackets agree with the parsed defaults: 640, 480 and 16, with Yes for hdw 1
    // and No for window 0.
    const std::string displayOptions =
        "\nThe following command line parameters are allowed:\n\n"
        "-width\tThe window width (640)\n"
        "-height\tThe window height (480)\n"
        "-bpp\tNumber of bits per pixel (16)\n"
        "-hdw\tUse hardware acceleration (Yes)\n"
        "-window\tDisplay in a window (No)\n";
    for (const char* args : {"-help", "-help -s", "-HELP -width 800", "--help", "-help -root"}) {
        // Both display variables are taken out of the child's environment, so the help has to
        // print and exit with status 0 where no display can be reached.
        testing_support::CommandResult r =
            testing_support::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + testing_support::BuildPath("kelvo") + " " + args);
        EXPECT_EQ(r.status, 0) << args;
        size_t modes = r.output.find("Run modes:\n");
        size_t options = r.output.find(displayOptions);
        EXPECT_NE(modes, std::string::npos) << args << ": " << r.output;
        EXPECT_NE(options, std::string::npos) << args << ": " << r.output;
        // A missing options block would pass this comparison, as npos is the largest size_t; the
        // two checks before it rule that out.
        EXPECT_LT(modes, options) << args;
        for (const char* mode : {"\n/s\t", "\n/p ID\t", "\n/c\t", "\n/a\t", "\n-root\t", "\n-window-id ID\t", "\n-fps\t",
                                 "XSCREENSAVER_WINDOW", "The run mode replaces -window", "-hdw false keeps to Kelvo's own"}) {
            EXPECT_NE(r.output.find(mode), std::string::npos) << args << " lacks " << mode;
        }
    }
}

namespace {

// The options after parsing these words (split at blanks) with XSCREENSAVER_WINDOW set to
// host, or unset when it is null.
CommandOptions ParseWords(const std::string& words, const char* host)
{
    // Null removes the variable, while "" sets it to an empty value; the two are different states
    // of the environment.
    if (host) {
        setenv("XSCREENSAVER_WINDOW", host, 1);
    } else {
        unsetenv("XSCREENSAVER_WINDOW");
    }
    // The first entry takes the place of the program path, so empty words give an argument count
    // of 1.
    std::vector<std::string> split = {"kelvo"};
    for (size_t start = 0; start < words.size();) {
        // The last word has no blank after it and ends at the text's size; start then lies past
        // the end and stops the loop. Thus "-fps /p 0x10" gives three words after the program's
        // name.
        size_t end = words.find(' ', start);
        end = end == std::string::npos ? words.size() : end;
        split.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    // The pointers are collected only once split is complete, since a push_back that reallocates
    // would leave earlier ones dangling.
    std::vector<char*> argv;
    for (std::string& w : split) {
        argv.push_back(w.data());
    }
    SetCommandOptionDefaults();
    SetProgramArguments(static_cast<int>(argv.size()), argv.data());
    ParseCommandLine();
    unsetenv("XSCREENSAVER_WINDOW");
    return Options;
}

} // namespace

// /s, /c, /p and -root are run switches and beat the variable; -fps and -width are not, so the
// host's window still counts beside them. A variable without a usable id, such as "banana", leaves
// the ordinary rule in force, and an empty line configures.
TEST(CommandLine, TheHostsSwitchesAreWordsOfTheirOwnAndTheirWindowMayComeFromTheEnvironment)
{
    struct Case {
        const char* words;
        const char* host; // XSCREENSAVER_WINDOW
        int32_t root;
        uint32_t windowId;
        int32_t fps;
        int32_t c, s, p;
    } cases[] = {
        {"-root", nullptr, 1, 0, 0, 0, 0, 0},
        {"--root", nullptr, 1, 0, 0, 0, 0, 0},
        {"-window-id 0x2a00007", nullptr, 0, 0x2a00007, 0, 0, 0, 0},
        {"--window-id 42", nullptr, 0, 42, 0, 0, 0, 0},
        {"--window-id=0x10", nullptr, 0, 16, 0, 0, 0, 0},
        {"-fps /p 0x10", nullptr, 0, 0, 1, 0, 0, 16},
        {"/p 16 --fps", nullptr, 0, 0, 1, 0, 0, 16},
        {"-width 800 -root", nullptr, 1, 0, 0, 0, 0, 0},
        {"-root 800", nullptr, 1, 0, 0, 0, 0, 0}, // no switch besides it: not a configure
        {"-window false", nullptr, 0, 0, 0, 0, 0, 0}, // the display option, not a host switch
        // With no run switch the host's window is in the environment; a run switch wins.
        {"", "0x1234", 0, 0x1234, 0, 0, 0, 0},
        {"-fps", "4660", 0, 4660, 1, 0, 0, 0},
        {"-width 800", "0x1234", 0, 0x1234, 0, 0, 0, 0},
        {"800", "0x1234", 0, 0x1234, 0, 0, 0, 0}, // no switch at all, so no run switch
        {"", "banana", 0, 0, 0, 1, 0, 0},
        {"", "", 0, 0, 0, 1, 0, 0},
        {"/c", "0x1234", 0, 0, 0, 1, 0, 0},
        {"/s", "0x1234", 0, 0, 0, 0, 1, 0},
        {"/p 7", "0x1234", 0, 0, 0, 0, 0, 7},
        {"-root", "0x1234", 1, 0, 0, 0, 0, 0}, // -root takes the host's window when the run starts
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.words) + " with " + (c.host ? c.host : "(none)");
        CommandOptions o = ParseWords(c.words, c.host);
        // This holds for "banana" too: a bad id in the environment is passed over silently,
        // whereas the same mistake after -window-id is reported.
        EXPECT_EQ(CommandLineProblem(), nullptr) << what;
        EXPECT_EQ(o.root, c.root) << what;
        EXPECT_EQ(o.windowId, c.windowId) << what;
        EXPECT_EQ(o.fps, c.fps) << what;
        EXPECT_EQ(o.c, c.c) << what;
        EXPECT_EQ(o.s, c.s) << what;
        EXPECT_EQ(o.p, c.p) << what;
    }
    // The id in the environment is read as the switches read theirs.
    setenv("XSCREENSAVER_WINDOW", "0x7fffffff", 1);
    // The largest positive 32-bit value is still an id; one more, 0x80000000, gives 0, the same
    // answer as no window.
    EXPECT_EQ(HostWindowFromEnvironment(), 0x7fffffffu);
    setenv("XSCREENSAVER_WINDOW", "0x80000000", 1);
    EXPECT_EQ(HostWindowFromEnvironment(), 0u);
    unsetenv("XSCREENSAVER_WINDOW");
}

TEST(CommandLine, AProblemIsTheFirstOneOnTheLineAndTheNextParseForgetsIt)
{
    // The bad id stands before /x, and the message has to be about the id alone.
    ParseWords("-window-id nope /x", nullptr);
    ASSERT_NE(CommandLineProblem(), nullptr);
    EXPECT_STREQ(CommandLineProblem(), "-window-id needs the id of a window (decimal or 0x hex), not \"nope\"");
    ParseWords("/s", nullptr);
    EXPECT_EQ(CommandLineProblem(), nullptr);
}
