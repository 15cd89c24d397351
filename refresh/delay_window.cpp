// The /delay mode: a second task starts plRefresh this way shortly before a reserved refresh so
// that the machine does not fall asleep in between.
#include <windows.h>

#include <algorithm>

#include "common/settings.h"
#include "platform/platform.h"
#include "refresh/engine.h"
#include "refresh/startup.h"
#include "resources/refresh/resource.h"

namespace pl {
namespace {

constexpr UINT_PTR kDelayTimer = 1;

// Passed through CreateWindowW's lpCreateParams and read only during WM_CREATE, which
// CreateWindowW sends before it returns, so the stack object in CreateRefreshDelayWnd lives long
// enough.
struct DelayWindowState {
    const wchar_t* title = L"";
};

LRESULT OnDelayCreate(HWND window, const CREATESTRUCTW* create) {
    const auto* state = static_cast<const DelayWindowState*>(create->lpCreateParams);
    if (state != nullptr) ::SetWindowTextW(window, state->title);
    // Keeps the system awake until OnDelayDestroy replaces this request. The timer then ends the
    // window after GetRegSleepDelay minutes; for example, 5 minutes gives 300000 ms, and larger
    // values are clamped to USER_TIMER_MAXIMUM.
    platform::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    // Minutes to milliseconds without overflowing the timer's range.
    const ULONGLONG ms = static_cast<ULONGLONG>(GetRegSleepDelay()) * 60000ULL;
    ::SetTimer(window, kDelayTimer, static_cast<UINT>(std::min<ULONGLONG>(ms, USER_TIMER_MAXIMUM)), nullptr);
    return 0;
}

// One expiry is enough: the timer is killed, and destroying the window leads to WM_DESTROY.
void OnDelayTimer(HWND window) {
    ::KillTimer(window, kDelayTimer);
    ::DestroyWindow(window);
}

// Dropping ES_CONTINUOUS ends the keep-awake request taken at creation, then the message loop is
// told to quit.
void OnDelayDestroy() {
    platform::SetThreadExecutionState(ES_SYSTEM_REQUIRED);
    ::PostQuitMessage(0);
}

LRESULT CALLBACK DelayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: return OnDelayCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    case WM_TIMER: OnDelayTimer(window); return 0;
    case WM_DESTROY: OnDelayDestroy(); return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

// Returns false only when the window cannot be created. The registration result is not checked, so
// a class already registered does not stop creation. The hidden window lives until its timer
// fires.
bool CreateRefreshDelayWnd(HINSTANCE instance, const wchar_t* title) {
    RegisterEngineStyleClass(instance, kDelayWindowClass, DelayWndProc, nullptr);

    DelayWindowState state{title};
    HWND window = ::CreateWindowW(kDelayWindowClass, L"", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                  nullptr, nullptr, instance, &state);
    if (window == nullptr) return false;
    ::ShowWindow(window, SW_HIDE);
    return true;
}

}  // namespace pl
