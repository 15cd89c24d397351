/*
 * Implements the UI driver. Selector text becomes a list of Conditions; windows are matched
 * against them through EnumWindows and EnumChildWindows; control state is read with time-limited
 * messages; and the driver acts on windows by posting or sending messages. Parsing is two-level:
 * the text is split at unescaped ">" with the escapes kept, then each step is split at "," with
 * the escapes removed, so "\," survives until the field level. FindAll narrows step by step, and
 * every Wait function polls every kPollMs until a GetTickCount64 deadline.
 */
#include "tests/support/ui_driver.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

namespace pl::test::ui {
namespace {

// Sleep between polls in every wait loop of this file.
constexpr DWORD kPollMs = 25;
// Upper bound for WaitDlgItem, which uses no caller time-out.
constexpr DWORD kControlWaitMs = 5000;
// Limit for each SendMessageTimeout that reads text or check state, so a hung target delays a read
// by at most this long.
constexpr DWORD kTextTimeoutMs = 2000;

// Base 0 lets wcstoll accept "0x1A2B" as hex, a leading 0 as octal, and otherwise decimal. The
// whole string must be consumed, so "12a" and "" both fail.
bool ParseNumber(const std::wstring& text, long long* value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    long long v = std::wcstoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != L'\0') return false;
    *value = v;
    return true;
}

// Splits at `separator`, honouring "\" escapes; trims blanks around each part.
std::vector<std::wstring> SplitEscaped(const std::wstring& text, wchar_t separator) {
    // Starts with one empty part, so separators always produce parts: "a,,b" gives "a", "", "b".
    std::vector<std::wstring> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has no character to escape and is kept literally.
        if (text[i] == L'\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    // Trimming runs after unescaping, so an escaped blank at either edge of a part is trimmed as
    // well.
    for (auto& part : parts) {
        size_t first = part.find_first_not_of(L" \t");
        size_t last = part.find_last_not_of(L" \t");
        // An all-blank part becomes empty, which ParseStep then skips.
        part = first == std::wstring::npos ? std::wstring() : part.substr(first, last - first + 1);
    }
    return parts;
}

// Splits at unescaped `separator` but keeps the escapes for the next level.
std::vector<std::wstring> SplitKeepEscapes(const std::wstring& text, wchar_t separator) {
    // The backslash is kept so that SplitEscaped still treats "\," as escaped: "a\>b,c\,d" stays
    // one step and then yields the fields "a>b" and "c,d".
    std::vector<std::wstring> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            parts.back() += text[i];
            parts.back() += text[++i];
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// Bare words are tested in order: first the keywords, then a number as a handle, else a class. A
// class literally named "visible" or "12" therefore needs "class=".
std::optional<Condition> ParseStep(const std::wstring& step, std::wstring* error) {
    Condition c;
    for (const auto& field : SplitEscaped(step, L',')) {
        if (field.empty()) continue;
        size_t eq = field.find(L'=');
        std::wstring key = eq == std::wstring::npos ? field : field.substr(0, eq);
        std::wstring value = eq == std::wstring::npos ? L"" : field.substr(eq + 1);
        long long number = 0;
        if (eq == std::wstring::npos) {
            if (key == L"visible") c.visible = true;
            else if (key == L"hidden") c.visible = false;
            else if (key == L"enabled") c.enabledOnly = true;
            else if (ParseNumber(key, &number)) c.handle = reinterpret_cast<HWND>(static_cast<intptr_t>(number));
            else c.cls = key;
            continue;
        }
        if (key == L"class") {
            c.cls = value;
        } else if (key == L"caption") {
            c.caption = value;
        } else if (key == L"caption~") {
            c.captionPart = value;
        } else if ((key == L"id" || key == L"pid" || key == L"has" || key == L"not") && ParseNumber(value, &number)) {
            if (key == L"id") c.id = static_cast<int>(number);
            else if (key == L"pid") c.pid = static_cast<DWORD>(number);
            else if (key == L"has") c.hasChild.push_back(static_cast<int>(number));
            else c.lacksChild.push_back(static_cast<int>(number));
        } else {
            // The first bad field aborts the whole step, and the selector with it.
            if (error) *error = L"cannot read condition \"" + field + L"\"";
            return std::nullopt;
        }
    }
    return c;
}

// Cheap style and id checks run first; the text test comes last because TextOf sends messages that
// may block for up to kTextTimeoutMs.
bool Matches(HWND window, const Condition& c) {
    if (c.handle != nullptr && window != c.handle) return false;
    if (!c.cls.empty() && ClassOf(window) != c.cls) return false;
    if (c.pid != 0) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != c.pid) return false;
    }
    if (c.id && GetDlgCtrlID(window) != *c.id) return false;
    // Tests the window's own WS_VISIBLE bit rather than IsWindowVisible, so a child of a hidden
    // parent still counts as visible.
    if (c.visible && ((GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0) != *c.visible) return false;
    if (c.enabledOnly && !IsWindowEnabled(window)) return false;
    // GetDlgItem looks only at direct children, so deeper controls do not satisfy has or not.
    for (int id : c.hasChild)
        if (GetDlgItem(window, id) == nullptr) return false;
    for (int id : c.lacksChild)
        if (GetDlgItem(window, id) != nullptr) return false;
    if (c.caption || c.captionPart) {
        std::wstring text = TextOf(window);
        if (c.caption && text != *c.caption) return false;
        if (c.captionPart && text.find(*c.captionPart) == std::wstring::npos) return false;
    }
    return true;
}

// Carries the condition and the result vector through the single LPARAM of the enumeration
// callback.
struct EnumState {
    const Condition* condition;
    std::vector<HWND>* found;
};

BOOL CALLBACK CollectMatching(HWND window, LPARAM param) {
    auto* state = reinterpret_cast<EnumState*>(param);
    if (Matches(window, *state->condition)) state->found->push_back(window);
    // Returning TRUE keeps the enumeration going, so every match is collected, not only the first.
    return TRUE;
}

BOOL CALLBACK CollectAll(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

void PostKey(HWND window, UINT key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    // Repeat count 1, with bits 30 and 31 set as for a real key release.
    PostMessageW(window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

}  // namespace

// Each ">" step becomes one Condition in order; any step that fails to parse discards the whole
// selector.
std::optional<Selector> Selector::Parse(const std::wstring& text, std::wstring* error) {
    Selector selector;
    for (const auto& step : SplitKeepEscapes(text, L'>')) {
        auto condition = ParseStep(step, error);
        if (!condition) return std::nullopt;
        selector.steps.push_back(*condition);
    }
    if (selector.steps.empty()) {
        if (error) *error = L"empty selector";
        return std::nullopt;
    }
    return selector;
}

std::vector<HWND> FindAll(const Selector& selector) {
    std::vector<HWND> current;
    for (size_t i = 0; i < selector.steps.size(); ++i) {
        const Condition& c = selector.steps[i];
        std::vector<HWND> next;
        EnumState state{&c, &next};
        // The first step searches top-level windows; each later step searches all descendants of
        // every window the previous step found.
        if (i == 0) {
            // A handle given directly need not be top-level.
            if (c.handle != nullptr) {
                // IsWindow rejects a stale handle, and bypassing EnumWindows lets a child window
                // be named directly.
                if (IsWindow(c.handle) && Matches(c.handle, c)) next.push_back(c.handle);
            } else {
                EnumWindows(CollectMatching, reinterpret_cast<LPARAM>(&state));
            }
        } else {
            for (HWND parent : current) EnumChildWindows(parent, CollectMatching, reinterpret_cast<LPARAM>(&state));
        }
        current.swap(next);
        // Once a step finds nothing, later steps cannot match, so the search stops early.
        if (current.empty()) break;
    }
    return current;
}

std::vector<HWND> FindAll(const std::wstring& selector) {
    auto parsed = Selector::Parse(selector);
    // A selector that does not parse yields an empty list, which looks the same as no match.
    return parsed ? FindAll(*parsed) : std::vector<HWND>{};
}

HWND Find(const std::wstring& selector) {
    auto all = FindAll(selector);
    return all.empty() ? nullptr : all.front();
}

HWND WaitFor(const std::wstring& selector, DWORD timeoutMs) {
    // The selector is parsed once, outside the loop; an unparseable selector returns nullptr at
    // once without waiting.
    auto parsed = Selector::Parse(selector);
    if (!parsed) return nullptr;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        auto all = FindAll(*parsed);
        if (!all.empty()) return all.front();
        // The deadline is checked after each search, so even a time-out of 0 searches once.
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(kPollMs);
    }
}

bool WaitGone(const std::wstring& selector, DWORD timeoutMs) {
    auto parsed = Selector::Parse(selector);
    // An unparseable selector reports false rather than "gone".
    if (!parsed) return false;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (FindAll(*parsed).empty()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

bool WaitGone(HWND window, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (!IsWindow(window)) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256];
    // GetClassNameW returns 0 on failure, which gives an empty string.
    int n = GetClassNameW(window, name, 256);
    return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG returns at once for a window the system considers hung, instead of waiting
    // out the time-out.
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &length)) {
        // A busy window still has the text the system keeps for it.
        wchar_t buffer[1024];
        // InternalGetWindowText reads without sending a message; the text is cut at 1023
        // characters.
        int n = InternalGetWindowText(window, buffer, 1024);
        return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    // WM_GETTEXT counts the terminator in its buffer size, hence length + 1.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             kTextTimeoutMs, &got))
        return {};
    // Drops the terminator slot and keeps no more than the length first reported, even if the text
    // grew in between.
    text.resize(got <= length ? got : length);
    return text;
}

Control Describe(HWND control) {
    Control c;
    c.hwnd = control;
    c.id = GetDlgCtrlID(control);
    c.cls = ClassOf(control);
    c.text = TextOf(control);
    LONG style = GetWindowLongW(control, GWL_STYLE);
    c.visible = (style & WS_VISIBLE) != 0;
    c.enabled = IsWindowEnabled(control) != FALSE;
    // Class names compare without case, so "BUTTON" also qualifies.
    if (_wcsicmp(c.cls.c_str(), L"Button") == 0) {
        LONG kind = style & BS_TYPEMASK;
        // Only check-box and radio styles are asked for BM_GETCHECK; push buttons keep checked =
        // -1.
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE ||
            kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
            DWORD_PTR state = 0;
            if (SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kTextTimeoutMs, &state))
                c.checked = static_cast<int>(state);
        }
    }
    return c;
}

std::vector<Control> Controls(HWND window) {
    std::vector<HWND> children;
    // CollectAll applies no filter, and EnumChildWindows recurses into grandchildren.
    EnumChildWindows(window, CollectAll, reinterpret_cast<LPARAM>(&children));
    std::vector<Control> controls;
    controls.reserve(children.size());
    for (HWND child : children) controls.push_back(Describe(child));
    return controls;
}

std::optional<Control> ControlOf(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    if (control == nullptr) return std::nullopt;
    return Describe(control);
}

std::wstring Text(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    return control != nullptr ? TextOf(control) : std::wstring();
}

bool Visible(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    return control != nullptr && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool Enabled(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    return control != nullptr && IsWindowEnabled(control);
}

bool WaitText(HWND window, int id, const std::wstring& text, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (Text(window, id) == text) return true;
        // Gives up early once the window is destroyed, instead of polling until the deadline.
        if (GetTickCount64() >= deadline || !IsWindow(window)) return false;
        Sleep(kPollMs);
    }
}

namespace {
// A dialog found by one of its controls may still be creating the others, which all exist once it
// shows: until then wait for this one.
HWND WaitDlgItem(HWND window, int id) {
    ULONGLONG deadline = GetTickCount64() + kControlWaitMs;
    for (;;) {
        const bool shown = IsWindowVisible(window) != FALSE;
        HWND control = GetDlgItem(window, id);
        // Returns as soon as the control exists, the dialog shows, the dialog is gone or time runs
        // out. A shown dialog without the control gives nullptr at once.
        if (control != nullptr || shown || !IsWindow(window) || GetTickCount64() >= deadline) return control;
        Sleep(kPollMs);
    }
}
}  // namespace

bool Click(HWND window, int id) {
    HWND control = WaitDlgItem(window, id);
    if (control == nullptr) return false;
    // Posting keeps the caller free if the handler enters a modal loop; lParam carries the control
    // handle, as for a real button notification.
    return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control)) != FALSE;
}

