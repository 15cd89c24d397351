// The monitor's hidden window. WndProc only unpacks messages; each handler below does one job.
#include <windows.h>
#include <wtsapi32.h>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc/messages.h"
#include "monitor/monitor.h"
#include "monitor/power_classes.h"
#include "platform/platform.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

// Log tag for this file's PL_LOG calls.
constexpr wchar_t fn[] = L"WndProc";

// The pointer is stored at WM_CREATE and cleared at WM_NCDESTROY, so this returns null before and
// after those messages.
[[nodiscard]] MonitorState* StateOf(HWND window) {
    return reinterpret_cast<MonitorState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Listens on pipe 3 unless it already does; start-up goes on whatever the outcome.
void StartPipeServer(MonitorState& state) {
    // The pipe object is made once and reused across console reconnects. The window is set again
    // each time before listening.
    if (!state.pipe3) state.pipe3 = std::make_unique<CPipeToSch>();
    state.pipe3->SetWindow(state.window);
    state.pipe3->WaitForListen();
}

void ClosePipeServer(MonitorState& state) {
    if (state.pipe3) state.pipe3->Close();
}

// The state arrives as the CreateWindow parameter, and null aborts creation with -1. It is stored
// before recovery runs, so messages sent to the window during recovery find it.
LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    auto* state = static_cast<MonitorState*>(create->lpCreateParams);
    if (state == nullptr) return -1;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    state->window = window;

    RecoverInterruptedRefresh(*state);
    CheckLastRefresh(*state);
    StartPipeServer(*state);
    state->taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    // The result is kept so OnDestroy unregisters only what was registered.
    state->sessionNotification = platform::WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
    StartEngineWatch(*state);
    return 0;
}

void OnDestroy(MonitorState& state) {
    // Skipped on XP, where OnQueryEndSession never creates a block reason.
    if (!IsWindowsXP()) user32::ShutdownBlockReasonDestroy(state.window);
    if (state.sessionNotification) platform::WTSUnRegisterSessionNotification(state.window);
    state.sessionNotification = false;
    RemoveNotifyIcon(state);
    StopEngineWatch(state);
    ClosePipeServer(state);
    if (state.warningDialog != nullptr && ::IsWindow(state.warningDialog)) ::DestroyWindow(state.warningDialog);
    state.warningDialog = nullptr;
    ::PostQuitMessage(0);
}

// BeginPaint validates the update region; without it WM_PAINT would keep arriving.
void OnPaint(HWND window) {
    PAINTSTRUCT paint{};
    ::BeginPaint(window, &paint);
    ::EndPaint(window, &paint);
}

// Only a shutdown or restart while an engine refreshes for another user is held up: that user's
// battery would be left in refresh mode.
LRESULT OnQueryEndSession(MonitorState& state, LPARAM lParam) {
    // Ending is allowed when no other user holds the refresh pipe, on logoff, and on XP. Otherwise
    // a block reason is set and the end is refused.
    if (QueryPipeUser(kPipeToRefName) != kPipeUserOther || (lParam & ENDSESSION_LOGOFF) != 0 || IsWindowsXP()) {
        return TRUE;
    }
    wchar_t reason[256]{};
    ::LoadStringW(state.instance, IDS_SHUTDOWN_REASON, reason, 256);
    user32::ShutdownBlockReasonCreate(state.window, reason);
    return FALSE;
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    default: break;
    }
    return FALSE;
}

LRESULT OnCommand(MonitorState& state, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case IDM_ABOUT: {
        // The key watch lives exactly as long as the modal DialogBoxW loop.
        ModalLoopKeyWatch keyWatch(state);
        ::DialogBoxW(state.instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), state.window, AboutProc);
        return 0;
    }
    case IDM_EXIT:
        // "Exit" in the tray menu only hides the icon: the monitor stays resident.
        RemoveNotifyIcon(state);
        return 0;
    case IDM_OPEN_MAIN:
        LaunchMainWindow(state.instance, 0);
        RemoveNotifyIcon(state);
        return 0;
    case IDM_HELP: OpenHelp(); return 0;
    default: return ::DefWindowProcW(state.window, WM_COMMAND, wParam, lParam);
    }
}

// Every timer is killed first, so each fires once; only the routine check is re-armed here.
void OnTimer(MonitorState& state, UINT_PTR timer) {
    ::KillTimer(state.window, timer);
    if (timer == kTimerRoutineCheck) {
        RunRoutineCheck(state);
        if (!SetRoutineCheckTimer(state.window)) PL_LOG(fn, L"Fail to SetRoutineCheckTimer.");
    } else if (timer == kTimerEngineLookup) {
        OnEngineLookupTimer(state);
    } else if (timer == kTimerModalKeyWatch) {
        OnModalKeyWatchTimer(state);
    }
}

void OnSessionChange(MonitorState& state, WPARAM event) {
    // On console connect the pipe listens again and the last refresh is checked. On disconnect the
    // pipe is closed.
    if (event == WTS_CONSOLE_CONNECT) {
        StartPipeServer(state);
        CheckLastRefresh(state);
    } else if (event == WTS_CONSOLE_DISCONNECT) {
        ClosePipeServer(state);
    }
}

