// The progress window ("RefreshWnd") and its dialog 131: the engine launch, the pipe-1 pushes and
// pipe-2 polls, the three-step animation, the tray icon and balloon, and the abort.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <memory>

#include "common/log.h"
#include "common/power_status.h"
#include "common/system.h"
#include "base/owners.h"
#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "main/app.h"
#include "main/help.h"
#include "main/message_box.h"
#include "main/progress_state.h"
#include "power/user32_wrapper.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag for log lines written by the progress window's code.
constexpr wchar_t fn[] = L"RefreshWndProc";
// Tag for log lines written from the progress dialog's handlers.
constexpr wchar_t kDlgFn[] = L"RefreshDlgProc";
constexpr int kTextUnits = 512;

// Timers of the progress dialog.
constexpr UINT_PTR kTimerPipe1 = 1;         // connect the receiving client to pipe 1
constexpr UINT_PTR kTimerPipe2 = 2;         // first state poll on pipe 2
constexpr UINT_PTR kTimerAnimation = 3;     // step animation
constexpr UINT_PTR kTimerTrayRetry = 4;     // the shell timed out adding the tray icon
constexpr UINT_PTR kTimerAbortWait = 5;     // the aborted engine has not ended yet
constexpr UINT_PTR kTimerAbortConnect = 6;  // the abort request could not be sent yet
// Period of the pipe, animation and tray-retry timers. Each handler kills its timer and re-arms
// it, so ticks do not pile up behind a slow handler.
constexpr UINT kTimerPeriodMs = 1000;
// Period of both abort timers. With kAbortConnectAttempts at 100, the abort request is tried for
// about 20 seconds.
constexpr UINT kAbortPollMs = 200;

// The step display's special value: the picture before the first phase arrives.
constexpr int kStepInitial = 6;

// OnInitDialog stores the state here. Before that it reads null, and RefreshDlgProc ignores the
// message.
[[nodiscard]] ProgressState* StateOf(HWND dialog) {
    return reinterpret_cast<ProgressState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
}

// --- Step display --------------------------------------------------------------------------------

HBITMAP Image(ProgressState& state, UINT id) {
    // The id is used as an offset from IDB_RECHARGE_IDLE, so every id passed here must lie in the
    // range the array is sized for. Each bitmap is loaded on first use and kept until
    // ~ProgressState deletes it.
    auto& slot = state.images[id - IDB_RECHARGE_IDLE];
    if (slot == nullptr) slot = LoadFaceBitmap(*state.app, id);
    return slot;
}

void SetStepImage(ProgressState& state, int control, UINT id) {
    ::SendDlgItemMessageW(state.dialog, control, STM_SETIMAGE, IMAGE_BITMAP,
                          reinterpret_cast<LPARAM>(Image(state, id)));
}

void EnableLabel(ProgressState& state, int control, bool enable) {
    ::EnableWindow(::GetDlgItem(state.dialog, control), enable ? TRUE : FALSE);
}

