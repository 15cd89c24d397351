#pragma once
// The tunables that decide when a cool-down or a charge ends, as the phases use them. A stored
// value beyond its maximum has no meaning but a phase that never ends (0xFFFFFFFF minutes of
// cool-down, a charge level above 100 %): it is cut to the maximum, and the cut is logged under
// the asking phase's name ("<Name>=<stored> bounded to <maximum>").
#include <windows.h>

#include "common/settings.h"  // kMaxCoolDownMinutes, kMaxChargePercent

namespace pl {

[[nodiscard]] DWORD PhaseCoolDownTime(const wchar_t* function);       // minutes, RefreshCoolDownTime
[[nodiscard]] DWORD PhaseCoolDownLimit(const wchar_t* function);      // minutes, RefreshCoolDownLimit
[[nodiscard]] DWORD PhaseChargeComplete(const wchar_t* function);     // percent, BatteryChargeComplete
[[nodiscard]] DWORD PhaseChargeCompleteMax(const wchar_t* function);  // percent, BatteryChargeCompleteMax

}  // namespace pl
