// The shell on the headless window backend, with a registry of its own and a modal-dialog hook
// that answers each dialog with keys and notes which dialogs were shown.
#pragma once

#include "base/base.h"
#include "display/display.h"
#include "gui/gui.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "resources/resources.h"
#include "shell/shell_local.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace shell_test {

struct DialogScript {
    std::vector<std::string> shown;     // titles of the dialogs, in order
    std::vector<std::vector<UINT>> keys; // the keys for each dialog in turn (Return when none)
    std::vector<std::string> messages;  // what the message boxes said
    int calls = 0;
};
inline DialogScript dialogs;

inline void AnswerDialog(HWND window, GuiWindow* dialog)
{
    // The hook runs whenever a dialog waits; only its first call in a dialog answers it.
    if (!dialogs.shown.empty() && dialogs.shown.back() == dialog->text && dialogs.calls > 0) {
        if (++dialogs.calls > 100) {
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
        return;
    }
    dialogs.calls = 1;
    size_t index = dialogs.shown.size();
    dialogs.shown.push_back(dialog->text);
    if (GuiWindow* text = GetDlgItem(dialog, IDC_MESSAGE_TEXT)) {
        dialogs.messages.push_back(text->text);
    }
    std::vector<UINT> keys = index < dialogs.keys.size() ? dialogs.keys[index] : std::vector<UINT>{VK_RETURN};
    for (UINT key : keys) {
        PostMessageA(window, WM_KEYDOWN, key, 0);
        PostMessageA(window, WM_KEYUP, key, 0);
    }
}

inline void DrainMessages()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            ValidateRect(m.hwnd, nullptr);
        }
    }
}

// What the message loop does with the waiting messages, frames aside.
inline void DispatchMessages()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            ValidateRect(m.hwnd, nullptr);
        } else if (m.message != WM_QUIT) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        savedConfig = old ? old : "";
        hadConfig = old != nullptr;
        setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
        ShutDownWindowSystem();
        ASSERT_TRUE(SelectWindowBackend(WINDOW_BACKEND_HEADLESS));
        SetHeadlessDesktop(1280, 1024, 32, nullptr);
        UseSimulatedClock(TRUE, 1000);
        SetDataDirectory((std::string(KELVO_BUILD_DIR) + "/KelvoData/").c_str());
        SetGameCallbacks(nullptr, nullptr);
        ResetDisplayFramework(nullptr);
        dialogs = DialogScript{};
        SetModalDialogHook(AnswerDialog);
    }

    void TearDown() override
    {
        SetModalDialogHook(nullptr);
        if (IsWindow(MainWindow)) {
            SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        }
        DrainMessages();
        ShutDownWindowSystem();
        SetDataDirectory(nullptr);
        SetGameCallbacks(nullptr, nullptr);
        UseSimulatedClock(FALSE, 0);
        if (hadConfig) {
            setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    void Parse(const char* args)
    {
        SetCommandOptionDefaults();
        ParseArgumentText(args);
    }

    void SetDword(const char* path, const char* name, uint32_t value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The saved value as text: a number in decimal, a string as it is; "" when missing.
    std::string Saved(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vostrel\\Config", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return "";
        }
        char data[256] = {};
        DWORD size = sizeof data - 1;
        DWORD type = 0;
        LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) {
            return "";
        }
        if (type == REG_DWORD) {
            uint32_t v = 0;
            std::memcpy(&v, data, 4);
            return std::to_string(v);
        }
        return data;
    }

    testing_support::ScratchDir scratch;
    std::string savedConfig;
    bool hadConfig = false;
};

} // namespace shell_test