// Called with the same phase once a second by the animation timer. The per-step frame index makes
// repeated calls advance through the frames.
void ShowStep(ProgressState& state, int step) {
    static constexpr UINT kCharging[] = {IDB_CHARGE_1, IDB_CHARGE_2, IDB_CHARGE_3};
    static constexpr UINT kDischarging[] = {IDB_DISCHARGE_3, IDB_DISCHARGE_2, IDB_DISCHARGE_1};
    static constexpr UINT kRecharging[] = {IDB_RECHARGE_1, IDB_RECHARGE_2, IDB_RECHARGE_3};
    // On a change of step, all three pictures go back to idle and all labels are disabled; the
    // case below then lights only the current step. Repeated ticks of the same step skip this
    // reset.
    if (step != state.lastStep) {
        SetStepImage(state, IDC_STEP_IMAGE1, IDB_CHARGE_IDLE);
        SetStepImage(state, IDC_STEP_IMAGE2, IDB_DISCHARGE_IDLE);
        SetStepImage(state, IDC_STEP_IMAGE3, IDB_RECHARGE_IDLE);
        for (int label : {IDC_STEP_LABEL1, IDC_STEP_LABEL2, IDC_STEP_LABEL3}) EnableLabel(state, label, false);
    }
    // The index is shared by the steps; the discharge leaves it at -1, which the growing
    // animations would read outside their three frames, so they start again at 0.
    const auto growingIndex = [&state] {
        return (state.frameIndex < 0 || state.frameIndex > 2) ? 0 : state.frameIndex;
    };
    switch (step) {
    case 0: {
        EnableLabel(state, IDC_STEP_LABEL1, true);
        const int index = growingIndex();
        SetStepImage(state, IDC_STEP_IMAGE1, kCharging[index]);
        // Cycles the frames 0, 1, 2, 0.
        state.frameIndex = index + 1 >= 3 ? 0 : index + 1;
        break;
    }
    case 1:
    case 2:
    case 3: {
        EnableLabel(state, IDC_STEP_LABEL2, true);
        // Discharging counts down instead. An index out of range starts at 2, then shows 1 and 0,
        // and leaves frameIndex at -1, which the next tick clamps back to 2.
        const int index = state.frameIndex < 0 ? 2 : (state.frameIndex > 2 ? 2 : state.frameIndex);
        SetStepImage(state, IDC_STEP_IMAGE2, kDischarging[index]);
        state.frameIndex = index - 1;
        break;
    }
    case 4: {
        EnableLabel(state, IDC_STEP_LABEL3, true);
        const int index = growingIndex();
        SetStepImage(state, IDC_STEP_IMAGE3, kRecharging[index]);
        // Same 0, 1, 2, 0 cycle as charging.
        state.frameIndex = index + 1 > 2 ? 0 : index + 1;
        break;
    }
    case kStepInitial: {
        SYSTEM_POWER_STATUS status{};
        // If the power status cannot be read, the pictures and labels are left as they are.
        if (!GetPowerStatusDoubleCheck(&status)) break;
        // 255 means the level is unknown, and it is treated as not full. When the battery is full,
        // the charge step is shown idle with its label disabled.
        const bool full = status.BatteryLifePercent != 255 && status.BatteryLifePercent >= 100;
        SetStepImage(state, IDC_STEP_IMAGE1, full ? IDB_CHARGE_IDLE : IDB_CHARGE_1);
        SetStepImage(state, IDC_STEP_IMAGE2, IDB_DISCHARGE_2);
        SetStepImage(state, IDC_STEP_IMAGE3, IDB_RECHARGE_3);
        EnableLabel(state, IDC_STEP_LABEL1, !full);
        EnableLabel(state, IDC_STEP_LABEL2, true);
        EnableLabel(state, IDC_STEP_LABEL3, true);
        break;
    }
    default: break;
    }
    // Recorded even for steps not handled above, so the next known step still triggers the reset.
    state.lastStep = step;
}

// --- Tray icon -----------------------------------------------------------------------------------

HICON PhaseIcon(const ProgressState& state) {
    // Phases 1 to 3 get the discharge icon and 4 the recharge icon; any other phase, 0 and 5
    // included, gets the charge icon.
    UINT id = IDI_TRAY_CHARGE;
    if (state.phase >= 1 && state.phase <= 3) id = IDI_TRAY_DISCHARGE;
    if (state.phase == 4) id = IDI_TRAY_RECHARGE;
    return ::LoadIconW(state.app->resources, MAKEINTRESOURCEW(id));
}

void ReportTrayFailure(const ProgressState& state) {
    WriteErrorLog(IDS_ERR_SUSPEND, IDS_APP_TITLE, MB_ICONWARNING, ::GetLastError(), state.app->resources);
}

// Adding keeps being retried while the shell times out, but from a timer and a bounded number of
// times: the window must stay responsive and the retries must end.
void HandleTrayResult(ProgressState& state, CTrayIcon::AddResult result) {
    // The retry policy decides from the result: stop, try again from a one-second timer, or write
    // an error log.
    switch (state.trayRetry.After(result)) {
    case CTrayAddRetry::Next::kDone: break;
    case CTrayAddRetry::Next::kRetry: ::SetTimer(state.dialog, kTimerTrayRetry, kTimerPeriodMs, nullptr); break;
    case CTrayAddRetry::Next::kReport: ReportTrayFailure(state); break;
    }
}

void AddTrayIcon(ProgressState& state) { HandleTrayResult(state, state.tray.Add(state.dialog, PhaseIcon(state))); }

