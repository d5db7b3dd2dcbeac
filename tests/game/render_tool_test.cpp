// kelvo-tool render: arguments, failures and a short headless flight written as PNG frames.
#include "game/game_fixture.h"

#include <cstdio>
#include <filesystem>

using testing_support::BuildPath;
using testing_support::RunCommand;

namespace {

// Runs the tool as a child process and judges it by exit status, printed text and the files it
// leaves. The fixture base supplies the small world and the scratch folder the paths are built
// from.
class RenderToolTest : public game_testing::HeadlessGameTest {
protected:
    // The arguments go to the shell as one unquoted string, so spaces split them. Error output is
    // joined to standard output, which lets one search of the result find messages from either
    // stream.
    testing_support::CommandResult Render(const std::string& args)
    {
        return RunCommand(BuildPath("kelvo-tool") + " render " + args + " 2>&1");
    }
};

TEST_F(RenderToolTest, BadArgumentsPrintTheUsageAndExitTwo)
{
    const std::string data = WriteSmallWorld();
    // The argument at fault names itself with what it needs; without one, the usage alone.
    const struct {
        // DATA stands for the path of the small world and is filled in before the run.
        const char* args;
        // Text that must occur somewhere in the output. An empty string is found in any output, so
        // the first case checks only the status and the usage.
        const char* says;
    } cases[] = {
        {"", ""},
        {"DATA", "kelvo-tool: --size: must be given"},
        {"DATA --size 32x32", "kelvo-tool: --frames: must be given"},
        {"DATA --frames 3", "kelvo-tool: --size: must be given"},
        {"DATA --size 32 --frames 3", "kelvo-tool: --size: needs WIDTHxHEIGHT"},
        {"DATA --size 0x32 --frames 3", "kelvo-tool: --size: needs WIDTHxHEIGHT"},
        {"DATA --size 32x32x --frames 3", "kelvo-tool: --size: needs WIDTHxHEIGHT"},
        {"DATA --size 32x32 --frames 0", "kelvo-tool: --frames: needs a count"},
        {"DATA --size 32x32 --frames 3 --fps 0", "kelvo-tool: --fps: needs frames per second"},
        {"DATA --size 32x32 --frames 3 --every 0", "kelvo-tool: --every: needs a count"},
        {"DATA --size 32x32 --frames 3 --every x", "kelvo-tool: --every: needs a count"},
        {"DATA --size 32x32 --frames 3 --threads 0", "kelvo-tool: --threads: needs a thread count"},
        {"DATA --size 32x32 --frames 3 --device ramp", "kelvo-tool: --device: needs hal, gl or rgb"},
        {"DATA --size 32x32 --frames 3 --colour 1", "kelvo-tool: --colour: no such option"},
        {"DATA DATA --size 32x32 --frames 3", "/data: one data folder only"},
        {"DATA --size 32x32 --frames", "kelvo-tool: --frames: needs a value"},
    };
    for (const auto& c : cases) {
        std::string args = c.args;
        // The search resumes behind the inserted path, not at its start, so a path that itself
        // contains DATA is not expanded again. "DATA DATA" gets both of its words replaced this
        // way.
        for (size_t at = args.find("DATA"); at != std::string::npos; at = args.find("DATA", at + data.size())) {
            args.replace(at, 4, data);
        }
        testing_support::CommandResult r = Render(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.output.find("usage: kelvo-tool render"), std::string::npos) << args;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << args << ": " << r.output;
    }
}

TEST_F(RenderToolTest, MissingDataOrOutputFolderFailsWithOneLine)
{
    const std::string data = WriteSmallWorld();
    testing_support::CommandResult r = Render((folder_ / "nowhere") + " --size 32x32 --frames 2");
    // Well-formed arguments that fail while running give 1; status 2 is kept for the usage errors
    // above.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("nowhere"), std::string::npos);
    // An output folder that is not there yet is made, with its parents; one that cannot be is
    // named with the reason.
    r = Render(data + " --size 32x32 --frames 1 --out " + (folder_ / "new/frames"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "new/frames/frame-00000.png"));
    // A plain file stands where a parent folder is needed, so plain/frames cannot be created.
    testing_support::WriteFile(folder_ / "plain", "a file");
    r = Render(data + " --size 32x32 --frames 1 --out " + (folder_ / "plain/frames"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("plain/frames: cannot make the output folder"), std::string::npos) << r.output;
    // Done last, because the renders above need the complete world.
    std::filesystem::remove(data + "/levelone.wor");
    r = Render(data + " --size 32x32 --frames 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("levelone.wor"), std::string::npos);
}

TEST_F(RenderToolTest, WritesEveryFrameAsPngAndPrintsTheTimings)
{
    if (!testing_support::HaveProgram("identify")) {
        GTEST_SKIP() << "ImageMagick's identify is missing";
    }
    const std::string data = WriteSmallWorld();
    const std::string out = folder_ / "frames";
    std::filesystem::create_directories(out);
    // Both devices write the same four names into one folder, so the picture checks after the loop
    // read what the last run, rgb, left there.
    for (const char* device : {"hal", "rgb"}) {
        testing_support::CommandResult r =
            Render(data + " --size 48x36 --frames 4 --fps 10 --threads 2 --device " + device + " --out " + out);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("frames 4, 48x36, device ") + device + ", threads 2, 0 not presented"),
                  std::string::npos)
            << r.output;
        size_t timings = r.output.find("frame ms: mean ");
        // Must stop the test here: the offset is added to the text pointer below, and npos would
        // point outside the string.
        ASSERT_NE(timings, std::string::npos) << r.output;
        double mean = 0, median = 0, p95 = 0, fps = 0;
        // A result of 4 means each number was read and the words between them matched.
        EXPECT_EQ(std::sscanf(r.output.c_str() + timings, "frame ms: mean %lf, median %lf, p95 %lf; %lf frames per second",
                              &mean, &median, &p95, &fps),
                  4)
            << r.output;
        EXPECT_GT(fps, 0) << r.output;
    }
    // Decoded by another program: four whole pictures of the asked size, and the planet grows
    // between the first and the last (it is flown towards).
    for (int i = 0; i < 4; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", i);
        testing_support::CommandResult id = RunCommand("identify -format '%w %h %[fx:mean]' " + out + name);
        ASSERT_EQ(id.status, 0) << name;
        // Six characters take in the space after the height, so 360 would not pass for 36. The
        // mean that follows varies and is left out.
        EXPECT_EQ(id.output.substr(0, 6), "48 36 ") << name;
    }
    // Four frames are numbered 0 to 3.
    EXPECT_FALSE(std::filesystem::exists(out + "/frame-00004.png"));
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        EXPECT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
    }
    // The mean is the picture's average brightness, which rises as the planet fills more of the
    // view.
    const double firstMean = std::stod(RunCommand("identify -format '%[fx:mean]' " + out + "/frame-00000.png").output);
    const double lastMean = std::stod(RunCommand("identify -format '%[fx:mean]' " + out + "/frame-00003.png").output);
    EXPECT_GT(lastMean, firstMean);
}

TEST_F(RenderToolTest, EveryNthFrameIsWrittenUnderItsOwnNumber)
{
    const std::string data = WriteSmallWorld();
    const std::string out = folder_ / "frames";
    testing_support::CommandResult r = Render(data + " --size 32x24 --frames 7 --every 3 --threads 1 --out " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    // The summary counts the frames rendered, 7, not the three written.
    EXPECT_NE(r.output.find("frames 7, 32x24"), std::string::npos) << r.output;
    for (int i = 0; i < 8; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", i);
        // Files 0, 3 and 6 must exist and 1, 2, 4, 5 and 7 must not. Numbering the written files
        // consecutively would give 0, 1 and 2 and fail here.
        EXPECT_EQ(std::filesystem::exists(out + name), i % 3 == 0 && i < 7) << name;
    }
}

} // namespace
