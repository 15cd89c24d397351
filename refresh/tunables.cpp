/*
 * Reads four registry tunables and returns each through Bounded. Bounded keeps a value up to its
 * maximum, and otherwise returns the maximum and logs the cut under the caller's function name.
 */
#include "refresh/tunables.h"

#include "common/log.h"
#include "common/settings.h"

namespace pl {
namespace {

[[nodiscard]] DWORD Bounded(const wchar_t* function, const wchar_t* name, DWORD value, DWORD max) {
    // The test is <=, so a value equal to the maximum comes back silently. With a maximum of 100,
    // a stored 150 returns 100.
    if (value <= max) return value;
    PL_LOG(function, L"%s=%u bounded to %u\n", name, value, max);
    return max;
}

}  // namespace

DWORD PhaseCoolDownTime(const wchar_t* function) {
    return Bounded(function, L"RefreshCoolDownTime", GetRegRefreshCoolDownTime(), kMaxCoolDownMinutes);
}

DWORD PhaseCoolDownLimit(const wchar_t* function) {
    return Bounded(function, L"RefreshCoolDownLimit", GetRegRefreshCoolDownLimit(), kMaxCoolDownMinutes);
}

DWORD PhaseChargeComplete(const wchar_t* function) {
    return Bounded(function, L"BatteryChargeComplete", GetRegBatteryChargeComplete(), kMaxChargePercent);
}

DWORD PhaseChargeCompleteMax(const wchar_t* function) {
    return Bounded(function, L"BatteryChargeCompleteMax", GetRegBatteryChargeCompleteMax(), kMaxChargePercent);
}

}  // namespace pl
