// Screenshots: the BMP writer, the worker's conversion and its choice of file name, read back
// by ImageMagick.
#include "fixture.h"

#include "testing.h"

#include <chrono>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace display_test;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScratchDir;

namespace {

uint32_t Le32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

// The picture ImageMagick reads from a file, as top-down red-green-blue bytes.
std::string DecodedByImageMagick(const std::string& path)
{
    testing_support::CommandResult r = RunCommand("convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
    return r.status == 0 ? r.output : std::string();
}

// Blue-green-red rows as WriteBmp24 takes them, turned into red-green-blue.
std::string AsRgb(const std::vector<uint8_t>& bgr)
{
    std::string rgb(bgr.size(), '\0');
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
        rgb[i] = static_cast<char>(bgr[i + 2]);
        rgb[i + 1] = static_cast<char>(bgr[i + 1]);
        rgb[i + 2] = static_cast<char>(bgr[i]);
    }
    return rgb;
}

class ScreenshotTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        ASSERT_NE(getcwd(oldDirectory, sizeof oldDirectory), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override
    {
        DisplayTest::TearDown();
        ASSERT_EQ(chdir(oldDirectory), 0);
    }

    // Takes one screenshot of the frame just drawn and waits for its file.
    void Shoot()
    {
        RequestScreenshot();
        ASSERT_EQ(Step(), 1);
        WaitForScreenshots();
    }

    ScratchDir dir;
    char oldDirectory[4096];
};

TEST_F(ScreenshotTest, BmpLayoutAndRowPaddingReadBackByImageMagick)
{
    struct Size {
        int width, height;
        uint32_t rowSize, fileSize;
    } sizes[] = {
        {640, 480, 1920, 921654},
        {641, 3, 1924, 54 + 1924 * 3},
        {1, 1, 4, 58},
        {2, 5, 8, 54 + 8 * 5},
    };
    std::mt19937 random(7);
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.width);
        std::vector<uint8_t> bgr(static_cast<size_t>(s.width) * s.height * 3);
        for (uint8_t& v : bgr) {
            v = static_cast<uint8_t>(random());
        }
        std::string name = "pic" + std::to_string(s.width) + ".bmp";
        ASSERT_EQ(WriteBmp24(bgr.data(), s.width, s.height, name.c_str()), 1);
        std::string file = ReadFile(name);
        ASSERT_EQ(file.size(), s.fileSize);
        EXPECT_EQ(file.substr(0, 2), "BM");
        EXPECT_EQ(Le32(file, 2), s.fileSize);
        EXPECT_EQ(Le32(file, 10), 54u);
        EXPECT_EQ(Le32(file, 14), 40u);
        EXPECT_EQ(Le32(file, 18), static_cast<uint32_t>(s.width));
        EXPECT_EQ(Le32(file, 22), static_cast<uint32_t>(s.height));
        EXPECT_EQ(Le32(file, 28) & 0xFFFF, 24u);
        EXPECT_EQ(Le32(file, 34), s.rowSize * s.height);
        // The first row in the file is the bottom row, and its padding is zero.
        size_t last = static_cast<size_t>(s.height - 1) * s.width * 3;
        EXPECT_EQ(static_cast<uint8_t>(file[54]), bgr[last]);
        for (uint32_t pad = static_cast<uint32_t>(s.width) * 3; pad < s.rowSize; pad++) {
            EXPECT_EQ(file[54 + pad], 0);
        }
        if (testing_support::HaveProgram("convert")) {
            EXPECT_EQ(DecodedByImageMagick(dir / name), AsRgb(bgr));
        }
    }
    EXPECT_EQ(WriteBmp24(nullptr, 4, 4, "none.bmp"), 0);
    std::vector<uint8_t> one(3, 9);
    EXPECT_EQ(WriteBmp24(one.data(), 1, 1, nullptr), 1); // builds only
    EXPECT_EQ(WriteBmp24(one.data(), 0, 1, "empty.bmp"), 0);
}

TEST_F(ScreenshotTest, AnExistingFileIsNeverReplaced)
{
    ASSERT_TRUE(testing_support::WriteFile("taken.bmp", std::string("keep me")));
    std::vector<uint8_t> bgr(12, 200);
    EXPECT_EQ(WriteBmp24(bgr.data(), 2, 2, "taken.bmp"), 0);
    EXPECT_EQ(ReadFile("taken.bmp"), "keep me");
    EXPECT_EQ(WriteBmp24(bgr.data(), 2, 2, "no-such-folder/x.bmp"), 0);
}