// The retry timer is one-shot. The icon is added again only if the window is still hidden, since
// the user may have restored it in the meantime.
void OnTrayRetry(ProgressState& state) {
    ::KillTimer(state.dialog, kTimerTrayRetry);
    if (!::IsWindowVisible(state.window)) AddTrayIcon(state);
}

// Back from the tray to the window.
void RestoreWindow(ProgressState& state) {
    ::KillTimer(state.dialog, kTimerTrayRetry);
    // The icon is removed, since the window itself is shown again.
    state.tray.Delete();
    ::ShowWindow(state.window, SW_RESTORE);
    ::ShowWindow(state.window, SW_SHOW);
    ::SetForegroundWindow(state.window);
}

void StoreInTray(ProgressState& state) {
    // Re-allowing the balloon means the first hover over the new icon shows it.
    state.balloonAllowed = true;
    ::ShowWindow(state.window, SW_HIDE);
    AddTrayIcon(state);
}

void ShowTrayMenu(ProgressState& state) {
    // While the abort question is open, a right-click brings that question to the front instead of
    // opening a second menu over it.
    if (state.abortDlg != nullptr) {
        ::SetForegroundWindow(state.abortDlg);
        return;
    }
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    wchar_t abortText[kTextUnits], restoreText[kTextUnits];
    ::AppendMenuW(menu, MF_STRING, IDM_ABORT, LoadText(*state.app, IDS_TRAY_ABORT, abortText, kTextUnits));
    ::AppendMenuW(menu, MF_STRING, IDM_RESTORE, LoadText(*state.app, IDS_TRAY_RESTORE, restoreText, kTextUnits));
    // On XP, the balloon is suppressed while the menu is open and allowed again once it closes.
    const bool legacy = IsWindowsXP();
    if (legacy) state.balloonAllowed = false;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::SetForegroundWindow(state.dialog);
    ::TrackPopupMenu(menu, TPM_RIGHTALIGN, cursor.x, cursor.y, 0, state.dialog, nullptr);
    ::PostMessageW(state.dialog, WM_NULL, 0, 0);
    if (legacy) state.balloonAllowed = true;
    ::DestroyMenu(menu);
}

void OnTrayNotify(ProgressState& state, UINT notification) {
    switch (notification) {
    case WM_MOUSEMOVE:
        // One balloon per hover. It is allowed again on timeout, on a click, or when the window
        // goes to the tray.
        if (state.balloonAllowed) {
            wchar_t title[kTextUnits], format[kTextUnits], text[kTextUnits]{};
            LoadText(*state.app, IDS_BALLOON_TITLE, title, 65);
            LoadText(*state.app, IDS_BALLOON_TEXT, format, kTextUnits);
            // Shows the last percentage received from the engine.
            std::swprintf(text, 256, format, static_cast<int>(state.percent));
            state.tray.ShowBalloon(state.dialog, PhaseIcon(state), title, text);
            state.balloonAllowed = false;
        }
        break;
    case WM_LBUTTONDBLCLK: ::PostMessageW(state.dialog, WM_COMMAND, IDM_RESTORE, 0); break;
    case WM_RBUTTONUP: ShowTrayMenu(state); break;
    case NIN_BALLOONTIMEOUT: state.balloonAllowed = true; break;
    case NIN_BALLOONUSERCLICK: {
        const DWORD now = ::GetTickCount();
        // Two balloon clicks within the double-click time restore the window. For example, with a
        // 500 ms setting, clicks at ticks 10000 and 10300 give 300 ≤ 500, so the window is
        // restored. A stored value of 0 means there was no earlier click.
        if (state.lastBalloonClick != 0 && now - state.lastBalloonClick <= ::GetDoubleClickTime())
            ::PostMessageW(state.dialog, WM_COMMAND, IDM_RESTORE, 0);
        state.lastBalloonClick = now;
        state.balloonAllowed = true;
        break;
    }
    default: break;
    }
}

// --- Finishing -----------------------------------------------------------------------------------

