/*
 * Checks how the text of a settings file becomes values in the global Settings, and how those
 * values are written back as text. Most tests write a scratch file, restore the defaults, read the
 * file and then look at single fields through their index in RenderSettingKeys. Restoring the
 * defaults first is essential: Settings is shared by the tests, and reading changes only what the
 * file validly sets. Warnings are gathered through the callback of ReadRenderSettingsFile. The
 * last tests turn to the file itself: a named pipe, a missing file and one found in the parent
 * folder.
 */
#include "render/render.h"

#include "base/base.h"

#include "testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

// Reads text as a settings file from a scratch folder, over the defaults.
RenderSettings ReadSettingsText(const std::string& text)
{
    // The scratch folder lives until the function returns, so the file is there while it is read.
    // The result is a copy, but the global Settings keeps the same values, and the Lines test
    // reads them there.
    ScratchDir dir;
    WriteFile(dir / "kelvo.cfg", text);
    SetRenderSettingDefaults();
    ReadRenderSettings((dir / "kelvo.cfg").c_str());
    return Settings;
}

// Walks the table to its closing entry with a null name. The match is exact, so tests must spell
// keys in lower case as the table does; an unknown name gives -1, which is no valid index.
int KeyIndex(const char* name)
{
    for (int i = 0; RenderSettingKeys[i].name; i++) {
        if (std::string(RenderSettingKeys[i].name) == name) {
            return i;
        }
    }
    return -1;
}

} // namespace

// Fixes the order of the keys as well as their names, since fields are looked up by index. A new
// key must be added to the list here, and both counts of 40 raised.
TEST(RenderSettings, KeyTableOrderAndDefaults)
{
    const char* order[] = {"bzenable", "zfunction", "btextureperspective", "bmipmapenable",
                           "bmipmapsoftware", "mipmapdistance", "srcblend", "destblend",
                           "bperframebsp", "mintexturedim", "shademode", "texturemagfilter",
                           "textureminfilter", "textureblend", "fillmode", "bdithering",
                           "bspecular", "antialiasing", "bfogenabled", "fogmode", "fogcolor",
                           "fogstart", "fogend", "fogdensity", "bclearviewport", "bclearzbuffer",
                           "bshowinfo", "bresizingdisabled", "btexturesdisabled",
                           "bonlysystemmemory", "bonlyemulation", "bbackdrop", "bsoundenable",
                           "b3dsoundenable", "gammared", "gammagreen", "gammablue", "crosshairs",
                           "scalefactor", "worldmemory"};
    int n = 0;
    while (RenderSettingKeys[n].name) {
        // Stops the test before order is read past its end, should the table have grown; the check
        // after the loop catches a table that has shrunk.
        ASSERT_LT(n, 40);
        EXPECT_STREQ(RenderSettingKeys[n].name, order[n]);
        n++;
    }
    EXPECT_EQ(n, 40);
    // Compares addresses, which shows that an index leads to the right member and not just to one
    // with an equal value.
    EXPECT_EQ(RenderSettingField(KeyIndex("scalefactor")), &Settings.scalefactor);
    EXPECT_EQ(RenderSettingField(KeyIndex("fogcolor")), &Settings.fogcolor);
    EXPECT_EQ(RenderSettingField(KeyIndex("worldmemory")), &Settings.worldmemory);

    SetRenderSettingDefaults();
    // These are Direct3D's own enumeration values: 4 is less-or-equal, 5 and 6 are source alpha
    // and its inverse.
    EXPECT_EQ(Settings.zfunction, 4);
    EXPECT_EQ(Settings.srcblend, 5);
    EXPECT_EQ(Settings.destblend, 6);
    EXPECT_EQ(Settings.texturemagfilter, 4);
    EXPECT_EQ(Settings.textureblend, 4);
    EXPECT_EQ(Settings.fillmode, 3);
    EXPECT_EQ(Settings.fogmode, 3);
    EXPECT_EQ(Settings.fogcolor, 0x202020u);
    EXPECT_EQ(Settings.fogstart, 800.0f);
    EXPECT_EQ(Settings.mipmapdistance, 500.0f);
    EXPECT_EQ(Settings.bbackdrop, 1);
    EXPECT_EQ(Settings.bsoundenable, 0);
    EXPECT_EQ(Settings.b3dsoundenable, 1);
    EXPECT_EQ(Settings.scalefactor, 0.015f);
    EXPECT_EQ(Settings.worldmemory, 1024u);
}

