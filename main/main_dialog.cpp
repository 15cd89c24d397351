// The main dialog: the home screen with the diagnosis and the buttons to every other screen.
#include <cwchar>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "main/app.h"
#include "main/diagnosis.h"
#include "main/help.h"
#include "main/reservation_query.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag passed to PL_LOG by CreateMainDialog, so a failed dialog creation is logged under the dialog
// procedure's name.
constexpr wchar_t fn[] = L"MainDlgProc";
// Size, in wide characters, of each text buffer filled from the resource module in this file.
constexpr int kTextUnits = 256;

// OnInitDialog stores the MainApp pointer in DWLP_USER. Any message that arrives before that reads
// null, and MainDlgProc then returns FALSE for it.
[[nodiscard]] MainApp* AppOf(HWND dialog) { return reinterpret_cast<MainApp*>(::GetWindowLongPtrW(dialog, DWLP_USER)); }

// The string is loaded into a stack buffer, and LoadText's return value is handed straight to
// SetDlgItemTextW as the control's text.
void SetText(HWND dialog, int control, const MainApp& app, UINT stringId) {
    wchar_t text[kTextUnits];
    ::SetDlgItemTextW(dialog, control, LoadText(app, stringId, text, kTextUnits));
}

// A control id the dialog does not have is skipped, because GetDlgItem returns null for it.
void ShowControl(HWND dialog, int control, bool show) {
    if (HWND item = ::GetDlgItem(dialog, control)) ::ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

// Same null check as ShowControl, so a missing control is ignored rather than passed to
// EnableWindow.
void EnableControl(HWND dialog, int control, bool enable) {
    if (HWND item = ::GetDlgItem(dialog, control)) ::EnableWindow(item, enable ? TRUE : FALSE);
}

// Only ever called to disable: start, reservation and charge mode.
void EnableRefreshButtons(HWND dialog, bool enable) {
    // OnInitDialog disables all three of these buttons first. Later it re-enables only refresh and
    // reservation, and the charge-mode button stays disabled and hidden.
    for (int control : {IDC_BUTTON_REFRESH, IDC_BUTTON_RESERVE, IDC_BUTTON_CHAREGEMODE})
        EnableControl(dialog, control, enable);
}

// Resets every information field to its placeholder string and hides the state picture. When no
// supported battery is found, these placeholders are all the dialog shows.
void FillPlaceholders(HWND dialog, const MainApp& app) {
    static constexpr UINT kPlaceholders[][2] = {
        {IDC_START_DATE, IDS_DATE_PLACEHOLDER},
        {IDC_LAST_REFRESH, IDS_NOT_DONE},
        {IDC_PERFORMANCE, IDS_PERCENT_PLACEHOLDER},
        {IDC_STATE_WORD, IDS_UNKNOWN},
        {IDC_WARRANTY_DATE, IDS_WARRANTY_PLACEHOLDER},
        {IDC_MESSAGE, IDS_NO_BATTERY},
        {IDC_RESERVED, IDS_NOT_SET},
        {IDC_CHEMISTRY, IDS_UNKNOWN},
    };
    // Each row pairs a control id with the string id it receives.
    for (const auto& placeholder : kPlaceholders) SetText(dialog, placeholder[0], app, placeholder[1]);
    ShowControl(dialog, IDC_STATE_IMAGE, false);
}

// --- Handlers ------------------------------------------------------------------------------------

void OnUpdateReserve(HWND dialog, const MainApp& app) {
    // Stays zeroed when QueryReservedStart fails; the && chain below then stops before it is used.
    SYSTEMTIME start{};
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // Only a start after now counts: a reservation in the past is "not set".
    FILETIME startFile{}, nowFile{};
    // The chain short-circuits, so a failed query, a failed conversion, or a start not strictly
    // later than now each give "not set". For example, a start equal to now makes CompareFileTime
    // return 0, and the reservation is shown as not set.
    const bool have = SUCCEEDED(QueryReservedStart(&start)) && ::SystemTimeToFileTime(&start, &startFile) &&
                      ::SystemTimeToFileTime(&now, &nowFile) && ::CompareFileTime(&startFile, &nowFile) > 0;
    if (!have) {
        SetText(dialog, IDC_RESERVED, app, IDS_NOT_SET);
        return;
    }
    wchar_t format[kTextUnits], text[kTextUnits]{};
    LoadText(app, IDS_RESERVED_FORMAT, format, kTextUnits);
    // The resource format takes five integers in the order year, month, day, hour, minute. Each
    // WORD field is promoted to int when passed through the variadic call.
    std::swprintf(text, kTextUnits, format, start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute);
    ::SetDlgItemTextW(dialog, IDC_RESERVED, text);
}

void OnUpdateChargeMode(HWND dialog, const MainApp& app) {
    DWORD mode = 0;
    // When the mode cannot be read, the charge-mode text keeps whatever it showed before.
    if (FAILED(app.battery.AslMethodRBCL(&mode))) return;
    SetText(dialog, IDC_CHARGE_MODE, app, ChargeModeTextOnUpdate(mode));
}

// The MainApp pointer arrives through CreateDialogParamW's lParam. It is stored first so that
// later messages, including the synchronous WM_USER_UPDATERESERVE below, find it through AppOf.
BOOL OnInitDialog(HWND dialog, MainApp* app) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(app));
    app->mainDlg = dialog;
    ::SetWindowTextW(dialog, app->title);
    FillPlaceholders(dialog, *app);
    ShowControl(dialog, IDC_ESTIMATE_HIDDEN, false);
    EnableRefreshButtons(dialog, false);
    ShowControl(dialog, IDC_CHARGE_MODE_TEXT, false);
    ShowControl(dialog, IDC_CHARGE_MODE_GROUP, false);
    ShowControl(dialog, IDC_BUTTON_CHAREGEMODE, false);
    for (int control : {IDC_CHARGE_MODE_LABEL, IDC_CHARGE_MODE, IDC_WARNING_ICON}) ShowControl(dialog, control, false);

    CBattery& battery = app->battery;
    // A design capacity of zero is treated as "no supported battery". Returning TRUE lets the
    // system set the default focus.
    if (battery.BBIF.dwDCAP == 0) return TRUE;  // no supported battery: the placeholders stay

    // On Windows XP, only members of Administrators, or a nonzero GetRegLimited value, get working
    // buttons. Other XP users get explanatory texts instead, and the buttons stay disabled.
    if (!IsWindowsXP() || IsAdministratorsMember() || GetRegLimited() != 0) {
        EnableControl(dialog, IDC_BUTTON_REFRESH, true);
        EnableControl(dialog, IDC_BUTTON_RESERVE, true);
    } else {
        SetText(dialog, IDC_START_TEXT, *app, IDS_XP_RESTRICTED_START);
        SetText(dialog, IDC_RESERVE_TEXT, *app, IDS_XP_RESTRICTED_RESERVE);
    }
    // After SetDlgInfo fills the fields, SendMessageW runs OnUpdateReserve synchronously, before
    // OnInitDialog returns.
    SetDlgInfo(dialog, *app, &battery);
    ::SendMessageW(dialog, WM_USER_UPDATERESERVE, 0, 0);
    // When the battery reports charging as disabled, the buttons are disabled again, even if they
    // were enabled just above.
    if (battery.GetFlagDisableBatteryCharge()) EnableRefreshButtons(dialog, false);
    return TRUE;
}

