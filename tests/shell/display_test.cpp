// The display settings: the choice over device and mode tables, and ChooseDisplay over the
// stand-in's devices, the registry and the dialogs.
#include "shell_fixture.h"

using namespace shell_test;

namespace {

// Starts from a zeroed struct, so fields not set here are 0. The modes are copied one by one into
// the struct's own table, and the caller must pass no more than it has room for.
DeviceFacts Device(bool display, int hardware3d, std::vector<DisplayModeSize> modes)
{
    DeviceFacts d = {};
    d.display = display;
    d.hardware3d = hardware3d;
    d.modeCount = static_cast<int>(modes.size());
    for (size_t i = 0; i < modes.size(); i++) {
        d.modes[i] = modes[i];
    }
    return d;
}

// Four sizes with four depths each, the depths rising within a size. PickDisplay's answer can
// depend on this order, because among equally near depths the later entry wins.
const std::vector<DisplayModeSize> STAND_IN_MODES = {
    {640, 480, 8},   {640, 480, 16},   {640, 480, 24},   {640, 480, 32},   {800, 600, 8},    {800, 600, 16},
    {800, 600, 24},  {800, 600, 32},   {1024, 768, 8},   {1024, 768, 16},  {1024, 768, 24},  {1024, 768, 32},
    {1280, 1024, 8}, {1280, 1024, 16}, {1280, 1024, 24}, {1280, 1024, 32},
};

} // namespace

TEST(PickDisplay, ModesAndDevicesAsTheRunModeAsks)
{
    struct Case {
        const char* what;
        std::vector<DeviceFacts> devices;
        DisplayModeSize asked;
        int hardware, windowed;
        // An index into devices, or -1 when no device suits the request.
        int wantChoice;
        DisplayModeSize wantBest;
        int wantHardwareCount;
    };
    // In the tie, 8 and 24 bits are both 8 away from the asked 16 and 32 is 16 away; 24 comes
    // after 8 in the list and is taken.
    const Case cases[] = {
        {"full screen on the display's hardware device", {Device(true, 1, STAND_IN_MODES)}, {640, 480, 16}, 1, 0, 0,
         {640, 480, 16}, 1},
        {"the saved resolution's size, the asked depth", {Device(true, 1, STAND_IN_MODES)}, {1280, 1024, 16}, 1, 0, 0,
         {1280, 1024, 16}, 1},
        {"no exact depth: the nearest, a later one winning the tie",
         {Device(true, 1, {{640, 480, 8}, {640, 480, 24}, {640, 480, 32}})}, {640, 480, 16}, 1, 0, 0, {640, 480, 24}, 1},
        {"a preview takes the display and no mode", {Device(true, 1, STAND_IN_MODES)}, {640, 480, 16}, 0, 1, 0,
         {0, 0, 0}, 1},
        {"full screen without hardware 3D finds nothing", {Device(true, 0, STAND_IN_MODES)}, {640, 480, 16}, 1, 0, -1,
         {0, 0, 0}, 0},
        {"the hardware device of two",
         {Device(true, 0, STAND_IN_MODES), Device(false, 2, {{800, 600, 16}})}, {800, 600, 16}, 1, 0, 1,
         {800, 600, 16}, 2},
    };
    for (const Case& c : cases) {
        // The outputs start at values no case expects, so a PickDisplay that left them untouched
        // would fail. This matters most for -1 and the 0 by 0 mode, which must be written even
        // when nothing is found.
        int choice = 99;
        DisplayModeSize best = {1, 1, 1};
        int count = PickDisplay(c.devices.data(), static_cast<int>(c.devices.size()), c.asked.width, c.asked.height,
                                c.asked.depth, c.hardware, c.windowed, &choice, &best);
        EXPECT_EQ(choice, c.wantChoice) << c.what;
        EXPECT_EQ(best.width, c.wantBest.width) << c.what;
        EXPECT_EQ(best.height, c.wantBest.height) << c.what;
        EXPECT_EQ(best.depth, c.wantBest.depth) << c.what;
        EXPECT_EQ(count, c.wantHardwareCount) << c.what;
    }
}

