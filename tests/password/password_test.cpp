// The screen-saver password over PAM, through pam_wrapper and its pam_matrix module: the test
// runs itself again with the wrapper preloaded, a service "kelvo" of its own and a password
// database that knows the user running the test. The child's half is a disabled test that only
// that run enables.
#include "platform/password/password.h"

#include "platform/win/win.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

constexpr const char* WRAPPER_LIBRARY_DIRS[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"};
constexpr const char* SECRET = "c0rrect horse";

std::string FindWrapper(std::string* moduleDir)
{
    for (const char* dir : WRAPPER_LIBRARY_DIRS) {
        std::string lib = std::string(dir) + "/libpam_wrapper.so";
        std::string module = std::string(dir) + "/pam_wrapper/pam_matrix.so";
        struct stat st;
        if (stat(lib.c_str(), &st) == 0 && stat(module.c_str(), &st) == 0) {
            *moduleDir = std::string(dir) + "/pam_wrapper";
            return lib;
        }
    }
    return "";
}

std::string UserName()
{
    struct passwd* p = getpwuid(getuid());
    return p ? p->pw_name : "";
}

std::string SelfPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// Keys as the keyboard posts them to the prompt's window: characters, then Return.
void Type(HWND window, const std::string& text, bool submit)
{
    for (char c : text) {
        if (c == '\b') {
            PostMessageA(window, WM_KEYDOWN, VK_BACK, 0);
        } else {
            PostMessageA(window, WM_CHAR, static_cast<unsigned char>(c), 0);
        }
    }
    PostMessageA(window, WM_KEYDOWN, submit ? VK_RETURN : VK_ESCAPE, 0);
}

class PamWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "pam_wrapper loads libpam with RTLD_DEEPBIND, which the address sanitizer cannot run";
#endif
        std::string moduleDir;
        wrapper = FindWrapper(&moduleDir);
        if (wrapper.empty()) {
            GTEST_SKIP() << "pam_wrapper (libpam-wrapper) is not installed";
        }
        std::string user = UserName();
        ASSERT_FALSE(user.empty());
        std::string passdb = scratch / "passdb";
        ASSERT_TRUE(WriteFile(passdb, user + ":" + SECRET + ":kelvo\n"));
        testing_support::MakeDir(scratch / "services");
        std::string module = moduleDir + "/pam_matrix.so passdb=" + passdb;
        ASSERT_TRUE(WriteFile(scratch / "services/kelvo", "auth required " + module + "\naccount required " + module + "\n"));
    }

    // Runs the child half; true when every one of its checks passed.
    bool RunChild(const std::string& typed, bool submit, bool want)
    {
        std::string command = "env LD_PRELOAD=" + wrapper + " PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=" +
                              (scratch / "services") +
                              " KELVO_TYPED='" + typed +
                              "' KELVO_SUBMIT=" + (submit ? "1" : "0") + " KELVO_WANT=" + (want ? "1" : "0") + " '" +
                              SelfPath() +
                              "' --gtest_also_run_disabled_tests --gtest_filter='PamChild.DISABLED_*' 2>&1";
        testing_support::CommandResult r = RunCommand(command);
        bool passed = r.status == 0 && r.output.find("[  PASSED  ] 1 test") != std::string::npos;
        EXPECT_TRUE(passed) << r.output;
        return passed;
    }

    ScratchDir scratch;
    std::string wrapper;
};

} // namespace

TEST_F(PamWrapperTest, TheRightPasswordIsAcceptedAndOthersRefused)
{
    struct Case {
        const char* typed; // \b is Backspace
        bool submit;
        bool want;
    };
    const Case cases[] = {
        {SECRET, true, true},
        {"c0rrect horsf\be", true, true},
        {"c0rrect hors", true, false},
        {"", true, false},
        {SECRET, false, false}, // Escape cancels whatever was typed
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(RunChild(c.typed, c.submit, c.want)) << c.typed;
    }
}

// The child's half: the prompt in a headless window, fed the keys the parent chose, answered by
// PAM through the wrapper.
TEST(PamChild, DISABLED_PromptAsksPam)
{
    const char* typed = std::getenv("KELVO_TYPED");
    ASSERT_NE(typed, nullptr);
    bool submit = std::strcmp(std::getenv("KELVO_SUBMIT"), "1") == 0;
    bool want = std::strcmp(std::getenv("KELVO_WANT"), "1") == 0;
    ShutDownWindowSystem();
    ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
    UseSimulatedClock(TRUE, 1000);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PromptHost";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "PromptHost", "Kelvo", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Type(window, typed, submit);
    EXPECT_EQ(VerifyScreenSavePwd(window) != 0, want);
    EXPECT_EQ(CheckUserPassword(SECRET), 1);
    EXPECT_EQ(CheckUserPassword("wrong"), 0);
    // The prompt shows one 12 x 12 dot per character left after Backspace, never the
    // characters: its last picture's box holds exactly that much ink.
    size_t length = 0;
    for (const char* p = typed; *p; p++) {
        length = *p == '\b' ? (length ? length - 1 : 0) : length + 1;
    }
    int w = 0;
    int h = 0;
    const uint32_t* pixels = HeadlessWindowPixels(window, &w, &h);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 640);
    size_t ink = 0;
    for (int y = h / 2; y < h / 2 + 42; y++) {
        for (int x = 0; x < w; x++) {
            ink += (pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF) ==
                   0xE0E0E0;
        }
    }
    EXPECT_EQ(ink, length * 144);
    DestroyWindow(window);
    ShutDownWindowSystem();
}

TEST(Password, TheChangeTextNamesTheLoginPassword)
{
    EXPECT_NE(std::strstr(PasswordChangeText(), "login password"), nullptr);
}

TEST(Password, ThePromptCancelsWithoutAWindow)
{
    EXPECT_EQ(VerifyScreenSavePwd(nullptr), FALSE);
    EXPECT_EQ(CheckUserPassword(nullptr), 0);
}