// Button clicks are forwarded to the frame as its own menu commands, so the frame handles a button
// and the matching menu item the same way. Warranty and Cancel are posted rather than sent, so
// they run only after this handler has returned.
void OnCommand(HWND dialog, MainApp& app, UINT control) {
    switch (control) {
    case IDC_BUTTON_REFRESH: ::SendMessageW(app.frame, WM_COMMAND, IDM_START, 0); break;
    case IDC_BUTTON_RESERVE: ::SendMessageW(app.frame, WM_COMMAND, IDM_RESERVE, 0); break;
    case IDC_BUTTON_CHAREGEMODE: ::SendMessageW(app.frame, WM_COMMAND, IDM_CHARGEMODE, 0); break;
    case IDC_BUTTON_WARRANTY: ::PostMessageW(app.frame, WM_COMMAND, IDM_WARRANTY, 0); break;
    case IDC_BUTTON_README: ::SendMessageW(app.frame, WM_COMMAND, IDM_README, 0); break;
    case IDC_BUTTON_HELP: ShowHelp(dialog, kHelpMain); break;
    case IDC_BUTTON_PURCHASE: ShowHelp(dialog, kHelpPurchase); break;
    case IDCANCEL: ::PostMessageW(app.frame, WM_CLOSE, 0, 0); break;
    default: break;  // IDOK (Enter) does nothing
    }
}

// Only IDC_MESSAGE gets a white background. For any other control, or when no brush exists, FALSE
// leaves the default colours. Returning a brush handle from a dialog procedure makes that brush
// the control's background.
INT_PTR OnCtlColorStatic(const MainApp& app, HDC dc, HWND control) {
    if (::GetDlgCtrlID(control) != IDC_MESSAGE || app.whiteBrush == nullptr) return FALSE;
    ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
    return reinterpret_cast<INT_PTR>(app.whiteBrush);
}

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_INITDIALOG is handled before AppOf, because the pointer is only stored while handling it.
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, reinterpret_cast<MainApp*>(lParam));
    MainApp* app = AppOf(dialog);
    if (app == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND: OnCommand(dialog, *app, LOWORD(wParam)); return TRUE;
    case WM_CTLCOLORSTATIC:
        return OnCtlColorStatic(*app, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_USER_UPDATEINFO: SetDlgInfo(dialog, *app, &app->battery); return TRUE;
    case WM_USER_UPDATERESERVE: OnUpdateReserve(dialog, *app); return TRUE;
    case WM_USER_UPDATECHARGEMODE: OnUpdateChargeMode(dialog, *app); return TRUE;
    // Clears the handle so the app no longer refers to a destroyed dialog.
    case WM_DESTROY: app->mainDlg = nullptr; return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// Creates a modeless dialog owned by the frame, from the resource module. On failure it logs
// GetLastError and returns null.
HWND CreateMainDialog(MainApp& app) {
    HWND dialog = ::CreateDialogParamW(app.resources, MAKEINTRESOURCEW(IDD_DIALOG_MAIN), app.frame, MainDlgProc,
                                       reinterpret_cast<LPARAM>(&app));
    if (dialog == nullptr) PL_LOG(fn, L"Fail to CreateDialogParam(IDD_DIALOG_MAIN). dwRet: %08x.\n", ::GetLastError());
    return dialog;
}

}  // namespace pl
