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
// How long "Wrong password" stays before the run goes on; longer when PAM asks for a longer
// delay after a failure, up to the cap.
constexpr DWORD WRONG_LINE_MS = 1500;
constexpr DWORD MAX_FAIL_DELAY_MS = 5000;
constexpr DWORD IDLE_WAIT_MS = 10;
constexpr int MAX_PROMPT_SIDE = 8192;

constexpr uint32_t BACKGROUND = 0x00101820u;
constexpr uint32_t BOX = 0x00303848u;
constexpr uint32_t INK = 0x00E0E0E0u;

// Glyphs of the prompt's lines, 5 x 8 with the baseline under row 6, one row per byte (bit 4 is
// the left column).
struct Glyph {
    char c;
    uint8_t rows[8];
};
constexpr Glyph GLYPHS[] = {
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E, 0x00}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00}},
    {'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00}}, {'s', {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E, 0x00}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00}}, {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x13, 0x0D, 0x00}},
};
constexpr const char* LABEL = "PASSWORD";
constexpr const char* WRONG_LINE = "Wrong password";

void (*promptHook)(HWND window) = nullptr;

void WipeBuffer(void* p, size_t n)
{
    explicit_bzero(p, n);
}

struct Canvas {
    uint32_t* pixels; // null when there was no memory for them: the prompt still takes keys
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

int LineWidth(const char* text, int scale)
{
    return static_cast<int>(std::strlen(text)) * 6 * scale;
}

void DrawLine(Canvas* c, const char* text, int y, int scale)
{
    int x = (c->width - LineWidth(text, scale)) / 2;
    for (const char* p = text; *p; p++, x += 6 * scale) {
        for (const Glyph& g : GLYPHS) {
            if (g.c != *p) {
                continue;
            }
            for (int row = 0; row < 8; row++) {
                for (int col = 0; col < 5; col++) {
                    if (g.rows[row] & (0x10 >> col)) {
                        FillBox(c, x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, INK);
                    }
                }
            }
        }
    }
}

// The prompt: the label, a box with one dot per character typed (never the characters), and
// under it the word that the last password was refused.
void DrawPrompt(Canvas* c, size_t typed, bool wrong)
{
    FillBox(c, 0, 0, c->width, c->height, BACKGROUND);
    int scale = c->width >= 480 ? 3 : 1;
    int boxWidth = c->width * 2 / 3;
    int boxHeight = 14 * scale;
    int left = (c->width - boxWidth) / 2;
    int top = c->height / 2;
    DrawLine(c, LABEL, top - 12 * scale, scale);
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
    if (wrong) {
        DrawLine(c, WRONG_LINE, top + boxHeight + 6 * scale, scale);
    }
}

void ShowCanvas(HWND window, const Canvas* c)
{
    if (!c->pixels) {
        return;
    }
    PresentImage image = {reinterpret_cast<const uint8_t*>(c->pixels), c->width, c->height, c->width * 4, 32,
                          0x00FF0000u, 0x0000FF00u, 0x000000FFu, nullptr};
    PresentToWindow(window, &image, nullptr, nullptr, FALSE);
}

// The answers PAM asks for: the password to hidden prompts, the user's name to open ones; and
// the delay PAM asks for after a failure, which the prompt spends showing "Wrong password".
struct Conversation {
    const char* password;
    const char* user;
    DWORD failDelayMs;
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

// PAM would sleep here, deaf to a stop signal; the prompt waits instead, watching for one.
void NoteFailDelay(int, unsigned microseconds, void* data)
{
    if (data) {
        static_cast<Conversation*>(data)->failDelayMs = microseconds / 1000;
    }
}

int CheckWithPam(const char* password, DWORD* failDelayMs)
{
    *failDelayMs = 0;
    if (!password) {
        return 0;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name) {
        return 0;
    }
    Conversation conv = {password, found->pw_name, 0};
    struct pam_conv pamConv = {Converse, &conv};
    pam_handle_t* handle = nullptr;
    if (pam_start(SERVICE_NAME, found->pw_name, &pamConv, &handle) != PAM_SUCCESS) {
        return 0;
    }
    void (*delay)(int, unsigned, void*) = NoteFailDelay;
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
    int status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS) {
        status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    }
    pam_end(handle, status);
    *failDelayMs = conv.failDelayMs < MAX_FAIL_DELAY_MS ? conv.failDelayMs : MAX_FAIL_DELAY_MS;
    return status == PAM_SUCCESS ? 1 : 0;
}

bool IsKeyMessage(UINT m) { return m >= WM_KEYDOWN && m <= 0x0109; }
bool IsMouseMessage(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK; }

// The prompt's state while it is up. The typed characters live here only, and are wiped.
struct Prompt {
    HWND window;
    Canvas canvas;
    char typed[PASSWORD_CHARS];
    size_t length;
    bool held[256]; // keys already down when the prompt came up: ignored until released
    bool wrong;
    bool dirty;
};

// Input that was waiting when the prompt came up belongs to what was on the screen before.
void DropWaitingInput(HWND window)
{
    MSG m;
    while (PeekMessageA(&m, window, WM_KEYDOWN, 0x0109, PM_REMOVE)) {
    }
    while (PeekMessageA(&m, window, WM_MOUSEMOVE, WM_MBUTTONDBLCLK, PM_REMOVE)) {
    }
    WipeBuffer(&m, sizeof m);
}

// Takes the next message, or waits a moment when there is none; false when the prompt has to
// end at once (a stop signal, or the program is quitting).
bool NextMessage(Prompt* p, MSG* msg, bool* got)
{
    *got = false;
    if (p->dirty) {
        if (p->canvas.pixels) {
            DrawPrompt(&p->canvas, p->length, p->wrong);
            ShowCanvas(p->window, &p->canvas);
        }
        p->dirty = false;
    }
    if (StopSignalled()) {
        return false;
    }
    if (!PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE)) {
        if (promptHook) {
            promptHook(p->window);
        }
        Sleep(IDLE_WAIT_MS);
        return true;
    }
    if (msg->message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg->wParam));
        return false;
    }
    if (IsKeyMessage(msg->message) || IsMouseMessage(msg->message)) {
        UINT vk = static_cast<UINT>(msg->wParam & 0xFF);
        bool up = msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
        bool down = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
        // A press that says the key was up before is a new one, wherever its release went.
        if (up || (down && !(static_cast<DWORD>(msg->lParam) & KF_REPEAT_BIT))) {
            p->held[vk] = false;
        }
        *got = !up && !(down && p->held[vk]) && !IsMouseMessage(msg->message);
        return true;
    }
    // The prompt is already the check a close asks for.
    if (msg->message == WM_CLOSE && msg->hwnd == p->window) {
        return true;
    }
    if (msg->message == WM_PAINT) {
        p->dirty = true;
    }
    DispatchMessageA(msg);
    return true;
}

