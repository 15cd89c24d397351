// The result window ("CompleteWnd"): the complete dialog with the new diagnosis, or the uncomplete
// dialog with the reason and advice; the sleep countdown when the user asked for it.
#include <windows.h>
#include <wtsapi32.h>

#include "common/log.h"
#include "common/settings.h"
#include "main/app.h"
#include "main/diagnosis.h"
#include "main/help.h"
#include "main/message_box.h"
#include "platform/platform.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag for failures of the result window procedure and of FitWindowToDialog.
constexpr wchar_t fn[] = L"CompleteWndProc";
constexpr wchar_t kCreateFn[] = L"CreateCompleteWnd";
constexpr int kTextUnits = 512;

[[nodiscard]] MainApp* AppOfDialog(HWND dialog) {
    return reinterpret_cast<MainApp*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

// The result has been seen: the engine's stored status is consumed.
// The complete dialog logs the deletion's own error, the uncomplete dialog E_FAIL.
void ConsumeLastRefreshStatus(const MainApp& app, bool logOwnError) {
    // The value read is not used; a failed read means there is nothing to delete and the function
    // stops.
    DWORD status = 0;
    if (FAILED(GetRegLastRefreshStatus(&status))) return;
    const HRESULT hr = DelRegLastRefreshStatus();
    if (FAILED(hr))
        WriteErrorLog(IDS_ERR_LAST_STATUS_DELETE, IDS_APP_TITLE, MB_ICONWARNING,
                      static_cast<DWORD>(logOwnError ? hr : E_FAIL), app.resources);
}

// Counting down to sleep only makes sense on the console the user sits at.
void StartSleepCountdownIfAsked(HWND dialog, const MainApp& app, bool completeDialog) {
    // Three conditions must hold: the user asked to sleep, SleepCountdownAllowed agrees for this
    // dialog and status, and the process runs in the active console session.
    if (!app.sleepAfterRefresh || !SleepCountdownAllowed(completeDialog, app.battery.refreshStatus)) return;
    DWORD ownSession = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession)) {
        WriteErrorLog(IDS_ERR_SESSION, IDS_APP_TITLE, MB_ICONWARNING, ::GetLastError(), app.resources);
        return;
    }
    if (ownSession == platform::WTSGetActiveConsoleSessionId())
        ::PostMessageW(dialog, WM_USER_STARTSLEEPCOUNTDOWN, 0, 0);
}

// Back to the main dialog: the frame is usable and shown again.
void ReturnToFrame(MainApp& app, bool updateInfo, bool updateChargeMode) {
    // The updates are sent synchronously, so the frame is refreshed before it is enabled and
    // shown.
    if (updateInfo) ::SendMessageW(app.frame, WM_USER_UPDATEINFO, 0, 0);
    ::SendMessageW(app.frame, WM_USER_UPDATERESERVE, 0, 0);
    // The charge-mode update is sent only when the caller asks for it and the battery supports
    // charge modes.
    if (updateChargeMode && app.battery.chargeModeSupported) ::SendMessageW(app.frame, WM_USER_UPDATECHARGEMODE, 0, 0);
    ::EnableWindow(app.frame, TRUE);
    ::ShowWindow(app.frame, SW_SHOW);
    // Destroying the result window destroys its child dialog too, whose WM_DESTROY clears
    // resultDlg.
    if (app.resultWnd != nullptr) ::DestroyWindow(app.resultWnd);
}

INT_PTR OnCtlColorStatic(const MainApp& app, HDC dc, HWND control) {
    // Only IDC_MESSAGE gets the white background; for other controls FALSE keeps the default
    // colours.
    if (::GetDlgCtrlID(control) != IDC_MESSAGE || app.whiteBrush == nullptr) return FALSE;
    ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
    return reinterpret_cast<INT_PTR>(app.whiteBrush);
}

// --- Complete dialog 224 -------------------------------------------------------------------------

BOOL OnCompleteInit(HWND dialog, MainApp* app) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(app));
    app->resultDlg = dialog;
    ::SetWindowTextW(dialog, app->title);
    // Placeholder texts shown first, so every field reads sensibly when no battery data is filled
    // in.
    static constexpr UINT kPlaceholders[][2] = {
        {IDC_START_DATE, IDS_DATE_PLACEHOLDER}, {IDC_PERFORMANCE, IDS_PERCENT_PLACEHOLDER},
        {IDC_STATE_WORD, IDS_UNKNOWN},          {IDC_WARRANTY_DATE, IDS_WARRANTY_PLACEHOLDER},
        {IDC_MESSAGE, IDS_NO_BATTERY},          {IDC_CHEMISTRY, IDS_UNKNOWN},
    };
    wchar_t text[kTextUnits];
    for (const auto& placeholder : kPlaceholders)
        ::SetDlgItemTextW(dialog, placeholder[0], LoadText(*app, placeholder[1], text, kTextUnits));
    ::ShowWindow(::GetDlgItem(dialog, IDC_STATE_IMAGE), SW_HIDE);
    // SetDlgInfo overwrites the placeholders only when BBIF.dwDCAP is nonzero.
    if (app->battery.BBIF.dwDCAP != 0) SetDlgInfo(dialog, *app, &app->battery);
    ConsumeLastRefreshStatus(*app, true);
    StartSleepCountdownIfAsked(dialog, *app, true);
    return TRUE;
}