// Every way out of the progress dialog ends here: the result window replaces the progress window.
// Runs once; nothing of the dialog may be touched after it.
void Finish(ProgressState& state) {
    // The guard makes a second call, from another path, return at once.
    if (state.finished) return;
    state.finished = true;
    ::KillTimer(state.dialog, kTimerAbortWait);
    ::KillTimer(state.dialog, kTimerAbortConnect);
    // If the window is hidden in the tray, the icon is removed and the window is shown before it
    // is replaced.
    if (!::IsWindowVisible(state.window)) {
        state.tray.Delete();
        ::ShowWindow(state.window, SW_SHOW);
        ::SetForegroundWindow(state.window);
    }
    ::SendMessageW(state.app->frame, WM_COMMAND, IDM_SHOWRESULT, 0);
    ::DestroyWindow(state.window);
}

// --- Engine --------------------------------------------------------------------------------------

void LaunchEngine(ProgressState& state) {
    wchar_t engine[MAX_PATH]{};
    GetProgramDirectory(engine);
    ::lstrcatW(engine, kEngineFileName);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Keeps the process handle, which the abort path uses to see whether the engine has ended.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = engine;
    info.lpParameters = L"/nomain";
    info.nShow = SW_HIDE;
    // On failure the error is logged and engine stays empty. The dialog still waits on the pipes.
    if (!::ShellExecuteExW(&info)) {
        WriteErrorLog(IDS_ERR_REFRESH, IDS_APP_TITLE, MB_ICONWARNING, ::GetLastError(), state.app->resources);
        return;
    }
    state.engine.reset(info.hProcess);
}

// --- Abort ---------------------------------------------------------------------------------------

INT_PTR CALLBACK AbortDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<ProgressState*>(lParam);
        state->abortDlg = dialog;
        ::SetWindowTextW(dialog, state->app->title);
        // Centred on its parent only while the progress window is visible; opened from the tray it
        // keeps its default position.
        if (::IsWindowVisible(state->window)) CenterOverParent(dialog);
        ::SetFocus(::GetDlgItem(dialog, IDCANCEL));
        // FALSE keeps the focus set on Cancel, so Enter does not confirm the abort.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default: return FALSE;
    }
}

// The abort request is tried once per tick (kAbortConnectAttempts times) and the aborted engine is
// then given kAbortWaitLimitMs to end, both from timers: the window stays responsive, and an engine
// that hangs does not keep the user from the result.
void OnAbortWait(ProgressState& state) {
    // No engine handle, or a wait that does not time out, counts as ended.
    const bool ended = !state.engine || ::WaitForSingleObject(state.engine.get(), 0) != WAIT_TIMEOUT;
    // For example, with abortStart 5000 and now 12000, 7000 ms is under the limit, so the wait
    // continues. At 20001 the wait gives up and the problem is logged.
    if (!ended && ::GetTickCount() - state.abortStart < kAbortWaitLimitMs) return;
    if (!ended) PL_LOG(kDlgFn, L"plRefresh did not end within %u ms after the abort.\n", kAbortWaitLimitMs);
    state.engine.reset();
    Finish(state);
}

void OnAbortConnect(ProgressState& state) {
    // A failed send waits for the next 200 ms tick. After 100 failures, about 20 seconds, the
    // result is shown anyway.
    if (!SendEndRequest()) {
        if (++state.abortAttempts < kAbortConnectAttempts) return;
        ::KillTimer(state.dialog, kTimerAbortConnect);
        Finish(state);  // the engine cannot be reached: the result says aborted all the same
        return;
    }
    ::KillTimer(state.dialog, kTimerAbortConnect);
    PL_LOG(L"CPipeClient::SendMessageW", L"message:%08x, wparam:%08x, lparam:%08x", WM_CLOSE, 0, 0);
    WriteProgressLog(L"ABORTED!    %s", L"Canceled.");
    DWORD exitCode = 0;
    // If there is no engine handle, its exit code cannot be read, or it has already exited, the
    // result is shown at once. Otherwise the end is waited for from a timer.
    if (!state.engine || !::GetExitCodeProcess(state.engine.get(), &exitCode) || exitCode != STILL_ACTIVE) {
        state.engine.reset();
        Finish(state);
        return;
    }
    state.abortStart = ::GetTickCount();
    ::SetTimer(state.dialog, kTimerAbortWait, kAbortPollMs, nullptr);
}

