// Saved display settings and the device choice: the registry values, the DirectDraw devices
// and display modes, and the resolution and device dialogs.
#include "shell/shell_local.h"

#include "base/base.h"
#include "display/display.h"
#include "gui/gui.h"
#include "platform/ddraw/ddraw.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "render/render.h"
#include "resources/resources.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Settles which DirectDraw device, and where needed which Direct3D device and screen size, the
// main window is created with. ChooseDisplay runs the sequence: read or ask for the resolution,
// enumerate devices into the shared DisplaySettings, let PickDisplay choose from the collected
// facts, offer the device lines when there are several hardware devices, then set the result in
// the framework. A device's GUID has to be set there before its Direct3D devices or modes are
// listed. The dialogs answer through EndDialog, except for the password check box, which travels
// in DisplaySettings. Save failures are held back and shown once at the end.
constexpr const char* CONFIG_KEY = "Software\\Vostrel\\Config";
constexpr const char* RESOLUTION_VALUE = "Resolution";
constexpr const char* VIDEO_VALUE = "Video";

constexpr uint32_t FOCUS_FILL = 0xC0404850u;
constexpr uint32_t CHECKED_FILL = 0xC0305C90u;

// One line of the device dialog: a DirectDraw device, or one of its hardware Direct3D devices
// where it has several (our own rasterizer and the GPU device).
struct DeviceChoice {
    // Index into DisplaySettings.devices, not into the dialog's lines.
    int directDraw;
    // False when the line stands for the whole DirectDraw device; guid is then all zero and must
    // not be used as a preference.
    bool direct3D;
    GUID guid;  // of the Direct3D device
};

// Written by the enumerations during ChooseDisplay; read by it and the device dialog.
struct DisplaySettingsState {
    DisplayDevice devices[MAX_DISPLAY_DEVICES];
    int deviceCount;
    // The hardware Direct3D devices of each DirectDraw device, and the dialog's lines.
    Direct3DDeviceInfo hardware[MAX_DISPLAY_DEVICES][4];
    // Capped at 4, the room in each row of hardware, so it can be lower than the count
    // HardwareDevicesOf returns.
    int hardwareCount[MAX_DISPLAY_DEVICES];
    DisplayDevice lines[MAX_DISPLAY_DEVICES];
    DeviceChoice choices[MAX_DISPLAY_DEVICES];
    int lineCount;
    DisplayModeSize modes[MAX_DISPLAY_MODES];
    int modeCount;
    DeviceFacts facts[MAX_DISPLAY_DEVICES];
    bool usePassword;     // the resolution dialog's check box
    char saveFailure[512]; // why the first save of this configure run failed; empty when none did
};
DisplaySettingsState DisplaySettings;

// DirectDraw calls this once per device and passes a null GUID for the primary display, whose
// entry therefore keeps the zeros from memset. Cancelling when the table is full only stops the
// enumeration; the devices already stored stay valid.
BOOL StoreDevice(GUID* guid, char* description, char* driverName, LPVOID)
{
    if (DisplaySettings.deviceCount == MAX_DISPLAY_DEVICES) {
        return DDENUMRET_CANCEL;
    }
    DisplayDevice& d = DisplaySettings.devices[DisplaySettings.deviceCount++];
    std::memset(&d, 0, sizeof d);
    if (guid) {
        d.guid = *guid;
    }
    CopyString(d.description, sizeof d.description, description ? description : "");
    CopyString(d.driverName, sizeof d.driverName, driverName ? driverName : "");
    return DDENUMRET_OK;
}

HRESULT StoreMode(DDSURFACEDESC* mode, LPVOID)
{
    if (DisplaySettings.modeCount == MAX_DISPLAY_MODES) {
        return DDENUMRET_CANCEL;
    }
    DisplaySettings.modes[DisplaySettings.modeCount++] = {static_cast<int>(mode->dwWidth), static_cast<int>(mode->dwHeight),
                                            static_cast<int>(mode->ddpfPixelFormat.dwRGBBitCount)};
    return DDENUMRET_OK;
}

bool EnumerateDevices()
{
    // StoreDevice appends, so without this reset a second enumeration would add the same devices
    // again.
    DisplaySettings.deviceCount = 0;
    return SUCCEEDED(DirectDrawEnumerateA(StoreDevice, nullptr));
}