TEST(PickDisplay, ResolutionValues)
{
    // 1, 2 and 3 select the larger sizes; 0 and the values tried above 3 give 640. The last value
    // would be -1 if compared as signed, and so would slip under an upper limit.
    const uint32_t values[] = {0, 1, 2, 3, 4, 7, 0xFFFFFFFFu};
    const int widths[] = {640, 800, 1024, 1280, 640, 640, 640};
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(ResolutionSize(values[i]).width, widths[i]) << values[i];
    }
}

// The saved number decides the size, and the 800 by 600 on the command line is expected in no
// case. With nothing saved, or with 7, which names no size, the run falls back to 640 by 480.
TEST_F(ShellTest, AFullScreenRunTakesTheSavedResolution)
{
    struct Case {
        const char* what;
        int saved; // -1: no registry at all
        int wantWidth, wantHeight;
    };
    // The case without a registry value has to come first: the later ones write Resolution, and
    // nothing in the loop removes it.
    const Case cases[] = {{"first run", -1, 640, 480}, {"saved 3", 3, 1280, 1024}, {"saved 7", 7, 640, 480}};
    for (const Case& c : cases) {
        if (c.saved >= 0) {
            SetDword("Software\\Vostrel\\Config", "Resolution", static_cast<uint32_t>(c.saved));
        }
        Parse("/s -width 800 -height 600");
        int width = Options.width, height = Options.height, depth = Options.bpp, hardware = 1, windowed = 0;
        ASSERT_EQ(ChooseDisplay(nullptr, &width, &height, &depth, &hardware, &windowed), 1) << c.what;
        EXPECT_EQ(width, c.wantWidth) << c.what;
        EXPECT_EQ(height, c.wantHeight) << c.what;
        EXPECT_EQ(depth, 16) << c.what;
        EXPECT_EQ(GetDeviceGuid(), nullptr) << "the display driver";
        EXPECT_TRUE(dialogs.shown.empty()) << c.what;
    }
}

// The size passed in comes back unchanged, and the empty Resolution shows that a preview writes
// nothing to the registry.
TEST_F(ShellTest, APreviewKeepsItsSizeAndShowsNoDialog)
{
    Parse("/p 1234");
    int width = 640, height = 480, depth = 16, hardware = 0, windowed = 1;
    ASSERT_EQ(ChooseDisplay(nullptr, &width, &height, &depth, &hardware, &windowed), 1);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(Saved("Resolution"), "");
}

// With one hardware 3D device there is no device dialog: only the resolution's.
TEST_F(ShellTest, ConfiguringSavesTheChosenResolutionAndDevice)
{
    SetDword("Software\\Vostrel\\Config", "Resolution", 2);
    // Each inner list holds the keys for one dialog. Down moves the selection from 2 to 3 and
    // Return accepts it.
    dialogs.keys = {{VK_DOWN, VK_RETURN}};
    Parse("/c");
    int width = 640, height = 480, depth = 16, hardware = 0, windowed = 1;
    ASSERT_EQ(ChooseDisplay(nullptr, &width, &height, &depth, &hardware, &windowed), 1);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Video Resolution Selection..."});
    EXPECT_EQ(Saved("Resolution"), "3") << "Down from the saved 1024 by 768";
    EXPECT_EQ(Saved("Video"), "Primary Display Driver");
    // The new choice applies to this call as well as to the registry: 3 stands for 1280 by 1024,
    // and the width passed as 640 is replaced.
    EXPECT_EQ(width, 1280);
}

