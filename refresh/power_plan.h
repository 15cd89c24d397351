#pragma once
// The refresh power plan (power-plan path): while a refresh runs the machine is switched to a
// plan of our own that never sleeps, and the user's plan is put back at the end. The user's plan
// is parked in HKLM ...\Refresh "UserPowerPlan" so that plSched can put it back after a crash.
//
// The plan ships as the file "refreshplan" (a power-plan export, see docs/refreshplan.md) in the
// program directory, next to plRefresh.exe; source: resources/refresh/refreshplan.
#include <windows.h>

#include "refresh/powrprof_wrapper.h"

namespace pl {

// {C112AAE6-9692-45A9-9130-0ABF580F06A5}
inline constexpr GUID kRefreshPlanGuid = {
    0xC112AAE6, 0x9692, 0x45A9, {0x91, 0x30, 0x0A, 0xBF, 0x58, 0x0F, 0x06, 0xA5}};
inline constexpr wchar_t kRefreshPlanFileName[] = L"refreshplan";
// GUID_LOCK_CONSOLE_ON_WAKE in NO_SUBGROUP_GUID.
inline constexpr GUID kLockConsoleOnWakeGuid = {
    0x0E796BDB, 0x100D, 0x47D6, {0xA2, 0xD5, 0xF7, 0xD2, 0xDA, 0xA5, 0x1F, 0x51}};
inline constexpr GUID kNoSubgroupGuid = {
    0xFEA3413E, 0x7E05, 0x4911, {0x9A, 0x71, 0x70, 0x03, 0x31, 0xF1, 0xC2, 0x94}};

// One power plan. An all-zero guid means "no plan".
struct PowerPlanRecord {
    GUID guid{};
    wchar_t friendlyName[256]{};
    DWORD consoleLockAC = 0;  // GUID_LOCK_CONSOLE_ON_WAKE, non-zero -> 1
    DWORD consoleLockDC = 0;

    [[nodiscard]] bool IsEmpty() const noexcept;
    // Fills friendlyName and the console-lock flags of `guid`; 0 or the first failing call's code.
    DWORD ReadDetails(const CPowrProfWrapper& powrprof);
};

class CPowerSchemeArray {
public:
    // Lists every plan with its friendly name: 0, or the error that ended the listing.
    DWORD EnumPowerScheme();
    // A copy of the plan with this guid, or an empty record (also for a null guid).
    [[nodiscard]] PowerPlanRecord GetPowerScheme(const GUID* lpGUID) const;
    [[nodiscard]] size_t Count() const noexcept { return count_; }
    [[nodiscard]] const PowerPlanRecord& At(size_t i) const { return plans_[i]; }

private:
    static constexpr size_t kMaxPlans = 64;
    CPowrProfWrapper powrprof_;
    PowerPlanRecord plans_[kMaxPlans];
    size_t count_ = 0;
};

// Refresh start: parks the active plan in UserPowerPlan and activates the refresh plan
// (importing it from the program directory when missing); fills refreshPlan. Failures are only
// logged: the refresh then runs on the user's plan. S_OK, E_FAIL or E_POINTER.
HRESULT StorePowerPlan(HWND window, PowerPlanRecord* refreshPlan);

// Finishing work: activates the parked plan, deletes UserPowerPlan and the refresh plan.
// The refresh plan stays when UserPowerPlan cannot be deleted. S_OK, E_FAIL or E_POINTER.
HRESULT RestorePowerPlan(HWND window, const PowerPlanRecord* refreshPlan);

// GUID_ACTIVE_POWERSCHEME notification: true when another plan (not all-zero) than the refresh
// plan is now active, i.e. the main window should hear WM_USER_POWERPLANCHANGED (the caller owns
// PowerPlanNotifyArmed). Always false while there is no refresh plan (it could not be imported):
// then the user's plan is meant to stay. The active plan is taken from the notification data,
// or asked for when the data is short or absent.
[[nodiscard]] bool IsForeignPowerPlanActive(const POWERBROADCAST_SETTING* setting,
                                            const PowerPlanRecord& refreshPlan);

// The main window's WM_USER_POWERPLANCHANGED answer: activates the refresh plan again.
// 0, or the PowerSetActiveScheme result (1626 when unbound), which is also logged as entry 110.
DWORD ReapplyPowerPlan(const PowerPlanRecord& refreshPlan);

}  // namespace pl
