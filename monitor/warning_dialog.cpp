// The battery warning dialog (modeless, at most one): kind 2 for half the performance or less,
// kind 3 for a battery that can no longer be charged. Each kind has its own do-not-show flag.
#include <windows.h>

#include "common/log.h"
#include "common/settings.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

// All the dialog's helpers share this name, so their log lines name the dialog procedure.
constexpr wchar_t fn[] = L"BatteryWarningDlgProc";

// Only a stored value of exactly 1 hides a kind. A failed read counts as shown.
[[nodiscard]] bool IsHidden(int kind) {
    DWORD hide = 0;
    return SUCCEEDED(GetRegHideWarningDialog(kind, &hide)) && hide == 1;
}

// Does nothing when the dialog has no parent.
void EnableParent(HWND dialog) {
    HWND parent = ::GetParent(dialog);
    if (parent != nullptr) ::EnableWindow(parent, TRUE);
}

// The kind is kept in DWLP_USER so that OnOk saves the flag for the same kind. It arrives as the
// lParam given to CreateDialogParamW.
void OnInitDialog(HWND dialog, int kind) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, kind);
    auto* instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_PLSCHED));
    ::SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    DWORD hide = 0;
    const HRESULT hr = GetRegHideWarningDialog(kind, &hide);
    if (FAILED(hr)) PL_LOG(fn, L"Fail to GetRegHideWarningDialog(). hr: %08x.", static_cast<DWORD>(hr));
    // A failed read leaves hide at 0, so the dialog shows. Destroying the window here makes
    // CreateDialogParamW return null.
    if (hide == 1) {
        ::DestroyWindow(dialog);
        return;
    }
    ::CheckDlgButton(dialog, IDC_WARNING_HIDE, BST_UNCHECKED);
    // Only kHideWarningDeterioration gets the half-performance text. Every other kind gets the
    // severe text.
    wchar_t text[512]{};
    ::LoadStringW(instance, kind == kHideWarningDeterioration ? IDS_HALF_DIALOG : IDS_SEVERE_DIALOG, text,
                  ARRAYSIZE(text));
    ::SetDlgItemTextW(dialog, IDC_WARNING_TEXT, text);
}

void OnOk(HWND dialog) {
    const int kind = static_cast<int>(::GetWindowLongPtrW(dialog, DWLP_USER));
    // An unchecked box writes 0, so OK clears an earlier hide for this kind.
    const DWORD hide = ::IsDlgButtonChecked(dialog, IDC_WARNING_HIDE) == BST_CHECKED ? 1 : 0;
    if (FAILED(SetRegHideWarningDialog(kind, hide))) PL_LOG(fn, L"Fail to SetRegHideWarningDialog().");
    EnableParent(dialog);
    ::SendMessageW(dialog, WM_CLOSE, 0, 0);
}

}  // namespace

INT_PTR CALLBACK BatteryWarningDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(dialog, static_cast<int>(lParam)); return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            OnOk(dialog);
            return TRUE;
        }
        // Cancel closes without writing the do-not-show flag.
        if (LOWORD(wParam) == IDCANCEL) {
            EnableParent(dialog);
            ::SendMessageW(dialog, WM_CLOSE, 0, 0);
            return TRUE;
        }
        return FALSE;
    // DWLP_USER is cleared before the window is destroyed, whether the close came from OK, Cancel
    // or elsewhere.
    case WM_CLOSE:
        ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
        ::DestroyWindow(dialog);
        return TRUE;
    default: return FALSE;
    }
}

// While a dialog is still alive, it is only shown again with the kind it was opened with, and the
// kind passed now is not used. IsWindow catches a handle whose dialog has already closed.
void OpenBatteryWarningDialog(MonitorState& state, int kind) {
    if (state.warningDialog == nullptr || !::IsWindow(state.warningDialog)) {
        ::SetLastError(ERROR_SUCCESS);
        state.warningDialog = ::CreateDialogParamW(state.instance, MAKEINTRESOURCEW(IDD_BATTERY_WARNING), nullptr,
                                                   BatteryWarningDlgProc, kind);
        // A dialog whose kind the user chose to hide closes itself while it is created.
        if (state.warningDialog == nullptr) {
            // A null dialog means it either hid itself or failed to be created; only a failure is
            // logged. The last error was cleared first, so no stale code is reported.
            if (!IsHidden(kind)) {
                PL_LOG(L"StartDaySetting", L"Fail to CreateDialogParam. dwRet: %08x.", ::GetLastError());
            }
            return;
        }
    }
    ::ShowWindow(state.warningDialog, SW_SHOWNORMAL);
}

}  // namespace pl