TEST_F(ScreenshotTest, TheFirstFreeNumberIsTaken)
{
    OpenWindowed(8, 4);
    ASSERT_TRUE(testing_support::WriteFile("SShot2.bmp", std::string("two")));
    Shoot();
    EXPECT_EQ(access("SShot1.bmp", F_OK), 0); // a gap is filled first
    EXPECT_EQ(ReadFile("SShot2.bmp"), "two");
    Shoot();
    EXPECT_EQ(access("SShot3.bmp", F_OK), 0); // with 1 and 2 present
}

// Frames that follow each other at once, as on a busy machine, still leave the waiting worker
// the lock: the screenshot shows a frame soon after the one it was asked at. The frames run in
// a child process on one processor at idle priority, as a loaded machine runs the program:
// there a woken worker never preempts the frame loop, which would take the lock back first.
TEST_F(ScreenshotTest, FramesThatFollowEachOtherAtOnceLetTheWorkerCopyBetweenThem)
{
    static int drawn;
    drawn = 0;
    SetFrameCallback([] {
        IDirectDrawSurface* back = GetBackBuffer();
        DDSURFACEDESC d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        if (FAILED(back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
            return 0;
        }
        static_cast<uint32_t*>(d.lpSurface)[0] = static_cast<uint32_t>(++drawn); // blue, at 32 bits
        back->Unlock(nullptr);
        // A frame that keeps the processor busy a while.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
             std::chrono::steady_clock::now() < end;) {
        }
        return 1;
    });
    OpenWindowed(8, 4);
    ASSERT_EQ(Step(), 1);
    pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_param idle = {};
        if (sched_setaffinity(0, sizeof one, &one) != 0 || sched_setscheduler(0, SCHED_IDLE, &idle) != 0) {
            _exit(3);
        }
        RequestScreenshot();
        for (int i = 0; i < 60; i++) {
            if (Step(0) != 1) {
                _exit(4);
            }
        }
        WaitForScreenshots();
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string file = ReadFile("SShot1.bmp");
    ASSERT_EQ(file.size(), 54u + 24 * 4);
    // The top-left pixel's blue, in the file's top row (the last in the file).
    EXPECT_LT(static_cast<uint8_t>(file[54 + 3 * 24]), 20) << "the copy came late among 61 frames";
}

// Where a folder cannot be written, as the program's folder of an installed run cannot, the
// screenshots go to the user's pictures folder. Each case shoots in a child process whose user
// cannot write the current folder: as root, which can write any folder, the child runs as
// nobody.
TEST_F(ScreenshotTest, AFolderThatCannotBeWrittenSendsThemToTheUsersPicturesOrDataFolder)
{
    constexpr uid_t NOBODY = 65534;
    OpenWindowed(8, 4);
    ASSERT_EQ(Step(), 1);
    // Open to whichever user the child is; the current folder is opened or closed per case.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const char* open : {"open", "home", "home/Pictures", "bare"}) {
        ASSERT_TRUE(testing_support::MakeDir(dir / open));
        ASSERT_EQ(chmod((dir / open).c_str(), 0777), 0);
    }
    ASSERT_TRUE(testing_support::WriteFile(dir / "home/Pictures/SShot1.bmp", std::string("mine")));
    std::string home = dir / "home";
    std::string bare = dir / "bare"; // a home without Pictures
    std::string newPictures = dir / "open/shots/new";
    std::string data = dir / "open/data";
    struct Case {
        const char* what;
        bool folderWritable;
        const char* home; // null: unset
        const char* pictures;
        const char* dataHome;
        std::string expected; // the file written; empty: none
    };
    const Case cases[] = {
        {"the program's folder while it can be written", true, home.c_str(), newPictures.c_str(), nullptr,
         dir / "SShot1.bmp"},
        {"XDG_PICTURES_DIR, made when missing", false, home.c_str(), newPictures.c_str(), data.c_str(),
         newPictures + "/SShot1.bmp"},
        {"~/Pictures, numbered after the file there", false, home.c_str(), nullptr, data.c_str(),
         home + "/Pictures/SShot2.bmp"},
        {"XDG_DATA_HOME/kelvo without ~/Pictures", false, bare.c_str(), nullptr, data.c_str(), data + "/kelvo/SShot1.bmp"},
        {"~/.local/share/kelvo without XDG_DATA_HOME", false, bare.c_str(), nullptr, nullptr,
         bare + "/.local/share/kelvo/SShot1.bmp"},
        {"nowhere to write", false, nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(dir.path().c_str(), c.folderWritable ? 0777 : 0555), 0);
        std::string errors = dir / "open/errors";
        pid_t child = fork();
        if (child == 0) {
            int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(fd, 2);
            if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
                _exit(3);
            }
            const std::pair<const char*, const char*> variables[] = {
                {"HOME", c.home}, {"XDG_PICTURES_DIR", c.pictures}, {"XDG_DATA_HOME", c.dataHome}};
            for (const auto& [name, value] : variables) {
                value ? setenv(name, value, 1) : unsetenv(name);
            }
            RequestScreenshot();
            int shown = Step();
            WaitForScreenshots();
            _exit(shown == 1 ? 0 : 4);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (c.expected.empty()) {
            EXPECT_EQ(ReadFile(errors).rfind("kelvo: the screenshot is not saved: ", 0), 0u) << ReadFile(errors);
        } else {
            EXPECT_EQ(ReadFile(c.expected).size(), 54u + 8 * 3 * 4) << c.expected;
            EXPECT_EQ(ReadFile(errors), "");
        }
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(ReadFile(dir / "home/Pictures/SShot1.bmp"), "mine");
    EXPECT_NE(access((dir / "SShot2.bmp").c_str(), F_OK), 0) << "nothing more in the program's folder";
}

