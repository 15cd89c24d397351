// The engine's hidden window. WndProc only unpacks messages; each handler below does one job.
#include <windows.h>

#include "battery/battery.h"
#include "battery/refresh_repair.h"
#include "common/log.h"
#include "common/power_status.h"
#include "common/settings.h"
#include "common/system.h"
#include "ipc/endpoints.h"
#include "ipc/messages.h"
#include "platform/platform.h"
#include "refresh/brightness.h"
#include "refresh/command_line.h"
#include "refresh/engine.h"
#include "power/legacy_scheme.h"
#include "power/power_plan.h"
#include "power/user32_wrapper.h"
#include "refresh/engine_texts.h"
#include "refresh/scheme_watch.h"
#include "resources/refresh/resource.h"

namespace pl {
namespace {

// Tag for the PL_LOG lines of every handler in this file.
constexpr wchar_t fn[] = L"WndProc";

// The EngineState pointer stored by OnCreate. It is null before WM_CREATE succeeds and after
// WM_NCDESTROY clears it.
[[nodiscard]] EngineState* StateOf(HWND window) {
    return reinterpret_cast<EngineState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Sent rather than posted, so the close completes before the caller goes on. WndProc leaves
// WM_CLOSE to the default procedure, which destroys the window and so reaches OnDestroy and the
// finishing work.
void CloseEngineWindow(HWND window) { ::SendMessageW(window, WM_CLOSE, 0, 0); }

// --- Refresh start -------------------------------------------------------------------------------

// Releases a limited charge mode for the refresh. false when the release failed.
[[nodiscard]] bool ReleaseChargeMode(EngineState& state) {
    DWORD mode = 0;
    const HRESULT hr = state.pBattery->GetChargeMode(&mode);
    // An unreadable mode is saved as 0, and ChargeModeReleased then stays false, so FinishRefresh
    // never writes this value back.
    state.SavedChargeMode = SUCCEEDED(hr) ? mode : 0;
    // An unreadable mode is reported by its own line below, not as a mode of 0.
    if (SUCCEEDED(hr)) PL_LOG(fn, L"充電モード= %d\n", state.SavedChargeMode);
    // Kept before the mode changes, so that a crash from here on can be put back.
    if (FAILED(KeepRefreshRecord(*state.pBattery, SUCCEEDED(hr) ? &mode : nullptr))) {
        PL_LOG(fn, L"Fail to keep the refresh record.\n");
    }
    // A battery without charge modes does not stop the refresh.
    if (FAILED(hr)) {
        PL_LOG(fn, L"Does not support ChargeMode.");
        return true;
    }
    if (mode == 0) return true;
    // A mode with kChargeModeRefreshRequired set is left untouched and only noted in
    // ChargeModeHeld. Any other non-zero mode is cleared to 0.
    if ((mode & kChargeModeRefreshRequired) != 0) {
        state.ChargeModeHeld = true;
        return true;
    }
    // Failing to clear the mode makes OnCreate refuse the window.
    if (FAILED(state.pBattery->SetChargeMode(0))) {
        WriteErrorLog(IDS_ERR_CHARGE_MODE_SET, IDS_APP_TITLE, 1, ::GetLastError(), state.instance);
        return false;
    }
    // Only when this is set does FinishRefresh write SavedChargeMode back.
    state.ChargeModeReleased = true;
    PL_LOG(fn, L"充電モードを解除\n");
    return true;
}

// The refresh plan, or on the legacy path the refresh scheme, brightness and scheme watch.
[[nodiscard]] bool ApplyRefreshPower(EngineState& state) {
    if (!state.legacy) {
        // A refresh without its plan runs on the user's (logged inside).
        (void)StorePowerPlan(state.window, &state.refreshPlan, kEnginePowerTexts);
        return true;
    }
    // With GetRegLimited non-zero, the legacy path changes no scheme, brightness or watch, and
    // FinishRefresh skips restoring them under the same test.
    if (GetRegLimited() != 0) return true;
    PL_LOG(fn, L"リフレッシュ用電源設定を設定します\n");
    // Without its scheme the refresh runs on the user's (logged inside).
    (void)ApplyRefreshPowerScheme(kEnginePowerTexts);
    PL_LOG(fn, L"リフレッシュ時の輝度に設定します。\n");
    ApplyRefreshBrightness();
    // On the legacy path, only a scheme watch that fails to start refuses the window.
    return state.schemeWatch.Start(state.window);
}

// The two paths feed OnRefProc differently. The legacy path reads the capacity once, runs the
// phase handler synchronously, then polls on kTimerBatteryWatch. The power-plan path waits for
// power-setting notifications.
void StartBatteryLevelSource(EngineState& state) {
    if (state.legacy) {
        const DWORD percent = state.pBattery->GetCapacityPercent();
        PL_LOG(fn, L"充電状態を確認します。 per=%d\n", percent);
        // A reading of 255 means no value and is stored as 0. OnBatteryWatchTimer ignores 255
        // samples.
        state.BatteryPercent = percent == 255 ? 0 : percent;
        ::SendMessageW(state.window, WM_USER_REFPROC, 0, 0);
        PL_LOG(fn, L"充電状態監視タイマーの開始\n");
        ::SetTimer(state.window, kTimerBatteryWatch, GetRegWaitWatchBatteryStatusTime(), nullptr);
        return;
    }
    // The first phase run comes with the percentage the system delivers on registration.
    state.hBattPer.reset(user32::RegisterPowerSettingNotification(state.window, &GUID_BATTERY_PERCENTAGE_REMAINING,
                                                                  DEVICE_NOTIFY_WINDOW_HANDLE));
    // Each failed registration is only logged, and the refresh goes on without that notification.
    if (!state.hBattPer) PL_LOG(fn, L"hBattPer is NULL\n");
    state.hACDC.reset(
        user32::RegisterPowerSettingNotification(state.window, &GUID_ACDC_POWER_SOURCE, DEVICE_NOTIFY_WINDOW_HANDLE));
    if (!state.hACDC) PL_LOG(fn, L"hACDC is NULL\n");
    state.hActive.reset(
        user32::RegisterPowerSettingNotification(state.window, &GUID_ACTIVE_POWERSCHEME, DEVICE_NOTIFY_WINDOW_HANDLE));
    if (!state.hActive) PL_LOG(fn, L"hActive is NULL\n");
}

// Each waits up to 2 s for a first client, then listens on regardless.
void StartPipeServers(EngineState& state) {
    // Created only when absent, so an existing pipe is reused.
    if (!state.pipe1) state.pipe1 = std::make_unique<CPipeToDlg>();
    state.pipe1->WaitForListen();
    if (!state.pipe2) {
        state.pipe2 = std::make_unique<CPipeToRef>();
        // The window is handed to pipe 2 once, before it first listens.
        state.pipe2->SetWindow(state.window);
    }
    state.pipe2->WaitForListen();
}

// WM_CREATE: -1 refuses the window, which makes start-up take its failure path.
LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    PL_LOG(fn, L"WM_CREATE\n");
    // The EngineState handed to CreateWindow must outlive the window. Without a battery no refresh
    // can start, so creation is refused.
    auto* state = static_cast<EngineState*>(create->lpCreateParams);
    if (state == nullptr || state->pBattery == nullptr) return -1;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    state->window = window;
    state->legacy = IsWindowsXP();
    state->RefreshMode = kModeCharging1;
    state->PowerPlanNotifyArmed = true;
    state->SuspendedDuringRefresh = false;

    // A battery an earlier engine left in refresh mode would never charge (and its user's charge
    // mode would be taken for 0): put it back before this refresh reads it. Only one engine runs.
    RepairInterruptedRefresh(*state->pBattery);
    // Order matters: repair, then the charge mode (which also keeps the refresh record), then the
    // power settings, then the level source, whose first reading can already run a phase.
    if (!ReleaseChargeMode(*state)) return -1;
    if (!ApplyRefreshPower(*state)) return -1;
    StartBatteryLevelSource(*state);

    PL_LOG(fn, L"%sのバッテリリフレッシュを開始します。\n", state->pBattery->OwnID);
    PL_LOG(fn, L"初回充電開始\n");
    wchar_t progressLog[MAX_PATH]{};
    // The progress log starts empty for each refresh.
    CreateLogFilePath(progressLog, kProgressLogName);
    ::DeleteFileW(progressLog);
    WriteProgressLog(L"START!");

    // Kept until FinishRefresh replaces it with ES_CONTINUOUS alone.
    platform::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    if (!state->legacy) {
        wchar_t reason[256]{};
        ::LoadStringW(state->instance, IDS_SHUTDOWN_REASON, reason, 256);
        // This is the reason the system shows when OnQueryEndSession refuses to end the session on
        // the power-plan path.
        user32::ShutdownBlockReasonCreate(window, reason);
    }
    StartPipeServers(*state);
    return 0;
}

// --- Phase dispatcher ----------------------------------------------------------------------------

using PhaseHandler = HRESULT (*)(EngineState&);

// Runs the handler of the current phase, then keeps going while a handler hands over to a later
// phase, in one ascending pass. RefreshMode is set to -1 before each call, so a re-entrant run
// finds no phase. For example, from mode 0 ProcFirstCHGC stores 1 and ProcRefresh runs at once. If
// ProcRefresh stores 1 again, phases 2 to 5 do not match and the run waits.
void OnRefProc(EngineState& state) {
    // After the finishing work the battery and plan are back: no phase may touch them again.
    if (state.finished) return;
    PL_LOG(fn, L"WM_USER_REFPROC mode=%d", state.RefreshMode);
    // After an abort only a failed refresh repeats its error; no phase moves on.
    if (state.aborted && state.RefreshMode != kModeNone) return;
    static constexpr PhaseHandler kHandlers[] = {ProcFirstCHGC, ProcRefresh,    ProcCoolDown1,
                                                 ProcCoolDown2, ProcSecondCHGC, ProcComplete};
    HRESULT result = S_OK;
    // Phase 0 runs outside the table loop, which starts at 1. Its result feeds the loop's failure
    // check.
    if (state.RefreshMode == kModeCharging1) {
        state.RefreshMode = kModeNone;
        result = ProcFirstCHGC(state);
    }
    bool failed = false;
    for (LONG phase = kModeRefreshing; phase <= kModeCompleted && !failed; ++phase) {
        if (state.RefreshMode != phase) continue;
        // A failed result is caught here only when RefreshMode still names a phase. A handler that
        // fails leaves -1, which skips the loop and reaches the check below.
        if (FAILED(result)) {
            failed = true;
            break;
        }
        state.RefreshMode = kModeNone;
        result = kHandlers[phase](state);
    }
    // Returns only when the last handler succeeded and left a phase to wait in. Otherwise the
    // refresh aborts with kStatusFailed, unless the finishing work already ran, as it does when
    // ProcComplete closes the window.
    if (!failed && state.RefreshMode != kModeNone && SUCCEEDED(result)) return;
    if (state.finished) return;
    AbortRefresh(state, kStatusFailed);
    WriteProgressAborted(L"An error occured.");
}

// --- Timers ----------------------------------------------------------------------------------------

void OnBatteryWatchTimer(EngineState& state) {
    // A missing battery reads as 255. Both 255 and an unchanged percentage skip the phase run, so
    // the poll drives phases only on a change.
    const DWORD percent = state.pBattery != nullptr ? state.pBattery->GetCapacityPercent() : 255;
    if (percent == 255 || percent == state.BatteryPercent) return;
    PL_LOG(fn, L"充電状態変化通知");
    state.BatteryPercent = percent;
    ::SendMessageW(state.window, WM_USER_REFPROC, 0, 0);
}

void OnTimer(EngineState& state, UINT_PTR id) {
    // No main window acknowledged the error within kErrorAckTimeout (3 minutes), so the window
    // closes anyway.
    if (id == kTimerErrorAck) {
        PL_LOG(fn, L"WM_USER_REFERROR message timeout.");
        ::KillTimer(state.window, kTimerErrorAck);
        CloseEngineWindow(state.window);
        return;
    }
    // The battery timer is set only on the legacy path. Any other id is taken as the one-shot
    // kTimerPhase, which is killed so it fires once.
    if (state.legacy && id == kTimerBatteryWatch) {
        OnBatteryWatchTimer(state);
        return;
    }
    ::KillTimer(state.window, kTimerPhase);
    ::SendMessageW(state.window, WM_USER_REFPROC, 0, 0);
}

// --- System events ---------------------------------------------------------------------------------

void AbortWith(EngineState& state, DWORD status, const wchar_t* aborted) {
    // The progress-log line is written after the status has been recorded and pushed.
    AbortRefresh(state, status);
    WriteProgressAborted(aborted);
}

void OnPowerStatusChange(EngineState& state) {
    SYSTEM_POWER_STATUS status{};
    // Checks run from the least usable status down: unreadable status, unknown battery, then no
    // battery. Each aborts and returns.
    if (!GetPowerStatusDoubleCheck(&status)) {
        PL_LOG(fn, L"電源状態取得に失敗しました。リフレッシュを中止します\n");
        AbortWith(state, kStatusFailed, L"Invalid Power Status.");
        return;
    }
    PL_LOG(fn, L"PBT_APMPOWERSTATUSCHANGE BatteryFlag=%02x\n", status.BatteryFlag);
    if (status.BatteryFlag == kBatteryFlagUnknown) {
        PL_LOG(fn, L"バッテリのステータスが不明です。リフレッシュを中止します\n");
        AbortWith(state, kStatusFailed, L"Invalid Battery Status.");
        return;
    }
    if ((status.BatteryFlag & kBatteryFlagNoSystemBattery) != 0) {
        PL_LOG(fn,
               L"バッテリが外されました。リフレッシュを中止します (ACLineStatus: %08x, \t\t\t\t\t\t\t  "
               L"BatteryFlag: %08x, \t\t\t\t\t\t\t  BatteryFullLifeTime: %08x, \t\t\t\t\t\t\t  "
               L"BatteryLifePercent: %08x, \t\t\t\t\t\t\t  BatteryLifeTime: %08x, \t\t\t\t\t\t\t  Reserved1)",
               status.ACLineStatus, status.BatteryFlag, status.BatteryFullLifeTime, status.BatteryLifePercent,
               status.BatteryLifeTime);
        // kStatusBatteryRemovedReleased (4) is chosen only when ReleaseChargeMode cleared the
        // user's mode; otherwise the status is kStatusBatteryInvalid (3).
        AbortWith(state, state.ChargeModeReleased ? kStatusBatteryRemovedReleased : kStatusBatteryInvalid,
                  L"Unplugged the battery.");
        return;
    }
    // A battery that is not charging while on AC (ACLineStatus 1) runs the phase handler at once,
    // without waiting for a percentage change.
    if ((status.BatteryFlag & kBatteryFlagCharging) == 0) {
        PL_LOG(fn, L"バッテリの状態が変化 ACLineStatus=%x\n", status.ACLineStatus);
        if (status.ACLineStatus == 1) ::SendMessageW(state.window, WM_USER_REFPROC, 0, 0);
    }
    // On the power-plan path, loss of AC arrives through GUID_ACDC_POWER_SOURCE instead.
    if (state.legacy && status.ACLineStatus == 0) {
        PL_LOG(fn, L"DCに切り替わりました。リフレッシュを中止します\n");
        AbortWith(state, kStatusNotOnAC, L"The AC adapter has been unpluged.");
    }
}

void OnPowerSettingChange(EngineState& state, const POWERBROADCAST_SETTING* setting) {
    if (state.legacy || setting == nullptr) return;
    // Only the first data byte is read. Each branch checks DataLength before using it.
    const BYTE first = setting->DataLength >= 1 ? setting->Data[0] : 0;
    if (::IsEqualGUID(setting->PowerSetting, GUID_BATTERY_PERCENTAGE_REMAINING)) {
        if (setting->DataLength < 1) return;
        state.BatteryPercent = first;
        ::SendMessageW(state.window, WM_USER_REFPROC, 0, 0);
    } else if (::IsEqualGUID(setting->PowerSetting, GUID_ACDC_POWER_SOURCE)) {
        // Only PoDc aborts. Any other source value lets the refresh continue.
        if (setting->DataLength >= 1 && first == PoDc) {
            PL_LOG(fn, L"DCに切り替わりました。リフレッシュを中止します\n");
            AbortWith(state, kStatusNotOnAC, L"Unplugged the AC adapter.");
        }
    } else if (::IsEqualGUID(setting->PowerSetting, GUID_ACTIVE_POWERSCHEME)) {
        // Disarmed until OnPowerPlanConfirmed re-arms it, so a burst of foreign plan notifications
        // yields a single push to the main windows.
        if (state.PowerPlanNotifyArmed && IsForeignPowerPlanActive(setting, state.refreshPlan)) {
            state.PowerPlanNotifyArmed = false;
            PushToMainWindows(state, WM_USER_POWERPLANCHANGED, 0);
        }
    }
}

LRESULT OnPowerBroadcast(EngineState& state, WPARAM event, LPARAM data) {
    PL_LOG(fn, L"WM_POWERBROADCAST wParam=%x\n", static_cast<UINT>(event));
    // Every broadcast is logged with the battery's refresh status, even after the finishing work.
    LogRefreshStatus(state.pBattery, fn, __LINE__);
    if (state.finished) return 0;
    switch (event) {
    case PBT_APMPOWERSTATUSCHANGE: OnPowerStatusChange(state); break;
    case PBT_APMSUSPEND:
        // Sleep during a charging phase is tolerated. In any other mode, -1 included, the refresh
        // is marked, and the abort comes at resume.
        if (state.RefreshMode != kModeCharging1 && state.RefreshMode != kModeCharging2) {
            PL_LOG(fn, L"S3/S4に移行しました。\n");
            state.SuspendedDuringRefresh = true;
        }
        break;
    case PBT_APMRESUMESUSPEND:
        PL_LOG(fn, L"S3/S4から復帰しました。\n");
        if (state.SuspendedDuringRefresh) {
            PL_LOG(fn, L"リフレッシュを中止します。\n");
            AbortWith(state, kStatusSlept, L"Resumed.");
        }
        break;
    case PBT_POWERSETTINGCHANGE:
        OnPowerSettingChange(state, reinterpret_cast<const POWERBROADCAST_SETTING*>(data));
        break;
    default: break;
    }
    return 0;
}

// Allowing the session to end lets WM_ENDSESSION run the finishing work before the process goes.
LRESULT OnQueryEndSession(const EngineState& state) {
    PL_LOG(fn, L"WM_QUERYENDSESSION\n");
    // The power-plan path refuses, showing the reason registered at refresh start.
    return state.legacy ? TRUE : FALSE;
}

void OnEndSession(HWND window, WPARAM ending) {
    PL_LOG(fn, L"WM_ENDSESSION wParam=%x\n", static_cast<UINT>(ending));
    // The finishing work runs only when the session really ends. FinishRefresh's own flag then
    // makes the later WM_DESTROY call do nothing.
    if (ending == TRUE) ::SendMessageW(window, WM_USER_REFFINISH, 0, 0);
}

// The finishing work runs before the message loop is told to quit, and it is skipped if it already
// ran.
void OnDestroy(HWND window) {
    ::Sleep(10);
    PL_LOG(fn, L"WM_DESTROY\n");
    ::SendMessageW(window, WM_USER_REFFINISH, 0, 0);
    ::PostQuitMessage(0);
}

// --- Requests from the main window and the monitor (pipe 2) ---------------------------------------

void OnQueryState(const EngineState& state, LPARAM out) {
    // Sign-extended, so that "between phases" reads as -1 in any width.
    if (out != 0) *reinterpret_cast<LONG64*>(out) = state.RefreshMode;
}

// The caller's buffer is a DWORD here, unlike the LONG64 of the state query.
void OnQueryProgress(const EngineState& state, LPARAM out) {
    if (out != 0) *reinterpret_cast<DWORD*>(out) = static_cast<DWORD>(state.RefreshProgress);
}

void OnQuerySleep(LPARAM out) {
    if (out == 0) return;
    DWORD flags = 0;
    // Bit 0x1 is set when the engine was started with /sleep. The map is rebuilt from the process
    // command line on each query.
    if (HasOption(ProcessCommandLineMap(), kOptionSleep)) flags |= 0x1;
    *reinterpret_cast<DWORD*>(out) = flags;
}

// A main window acknowledged the error, so the window closes before kErrorAckTimeout, and the
// close runs the finishing work.
void OnErrorAcknowledged(HWND window) {
    PL_LOG(fn, L"Refresh error occured. Close plRefresh.exe.");
    CloseEngineWindow(window);
}

// Re-armed first, so later foreign changes are pushed even after the finishing work. The refresh
// plan or scheme is reapplied only while the refresh has not finished.
void OnPowerPlanConfirmed(EngineState& state) {
    state.PowerPlanNotifyArmed = true;
    if (state.finished) return;
    if (state.legacy) {
        // A failure is logged inside; the next confirmation tries again.
        (void)ReapplyRefreshPowerScheme();
    } else {
        (void)ReapplyPowerPlan(state.refreshPlan, kEnginePowerTexts);
    }
}

void OnPowerCfgChange(EngineState& state) {
    // The power-plan path sees plan changes through GUID_ACTIVE_POWERSCHEME instead.
    if (!state.legacy) return;
    PL_LOG(fn, L"電源設定変更通知を送信します。\n");
    if (state.PowerPlanNotifyArmed) {
        state.PowerPlanNotifyArmed = false;
        PushToMainWindows(state, WM_USER_POWERPLANCHANGED, 0);
    }
}

// OK or Cancel closes the dialog with that id.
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

LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case IDM_ABOUT:
        ::DialogBoxW(reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window, GWLP_HINSTANCE)),
                     MAKEINTRESOURCEW(IDD_ABOUTBOX), window, AboutProc);
        return 0;
    // Destroying the window runs the finishing work through OnDestroy.
    case IDM_EXIT: ::DestroyWindow(window); return 0;
    default: return ::DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    }
}

