// Task dialogs, the classic box on Windows XP, and the sleep countdown.
#include "main/message_box.h"

#include <ctime>
#include <cwchar>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "main/app.h"
#include "platform/platform.h"
#include "resources/main/resource.h"

namespace pl {

#ifdef _WIN64
// On 64-bit builds the structure size is checked at compile time against the value given, so a
// mismatching header stops the build.
static_assert(sizeof(TASKDIALOGCONFIG) == 160, "the packed 64-bit task-dialog configuration");
#endif

namespace {

// The dialog is centred on its parent and can be closed with Escape or the close button even when
// it has no Cancel button.
constexpr DWORD kFlagsMessage = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;  // 0x1008
// Adds roughly 200 ms TDN_TIMER notifications, which drive CountdownCallback.
constexpr DWORD kFlagsCountdown = kFlagsMessage | TDF_CALLBACK_TIMER;                             // 0x1808
// Id of the single custom button. Because it is 0, pressing it returns 0 from TaskDlgMessageBox
// and SleepTaskDlg.
constexpr int kCustomButtonId = 0;
constexpr int kTextUnits = 1024;

// Task dialogs cannot be resized, minimised or maximised.
void TrimSystemMenu(HWND dialog) {
    // FALSE returns the window's own copy of the system menu, so deleting items changes only this
    // dialog.
    HMENU menu = ::GetSystemMenu(dialog, FALSE);
    if (menu == nullptr) return;
    for (UINT command : {SC_SIZE, SC_MAXIMIZE, SC_MINIMIZE, SC_RESTORE}) ::DeleteMenu(menu, command, MF_BYCOMMAND);
}

// Only creation needs work. Returning S_OK for every notification leaves the default behaviour,
// including closing on any button.
HRESULT CALLBACK MessageCallback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR) {
    if (notification == TDN_CREATED) TrimSystemMenu(dialog);
    return S_OK;
}

// --- Sleep countdown ------------------------------------------------------------------------------

struct Countdown {
    // Source of the strings, the title and the resource module for the countdown texts.
    const MainApp* app = nullptr;
    // Wall-clock second at which counting began. It is set just before the dialog is created, or
    // in OnXpCountdownInit on XP.
    std::time_t start = 0;
    // Length of the countdown, read from GetRegPCSleep.
    DWORD seconds = 0;
    // Set only when the count reached zero. The caller reads it after the dialog has closed to
    // decide whether to sleep, so a user's Cancel or Abort never sleeps the machine.
    bool expired = false;
};

// Seconds left, never below 0. A clock change is not compensated.
LONGLONG RemainingSeconds(const Countdown& countdown) {
    // For example, start 1000 with 30 seconds gives 18 at time 1012. At time 1031 it computes -1,
    // which is returned as 0.
    const LONGLONG left = static_cast<LONGLONG>(countdown.start) + countdown.seconds - std::time(nullptr);
    return left > 0 ? left : 0;
}

// Requests sleep through the platform layer. On failure, the last error is written to the error
// log under the suspend message.
void SuspendToSleep(const MainApp& app) {
    if (!platform::SetSuspendState(FALSE, FALSE, FALSE))
        WriteErrorLog(IDS_ERR_SUSPEND, IDS_APP_TITLE, MB_ICONWARNING, ::GetLastError(), app.resources);
}

// The resource format is expected to hold one integer conversion. The count is cast to int before
// it is passed.
void FormatCountdown(const MainApp& app, UINT stringId, LONGLONG seconds, wchar_t (&text)[kTextUnits]) {
    wchar_t format[kTextUnits]{};
    LoadText(app, stringId, format, kTextUnits);
    std::swprintf(text, kTextUnits, format, static_cast<int>(seconds));
}

// data is the Countdown that SleepTaskDlg passed as lpCallbackData; it lives on that function's
// stack while the modal dialog runs.
HRESULT CALLBACK CountdownCallback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    auto* countdown = reinterpret_cast<Countdown*>(data);
    if (notification == TDN_CREATED) {
        TrimSystemMenu(dialog);
        return S_OK;
    }
    // After expiry, further ticks are ignored, so the Cancel click below is sent only once.
    if (notification != TDN_TIMER || countdown->expired) return S_OK;
    const LONGLONG left = RemainingSeconds(*countdown);
    wchar_t text[kTextUnits]{};
    FormatCountdown(*countdown->app, IDS_SLEEP_COUNTDOWN, left, text);
    ::SendMessageW(dialog, TDM_SET_ELEMENT_TEXT, TDE_CONTENT, reinterpret_cast<LPARAM>(text));
    // At zero the dialog closes through a simulated Cancel. The expired flag is what tells this
    // apart from the user pressing Cancel.
    if (left <= 0) {
        countdown->expired = true;
        ::SendMessageW(dialog, TDM_CLICK_BUTTON, IDCANCEL, 0);
    }
    return S_OK;
}

