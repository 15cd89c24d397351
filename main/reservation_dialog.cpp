// Reservation dialog 132. The dialog reads and writes the reservation only through the reservation
// store (main/tasks/reservation.h); the typed password lives in one buffer that is wiped as soon
// as it has been checked and registered.
#include "main/reservation_dialog.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "main/app.h"
#include "main/help.h"
#include "main/message_box.h"
#include "main/reservation_query.h"
#include "main/tasks/reservation.h"
#include "main/tasks/task_helper.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag under which this dialog's failures are logged.
constexpr wchar_t fn[] = L"ReservationDlgProc";
// Capacity in wchar_t of each string buffer, terminator included.
constexpr int kTextUnits = 512;
constexpr int kPasswordUnits = 257;  // at most 256 characters are read
// How far ahead of today the date picker lets the user go.
constexpr int kReservationMonths = 3;

// The texts of the tasks, loaded once per use from this program's string table.
struct TaskTexts {
    // Buffers start zeroed, so a string missing from the table leaves an empty text; LoadStringW
    // truncates longer strings to fit.
    wchar_t mainLabel[kTextUnits]{}, wakeLabel[kTextUnits]{}, author[kTextUnits]{}, description[kTextUnits]{},
        folder[kTextUnits]{};
    tasks::ReservationTexts texts{};

    explicit TaskTexts(HINSTANCE module) {
        ::LoadStringW(module, IDS_TASK_MAIN_LABEL, mainLabel, kTextUnits);
        ::LoadStringW(module, IDS_TASK_WAKE_LABEL, wakeLabel, kTextUnits);
        ::LoadStringW(module, IDS_TASK_AUTHOR, author, kTextUnits);
        ::LoadStringW(module, IDS_TASK_DESCRIPTION, description, kTextUnits);
        ::LoadStringW(module, IDS_TASK_FOLDER, folder, kTextUnits);
        // The texts, the module and two error string ids are bundled into the one value that the
        // task functions take.
        texts = {mainLabel, wakeLabel, author, description, folder, module, IDS_ERR_EXE_PATH, IDS_ERR_RESERVATION};
    }
};

// A password buffer that never outlives its use with its contents.
struct PasswordBuffer {
    wchar_t text[kPasswordUnits]{};
    // SecureZeroMemory is not removed by the optimizer the way a plain memset on a dying buffer
    // can be, so the wipe runs on every exit from the scope.
    ~PasswordBuffer() { ::SecureZeroMemory(text, sizeof text); }
};

// Per-dialog state allocated by CreateReservationDialog, reached through DWLP_USER and deleted in
// OnDestroy.
struct ReservationDialog {
    MainApp* app = nullptr;
    bool changed = false;  // the user touched something since the dialog opened
    // The three flags are filled once in OnInitDialog and drive both ApplyLayout and TakePassword.
    bool xp = false;
    bool administrator = false;
    bool limited = false;
};

