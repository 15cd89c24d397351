/*
 * Switches the machine to the refresh plan for a refresh and back again afterwards, doing every
 * power call through CPowrProfWrapper. StorePowerPlan reads the active plan. It then finds the
 * refresh plan by listing every plan with CPowerSchemeArray, or imports it from the program
 * directory. It activates that plan and parks the user's guid with SetRegUserPowerPlan.
 * RestorePowerPlan reads that guid back, activates it, clears the parked value and deletes the
 * refresh plan. In between, IsForeignPowerPlanActive and ReapplyPowerPlan compare the active plan
 * with the PowerPlanRecord that StorePowerPlan filled, and switch back to it.
 */
#include "refresh/power_plan.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <memory>

#include "common/log.h"
#include "common/settings.h"
#include "refresh/power_plan_internal.h"

namespace pl {

using power_detail::WriteError;

namespace {

constexpr DWORD kFriendlyNameReadBytes = 511;  // one byte short of the record's buffer

bool IsNullGuid(const GUID& guid) noexcept {
    static constexpr GUID kNull{};
    return IsEqualGUID(guid, kNull) != FALSE;
}

// Reads the friendly name into `name` (256 characters). A name longer than the buffer is read
// once more in full so the call completes, and the record keeps an empty name.
DWORD ReadFriendlyName(const CPowrProfWrapper& powrprof, const GUID& scheme, wchar_t (&name)[256]) {
    // Cleared first so that every failing path leaves an empty name rather than stale text from an
    // earlier read.
    name[0] = L'\0';
    DWORD size = kFriendlyNameReadBytes;
    DWORD rc = powrprof.PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr,
                                              reinterpret_cast<UCHAR*>(name), &size);
    if (rc == ERROR_MORE_DATA) {
        name[0] = L'\0';
        // Only a reported size from 1 to 65535 bytes is allocated; outside that range the second
        // read is skipped and the ERROR_MORE_DATA code is returned unchanged.
        if (size > 0 && size < 0x10000) {
            auto longer = std::make_unique<UCHAR[]>(size);
            rc = powrprof.PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr, longer.get(), &size);
        }
        return rc;
    }
    // Terminates at the last character whatever the read wrote, so friendlyName is always a
    // terminated string of at most 255 characters.
    name[255] = L'\0';
    if (rc != 0) name[0] = L'\0';
    return rc;
}

// "<drive><directory>\" of this program's file.
bool GetProgramDirectory(wchar_t (&directory)[MAX_PATH]) {
    wchar_t module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it is treated as a failure just like
    // 0.
    if (length == 0 || length >= MAX_PATH) return false;
    wchar_t drive[_MAX_DRIVE] = {};
    wchar_t dir[_MAX_DIR] = {};
    if (_wsplitpath_s(module, drive, _MAX_DRIVE, dir, _MAX_DIR, nullptr, 0, nullptr, 0) != 0) return false;
    if (FAILED(StringCchPrintfW(directory, MAX_PATH, L"%s%s", drive, dir))) return false;
    return true;
}

}  // namespace

bool PowerPlanRecord::IsEmpty() const noexcept { return IsNullGuid(guid); }

DWORD PowerPlanRecord::ReadDetails(const CPowrProfWrapper& powrprof) {
    // Keeps the first non-zero code of the three reads: name 0, AC 2, DC 5 gives 2. Each flag is 1
    // only when its own read succeeded with a non-zero value, and 0 otherwise.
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
    count_ = 0;
    // Asks for one plan per index until PowerEnumerate reports ERROR_NO_MORE_ITEMS. Any other
    // error ends the listing with that code and keeps the plans already counted in count_.
    for (ULONG index = 0;; ++index) {
        GUID guid{};
        DWORD size = sizeof(guid);
        const DWORD rc = powrprof_.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                                  reinterpret_cast<UCHAR*>(&guid), &size);
        if (rc == ERROR_NO_MORE_ITEMS) return 0;
        if (rc != 0) return rc;
        if (count_ == kMaxPlans) return 0;  // more plans than any machine has; keep the first
        PowerPlanRecord& plan = plans_[count_];
        // Reset so that a slot reused from an earlier listing keeps no old name or console-lock
        // flags.
        plan = PowerPlanRecord{};
        plan.guid = guid;
        // A failed name read is only logged; the plan is still listed, with an empty name.
        const DWORD nameResult = ReadFriendlyName(powrprof_, guid, plan.friendlyName);
        if (nameResult != 0) {
            PL_LOG(L"CPowerSchemeArray::EnumPowerScheme", L"Fail to ReadFriendlyName(): %d.\n", nameResult);
        }
        ++count_;
    }
}