bool BmClick(HWND window, int id) {
    HWND control = WaitDlgItem(window, id);
    if (control == nullptr) return false;
    DWORD_PTR ignored = 0;
    // Sent with a 10 s limit because this call waits for the whole click handler to return.
    return SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored) != 0;
}

// Notification code 0 and no control handle make this the menu form of WM_COMMAND.
bool Command(HWND window, int id) { return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0) != FALSE; }

bool Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return PostMessageW(window, message, wparam, lparam) != FALSE;
}

std::optional<LRESULT> Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeoutMs) {
    DWORD_PTR result = 0;
    // SMTO_NORMAL waits the full time-out even for a hung window; nullopt covers both the time-out
    // and a failed send.
    if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, timeoutMs, &result)) return std::nullopt;
    return static_cast<LRESULT>(result);
}

bool PostTrayNotification(HWND owner, UINT callbackMessage, UINT notification, UINT iconId) {
    // The low word of lParam holds the notification and the high word the icon id, which also goes
    // in wParam.
    return PostMessageW(owner, callbackMessage, iconId, MAKELPARAM(notification, iconId)) != FALSE;
}

bool HasTrayIcon(HWND owner, UINT iconId) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = iconId;
    data.uFlags = 0;  // a modify that changes nothing succeeds exactly when the icon exists
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// "#32768" is the system class of popup menus; FindWindowW returns the first one of any process.
HWND OpenPopupMenu() { return FindWindowW(L"#32768", nullptr); }

