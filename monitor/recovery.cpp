// What an interrupted refresh leaves behind, put back: the user's power plan (or legacy scheme) and
// the battery, at start-up and, while the monitor runs, as soon as a watched engine dies. And the
// hand-off of a running or finished refresh to the main window.
#include <windows.h>

#include <vector>

#include "battery/battery.h"
#include "battery/refresh_repair.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "base/owners.h"
#include "ipc/client_exchanges.h"
#include "ipc/messages.h"
#include "monitor/monitor.h"
#include "monitor/power_classes.h"
#include "platform/platform.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

// An engine holds its mutex from before it touches the plan until its process ends, while pipe 2
// only answers once its window has been created: both are asked so that an engine that is just
// starting is never taken for a crashed one.
[[nodiscard]] bool EngineRuns() {
    unique_handle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, kEngineMutexName));
    if (mutex) return true;
    return QueryPipeUser(kPipeToRefName) != kPipeUserUnreachable;
}

// Something a refresh keeps only while it runs is there.
[[nodiscard]] bool HasRefreshRecords() {
    GUID plan{};
    if (SUCCEEDED(GetRegUserPowerPlan(&plan))) return true;
    wchar_t battery[kRefreshBatteryBytes / sizeof(wchar_t)]{};
    if (SUCCEEDED(GetRegRefreshBattery(battery, kRefreshBatteryBytes))) return true;
    DWORD scheme = kNoScheme;
    return IsWindowsXP() && SUCCEEDED(GetRegUserPowerSetting(&scheme)) && scheme != kNoScheme;
}

void ErrorLog(const MonitorState& state, UINT text, DWORD code) {
    WriteErrorLog(text, IDS_APP_TITLE, 1, code, state.instance);
}

// --- The engine watch ------------------------------------------------------------------------------

// Arms the change notification on the product key (or, before it exists, on SOFTWARE). Armed again
// before the window hears of a change, so no change between two waits is lost.
[[nodiscard]] bool ArmRefreshKeyWatch(EngineWatch& watch) {
    unique_hkey key;
    bool productKey = true;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pellor\\PellorBatt", 0, KEY_NOTIFY, key.put()) !=
        ERROR_SUCCESS) {
        productKey = false;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_NOTIFY, key.put()) != ERROR_SUCCESS) return false;
    }
    const LONG armed = ::RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                 watch.changed.get(), TRUE);
    if (armed != ERROR_SUCCESS) {
        PL_LOG(L"ArmRefreshKeyWatch", L"Fail to RegNotifyChangeKeyValue(). lRet: %08x.", armed);
        return false;
    }
    watch.key = std::move(key);  // closing the previous key ends its notification
    watch.productKey = productKey;
    return true;
}

void EndRefreshKeyWatch(EngineWatch& watch) {
    watch.key.reset();
    watch.changed.reset();
    watch.productKey = false;
}

void CALLBACK OnEngineProcessSignalled(PVOID window, BOOLEAN) {
    ::PostMessageW(static_cast<HWND>(window), WM_USER_ENGINEENDED, 0, 0);
}

void ForgetEngine(EngineWatch& watch) {
    if (watch.wait != nullptr) {
        ::UnregisterWaitEx(watch.wait, INVALID_HANDLE_VALUE);
        watch.wait = nullptr;
    }
    watch.process.reset();
    watch.processId = 0;
}

// Starts watching the engine process of this session; true when it is watched.
[[nodiscard]] bool WatchEngineProcess(MonitorState& state) {
    HWND engine = ::FindWindowW(kEngineWindowClass, nullptr);
    if (engine == nullptr) return false;
    DWORD processId = 0;
    ::GetWindowThreadProcessId(engine, &processId);
    unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process) return false;
    EngineWatch& watch = state.engine;
    if (!::RegisterWaitForSingleObject(&watch.wait, process.get(), OnEngineProcessSignalled, state.window, INFINITE,
                                       WT_EXECUTEONLYONCE)) {
        watch.wait = nullptr;
        return false;
    }
    watch.process = std::move(process);
    watch.processId = processId;
    PL_LOG(L"WatchEngineProcess", L"Watching the engine (pid %u).", processId);
    return true;
}

void RecoverNow(MonitorState& state) {
    PL_LOG(L"RecoverNow", L"The engine ended without its finishing work: recovering.");
    RecoverInterruptedRefresh(state);
}

