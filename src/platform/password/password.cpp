// The masked password prompt and the PAM conversation behind it.
#include "platform/password/password.h"

#include "base/base.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

namespace {

constexpr const char* SERVICE_NAME = "kelvo";
constexpr size_t PASSWORD_CHARS = 256;
constexpr DWORD PROMPT_TIMEOUT_MS = 60000;
constexpr int MAX_PROMPT_SIDE = 8192;

constexpr uint32_t BACKGROUND = 0x00101820u;
constexpr uint32_t BOX = 0x00303848u;
constexpr uint32_t INK = 0x00E0E0E0u;

// Glyphs of the prompt's label, 5 x 7, one row per byte (bit 4 is the left column).
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph LABEL_GLYPHS[] = {
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
};
constexpr const char* LABEL = "PASSWORD";

void WipeBuffer(void* p, size_t n)
{
    explicit_bzero(p, n);
}

struct Canvas {
    uint32_t* pixels;
    int width, height;
};

void FillBox(Canvas* c, int x0, int y0, int x1, int y1, uint32_t colour)
{
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > c->width ? c->width : x1;
    y1 = y1 > c->height ? c->height : y1;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            c->pixels[static_cast<size_t>(y) * static_cast<size_t>(c->width) + static_cast<size_t>(x)] = colour;
        }
    }
}

void DrawLabel(Canvas* c, int x, int y, int scale)
{
    for (const char* p = LABEL; *p; p++, x += 6 * scale) {
        for (const Glyph& g : LABEL_GLYPHS) {
            if (g.c != *p) {
                continue;
            }
            for (int row = 0; row < 7; row++) {
                for (int col = 0; col < 5; col++) {
                    if (g.rows[row] & (0x10 >> col)) {
                        FillBox(c, x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, INK);
                    }
                }
            }
        }
    }
}

// The prompt: the label, a box, and one dot per character typed (never the characters).
void DrawPrompt(Canvas* c, size_t typed)
{
    FillBox(c, 0, 0, c->width, c->height, BACKGROUND);
    int scale = c->width >= 480 ? 3 : 1;
    int boxWidth = c->width * 2 / 3;
    int boxHeight = 14 * scale;
    int left = (c->width - boxWidth) / 2;
    int top = c->height / 2;
    DrawLabel(c, (c->width - 6 * scale * 8) / 2, top - 12 * scale, scale);
    FillBox(c, left, top, left + boxWidth, top + boxHeight, BOX);
    int dot = 4 * scale;
    int step = 7 * scale;
    int count = static_cast<int>(typed);
    int fit = (boxWidth - dot) / step;
    count = count < fit ? count : fit;
    for (int i = 0; i < count; i++) {
        int x = left + dot + i * step;
        FillBox(c, x, top + (boxHeight - dot) / 2, x + dot, top + (boxHeight + dot) / 2, INK);
    }
}

void ShowCanvas(HWND window, const Canvas* c)
{
    PresentImage image = {reinterpret_cast<const uint8_t*>(c->pixels), c->width, c->height, c->width * 4, 32,
                          0x00FF0000u, 0x0000FF00u, 0x000000FFu, nullptr};
    PresentToWindow(window, &image, nullptr, nullptr, FALSE);
}

// The answers PAM asks for: the password to hidden prompts, the user's name to open ones.
struct Conversation {
    const char* password;
    const char* user;
};

void FreeResponses(struct pam_response* responses, int count)
{
    for (int i = 0; i < count; i++) {
        if (responses[i].resp) {
            WipeBuffer(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

int Converse(int count, const struct pam_message** messages, struct pam_response** out, void* data)
{
    auto* conv = static_cast<const Conversation*>(data);
    *out = nullptr;
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    // PAM frees the answers with free(), so they come from malloc.
    auto* responses = static_cast<struct pam_response*>(std::calloc(static_cast<size_t>(count), sizeof **out));
    if (!responses) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; i++) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: answer = conv->password; break;
        case PAM_PROMPT_ECHO_ON: answer = conv->user; break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: continue;
        default: FreeResponses(responses, count); return PAM_CONV_ERR;
        }
        responses[i].resp = strdup(answer);
        if (!responses[i].resp) {
            FreeResponses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

bool IsKeyMessage(UINT m) { return m >= WM_KEYDOWN && m <= 0x0109; }
bool IsMouseMessage(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK; }

} // namespace

int CheckUserPassword(const char* password)
{
    if (!password) {
        return 0;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name) {
        return 0;
    }
    Conversation conv = {password, found->pw_name};
    struct pam_conv pamConv = {Converse, &conv};
    pam_handle_t* handle = nullptr;
    if (pam_start(SERVICE_NAME, found->pw_name, &pamConv, &handle) != PAM_SUCCESS) {
        return 0;
    }
    int status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS) {
        status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    }
    pam_end(handle, status);
    return status == PAM_SUCCESS ? 1 : 0;
}

BOOL VerifyScreenSavePwd(HWND window)
{
    RECT client = {0, 0, 0, 0};
    if (!IsWindow(window) || !GetClientRect(window, &client)) {
        return FALSE;
    }
    Canvas canvas = {nullptr, client.right - client.left, client.bottom - client.top};
    if (canvas.width <= 0 || canvas.height <= 0 || canvas.width > MAX_PROMPT_SIDE || canvas.height > MAX_PROMPT_SIDE) {
        return FALSE;
    }
    canvas.pixels = static_cast<uint32_t*>(
        MemAlloc(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * sizeof(uint32_t)));
    if (!canvas.pixels) {
        return FALSE;
    }
    char password[PASSWORD_CHARS] = {};
    size_t length = 0;
    bool submitted = false;
    bool finished = false;
    bool dirty = true;
    bool closeAfter = false;
    DWORD lastKey = GetTickCount();
    while (!finished) {
        if (dirty) {
            DrawPrompt(&canvas, length);
            ShowCanvas(window, &canvas);
            dirty = false;
        }
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (GetTickCount() - lastKey > PROMPT_TIMEOUT_MS) {
                finished = true;
            } else {
                Sleep(10);
            }
            continue;
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            finished = true;
        } else if (msg.message == WM_CLOSE && msg.hwnd == window) {
            closeAfter = true;
            finished = true;
        } else if (msg.message == WM_KEYDOWN) {
            lastKey = GetTickCount();
            if (msg.wParam == VK_RETURN) {
                submitted = true;
                finished = true;
            } else if (msg.wParam == VK_ESCAPE) {
                finished = true;
            } else if (msg.wParam == VK_BACK) {
                if (length > 0) {
                    password[--length] = 0;
                    dirty = true;
                }
            } else {
                TranslateMessage(&msg);
            }
        } else if (msg.message == WM_CHAR) {
            unsigned char ch = static_cast<unsigned char>(msg.wParam);
            if (ch >= 0x20 && ch != 0x7F && length + 1 < sizeof password) {
                password[length++] = static_cast<char>(ch);
                dirty = true;
            }
        } else if (msg.message == WM_PAINT) {
            DispatchMessageA(&msg);
            dirty = true;
        } else if (!IsKeyMessage(msg.message) && !IsMouseMessage(msg.message)) {
            DispatchMessageA(&msg);
        }
    }
    password[length] = 0;
    int accepted = submitted ? CheckUserPassword(password) : 0;
    WipeBuffer(password, sizeof password);
    MemFree(canvas.pixels);
    if (closeAfter) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    return accepted ? TRUE : FALSE;
}

const char* PasswordChangeText()
{
    return "The screen-saver password is your login password.\n"
           "Change it as you change your login password, for example with the passwd command.";
}