// Nothing is drawn. Begin/EndPaint validate the region so WM_PAINT does not repeat.
void OnPaint(HWND window) {
    PAINTSTRUCT paint{};
    ::BeginPaint(window, &paint);
    ::EndPaint(window, &paint);
}

}  // namespace

// Shared by the engine and delay windows. Returns 0 when registration fails, for example when the
// class already exists.
ATOM RegisterEngineStyleClass(HINSTANCE instance, const wchar_t* className, WNDPROC procedure, const wchar_t* menu) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_PLREFRESH));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = menu;
    wc.lpszClassName = className;
    wc.hIconSm = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
    return ::RegisterClassExW(&wc);
}

ATOM RegisterEngineClass(HINSTANCE instance, const wchar_t* className) {
    return RegisterEngineStyleClass(instance, className, WndProc, MAKEINTRESOURCEW(IDM_PLREFRESH));
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CREATE arrives before the state pointer is stored, so it is handled ahead of the lookup.
    // Messages without a state fall to the default procedure.
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    EngineState* state = StateOf(window);
    if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);

    switch (message) {
    case WM_USER_REFPROC: OnRefProc(*state); return 0;
    case WM_USER_REFSTATE: OnQueryState(*state, lParam); return 0;
    case WM_USER_REFPROGRESS: OnQueryProgress(*state, lParam); return 0;
    case WM_USER_REFSLEEP: OnQuerySleep(lParam); return 0;
    case WM_USER_REFERROR: OnErrorAcknowledged(window); return 0;
    case WM_USER_POWERPLANCHANGED: OnPowerPlanConfirmed(*state); return 0;
    case WM_USER_POWERCFGCHANGE: OnPowerCfgChange(*state); return 0;
    case WM_USER_REFFINISH: FinishRefresh(*state); return 0;
    case WM_TIMER: OnTimer(*state, wParam); return 0;
    case WM_POWERBROADCAST: return OnPowerBroadcast(*state, wParam, lParam);
    case WM_QUERYENDSESSION: return OnQueryEndSession(*state);
    case WM_ENDSESSION: OnEndSession(window, wParam); return 0;
    case WM_COMMAND: return OnCommand(window, wParam, lParam);
    case WM_PAINT: OnPaint(window); return 0;
    case WM_DESTROY: OnDestroy(window); return 0;
    // The state outlives the window, so its handle and the stored pointer are cleared, and any
    // later message gets default handling.
    case WM_NCDESTROY:
        state->window = nullptr;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return ::DefWindowProcW(window, message, wParam, lParam);
    default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace pl