// Dialog 207 of the XP module.
constexpr UINT_PTR kXpCountdownTimer = 1;
// Only the display refresh rate: each tick recomputes the remainder from the wall clock, so a late
// tick does not stretch the countdown.
constexpr UINT kCountdownTickMs = 200;

// Runs on WM_INITDIALOG. It stores the Countdown for later messages and sets start only here, so
// on XP the count runs from the moment the dialog appears.
void OnXpCountdownInit(HWND dialog, Countdown* countdown) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(countdown));
    const MainApp& app = *countdown->app;
    ::SetWindowTextW(dialog, app.title);
    wchar_t text[kTextUnits]{};
    // The first text shows the full length, before any tick has passed.
    FormatCountdown(app, IDS_XP_SLEEP_COUNTDOWN, countdown->seconds, text);
    ::SetDlgItemTextW(dialog, IDC_XP_SLEEP_TEXT, text);
    const UINT notes[][2] = {{IDC_XP_SLEEP_NOTE1, IDS_XP_SLEEP_NOTE1},
                             {IDC_XP_SLEEP_NOTE2, IDS_XP_SLEEP_NOTE2},
                             {IDC_XP_SLEEP_NOTE3, IDS_XP_SLEEP_NOTE3},
                             {IDC_XP_SLEEP_BUTTON, IDS_ABORT_BUTTON}};
    // The one text buffer is reused for each note and for the button label.
    for (const auto& note : notes) ::SetDlgItemTextW(dialog, note[0], LoadText(app, note[1], text, kTextUnits));
    ::SendDlgItemMessageW(dialog, IDC_XP_SLEEP_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_INFORMATION)), 0);
    countdown->start = std::time(nullptr);
    ::SetTimer(dialog, kXpCountdownTimer, kCountdownTickMs, nullptr);
}

// Called about every 200 ms. Each call rewrites the remaining seconds; at zero it marks the
// countdown expired and ends the dialog with IDCANCEL.
void OnXpCountdownTick(HWND dialog, Countdown& countdown) {
    const LONGLONG left = RemainingSeconds(countdown);
    wchar_t text[kTextUnits]{};
    FormatCountdown(*countdown.app, IDS_XP_SLEEP_COUNTDOWN, left, text);
    ::SetDlgItemTextW(dialog, IDC_XP_SLEEP_TEXT, text);
    if (left > 0) return;
    countdown.expired = true;
    ::KillTimer(dialog, kXpCountdownTimer);
    ::EndDialog(dialog, IDCANCEL);
}

INT_PTR CALLBACK XpCountdownProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before the switch. It is still null on WM_INITDIALOG, which takes its pointer from
    // lParam instead.
    auto* countdown = reinterpret_cast<Countdown*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: OnXpCountdownInit(dialog, reinterpret_cast<Countdown*>(lParam)); return TRUE;
    case WM_TIMER:
        if (countdown != nullptr && wParam == kXpCountdownTimer) OnXpCountdownTick(dialog, *countdown);
        return TRUE;
    case WM_COMMAND:
        // The abort button and Cancel both end the dialog without setting expired, so SleepTaskDlg
        // does not suspend.
        if (LOWORD(wParam) == IDC_XP_SLEEP_BUTTON || LOWORD(wParam) == IDCANCEL) {
            ::KillTimer(dialog, kXpCountdownTimer);
            ::EndDialog(dialog, LOWORD(wParam));
        }
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// --- CComCtrl32Wrapper ----------------------------------------------------------------------------