bool PickPopupItem(int index, DWORD timeoutMs) {
    HWND menu = nullptr;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // The menu window may exist before it is shown; keys are only posted once it is visible.
    while ((menu = OpenPopupMenu()) == nullptr || !IsWindowVisible(menu)) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
    // The menu's modal loop reads the keyboard messages of its thread, whichever window they name.
    PostKey(menu, VK_HOME);
    // VK_HOME first puts the selection on item 0, so index VK_DOWN presses land on the wanted
    // item. The menu's keyboard navigation skips separators.
    for (int i = 0; i < index; ++i) PostKey(menu, VK_DOWN);
    PostKey(menu, VK_RETURN);
    // A second full time-out applies here, so the whole call may take up to twice timeoutMs.
    return WaitGone(menu, timeoutMs);
}

bool ClosePopupMenu(DWORD timeoutMs) {
    HWND menu = OpenPopupMenu();
    // With no menu open there is nothing to close, which counts as success.
    if (menu == nullptr) return true;
    PostKey(menu, VK_ESCAPE);
    return WaitGone(menu, timeoutMs);
}

std::wstring HandleText(HWND window) {
    wchar_t text[32];
    // %08llX pads to at least 8 hex digits, so 0x2A prints as "0x0000002A"; larger 64-bit handles
    // print longer.
    swprintf(text, 32, L"0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // Two passes: the first call only measures, the second fills. Explicit lengths keep the
    // terminator out of the result.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The same two-pass conversion as Utf8, in the other direction.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace pl::test::ui