// ChooseDisplay answers 0 when the configuration is given up. A saved 7 is treated differently
// here than in a full-screen run, which falls back to 640 by 480: the resolution dialog ends
// before any key is given.
TEST_F(ShellTest, ConfiguringAbandonsOnCancelAndOnABadSavedValue)
{
    struct Case {
        const char* what;
        int saved;
        std::vector<UINT> keys;
        size_t wantShown;
    };
    const Case cases[] = {
        {"Escape", 1, {VK_ESCAPE}, 1},
        {"Cancel by Tab and Space", 1, {VK_TAB, VK_TAB, VK_TAB, VK_SPACE}, 1},
        {"saved 7 closes the dialog at once", 7, {}, 0},
    };
    for (const Case& c : cases) {
        SetDword("Software\\Vostrel\\Config", "Resolution", static_cast<uint32_t>(c.saved));
        // A fresh script for each case, because shown would otherwise still hold the titles from
        // the case before.
        dialogs = DialogScript{};
        dialogs.keys = {c.keys};
        Parse("/c");
        int width = 640, height = 480, depth = 16, hardware = 0, windowed = 1;
        EXPECT_EQ(ChooseDisplay(nullptr, &width, &height, &depth, &hardware, &windowed), 0) << c.what;
        EXPECT_EQ(dialogs.shown.size(), c.wantShown) << c.what;
        // Giving up must leave the registry as it was: the old number stays, and no device name is
        // written to Video.
        EXPECT_EQ(Saved("Resolution"), std::to_string(c.saved)) << c.what;
        EXPECT_EQ(Saved("Video"), "") << c.what;
    }
}

TEST_F(ShellTest, TheDeviceDialogListsTheDevicesAndAnswersTheSelection)
{
    DisplayDevice devices[3] = {};
    std::snprintf(devices[0].description, sizeof devices[0].description, "Primary Display Driver");
    std::snprintf(devices[1].description, sizeof devices[1].description, "Second Card");
    std::snprintf(devices[2].description, sizeof devices[2].description, "Third Card");
    struct Case {
        std::vector<UINT> keys;
        int start;
        intptr_t want;
    };
    // The answer is the index of the selected device, or -1 for Escape. The selection wraps at
    // both ends: from 1, two Downs go to 2 and then 0, and from 0 one Up goes to 2.
    const Case cases[] = {{{VK_RETURN}, 1, 1}, {{VK_DOWN, VK_DOWN, VK_RETURN}, 1, 0}, {{VK_UP, VK_RETURN}, 0, 2},
                          {{VK_ESCAPE}, 1, -1}};
    for (const Case& c : cases) {
        dialogs = DialogScript{};
        dialogs.keys = {c.keys};
        // The dialog gets this local by address through the LPARAM. That works because
        // DialogBoxParamA is modal and returns only after the dialog has ended.
        DeviceDialogInput input = {devices, 3, c.start};
        EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_DEVICE), nullptr, DeviceDialogProc,
                                  reinterpret_cast<LPARAM>(&input)),
                  c.want);
        EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Video Device Selection..."});
    }
}

TEST_F(ShellTest, TheDialogsCentreThemselvesInTheWorkArea)
{
    RECT work = {0, 0, 1001, 701};
    SetHeadlessDesktop(1280, 1024, 32, &work);
    // Static because a member function of a local class cannot use the automatic variables of the
    // function around it.
    static RECT placed;
    struct Probe {
        static void Hook(HWND window, GuiWindow* dialog)
        {
            GetWindowRect(dialog, &placed);
            // Without a key the modal call would go on waiting. Escape is posted after the
            // rectangle has been read, and it makes the call return -1.
            PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        }
    };
    SetModalDialogHook(Probe::Hook);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_RESOLUTION), nullptr, ResolutionDialogProc, 0), -1);
    // 340 x 216: left = 1002 / 2 - 340 / 2, top = 702 / 2 - 216 / 2.
    EXPECT_EQ(placed.left, 331);
    EXPECT_EQ(placed.top, 243);
    // Right and bottom edges are inclusive here, so a width is right minus left plus one. In the
    // same way the work area's edge of 1001 makes it 1002 wide.
    EXPECT_EQ(placed.right - placed.left + 1, 340);
}