void OnAbort(ProgressState& state) {
    // Ignores a second request while the question is open, while an abort is under way, or after
    // the end.
    if (state.abortDlg != nullptr || state.aborting || state.finished) return;
    // The modal loop keeps dispatching timers and engine messages, so the refresh can finish while
    // the question is open; this is why finished is checked again afterwards.
    const INT_PTR answer = ::DialogBoxParamW(state.app->resources, MAKEINTRESOURCEW(IDD_DIALOG_ABORT), state.dialog,
                                             AbortDlgProc, reinterpret_cast<LPARAM>(&state));
    state.abortDlg = nullptr;
    // The refresh may have ended while the question was open; its own result stands.
    if (state.finished || answer != IDOK) return;
    // Set before the request, so the result says aborted even if the engine can never be reached.
    state.app->battery.refreshStatus = kRefreshAborted;
    // From here on, late state, error and power-plan pushes from the engine are ignored.
    state.aborting = true;
    state.abortAttempts = 0;
    ::SetTimer(state.dialog, kTimerAbortConnect, kAbortPollMs, nullptr);
    // The first attempt is made immediately; the timer started just above handles the retries.
    OnAbortConnect(state);
}

// --- Engine messages -----------------------------------------------------------------------------

void OnRefState(ProgressState& state, WPARAM wParam) {
    if (state.aborting || state.finished) return;
    const int phase = DecodePhase(wParam);
    // Phases 0 to 4 update the display, 5 ends the refresh, and any other value is ignored.
    if (phase >= 0 && phase <= 4) {
        state.phase = phase;
        // While the window is in the tray, it is kept hidden and the tray icon is updated to match
        // the new phase.
        if (!::IsWindowVisible(state.dialog) || !::IsWindowVisible(state.window)) {
            ::ShowWindow(state.window, SW_HIDE);
            HandleTrayResult(state, state.tray.Update(state.dialog, PhaseIcon(state)));
        }
        ShowStep(state, phase);
    } else if (phase == 5) {
        state.phase = phase;
        (void)state.app->battery.RefreshBBIF();
        state.app->battery.refreshStatus = kRefreshCompleted;
        Finish(state);
    }
}

void OnRefProgress(ProgressState& state, WPARAM wParam) {
    // The percentage is kept for the tray balloon as well as shown here.
    state.percent = static_cast<LONG>(wParam);
    wchar_t format[kTextUnits], text[kTextUnits]{};
    LoadText(*state.app, IDS_PROGRESS_PERCENT, format, kTextUnits);
    std::swprintf(text, kTextUnits, format, static_cast<int>(state.percent));
    ::SetDlgItemTextW(state.dialog, IDC_PROGRESS_PERCENT, text);
}

void OnRefError(ProgressState& state, WPARAM wParam) {
    if (state.aborting || state.finished) return;
    // The engine's error code becomes the refresh status that the result screen reads. The
    // acknowledgement is sent before the window goes away.
    state.app->battery.refreshStatus = static_cast<LONG>(wParam);
    (void)SendErrorAcknowledgement(wParam);
    Finish(state);
}

void OnPowerPlanChanged(ProgressState& state) {
    if (state.aborting || state.finished) return;
    // The confirmation is sent only on Yes; No sends nothing.
    if (ShowMessage(*state.app, state.dialog, IDS_POWER_PLAN_CHANGED, kMessageQuestion) == IDYES)
        (void)SendPowerPlanConfirmation();
}

// --- Timers --------------------------------------------------------------------------------------

void OnTimer(ProgressState& state, UINT_PTR timer) {
    switch (timer) {
    case kTimerPipe1:
        ::KillTimer(state.dialog, kTimerPipe1);
        // If connecting fails, it is retried every second until OpenClient succeeds.
        if (!state.pipe1.OpenClient(state.dialog)) ::SetTimer(state.dialog, kTimerPipe1, kTimerPeriodMs, nullptr);
        break;
    case kTimerPipe2: {
        ::KillTimer(state.dialog, kTimerPipe2);
        // Copied first, because the poll's answer may finish the refresh and destroy the dialog.
        // The state itself stays valid, since app.progress keeps it alive.
        const HWND dialog = state.dialog;
        const bool connected = PollRefreshState(dialog);
        // The answer may have finished the dialog.
        if (!::IsWindow(dialog) || state.finished) break;
        ::SetTimer(dialog, connected ? kTimerAnimation : kTimerPipe2, kTimerPeriodMs, nullptr);
        break;
    }
    case kTimerAnimation:
        ::KillTimer(state.dialog, kTimerAnimation);
        ShowStep(state, state.phase);
        ::SetTimer(state.dialog, kTimerAnimation, kTimerPeriodMs, nullptr);
        break;
    case kTimerTrayRetry: OnTrayRetry(state); break;
    case kTimerAbortWait: OnAbortWait(state); break;
    case kTimerAbortConnect: OnAbortConnect(state); break;
    default: break;
    }
}

