/*
 * Drives one plMain process from outside through the UI driver, building each selector from a
 * window class, this process's id and per-screen control conditions. Screens are recognised only
 * by which control ids they hold or lack, and a screen counts only once it is visible. The waiting
 * methods poll their query every 25 ms until a deadline passes or the process stops running. Exit
 * clicks cancel on the main dialog when it can take a click, else posts WM_CLOSE to the frame,
 * then waits for the process to end.
 */
#include "tests/main/main_session.h"

#include "tests/refresh/engine_harness.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

// Registry path, trailing backslash included, that SkipReadMe passes to SetUserDword.
constexpr wchar_t kUserKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\";

// has= / not= conditions that pick one screen.
std::wstring ScreenCondition(ScreenKind kind) {
    // AbortConfirm has no control of its own, so it is the dialog with the message control that
    // lacks every control the other screens share with it; Complete needs two controls at once.
    switch (kind) {
    case ScreenKind::Main: return L"has=1004";
    case ScreenKind::ReadMe: return L"has=1019";
    case ScreenKind::Start: return L"has=1021";
    case ScreenKind::Progress: return L"has=1052";
    case ScreenKind::AbortConfirm: return L"has=1012,not=1013,not=1011,not=1021,not=1052";
    case ScreenKind::Complete: return L"has=1030,has=1011";
    case ScreenKind::Uncomplete: return L"has=1057";
    }
    return {};
}

// Walks up from the window through its parents, stopping at the desktop, and fails as soon as one
// of them lacks WS_VISIBLE.
bool AllVisible(HWND window) {
    for (HWND w = window; w != nullptr; w = GetAncestor(w, GA_PARENT)) {
        if (w == GetDesktopWindow()) break;
        if ((GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) == 0) return false;
    }
    return true;
}

}  // namespace

// Program takes the executable first and the arguments second, the reverse of this constructor's
// parameters.
MainProgram::MainProgram(const std::wstring& arguments, const std::wstring& exe) : process_(exe, arguments) {}

// Kill is called whether or not the process is still running.
MainProgram::~MainProgram() { process_.Kill(); }

HWND MainProgram::Frame(DWORD timeoutMs) {
    return ui::WaitFor(L"class=plMain,pid=" + std::to_wstring(Pid()), timeoutMs);
}

HWND MainProgram::ScreenNow(ScreenKind kind) {
    const std::wstring pid = std::to_wstring(Pid());
    // Visible: a dialog is found only once its creation (every control, WM_INITDIALOG) is over.
    const std::wstring condition = ScreenCondition(kind) + L",visible";
    // A top-level dialog of the process is tried first, then a dialog below one of the process's
    // windows, since a screen can be either.
    if (HWND w = ui::Find(L"class=#32770,pid=" + pid + L"," + condition)) return w;
    return ui::Find(L"pid=" + pid + L" > class=#32770," + condition);
}

HWND MainProgram::Screen(ScreenKind kind, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // The screen is looked for before the deadline is checked, so even a zero time-out makes
        // one attempt; once the process has ended no screen can appear, so the loop stops early.
        if (HWND w = ScreenNow(kind)) return w;
        if (GetTickCount64() >= deadline || !process_.Running()) return nullptr;
        Sleep(25);
    }
}

HWND MainProgram::MessageBox(const std::wstring& text, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    const std::wstring selector = L"class=#32770,visible,pid=" + std::to_wstring(Pid());
    for (;;) {
        // Every visible top-level dialog of the process is scanned, and a match on a substring of
        // any of its texts is enough.
        for (HWND w : ui::FindAll(selector)) {
            if (AllTexts(w).find(text) != std::wstring::npos) return w;
        }
        if (GetTickCount64() >= deadline || !process_.Running()) return nullptr;
        Sleep(25);
    }
}

// There is no visibility filter, so a hidden progress window, such as one stored in the tray, is
// found too.
HWND MainProgram::ProgressWindow() {
    return ui::Find(std::wstring(L"class=") + kProgressClass + L",pid=" + std::to_wstring(Pid()));
}

HWND MainProgram::ResultWindow() {
    return ui::Find(std::wstring(L"class=") + kResultClass + L",pid=" + std::to_wstring(Pid()));
}

bool MainProgram::Shown(ScreenKind kind) {
    HWND w = ScreenNow(kind);
    // ScreenNow only requires the dialog itself to be visible; this also requires every ancestor
    // up to the desktop to be visible.
    return w != nullptr && AllVisible(w);
}

bool MainProgram::Exit(DWORD timeoutMs) {
    if (!process_.Running()) return true;
    // The cancel click is tried only when the main dialog is present, shown with all its parents
    // and enabled. When no frame is found either, nothing is sent and the wait alone decides the
    // result.
    if (HWND main = ScreenNow(ScreenKind::Main); main != nullptr && AllVisible(main) && IsWindowEnabled(main)) {
        ui::Click(main, IDCANCEL);
    } else if (HWND frame = Frame(0)) {
        ui::Post(frame, WM_CLOSE, 0, 0);
    }
    return process_.WaitExit(timeoutMs);
}

// The window's own text comes first, then each control's text after a newline.
std::wstring AllTexts(HWND window) {
    std::wstring all = ui::TextOf(window);
    for (const auto& c : ui::Controls(window)) all += L"\n" + c.text;
    return all;
}

void SkipReadMe() { SetUserDword(kUserKey, L"ReadMeCheck", 1); }

}  // namespace pl::test
