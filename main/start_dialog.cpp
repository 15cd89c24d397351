// The start confirmation: time estimate, precautions, the sleep choice and the checks before the
// engine is launched.
#include <cwchar>

#include "common/log.h"
#include "common/power_status.h"
#include "common/settings.h"
#include "main/app.h"
#include "main/message_box.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

constexpr int kTextUnits = 1024;

// Reads the MainApp pointer that OnInitDialog stores in DWLP_USER; it is null for any message that
// arrives before WM_INITDIALOG.
[[nodiscard]] MainApp* AppOf(HWND dialog) { return reinterpret_cast<MainApp*>(::GetWindowLongPtrW(dialog, DWLP_USER)); }

// The heading shows the typical and the maximum hours (in that argument order) when the battery
// gives an estimate; otherwise it shows the registry's maximum refresh time for the battery's
// name.
void ShowEstimate(HWND dialog, const MainApp& app) {
    wchar_t format[kTextUnits], text[kTextUnits]{};
    DWORD maxHours = 0, typicalHours = 0;
    if (SUCCEEDED(app.battery.GetEstimateRefreshTimes(&maxHours, &typicalHours))) {
        LoadText(app, IDS_ESTIMATE, format, kTextUnits);
        std::swprintf(text, kTextUnits, format, static_cast<int>(typicalHours), static_cast<int>(maxHours));
    } else {
        LoadText(app, IDS_ESTIMATE_FALLBACK, format, kTextUnits);
        std::swprintf(text, kTextUnits, format, static_cast<int>(GetRegRefreshMaxTime(app.battery.BattName)));
    }
    ::SetDlgItemTextW(dialog, IDC_HEADING, text);
}

// The string of the first check that fails; 0 when the refresh may start.
UINT CheckBeforeStart() {
    // The checks run in a fixed order and the first failure wins, so an unknown battery flag is
    // reported as a missing battery before the AC state is looked at.
    SYSTEM_POWER_STATUS status{};
    if (!GetPowerStatusDoubleCheck(&status)) return IDS_POWER_STATUS_FAILED;
    if (status.BatteryFlag == kBatteryFlagUnknown) return IDS_BATTERY_MISSING;
    // Only the value 1 passes, so both an offline and an unknown line status are refused.
    if (status.ACLineStatus != 1) return IDS_AC_OFFLINE;
    if ((status.BatteryFlag & kBatteryFlagNoSystemBattery) != 0) return IDS_BATTERY_MISSING;
    wchar_t engine[MAX_PATH]{};
    GetProgramDirectory(engine);
    // Guards the concatenation: for example, a 250-unit directory plus a 12-unit name gives 262,
    // which is at least MAX_PATH, so the check reports a missing file instead of overflowing.
    if (::lstrlenW(engine) + ::lstrlenW(kEngineFileName) >= MAX_PATH) return IDS_FILE_MISSING;
    ::lstrcatW(engine, kEngineFileName);
    if (::GetFileAttributesW(engine) == INVALID_FILE_ATTRIBUTES) return IDS_FILE_MISSING;
    return 0;
}

// The pointer is stored first so that every later message can find the app, and startDlg is set so
// CreateStartDialog refuses a second dialog while this one exists.
BOOL OnInitDialog(HWND dialog, MainApp* app) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(app));
    app->startDlg = dialog;
    ::SetWindowTextW(dialog, app->title);
    CenterOverParent(dialog);
    ::CheckDlgButton(dialog, IDC_CHECK_SLEEP, app->sleepAfterRefresh ? BST_CHECKED : BST_UNCHECKED);
    wchar_t text[kTextUnits];
    ::SetDlgItemTextW(dialog, IDC_MESSAGE, LoadText(*app, IDS_START_PRECAUTIONS, text, kTextUnits));
    ShowEstimate(dialog, *app);
    return TRUE;
}

void OnYes(HWND dialog, MainApp& app) {
    ::ShowWindow(dialog, SW_HIDE);
    // The dialog is hidden while the checks run; when one fails, the warning is shown and the
    // dialog comes back, so the user can try again.
    if (const UINT problem = CheckBeforeStart(); problem != 0) {
        ShowMessage(app, dialog, problem, kMessageWarning);
        ::ShowWindow(dialog, SW_SHOW);
        return;
    }
    // The sleep choice is taken only after every check has passed, and the progress command is
    // sent synchronously before the dialog is destroyed.
    app.sleepAfterRefresh = ::IsDlgButtonChecked(dialog, IDC_CHECK_SLEEP) == BST_CHECKED;
    ::SendMessageW(app.frame, WM_COMMAND, IDM_SHOWPROGRESS, 0);
    // The frame stays disabled and hidden until the result window closes.
    ::DestroyWindow(dialog);
}

// Cancelling gives the frame its input back; the Yes path instead leaves it disabled.
void OnNo(HWND dialog, MainApp& app) {
    ::EnableWindow(app.frame, TRUE);
    ::DestroyWindow(dialog);
}

INT_PTR CALLBACK StartDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_INITDIALOG is handled before AppOf, because the pointer arrives only in its lParam.
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, reinterpret_cast<MainApp*>(lParam));
    MainApp* app = AppOf(dialog);
    if (app == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) OnYes(dialog, *app);
        if (LOWORD(wParam) == IDCANCEL) OnNo(dialog, *app);
        return TRUE;
    case WM_CLOSE: OnNo(dialog, *app); return TRUE;
    case WM_DESTROY:
        // The handle is cleared only if it still names this dialog, so a newer start dialog is not
        // forgotten.
        if (app->startDlg == dialog) app->startDlg = nullptr;
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// Returns nullptr while a start dialog already exists; otherwise it creates the modeless dialog
// owned by the frame and passes the app through lParam.
HWND CreateStartDialog(MainApp& app) {
    if (app.startDlg != nullptr) return nullptr;
    return ::CreateDialogParamW(app.resources, MAKEINTRESOURCEW(IDD_DIALOG_START), app.frame, StartDlgProc,
                                reinterpret_cast<LPARAM>(&app));
}

}  // namespace pl
