// plUi: drives the windows of other programs from a script. See tests/support/README.md.
#include "tests/support/ui_driver.h"

#include <shellapi.h>
#include <wtsapi32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace ui = pl::test::ui;

namespace {

// Every wait in the tool uses this unless --timeout replaces it: the selector wait in Target, and
// the waits in gone, send and both popup forms.
constexpr DWORD kDefaultTimeoutMs = 15000;

// A console handle gets UTF-16 directly. When the handle is a pipe or a file, GetConsoleMode fails
// and the text is written as UTF-8 bytes, so a program reading the output sees UTF-8 and not raw
// UTF-16.
void Write(HANDLE stream, const std::wstring& text) {
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(stream, &mode)) {
        WriteConsoleW(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        std::string bytes = ui::Utf8(text);
        WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}
void Out(const std::wstring& line) { Write(GetStdHandle(STD_OUTPUT_HANDLE), line + L"\n"); }
// Returns the code it is given, so callers can write return Fail(...). The commands use 2 for
// usage and parse errors and 1 for a window that is missing or an action that failed.
int Fail(const std::wstring& line, int code = 1) {
    Write(GetStdHandle(STD_ERROR_HANDLE), L"plUi: " + line + L"\n");
    return code;
}

// Printed on standard output for --help, and on standard error through Fail when the command or an
// argument is missing.
constexpr wchar_t kUsage[] =
    L"usage: plUi [--timeout MS] COMMAND ...\n"
    L"  windows [SELECTOR]                 top-level windows: handle pid class visible caption\n"
    L"  find SELECTOR                      handles of the windows that match now\n"
    L"  wait SELECTOR                      wait until one matches; its handle\n"
    L"  gone SELECTOR                      wait until none matches\n"
    L"  controls SELECTOR                  child controls: handle id class visible enabled checked text\n"
    L"  text SELECTOR [ID]                 text of the window, or of its control ID\n"
    L"  wait-text SELECTOR ID TEXT         wait until control ID shows TEXT\n"
    L"  click SELECTOR ID                  post BN_CLICKED for button ID\n"
    L"  bmclick SELECTOR ID                send BM_CLICK to button ID (no modal loop may follow)\n"
    L"  command SELECTOR ID                post WM_COMMAND ID (menu or accelerator command)\n"
    L"  post SELECTOR MSG [WPARAM [LPARAM]]\n"
    L"  send SELECTOR MSG [WPARAM [LPARAM]]  prints the result\n"
    L"  tray SELECTOR CALLBACK NOTIFICATION [ICONID]  play the shell's tray callback\n"
    L"  has-tray SELECTOR [ICONID]         exit 0 when the window has that tray icon\n"
    L"  popup INDEX | popup close          choose item INDEX of the open popup menu, or close it\n"
    L"  rect SELECTOR                      the window's screen rectangle as WIDTHxHEIGHT+X+Y (for screenshots)\n"
    L"SELECTOR: steps joined by '>', each 'class=..,caption=..,caption~=..,id=N,pid=N,has=ID,not=ID,visible,hidden'\n"
    L"          or a handle 0x...; the first step matches top-level windows, the next ones descendants.\n"
    L"MSG, NOTIFICATION: a number or WM_CLOSE WM_COMMAND WM_CONTEXTMENU WM_MOUSEMOVE WM_LBUTTONDBLCLK\n"
    L"          WM_RBUTTONUP WM_QUERYENDSESSION WM_ENDSESSION WM_WTSSESSION_CHANGE WM_POWERBROADCAST\n"
    L"          NIN_SELECT NIN_BALLOONSHOW NIN_BALLOONHIDE NIN_BALLOONTIMEOUT NIN_BALLOONUSERCLICK\n";

// Lets message arguments be given by name. Number looks a name up here before it tries to read
// digits.
struct NamedMessage {
    const wchar_t* name;
    UINT value;
};
constexpr NamedMessage kMessages[] = {
    {L"WM_CLOSE", WM_CLOSE},
    {L"WM_COMMAND", WM_COMMAND},
    {L"WM_CONTEXTMENU", WM_CONTEXTMENU},
    {L"WM_MOUSEMOVE", WM_MOUSEMOVE},
    {L"WM_LBUTTONDBLCLK", WM_LBUTTONDBLCLK},
    {L"WM_LBUTTONUP", WM_LBUTTONUP},
    {L"WM_RBUTTONUP", WM_RBUTTONUP},
    {L"WM_QUERYENDSESSION", WM_QUERYENDSESSION},
    {L"WM_ENDSESSION", WM_ENDSESSION},
    {L"WM_WTSSESSION_CHANGE", WM_WTSSESSION_CHANGE},
    {L"WM_POWERBROADCAST", WM_POWERBROADCAST},
    {L"NIN_SELECT", NIN_SELECT},
    {L"NIN_BALLOONSHOW", NIN_BALLOONSHOW},
    {L"NIN_BALLOONHIDE", NIN_BALLOONHIDE},
    {L"NIN_BALLOONTIMEOUT", NIN_BALLOONTIMEOUT},
    {L"NIN_BALLOONUSERCLICK", NIN_BALLOONUSERCLICK},
};

// Names are matched exactly, so case matters. Otherwise wcstoll with base 0 reads decimal, 0x hex
// or leading-zero octal: "0x402" gives 1026 and "010" gives 8. The whole text must be consumed, so
// "12ab" fails.
bool Number(const std::wstring& text, long long* value) {
    for (const auto& m : kMessages) {
        if (text == m.name) {
            *value = m.value;
            return true;
        }
    }
    // An empty string has to be refused here. wcstoll would read no digits, leave end on the
    // terminator and report success with 0.
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    *value = std::wcstoll(text.c_str(), &end, 0);
    return end != nullptr && *end == L'\0';
}

// Keeps each window or control on one output line. Tabs separate the fields and newlines end the
// records, so these characters in a caption would otherwise split or shift the columns.
std::wstring Escaped(const std::wstring& text) {
    std::wstring out;
    for (wchar_t ch : text) {
        if (ch == L'\r') out += L"\\r";
        else if (ch == L'\n') out += L"\\n";
        else if (ch == L'\t') out += L"\\t";
        else out += ch;
    }
    return out;
}

// Holds the command words with --timeout already removed: args_[0] is the command and the later
// entries are its positional arguments.
class Tool {
public:
    Tool(std::vector<std::wstring> args, DWORD timeoutMs) : args_(std::move(args)), timeoutMs_(timeoutMs) {}

    int Run() {
        if (args_.empty()) return Fail(kUsage, 2);
        const std::wstring& command = args_[0];
        if (command == L"windows") return Windows();
        if (command == L"find") return FindNow();
        if (command == L"wait") return Wait();
        if (command == L"gone") return Gone();
        if (command == L"controls") return ListControls();
        if (command == L"text") return ShowText();
        if (command == L"wait-text") return WaitText();
        if (command == L"click" || command == L"bmclick" || command == L"command") return Press(command);
        if (command == L"post" || command == L"send") return Message(command == L"send");
        if (command == L"tray") return Tray();
        if (command == L"has-tray") return HasTray();
        if (command == L"popup") return Popup();
        if (command == L"rect") return Rect();
        return Fail(L"unknown command \"" + command + L"\"\n" + kUsage, 2);
    }

private:
    // Counts the arguments after the command. For {"click", SELECTOR, "1002"}, Need(2) is true
    // because the size 3 is at least 3.
    bool Need(size_t count) const { return args_.size() >= count + 1; }

    // The window the selector names now, waiting up to the time-out for it to appear.
    HWND Target(const std::wstring& selector) {
        std::wstring error;
        // Parsing first makes a malformed selector exit 2 at once instead of waiting out the whole
        // time-out. This method cannot return an exit code, so the code goes into code_, and each
        // caller returns code_ when it gets nullptr.
        if (!ui::Selector::Parse(selector, &error)) {
            code_ = Fail(error, 2);
            return nullptr;
        }
        HWND window = ui::WaitFor(selector, timeoutMs_);
        // A valid selector that matches nothing within the time-out exits 1.
        if (window == nullptr) code_ = Fail(L"no window matches \"" + selector + L"\"");
        return window;
    }

    // index counts from the command word, as in Need. On failure the message goes to standard
    // error, and the caller returns 2 itself.
    bool Int(size_t index, long long* value, const wchar_t* what) {
        if (Need(index) && Number(args_[index], value)) return true;
        Fail(std::wstring(L"missing or bad ") + what, 2);
        return false;
    }

    void PrintWindow(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // Reads the window's own WS_VISIBLE bit, not the visibility of its parents.
        bool visible = (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
        // Columns: handle, process id, class, visible or hidden, escaped caption.
        Out(ui::HandleText(window) + L"\t" + std::to_wstring(pid) + L"\t" + ui::ClassOf(window) + L"\t" +
            (visible ? L"visible" : L"hidden") + L"\t" + Escaped(ui::TextOf(window)));
    }

    int Windows() {
        // Without a selector, only visible top-level windows are listed. The command exits 0 even
        // when nothing matches.
        std::wstring selector = Need(1) ? args_[1] : L"visible";
        auto found = ui::FindAll(selector);
        for (HWND w : found) PrintWindow(w);
        return 0;
    }

    int FindNow() {
        if (!Need(1)) return Fail(kUsage, 2);
        // Checks once, with no waiting. Exit 1 on no match lets a script test for a window without
        // a time-out.
        auto found = ui::FindAll(args_[1]);
        for (HWND w : found) Out(ui::HandleText(w));
        return found.empty() ? 1 : 0;
    }

    int Wait() {
        if (!Need(1)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        if (window == nullptr) return code_;
        Out(ui::HandleText(window));
        return 0;
    }

    int Gone() {
        if (!Need(1)) return Fail(kUsage, 2);
        // Returns as soon as nothing matches, so a window that never existed also gives 0.
        if (ui::WaitGone(args_[1], timeoutMs_)) return 0;
        return Fail(L"still there: \"" + args_[1] + L"\"");
    }

    int ListControls() {
        if (!Need(1)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        if (window == nullptr) return code_;
        for (const auto& c : ui::Controls(window)) {
            // A negative checked value marks a control with no check state, which is printed as
            // "-".
            std::wstring checked = c.checked < 0 ? L"-" : c.checked == BST_CHECKED ? L"checked" : L"unchecked";
            // Same tab layout as PrintWindow, with the control id, the enabled state and the check
            // state added.
            Out(ui::HandleText(c.hwnd) + L"\t" + std::to_wstring(c.id) + L"\t" + c.cls + L"\t" +
                (c.visible ? L"visible" : L"hidden") + L"\t" + (c.enabled ? L"enabled" : L"disabled") + L"\t" +
                checked + L"\t" + Escaped(c.text));
        }
        return 0;
    }

    int ShowText() {
        if (!Need(1)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        if (window == nullptr) return code_;
        if (!Need(2)) {
            // The window's own text is written unescaped, unlike in the listings, so a multi-line
            // text spans several output lines.
            Out(ui::TextOf(window));
            return 0;
        }
        long long id = 0;
        if (!Int(2, &id, L"control id")) return 2;
        // The id is read as long long and narrowed to int. An id with no control under the window
        // exits 1.
        auto control = ui::ControlOf(window, static_cast<int>(id));
        if (!control) return Fail(L"no control " + args_[2]);
        Out(control->text);
        return 0;
    }

    int WaitText() {
        if (!Need(3)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        long long id = 0;
        // The window is looked up before the id is checked, so a bad id is reported only after the
        // selector wait.
        if (window == nullptr) return code_;
        if (!Int(2, &id, L"control id")) return 2;
        if (ui::WaitText(window, static_cast<int>(id), args_[3], timeoutMs_)) return 0;
        // On time-out, prints what the control shows at that moment, read after the wait has
        // ended.
        return Fail(L"control " + args_[2] + L" shows \"" + ui::Text(window, static_cast<int>(id)) + L"\"");
    }

    int Press(const std::wstring& how) {
        if (!Need(2)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        long long id = 0;
        if (window == nullptr) return code_;
        if (!Int(2, &id, L"id")) return 2;
        // Run sends only "click", "bmclick" and "command" here, so the last branch serves
        // "command".
        bool done = how == L"click"     ? ui::Click(window, static_cast<int>(id))
                    : how == L"bmclick" ? ui::BmClick(window, static_cast<int>(id))
                                        : ui::Command(window, static_cast<int>(id));
        return done ? 0 : Fail(how + L" " + args_[2] + L" failed");
    }

    int Message(bool send) {
        if (!Need(2)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        long long message = 0, wparam = 0, lparam = 0;
        if (window == nullptr) return code_;
        if (!Int(2, &message, L"message")) return 2;
        // WPARAM and LPARAM are optional and stay 0 when left out. One that is given but cannot be
        // read still exits 2.
        if (Need(3) && !Int(3, &wparam, L"wparam")) return 2;
        if (Need(4) && !Int(4, &lparam, L"lparam")) return 2;
        if (!send) {
            // Posting returns without waiting for the window to handle the message.
            return ui::Post(window, static_cast<UINT>(message), static_cast<WPARAM>(wparam),
                            static_cast<LPARAM>(lparam))
                       ? 0
                       : Fail(L"post failed");
        }
        // Send waits up to the time-out for an answer. An empty result means no answer came in
        // that time. The LRESULT is printed as a signed decimal.
        auto result = ui::Send(window, static_cast<UINT>(message), static_cast<WPARAM>(wparam),
                               static_cast<LPARAM>(lparam), timeoutMs_);
        if (!result) return Fail(L"the window did not answer");
        Out(std::to_wstring(static_cast<long long>(*result)));
        return 0;
    }

    int Tray() {
        if (!Need(3)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        long long callback = 0, notification = 0, icon = 0;
        if (window == nullptr) return code_;
        // CALLBACK is the message the window registered for its tray icon, 0x402 for the sample
        // dialog. NOTIFICATION is the event it carries, such as WM_RBUTTONUP.
        if (!Int(2, &callback, L"callback message") || !Int(3, &notification, L"notification")) return 2;
        // ICONID defaults to 0.
        if (Need(4) && !Int(4, &icon, L"icon id")) return 2;
        return ui::PostTrayNotification(window, static_cast<UINT>(callback), static_cast<UINT>(notification),
                                        static_cast<UINT>(icon))
                   ? 0
                   : Fail(L"post failed");
    }

    int HasTray() {
        if (!Need(1)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        long long icon = 0;
        if (window == nullptr) return code_;
        if (Need(2) && !Int(2, &icon, L"icon id")) return 2;
        // A missing icon exits 1 without writing to standard error, so a script can use the result
        // as a plain yes or no.
        return ui::HasTrayIcon(window, static_cast<UINT>(icon)) ? 0 : 1;
    }

    int Popup() {
        if (!Need(1)) return Fail(kUsage, 2);
        // "close" is checked before the number parse, which would reject it. Neither form takes a
        // selector: both act on whatever popup menu is open.
        if (args_[1] == L"close") return ui::ClosePopupMenu(timeoutMs_) ? 0 : Fail(L"the menu stayed open");
        long long index = 0;
        if (!Int(1, &index, L"item index")) return 2;
        return ui::PickPopupItem(static_cast<int>(index), timeoutMs_) ? 0 : Fail(L"no popup menu, or it stayed open");
    }

    int Rect() {
        if (!Need(1)) return Fail(kUsage, 2);
        HWND window = Target(args_[1]);
        if (window == nullptr) return code_;
        RECT r{};
        if (!GetWindowRect(window, &r)) return Fail(L"no rectangle");
        // Each offset carries its own sign. For left -8, top 0, right 1928, bottom 1040 the line
        // is 1936x1040-8+0: std::to_wstring supplies the minus, and "+" is added only for values
        // of zero and up.
        Out(std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top) + (r.left < 0 ? L"" : L"+") +
            std::to_wstring(r.left) + (r.top < 0 ? L"" : L"+") + std::to_wstring(r.top));
        return 0;
    }

    std::vector<std::wstring> args_;
    // Shared by every waiting call the tool makes.
    DWORD timeoutMs_;
    int code_ = 1;  // exit code when Target() found nothing
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args;
    DWORD timeoutMs = kDefaultTimeoutMs;
    // Options are taken wherever they appear, so "wait --timeout 100 SEL" works like "--timeout
    // 100 wait SEL".
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        // A --timeout with no value after it is kept as an ordinary argument.
        if (arg == L"--timeout" && i + 1 < argc) {
            // Base 0, so the value may be decimal or 0x hex.
            timeoutMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 0));
        } else if (arg == L"--help" || arg == L"-h") {
            // --help or -h prints the usage on standard output and exits 0, whatever else was
            // given.
            Out(kUsage);
            return 0;
        } else {
            args.push_back(arg);
        }
    }
    return Tool(std::move(args), timeoutMs).Run();
}
