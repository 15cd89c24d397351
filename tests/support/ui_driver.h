#pragma once
// Drives the windows of another process the way a user would: find a window, read its controls,
// press buttons, pick menu commands, play the shell's tray callbacks. The same functions back the
// console program plUi.exe (for scripts) and the GoogleTest UI tests (in-process).
//
//   HWND dlg = pl::test::ui::WaitFor(L"plMain > #32770,has=1004");
//   EXPECT_EQ(L"普通", pl::test::ui::Text(dlg, 1011));
//   pl::test::ui::Click(dlg, 1004);
//
// Selector syntax: steps separated by ">"; the first step matches top-level windows, each further
// step matches descendants of the window the step before it found. A step is a comma-separated
// list of conditions, all of which must hold:
//   class=NAME  caption=TEXT  caption~=PART  id=N  pid=N  has=ID  not=ID  visible  hidden  enabled
// A bare word is a class name; "0x1A2B" (or a decimal number) names a window handle directly.
// Commas and ">" inside a value are written "\," and "\>".
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace pl::test::ui {

struct Condition {
    std::wstring cls;                         // exact window class; empty = any
    std::optional<std::wstring> caption;      // exact window text
    std::optional<std::wstring> captionPart;  // window text contains this
    std::optional<int> id;                    // control id (GetDlgCtrlID)
    DWORD pid = 0;                            // owning process; 0 = any
    std::vector<int> hasChild;                // has a direct child control with each of these ids
    std::vector<int> lacksChild;              // has no direct child control with any of these ids
    std::optional<bool> visible;              // own WS_VISIBLE style
    bool enabledOnly = false;
    HWND handle = nullptr;  // this exact window
};

struct Selector {
    std::vector<Condition> steps;
    // Parses the text form above; nullopt (and the reason in *error) when it does not parse.
    static std::optional<Selector> Parse(const std::wstring& text, std::wstring* error = nullptr);
};

// One child control as a user sees it.
struct Control {
    HWND hwnd = nullptr;
    int id = 0;
    std::wstring cls;
    std::wstring text;
    bool visible = false;  // the control's own WS_VISIBLE style (its parent may still be hidden)
    bool enabled = false;  // the control's own enabled state
    int checked = -1;      // BST_UNCHECKED / BST_CHECKED / BST_INDETERMINATE; -1 when not a check box
};

// --- Finding windows ------------------------------------------------------------------------------
// Every window the selector matches now, in Z order.
std::vector<HWND> FindAll(const Selector& selector);
std::vector<HWND> FindAll(const std::wstring& selector);
// The first match now, or nullptr.
HWND Find(const std::wstring& selector);
// Polls until a window matches; nullptr after the time-out.
HWND WaitFor(const std::wstring& selector, DWORD timeoutMs = 15000);
// Polls until nothing matches; false after the time-out.
bool WaitGone(const std::wstring& selector, DWORD timeoutMs = 15000);
// Polls until this window no longer exists.
bool WaitGone(HWND window, DWORD timeoutMs = 15000);

// --- Reading --------------------------------------------------------------------------------------
std::wstring ClassOf(HWND window);
// The window's text: WM_GETTEXT (with a time-out, so a hung window cannot hang the caller).
std::wstring TextOf(HWND window);
Control Describe(HWND control);
// Every descendant control of the window, in creation order (children before grandchildren).
std::vector<Control> Controls(HWND window);
// The direct child with this id, if any.
std::optional<Control> ControlOf(HWND window, int id);
// Shortcuts; "" / false when the control does not exist.
std::wstring Text(HWND window, int id);
bool Visible(HWND window, int id);
bool Enabled(HWND window, int id);
// Waits until the control's text equals `text`; false (after the time-out) otherwise.
bool WaitText(HWND window, int id, const std::wstring& text, DWORD timeoutMs = 15000);

// --- Acting ---------------------------------------------------------------------------------------
// Posts WM_COMMAND(id, BN_CLICKED, control) to the window that holds the control: the press of a
// button whose handler may open a modal loop. A dialog that does not show yet may still be
// creating its controls: the control is waited for (5 s at most). False when it does not exist.
bool Click(HWND window, int id);
// Sends BM_CLICK to the control (a real press, with the button's own checks and focus); use it
// only where no modal loop follows, since it returns when the handler does.
bool BmClick(HWND window, int id);
// Posts WM_COMMAND(id, 0, 0): a menu or accelerator command.
bool Command(HWND window, int id);
bool Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// SendMessageTimeout; nullopt when the window did not answer in time.
std::optional<LRESULT> Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeoutMs = 5000);

// The shell's side of a notification-area icon: posts the icon's callback message with the
// notification in the low word of lparam (WM_MOUSEMOVE, WM_RBUTTONUP, NIN_BALLOONTIMEOUT, ...).
bool PostTrayNotification(HWND owner, UINT callbackMessage, UINT notification, UINT iconId = 0);
// True when the shell holds an icon added by `owner` with this id (asked with a modify that
// changes nothing).
bool HasTrayIcon(HWND owner, UINT iconId = 0);

// The popup menu that is open now (class "#32768"), or nullptr.
HWND OpenPopupMenu();
// Chooses item `index` (0-based, separators not counted) of the open popup menu with the keyboard,
// as a user does; the command arrives at the menu's owner. False when no menu opened in time.
bool PickPopupItem(int index, DWORD timeoutMs = 5000);
// Closes the open popup menu without a choice.
bool ClosePopupMenu(DWORD timeoutMs = 5000);

// --- Text helpers ---------------------------------------------------------------------------------
std::wstring HandleText(HWND window);  // "0x0001002A"
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

}  // namespace pl::test::ui
