// The frame: an invisible-looking window that hosts each screen fitted to its size and switches
// between screens. FrameWndProc only unpacks messages; each handler below does one job.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "main/app.h"
#include "main/message_box.h"
#include "power/user32_wrapper.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag passed to PL_LOG, and to FitWindowToDialog for its log lines.
constexpr wchar_t fn[] = L"WndProc";

// Null until OnCreate stores the app pointer in GWLP_USERDATA.
[[nodiscard]] MainApp* AppOf(HWND window) {
    return reinterpret_cast<MainApp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The first battery that reports a design capacity; an empty record when none does.
CBattery SelectBattery() {
    // The result of the enumeration is ignored; an empty list gives the empty record below.
    std::vector<CBattery> batteries;
    (void)CBattery::EnumBattery(batteries);
    for (const CBattery& battery : batteries)
        if (battery.BBIF.dwDCAP != 0) return battery;
    return CBattery();
}

// An unelevated plSched or second plMain must reach an elevated frame.
void AllowHandOverMessages() {
    // On XP, or for a process that is not elevated, no filter is changed.
    if (IsWindowsXP() || !::IsUserAnAdmin()) return;
    CUser32Wrapper user32;
    // Lets these two messages through to this elevated window from a lower-integrity sender.
    user32.ChangeWindowMessageFilter(WM_USER_SHOWREFRESH, MSGFLT_ADD);
    user32.ChangeWindowMessageFilter(WM_USER_SHOWRESULT, MSGFLT_ADD);
}

void DestroyIfOpen(HWND& window) {
    // The handle is cleared even if the window is already gone, so no stale handle is used again.
    if (window != nullptr && ::IsWindow(window)) ::DestroyWindow(window);
    window = nullptr;
}

// The read-me, start, reservation and charge-mode dialogs: the frame is usable again without them.
void CloseTaskDialogs(MainApp& app) {
    // Callers re-enable the frame themselves afterwards; destroying these dialogs here does not.
    DestroyIfOpen(app.readmeDlg);
    DestroyIfOpen(app.startDlg);
    DestroyIfOpen(app.reserveDlg);
    DestroyIfOpen(app.chargeModeDlg);
}

// --- Handlers ------------------------------------------------------------------------------------

LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    auto* app = static_cast<MainApp*>(create->lpCreateParams);
    // Returning -1 makes window creation fail.
    if (app == nullptr) return -1;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    app->frame = window;
    ::SetWindowTextW(window, app->title);
    AllowHandOverMessages();
    // Deleted again on IDM_EXIT.
    app->whiteBrush = ::CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
    // The battery is chosen once, when the frame is created; every screen works from this record.
    app->battery = SelectBattery();

    // Without the main dialog, the frame is not created.
    if (CreateMainDialog(*app) == nullptr) return -1;
    ::ShowWindow(app->mainDlg, SW_SHOW);
    FitWindowToDialog(window, app->mainDlg, fn);

    DWORD status = 0;
    // Only one start screen is chosen, in this order: the stored result of the last refresh, then
    // the progress screen for a tray start, then the read-me unless it was checked. Posted
    // commands run after creation has finished.
    if (SUCCEEDED(GetRegLastRefreshStatus(&status))) {
        // The last refresh ended while nobody watched: its result comes first.
        app->battery.refreshStatus = static_cast<LONG>(status);
        ::PostMessageW(window, WM_COMMAND, IDM_SHOWRESULT, 0);
    } else if (app->iconStart && !app->frameShown) {
        ::SendMessageW(window, WM_COMMAND, IDM_SHOWPROGRESS, 0);
    } else if (GetRegReadMeCheck() != 1) {
        ::PostMessageW(window, WM_COMMAND, IDM_README, 0);
    }
    return 0;
}

void OnShowResult(HWND window, MainApp& app) {
    ::ShowWindow(window, SW_HIDE);
    // The frame reappears only if the complete window cannot be created.
    if (CreateCompleteWnd(app) == nullptr) ::ShowWindow(window, SW_SHOW);
}

void OnShowProgress(HWND window, MainApp& app) {
    // Another user's running refresh ends this instance after the message.
    if (IsOtherUsersRefreshRunning()) {
        ShowOtherUserMessage(app, window);
        ::PostQuitMessage(0);
        return;
    }
    ::ShowWindow(window, SW_HIDE);
    if (CreateProgressWindow(app) == nullptr) return;
    // Started for a refresh that a reservation began: watch it from the tray.
    if (app.iconStart && !app.frameShown && app.progressDlg != nullptr)
        ::PostMessageW(app.progressDlg, WM_COMMAND, IDC_BUTTON_TRAY, 0);
}

// The read-me, start and reservation dialogs (and the charge-mode dialog): modeless over a
// disabled frame; each re-enables the frame when it closes.
void OpenTaskScreen(HWND window, HWND screen) {
    // A null screen, for example a charge-mode dialog that is already open, leaves the frame
    // enabled.
    if (screen == nullptr) return;
    ::ShowWindow(screen, SW_SHOWNORMAL);
    ::EnableWindow(window, FALSE);
}