// Looks at the refresh records and the engine: watches a running engine, recovers after a dead
// one, and looks again a little later while an engine is starting.
void TrackEngine(MonitorState& state) {
    EngineWatch& watch = state.engine;
    if (watch.process) return;
    if (!HasRefreshRecords()) {
        watch.lookups = 0;
        ::KillTimer(state.window, kTimerEngineLookup);
        return;
    }
    if (WatchEngineProcess(state)) {
        watch.lookups = 0;
        ::KillTimer(state.window, kTimerEngineLookup);
        return;
    }
    if (!EngineRuns()) {
        watch.lookups = 0;
        ::KillTimer(state.window, kTimerEngineLookup);
        RecoverNow(state);
        return;
    }
    // An engine runs but shows no window here: it is starting, or it belongs to another session.
    if (++watch.lookups < kEngineLookupLimit) ::SetTimer(state.window, kTimerEngineLookup, kEngineLookupMs, nullptr);
}

}  // namespace

// --- Start-up recovery ------------------------------------------------------------------------------

void RestoreUserPowerPlan(MonitorState& state) {
    static constexpr wchar_t fn[] = L"RestoreUserPowerPlan";
    if (QueryPipeUser(kPipeToRefName) != kPipeUserUnreachable) return;
    GUID plan{};
    CPowrProfWrapper powrprof;
    if (FAILED(GetRegUserPowerPlan(&plan))) {
        // An unreadable parked plan is left alone, unless the machine is still on the refresh plan.
        if (!FallBackFromRefreshPlan(kRefreshPlanGuid, fn)) return;
        if (powrprof.PowerDeleteScheme(nullptr, &kRefreshPlanGuid) != ERROR_SUCCESS) {
            PL_LOG(fn, L"The refresh plan could not be deleted.");
        }
        if (FAILED(DelRegUserPowerPlan())) ErrorLog(state, IDS_ERR_USER_PLAN_DELETE, static_cast<DWORD>(E_FAIL));
        return;
    }

    const DWORD activated = powrprof.PowerSetActiveScheme(nullptr, &plan);
    if (activated != ERROR_SUCCESS) {
        ErrorLog(state, IDS_ERR_POWER_PLAN, activated);
        // The parked plan is gone: the refresh plan must not stay active for good.
        (void)FallBackFromRefreshPlan(kRefreshPlanGuid, fn);
    }

    unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRefreshKey, 0, KEY_WRITE, key.put()) != ERROR_SUCCESS ||
        ::RegDeleteValueW(key.get(), L"UserPowerPlan") != ERROR_SUCCESS) {
        ErrorLog(state, IDS_ERR_USER_PLAN_DELETE, static_cast<DWORD>(E_FAIL));
        return;
    }
    PL_LOG(fn, L"The user's power plan is back.");

    CPowerSchemeArray plans;
    if (plans.EnumPowerScheme() != ERROR_SUCCESS) PL_LOG(fn, L"The plans could not all be listed.");
    if (!plans.GetPowerScheme(&kRefreshPlanGuid).IsEmpty() &&
        powrprof.PowerDeleteScheme(nullptr, &kRefreshPlanGuid) != ERROR_SUCCESS) {
        PL_LOG(fn, L"The refresh plan could not be deleted.");
    }
}

void RestoreUserPowerSchemeXP(MonitorState& state) {
    DWORD userScheme = kNoScheme;
    if (FAILED(GetRegUserPowerSetting(&userScheme)) || userScheme == kNoScheme) return;

    CPowerSchemeArrayXP schemes;
    if (!schemes.Refill()) PL_LOG(L"RestoreUserPowerSchemeXP", L"Fail to EnumPwrSchemes(): %08x.", ::GetLastError());
    bool deleteUserSetting = true;
    if (schemes.FindByIndex(userScheme) == nullptr) {
        ErrorLog(state, IDS_ERR_POWER_SCHEME, ERROR_NOT_FOUND);
        deleteUserSetting = false;
    } else if (!platform::SetActivePwrScheme(userScheme, nullptr, nullptr)) {
        const DWORD error = ::GetLastError();
        ErrorLog(state, IDS_ERR_POWER_SCHEME, error != 0 ? error : static_cast<DWORD>(E_FAIL));
        deleteUserSetting = false;
    }
    if (deleteUserSetting) {
        unique_hkey key;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRefreshKey, 0, KEY_WRITE, key.put()) != ERROR_SUCCESS ||
            ::RegDeleteValueW(key.get(), L"UserPowerSetting") != ERROR_SUCCESS) {
            ErrorLog(state, IDS_ERR_USER_SCHEME_DELETE, 0);
            return;
        }
    }

    DWORD refreshScheme = kNoScheme;
    if (FAILED(GetRegRefreshPowerSetting(&refreshScheme)) || refreshScheme == kNoScheme) return;
    if (schemes.FindByIndex(refreshScheme) == nullptr) return;
    if (!platform::DeletePwrScheme(refreshScheme)) {
        const DWORD error = ::GetLastError();
        if (error != 0) ErrorLog(state, IDS_ERR_POWER_SCHEME, error);
    }
}

