/*
 * Writes and consumes the crash record for an engine refresh. KeepRefreshRecord replaces any
 * record at refresh start. RepairInterruptedRefresh compares the record and the PSTS bits with the
 * given battery, leaves refresh mode, and restores the kept charge mode. It deletes the record
 * only when every write succeeded.
 */
#include "battery/refresh_repair.h"

#include <cwchar>

#include "common/log.h"
#include "common/settings.h"

namespace pl {
namespace {

// Same bit values as kPstsCHGC and kPstsADPC in the battery records header.
constexpr DWORD kPstsChgc = 0x1;
constexpr DWORD kPstsAdpc = 0x2;

}  // namespace

HRESULT KeepRefreshRecord(const CBattery& battery, const DWORD* chargeMode) {
    // Whatever an earlier refresh left must not mix with this one's.
    DelRegRefreshRecord();
    if (FAILED(SetRegRefreshBattery(battery.OwnID))) return E_FAIL;
    return chargeMode != nullptr ? SetRegRefreshChargeMode(*chargeMode) : S_OK;
}

HRESULT RepairInterruptedRefresh(const CBattery& battery) {
    static constexpr wchar_t fn[] = L"RepairInterruptedRefresh";
    wchar_t recorded[kRefreshBatteryBytes / sizeof(wchar_t)]{};
    const bool hasRecord = GetRegRefreshBattery(recorded, kRefreshBatteryBytes) == S_OK;
    const bool named = hasRecord && battery.OwnID[0] != L'\0' && std::wcscmp(recorded, battery.OwnID) == 0;
    DWORD psts = 0;
    // A failed PSTS read counts as not in refresh, so only a matching record can then trigger the
    // repair.
    const bool inRefresh = SUCCEEDED(battery.AslMethodPSTS(&psts)) &&
                           (psts & (kPstsAdpc | kPstsChgc)) != (kPstsAdpc | kPstsChgc);
    if (!named && !inRefresh) return S_FALSE;

    PL_LOG(fn, L"Interrupted refresh of %s: PSTS=%x, recorded battery %s\n", battery.OwnID, psts,
           hasRecord ? recorded : L"(none)");
    HRESULT result = S_OK;
    int failedStep = 0;
    if (FAILED(battery.LeaveRefreshMode(&failedStep))) {
        PL_LOG(fn, L"Fail to leave refresh mode. step=%d\n", failedStep);
        result = E_FAIL;
    }
    DWORD mode = 0;
    // The kept mode is written back only when the record names this battery; a missing or
    // unreadable mode is skipped without failing.
    if (named && GetRegRefreshChargeMode(&mode) == S_OK && (mode & kChargeModeRefreshRequired) == 0) {
        if (FAILED(battery.SetChargeMode(mode))) {
            PL_LOG(fn, L"Fail to restore charge mode %d.\n", mode);
            result = E_FAIL;
        } else {
            PL_LOG(fn, L"Charge mode restored: %d\n", mode);
        }
    }
    // A record that names another battery is that battery's; an unusable one serves nobody.
    const bool othersRecord = hasRecord && !named;
    if (SUCCEEDED(result) && !othersRecord) DelRegRefreshRecord();
    return result;
}

}  // namespace pl
