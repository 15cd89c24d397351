// How a refresh ends: the abort procedure, the finishing work that puts everything back, and
// the small helpers the phases share.
#include <windows.h>

#include "battery/battery.h"
#include "battery/refresh_repair.h"
#include "common/log.h"
#include "ipc/client_exchanges.h"
#include "ipc/endpoints.h"
#include "ipc/messages.h"
#include "platform/platform.h"
#include "refresh/brightness.h"
#include "refresh/engine.h"
#include "power/legacy_scheme.h"
#include "power/power_plan.h"
#include "power/user32_wrapper.h"
#include "refresh/engine_texts.h"
#include "resources/refresh/resource.h"
#include "common/settings.h"

namespace pl {

// Defaulted here, where CPipeToDlg and CPipeToRef are complete types for the unique_ptr members.
EngineState::EngineState() = default;
EngineState::~EngineState() = default;

// Does nothing before pipe 1 exists or after FinishRefresh has closed it.
void PushToMainWindows(EngineState& state, UINT message, WPARAM wParam) {
    if (state.pipe1) state.pipe1->SendAll(message, wParam);
}

void WriteProgressInformation(const wchar_t* text) { WriteProgressLog(L"INFORMATION %s", text); }
void WriteProgressError(const wchar_t* text) { WriteProgressLog(L"ERROR       %s", text); }
void WriteProgressAborted(const wchar_t* text) { WriteProgressLog(L"ABORTED!    %s", text); }

LONGLONG ElapsedMinutesSince(const SYSTEMTIME& start) {
    // Through UTC so that a change of daylight-saving time does not count as time passed.
    auto seconds = [](const SYSTEMTIME& local) -> LONGLONG {
        FILETIME localFile{};
        FILETIME utcFile{};
        if (!::SystemTimeToFileTime(&local, &localFile) || !::LocalFileTimeToFileTime(&localFile, &utcFile)) {
            return 0;
        }
        ULARGE_INTEGER value{};
        value.LowPart = utcFile.dwLowDateTime;
        value.HighPart = utcFile.dwHighDateTime;
        // Subtracts the 1601-to-1970 FILETIME epoch offset and divides the 100 ns ticks into
        // seconds. A failed conversion counts as 0.
        return (static_cast<LONGLONG>(value.QuadPart) - 116444736000000000LL) / 10000000LL;
    };
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // The division truncates, so 119 seconds give 1 minute.
    return (seconds(now) - seconds(start)) / 60;
}

// aborted is set first, so any phase run triggered from here on stops at OnRefProc's check.
void AbortRefresh(EngineState& state, DWORD status) {
    state.aborted = true;
    if (QueryPipeUser(kPipeToSchName) != kPipeUserSame)
        SetLastRefreshStatus(status, IDS_ERR_LAST_STATUS, IDS_APP_TITLE);
    // Pipe 1 is recreated if the finishing work already closed it, so the error still reaches the
    // main windows.
    if (!state.pipe1) state.pipe1 = std::make_unique<CPipeToDlg>();
    // Each main window gets the status, and kTimerErrorAck closes the engine window after
    // kErrorAckTimeout unless one acknowledges first.
    state.pipe1->ResendAll(status);
    ::SetTimer(state.window, kTimerErrorAck, kErrorAckTimeout, nullptr);
}

void FinishRefresh(EngineState& state) {
    static constexpr wchar_t fn[] = L"WndProc";
    // Set before any step, so the second WM_USER_REFFINISH (for example from WM_ENDSESSION and
    // then WM_DESTROY) returns at once.
    if (state.finished) return;
    state.finished = true;
    PL_LOG(fn, L"リフレッシュ終了処理を行います。\n");

    if (state.pBattery == nullptr) {
        PL_LOG(fn, L"pBattery is NULL.");
    } else {
        bool putBack = true;
        int failedStep = 0;
        // Leaving refresh mode comes first. On failure, failedStep is logged as the error code.
        if (FAILED(state.pBattery->LeaveRefreshMode(&failedStep))) {
            WriteErrorLog(IDS_ERR_REFRESH_RELEASE, IDS_APP_TITLE, 1, static_cast<DWORD>(failedStep), state.instance);
            putBack = false;
        }
        // Only a mode that ReleaseChargeMode cleared is written back; a held mode was never
        // changed.
        if (state.ChargeModeReleased) {
            PL_LOG(fn, L"充電モードを元に戻します。\n");
            if (FAILED(state.pBattery->SetChargeMode(state.SavedChargeMode))) {
                WriteErrorLog(IDS_ERR_CHARGE_MODE_SET, IDS_APP_TITLE, 1, ::GetLastError(), state.instance);
                putBack = false;
            } else {
                state.ChargeModeReleased = false;
            }
        }
        // Kept when the battery could not be put back, so that the next start or the monitor can.
        if (putBack) DelRegRefreshRecord();
    }

    // Undoes ApplyRefreshPower under the same legacy and GetRegLimited tests. The scheme watch is
    // stopped before brightness and the user's scheme are restored.
    if (!state.legacy) {
        (void)RestorePowerPlan(state.window, &state.refreshPlan, kEnginePowerTexts);  // logged inside
    } else if (GetRegLimited() == 0) {
        state.schemeWatch.Stop();
        RestoreBrightness();
        PL_LOG(fn, L"電源設定を戻します\n");
        (void)RestoreUserPowerScheme(kEnginePowerTexts);  // logged inside
    }

    ::KillTimer(state.window, kTimerPhase);
    ::KillTimer(state.window, kTimerErrorAck);
    if (!state.legacy) user32::ShutdownBlockReasonDestroy(state.window);

    if (state.pipe1) {
        state.pipe1->Close();
        state.pipe1.reset();
    }
    // ES_CONTINUOUS alone clears the system-required request taken at start.
    platform::SetThreadExecutionState(ES_CONTINUOUS);

    // The notification handles are released last. On the legacy path the capacity poll is stopped
    // instead.
    if (!state.legacy) {
        state.hBattPer.reset();
        state.hACDC.reset();
        state.hActive.reset();
    } else {
        ::KillTimer(state.window, kTimerBatteryWatch);
    }
}

}  // namespace pl
