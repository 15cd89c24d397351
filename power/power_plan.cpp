#include "power/power_plan.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <memory>

#include "base/owners.h"
#include "common/log.h"
#include "common/settings.h"

namespace pl {

namespace {

constexpr DWORD kFriendlyNameReadBytes = 511;  // one byte short of the record's buffer

bool IsNullGuid(const GUID& guid) noexcept {
    static constexpr GUID kNull{};
    return IsEqualGUID(guid, kNull) != FALSE;
}

// Reads the friendly name into `name` (256 characters). A name longer than the buffer is read
// once more in full so the call completes, and the record keeps an empty name.
DWORD ReadFriendlyName(const CPowrProfWrapper& powrprof, const GUID& scheme, wchar_t (&name)[256]) {
    name[0] = L'\0';
    DWORD size = kFriendlyNameReadBytes;
    DWORD rc = powrprof.PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr, reinterpret_cast<UCHAR*>(name),
                                              &size);
    if (rc == ERROR_MORE_DATA) {
        name[0] = L'\0';
        if (size > 0 && size < 0x10000) {
            auto longer = std::make_unique<UCHAR[]>(size);
            rc = powrprof.PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr, longer.get(), &size);
        }
        return rc;
    }
    name[255] = L'\0';
    if (rc != 0) name[0] = L'\0';
    return rc;
}

// "<drive><directory>\" of this program's file.
bool GetProgramDirectory(wchar_t (&directory)[MAX_PATH]) {
    wchar_t module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    wchar_t drive[_MAX_DRIVE] = {};
    wchar_t dir[_MAX_DIR] = {};
    if (_wsplitpath_s(module, drive, _MAX_DRIVE, dir, _MAX_DIR, nullptr, 0, nullptr, 0) != 0) return false;
    if (FAILED(StringCchPrintfW(directory, MAX_PATH, L"%s%s", drive, dir))) return false;
    return true;
}

// The active plan: 0 and `active`, or the error (E_POINTER when the call gave no plan).
DWORD GetActivePlan(const CPowrProfWrapper& powrprof, GUID* active) {
    unique_local<GUID> current;
    const DWORD rc = powrprof.PowerGetActiveScheme(nullptr, current.put());
    if (rc != 0) return rc;
    if (!current) return static_cast<DWORD>(E_POINTER);
    *active = *current.get();
    return 0;
}

// The user's active plan with its details: S_OK, or E_FAIL (logged) when there is none to go back to.
HRESULT ReadUserPlan(const CPowrProfWrapper& powrprof, const PowerErrorTexts& texts, PowerPlanRecord* user) {
    const DWORD rc = GetActivePlan(powrprof, &user->guid);
    if (rc != 0) {
        WritePowerError(texts, texts.powerPlan, rc);
        return E_FAIL;
    }
    const DWORD details = user->ReadDetails(powrprof);
    if (details != 0) WritePowerError(texts, texts.powerPlan, details);
    return S_OK;
}

// The refresh plan as the machine lists it, or an empty record.
PowerPlanRecord FindRefreshPlan() {
    CPowerSchemeArray plans;
    const DWORD listed = plans.EnumPowerScheme();
    if (listed != 0) PL_LOG(L"FindRefreshPlan", L"Fail to EnumPowerScheme(): %d.\n", listed);
    return plans.GetPowerScheme(&kRefreshPlanGuid);
}

