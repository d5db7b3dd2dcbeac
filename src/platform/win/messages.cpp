// The message queue: posting and sending, the message loop's functions, key messages and
// their translation into characters.
#include "platform/win/win_local.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr int QUEUE_SIZE = 1024;

// The posted messages, oldest first, and the pending quit. Any thread may post; the main
// thread alone takes messages out.
struct MessageQueue {
    // Guards every other field here. It is not recursive, so code holding it must not call
    // PostMessageA.
    std::mutex lock;
    std::condition_variable posted;
    MSG ring[QUEUE_SIZE];
    int head = 0;
    int count = 0;
    // Kept outside the ring, so a full queue cannot refuse a quit and posted messages that match
    // are handed out before it.
    bool quitPending = false;
    int quitCode = 0;
};
MessageQueue Queue;

// The i-th oldest message; the lock must be held. With head 1020, index 10 is slot 6. An index
// equal to count is the first free slot, which Append relies on.
MSG& QueueAt(int i)
{
    return Queue.ring[(Queue.head + i) % QUEUE_SIZE];
}

// Closes the gap by moving the older messages one place up, then advances head, so order is kept.
// Taking index 2 from A B C D leaves A B D. The lock must be held and i must be below count.
void RemoveAt(int i)
{
    for (int j = i; j > 0; j--) {
        QueueAt(j) = QueueAt(j - 1);
    }
    // Nothing taken out stays behind: typed password characters pass through here.
    QueueAt(0) = MSG{};
    Queue.head = (Queue.head + 1) % QUEUE_SIZE;
    Queue.count--;
}

bool Matches(const MSG& m, HWND window, UINT filterMin, UINT filterMax)
{
    // A window filter also lets through messages of its direct children, but not of deeper
    // descendants.
    if (window && m.hwnd != window && GetParent(m.hwnd) != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return m.message >= filterMin && m.message <= filterMax;
}

// Called with the queue locked.
bool Append(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (Queue.count == QUEUE_SIZE) {
        return false;
    }
    MSG& m = QueueAt(Queue.count);
    m = MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}};
    Queue.count++;
    return true;
}

// The character a key gives on a US keyboard, or 0.
int CharacterOf(UINT vk)
{
    // In the key table bit 0x80 means held and bit 0x01 toggled. The table is read as it stands at
    // the time of the call.
    bool shift = WinSystem.keys[VK_SHIFT] & 0x80;
    bool caps = WinSystem.keys[VK_CAPITAL] & 0x01;
    bool control = WinSystem.keys[VK_CONTROL] & 0x80;
    if (vk >= 'A' && vk <= 'Z') {
        // Control with a letter gives the control codes 1 to 26: Ctrl+C is 3, whatever Shift and
        // Caps Lock say.
        if (control) {
            return static_cast<int>(vk - 'A' + 1);
        }
        // Shift and Caps Lock cancel each other out, so both together give a lower-case letter.
        return (shift != caps) ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
    }
    if (vk >= '0' && vk <= '9') {
        return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<int>(vk);
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        return static_cast<int>('0' + vk - VK_NUMPAD0);
    }
    static const struct {
        UINT vk;
        char plain, shifted;
    } table[] = {
        {VK_SPACE, ' ', ' '},      {VK_RETURN, '\r', '\r'},  {VK_BACK, '\b', '\b'},
        {VK_TAB, '\t', '\t'},      {VK_ESCAPE, 27, 27},      {VK_OEM_1, ';', ':'},
        {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
        {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},
        {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},
        {VK_OEM_7, '\'', '"'},     {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},
        {VK_SUBTRACT, '-', '-'},   {VK_DECIMAL, '.', '.'},   {VK_DIVIDE, '/', '/'},
    };
    for (const auto& k : table) {
        if (k.vk == vk) {
            return shift ? k.shifted : k.plain;
        }
    }
    return 0;
}

} // namespace