TEST(RenderSettings, Lines)
{
    struct Case {
        const char* text;
        const char* key;
        uint32_t bits; // the field's 32 bits after reading
    };
    // Gives the bit pattern of a float, so that one integer column can hold the expected value of
    // integer and float settings alike, compared exactly.
    auto f = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return b;
    };
    // Numbers follow C's prefixes: 0x336699 and 3368601 are the same value, and 0100 is octal, 64.
    // Keys and words ignore case, the last of two equal keys wins, and a word that is not known,
    // such as wire, leaves the default, here 3.
    const Case cases[] = {
        {"fogcolor 0x336699", "fogcolor", 0x336699},
        {"fogcolor 3368601", "fogcolor", 0x336699},
        {"fogcolor 0100", "fogcolor", 64},
        {"fillmode wireframe", "fillmode", 2},
        {"fillmode wire", "fillmode", 3},
        {"bzenable yes", "bzenable", 1},
        {"bzenable 0", "bzenable", 0},
        {"bzenable 0\nbzenable 1", "bzenable", 1},
        {"BZENABLE FALSE", "bzenable", 0},
        {"scalefactor 0.03 // double", "scalefactor", f(0.03f)},
        {"// scalefactor 0.03", "scalefactor", f(0.015f)},
        {"//scalefactor 0.03", "scalefactor", f(0.015f)},
        {"shademode gouraud", "shademode", 2},
        {"shademode flat", "shademode", 1},
        {"scalefactor", "scalefactor", f(0.015f)},
        {"   \t scalefactor\t\t0.5\r\n", "scalefactor", f(0.5f)},
        {"\v\fsrcblend ONE", "srcblend", 2},
        {"destblend bothinvsrcalpha", "destblend", 13},
        {"zfunction always", "zfunction", 8},
        {"texturemagfilter linearmiplinear", "texturemagfilter", 6},
        {"antialiasing sortindependent", "antialiasing", 2},
        {"textureblend copy", "textureblend", 7},
        {"fogmode exp2", "fogmode", 2},
        {"crosshairs cross", "crosshairs", 2},
        {"mintexturedim 0x10", "mintexturedim", 16},
        {"nosuchkey 5\nfogdensity 0.25", "fogdensity", f(0.25f)},
        // Without a number at all a value leaves the setting as it was (0 would be a world of
        // no size); with a number at its start the number is read.
        {"scalefactor abc", "scalefactor", f(0.015f)},
        {"scalefactor nan", "scalefactor", f(0.015f)},
        {"scalefactor 0.03f", "scalefactor", f(0.03f)},
        {"fogcolor zz", "fogcolor", 0x202020},
        {"fogcolor -", "fogcolor", 0x202020},
        {"worldmemory 64", "worldmemory", 64},
    };
    for (const Case& c : cases) {
        ReadSettingsText(c.text);
        uint32_t got;
        // Copies four bytes whatever the field's type, so each key tested here must belong to a
        // 32-bit field.
        std::memcpy(&got, RenderSettingField(KeyIndex(c.key)), 4);
        EXPECT_EQ(got, c.bits) << c.text;
    }
}

TEST(RenderSettings, TheRestOfALongLineIsNeverALineOfItsOwn)
{
    // A line is read 255 characters at most: the rest of a longer one, up to its line end, is
    // passed over, whatever it says (here the tail of a comment that reads like a setting).
    std::string comment = "// " + std::string(260, '-') + " scalefactor 99\n";
    // The dashes push the setting-like tail to character 264, past the limit. The line after it
    // must still be read.
    RenderSettings s = ReadSettingsText(comment + "fogend 5\n");
    EXPECT_EQ(s.scalefactor, 0.015f);
    EXPECT_EQ(s.fogend, 5.0f);
    // The 245 spaces and "fogend 5" make 253 characters, so the limit of 255 falls in the gap
    // before fogstart. That key is dropped and stays at 800, while fogdensity on the next line is
    // read even without a line end.
    std::string line = std::string(245, ' ') + "fogend 5   fogstart 7\r\nfogdensity 2";
    s = ReadSettingsText(line);
    EXPECT_EQ(s.fogend, 5.0f);
    EXPECT_EQ(s.fogstart, 800.0f);
    EXPECT_EQ(s.fogdensity, 2.0f);
}