// Imports the refresh plan from `directory`; the record stays empty when that fails (logged).
void ImportRefreshPlan(const CPowrProfWrapper& powrprof, const wchar_t* directory, const PowerErrorTexts& texts,
                       PowerPlanRecord* refreshPlan) {
    wchar_t file[MAX_PATH] = {};
    if (FAILED(StringCchPrintfW(file, MAX_PATH, L"%s%s", directory, kRefreshPlanFileName))) {
        WritePowerError(texts, texts.powerPlan, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    GUID destination = kRefreshPlanGuid;
    GUID* imported = &destination;
    const DWORD rc = powrprof.PowerImportPowerScheme(nullptr, file, &imported);
    if (rc != 0 || imported == nullptr) {
        WritePowerError(texts, texts.powerPlan, rc);
        return;
    }
    // The call either filled our destination or handed out a GUID of its own to free.
    const unique_local<GUID> handedOut(imported != &destination ? imported : nullptr);
    refreshPlan->guid = *imported;
    const DWORD details = refreshPlan->ReadDetails(powrprof);
    if (details != 0) WritePowerError(texts, texts.powerPlan, details);
}

// Activates the refresh plan and parks the user's: S_OK or E_FAIL (logged).
HRESULT SwitchToRefreshPlan(const CPowrProfWrapper& powrprof, const PowerPlanRecord& user,
                            const PowerPlanRecord& refreshPlan, const PowerErrorTexts& texts) {
    const DWORD rc = powrprof.PowerSetActiveScheme(nullptr, &refreshPlan.guid);
    if (rc != 0) {
        WritePowerError(texts, texts.powerPlan, rc);
        return E_FAIL;
    }
    const HRESULT hr = SetRegUserPowerPlan(&user.guid);
    if (FAILED(hr)) {
        WritePowerError(texts, texts.userPlanWrite, static_cast<DWORD>(hr));
        return E_FAIL;
    }
    return S_OK;
}

// The plan to fall back to: balanced when listed, else the first listed plan that is not the refresh plan.
PowerPlanRecord ChooseFallbackPlan(const GUID& refreshPlan) {
    CPowerSchemeArray plans;
    const DWORD listed = plans.EnumPowerScheme();
    if (listed != 0) PL_LOG(L"ChooseFallbackPlan", L"Fail to EnumPowerScheme(): %d.\n", listed);
    PowerPlanRecord balanced = plans.GetPowerScheme(&kBalancedPlanGuid);
    if (!balanced.IsEmpty()) return balanced;
    for (size_t i = 0; i < plans.Count(); ++i) {
        if (!IsEqualGUID(plans.At(i).guid, refreshPlan)) return plans.At(i);
    }
    return {};
}

// Deletes the refresh plan: 0 or the error (logged).
[[nodiscard]] DWORD DeleteRefreshPlan(const CPowrProfWrapper& powrprof, const GUID& refreshPlan,
                                      const PowerErrorTexts& texts) {
    const DWORD rc = powrprof.PowerDeleteScheme(nullptr, &refreshPlan);
    PL_LOG(L"RestorePowerPlan", L"DeleteScheme=%x\n", rc);
    if (rc != 0) WritePowerError(texts, texts.powerPlan, rc);
    return rc;
}

// After a fallback plan took the place of a parked plan that cannot come back: the parked value is
// of no more use (and may be unreadable), and the refresh plan goes. S_FALSE, or E_FAIL when the
// refresh plan stays.
HRESULT LeaveForFallbackPlan(const CPowrProfWrapper& powrprof, const GUID& refreshPlan, bool parked,
                             const PowerErrorTexts& texts) {
    if (FAILED(DelRegUserPowerPlan()) && parked) {
        WritePowerError(texts, texts.userPlanDelete, static_cast<DWORD>(E_FAIL));
    }
    return DeleteRefreshPlan(powrprof, refreshPlan, texts) == 0 ? S_FALSE : E_FAIL;
}

}  // namespace

bool PowerPlanRecord::IsEmpty() const noexcept { return IsNullGuid(guid); }

DWORD PowerPlanRecord::ReadDetails(const CPowrProfWrapper& powrprof) {
    DWORD first = ReadFriendlyName(powrprof, guid, friendlyName);
    DWORD value = 0;
    DWORD rc = powrprof.PowerReadACValueIndex(nullptr, &guid, &kNoSubgroupGuid, &kLockConsoleOnWakeGuid, &value);
    consoleLockAC = (rc == 0 && value != 0) ? 1 : 0;
    if (first == 0) first = rc;
    value = 0;
    rc = powrprof.PowerReadDCValueIndex(nullptr, &guid, &kNoSubgroupGuid, &kLockConsoleOnWakeGuid, &value);
    consoleLockDC = (rc == 0 && value != 0) ? 1 : 0;
    if (first == 0) first = rc;
    return first;
}

DWORD CPowerSchemeArray::EnumPowerScheme() {
    plans_.clear();
    for (ULONG index = 0;; ++index) {
        GUID guid{};
        DWORD size = sizeof(guid);
        const DWORD rc = powrprof_.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                                  reinterpret_cast<UCHAR*>(&guid), &size);
        if (rc == ERROR_NO_MORE_ITEMS) return 0;
        if (rc != 0) return rc;
        PowerPlanRecord& plan = plans_.emplace_back();
        plan.guid = guid;
        const DWORD nameResult = ReadFriendlyName(powrprof_, guid, plan.friendlyName);
        if (nameResult != 0) {
            PL_LOG(L"CPowerSchemeArray::EnumPowerScheme", L"Fail to ReadFriendlyName(): %d.\n", nameResult);
        }
    }
}

PowerPlanRecord CPowerSchemeArray::GetPowerScheme(const GUID* lpGUID) const {
    if (!lpGUID) {
        PL_LOG_NULL(L"CPowerSchemeArray::GetPowerScheme", L"lpGUID");
        return {};
    }
    for (const PowerPlanRecord& plan : plans_) {
        if (IsEqualGUID(plan.guid, *lpGUID)) return plan;
    }
    return {};
}

