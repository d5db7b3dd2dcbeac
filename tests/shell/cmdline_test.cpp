#include "shell/shell.h"

#include "testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    std::string text = "-p " + std::string(300, '7');
    CommandOptions o = Parse(text.c_str());
    EXPECT_EQ(o.p, INT32_MAX); // a huge decimal saturates
    std::string name = "-" + std::string(300, 'w') + " 5 -s";
    EXPECT_EQ(Parse(name.c_str()).s, 1);
}

TEST(CommandLine, FromArgv)
{
    // A program path with a blank does not hide the switches.
    char prog[] = "/opt/my screens/kelvo";
    char s[] = "/s";
    char* argv1[] = {prog, s};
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

    char* argv3[] = {prog};
    SetCommandOptionDefaults();
    SetProgramArguments(1, argv3);
    ParseCommandLine();
    EXPECT_EQ(Options.c, 1);
}

TEST(Program, HelpPrintsStringOneAndExits)
{
    const std::string want =
        "The following command line parameters are allowed:\n\n"
        "-width\tThe window width (640)\n"
        "-height\tThe window height (480)\n"
        "-bpp\tNumber of bits per pixel (16)\n"
        "-hdw\tUse hardware acceleration (Yes)\n"
        "-window\tDisplay in a window (No)\n";
    for (const char* args : {"-help", "-help -s", "-HELP -width 800"}) {
        testing_support::CommandResult r =
            testing_support::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + testing_support::BuildPath("kelvo") + " " + args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.output, want) << args;
    }
}