INT_PTR CALLBACK CompleteDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnCompleteInit(dialog, reinterpret_cast<MainApp*>(lParam));
    MainApp* app = AppOfDialog(dialog);
    if (app == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        // OK and Cancel both update the info and the charge mode.
        case IDCANCEL: ReturnToFrame(*app, true, true); break;
        case IDC_BUTTON_HELP: ShowHelp(dialog, kHelpResult); break;
        case IDC_BUTTON_PURCHASE: ShowHelp(dialog, kHelpPurchase); break;
        // Posted to the frame, so the warranty command runs from the main window after this
        // handler returns.
        case IDC_BUTTON_WARRANTY: ::PostMessageW(app->frame, WM_COMMAND, IDM_WARRANTY, 0); break;
        default: break;
        }
        return TRUE;
    case WM_CTLCOLORSTATIC:
        return OnCtlColorStatic(*app, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_USER_STARTSLEEPCOUNTDOWN: SleepTaskDlg(*app, dialog); return TRUE;
    case WM_DESTROY:
        if (app->resultDlg == dialog) app->resultDlg = nullptr;
        return TRUE;
    default: return FALSE;
    }
}

// --- Uncomplete dialog 190 -----------------------------------------------------------------------

BOOL OnUncompleteInit(HWND dialog, MainApp* app) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(app));
    app->resultDlg = dialog;
    ::SetWindowTextW(dialog, app->title);
    wchar_t text[kTextUnits];
    const LONG status = app->battery.refreshStatus;
    // A zero reason id leaves IDC_REASON with its template text.
    if (const UINT reason = ReasonTextFor(status); reason != 0)
        ::SetDlgItemTextW(dialog, IDC_REASON, LoadText(*app, reason, text, kTextUnits));
    DWORD mode = 0;
    // The advice is set only when AslMethodRBCL succeeds, and it depends on both the mode and the
    // status.
    if (SUCCEEDED(app->battery.AslMethodRBCL(&mode)))
        ::SetDlgItemTextW(dialog, IDC_ADVICE, LoadText(*app, AdviceTextFor(mode, status), text, kTextUnits));
    ConsumeLastRefreshStatus(*app, false);
    StartSleepCountdownIfAsked(dialog, *app, false);
    return TRUE;
}

INT_PTR CALLBACK UncompleteDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnUncompleteInit(dialog, reinterpret_cast<MainApp*>(lParam));
    MainApp* app = AppOfDialog(dialog);
    if (app == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // OK updates the charge mode and Cancel does not; neither updates the info, unlike the
        // complete dialog.
        case IDOK: ReturnToFrame(*app, false, true); break;
        case IDCANCEL: ReturnToFrame(*app, false, false); break;
        case IDC_BUTTON_HELP: ShowHelp(dialog, kHelpResult); break;
        default: break;
        }
        return TRUE;
    case WM_USER_STARTSLEEPCOUNTDOWN: SleepTaskDlg(*app, dialog); return TRUE;
    case WM_DESTROY:
        if (app->resultDlg == dialog) app->resultDlg = nullptr;
        return TRUE;
    default: return FALSE;
    }
}

// --- Result window -------------------------------------------------------------------------------

LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    auto* app = static_cast<MainApp*>(create->lpCreateParams);
    // Returning -1 from WM_CREATE makes CreateWindowExW fail and return null.
    if (app == nullptr) return -1;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    app->resultWnd = window;
    ::SetWindowTextW(window, app->title);
    // The same test picks both the template and its procedure, so they always match.
    const bool completed = app->battery.refreshStatus == kRefreshCompleted;
    HWND dialog = ::CreateDialogParamW(
        app->resources, MAKEINTRESOURCEW(completed ? IDD_DIALOG_COMPLETE : IDD_DIALOG_UNCOMPLETE), window,
        completed ? CompleteDlgProc : UncompleteDlgProc, reinterpret_cast<LPARAM>(app));
    if (dialog == nullptr) {
        PL_LOG(fn,
               completed ? L"Fail to CreateDialogParam(IDD_DIALOG_COMPLETE). dwRet: %08x.\n"
                         : L"Fail to CreateDialogParam(IDD_DIALOG_UNCOMPLETE). dwRet: %08x.\n",
               ::GetLastError());
        return -1;
    }
    ::ShowWindow(dialog, SW_SHOW);
    // Sizes the window around the dialog that was just created.
    FitWindowToDialog(window, dialog, fn);
    return 0;
}

// Closing from the caption acts like OK: info and charge mode are updated after a completed
// refresh, only the charge mode otherwise.
void OnClose(MainApp& app) { ReturnToFrame(app, app.battery.refreshStatus == kRefreshCompleted, true); }

LRESULT CALLBACK CompleteWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    auto* app = reinterpret_cast<MainApp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before WM_CREATE stores the pointer go to default handling.
    if (app == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    // Returning 0 skips DefWindowProcW's DestroyWindow; ReturnToFrame destroys the window itself.
    case WM_CLOSE: OnClose(*app); return 0;
    case WM_ACTIVATE:
        // Activation hands the keyboard focus to the child dialog so its buttons respond to keys.
        if (LOWORD(wParam) != WA_INACTIVE && app->resultDlg != nullptr) ::SetFocus(app->resultDlg);
        return 0;
    case WM_DESTROY:
        if (app->resultWnd == window) app->resultWnd = nullptr;
        return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

HWND CreateCompleteWnd(MainApp& app) {
    // Called on every open; RegisterFrameStyleClass already has the class registered after the
    // first call.
    RegisterFrameStyleClass(app, kCompleteWndClass, CompleteWndProc);  // already there after the first
    // Created without a parent at the default position; OnCreate then fits its size to the dialog.
    HWND window = ::CreateWindowExW(0, kCompleteWndClass, app.title, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0,
                                    CW_USEDEFAULT, 0, nullptr, nullptr, app.instance, &app);
    if (window == nullptr) {
        PL_LOG(kCreateFn, L"Fail to CreateWindow(CompleteWnd). dwRet: %08x.\n", ::GetLastError());
        return nullptr;
    }
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    ::SetForegroundWindow(window);
    return window;
}

}  // namespace pl