TEST_F(ScreenshotTest, DepthsConvertThroughTheirMasks)
{
    // 640 x 480 at 16 bits: the whole file, and 5-6-5 white as 248/252/248.
    OpenFullScreen(640, 480, 16);
    SetFrameCallback([] {
        IDirectDrawSurface* back = GetBackBuffer();
        DDSURFACEDESC d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        if (FAILED(back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
            return 0;
        }
        uint16_t* row = static_cast<uint16_t*>(d.lpSurface);
        row[0] = 0xFFFF;  // top-left white
        row[1] = 0xF800;  // red
        row[2] = 0x07E0;  // green
        back->Unlock(nullptr);
        return 1;
    });
    // A full-screen frame flips, so the copy shows the frame before: shoot after two frames.
    ASSERT_EQ(Step(), 1);
    Shoot();
    std::string file = ReadFile("SShot1.bmp");
    ASSERT_EQ(file.size(), 921654u);
    size_t topRow = 54 + static_cast<size_t>(479) * 1920;
    EXPECT_EQ(static_cast<uint8_t>(file[topRow + 0]), 248); // blue
    EXPECT_EQ(static_cast<uint8_t>(file[topRow + 1]), 252); // green
    EXPECT_EQ(static_cast<uint8_t>(file[topRow + 2]), 248); // red
    EXPECT_EQ(static_cast<uint8_t>(file[topRow + 5]), 248);
    EXPECT_EQ(static_cast<uint8_t>(file[topRow + 3]), 0);
    EXPECT_EQ(static_cast<uint8_t>(file[topRow + 7]), 252);
    EXPECT_EQ(static_cast<uint8_t>(file[54]), 0); // the cleared bottom-left
    if (testing_support::HaveProgram("convert")) {
        std::string rgb = DecodedByImageMagick(dir / "SShot1.bmp");
        ASSERT_EQ(rgb.size(), 640u * 480 * 3);
        EXPECT_EQ(static_cast<uint8_t>(rgb[0]), 248);
        EXPECT_EQ(static_cast<uint8_t>(rgb[1]), 252);
        EXPECT_EQ(static_cast<uint8_t>(rgb[3]), 248);
        EXPECT_EQ(static_cast<uint8_t>(rgb[4]), 0);
    }
    SendMessageA(MainWindow, WM_CLOSE, 0, 0);

    // At 8 bits the masks are zero: the picture is black whatever the pixels say.
    ResetDisplayFramework(nullptr);
    SetFrameCallback(LoggedFrame);
    SetHeadlessDesktop(32, 16, 32, nullptr); // a mode of the desktop's size
    OpenFullScreen(32, 16, 8);
    ASSERT_EQ(Step(), 1);
    Shoot();
    file = ReadFile("SShot2.bmp");
    ASSERT_EQ(file.size(), 54u + 96 * 16);
    EXPECT_EQ(file.find_first_not_of('\0', 54), std::string::npos);
}

TEST_F(ScreenshotTest, ThirtyTwoBitScreenshotsReadBackAsTheBackBuffer)
{
    OpenWindowed(33, 7); // a width whose rows need padding
    Shoot();
    std::string rgb = testing_support::HaveProgram("convert") ? DecodedByImageMagick(dir / "SShot1.bmp") : "";
    if (rgb.empty()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    ASSERT_EQ(rgb.size(), 33u * 7 * 3);
    int wrong = 0;
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 33; x++) {
            uint32_t v = PatternValue(x, y, 32);
            size_t at = (static_cast<size_t>(y) * 33 + x) * 3;
            wrong += static_cast<uint8_t>(rgb[at]) != ((v >> 16) & 0xFF);
            wrong += static_cast<uint8_t>(rgb[at + 1]) != ((v >> 8) & 0xFF);
            wrong += static_cast<uint8_t>(rgb[at + 2]) != (v & 0xFF);
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
