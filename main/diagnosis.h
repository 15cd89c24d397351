#pragma once
// The rules of the diagnosis and result texts, as plain functions of the values they judge, so
// the screens and their tests share one copy.
#include <windows.h>

namespace pl {

enum class StateClass { Normal, Deteriorated, Warning };
// P > 50 normal, 31..50 deteriorated, 30 and below warning.
[[nodiscard]] StateClass ClassifyPerformance(DWORD percent) noexcept;

// Charge-mode text when the diagnosis is filled: 0 full, 65..80 about 80 %, 50..64 about 50 %.
[[nodiscard]] UINT ChargeModeTextOnFill(DWORD value) noexcept;
// Charge-mode text when only the mode is redisplayed: 0 and 90..100 full, 65..89 about 80 %.
[[nodiscard]] UINT ChargeModeTextOnUpdate(DWORD value) noexcept;

// A chemistry code beginning with "N" (either case) is nickel-metal hydride.
[[nodiscard]] bool IsNickelMetalHydride(const wchar_t* chemistry) noexcept;

// Reason line of the uncomplete dialog; 0 keeps the template's text.
[[nodiscard]] UINT ReasonTextFor(LONG refreshStatus) noexcept;
// Advice line after a successful charge-mode read.
[[nodiscard]] UINT AdviceTextFor(DWORD chargeMode, LONG refreshStatus) noexcept;

// Whether a result dialog may count down to sleep: not after an abort by the user or a sleep.
[[nodiscard]] bool SleepCountdownAllowed(bool completeDialog, LONG refreshStatus) noexcept;

}  // namespace pl
