#pragma once
// The resident monitor's hidden window: its state, messages and timers, and the jobs the window
// procedure hands out (tray, routine check, recovery, hand-off to the main window).
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "base/owners.h"

namespace pl {

class CPipeToSch;

// Messages of the monitor window: the shell's two tray callbacks and two of its own. The engine's
// WM_USER_RUNMAINDLG and the installer's WM_USER_RESETCHARGEMODE come from ipc/messages.h.
inline constexpr UINT WM_USER_TRAYICON = WM_USER + 2;      // tray icon and reminder balloons
inline constexpr UINT WM_USER_TRAYCAUTION = WM_USER + 3;   // warning balloons
inline constexpr UINT WM_USER_REFRESHKEYCHANGED = 0x8610;  // the engine's Refresh key changed
inline constexpr UINT WM_USER_ENGINEENDED = 0x8611;        // the watched engine process ended

// Timers.
inline constexpr UINT_PTR kTimerRoutineCheck = 1;  // one-shot, re-armed after every check
inline constexpr UINT_PTR kTimerEngineLookup = 2;  // looks for the engine of a refresh record
inline constexpr UINT kEngineLookupMs = 1000;
inline constexpr UINT_PTR kTimerModalKeyWatch = 3;  // the key watch's event, while a modal loop runs
inline constexpr UINT kModalKeyWatchMs = 500;
// Looks without an engine window or an engine on pipe 2 before a refresh record counts as left
// behind by an engine that died before it could be watched.
inline constexpr int kEngineLookupLimit = 5;

inline constexpr wchar_t kMonitorMutexName[] = L"pellorbattMUTEX";
inline constexpr wchar_t kMainProgramName[] = L"plMain.exe";
inline constexpr wchar_t kMainWindowClass[] = L"plMain";
inline constexpr wchar_t kEngineWindowClass[] = L"PLREFRESH";
inline constexpr wchar_t kEngineMutexName[] = L"Global\\pellorbattMUTEX3";
inline constexpr wchar_t kHelpFileName[] = L"PellorBatt.chm";
inline constexpr DWORD kHelpContext = 10000;
inline constexpr UINT kBalloonTimeoutMs = 30000;

// Rounds of NIM_ADD / NIM_MODIFY while the shell answers ERROR_TIMEOUT, 1 s apart. The shell is
// busy at logon, but a shell that never answers must not hold the window thread for ever: after
// the last round the failure goes to the caller, and "TaskbarCreated" or the next check tries again.
inline constexpr int kTrayTimeoutRounds = 30;

// Watches HKLM ...\Refresh for the engine's records and the engine process of a running refresh,
// so that a crashed refresh is repaired while the monitor runs, not only at the next logon.
// The key is watched from the window thread's message loop (a thread of its own costs about 1 MB).
struct EngineWatch {
    unique_handle changed;    // signalled on a change under `key`; waited on by the message loop
    unique_hkey key;          // the product key, or SOFTWARE before it exists
    bool productKey = false;  // `key` is the product key
    unique_handle process;    // the engine being watched (SYNCHRONIZE)
    HANDLE wait = nullptr;    // RegisterWaitForSingleObject on `process`
    DWORD processId = 0;
    int lookups = 0;  // kTimerEngineLookup rounds without finding an engine
};

// Everything the monitor window owns. Lives in wWinMain's frame for the whole process.
struct MonitorState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    UINT taskbarCreated = 0;            // registered "TaskbarCreated"
    NOTIFYICONDATAW nid{};              // the one record of every tray operation
    std::unique_ptr<CPipeToSch> pipe3;  // engine requests
    HWND warningDialog = nullptr;       // the battery warning dialog, while open
    bool sessionNotification = false;   // registered for console-session changes
    EngineWatch engine;

    MonitorState();
    ~MonitorState();
    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;
};

// --- Window (monitor_window.cpp) ------------------------------------------------------------------
ATOM RegisterMonitorClass(HINSTANCE instance, const wchar_t* className);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
[[nodiscard]] BOOL SetRoutineCheckTimer(HWND window);
// The directory of the running module, with its trailing backslash.
[[nodiscard]] bool ModuleDirectory(wchar_t (&directory)[MAX_PATH]);

// --- Tray (tray.cpp) ------------------------------------------------------------------------------
DWORD AddNotifyIcon(MonitorState& state, const wchar_t* tip);
DWORD OpenBalloonEx(MonitorState& state, const wchar_t* lpstrTitle, const wchar_t* lpstrMsg, DWORD infoFlags);
DWORD OpenBalloonCaution(MonitorState& state, const wchar_t* lpstrTitle, const wchar_t* lpstrMsg,
                         const wchar_t* lpstrTip, UINT iconId);