// The modes of the device set in the framework.
bool EnumerateModes()
{
    DisplaySettings.modeCount = 0;
    IDirectDraw* created = nullptr;
    // The GUID comes from the framework, so SetDeviceGuid must have run for the device in
    // question; null means the primary display.
    if (FAILED(DirectDrawCreate(const_cast<GUID*>(GetDeviceGuid()), &created, nullptr))) {
        return false;
    }
    IDirectDraw2* dd = nullptr;
    HRESULT hr = created->QueryInterface(IID_IDirectDraw2, reinterpret_cast<LPVOID*>(&dd));
    // The IDirectDraw2 pointer holds its own reference, so the first interface can go at once,
    // whether or not the query succeeded.
    created->Release();
    if (FAILED(hr)) {
        return false;
    }
    hr = dd->EnumDisplayModes(0, nullptr, nullptr, StoreMode);
    dd->Release();
    return SUCCEEDED(hr);
}

// The driver name decides where null is passed instead of the stored GUID, which for the primary
// display is only zeros.
bool IsDisplayDriver(const DisplayDevice& d) { return strcasecmp(d.driverName, "display") == 0; }

// Counts the hardware 3D devices of the list just enumerated for DirectDraw device j and keeps
// the first few.
int HardwareDevicesOf(int j)
{
    int count = 0;
    for (int i = 0; i < Direct3DDeviceCount(); i++) {
        const Direct3DDeviceInfo& d = Direct3DDevices()[i];
        // The hardware description counts only with the RGB colour model; a device that exists in
        // software alone leaves this field zero.
        if (d.hardwareDesc.dcmColorModel == D3DCOLOR_RGB) {
            if (count < 4) {
                DisplaySettings.hardware[j][count] = d;
            }
            count++;
        }
    }
    // The table is capped but the return value is not: with 6 hardware devices, 4 are kept and 6
    // is returned.
    DisplaySettings.hardwareCount[j] = count < 4 ? count : 4;
    return count;
}

// The device dialog's lines: each DirectDraw device, or each of its hardware Direct3D devices
// where it has more than one; the line of DirectDraw device `current` (its first) in *line.
void BuildDeviceLines(int current, int* line)
{
    DisplaySettings.lineCount = 0;
    *line = 0;
    for (int j = 0; j < DisplaySettings.deviceCount; j++) {
        int several = DisplaySettings.hardwareCount[j] > 1 ? DisplaySettings.hardwareCount[j] : 0;
        for (int k = 0; k < (several ? several : 1) && DisplaySettings.lineCount < MAX_DISPLAY_DEVICES; k++) {
            DisplayDevice& l = DisplaySettings.lines[DisplaySettings.lineCount];
            DeviceChoice& c = DisplaySettings.choices[DisplaySettings.lineCount];
            // The copy keeps the DirectDraw device's driver name and GUID; only the description is
            // replaced below, so that the user can tell the 3D devices apart.
            l = DisplaySettings.devices[j];
            c = DeviceChoice{j, several > 0, several ? DisplaySettings.hardware[j][k].guid : GUID{}};
            if (several) {
                CopyString(l.description, sizeof l.description, DisplaySettings.hardware[j][k].description);
            }
            if (j == current && k == 0) {
                *line = DisplaySettings.lineCount;
            }
            DisplaySettings.lineCount++;
        }
    }
}

bool ReadDword(const char* name, uint32_t* value)
{
    HKEY key = nullptr;
    // Opens without creating, so before anything was saved this fails and the caller falls back to
    // its default.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, CONFIG_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    LONG r = QueryRegistryNumber(key, name, value);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool ReadString(const char* name, char* text, size_t size)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, CONFIG_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // One byte is held back for the terminator, since a registry string need not be stored with
    // one. Text longer than the buffer makes the query fail, and the function returns false.
    DWORD got = static_cast<DWORD>(size - 1);
    LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &got);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        return false;
    }
    text[got < size ? got : size - 1] = 0;
    return true;
}

// Keeps the reason of the first failed save for the end of the configure run.
void NoteSave(bool saved)
{
    if (!saved && !DisplaySettings.saveFailure[0]) {
        // The reason has to be copied now, because the next SaveRegistryValue clears it.
        CopyString(DisplaySettings.saveFailure, sizeof DisplaySettings.saveFailure, FailureReason());
    }
}

void WriteValue(const char* name, DWORD type, const void* data, DWORD size)
{
    NoteSave(SaveRegistryValue(CONFIG_KEY, name, type, data, size));
}