enum PromptEnd { PROMPT_SUBMITTED, PROMPT_CANCELLED };

// Takes keys until Return, Escape, a minute without a key, or a stop.
PromptEnd TakePassword(Prompt* p)
{
    DWORD lastKey = GetTickCount();
    MSG msg;
    bool got = false;
    PromptEnd end = PROMPT_CANCELLED;
    for (;;) {
        if (!NextMessage(p, &msg, &got)) {
            break;
        }
        if (!got) {
            if (GetTickCount() - lastKey > PROMPT_TIMEOUT_MS) {
                break;
            }
            continue;
        }
        if (msg.message == WM_KEYDOWN) {
            lastKey = GetTickCount();
            if (msg.wParam == VK_RETURN) {
                end = PROMPT_SUBMITTED;
                break;
            }
            if (msg.wParam == VK_ESCAPE) {
                break;
            }
            if (msg.wParam == VK_BACK) {
                if (p->length > 0) {
                    p->typed[--p->length] = 0;
                    p->dirty = true;
                }
            } else {
                TranslateMessage(&msg);
            }
        } else if (msg.message == WM_CHAR) {
            unsigned char ch = static_cast<unsigned char>(msg.wParam);
            if (ch >= 0x20 && ch != 0x7F && p->length + 1 < sizeof p->typed) {
                p->typed[p->length++] = static_cast<char>(ch);
                p->dirty = true;
            }
        }
    }
    WipeBuffer(&msg, sizeof msg);
    return end;
}

// Shows "Wrong password" for a moment, taking no keys, unless a stop comes first.
void ShowRefusal(Prompt* p, DWORD ms)
{
    p->wrong = true;
    p->dirty = true;
    DWORD start = GetTickCount();
    MSG msg;
    bool got = false;
    while (GetTickCount() - start < ms && NextMessage(p, &msg, &got)) {
    }
    WipeBuffer(&msg, sizeof msg);
}

} // namespace

int CheckUserPassword(const char* password)
{
    DWORD delay = 0;
    return CheckWithPam(password, &delay);
}

BOOL VerifyScreenSavePwd(HWND window)
{
    RECT client = {0, 0, 0, 0};
    if (!IsWindow(window) || !GetClientRect(window, &client)) {
        return FALSE;
    }
    auto* p = static_cast<Prompt*>(MemAlloc(sizeof(Prompt)));
    if (!p) {
        return FALSE;
    }
    p->window = window;
    p->canvas = {nullptr, client.right - client.left, client.bottom - client.top};
    if (p->canvas.width > 0 && p->canvas.height > 0 && p->canvas.width <= MAX_PROMPT_SIDE &&
        p->canvas.height <= MAX_PROMPT_SIDE) {
        p->canvas.pixels = static_cast<uint32_t*>(MemAlloc(static_cast<size_t>(p->canvas.width) *
                                                           static_cast<size_t>(p->canvas.height) * sizeof(uint32_t)));
    }
    for (int vk = 0; vk < 256; vk++) {
        p->held[vk] = (GetKeyState(vk) & 0x8000) != 0;
    }
    p->dirty = true;
    DropWaitingInput(window);

    int accepted = 0;
    if (TakePassword(p) == PROMPT_SUBMITTED) {
        p->typed[p->length] = 0;
        DWORD delay = 0;
        accepted = CheckWithPam(p->typed, &delay);
        WipeBuffer(p->typed, sizeof p->typed);
        p->length = 0;
        if (!accepted) {
            ShowRefusal(p, delay > WRONG_LINE_MS ? delay : WRONG_LINE_MS);
        }
    }
    MemFree(p->canvas.pixels);
    WipeBuffer(p, sizeof *p);
    MemFree(p);
    return accepted ? TRUE : FALSE;
}

void SetPasswordPromptHook(void (*hook)(HWND window))
{
    promptHook = hook;
}

const char* PasswordChangeText()
{
    return "The screen-saver password is your login password.\n"
           "Change it as you change your login password, for example with the passwd command.";
}