void RemoveNotifyIcon(MonitorState& state);
void ShowTrayMenu(MonitorState& state);

// --- Start of plMain and help (launch.cpp) --------------------------------------------------------
void LaunchMainWindow(HINSTANCE instance, DWORD launchFlags);
DWORD CurrentModuleExe(const wchar_t* lpstrFile, const wchar_t* lpstrArg);
void OpenHelp();
// COM and the help system of the window thread. They are started at the first launch or help request,
// not at start: loading them costs the resident monitor about 2 MB for its whole life. The scope, made
// in wWinMain before the window, ends them after the message loop when they were started.
class ComAndHelpScope {
public:
    ComAndHelpScope();
    ~ComAndHelpScope();
    ComAndHelpScope(const ComAndHelpScope&) = delete;
    ComAndHelpScope& operator=(const ComAndHelpScope&) = delete;
};

// --- Routine check (day_setting.cpp, warning_dialog.cpp) ------------------------------------------
// The battery check at start, resume, "TaskbarCreated" and on the routine-check timer.
HRESULT StartDaySetting(MonitorState& state);
// Timer 1: StartDaySetting when RoutineCheckIntervalDays have passed since the last check.
void RunRoutineCheck(MonitorState& state);
void OpenBatteryWarningDialog(MonitorState& state, int kind);
INT_PTR CALLBACK BatteryWarningDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// --- Reminder rules (reminder_rules.cpp), plain functions of the dates ----------------------------
enum class Reminder { None, OneMonth, TwoMonths, LongTime };
// The charge-mode rule: nothing within a month of the reference date, the one-month balloon
// within two, the two-month balloon within `intervalMonths`, the long-time reminder after.
[[nodiscard]] Reminder ChargeModeReminder(const SYSTEMTIME& now, const SYSTEMTIME& reference, int intervalMonths);
// The standard rule: the long-time reminder once `intervalMonths` have passed.
[[nodiscard]] Reminder StandardReminder(const SYSTEMTIME& now, const SYSTEMTIME& reference, int intervalMonths);
// The once-per-period test of the one- and two-month balloons: true when `lastBalloon` is absent
// (null) or the reference date plus `months` is not before it.
[[nodiscard]] bool ChargeModeBalloonDue(const SYSTEMTIME& reference, int months, const SYSTEMTIME* lastBalloon);
// True when `a` is strictly earlier than `b` (both local times).
[[nodiscard]] bool IsBefore(const SYSTEMTIME& a, const SYSTEMTIME& b);

// --- Recovery and hand-off (recovery.cpp) ----------------------------------------------------------
void RestoreUserPowerPlan(MonitorState& state);
void RestoreUserPowerSchemeXP(MonitorState& state);
// Puts back every battery that a crashed refresh left in refresh mode.
void RepairBatteries(MonitorState& state);
// Start-up recovery: the plan or scheme, then the batteries, only while no engine runs.
void RecoverInterruptedRefresh(MonitorState& state);
void CheckLastRefresh(MonitorState& state);
// Immediate recovery while the monitor runs.
void StartEngineWatch(MonitorState& state);
void StopEngineWatch(MonitorState& state);
void OnRefreshKeyChanged(MonitorState& state);
// The message loop saw `engine.changed` signalled: watches again and tells the window.
void OnRefreshKeyEvent(MonitorState& state);
void OnEngineEnded(MonitorState& state);
void OnEngineLookupTimer(MonitorState& state);

// Modal loops (the About box, the tray menu) dispatch messages but never wait on the key watch's
// event, so a refresh that starts meanwhile would go unwatched until the loop ends: while one runs,
// a timer looks at the event instead.
class ModalLoopKeyWatch {
public:
    explicit ModalLoopKeyWatch(MonitorState& state);
    ~ModalLoopKeyWatch();
    ModalLoopKeyWatch(const ModalLoopKeyWatch&) = delete;
    ModalLoopKeyWatch& operator=(const ModalLoopKeyWatch&) = delete;

private:
    MonitorState& state_;
};
void OnModalKeyWatchTimer(MonitorState& state);

// --- Charge-mode reset (charge_mode_reset.cpp) ----------------------------------------------------
void ResetChargeMode(MonitorState& state);

// --- Process entry (startup.cpp) ------------------------------------------------------------------
int RunMonitorProgram(HINSTANCE instance);

}  // namespace pl