// A choice that was not saved would come back as the default on the next run without a word.
void ReportSaveFailure()
{
    if (!DisplaySettings.saveFailure[0]) {
        return;
    }
    // Large enough for the sentence around a full reason: 33 characters before it, at most 511 of
    // it and the full stop make 545.
    char text[600];
    std::snprintf(text, sizeof text, "The settings could not be saved: %s.", DisplaySettings.saveFailure);
    std::fprintf(stderr, "kelvo: %s\n", text);
    GuiMessageBox(text);
    DisplaySettings.saveFailure[0] = 0;
}

int Distance(int a, int b) { return a > b ? a - b : b - a; }

void CentreDialog(GuiWindow* dialog)
{
    RECT r;
    RECT work = {0, 0, 0, 0};
    // If either rectangle cannot be had, the dialog stays where it was created.
    if (!GetWindowRect(dialog, &r) || !SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        return;
    }
    int w = r.right - r.left + 1;
    int h = r.bottom - r.top + 1;
    MoveWindow(dialog, (work.right - work.left + 1) / 2 - w / 2, (work.bottom - work.top + 1) / 2 - h / 2, w, h, FALSE);
}

// Shows which control has the focus and which radio button is chosen.
int32_t ButtonColours(WPARAM wParam, LPARAM lParam)
{
    auto* colours = reinterpret_cast<uint32_t*>(wParam);
    auto* button = reinterpret_cast<GuiWindow*>(lParam);
    if (!colours || !button) {
        return 0;
    }
    uintptr_t state = 0;
    GuiGetField(button, GUI_FIELD_STATE, &state);
    // Focus outranks the checked state, so a chosen radio button that also has the focus shows the
    // focus fill. Group boxes share the button class and are left out of the checked case.
    if (GuiGetFocus() == button) {
        colours[1] = FOCUS_FILL;
    } else if ((state & BST_CHECKED) && (button->style & BS_TYPEMASK) != BS_GROUPBOX) {
        colours[1] = CHECKED_FILL;
    }
    return 1;
}

} // namespace

// The argument is the saved registry number, so any unknown value, such as 7, has to give a usable
// size: 640x480. Depth is left 0 because the caller takes only width and height.
DisplayModeSize ResolutionSize(uint32_t resolution)
{
    switch (resolution) {
    case 1: return {800, 600, 0};
    case 2: return {1024, 768, 0};
    case 3: return {1280, 1024, 0};
    default: return {640, 480, 0};
    }
}

// Works only on the facts handed in and touches no shared state. *choice stays -1 when nothing
// fits. The result is the total of hardware 3D devices over all DirectDraw devices, which tells
// the caller whether there is a choice to offer.
int PickDisplay(const DeviceFacts* devices, int count, int width, int height, int depth, int hardware, int windowed,
                int* choice, DisplayModeSize* best)
{
    *choice = -1;
    *best = {0, 0, 0};
    int hardwareCount = 0;
    for (int j = 0; j < count; j++) {
        const DeviceFacts& d = devices[j];
        // The display driver is the fallback when no hardware mode is asked for, and the final
        // answer when windowed, as modes are then skipped.
        if (d.display && (!hardware || windowed)) {
            *choice = j;
        }
        hardwareCount += d.hardware3d;
        if (windowed) {
            continue;
        }
        int deviceHardware = d.hardware3d > 0 ? 1 : 0;
        for (int m = 0; m < d.modeCount; m++) {
            const DisplayModeSize& mode = d.modes[m];
            // A mode must be no farther off in width, height and depth at once, and a tie goes to
            // the later one. Asked for 640x480x16, the list 640x480x8, 640x480x16, 800x600x16
            // takes the first (depth off by 8), then the second (off by 0), and refuses the third
            // (width off by 160). As best starts at zero, a mode more than twice the asked size
            // never enters: 1600 is 960 away from 640, more than 640.
            if (Distance(mode.width, width) <= Distance(best->width, width) &&
                Distance(mode.height, height) <= Distance(best->height, height) &&
                Distance(mode.depth, depth) <= Distance(best->depth, depth) && deviceHardware == (hardware ? 1 : 0)) {
                *best = mode;
                *choice = j;
            }
        }
    }
    return hardwareCount;
}