HRESULT StorePowerPlan(HWND window, PowerPlanRecord* refreshPlan, const PowerErrorTexts& texts) {
    constexpr wchar_t kFn[] = L"StorePowerPlan";
    (void)window;
    if (!refreshPlan) {
        PL_LOG_NULL(kFn, L"refreshPlan");
        return E_POINTER;
    }
    *refreshPlan = PowerPlanRecord{};
    CPowrProfWrapper powrprof;

    // Without the user's plan there would be nothing to go back to: the refresh then stays on it.
    PowerPlanRecord user;
    if (FAILED(ReadUserPlan(powrprof, texts, &user))) return E_FAIL;

    // Left active by an interrupted refresh: UserPowerPlan still names the user's plan.
    if (IsEqualGUID(user.guid, kRefreshPlanGuid)) {
        *refreshPlan = user;
        return S_OK;
    }

    wchar_t directory[MAX_PATH] = {};
    if (!GetProgramDirectory(directory)) {
        WritePowerError(texts, texts.modulePath, GetLastError());
        return E_FAIL;
    }

    PL_LOG(kFn, L"リフレッシュプランが存在するかチェックします\n");
    *refreshPlan = FindRefreshPlan();
    if (refreshPlan->IsEmpty()) {
        PL_LOG(kFn, L"リフレッシュプランをインポートします\n");
        ImportRefreshPlan(powrprof, directory, texts, refreshPlan);
    }

    // No plan to switch to: the refresh runs on the user's plan and nothing is parked.
    if (refreshPlan->IsEmpty()) {
        WritePowerError(texts, texts.powerPlan, ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    return SwitchToRefreshPlan(powrprof, user, *refreshPlan, texts);
}

bool FallBackFromRefreshPlan(const GUID& refreshPlan, const wchar_t* caller) {
    CPowrProfWrapper powrprof;
    GUID active{};
    if (GetActivePlan(powrprof, &active) != 0 || !IsEqualGUID(active, refreshPlan)) return false;
    const PowerPlanRecord fallback = ChooseFallbackPlan(refreshPlan);
    if (fallback.IsEmpty()) {
        PL_LOG(caller, L"The user's power plan cannot be restored and no other plan exists: the refresh plan stays.\n");
        return false;
    }
    wchar_t guid[40] = {};
    StringFromGUID2(fallback.guid, guid, ARRAYSIZE(guid));
    const DWORD rc = powrprof.PowerSetActiveScheme(nullptr, &fallback.guid);
    if (rc != 0) {
        PL_LOG(caller, L"The user's power plan cannot be restored; activating %s (%s) failed: %x.\n", guid,
               fallback.friendlyName, rc);
        return false;
    }
    PL_LOG(caller, L"The user's power plan cannot be restored: %s (%s) is active instead.\n", guid,
           fallback.friendlyName);
    return true;
}

HRESULT RestorePowerPlan(HWND window, const PowerPlanRecord* refreshPlan, const PowerErrorTexts& texts) {
    constexpr wchar_t kFn[] = L"RestorePowerPlan";
    (void)window;
    if (!refreshPlan) {
        PL_LOG_NULL(kFn, L"refreshPlan");
        return E_POINTER;
    }
    // Without a record of its own (it could not be imported) the refresh plan is the one an earlier
    // refresh may have left active.
    const GUID& refreshGuid = refreshPlan->IsEmpty() ? kRefreshPlanGuid : refreshPlan->guid;
    CPowrProfWrapper powrprof;
    GUID user{};
    const bool parked = SUCCEEDED(GetRegUserPowerPlan(&user));
    DWORD rc = ERROR_INVALID_DATA;
    if (!parked) {
        WritePowerError(texts, texts.userPlanRead, static_cast<DWORD>(E_FAIL));
    } else {
        rc = powrprof.PowerSetActiveScheme(nullptr, &user);
        PL_LOG(kFn, L"SetActiveScheme=%x\n", rc);
        if (rc != 0) WritePowerError(texts, texts.powerPlan, rc);
    }

    if (rc != 0) {
        if (FallBackFromRefreshPlan(refreshGuid, kFn))
            return LeaveForFallbackPlan(powrprof, refreshGuid, parked, texts);
        if (!parked) return E_FAIL;
        // The refresh plan is not active: it goes, the parked plan stays for another try.
        (void)DeleteRefreshPlan(powrprof, refreshPlan->guid, texts);
        return E_FAIL;
    }
    PL_LOG(kFn, L"レジストリを削除します\n");
    if (FAILED(DelRegUserPowerPlan())) {
        // Keeping the plan lets the next refresh (or plSched) finish the job.
        WritePowerError(texts, texts.userPlanDelete, static_cast<DWORD>(E_FAIL));
        return E_FAIL;
    }
    return DeleteRefreshPlan(powrprof, refreshPlan->guid, texts) == 0 ? S_OK : E_FAIL;
}

bool IsForeignPowerPlanActive(const POWERBROADCAST_SETTING* setting, const PowerPlanRecord& refreshPlan) {
    if (refreshPlan.IsEmpty()) return false;
    GUID active{};
    if (setting && setting->DataLength >= sizeof(GUID)) {
        CopyMemory(&active, setting->Data, sizeof(GUID));
    } else if (GetActivePlan(CPowrProfWrapper(), &active) != 0) {
        return false;
    }
    return !IsNullGuid(active) && !IsEqualGUID(active, refreshPlan.guid);
}

DWORD ReapplyPowerPlan(const PowerPlanRecord& refreshPlan, const PowerErrorTexts& texts) {
    const DWORD rc = CPowrProfWrapper().PowerSetActiveScheme(nullptr, &refreshPlan.guid);
    if (rc != 0) WritePowerError(texts, texts.powerPlan, rc);
    return rc;
}

}  // namespace pl
