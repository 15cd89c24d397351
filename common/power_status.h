#pragma once
// Reading the system power status and waiting for a charging state.
#include <windows.h>

namespace pl {

// Charging flag derived from SYSTEM_POWER_STATUS.BatteryFlag.
inline constexpr int kChargingFlagUnknown = 0;      // status unreadable, or BatteryFlag 255
inline constexpr int kChargingFlagDischarging = 1;  // battery present, not charging
inline constexpr int kChargingFlagCharging = 2;     // BatteryFlag bit 0x08
inline constexpr int kChargingFlagNoBattery = 3;    // BatteryFlag bit 0x80

inline constexpr BYTE kBatteryFlagCharging = 0x08;
inline constexpr BYTE kBatteryFlagNoSystemBattery = 0x80;
inline constexpr BYTE kBatteryFlagUnknown = 0xFF;

// The charging flag of one status read (`readOk` false: the read failed).
[[nodiscard]] int ClassifyChargingFlag(bool readOk, const SYSTEM_POWER_STATUS& status) noexcept;

// Reads the power status, retrying (PowerSchemeTryCount times, WaitPowerSchemeTime ms apart)
// while BatteryFlag is unknown or says "no system battery". TRUE also when every try was
// invalid (the caller tests BatteryFlag); FALSE only when the status cannot be read at all.
[[nodiscard]] BOOL GetPowerStatusDoubleCheck(SYSTEM_POWER_STATUS* status);

// One status read, classified: kChargingFlag*.
[[nodiscard]] int GetChargingFlag();

// Polls the charging flag (StateCheckRetry times, StateCheckInterval ms apart) until it equals
// `nChargingFlag` (1 or 2): 1 when seen, 0 otherwise.
[[nodiscard]] int WaitForChargingState(int nChargingFlag);

}  // namespace pl
