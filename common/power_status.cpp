#include "common/power_status.h"

#include "common/log.h"
#include "common/settings.h"
#include "platform/platform.h"

namespace pl {

namespace {

// The waits and counts come from the registry; a malformed value (0xFFFFFFFF is INFINITE to
// Sleep) must not stall the calling window thread for good.
constexpr DWORD kMaxTunableWaitMs = 60000;
constexpr DWORD kMaxTunableCount = 1000;

// `value` brought into [min, max]; a change is logged, so that the log shows the value used.
DWORD Within(const wchar_t* function, const wchar_t* name, DWORD value, DWORD min, DWORD max) {
    if (value > max) {
        PL_LOG(function, L"%s=%u bounded to %u\n", name, value, max);
        return max;
    }
    if (value < min) {
        PL_LOG(function, L"%s=%u raised to %u\n", name, value, min);
        return min;
    }
    return value;
}

// How many samples `intervalMs` apart: at least one, and not so many that their sleeps together
// pass kMaxTunableWaitMs; the caller is the engine's window thread, and pipe-2 requests wait for it.
DWORD SampleCount(const wchar_t* function, const wchar_t* name, DWORD stored, DWORD intervalMs) {
    DWORD most = kMaxTunableCount;
    if (intervalMs != 0 && kMaxTunableWaitMs / intervalMs < most) most = kMaxTunableWaitMs / intervalMs;
    return Within(function, name, stored, 1, most < 1 ? 1 : most);
}

}  // namespace

int ClassifyChargingFlag(bool readOk, const SYSTEM_POWER_STATUS& status) noexcept {
    if (!readOk || status.BatteryFlag == kBatteryFlagUnknown) return kChargingFlagUnknown;
    if (status.BatteryFlag & kBatteryFlagNoSystemBattery) return kChargingFlagNoBattery;
    if (status.BatteryFlag & kBatteryFlagCharging) return kChargingFlagCharging;
    return kChargingFlagDischarging;
}

BOOL GetPowerStatusDoubleCheck(SYSTEM_POWER_STATUS* status) {
    static constexpr wchar_t kFn[] = L"GetPowerStatusDoubleCheck";
    if (status == nullptr) {
        PL_LOG_NULL(kFn, L"lpSystemPowerStatus");
        return FALSE;
    }
    const DWORD wait = Within(kFn, L"WaitPowerSchemeTime", GetRegWaitPowerSchemeTime(), 0, kMaxTunableWaitMs);
    // At least one read: with none the caller would get a zeroed status that looks valid.
    const DWORD tries = SampleCount(kFn, L"PowerSchemeTryCount", GetRegPowerSchemeTryCount(), wait);
    for (DWORD i = 0; i < tries; ++i) {
        *status = SYSTEM_POWER_STATUS{};
        if (!platform::GetSystemPowerStatus(status)) {
            PL_LOG(kFn, L"Fail to GetSystemPowerStatus().\n");
            return FALSE;
        }
        PL_LOG(kFn,
               L"SYSTEM_POWER_STATUS: ACLineStatus = %02x, BatteryFlag = %02x, BatteryLifePercent = %02x, "
               L"Reserved1 = %02x, BatteryLifeTime = %02x, BatteryFullLifeTime = %02x\n",
               status->ACLineStatus, status->BatteryFlag, status->BatteryLifePercent, status->Reserved1,
               status->BatteryLifeTime, status->BatteryFullLifeTime);
        if (status->BatteryFlag != kBatteryFlagUnknown && !(status->BatteryFlag & kBatteryFlagNoSystemBattery)) {
            PL_LOG(kFn, L"GetSystemPowerStatus() Succeeded.  BatteryFlag: %02x\n", status->BatteryFlag);
            return TRUE;
        }
        PL_LOG(kFn, L"Invalid BatteryFlag: %02x.\n", status->BatteryFlag);
        ::Sleep(wait);
    }
    PL_LOG(kFn, L"GetSystemPowerStatus()  %d times tried.\n", tries);
    return TRUE;
}

int GetChargingFlag() {
    static constexpr wchar_t kFn[] = L"GetChargingFlag";
    SYSTEM_POWER_STATUS status{};
    const bool readOk = platform::GetSystemPowerStatus(&status) != FALSE;
    if (!readOk) {
        PL_LOG(kFn, L"Fail to GetSystemPowerStatus: %08x\n", ::GetLastError());
    } else {
        PL_LOG(kFn,
               L"ACLineStatus = %02x, BatteryFlag = %02x, BatteryLifePercent = %02x, Reserved1 = %02x, "
               L"BatteryLifeTime = %02x, BatteryFullLifeTime = %02x\n",
               status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent, status.Reserved1,
               status.BatteryLifeTime, status.BatteryFullLifeTime);
    }
    const int flag = ClassifyChargingFlag(readOk, status);
    PL_LOG(kFn, L"nSysPowFlag = %d", flag);
    return flag;
}

int WaitForChargingState(int nChargingFlag) {
    static constexpr wchar_t kFn[] = L"WaitForChargingState";
    PL_LOG(kFn, L"WaitForChangingState start\n");
    if (nChargingFlag != kChargingFlagDischarging && nChargingFlag != kChargingFlagCharging) {
        PL_LOG(kFn, L"nChargingFlag incorrect: %d\n", nChargingFlag);
        return 0;
    }
    const DWORD interval = Within(kFn, L"StateCheckInterval", GetRegStateCheckInterval(), 0, kMaxTunableWaitMs);
    // At least one sample, as for the power status: with none the wait always fails, and the
    // first charge would wait for a flag it never looks at.
    const DWORD retry = SampleCount(kFn, L"StateCheckRetry", GetRegStateCheckRetry(), interval);
    for (DWORD i = 0; i < retry; ++i) {
        const int flag = GetChargingFlag();
        if (flag == nChargingFlag) {
            PL_LOG(kFn, L"充電フラグ一致 (Flag %d).\n", flag);
            return 1;
        }
        PL_LOG(kFn, L"充電フラグ取得リトライ [%d].\n", i);
        ::Sleep(interval);
    }
    PL_LOG(kFn, L"充電フラグ不一致");
    return 0;
}

}  // namespace pl