void RepairBatteries(MonitorState& state) {
    std::vector<CBattery> batteries;
    if (FAILED(CBattery::EnumBattery(batteries))) return;
    for (const CBattery& battery : batteries) {
        const HRESULT hr = RepairInterruptedRefresh(battery);
        if (FAILED(hr)) ErrorLog(state, IDS_ERR_BATTERY_REPAIR, static_cast<DWORD>(hr));
        if (hr == S_OK) PL_LOG(L"RepairBatteries", L"%s is out of refresh mode.", battery.OwnID);
    }
}

void RecoverInterruptedRefresh(MonitorState& state) {
    if (!IsWindowsXP()) {
        RestoreUserPowerPlan(state);
    } else if (GetRegLimited() == 0 && QueryPipeUser(kPipeToRefName) == kPipeUserUnreachable) {
        RestoreUserPowerSchemeXP(state);
    }
    // The battery only when no engine at all runs: a starting engine has its mutex before its pipe.
    if (!EngineRuns()) RepairBatteries(state);
}

// --- Hand-off ------------------------------------------------------------------------------------------

void CheckLastRefresh(MonitorState& state) {
    if (QueryPipeUser(kPipeToRefName) == kPipeUserSame) {
        uint64_t sleepFlags = 0;
        if (QuerySleepFlags(&sleepFlags)) {
            LaunchMainWindow(state.instance, kLaunchIcon | static_cast<DWORD>(sleepFlags & kSleepAfterCompletion));
        }
        return;
    }
    DWORD status = 0;
    if (FAILED(GetRegLastRefreshStatus(&status))) return;
    const DWORD error = CurrentModuleExe(kMainProgramName, L" /comp");
    if (error != ERROR_SUCCESS) ErrorLog(state, IDS_ERR_LAUNCH, error);
}

// --- Immediate recovery ----------------------------------------------------------------------------------

void StartEngineWatch(MonitorState& state) {
    EngineWatch& watch = state.engine;
    if (watch.changed) return;
    watch.changed.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!watch.changed) {
        PL_LOG(L"StartEngineWatch", L"Fail to CreateEvent(). dwErr: %08x.", ::GetLastError());
        return;
    }
    if (!ArmRefreshKeyWatch(watch)) {
        EndRefreshKeyWatch(watch);
        return;
    }
    // An engine that runs already is watched from now on.
    TrackEngine(state);
}

void StopEngineWatch(MonitorState& state) {
    EngineWatch& watch = state.engine;
    EndRefreshKeyWatch(watch);
    ForgetEngine(watch);
    if (state.window != nullptr) ::KillTimer(state.window, kTimerEngineLookup);
}

void OnRefreshKeyEvent(MonitorState& state) {
    EngineWatch& watch = state.engine;
    if (!ArmRefreshKeyWatch(watch)) {
        EndRefreshKeyWatch(watch);
        return;
    }
    if (watch.productKey) ::PostMessageW(state.window, WM_USER_REFRESHKEYCHANGED, 0, 0);
}

void OnRefreshKeyChanged(MonitorState& state) { TrackEngine(state); }

void OnEngineLookupTimer(MonitorState& state) { TrackEngine(state); }

void OnEngineEnded(MonitorState& state) {
    EngineWatch& watch = state.engine;
    PL_LOG(L"OnEngineEnded", L"The engine (pid %u) has ended.", watch.processId);
    ForgetEngine(watch);
    watch.lookups = 0;
    // A refresh that finished has taken its records with it; whatever is left is the crash's.
    if (HasRefreshRecords() && !EngineRuns()) {
        RecoverNow(state);
    } else {
        TrackEngine(state);  // a new engine may have started meanwhile
    }
}

ModalLoopKeyWatch::ModalLoopKeyWatch(MonitorState& state) : state_(state) {
    ::SetTimer(state_.window, kTimerModalKeyWatch, kModalKeyWatchMs, nullptr);
}

ModalLoopKeyWatch::~ModalLoopKeyWatch() { ::KillTimer(state_.window, kTimerModalKeyWatch); }

void OnModalKeyWatchTimer(MonitorState& state) {
    HANDLE changed = state.engine.changed.get();
    if (changed != nullptr && ::WaitForSingleObject(changed, 0) == WAIT_OBJECT_0) OnRefreshKeyEvent(state);
    ::SetTimer(state.window, kTimerModalKeyWatch, kModalKeyWatchMs, nullptr);
}

}  // namespace pl
