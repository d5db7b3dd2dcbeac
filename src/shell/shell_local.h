// What the shell's files share, and the parts of the display settings the tests reach.
#pragma once

#include "shell/shell.h"

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

struct GuiWindow;

// One DirectDraw device as the enumeration reported it.
struct DisplayDevice {
    GUID guid;              // all zero when the enumeration gave none
    char description[256];
    char driverName[256];   // "display" marks the primary display driver
};
static_assert(sizeof(DisplayDevice) == 528, "device list entries are 528 bytes");

constexpr int MAX_DISPLAY_DEVICES = 32;
constexpr int MAX_DISPLAY_MODES = 32;

struct DisplayModeSize {
    int width, height, depth;
};

// What the enumerations found out about one DirectDraw device.
struct DeviceFacts {
    bool display;          // the primary display driver
    int hardware3d;        // its Direct3D devices with the RGB model in their hardware description
    int modeCount;
    DisplayModeSize modes[MAX_DISPLAY_MODES];
};

// Steps 3 and 4 of the choice without the registry and the dialog: the device choice (-1 for
// none) and the best mode for the asked size and depth. Returns the hardware 3D devices counted.
int PickDisplay(const DeviceFacts* devices, int count, int width, int height, int depth, int hardware, int windowed,
                int* choice, DisplayModeSize* best);

// The values "Resolution" stands for: 0 to 3, anything else is 640 x 480.
DisplayModeSize ResolutionSize(uint32_t resolution);

// The dialog procedures the shell runs.
int32_t ResolutionDialogProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam);
int32_t DeviceDialogProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam);
int32_t AboutDialogProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam);

// What the device dialog shows (its param).
struct DeviceDialogInput {
    const DisplayDevice* devices;
    int count;
    int choice;
};

// Creates the key under the current user and stores the value: 1, or 0 with the reason left as
// the failure reason.
int SaveRegistryValue(const char* keyPath, const char* name, DWORD type, const void* data, DWORD size);

// Text for the user: to standard output (information) or standard error (errors), and in a
// desktop message box when the program was started from the desktop rather than a terminal.
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;
void ShowMessage(const char* text, const char* caption, unsigned type);