void OnChargeModeCommand(HWND window, MainApp& app) {
    DWORD mode = 0;
    // A read showing that a refresh is required gives only the message box; a failed read still
    // opens the dialog.
    if (SUCCEEDED(app.battery.AslMethodRBCL(&mode)) && IsRefreshRequired(mode & 0xFF)) {
        wchar_t text[512]{};
        LoadText(app, IDS_REFRESH_REQUIRED, text, 512);
        ::MessageBoxW(window, text, app.title, MB_OK);
        return;
    }
    OpenTaskScreen(window, CreateChargeModeDialog(app));
}

void OnCommand(HWND window, MainApp& app, UINT command) {
    switch (command) {
    case IDM_ABOUT: ShowAboutBox(app); break;
    case IDM_EXIT:
        // The white brush is freed before the frame is destroyed; WM_DESTROY then posts the quit.
        if (app.whiteBrush != nullptr) ::DeleteObject(app.whiteBrush);
        app.whiteBrush = nullptr;
        ::DestroyWindow(window);
        break;
    case IDM_SHOWRESULT: OnShowResult(window, app); break;
    case IDM_SHOWPROGRESS: OnShowProgress(window, app); break;
    case IDM_README: OpenTaskScreen(window, CreateReadMeDialog(app)); break;
    case IDM_START: OpenTaskScreen(window, CreateStartDialog(app)); break;
    case IDM_RESERVE: OpenTaskScreen(window, CreateReservationDialog(app)); break;
    case IDM_CHARGEMODE: OnChargeModeCommand(window, app); break;
    // Warranty is accepted and ignored.
    case IDM_WARRANTY: break;
    default: break;
    }
}

void OnShowRefresh(HWND window, MainApp& app, WPARAM wParam) {
    // Ignored while a refresh window exists.
    if (::FindWindowW(kRefreshWndClass, nullptr) != nullptr) return;
    // Bit 0 of wParam asks for sleep after the refresh.
    app.sleepAfterRefresh = (wParam & 1) != 0;
    // Every other screen is closed and the frame re-enabled before the progress screen is sent,
    // synchronously.
    CloseTaskDialogs(app);
    DestroyIfOpen(app.resultWnd);
    if (HWND other = ::FindWindowW(kCompleteWndClass, nullptr)) ::DestroyWindow(other);
    ::EnableWindow(window, TRUE);
    ::SendMessageW(window, WM_COMMAND, IDM_SHOWPROGRESS, 0);
}

void OnShowResultRequest(HWND window, MainApp& app) {
    DWORD status = 0;
    // Ignored while a complete window is open, or when no refresh status is stored.
    if (::FindWindowW(kCompleteWndClass, nullptr) != nullptr || FAILED(GetRegLastRefreshStatus(&status))) return;
    app.battery.refreshStatus = static_cast<LONG>(status);
    DestroyIfOpen(app.progressWnd);
    CloseTaskDialogs(app);
    ::EnableWindow(window, TRUE);
    ::SendMessageW(window, WM_COMMAND, IDM_SHOWRESULT, 0);
}

// Vista and later: the session must not end under a running refresh.
BOOL OnQueryEndSession(const MainApp& app) { return IsWindowsXP() || app.progressWnd == nullptr; }

void OnDestroy(MainApp& app) {
    // The progress window goes with the frame, and the cleared frame handle marks the app as
    // having no frame.
    DestroyIfOpen(app.progressWnd);
    app.frame = nullptr;
    ::PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK FrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CREATE is handled before the app pointer exists, because OnCreate is what stores it.
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    MainApp* app = AppOf(window);
    // Messages that arrive before WM_CREATE, and those for a frame without an app, get default
    // handling.
    if (app == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_ACTIVATE:
        // Activation passes the focus on to the main dialog, which covers the frame.
        if (LOWORD(wParam) != WA_INACTIVE && app->mainDlg != nullptr) ::SetFocus(app->mainDlg);
        return 0;
    case WM_PAINT: {
        // Only validates the area; the dialog drawn over the frame does all the painting.
        PAINTSTRUCT paint;
        ::BeginPaint(window, &paint);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_QUERYENDSESSION: return OnQueryEndSession(*app);
    case WM_SHOWWINDOW:
        // Set once, on the first show; OnCreate and OnShowProgress check it to tell a start from
        // the tray.
        if (wParam) app->frameShown = true;
        break;
    case WM_COMMAND: OnCommand(window, *app, LOWORD(wParam)); return 0;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY: OnDestroy(*app); return 0;
    case WM_USER_SHOWREFRESH: OnShowRefresh(window, *app, wParam); return 0;
    case WM_USER_SHOWRESULT: OnShowResultRequest(window, *app); return 0;
    case WM_USER_UPDATEINFO:
    case WM_USER_UPDATERESERVE:
    case WM_USER_UPDATECHARGEMODE:
        // Update requests are forwarded synchronously to the main dialog, if one exists.
        if (app->mainDlg != nullptr) ::SendMessageW(app->mainDlg, message, 0, 0);
        return 0;
    default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace pl