// --- Dialog --------------------------------------------------------------------------------------

BOOL OnInitDialog(HWND dialog, ProgressState* state) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    state->dialog = dialog;
    state->app->progressDlg = dialog;
    state->phase = 0;
    state->percent = 0;
    state->balloonAllowed = true;
    ::SetWindowTextW(dialog, state->app->title);
    // Shows the starting pictures, based on the current charge level.
    ShowStep(*state, kStepInitial);
    ::SendMessageW(dialog, WM_USER_REFPROGRESS, 0, 0);
    ::CheckDlgButton(dialog, IDC_CHECK_SLEEP, state->app->sleepAfterRefresh ? BST_CHECKED : BST_UNCHECKED);
    // Marked as running before the launch. An error, an abort or completion overwrites this status
    // later.
    state->app->battery.refreshStatus = kRefreshRunning;
    LaunchEngine(*state);
    ::SetTimer(dialog, kTimerPipe1, kTimerPeriodMs, nullptr);
    ::SetTimer(dialog, kTimerPipe2, kTimerPeriodMs, nullptr);
    ::SetFocus(::GetDlgItem(dialog, IDCANCEL));
    // FALSE keeps the focus set on Cancel just above.
    return FALSE;
}

void OnCommand(ProgressState& state, UINT command) {
    switch (command) {
    case IDC_BUTTON_TRAY: StoreInTray(state); break;
    case IDC_BUTTON_HELP: ShowHelp(state.dialog, kHelpProgress); break;
    case IDC_CHECK_SLEEP:
        // Stores the checkbox state in the app whenever the user toggles it.
        state.app->sleepAfterRefresh = ::IsDlgButtonChecked(state.dialog, IDC_CHECK_SLEEP) == BST_CHECKED;
        break;
    case IDM_RESTORE: RestoreWindow(state); break;
    // Enter, Cancel, the window's close button and the tray menu's Abort all lead to the same
    // confirmation.
    case IDCANCEL:
    case IDOK:
    case IDM_ABORT: OnAbort(state); break;
    default: break;
    }
}

// Runs when Finish destroys the window, and also on any other destruction. It closes pipe 1, kills
// every timer and removes the tray icon.
void OnDestroy(ProgressState& state) {
    state.pipe1.Close();
    for (UINT_PTR timer :
         {kTimerPipe1, kTimerPipe2, kTimerAnimation, kTimerTrayRetry, kTimerAbortWait, kTimerAbortConnect})
        ::KillTimer(state.dialog, timer);
    state.tray.Delete();
    // The app's handle is cleared only if it still refers to this dialog.
    if (state.app->progressDlg == state.dialog) state.app->progressDlg = nullptr;
}

INT_PTR CALLBACK RefreshDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, reinterpret_cast<ProgressState*>(lParam));
    ProgressState* state = StateOf(dialog);
    if (state == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND: OnCommand(*state, LOWORD(wParam)); return TRUE;
    case WM_TIMER: OnTimer(*state, wParam); return TRUE;
    case WM_USER_REFSTATE: OnRefState(*state, wParam); return TRUE;
    case WM_USER_REFPROGRESS: OnRefProgress(*state, wParam); return TRUE;
    case WM_USER_REFERROR: OnRefError(*state, wParam); return TRUE;
    case WM_USER_POWERPLANCHANGED: OnPowerPlanChanged(*state); return TRUE;
    case WM_USER_TRAYNOTIFY: OnTrayNotify(*state, LOWORD(lParam)); return TRUE;
    case WM_DESTROY: OnDestroy(*state); return TRUE;
    default: return FALSE;
    }
}

