#pragma once
// The refresh engine's hidden window: state, messages, timers and the handlers of one refresh.
#include <windows.h>

#include <memory>

#include "battery/battery.h"
#include "platform/seam_owners.h"
#include "power/power_plan.h"
#include "refresh/scheme_watch.h"

namespace pl {

class CPipeToDlg;
class CPipeToRef;

// Messages the engine sends itself.
inline constexpr UINT WM_USER_REFPROC = 0x8401;    // run the current phase handler
inline constexpr UINT WM_USER_REFFINISH = 0x8406;  // finishing work

// Timers of the engine window.
inline constexpr UINT_PTR kTimerPhase = 1;         // one-shot re-run of the phase handler
inline constexpr UINT_PTR kTimerBatteryWatch = 2;  // legacy path: capacity poll
inline constexpr UINT_PTR kTimerErrorAck = 3;      // close when the error is not acknowledged
inline constexpr UINT kPhaseFirstRunDelay = 1000;  // ms, right after the discharge was started
inline constexpr UINT kPhaseRetryDelay = 60000;    // ms
inline constexpr UINT kErrorAckTimeout = 180000;   // ms

// RefreshMode: the phase, or -1 while a handler runs or after a failure.
inline constexpr LONG kModeNone = -1;
inline constexpr LONG kModeCharging1 = 0;
inline constexpr LONG kModeRefreshing = 1;
inline constexpr LONG kModeCoolDown1 = 2;
inline constexpr LONG kModeCoolDown2 = 3;
inline constexpr LONG kModeCharging2 = 4;
inline constexpr LONG kModeCompleted = 5;

// Refresh status codes (LastRefreshStatus and the WM_USER_REFERROR parameter).
inline constexpr DWORD kStatusCompleted = 0;
inline constexpr DWORD kStatusCouldNotStart = 1;
inline constexpr DWORD kStatusBatteryInvalid = 3;
inline constexpr DWORD kStatusBatteryRemovedReleased = 4;
inline constexpr DWORD kStatusNotOnAC = 5;
inline constexpr DWORD kStatusSlept = 6;
inline constexpr DWORD kStatusFailed = 7;

// Everything one refresh owns. Lives as long as the process, so that a handler that closes
// the window (ProcComplete, an acknowledged abort) can still return through it.
struct EngineState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    CBattery* pBattery = nullptr;
    bool legacy = false;  // IsWindowsXP: power schemes and brightness instead of power plans

    LONG RefreshMode = kModeCharging1;
    DWORD BatteryPercent = 0;
    LONG RefreshProgress = 0;
    DWORD SavedChargeMode = 0;
    bool ChargeModeReleased = false;
    bool ChargeModeHeld = false;
    bool SuspendedDuringRefresh = false;
    bool PowerPlanNotifyArmed = true;
    bool SecondChargeSeen = false;
    SYSTEMTIME coolDown1Start{};  // wYear 0: not started
    SYSTEMTIME coolDown2Start{};

    // Set by the first abort. The refresh is over then and only waits for the main window: a
    // phase handler run meanwhile (the battery drains once the adapter is gone) could take the
    // drain for the end of the second charge and record a completed refresh.
    bool aborted = false;
    // Set once the finishing work has run: the battery, plan and keep-awake are back, and no
    // phase may run any more.
    bool finished = false;

    // Power-plan path.
    PowerPlanRecord refreshPlan{};
    unique_power_notify hBattPer;
    unique_power_notify hACDC;
    unique_power_notify hActive;

    // Legacy path: the watch on the power scheme (stopped by the finishing work).
    PowerSchemeWatch schemeWatch;

    std::unique_ptr<CPipeToDlg> pipe1;  // pushes to every main window
    std::unique_ptr<CPipeToRef> pipe2;  // requests from plMain and plSched

    EngineState();
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
};

// The engine window class ("PLREFRESH") and procedure.
ATOM RegisterEngineClass(HINSTANCE instance, const wchar_t* className);
// A class with the engine window's style, icons, cursor and brush (the delay window shares them).
ATOM RegisterEngineStyleClass(HINSTANCE instance, const wchar_t* className, WNDPROC procedure, const wchar_t* menu);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Phase handlers: each first stores its own phase in RefreshMode and returns an HRESULT-style
// result; on failure RefreshMode is left at -1.
HRESULT ProcFirstCHGC(EngineState& state);
HRESULT ProcRefresh(EngineState& state);
HRESULT ProcCoolDown1(EngineState& state);
HRESULT ProcCoolDown2(EngineState& state);
HRESULT ProcSecondCHGC(EngineState& state);
HRESULT ProcComplete(EngineState& state);

// Records status S (unless a monitor of this user will show it), pushes the error to the main
// windows and gives them kErrorAckTimeout to acknowledge before the window closes.
void AbortRefresh(EngineState& state, DWORD status);
// Puts the battery, the charge mode, the power plan or scheme and brightness, and the
// keep-awake request back; closes pipe 1. Runs once.
void FinishRefresh(EngineState& state);

// Pushes to every main window connected to pipe 1.
void PushToMainWindows(EngineState& state, UINT message, WPARAM wParam);

// Progress-log lines of the phases.
void WriteProgressInformation(const wchar_t* text);
void WriteProgressError(const wchar_t* text);
void WriteProgressAborted(const wchar_t* text);

// The whole minutes between `start` (local time) and now.
[[nodiscard]] LONGLONG ElapsedMinutesSince(const SYSTEMTIME& start);

}  // namespace pl
