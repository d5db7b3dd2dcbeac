// The dialog toolkit over the real display framework on the headless window backend: a 640 x 480
// full-screen main window with a software device, the default data's fonts and cursor.
#pragma once

#include "base/base.h"
#include "display/display.h"
#include "gui/gui_local.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "testing.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace gui_test {

inline std::string DataDirectory()
{
    return std::string(KELVO_BUILD_DIR) + "/KelvoData/";
}

// The messages the main window's queue holds, taken out.
inline std::vector<MSG> TakeMessages()
{
    std::vector<MSG> out;
    MSG m;
    // The null window and the zero range let through messages for any window of this thread.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            // Removing a WM_PAINT does not clear the window's update region, so without this the
            // loop would get the same message for ever. Paints are left out of the result.
            ValidateRect(m.hwnd, nullptr); // painted until validated
            continue;
        }
        out.push_back(m);
    }
    return out;
}

inline bool HasMessage(const std::vector<MSG>& messages, HWND window, UINT message)
{
    for (const MSG& m : messages) {
        if (m.hwnd == window && m.message == message) {
            return true;
        }
    }
    return false;
}

// Keys go straight into the toolkit, past the window's queue, and the result is its answer: 1 if
// the key was taken, 0 if not.
inline int32_t KeyDown(UINT key) { return GuiKeyMessage(WM_KEYDOWN, key, 0); }
inline int32_t KeyUp(UINT key) { return GuiKeyMessage(WM_KEYUP, key, 0); }

// The position is packed into 16 bits for each coordinate, with no button or modifier flags set.
inline int32_t Mouse(UINT message, int x, int y)
{
    return GuiMouseMessage(message, 0, MAKELPARAM(x, y));
}

// The centre of a window, in screen pixels.
inline POINT Centre(const GuiWindow* w)
{
    return POINT{(w->left + w->right) / 2, (w->top + w->bottom) / 2};
}

// The centre is worked out once, so press and release land on the same pixel even if the press
// moves something. The toolkit's own hit test picks the receiver, so a control covering the centre
// would get the click instead.
inline void Click(const GuiWindow* w)
{
    POINT p = Centre(w);
    Mouse(WM_LBUTTONDOWN, p.x, p.y);
    Mouse(WM_LBUTTONUP, p.x, p.y);
}

// The open dialog's child with that control id.
inline GuiWindow* Child(GuiWindow* dialog, int id)
{
    return GetDlgItem(dialog, id);
}

// Builds the display, the fonts and the toolkit anew around each test, so no dialog, focus or
// setting passes from one test to the next.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears whatever an earlier test left behind before the backend is chosen.
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        SetHeadlessDesktop(1024, 768, 32, nullptr);
        UseSimulatedClock(TRUE, 1000);
        SetDataDirectory(DataDirectory().c_str());
        ResetDisplayFramework(nullptr);
        SetGameCallbacks(nullptr, nullptr);
        SetSceneStartCallback(SceneStart);
        SetSceneEndCallback(SceneEnd);
        TextureBitDepth = 32;
        DefaultAlphaBits = 8;
        ASSERT_EQ(EnumDirect3DDevicesOf(nullptr), 1);
        // The devices are listed first, then narrowed to the software one, both before the window
        // that will use it is created.
        SetDeviceTypeMask(DEVICE_TYPE_RGB);
        ASSERT_EQ(CreateMainWindow(0, 0, 640, 480, 32, WINDOW_MODE_FULLSCREEN, nullptr), 1);
        SetRenderSettingDefaults();
        ApplyRenderSettings();
        ASSERT_EQ(LoadFonts(), 1) << "the default data must be built";
        ASSERT_EQ(GuiStart(), 1);
        // Drops the messages that creating the window has queued, so a test finds just those it
        // caused.
        TakeMessages();
    }

    void TearDown() override
    {
        // Undoes SetUp from the top down: the toolkit before the fonts, and both before the
        // window.
        GuiShutdown();
        FreeFonts();
        // TearDown also runs when SetUp has failed halfway, so there may be no main window to
        // close.
        if (IsWindow(MainWindow)) {
            SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        }
        TakeMessages();
        ShutDownWindowSystem();
        SetDataDirectory(nullptr);
        UseSimulatedClock(FALSE, 0);
    }

    GuiWindow* OpenQuit()
    {
        return GuiOpenDialog(ProgramInstance(), MAKEINTRESOURCEA(IDD_QUIT), nullptr, QuitDialogProc);
    }

    // The back buffer after one frame of the open dialogs over a white screen, as 0xRRGGBB.
    std::vector<uint32_t> DrawFrame()
    {
        std::vector<uint32_t> pixels;
        EXPECT_EQ(ClearViewport(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), 1);
        EXPECT_EQ(BeginScene(), 1);
        // A white ground under the dialogs, so that any other colour in the result was drawn by
        // them.
        DrawScreenRect(0, 0, 640, 480, 0.9f, 0xFFFFFFFFu);
        EXPECT_EQ(GuiDrawAll(), 1);
        EXPECT_EQ(EndScene(), 1);
        void* memory = nullptr;
        if (!LockBackBuffer(&memory)) {
            ADD_FAILURE() << "back buffer lock refused";
            return pixels;
        }
        DDSURFACEDESC* desc = GetBackBufferDesc();
        for (DWORD y = 0; y < desc->dwHeight; y++) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(memory) + y * desc->lPitch);
            for (DWORD x = 0; x < desc->dwWidth; x++) {
                // The top byte is masked off, so comparisons do not depend on what the device
                // leaves there.
                pixels.push_back(row[x] & 0xFFFFFF);
            }
        }
        UnlockBackBuffer();
        return pixels;
    }
};

} // namespace gui_test
