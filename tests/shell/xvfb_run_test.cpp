// The program itself, full screen on an X server of the test's own (Xvfb), ended as a user
// or the screen-saver host ends a screen saver. Skipped when Xvfb, xdotool or ImageMagick's
// import is missing.
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::HaveProgram;
using testing_support::RunCommand;

namespace {

// Starts Xvfb on a free display, then kelvo /s on it, waits for its window and its first
// picture, and keeps giving the input until the program ends (at most a minute, then it is
// killed). Prints whether the window
// was shown and the program's exit code.
std::string EndRunWith(const std::string& input, const std::string& config)
{
    std::string kelvo = testing_support::BuildPath("kelvo");
    std::string script =
        "exec 2>&1; "
        "Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>\"" + config + "/display\" >/dev/null 2>&1 & x=$!; "
        "for i in $(seq 100); do [ -s \"" + config + "/display\" ] && break; sleep 0.1; done; "
        "export DISPLAY=:$(cat \"" + config + "/display\"); "
        // The server answers before the program starts: a number just given up by another
        // server that is still shutting down can be told before it can be reached.
        "for i in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done; "
        "XDG_CONFIG_HOME=\"" + config + "\" \"" + kelvo + "\" /s & k=$!; "
        "for i in $(seq 300); do xdotool search --name ^Kelvo$ >/dev/null 2>&1 && echo window=shown && break; "
        "kill -0 $k 2>/dev/null || break; sleep 0.1; done; "
        // The window shows before the world is loaded, at idle priority, which on a busy
        // machine takes a while; the input waits for the first picture.
        "for i in $(seq 600); do [ \"$(import -window root -format \"%[fx:mean>0.005]\" info: 2>/dev/null)\" = 1 ] && "
        "break; kill -0 $k 2>/dev/null || break; sleep 0.1; done; "
        "for i in $(seq 120); do kill -0 $k 2>/dev/null || break; " + input + "; sleep 0.5; done; "
        "kill -KILL $k 2>/dev/null; wait $k; code=$?; kill $x 2>/dev/null; wait $x; echo \"exit=$code\"";
    return RunCommand("sh -c '" + script + "'").output;
}

} // namespace

TEST(XvfbProgram, AFullScreenRunEndsOnAMouseMoveOrAKey)
{
    if (!HaveProgram("Xvfb") || !HaveProgram("xdotool") || !HaveProgram("import")) {
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    }
    struct Case {
        const char* what;
        const char* input;
    };
    const Case cases[] = {
        {"mouse", "xdotool mousemove 10 10; sleep 0.2; xdotool mousemove 200 150"},
        {"key", "xdotool keydown x; sleep 0.3; xdotool keyup x"},
        {"one key tap, shorter than a frame", "[ -n \"$sent\" ] || { sleep 1; xdotool key --delay 0 x; }; sent=1"},
        {"one SIGTERM, as a screen-saver host ends it", "[ -n \"$sent\" ] || kill -TERM $k; sent=1"},
    };
    for (const Case& c : cases) {
        testing_support::ScratchDir config;
        std::string out = EndRunWith(c.input, config.path());
        EXPECT_NE(out.find("window=shown"), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find("exit=0"), std::string::npos) << c.what << ": " << out;
    }
}
