// The six phase handlers of a refresh. Each runs on the window thread, does a short piece of
// work and either stays in its phase or leaves the next phase in RefreshMode for the dispatcher.
#include <windows.h>

#include <cmath>

#include "battery/battery.h"
#include "battery/battery_model.h"
#include "common/log.h"
#include "common/power_status.h"
#include "common/settings.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "platform/platform.h"
#include "refresh/command_line.h"
#include "refresh/engine.h"
#include "refresh/tunables.h"
#include "resources/refresh/resource.h"

namespace pl {
namespace {

// Every phase error is logged through here, with IDS_APP_TITLE and the engine's instance.
void ErrorLog(const EngineState& state, UINT id, DWORD code) {
    WriteErrorLog(id, IDS_APP_TITLE, 1, code, state.instance);
}

// Both charge phases refuse to go on without a readable power status.
[[nodiscard]] bool CheckPowerStatus(EngineState& state, SYSTEM_POWER_STATUS* status) {
    // A failed read or an unknown battery flag leaves kModeNone, which ends the refresh for the
    // dispatcher.
    if (!GetPowerStatusDoubleCheck(status)) {
        WriteProgressError(L"Invalid Power Status.");
        state.RefreshMode = kModeNone;
        return false;
    }
    if (status->BatteryFlag == kBatteryFlagUnknown) {
        WriteProgressError(L"Invalid Battery Status.");
        state.RefreshMode = kModeNone;
        return false;
    }
    return true;
}

// The five phases split progress into 20-point bands: charge 1 covers 0 to 20, refresh 20 to 40,
// cool-down 1 40 to 60, cool-down 2 60 to 80, and charge 2 80 to 100.
void SetProgress(EngineState& state, LONG progress) {
    state.RefreshProgress = progress;
    PushToMainWindows(state, WM_USER_REFPROGRESS, static_cast<WPARAM>(static_cast<DWORD>(progress)));
}

// Unlike a bare RefreshMode assignment, this also tells the main windows that the phase changed.
void EnterPhase(EngineState& state, LONG mode) {
    state.RefreshMode = mode;
    PushToMainWindows(state, WM_USER_REFSTATE, static_cast<WPARAM>(mode));
}

// Percent as a signed number: the formulas below must not wrap.
[[nodiscard]] LONG Percent(const EngineState& state) { return static_cast<LONG>(state.BatteryPercent); }

}  // namespace

HRESULT ProcFirstCHGC(EngineState& state) {
    static constexpr wchar_t fn[] = L"ProcFirstCHGC";
    // Each handler reasserts its own mode first, so an early return leaves the dispatcher on the
    // same phase.
    state.RefreshMode = kModeCharging1;
    if (state.pBattery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return E_POINTER;
    }
    SYSTEM_POWER_STATUS status{};
    if (!CheckPowerStatus(state, &status)) return E_FAIL;

    // E.g. 65 % gives progress 13.
    SetProgress(state, Percent(state) / 5);
    PL_LOG(fn, L"ProcFirstCHGC progress=%d\n", state.RefreshProgress);
    WriteProgressLog(L"CHARGING1  (Progress:%d %%, Capacity:%d %%)", state.RefreshProgress, Percent(state));

    const DWORD max = PhaseChargeCompleteMax(fn);
    // Below max, the phase waits until the level reaches full, and past that it keeps waiting
    // while WaitForChargingState reports charging.
    if (state.BatteryPercent < max) {
        const DWORD full = PhaseChargeComplete(fn);
        PL_LOG(fn, L"初回充電 %d％ / %d％ / %d％\n", Percent(state), full, max);
        if (state.BatteryPercent < full) return S_OK;
        if (WaitForChargingState(kChargingFlagCharging)) return S_OK;
    }
    // At a max of 100 it also waits until discharging is reported; only the non-legacy path arms
    // the retry timer here.
    if (max == 100 && !WaitForChargingState(kChargingFlagDischarging)) {
        PL_LOG(fn, L"バッテリ残量100、充電中フラグ=%x\n", status.BatteryFlag & kBatteryFlagCharging);
        if (!state.legacy) ::SetTimer(state.window, kTimerPhase, kPhaseRetryDelay, nullptr);
        return S_OK;
    }

    PL_LOG(fn, L"初回充電完了=%d％\n", Percent(state));
    LogRefreshStatus(state.pBattery, fn, __LINE__);
    DWORD psts = 0;
    // PSTS is read here for the log only; a failure does not stop the phase.
    if (SUCCEEDED(state.pBattery->AslMethodPSTS(&psts))) {
        PL_LOG(fn, L"リフレッシュステータス ADPC=%x / CHGC=%x\n", (psts & kPstsADPC) >> 1, psts & kPstsCHGC);
    } else {
        PL_LOG(fn, L"リフレッシュステータス取得失敗\n");
    }

    // The mode moves to refreshing before EnterRefreshMode is called, and falls back to kModeNone
    // if that call fails.
    EnterPhase(state, kModeRefreshing);
    const HRESULT hr = state.pBattery->EnterRefreshMode();
    if (FAILED(hr)) {
        ErrorLog(state, IDS_ERR_REFRESH, static_cast<DWORD>(hr));
        WriteProgressError(L"Could not start refreshing.");
        state.RefreshMode = kModeNone;
    } else {
        PL_LOG(fn, L"リフレッシュを開始します\n");
        WriteProgressInformation(L"Start refreshing.");
    }
    ::SetTimer(state.window, kTimerPhase, kPhaseFirstRunDelay, nullptr);
    // The phase timer is armed whether or not EnterRefreshMode succeeded, and its HRESULT is
    // returned unchanged.
    return hr;
}

HRESULT ProcRefresh(EngineState& state) {
    static constexpr wchar_t fn[] = L"ProcRefresh";
    state.RefreshMode = kModeRefreshing;
    if (state.pBattery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return E_POINTER;
    }
    // E.g. 70 % gives (100 - 70) / 5 + 20 = 26, so progress rises as the battery drains.
    SetProgress(state, (100 - Percent(state)) / 5 + 20);
    PL_LOG(fn, L"ProcRefresh progress=%d\n", state.RefreshProgress);
    WriteProgressLog(L"REFRESHING (Progress:%d %%, Capacity:%d %%)", state.RefreshProgress, Percent(state));

    DWORD psts = 0;
    // Without PSTS the phase cannot tell where the discharge stands, so the refresh ends.
    if (FAILED(state.pBattery->AslMethodPSTS(&psts))) {
        ErrorLog(state, IDS_ERR_REFRESH_STATUS, static_cast<DWORD>(E_FAIL));
        state.RefreshMode = kModeNone;
        return E_FAIL;
    }
    const bool adpc = (psts & kPstsADPC) != 0;
    const bool chgc = (psts & kPstsCHGC) != 0;
    PL_LOG(fn, L"リフレッシュステータス ADPC=%x / CHGC=%x\n", adpc ? 1 : 0, chgc ? 1 : 0);

    if (adpc && chgc) {
        // The firmware gave the discharge up; after a sleep that is the sleep's doing.
        PL_LOG(fn, L"リフレッシュ解除されました bSuspend=%d\n", state.SuspendedDuringRefresh ? 1 : 0);
        if (state.SuspendedDuringRefresh) {
            AbortRefresh(state, kStatusSlept);
            return S_OK;
        }
        // Without a sleep, a released discharge ends the refresh as a failure.
        state.RefreshMode = kModeNone;
        return E_FAIL;
    }
    if (!adpc && !chgc) {
        const DWORD limit = GetRegRefreshLimit();
        PL_LOG(fn, L"ProcRefresh dwLimit=%d per=%d\n", limit, Percent(state));
        // E.g. limit 10 at level 8 sets ADPC to stop the discharge; a limit of 100 or more never
        // triggers this, and discharge runs on.
        if (limit < 100 && limit >= state.BatteryPercent) {
            PL_LOG(fn, L"ADPC = 1\n");
            const HRESULT hr = state.pBattery->AslMethodADPC(1);
            if (SUCCEEDED(hr)) return S_OK;  // the next level change runs us again
            ErrorLog(state, IDS_ERR_ADPC, static_cast<DWORD>(hr));
            state.RefreshMode = kModeNone;
            WriteProgressError(L"Could not stop refreshing.");
            return hr;
        }
    }
    // ADPC set with CHGC clear means the discharge is done, so cool-down 1 follows. Both bits
    // clear above the limit just retries on the timer.
    if (adpc && !chgc) {
        EnterPhase(state, kModeCoolDown1);
        WriteProgressInformation(L"Start cool down.");
    }
    ::SetTimer(state.window, kTimerPhase, kPhaseRetryDelay, nullptr);
    return S_OK;
}

HRESULT ProcCoolDown1(EngineState& state) {
    static constexpr wchar_t fn[] = L"ProcCoolDown1";
    state.RefreshMode = kModeCoolDown1;
    if (state.pBattery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return E_POINTER;
    }
    // A zero wYear marks an unset start, so the start is taken on the first pass and kept across
    // retries.
    if (state.coolDown1Start.wYear == 0) ::GetLocalTime(&state.coolDown1Start);
    const LONGLONG elapsed = ElapsedMinutesSince(state.coolDown1Start);
    const DWORD coolDownTime = PhaseCoolDownTime(fn);
    if (coolDownTime != 0) {
        // E.g. 15 of 30 minutes gives 15 / 30 * 100 / 5 = 10, so progress is 50; with a time of 0,
        // progress is left unchanged.
        const float share = static_cast<float>(elapsed) / static_cast<float>(coolDownTime) * 100.0f / 5.0f;
        SetProgress(state, static_cast<LONG>(std::trunc(share)) + 40);
    }
    PL_LOG(fn, L"ProcCoolDown1 progress=%d\n", state.RefreshProgress);
    PL_LOG(fn, L"経過時間=%d / １次冷却時間=%d\n", static_cast<LONG>(elapsed), coolDownTime);
    WriteProgressLog(L"COOLDOWN1  (Progress:%d %%)", state.RefreshProgress);

    // A cool-down time of 0 moves on at the first pass with a non-negative elapsed time.
    if (elapsed >= static_cast<LONGLONG>(coolDownTime)) {
        EnterPhase(state, kModeCoolDown2);
        WriteProgressInformation(L"Start cool down2.");
    }
    ::SetTimer(state.window, kTimerPhase, kPhaseRetryDelay, nullptr);
    return S_OK;
}

HRESULT ProcCoolDown2(EngineState& state) {
    static constexpr wchar_t fn[] = L"ProcCoolDown2";
    state.RefreshMode = kModeCoolDown2;
    if (state.pBattery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return E_POINTER;
    }
    if (state.coolDown2Start.wYear == 0) ::GetLocalTime(&state.coolDown2Start);
    const LONGLONG elapsed = ElapsedMinutesSince(state.coolDown2Start);
    const DWORD limit = PhaseCoolDownLimit(fn);
    if (limit != 0) {
        const float share = static_cast<float>(elapsed) / static_cast<float>(limit) * 100.0f;
        // E.g. 20 of 40 minutes gives 50 / 5 + 60 = 70.
        SetProgress(state, static_cast<LONG>(std::trunc(share)) / 5 + 60);
    }
    PL_LOG(fn, L"ProcCoolDown2 progress=%d\n", state.RefreshProgress);

    const DWORD temp = state.pBattery->AslMethodBBST();
    PL_LOG(fn, L"dwTemp=%d / 経過時間=%d / 最大時間=%d\n", temp, static_cast<LONG>(elapsed), limit);
    WriteProgressLog(L"COOLDOWN2  (Progress:%d %%, %04X)", state.RefreshProgress, temp);

    const DWORD coolTemp = GetRegRefreshCoolDownTemp();
    // Waits while the battery is above the cool-down temperature, but for no more than limit
    // minutes; either condition ending leaves refresh mode.
    if (temp > coolTemp && elapsed < static_cast<LONGLONG>(limit)) {
        ::SetTimer(state.window, kTimerPhase, kPhaseRetryDelay, nullptr);
        return S_OK;
    }

    int failedStep = 0;
    // On failure, failedStep is what gets logged, not the HRESULT.
    HRESULT hr = state.pBattery->LeaveRefreshMode(&failedStep);
    if (FAILED(hr)) {
        ErrorLog(state, IDS_ERR_REFRESH_RELEASE, static_cast<DWORD>(failedStep));
        state.RefreshMode = kModeNone;
        WriteProgressError(L"Could not change refresh mode.");
        return hr;
    }

    // Only when this run released or held the charge mode; the refresh-required bit is masked off
    // before the mode is normalized.
    if (state.ChargeModeReleased || state.ChargeModeHeld) {
        PL_LOG(fn, L"充電モードを元に戻します。\n");
        // Logged as written: a stored 70 goes back as 80.
        const DWORD normal = NormalizeChargeMode(state.SavedChargeMode & ~kChargeModeRefreshRequired);
        PL_LOG(fn, L"充電モード = %d\n", normal);
        hr = state.pBattery->SetChargeMode(normal);
        if (FAILED(hr)) {
            // SavedChargeMode stays as read, for the finishing work to write back.
            ErrorLog(state, IDS_ERR_CHARGE_MODE_RESTORE, ::GetLastError());
            state.RefreshMode = kModeNone;
            WriteProgressError(L"Could not change Charge Mode.");
            return hr;
        }
        // Recording the written mode and clearing both flags marks the charge mode as already
        // back.
        state.SavedChargeMode = normal;
        state.ChargeModeReleased = false;
        state.ChargeModeHeld = false;
        WriteProgressLog(L"INFORMATION %s (%04X)", L"Changed charge mode.", normal);
    }

    EnterPhase(state, kModeCharging2);
    PL_LOG(fn, L"２回目充電に移行\n");
    WriteProgressInformation(L"Start charging, again.");
    return S_OK;
}

HRESULT ProcSecondCHGC(EngineState& state) {
    static constexpr wchar_t fn[] = L"ProcSecondCHGC";
    state.RefreshMode = kModeCharging2;
    if (state.pBattery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return E_POINTER;
    }
    // E.g. saved mode 80 at level 60: scale 4, 60 / 4 = 15, progress 95; level 80 reaches 100.
    if (state.SavedChargeMode == kChargeMode80 || state.SavedChargeMode == kChargeMode50) {
        // A limited charge ends at its own level, which counts as 100 %.
        const float scale = static_cast<float>(state.SavedChargeMode) / 100.0f * 5.0f;
        SetProgress(state, static_cast<LONG>(std::trunc(static_cast<float>(state.BatteryPercent) / scale)) + 80);
    } else {
        // E.g. 60 % gives 60 / 5 + 80 = 92.
        SetProgress(state, Percent(state) / 5 + 80);
    }
    PL_LOG(fn, L"ProcSecondCHGC progress=%d\n", state.RefreshProgress);
    WriteProgressLog(L"CHARGING2  (Progress:%d %%, Capacity:%d %%)", state.RefreshProgress, Percent(state));

    SYSTEM_POWER_STATUS status{};
    if (!CheckPowerStatus(state, &status)) return E_FAIL;

    const DWORD max = PhaseChargeCompleteMax(fn);
    // While charging is reported, the phase waits until the level reaches max.
    if (WaitForChargingState(kChargingFlagCharging)) {
        PL_LOG(fn, L"バッテリ充電中\n");
        state.SecondChargeSeen = true;
        if (state.BatteryPercent < max) {
            PL_LOG(fn, L"バッテリ充電量不足 (%d ％)\n", Percent(state));
            return S_OK;
        }
    } else if (!state.SecondChargeSeen) {
        PL_LOG(fn, L"バッテリ充電フラグが立っていないため、リトライ.\n");
        return S_OK;
    } else if (!GetPowerStatusDoubleCheck(&status) || status.ACLineStatus != 1) {
        // Charging stopped because the adapter went (now, after the wait), not because the
        // battery is full: the adapter's removal aborts the refresh, it must not complete it.
        PL_LOG(fn, L"ACLineStatus=%x\n", status.ACLineStatus);
        return S_OK;
    }

    // Reached at or above max while charging, or when charging stopped with AC present after it
    // had been seen.
    PL_LOG(fn, L"２回目充電完了%d％\n", Percent(state));
    LogRefreshStatus(state.pBattery, fn, __LINE__);
    WriteProgressInformation(L"Start finalizing.");
    // No timer is armed; completion is left to the dispatcher through RefreshMode.
    state.RefreshMode = kModeCompleted;
    return S_OK;
}

HRESULT ProcComplete(EngineState& state) {
    static constexpr wchar_t fn[] = L"ProcComplete";
    state.RefreshMode = kModeCompleted;
    if (state.pBattery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return E_POINTER;
    }
    SYSTEMTIME today{};
    ::GetLocalTime(&today);
    // An empty OwnID is passed as nullptr.
    const wchar_t* ownId = state.pBattery->OwnID[0] != L'\0' ? state.pBattery->OwnID : nullptr;
    // The checkpoint day is set only after the registry date was written.
    const HRESULT hr = SetRegLastRefreshDay(ownId, today.wYear, today.wMonth, today.wDay);
    if (FAILED(hr)) {
        ErrorLog(state, IDS_ERR_REFRESH_DATE, static_cast<DWORD>(hr));
    } else {
        (void)state.pBattery->SetFirstCheckPointRefreshDay(today.wYear, today.wMonth, today.wDay);
    }

    const CommandLineMap options = ProcessCommandLineMap();
    // The reservation is deleted only when the run was started with the reservation option.
    if (HasOption(options, kOptionResv) && FAILED(DelRegRefreshResevation())) {
        ErrorLog(state, IDS_ERR_RESERVATION_DELETE, static_cast<DWORD>(E_FAIL));
    }

    // The last status is written unless the pipe reports kPipeUserSame; sleep is considered only
    // when it reports kPipeUserUnreachable.
    const int monitor = QueryPipeUser(kPipeToSchName);
    if (monitor != kPipeUserSame) SetLastRefreshStatus(kStatusCompleted, IDS_ERR_LAST_STATUS, IDS_APP_TITLE);
    if (monitor == kPipeUserUnreachable) {
        PL_LOG(fn, L"休止に移行するか判定します\n");
        if (HasOption(options, kOptionSleep)) {
            PL_LOG(fn, L"休止に移行します\n");
            // A failed suspend is logged, not returned, and completion goes on.
            if (!platform::SetSuspendState(FALSE, FALSE, FALSE)) {
                ErrorLog(state, IDS_ERR_SUSPEND, ::GetLastError());
            }
        }
    }

    PL_LOG(fn, L"リフレッシュ完了\n");
    WriteProgressLog(L"COMPLETED!");
    // The main windows get the completed state before WM_CLOSE, which this same thread handles
    // before SendMessageW returns.
    PushToMainWindows(state, WM_USER_REFSTATE, static_cast<WPARAM>(kModeCompleted));
    ::SendMessageW(state.window, WM_CLOSE, 0, 0);
    return S_OK;
}

}  // namespace pl