PowerPlanRecord CPowerSchemeArray::GetPowerScheme(const GUID* lpGUID) const {
    if (!lpGUID) {
        PL_LOG_NULL(L"CPowerSchemeArray::GetPowerScheme", L"lpGUID");
        return {};
    }
    // Linear search over the listed plans; the first match is returned by value.
    for (size_t i = 0; i < count_; ++i) {
        if (IsEqualGUID(plans_[i].guid, *lpGUID)) return plans_[i];
    }
    return {};
}

HRESULT StorePowerPlan(HWND window, PowerPlanRecord* refreshPlan) {
    constexpr wchar_t kFn[] = L"StorePowerPlan";
    (void)window;
    if (!refreshPlan) {
        PL_LOG_NULL(kFn, L"refreshPlan");
        return E_POINTER;
    }
    *refreshPlan = PowerPlanRecord{};
    // Local wrapper, bound for this call only and released when StorePowerPlan returns.
    CPowrProfWrapper powrprof;

    // The user's plan. Without it there would be nothing to go back to, so the refresh then
    // stays on the user's plan.
    PowerPlanRecord user;
    GUID* active = nullptr;
    DWORD rc = powrprof.PowerGetActiveScheme(nullptr, &active);
    if (rc != 0 || active == nullptr) {
        WriteError(IDS_ERR_POWER_PLAN, rc != 0 ? rc : static_cast<DWORD>(E_POINTER));
        return E_FAIL;
    }
    user.guid = *active;
    // PowerGetActiveScheme allocates the guid, so it is copied out before LocalFree.
    LocalFree(active);
    rc = user.ReadDetails(powrprof);
    // Failing to read the user's name or console-lock flags is logged, but the switch goes on.
    if (rc != 0) WriteError(IDS_ERR_POWER_PLAN, rc);

    // Left active by an interrupted refresh: UserPowerPlan still names the user's plan.
    if (IsEqualGUID(user.guid, kRefreshPlanGuid)) {
        *refreshPlan = user;
        return S_OK;
    }

    wchar_t directory[MAX_PATH] = {};
    if (!GetProgramDirectory(directory)) {
        WriteError(IDS_ERR_MODULE_PATH, GetLastError());
        return E_FAIL;
    }

    PL_LOG(kFn, L"リフレッシュプランが存在するかチェックします\n");
    {
        // Scoped so the 64-record array and its own wrapper are released before the import below.
        CPowerSchemeArray plans;
        plans.EnumPowerScheme();
        *refreshPlan = plans.GetPowerScheme(&kRefreshPlanGuid);
    }

    if (refreshPlan->IsEmpty()) {
        PL_LOG(kFn, L"リフレッシュプランをインポートします\n");
        wchar_t file[MAX_PATH] = {};
        if (FAILED(StringCchPrintfW(file, MAX_PATH, L"%s%s", directory, kRefreshPlanFileName))) {
            WriteError(IDS_ERR_POWER_PLAN, ERROR_FILENAME_EXCED_RANGE);
        } else {
            // The pointer starts at this stack guid so the import gives the new plan
            // kRefreshPlanGuid. It is freed only when the call replaced it with a guid of its own.
            GUID destination = kRefreshPlanGuid;
            GUID* imported = &destination;
            rc = powrprof.PowerImportPowerScheme(nullptr, file, &imported);
            if (rc != 0 || imported == nullptr) {
                WriteError(IDS_ERR_POWER_PLAN, rc);
            } else {
                refreshPlan->guid = *imported;
                if (imported != &destination) LocalFree(imported);
                rc = refreshPlan->ReadDetails(powrprof);
                if (rc != 0) WriteError(IDS_ERR_POWER_PLAN, rc);
            }
        }
    }

    // No plan to switch to: the refresh runs on the user's plan and nothing is parked.
    if (refreshPlan->IsEmpty()) {
        WriteError(IDS_ERR_POWER_PLAN, ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    // Activation comes before parking the user's guid, so the registry value is written only once
    // the refresh plan really is active.
    rc = powrprof.PowerSetActiveScheme(nullptr, &refreshPlan->guid);
    if (rc != 0) {
        WriteError(IDS_ERR_POWER_PLAN, rc);
        return E_FAIL;
    }
    const HRESULT hr = SetRegUserPowerPlan(&user.guid);
    if (FAILED(hr)) {
        WriteError(IDS_ERR_USER_PLAN_WRITE, static_cast<DWORD>(hr));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT RestorePowerPlan(HWND window, const PowerPlanRecord* refreshPlan) {
    constexpr wchar_t kFn[] = L"RestorePowerPlan";
    (void)window;
    if (!refreshPlan) {
        PL_LOG_NULL(kFn, L"refreshPlan");
        return E_POINTER;
    }
    GUID user{};
    if (FAILED(GetRegUserPowerPlan(&user))) {
        WriteError(IDS_ERR_USER_PLAN_READ, static_cast<DWORD>(E_FAIL));
        return E_FAIL;
    }
    CPowrProfWrapper powrprof;
    // The parked plan is activated first. The registry value is deleted only after that succeeds,
    // so a failed activation leaves the value for a later attempt.
    DWORD rc = powrprof.PowerSetActiveScheme(nullptr, &user);
    PL_LOG(kFn, L"SetActiveScheme=%x\n", rc);
    HRESULT result = S_OK;
    if (rc == 0) {
        PL_LOG(kFn, L"レジストリを削除します\n");
        if (FAILED(DelRegUserPowerPlan())) {
            // Keeping the plan lets the next refresh (or plSched) finish the job.
            WriteError(IDS_ERR_USER_PLAN_DELETE, static_cast<DWORD>(E_FAIL));
            return E_FAIL;
        }
    } else {
        WriteError(IDS_ERR_POWER_PLAN, rc);
        result = E_FAIL;
    }
    // The refresh plan is deleted whether or not the user's plan came back. Each failure turns the
    // result into E_FAIL but does not stop the remaining steps.
    rc = powrprof.PowerDeleteScheme(nullptr, &refreshPlan->guid);
    PL_LOG(kFn, L"DeleteScheme=%x\n", rc);
    if (rc != 0) {
        WriteError(IDS_ERR_POWER_PLAN, rc);
        result = E_FAIL;
    }
    return result;
}

bool IsForeignPowerPlanActive(const POWERBROADCAST_SETTING* setting, const PowerPlanRecord& refreshPlan) {
    if (refreshPlan.IsEmpty()) return false;
    GUID active{};
    // A null setting or data shorter than a GUID falls back to asking PowrProf. If that also
    // fails, the answer is false.
    if (setting && setting->DataLength >= sizeof(GUID)) {
        CopyMemory(&active, setting->Data, sizeof(GUID));
    } else {
        GUID* current = nullptr;
        if (CPowrProfWrapper().PowerGetActiveScheme(nullptr, &current) != 0 || current == nullptr) return false;
        active = *current;
        LocalFree(current);
    }
    // An all-zero active guid never counts as foreign.
    return !IsNullGuid(active) && !IsEqualGUID(active, refreshPlan.guid);
}

DWORD ReapplyPowerPlan(const PowerPlanRecord& refreshPlan) {
    // A temporary wrapper binds PowrProf for this one call and unbinds it on return.
    const DWORD rc = CPowrProfWrapper().PowerSetActiveScheme(nullptr, &refreshPlan.guid);
    if (rc != 0) WriteError(IDS_ERR_POWER_PLAN, rc);
    return rc;
}

}  // namespace pl