CComCtrl32Wrapper::CComCtrl32Wrapper() {
    // Initialize has already logged the real cause of a failure. The object stays usable, with
    // TaskDialogIndirect() returning null.
    if (Initialize() != 0) PL_LOG(L"CComCtrl32Wrapper::CComCtrl32Wrapper", L"Fail to Initialize(): %08x.\n", 1);
}

CComCtrl32Wrapper::~CComCtrl32Wrapper() {
    const DWORD result = Uninitialize();
    if (result != 0) PL_LOG(L"CComCtrl32Wrapper::~CComCtrl32Wrapper", L"Fail to Uninitialize(): %08x.\n", result);
}

DWORD CComCtrl32Wrapper::Initialize() {
    static constexpr wchar_t fn[] = L"CComCtrl32Wrapper::Initialize";
    // The manifest selects version 6, which has task dialogs.
    module_.reset(::LoadLibraryW(L"comctl32.dll"));
    if (!module_) {
        const DWORD error = ::GetLastError();
        PL_LOG(fn, L"Fail to LoadLibrary of comctl32.dll: %08x.\n", error);
        return error;
    }
    // FARPROC is converted to the typed function pointer through void*.
    pTaskDialogIndirect_ = reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_.get(), "TaskDialogIndirect")));
    if (pTaskDialogIndirect_ == nullptr) {
        PL_LOG(fn, L"Fail to Initialize necessary functions of comctl32.dll: %08x.\n", ERROR_NOT_SUPPORTED);
        return ERROR_NOT_SUPPORTED;
    }
    return 0;
}

DWORD CComCtrl32Wrapper::Uninitialize() {
    // The pointer is cleared before the module is freed, so it never points into an unloaded
    // module.
    pTaskDialogIndirect_ = nullptr;
    if (!module_) return 0;
    // The handle is released from module_ before FreeLibrary, so the owner does not free it a
    // second time.
    if (!::FreeLibrary(module_.release())) return ::GetLastError();
    return 0;
}

// --- Messages -------------------------------------------------------------------------------------

int TaskDlgMessageBox(HWND owner, HINSTANCE instance, const wchar_t* text, const wchar_t* caption, UINT type,
                      const wchar_t* customButton) {
    static constexpr wchar_t fn[] = L"TaskDlgMessageBox";
    // Without a caption nothing is shown and 0 is returned.
    if (caption == nullptr) {
        PL_LOG_NULL(fn, L"lpstrCaption");
        return 0;
    }
    // Windows XP has no task dialogs, so the classic message box is used there.
    if (IsWindowsXP()) {
        MSGBOXPARAMSW params{};
        params.cbSize = sizeof(params);
        params.hwndOwner = owner;
        params.hInstance = instance;
        params.lpszText = text;
        params.lpszCaption = caption;
        // The classic box has no custom buttons: it shows OK instead.
        params.dwStyle = customButton != nullptr ? (type & ~0x0Fu) : type;
        return ::MessageBoxIndirectW(&params);
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.hInstance = instance;
    config.dwFlags = kFlagsMessage;
    config.pszWindowTitle = caption;
    config.pszContent = text;
    config.pfCallback = MessageCallback;
    TASKDIALOG_BUTTON custom{kCustomButtonId, customButton};
    if (customButton != nullptr) {
        config.cButtons = 1;
        config.pButtons = &custom;
    } else {
        // For example, kMessageQuestion 0x24 gives 0x04, MB_YESNO, so the dialog shows Yes and No.
        // Every other button type, MB_OK included, shows OK only.
        switch (type & 0x0F) {
        case MB_YESNO: config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON; break;
        case MB_OKCANCEL: config.dwCommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON; break;
        default: config.dwCommonButtons = TDCBF_OK_BUTTON; break;
        }
    }
    // For example, 0x24 gives 0x20, MB_ICONQUESTION. Task dialogs have no stock question icon, so
    // a handle from the resource module is used instead.
    switch (type & 0xF0) {
    case MB_ICONWARNING: config.pszMainIcon = TD_WARNING_ICON; break;
    case MB_ICONINFORMATION: config.pszMainIcon = TD_INFORMATION_ICON; break;
    case MB_ICONERROR: config.pszMainIcon = TD_ERROR_ICON; break;
    case MB_ICONQUESTION:
        config.dwFlags |= TDF_USE_HICON_MAIN;
        config.hMainIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_PL_QUESTION));
        break;
    default: break;
    }
    int button = 0;
    // Starts at a value other than S_OK, so a function that could not be bound is logged as a
    // failure.
    HRESULT hr = 1;
    {
        // The wrapper lives only for this block. The library is freed when the block ends, after
        // the modal dialog has returned.
        CComCtrl32Wrapper comctl;
        if (comctl.TaskDialogIndirect() != nullptr)
            hr = comctl.TaskDialogIndirect()(&config, &button, nullptr, nullptr);
    }
    if (hr != S_OK) PL_LOG(fn, L"Fail to TaskDialogIndirect(): %d. ", static_cast<int>(hr));
    // Stays 0 when the dialog could not be shown.
    return button;
}