void PostKeyMessage(HWND target, UINT vk, UINT scan, bool extended, bool down)
{
    // vk indexes the 256-entry key table, so the range is checked before anything is touched.
    if (vk == 0 || vk > 0xFF) {
        return;
    }
    bool wasDown = WinSystem.keys[vk] & 0x80;
    if (down) {
        // Only the first press flips the toggle; auto-repeat sends further downs, which would
        // otherwise switch Caps Lock back and forth.
        if (!wasDown) {
            WinSystem.keys[vk] ^= 0x01; // the toggle of Caps Lock, Num Lock and the rest
        }
        WinSystem.keys[vk] |= 0x80;
    } else {
        WinSystem.keys[vk] &= static_cast<uint8_t>(~0x80);
    }
    // Checked after the table is updated, so key state stays right even when no window is there to
    // hear of it.
    if (!LiveWindow(target)) {
        return;
    }
    bool alt = WinSystem.keys[VK_MENU] & 0x80;
    bool control = WinSystem.keys[VK_CONTROL] & 0x80;
    // As on the original system: F10, Alt, and keys with Alt (but not AltGr) are system keys.
    bool system = vk == VK_F10 || vk == VK_MENU || (alt && !control);
    // Repeat count 1 in the low word, the scan code in bits 16 to 23.
    DWORD lParam = 1u | ((scan & 0xFF) << 16);
    if (extended) {
        lParam |= KF_EXTENDED_BIT;
    }
    // F10 alone is a system key without this bit. So is the release of Alt, whose held bit was
    // cleared above.
    if (system && alt) {
        lParam |= KF_ALTDOWN_BIT;
    }
    // This bit tells that the key was down before the message: set for each release and for
    // auto-repeat, clear for a first press.
    if (!down || wasDown) {
        lParam |= KF_REPEAT_BIT;
    }
    if (!down) {
        lParam |= KF_UP_BIT;
    }
    UINT message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    PostMessageA(target, message, vk, static_cast<LPARAM>(lParam));
}

void InjectKeyEvent(UINT virtualKey, BOOL down)
{
    UINT scan = 0;
    bool extended = false;
    ScanCodeOfVirtualKey(virtualKey, &scan, &extended);
    PostKeyMessage(GetForegroundWindow(), virtualKey, scan, extended, down != FALSE);
}

short GetKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 0xFF) {
        return 0;
    }
    uint8_t k = WinSystem.keys[virtualKey];
    // 0x8000 makes the short negative while the key is held, so callers may test the sign; bit 0
    // is the toggle.
    return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

void InjectMouseMove(int screenX, int screenY)
{
    // The pointer is kept in screen coordinates even without a foreground window; the message
    // carries client ones. Screen (300, 200) with a client origin of (100, 50) is sent as (200,
    // 150).
    WinSystem.pointer = {screenX, screenY};
    WindowRecord* w = LiveWindow(GetForegroundWindow());
    if (!w) {
        return;
    }
    POINT origin;
    ClientOrigin(w, &origin);
    PostCoalescedMouseMove(w, 0, MAKELPARAM(screenX - origin.x, screenY - origin.y));
}

// A null window is accepted and its message queued without a target. FALSE means a window that is
// not live or a full queue; the message is then dropped.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window && !LiveWindow(window)) {
        return FALSE;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> guard(Queue.lock);
        ok = Append(window, message, wParam, lParam);
    }
    Queue.posted.notify_all();
    return ok ? TRUE : FALSE;
}

BOOL PostCoalescedMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> guard(Queue.lock);
        if (Queue.count > 0) {
            MSG& last = QueueAt(Queue.count - 1);
            // Only the newest message may be overwritten, so a move never jumps ahead of a click
            // or key queued after an earlier move.
            if (last.hwnd == window && last.message == WM_MOUSEMOVE) {
                last.wParam = wParam;
                last.lParam = lParam;
                last.time = GetTickCount();
                return TRUE;
            }
        }
    }
    // The guard's block has ended by now, as PostMessageA takes the same lock.
    return PostMessageA(window, WM_MOUSEMOVE, wParam, lParam);
}

// Returns after a post, a quit, the timeout or a spurious wake-up without saying which, so the
// caller has to look at the queue again.
void WaitForPostedMessage(int milliseconds)
{
    std::unique_lock<std::mutex> guard(Queue.lock);
    Queue.posted.wait_for(guard, std::chrono::milliseconds(milliseconds));
}

void DropMessagesOf(HWND window)
{
    std::lock_guard<std::mutex> guard(Queue.lock);
    // Runs from the newest down: RemoveAt lowers the index of newer messages only, so those still
    // to be visited keep theirs.
    for (int i = Queue.count - 1; i >= 0; i--) {
        if (QueueAt(i).hwnd == window) {
            RemoveAt(i);
        }
    }
}