namespace {

std::string Warnings(const std::string& text)
{
    ScratchDir dir;
    WriteFile(dir / "kelvo.cfg", text);
    SetRenderSettingDefaults();
    std::string out;
    // The lambda captures nothing, so it can be passed as a plain function; the string to fill
    // travels through the context pointer.
    auto collect = [](void* context, int line, const char* warning) {
        *static_cast<std::string*>(context) += std::to_string(line) + ": " + warning + "\n";
    };
    // The result is 1 even when lines are warned of: bad lines do not make the read fail.
    EXPECT_EQ(ReadRenderSettingsFile((dir / "kelvo.cfg").c_str(), 0, collect, &out), 1);
    return out;
}

} // namespace

TEST(RenderSettings, LinesThatCannotBeUsedAreWarnedOfByLine)
{
    // Comments, blank lines and a comment after a value bring no warning.
    EXPECT_EQ(Warnings("// a comment\n//fogend 3\n\nbzenable true\nscalefactor 0.03 // as written\n"), "");
    // Each input line has one fault, so the numbers run from 1 to 6. Only "5x" still changes its
    // setting, to 5.
    EXPECT_EQ(Warnings("nosuch 3\nfillmode wire\nbzenable yes\nscalefactor abc\nfogend 5x\nfogstart\n"),
              "1: unknown key \"nosuch\"\n"
              "2: fillmode: \"wire\" is not one of point, wireframe, solid; the setting is left as it was\n"
              "3: bzenable: \"yes\" is not one of true, false, 1, 0; the setting is left as it was\n"
              "4: scalefactor: \"abc\" is not a number; the setting is left as it was\n"
              "5: fogend: only the number at the start of \"5x\" is read\n"
              "6: fogstart has no value\n");
    // Both lines are over the limit, but only the first loses text that is not a comment, so the
    // second stays silent.
    EXPECT_EQ(Warnings("fogend 5 " + std::string(300, 'x') + "\n// " + std::string(300, '-') + "\n"),
              "1: longer than 255 characters; the rest of the line is ignored\n");
}

TEST(RenderSettings, ValuesAreWrittenAsTheFileSpellsThem)
{
    SetRenderSettingDefaults();
    Settings.fillmode = 2;
    Settings.bzenable = 0;
    // The index of each key picks its spelling: a known value becomes its word, and others fall
    // back to digits.
    Settings.shademode = 99;  // no word: the number
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"fillmode", "wireframe"}, {"bzenable", "false"},     {"shademode", "99"},  {"scalefactor", "0.015"},
        {"fogcolor", "0x202020"},  {"worldmemory", "1024"},   {"mintexturedim", "1"}, {"zfunction", "lessequal"},
    };
    for (const Case& c : cases) {
        char text[64];
        FormatRenderSetting(KeyIndex(c.key), text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.key;
    }
}

TEST(RenderSettings, AFileThatIsNotRegularIsRefusedWithoutWaiting)
{
    ScratchDir dir;
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo((dir / "kelvo.cfg").c_str(), 0600), 0);
    SetRenderSettingDefaults();
    // Clears any older reason, so the text compared below must come from this read.
    ClearFailure();
    EXPECT_EQ(ReadRenderSettingsFile((dir / "kelvo.cfg").c_str(), 0, nullptr, nullptr), 0);
    EXPECT_STREQ(FailureReason(), "not a regular file (a named pipe)");
    ClearFailure();
}

TEST(RenderSettings, MissingFileAndParentFolder)
{
    ScratchDir dir;
    testing_support::MakeDir(dir / "bin");
    WriteFile(dir / "kelvo.cfg", "fogcolor 7\n");
    // The working folder belongs to the whole process, so it is kept here and restored at the end.
    // The checks in between are EXPECTs, which let the test reach that last step even when one
    // fails.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((dir / "bin").c_str()), 0);
    SetRenderSettingDefaults();
    ReadRenderSettings("kelvo.cfg"); // found only through "../"
    EXPECT_EQ(Settings.fogcolor, 7u);
    // Puts the default back over the 7 just read, so the next check can tell that a missing file
    // changes nothing.
    SetRenderSettingDefaults();
    ReadRenderSettings("nosuch.cfg");
    EXPECT_EQ(Settings.fogcolor, 0x202020u);
    ASSERT_EQ(chdir(old), 0);
}