// Loads the string into a local buffer and shows it under the application title, with the resource
// module as the icon source.
int ShowMessage(const MainApp& app, HWND owner, UINT stringId, UINT type) {
    wchar_t text[kTextUnits]{};
    LoadText(app, stringId, text, kTextUnits);
    return TaskDlgMessageBox(owner, app.resources, text, app.title, type);
}

// Shows the warning type with a single custom button. The classic box on XP replaces it with OK.
int ShowOtherUserMessage(const MainApp& app, HWND owner) {
    wchar_t text[kTextUnits]{};
    wchar_t button[64]{};
    LoadText(app, IDS_OTHER_USER, text, kTextUnits);
    LoadText(app, IDS_EXIT_BUTTON, button, 64);
    return TaskDlgMessageBox(owner, app.resources, text, app.title, kMessageWarning, button);
}

int SleepTaskDlg(const MainApp& app, HWND owner) {
    static constexpr wchar_t fn[] = L"SleepTaskDlg";
    Countdown countdown;
    countdown.app = &app;
    // How many seconds the countdown runs.
    countdown.seconds = GetRegPCSleep();
    if (IsWindowsXP()) {
        const INT_PTR result = ::DialogBoxParamW(app.resources, MAKEINTRESOURCEW(IDD_DIALOG_XP_SLEEP), owner,
                                                 XpCountdownProc, reinterpret_cast<LPARAM>(&countdown));
        // Sleep is requested only after the dialog has closed, and only when the countdown reached
        // zero.
        if (countdown.expired) SuspendToSleep(app);
        return static_cast<int>(result);
    }
    // Measured from just before the task dialog is created; the first tick then shows a value one
    // second or less below the full length.
    countdown.start = std::time(nullptr);
    wchar_t text[kTextUnits]{};
    // The content is filled before creation, so the full length shows until the first timer tick.
    FormatCountdown(app, IDS_SLEEP_COUNTDOWN, countdown.seconds, text);
    wchar_t abortText[64]{};
    LoadText(app, IDS_ABORT_BUTTON, abortText, 64);
    // abortText stays on this function's stack, so it outlives the modal dialog that points to it.
    TASKDIALOG_BUTTON abortButton{kCustomButtonId, abortText};

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.hInstance = app.resources;
    config.dwFlags = kFlagsCountdown;
    config.pszWindowTitle = app.title;
    config.pszMainIcon = TD_INFORMATION_ICON;
    config.pszContent = text;
    config.cButtons = 1;
    config.pButtons = &abortButton;
    config.pfCallback = CountdownCallback;
    // The Countdown on the stack stays valid throughout, because TaskDialogIndirect does not
    // return until the dialog closes.
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&countdown);

    int button = 0;
    HRESULT hr = 1;
    {
        CComCtrl32Wrapper comctl;
        if (comctl.TaskDialogIndirect() != nullptr)
            hr = comctl.TaskDialogIndirect()(&config, &button, nullptr, nullptr);
    }
    if (hr != S_OK) PL_LOG(fn, L"Fail to TaskDialogIndirect(): %d.\n", static_cast<int>(hr));
    if (countdown.expired) SuspendToSleep(app);
    return button;
}

}  // namespace pl