namespace {

// Returns 0 when a dialog is cancelled, an enumeration fails or no device is left, and the caller
// then ends the program. Only /s and /c use the saved settings, and only /c writes them.
int ChooseAndSave(HINSTANCE instance, int* width, int* height, int* depth, int* hardware, int* windowed)
{
    bool fullScreen = Options.s != 0;
    bool configuring = Options.c != 0;
    if (fullScreen || configuring) {
        uint32_t resolution = 0;
        if (!ReadDword(RESOLUTION_VALUE, &resolution)) {
            resolution = 0;
        }
        if (configuring) {
            DisplaySettings.usePassword = PasswordOptionSet() != 0;
            intptr_t answer = DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_RESOLUTION), nullptr,
                                              ResolutionDialogProc, static_cast<LPARAM>(resolution));
            // Leaving here, before the writes, keeps the saved resolution and password option as
            // they were.
            if (answer == -1) {
                return 0;
            }
            resolution = static_cast<uint32_t>(answer);
            // Written before the device dialog opens, so cancelling that one later does not undo
            // the resolution.
            WriteValue(RESOLUTION_VALUE, REG_DWORD, &resolution, sizeof resolution);
            NoteSave(SavePasswordOption(DisplaySettings.usePassword));
        }
        DisplayModeSize asked = ResolutionSize(resolution);
        *width = asked.width;
        *height = asked.height;
    }
    if (!EnumerateDevices()) {
        return 0;
    }
    DeviceFacts* facts = DisplaySettings.facts;
    for (int j = 0; j < DisplaySettings.deviceCount; j++) {
        DisplayDevice& d = DisplaySettings.devices[j];
        DeviceFacts& f = facts[j];
        // The facts outlive a call; clearing them leaves modeCount 0 for windowed runs, which list
        // no modes.
        f = DeviceFacts{};
        f.display = IsDisplayDriver(d);
        SetDeviceGuid(f.display ? nullptr : &d.guid);
        if (!EnumDirect3DDevices()) {
            return 0;
        }
        f.hardware3d = HardwareDevicesOf(j);
        if (!*windowed) {
            if (!EnumerateModes()) {
                return 0;
            }
            f.modeCount = DisplaySettings.modeCount;
            // Copies the whole array, including entries left over from a device with more modes;
            // only the first modeCount belong to this device.
            std::memcpy(f.modes, DisplaySettings.modes, sizeof f.modes);
        }
    }
    int choice = -1;
    DisplayModeSize best;
    int hardwareCount = PickDisplay(facts, DisplaySettings.deviceCount, *width, *height, *depth, *hardware, *windowed, &choice,
                                    &best);
    // With several hardware devices the choice is among the lines of the device dialog, which
    // name each 3D device where one DirectDraw device has several.
    const char* description = choice >= 0 ? DisplaySettings.devices[choice].description : "";
    // Drops a preference left by an earlier call; it is set again only when the chosen line names
    // a Direct3D device.
    SetPreferredDevice(nullptr);
    if (hardwareCount > 1) {
        int line = 0;
        BuildDeviceLines(choice == -1 ? 0 : choice, &line);
        char saved[256];
        if ((fullScreen || configuring) && ReadString(VIDEO_VALUE, saved, sizeof saved)) {
            for (int i = 0; i < DisplaySettings.lineCount; i++) {
                // The first match wins, so of two devices with the same description the saved name
                // brings back the first. With no match the line of PickDisplay's device stays.
                if (strcasecmp(DisplaySettings.lines[i].description, saved) == 0) {
                    line = i;
                    break;
                }
            }
        }
        if (configuring) {
            // Lives on the stack, which is enough because DialogBoxParamA returns only after the
            // dialog has ended.
            DeviceDialogInput input = {DisplaySettings.lines, DisplaySettings.lineCount, line};
            line = static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DEVICE), nullptr, DeviceDialogProc,
                                                    reinterpret_cast<LPARAM>(&input)));
            // Cancel and an empty selection both arrive as -1; any other number outside the lines
            // is treated the same, so the index below stays in range.
            if (line < -1 || line >= DisplaySettings.lineCount) {
                line = -1;
            }
        }
        choice = line < 0 ? -1 : DisplaySettings.choices[line].directDraw;
        if (line >= 0) {
            description = DisplaySettings.lines[line].description;
            // KELVO_DEVICE, when set, outranks what was saved.
            if (DisplaySettings.choices[line].direct3D && !std::getenv("KELVO_DEVICE")) {
                SetPreferredDevice(&DisplaySettings.choices[line].guid);
            }
        }
    }
    if (choice == -1) {
        return 0;
    }
    DisplayDevice& chosen = DisplaySettings.devices[choice];
    // The enumeration loop left the framework on the last device looked at, so the chosen one has
    // to be set again.
    SetDeviceGuid(IsDisplayDriver(chosen) ? nullptr : &chosen.guid);
    // Only a full-screen hardware run takes over a display mode; a windowed one keeps the size and
    // depth it asked for.
    if (*hardware && !*windowed) {
        *width = best.width;
        *height = best.height;
        *depth = best.depth;
    }
    if (configuring) {
        // Saves the description shown in the list, which is what the lookup above compares on the
        // next run; the size includes the terminator.
        WriteValue(VIDEO_VALUE, REG_SZ, description, static_cast<DWORD>(std::strlen(description) + 1));
    }
    return 1;
}

} // namespace