// --- Window --------------------------------------------------------------------------------------

LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    // The state comes from the last argument of CreateWindowExW.
    auto* state = static_cast<ProgressState*>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    state->window = window;
    state->app->progressWnd = window;
    // Id of the message the shell broadcasts after it restarts. The default branch of
    // RefreshWndProc compares against it.
    state->taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    ::SetWindowTextW(window, state->app->title);
    HWND dialog = ::CreateDialogParamW(state->app->resources, MAKEINTRESOURCEW(IDD_DIALOG_PROGRESS), window,
                                       RefreshDlgProc, reinterpret_cast<LPARAM>(state));
    if (dialog == nullptr) {
        PL_LOG(fn, L"Fail to CreateDialogParam(IDD_DIALOG_PROGRESS). dwRet: %08x.\n", ::GetLastError());
        // Returning -1 from WM_CREATE makes CreateWindowExW fail, so CreateProgressWindow logs the
        // failure and returns null.
        return -1;
    }
    ::ShowWindow(dialog, SW_SHOW);
    FitWindowToDialog(window, dialog, fn);
    // From Vista on, this reason is shown when shutdown is blocked. It pairs with
    // WM_QUERYENDSESSION returning FALSE.
    if (!IsWindowsXP()) {
        wchar_t reason[kTextUnits];
        CUser32Wrapper user32;
        user32.ShutdownBlockReasonCreate(window, LoadText(*state->app, IDS_SHUTDOWN_REASON, reason, kTextUnits));
    }
    return 0;
}

void OnWindowDestroy(ProgressState& state, HWND window) {
    if (!IsWindowsXP()) {
        CUser32Wrapper user32;
        user32.ShutdownBlockReasonDestroy(window);
    }
    if (state.app->progressWnd == window) state.app->progressWnd = nullptr;
}

LRESULT CALLBACK RefreshWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    auto* state = reinterpret_cast<ProgressState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        // Closing the window is routed to the dialog's Cancel, so the user is asked to confirm the
        // abort instead of the window being destroyed.
        if (state->dialog != nullptr) ::PostMessageW(state->dialog, WM_COMMAND, IDCANCEL, 0);
        return 0;
    // On systems other than XP, FALSE asks to block the end of the session while the refresh runs.
    // XP allows it.
    case WM_QUERYENDSESSION: return IsWindowsXP() ? TRUE : FALSE;
    case WM_ACTIVATE:
        // Focus is passed to the dialog whenever the window becomes active.
        if (LOWORD(wParam) != WA_INACTIVE && state->dialog != nullptr) ::SetFocus(state->dialog);
        return 0;
    case WM_DESTROY: OnWindowDestroy(*state, window); return 0;
    default:
        // A restarted shell has lost the icon; without it the hidden window could not come back.
        if (message == state->taskbarCreated && state->tray.IsShown()) {
            state->tray.Forget();
            AddTrayIcon(*state);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

// Releases the bitmaps that Image loaded on demand.
ProgressState::~ProgressState() {
    for (HBITMAP image : images)
        if (image != nullptr) ::DeleteObject(image);
}

HWND CreateProgressWindow(MainApp& app) {
    // Registration happens on each call; on later calls the class already exists.
    RegisterFrameStyleClass(app, kRefreshWndClass, RefreshWndProc);  // already there after the first
    // One progress state per process, kept until the next progress window: a handler that ends
    // the window can still return through it.
    app.progress = std::make_shared<ProgressState>();
    app.progress->app = &app;
    // Default position and size; OnCreate then fits the window to the dialog.
    HWND window = ::CreateWindowExW(0, kRefreshWndClass, app.title, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                    CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, app.instance,
                                    app.progress.get());
    if (window == nullptr) {
        PL_LOG(fn, L"Fail to CreateWindow(RefreshWnd). dwRet: %08x.\n", ::GetLastError());
        return nullptr;
    }
    // The window is left hidden only when app.iconStart is set and the frame is not shown.
    if (!(app.iconStart && !app.frameShown)) {
        ::ShowWindow(window, SW_SHOWNORMAL);
        ::UpdateWindow(window);
    }
    return window;
}

}  // namespace pl