void ResetMessageQueue()
{
    std::lock_guard<std::mutex> guard(Queue.lock);
    std::memset(Queue.ring, 0, sizeof Queue.ring);
    Queue.head = 0;
    Queue.count = 0;
    Queue.quitPending = false;
    Queue.quitCode = 0;
}

// Calls the window procedure directly on the caller's thread, past the queue and ahead of anything
// posted. No lock is held, so the procedure may post or send in turn. Foreign windows have no
// procedure of ours to call and yield 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = LiveWindow(window);
    if (!w || w->foreign || !w->proc) {
        return 0;
    }
    return w->proc(window, message, wParam, lParam);
}

// Looks in a fixed order: posted messages, then the quit, then painting. Painting thus waits until
// no posted message matches the filter.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) {
        return FALSE;
    }
    // Pumped before the lock is taken, since whatever this posts needs that lock, and before the
    // search, so that it can be found at once.
    WinSystem.driver->pumpEvents();
    {
        std::lock_guard<std::mutex> guard(Queue.lock);
        for (int i = 0; i < Queue.count; i++) {
            if (Matches(QueueAt(i), window, filterMin, filterMax)) {
                *msg = QueueAt(i);
                if (removeFlags & PM_REMOVE) {
                    RemoveAt(i);
                }
                return TRUE;
            }
        }
        bool quitWanted = (filterMin == 0 && filterMax == 0) || (filterMin <= WM_QUIT && WM_QUIT <= filterMax);
        // A caller asking for one window's messages does not get the quit; it stays pending for a
        // call without a window.
        if (Queue.quitPending && !window && quitWanted) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(Queue.quitCode), 0, GetTickCount(), {0, 0}};
            if (removeFlags & PM_REMOVE) {
                Queue.quitPending = false;
            }
            return TRUE;
        }
    }
    // A window that needs painting hears WM_PAINT until it is validated.
    bool paintWanted = (filterMin == 0 && filterMax == 0) || (filterMin <= WM_PAINT && WM_PAINT <= filterMax);
    for (WindowRecord& w : WinSystem.windows) {
        // WM_PAINT is made up from needsPaint and never stored in the ring. PM_REMOVE does not
        // clear the flag, so a window procedure that leaves it set gets the message again and
        // again.
        if (paintWanted && w.inUse && !w.foreign && w.needsPaint && (w.style & WS_VISIBLE) &&
            (!window || window == &w || w.parent == window)) {
            *msg = MSG{&w, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
            return TRUE;
        }
    }
    return FALSE;
}

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        // -1 is not FALSE: a loop that tests only for nonzero would carry on with it.
        return -1;
    }
    for (;;) {
        if (PeekMessageA(msg, window, filterMin, filterMax, PM_REMOVE)) {
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        // Each wait is followed by a fresh peek, which also sees a quit or a paint flag that put
        // nothing in the ring.
        WinSystem.driver->waitForEvent(10);
    }
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
        return FALSE;
    }
    int c = CharacterOf(static_cast<UINT>(msg->wParam));
    if (c == 0) {
        return FALSE;
    }
    // The window may have been destroyed between fetching the key message and translating it.
    if (!LiveWindow(msg->hwnd)) {
        return FALSE;
    }
    // The character comes next, before whatever was queued after its key.
    std::lock_guard<std::mutex> guard(Queue.lock);
    if (Queue.count == QUEUE_SIZE) {
        return FALSE;
    }
    // Steps head back one slot to make room at the front; adding QUEUE_SIZE first keeps the result
    // from going negative, so head 0 becomes 1023. The key message must already be out of the
    // queue, or its character would overtake it.
    Queue.head = (Queue.head + QUEUE_SIZE - 1) % QUEUE_SIZE;
    Queue.count++;
    UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    QueueAt(0) = MSG{msg->hwnd, message, static_cast<WPARAM>(c), msg->lParam, GetTickCount(), {0, 0}};
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg) {
        return 0;
    }
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Only sets a flag: messages already posted are still delivered, and a second call before the quit
// is fetched replaces the exit code.
void PostQuitMessage(int exitCode)
{
    {
        std::lock_guard<std::mutex> guard(Queue.lock);
        Queue.quitPending = true;
        Queue.quitCode = exitCode;
    }
    Queue.posted.notify_all();
}