// The pointers carry the command line's wishes in; width, height and depth may come back changed,
// while hardware and windowed are only read. Failures are reported even after a cancel, because
// the resolution may already have been written.
int ChooseDisplay(HINSTANCE instance, int* width, int* height, int* depth, int* hardware, int* windowed)
{
    DisplaySettings.saveFailure[0] = 0;
    int chosen = ChooseAndSave(instance, width, height, depth, hardware, windowed);
    ReportSaveFailure();
    return chosen;
}

// Writes under the current user's hive and creates the key if it is not there. Returns 1 on
// success; on failure FailureReason holds the cause until the next save.
int SaveRegistryValue(const char* keyPath, const char* name, DWORD type, const void* data, DWORD size)
{
    ClearFailure();
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr);
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    // Thanks to ClearFailure above, a reason found here belongs to this save; it is kept, and the
    // bare error number serves only when there is none.
    if (r != ERROR_SUCCESS && !HasFailure()) {
        SetFailure("the value %s was refused (error %ld)", name, static_cast<long>(r));
    }
    return r == ERROR_SUCCESS;
}

// ---- The dialogs --------------------------------------------------------------------------

int32_t ResolutionDialogProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        CentreDialog(dialog);
        // Only 0 to 3 have a radio button; any other number ends the dialog with -1, the same
        // answer as Cancel.
        if (lParam < 0 || lParam > 3) {
            EndDialog(dialog, -1);
            return 1;
        }
        // Relies on the four radio button ids being consecutive, in the order of ResolutionSize's
        // numbers: the third button gives 2, which is 1024x768.
        CheckRadioButton(dialog, IDC_RES_640, IDC_RES_1280, IDC_RES_640 + static_cast<int>(lParam));
        CheckDlgButton(dialog, IDC_USE_PASSWORD, DisplaySettings.usePassword ? BST_CHECKED : 0);
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            int answer = 0;
            for (int i = 0; i < 4; i++) {
                if (IsDlgButtonChecked(dialog, IDC_RES_640 + i)) {
                    answer = i;
                }
            }
            // EndDialog returns a single number, already used for the resolution, so the check box
            // goes back through the shared state and must be read before the dialog ends.
            DisplaySettings.usePassword = IsDlgButtonChecked(dialog, IDC_USE_PASSWORD) != 0;
            EndDialog(dialog, answer);
            return 1;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, -1);
            return 1;
        }
        return 0;
    case WM_CTLCOLORBTN:
        return ButtonColours(wParam, lParam);
    default:
        return GuiDefDialogProc(dialog, message, wParam, lParam);
    }
}

int32_t DeviceDialogProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        CentreDialog(dialog);
        const auto* input = reinterpret_cast<const DeviceDialogInput*>(lParam);
        if (input) {
            for (int i = 0; i < input->count; i++) {
                // The combo box must keep the order of insertion: the selected index goes back to
                // ChooseAndSave as an index into the lines, and a sorted list would pick the wrong
                // device.
                SendDlgItemMessageA(dialog, IDC_DEVICE_COMBO, CB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(input->devices[i].description));
            }
            SendDlgItemMessageA(dialog, IDC_DEVICE_COMBO, CB_SETCURSEL, static_cast<WPARAM>(input->choice), 0);
        }
        return 1;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            EndDialog(dialog, SendDlgItemMessageA(dialog, IDC_DEVICE_COMBO, CB_GETCURSEL, 0, 0));
            return 1;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, -1);
            return 1;
        }
        return 0;
    case WM_CTLCOLORBTN:
        return ButtonColours(wParam, lParam);
    default:
        return GuiDefDialogProc(dialog, message, wParam, lParam);
    }
}

int32_t AboutDialogProc(GuiWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both buttons end the dialog with their own id; ProgramMain ignores the answer.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return 1;
    }
    if (message == WM_CTLCOLORBTN) {
        return ButtonColours(wParam, lParam);
    }
    return GuiDefDialogProc(dialog, message, wParam, lParam);
}
