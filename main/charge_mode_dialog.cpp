// Charge-mode dialog 209.
#include "main/charge_mode_dialog.h"

#include "common/log.h"
#include "common/power_status.h"
#include "main/app.h"
#include "main/help.h"
#include "main/message_box.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag passed to every PL_LOG call in this file, whichever handler writes the line.
constexpr wchar_t fn[] = L"ChargeModeDlgProc";
// Each written value lies in the range that ChargeModeButton maps back to its own button (0 to
// full, 80 within 65..80, 50 within 50..64), so a reopened dialog checks the same button.
constexpr DWORD kModeFull = 0, kMode80 = 80, kMode50 = 50;

// "OK" without a selection writes the last value read in this process (full charge when none was).
DWORD g_lastChargeMode = kModeFull;

// Per-dialog state: created by CreateChargeModeDialog, handed to WM_INITDIALOG through lParam,
// kept in DWLP_USER, and freed in OnDestroy, or by CreateChargeModeDialog when creation fails.
struct ChargeModeDialog {
    MainApp* app = nullptr;
    CBattery battery;  // the selected battery; no device path when there is none
    // Read once at creation; when false, neither GetChargeMode nor SetChargeMode is called on the
    // default battery record.
    bool hasBattery = false;
};

// Null before OnInitDialog stores the pointer and after OnDestroy clears it; the dialog procedure
// then leaves the message unhandled.
[[nodiscard]] ChargeModeDialog* StateOf(HWND dialog) {
    return reinterpret_cast<ChargeModeDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

void Show(HWND dialog, int id, bool shown) {
    if (HWND control = ::GetDlgItem(dialog, id)) ::ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

// A battery that needs a refresh first: nothing to choose, only the advice and its own "OK".
void ShowRefreshRequiredLayout(HWND dialog) {
    // Clears any check, so no choice stays selected behind the controls hidden below.
    for (int id : {IDC_CHARGE_FULL, IDC_CHARGE_80, IDC_CHARGE_50}) ::CheckDlgButton(dialog, id, BST_UNCHECKED);
    // The choices, their labels and OK are disabled as well as hidden, so they take no input in
    // this layout.
    for (int id : {IDC_CHARGE_FULL, IDC_CHARGE_80, IDC_CHARGE_50, IDC_CHARGE_FULL_LABEL, IDC_CHARGE_80_LABEL,
                   IDC_CHARGE_50_LABEL, IDC_CHARGE_NOTE_50, IDOK})
        ::EnableWindow(::GetDlgItem(dialog, id), FALSE);
    for (int id : {IDC_CHARGE_FULL, IDC_CHARGE_80, IDC_CHARGE_50, IDC_CHARGE_FULL_LABEL, IDC_CHARGE_80_LABEL,
                   IDC_CHARGE_50_LABEL, IDC_CHARGE_NOTE_50, IDC_CHARGE_SELECT_TEXT, IDOK, IDCANCEL})
        Show(dialog, id, false);
    // The advice text and its own OK are left visible; OnCommand routes that OK to Close, so
    // nothing is written.
    Show(dialog, IDC_CHARGE_REFRESH_TEXT, true);
    Show(dialog, IDC_CHARGE_REFRESH_OK, true);
}

// Stores the state first so that StateOf finds it for every later message, and publishes the
// dialog in app.chargeModeDlg, which makes CreateChargeModeDialog refuse a second one.
BOOL OnInitDialog(HWND dialog, ChargeModeDialog* state) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    state->app->chargeModeDlg = dialog;
    ::SetWindowTextW(dialog, state->app->title);
    CenterOverParent(dialog);
    DWORD value = 0;
    // With no battery or a failed read, the logged code is always E_FAIL rather than the device's
    // own result.
    if (!state->hasBattery || FAILED(state->battery.GetChargeMode(&value))) {
        PL_LOG(fn, L"Fail to GetChargeMode(). hr: %08x.\n", E_FAIL);
        return TRUE;  // as the template has it: nothing selected
    }
    // Kept even when the value maps to no button; OnOk falls back on it when no button is checked.
    g_lastChargeMode = value;
    // For example, 70 checks the 80 % button, while 30 gives 0 and switches to the refresh layout;
    // CheckRadioButton unchecks every id from IDC_CHARGE_FULL through IDC_CHARGE_50.
    if (const int button = ChargeModeButton(value); button != 0)
        ::CheckRadioButton(dialog, IDC_CHARGE_FULL, IDC_CHARGE_50, button);
    else ShowRefreshRequiredLayout(dialog);
    return TRUE;
}

// Re-enables the frame that OpenTaskScreen disabled, then destroys the dialog; WM_DESTROY frees
// the state, so callers must not touch it afterwards.
void Close(HWND dialog, MainApp& app) {
    ::EnableWindow(app.frame, TRUE);
    ::DestroyWindow(dialog);
}

void OnOk(HWND dialog, ChargeModeDialog& state) {
    MainApp& app = *state.app;
    SYSTEM_POWER_STATUS status{};
    // No write is tried while the power status cannot be read, is unknown, or reports no system
    // battery; the dialog stays open after the warning.
    if (!GetPowerStatusDoubleCheck(&status) || status.BatteryFlag == kBatteryFlagUnknown ||
        (status.BatteryFlag & kBatteryFlagNoSystemBattery) != 0) {
        ShowMessage(app, dialog, IDS_NO_BATTERY_CONNECTED, kMessageWarning);
        return;
    }
    // With no button checked, the last value read in this process is written back.
    DWORD value = g_lastChargeMode;
    if (::IsDlgButtonChecked(dialog, IDC_CHARGE_FULL) == BST_CHECKED) value = kModeFull;
    else if (::IsDlgButtonChecked(dialog, IDC_CHARGE_80) == BST_CHECKED) value = kMode80;
    else if (::IsDlgButtonChecked(dialog, IDC_CHARGE_50) == BST_CHECKED) value = kMode50;

    bool written = false;
    if (!state.hasBattery) {
        PL_LOG(fn, L"pBattery is NULL\n");
    } else if (const HRESULT hr = state.battery.SetChargeMode(value); FAILED(hr)) {
        PL_LOG(fn, L"Fail to SetChargeMode(). hr: %08x.\n", hr);
    } else {
        written = true;
    }
    // A failed write still updates the frame and closes the dialog, after the warning.
    if (!written) ShowMessage(app, dialog, IDS_CHARGE_MODE_FAILED, kMessageWarning);
    ::SendMessageW(app.frame, WM_USER_UPDATECHARGEMODE, 0, 0);
    // Must come last: Close destroys the dialog and frees the state.
    Close(dialog, app);
}

// The description labels select their own radio button.
void OnLabelClicked(HWND dialog, int label) {
    // Any label other than the full and 80 % labels maps to the 50 % button; OnCommand passes only
    // the three label ids.
    const int button = label == IDC_CHARGE_FULL_LABEL ? IDC_CHARGE_FULL
                       : label == IDC_CHARGE_80_LABEL ? IDC_CHARGE_80
                                                      : IDC_CHARGE_50;
    ::CheckRadioButton(dialog, IDC_CHARGE_FULL, IDC_CHARGE_50, button);
}

void OnCommand(HWND dialog, ChargeModeDialog& state, int id, int code) {
    switch (id) {
    case IDC_CHARGE_FULL_LABEL:
    case IDC_CHARGE_80_LABEL:
    case IDC_CHARGE_50_LABEL:
        // Only the click notification selects a button; other notifications from the labels are
        // ignored.
        if (code == STN_CLICKED) OnLabelClicked(dialog, id);
        break;
    case IDC_BUTTON_HELP: ShowHelp(dialog, kHelpChargeMode); break;
    case IDOK: OnOk(dialog, state); break;
    case IDCANCEL:
    // The refresh layout's OK closes without writing, just like Cancel.
    case IDC_CHARGE_REFRESH_OK: Close(dialog, *state.app); break;
    default: break;
    }
}

// Clears the app's slot only if it still points at this dialog, then clears DWLP_USER before the
// delete, so any later message finds no state.
void OnDestroy(HWND dialog, ChargeModeDialog* state) {
    if (state->app->chargeModeDlg == dialog) state->app->chargeModeDlg = nullptr;
    ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
    delete state;
}

INT_PTR CALLBACK ChargeModeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state pointer arrives here from the lParam of CreateDialogParamW.
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, reinterpret_cast<ChargeModeDialog*>(lParam));
    ChargeModeDialog* state = StateOf(dialog);
    // Messages sent before WM_INITDIALOG, and after WM_DESTROY, get no handling here.
    if (state == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND: OnCommand(dialog, *state, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    // Closing from the title bar re-enables the frame in the same way as Cancel.
    case WM_CLOSE: Close(dialog, *state->app); return TRUE;
    case WM_DESTROY: OnDestroy(dialog, state); return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// The gaps give 0: for example, 64 maps to the 50 % button, while 81, 1 and 49 map to no button;
// these are the same ranges as ChargeModeTextOnFill.
int ChargeModeButton(DWORD value) noexcept {
    if (value == 0) return IDC_CHARGE_FULL;
    if (value >= 65 && value <= 80) return IDC_CHARGE_80;
    if (value >= 50 && value <= 64) return IDC_CHARGE_50;
    return 0;
}

HWND CreateChargeModeDialog(MainApp& app) {
    // Only one instance at a time: a null return here makes OpenTaskScreen leave the frame
    // enabled.
    if (app.chargeModeDlg != nullptr) return nullptr;
    auto* state = new ChargeModeDialog;
    state->app = &app;
    state->hasBattery = app.battery.HasDevice();
    // The dialog works on its own CBattery object, assigned from the app's selected battery only
    // when that battery has a device.
    if (state->hasBattery) state->battery = app.battery;
    // The dialog is modeless and owned by the frame. WM_INITDIALOG runs inside this call, so the
    // state is stored and chargeModeDlg is set before the call returns. Showing the dialog is left
    // to the caller.
    HWND dialog = ::CreateDialogParamW(app.resources, MAKEINTRESOURCEW(IDD_DIALOG_CHARGEMODE), app.frame,
                                       ChargeModeDlgProc, reinterpret_cast<LPARAM>(state));
    if (dialog == nullptr) {
        PL_LOG(fn, L"Fail to CreateDialogParam(). ErrorCode: %08x\n", ::GetLastError());
        // On failure the state is freed here, because no WM_DESTROY will do it.
        delete state;
    }
    return dialog;
}

}  // namespace pl