// Null before WM_INITDIALOG and after OnDestroy resets the slot.
[[nodiscard]] ReservationDialog* StateOf(HWND dialog) {
    return reinterpret_cast<ReservationDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

// Missing controls are skipped, so layouts can name controls that a dialog template lacks.
void Show(HWND dialog, int id, bool shown) {
    if (HWND control = ::GetDlgItem(dialog, id)) ::ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}
void Enable(HWND dialog, int id, bool enabled) {
    if (HWND control = ::GetDlgItem(dialog, id)) ::EnableWindow(control, enabled ? TRUE : FALSE);
}

void EnableEntries(HWND dialog, bool enabled) {
    // The date, time and password entries are enabled only while the Set radio is chosen.
    for (int id : {IDC_RESERVE_DATE, IDC_RESERVE_TIME, IDC_RESERVE_PASSWORD}) Enable(dialog, id, enabled);
}

// An ordering key, not a real count of minutes: each multiplier exceeds the range of the field
// below it, so the keys compare like year, month, day, hour and minute in turn. Example: 23:59
// gives 23 * 60 + 59 = 1439, and 00:00 of the next day adds 24 * 60 = 1440 for the day, so it is
// exactly one higher.
long long MinuteOf(const SYSTEMTIME& t) {
    return ((((static_cast<long long>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60) + t.wMinute;
}

void SetPickers(HWND dialog, const SYSTEMTIME& time) {
    // Copied because the macro takes a non-const pointer; the date picker shows the date part and
    // the time picker the time part.
    SYSTEMTIME value = time;
    if (!DateTime_SetSystemtime(::GetDlgItem(dialog, IDC_RESERVE_DATE), GDT_VALID, &value) ||
        !DateTime_SetSystemtime(::GetDlgItem(dialog, IDC_RESERVE_TIME), GDT_VALID, &value))
        WriteErrorLog(IDS_ERR_PICKER_SET, IDS_APP_TITLE, 1, 0, StateOf(dialog)->app->resources);
}

// Date of 1032 with the hour and minute of 1033, seconds 0.
bool ReadPickers(HWND dialog, const MainApp& app, SYSTEMTIME* chosen) {
    SYSTEMTIME date{}, time{};
    // Both pickers must hold a valid value; if either does not, the error is logged and the caller
    // stops.
    if (DateTime_GetSystemtime(::GetDlgItem(dialog, IDC_RESERVE_DATE), &date) != GDT_VALID ||
        DateTime_GetSystemtime(::GetDlgItem(dialog, IDC_RESERVE_TIME), &time) != GDT_VALID) {
        WriteErrorLog(IDS_ERR_PICKER_GET, IDS_APP_TITLE, 1, static_cast<DWORD>(-1), app.resources);
        return false;
    }
    *chosen = date;
    chosen->wHour = time.wHour;
    chosen->wMinute = time.wMinute;
    // Seconds and milliseconds are zeroed so the reservation starts on the minute.
    chosen->wSecond = chosen->wMilliseconds = 0;
    return true;
}

void ApplyLayout(HWND dialog, const ReservationDialog& state) {
    const ReservationLayout layout = ChooseReservationLayout(state.xp, IsWindows7(), state.administrator,
                                                             state.limited);
    Show(dialog, IDC_RESERVE_PASSWORD_LABEL, layout.password);
    Show(dialog, IDC_RESERVE_PASSWORD, layout.password);
    Show(dialog, IDC_RESERVE_NOTE_POWER, layout.powerNote);
    Show(dialog, IDC_RESERVE_NOTE_PASSWORD, layout.passwordNote);
    // The XP note control follows the same flag as the password note.
    Show(dialog, IDC_RESERVE_NOTE_XP, layout.passwordNote);
    Show(dialog, IDC_RESERVE_CAUTION, layout.caution);
    Show(dialog, IDC_RESERVE_NOTE_SAME_USER, layout.sameUserNote);
    // IDC_RESERVE_NOTE is only filled and shown when a first string id is set; otherwise it stays
    // as the template left it.
    if (layout.noteIds[0] != 0) {
        wchar_t first[kTextUnits]{}, second[kTextUnits]{};
        std::wstring note = LoadText(*state.app, layout.noteIds[0], first, kTextUnits);
        if (layout.noteIds[1] != 0)
            note += std::wstring(L"\r") + LoadText(*state.app, layout.noteIds[1], second, kTextUnits);
        ::SetDlgItemTextW(dialog, IDC_RESERVE_NOTE, note.c_str());
        Show(dialog, IDC_RESERVE_NOTE, true);
    }
    // In the disabled layout every entry is greyed, so only OK, Cancel and Help stay usable.
    if (layout.disabled) {
        for (int id : {IDC_RESERVE_DATE_FRAME, IDC_RESERVE_SET, IDC_RESERVE_NOT_SET, IDC_RESERVE_DATE, IDC_RESERVE_TIME,
                       IDC_RESERVE_PASSWORD_LABEL, IDC_RESERVE_PASSWORD, IDC_CHECK_SLEEP})
            Enable(dialog, id, false);
    }
}

BOOL OnInitDialog(HWND dialog, ReservationDialog* state) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    MainApp& app = *state->app;
    app.reserveDlg = dialog;
    ::SetWindowTextW(dialog, app.title);
    CenterOverParent(dialog);
    state->changed = false;
    state->xp = IsWindowsXP();
    state->administrator = IsAdministratorsMember();
    // Any nonzero stored value counts as limited.
    state->limited = GetRegLimited() != 0;

    SYSTEMTIME range[2]{};
    ::GetLocalTime(&range[0]);
    // The picker range runs from now to kReservationMonths later, as AddMonths computes it, so
    // dates outside it cannot be picked.
    range[1] = AddMonths(range[0], kReservationMonths);
    DateTime_SetRange(::GetDlgItem(dialog, IDC_RESERVE_DATE), GDTR_MIN | GDTR_MAX, range);
    // The date written as the main dialog writes the reserved date, whatever the short date format.
    DateTime_SetFormat(::GetDlgItem(dialog, IDC_RESERVE_DATE), L"yyyy/MM/dd");
    // 24-hour hours and minutes with no seconds, matching ReadPickers, which drops the seconds.
    DateTime_SetFormat(::GetDlgItem(dialog, IDC_RESERVE_TIME), L"HH:mm");
    // The layout depends only on the flags set above, so it is applied before the stored
    // reservation is read.
    ApplyLayout(dialog, *state);

    TaskTexts texts(app.resources);
    SYSTEMTIME start{};
    bool sleep = false;
    // With a stored reservation the dialog opens on Set with its time and sleep choice; without
    // one it opens on Not Set, shows the current time and disables the entries.
    if (tasks::QueryReservation(texts.texts, &start, &sleep)) {
        ::CheckRadioButton(dialog, IDC_RESERVE_SET, IDC_RESERVE_NOT_SET, IDC_RESERVE_SET);
        SetPickers(dialog, start);
        ::CheckDlgButton(dialog, IDC_CHECK_SLEEP, sleep ? BST_CHECKED : BST_UNCHECKED);
    } else {
        ::CheckRadioButton(dialog, IDC_RESERVE_SET, IDC_RESERVE_NOT_SET, IDC_RESERVE_NOT_SET);
        SetPickers(dialog, range[0]);
        EnableEntries(dialog, false);
    }
    ::SetFocus(::GetDlgItem(dialog, IDOK));
    // FALSE keeps the dialog manager from moving the focus away from OK again.
    return FALSE;  // the focus is set
}

void Close(HWND dialog, MainApp& app) {
    ::EnableWindow(app.frame, TRUE);
    ::DestroyWindow(dialog);
}

void OnCancel(HWND dialog, ReservationDialog& state) {
    // The question is asked only after a change; any answer except Yes keeps the dialog open.
    if (state.changed && ShowMessage(*state.app, dialog, IDS_RESERVE_CHANGED, kMessageQuestion) != IDYES) return;
    Close(dialog, *state.app);
}

// The password to register with, after the checks; false when a message keeps the dialog open.
bool TakePassword(HWND dialog, const ReservationDialog& state, PasswordBuffer* password) {
    // Only administrators, and limited users on XP, enter a password; otherwise the buffer stays
    // empty and registration goes ahead without one.
    if (!state.administrator && !(state.xp && state.limited)) return true;  // registered without one
    ::GetDlgItemTextW(dialog, IDC_RESERVE_PASSWORD, password->text, kPasswordUnits);
    const bool empty = password->text[0] == L'\0';
    UINT problem = 0;
    // On XP an empty password is refused, while elsewhere an empty one is accepted unchecked and
    // only a typed one is verified.
    if (state.xp && empty) problem = IDS_NO_PASSWORD;
    else if (!empty && !tasks::CheckLogonPassword(password->text)) problem = IDS_WRONG_PASSWORD;
    if (problem == 0) return true;
    ShowMessage(*state.app, dialog, problem, kMessageWarning);
    return false;
}

void OnOk(HWND dialog, ReservationDialog& state) {
    MainApp& app = *state.app;
    TaskTexts texts(app.resources);
    // Set checks the time and then the password before registering; Not Set cancels the
    // reservation.
    if (::IsDlgButtonChecked(dialog, IDC_RESERVE_SET) == BST_CHECKED) {
        SYSTEMTIME chosen{}, now{};
        if (!ReadPickers(dialog, app, &chosen)) return;
        ::GetLocalTime(&now);
        // The current minute itself may still be chosen.
        if (MinuteOf(now) > MinuteOf(chosen)) {
            ShowMessage(app, dialog, IDS_PAST_TIME, kMessageWarning);
            return;
        }
        // Declared inside the branch, so it is wiped on each return below as well as after
        // SetReservation.
        PasswordBuffer password;
        if (!TakePassword(dialog, state, &password)) return;
        const bool sleep = ::IsDlgButtonChecked(dialog, IDC_CHECK_SLEEP) == BST_CHECKED;
        const HRESULT hr = tasks::SetReservation(texts.texts, chosen, sleep, password.text);
        // A failure to register or cancel is only logged; the frame is still told to update and
        // the dialog still closes.
        if (FAILED(hr)) PL_LOG(fn, L"Fail to set the reservation. hr: %08x.\n", hr);
    } else {
        const HRESULT hr = tasks::CancelReservation(texts.texts);
        if (FAILED(hr)) PL_LOG(fn, L"Fail to cancel the reservation. hr: %08x.\n", hr);
    }
    ::SendMessageW(app.frame, WM_USER_UPDATERESERVE, 0, 0);
    Close(dialog, app);
}

void OnCommand(HWND dialog, ReservationDialog& state, int id) {
    switch (id) {
    case IDC_RESERVE_SET:
    case IDC_RESERVE_NOT_SET:
        // Either radio marks the dialog changed and switches the entries to match the selection.
        state.changed = true;
        EnableEntries(dialog, id == IDC_RESERVE_SET);
        break;
    case IDC_CHECK_SLEEP: state.changed = true; break;
    case IDC_BUTTON_HELP: ShowHelp(dialog, kHelpReservation); break;
    case IDOK: OnOk(dialog, state); break;
    case IDCANCEL: OnCancel(dialog, state); break;
    default: break;
    }
}

void OnNotify(ReservationDialog& state, const NMHDR* header) {
    // Only date and time changes from the two pickers mark the dialog changed.
    if (header->code == DTN_DATETIMECHANGE &&
        (header->idFrom == IDC_RESERVE_DATE || header->idFrom == IDC_RESERVE_TIME))
        state.changed = true;
}

void OnDestroy(HWND dialog, ReservationDialog* state) {
    // The field is cleared only if it still refers to this dialog.
    if (state->app->reserveDlg == dialog) state->app->reserveDlg = nullptr;
    // The edit control's own copy of a typed password goes with the dialog; clear it first.
    ::SetDlgItemTextW(dialog, IDC_RESERVE_PASSWORD, L"");
    ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
    // The slot is reset before the delete, so any later message finds null and returns FALSE.
    delete state;
}

INT_PTR CALLBACK ReservationDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, reinterpret_cast<ReservationDialog*>(lParam));
    ReservationDialog* state = StateOf(dialog);
    if (state == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND: OnCommand(dialog, *state, LOWORD(wParam)); return TRUE;
    // Every notification returns TRUE, whichever control sent it.
    case WM_NOTIFY: OnNotify(*state, reinterpret_cast<const NMHDR*>(lParam)); return TRUE;
    case WM_CLOSE: OnCancel(dialog, *state); return TRUE;
    case WM_DESTROY: OnDestroy(dialog, state); return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// On XP the result depends on being an administrator or limited, and windows7 is ignored.
// Elsewhere an administrator gets the password, power note and caution plus note strings, and any
// other user gets the same-user note and, on Windows 7 only, the wake-timers note and caution.
// noteIds is set only off XP and passwordNote only on XP.
ReservationLayout ChooseReservationLayout(bool xp, bool windows7, bool administrator, bool limited) {
    ReservationLayout layout;
    if (xp) {
        if (administrator || limited) {
            layout.password = layout.powerNote = layout.passwordNote = layout.caution = true;
        } else {
            layout.disabled = layout.sameUserNote = true;
        }
    } else if (administrator) {
        layout.password = layout.powerNote = layout.caution = true;
        layout.noteIds[0] = IDS_RESERVE_NOTE_PASSWORD;
        if (windows7) layout.noteIds[1] = IDS_RESERVE_NOTE_WAKE_TIMERS;
    } else {
        layout.sameUserNote = true;
        if (windows7) {
            layout.noteIds[0] = IDS_RESERVE_NOTE_WAKE_TIMERS;
            layout.caution = true;
        }
    }
    return layout;
}

HWND CreateReservationDialog(MainApp& app) {
    // Only one reservation dialog at a time; a second call returns null.
    if (app.reserveDlg != nullptr) return nullptr;
    // Registers the date-time picker class before the template that uses it is created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_DATE_CLASSES};
    ::InitCommonControlsEx(&controls);
    // After a successful creation the dialog owns the state and OnDestroy deletes it; it is
    // deleted here only when creation fails.
    auto* state = new ReservationDialog;
    state->app = &app;
    HWND dialog = ::CreateDialogParamW(app.resources, MAKEINTRESOURCEW(IDD_DIALOG_RESERVE), app.frame,
                                       ReservationDlgProc, reinterpret_cast<LPARAM>(state));
    if (dialog == nullptr) {
        PL_LOG(fn, L"Fail to CreateDialogParam(). ErrorCode: %08x\n", ::GetLastError());
        delete state;
    }
    return dialog;
}

HRESULT QueryReservedStart(SYSTEMTIME* start) {
    if (start == nullptr) return E_POINTER;
    // The strings come from the running executable's own module; the sleep choice is read and
    // discarded.
    TaskTexts texts(::GetModuleHandleW(nullptr));
    bool sleep = false;
    return tasks::QueryReservation(texts.texts, start, &sleep) ? S_OK : E_FAIL;
}

}  // namespace pl
