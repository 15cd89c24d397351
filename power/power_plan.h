#pragma once
// The refresh power plan (power-plan path): while a refresh runs the machine is switched to a
// plan of our own that never sleeps, and the user's plan is put back at the end. The user's plan
// is parked in HKLM ...\Refresh "UserPowerPlan" so that plSched can put it back after a crash.
// Shared by the engine and the monitor; errors go to the error log with the caller's texts.
//
// The plan ships as the file "refreshplan" (a power-plan export, see docs/refreshplan.md) in the
// program directory, next to plRefresh.exe; source: resources/refresh/refreshplan.
#include <windows.h>

#include <vector>

#include "power/power_texts.h"
#include "power/powrprof_wrapper.h"

namespace pl {

// {C112AAE6-9692-45A9-9130-0ABF580F06A5}
inline constexpr GUID kRefreshPlanGuid = {0xC112AAE6, 0x9692, 0x45A9, {0x91, 0x30, 0x0A, 0xBF, 0x58, 0x0F, 0x06, 0xA5}};
inline constexpr wchar_t kRefreshPlanFileName[] = L"refreshplan";
// GUID_LOCK_CONSOLE_ON_WAKE in NO_SUBGROUP_GUID.
inline constexpr GUID kLockConsoleOnWakeGuid = {
    0x0E796BDB, 0x100D, 0x47D6, {0xA2, 0xD5, 0xF7, 0xD2, 0xDA, 0xA5, 0x1F, 0x51}};
inline constexpr GUID kNoSubgroupGuid = {0xFEA3413E, 0x7E05, 0x4911, {0x9A, 0x71, 0x70, 0x03, 0x31, 0xF1, 0xC2, 0x94}};

// One power plan. An all-zero guid means "no plan".
struct PowerPlanRecord {
    GUID guid{};
    wchar_t friendlyName[256]{};
    DWORD consoleLockAC = 0;  // GUID_LOCK_CONSOLE_ON_WAKE, non-zero -> 1
    DWORD consoleLockDC = 0;

    [[nodiscard]] bool IsEmpty() const noexcept;
    // Fills friendlyName and the console-lock flags of `guid`; 0 or the first failing call's code.
    [[nodiscard]] DWORD ReadDetails(const CPowrProfWrapper& powrprof);
};

// {381B4222-F694-41F0-9685-FF5BB260DF2E}: the system's balanced plan.
inline constexpr GUID kBalancedPlanGuid = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};

class CPowerSchemeArray {
public:
    // Lists every plan, however many, with its friendly name: 0, or the error that ended the listing.
    [[nodiscard]] DWORD EnumPowerScheme();
    // A copy of the plan with this guid, or an empty record (also for a null guid).
    [[nodiscard]] PowerPlanRecord GetPowerScheme(const GUID* lpGUID) const;
    [[nodiscard]] size_t Count() const noexcept { return plans_.size(); }
    [[nodiscard]] const PowerPlanRecord& At(size_t i) const { return plans_[i]; }

private:
    CPowrProfWrapper powrprof_;
    std::vector<PowerPlanRecord> plans_;
};

// Refresh start: parks the active plan in UserPowerPlan and activates the refresh plan
// (importing it from the program directory when missing); fills refreshPlan. Failures are only
// logged: the refresh then runs on the user's plan. S_OK, E_FAIL or E_POINTER.
[[nodiscard]] HRESULT StorePowerPlan(HWND window, PowerPlanRecord* refreshPlan, const PowerErrorTexts& texts);

// Finishing work: activates the parked plan, deletes UserPowerPlan and the refresh plan.
// The refresh plan stays when UserPowerPlan cannot be deleted. When the parked plan cannot be read
// or activated while the refresh plan is active, a fallback plan (FallBackFromRefreshPlan) takes its
// place, so that the refresh plan can still go: S_FALSE then. S_OK, S_FALSE, E_FAIL or E_POINTER.
[[nodiscard]] HRESULT RestorePowerPlan(HWND window, const PowerPlanRecord* refreshPlan, const PowerErrorTexts& texts);

// The way off the refresh plan when the user's parked plan cannot be put back (unreadable, or a
// plan that no longer exists): while `refreshPlan` is the active plan, activates the system's
// balanced plan, else the first listed plan that is not the refresh plan, and logs which under
// `caller`. true when another plan than the refresh plan is active afterwards and the fallback was
// needed; false when the refresh plan was not active (nothing to do) or no plan could be activated.
[[nodiscard]] bool FallBackFromRefreshPlan(const GUID& refreshPlan, const wchar_t* caller);

// GUID_ACTIVE_POWERSCHEME notification: true when another plan (not all-zero) than the refresh
// plan is now active, i.e. the main window should hear WM_USER_POWERPLANCHANGED (the caller owns
// PowerPlanNotifyArmed). Always false while there is no refresh plan (it could not be imported):
// then the user's plan is meant to stay. The active plan is taken from the notification data,
// or asked for when the data is short or absent.
[[nodiscard]] bool IsForeignPowerPlanActive(const POWERBROADCAST_SETTING* setting, const PowerPlanRecord& refreshPlan);

// The main window's WM_USER_POWERPLANCHANGED answer: activates the refresh plan again.
// 0, or the PowerSetActiveScheme result (1626 when unbound), which is also logged (texts.powerPlan).
[[nodiscard]] DWORD ReapplyPowerPlan(const PowerPlanRecord& refreshPlan, const PowerErrorTexts& texts);

}  // namespace pl