// Writes the time that GiveLongTimeReminder's 7-day test reads.
void StampBalloon() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    if (FAILED(SetRegBalloon(&now))) PL_LOG(fn, L"Fail to SetRegBalloon().");
}

void OpenMainFromTray(MonitorState& state) {
    LaunchMainWindow(state.instance, 0);
    RemoveNotifyIcon(state);
}

// A balloon click stamps the time and also opens the main program, removing the icon.
void OnTrayIcon(MonitorState& state, LPARAM event) {
    switch (LOWORD(event)) {
    case WM_LBUTTONDBLCLK: OpenMainFromTray(state); break;
    case WM_RBUTTONUP: ShowTrayMenu(state); break;
    case NIN_BALLOONTIMEOUT: StampBalloon(); break;
    case NIN_BALLOONUSERCLICK:
        StampBalloon();
        OpenMainFromTray(state);
        break;
    default: break;
    }
}

// Caution balloons are never stamped, so they do not delay the long-time balloon.
void OnTrayCaution(MonitorState& state, LPARAM event) {
    switch (LOWORD(event)) {
    case WM_LBUTTONDBLCLK:
    case NIN_BALLOONUSERCLICK: OpenMainFromTray(state); break;
    case WM_RBUTTONUP: ShowTrayMenu(state); break;
    default: break;
    }
}

}  // namespace

MonitorState::MonitorState() = default;
MonitorState::~MonitorState() = default;

bool ModuleDirectory(wchar_t (&directory)[MAX_PATH]) {
    const DWORD length = ::GetModuleFileNameW(nullptr, directory, MAX_PATH);
    // A length of MAX_PATH means the name was truncated. On any failure the result is emptied.
    if (length == 0 || length >= MAX_PATH) {
        directory[0] = L'\0';
        return false;
    }
    wchar_t* slash = wcsrchr(directory, L'\\');
    if (slash == nullptr) {
        directory[0] = L'\0';
        return false;
    }
    // Cuts after the last backslash, keeping it: "C:\dir\plSched.exe" becomes "C:\dir\".
    slash[1] = L'\0';
    return true;
}

BOOL SetRoutineCheckTimer(HWND window) {
    static constexpr wchar_t timerFn[] = L"SetRoutineCheckTimer";
    if (window == nullptr) {
        PL_LOG_NULL(timerFn, L"hWnd");
        return FALSE;
    }
    const DWORD interval = GetRegRoutineCheckInterval();
    // Up to 10 immediate attempts, with no delay between them.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::SetTimer(window, kTimerRoutineCheck, interval, nullptr) != 0) return TRUE;
        PL_LOG(timerFn, L"Fail to SetTimer(). Retry Count: %d.", attempt);
    }
    return FALSE;
}

ATOM RegisterMonitorClass(HINSTANCE instance, const wchar_t* className) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_PLSCHED));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = className;
    wc.hIconSm = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
    return ::RegisterClassExW(&wc);
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CREATE is handled before StateOf because the user data is not set yet. Earlier messages
    // find no state and go to DefWindowProc.
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    MonitorState* state = StateOf(window);
    if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY: OnDestroy(*state); return 0;
    case WM_NCDESTROY:
        // Clearing the user data sends any later message for this handle to DefWindowProc.
        state->window = nullptr;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_PAINT: OnPaint(window); return 0;
    case WM_QUERYENDSESSION: return OnQueryEndSession(*state, lParam);
    case WM_COMMAND: return OnCommand(*state, wParam, lParam);
    case WM_TIMER: OnTimer(*state, wParam); return 0;
    case WM_POWERBROADCAST:
        // Resuming from sleep runs the full battery check.
        if (wParam == PBT_APMRESUMESUSPEND) (void)StartDaySetting(*state);
        return 0;
    case WM_WTSSESSION_CHANGE: OnSessionChange(*state, wParam); return 0;
    case WM_USER_TRAYICON: OnTrayIcon(*state, lParam); return 0;
    case WM_USER_TRAYCAUTION: OnTrayCaution(*state, lParam); return 0;
    case WM_USER_RUNMAINDLG:
        RemoveNotifyIcon(*state);
        LaunchMainWindow(state->instance, static_cast<DWORD>(wParam));
        return 0;
    case WM_USER_RESETCHARGEMODE: ResetChargeMode(*state); return 0;
    case WM_USER_REFRESHKEYCHANGED: OnRefreshKeyChanged(*state); return 0;
    case WM_USER_ENGINEENDED: OnEngineEnded(*state); return 0;
    default:
        // `taskbarCreated` stays 0 when registration failed, and the nonzero test keeps that 0
        // from matching.
        if (message == state->taskbarCreated && message != 0) {
            // The explorer restarted: the check re-creates any icon that is due.
            (void)StartDaySetting(*state);
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace pl
