#pragma once
// The values CBattery derives from the firmware's answers, as plain functions so that they can
// be checked without a battery.
#include <windows.h>

#include <cstddef>

namespace pl {

// --- Start-of-use date word: bits 0-4 day, 5-8 month, 9-14 year - 1980, bit 15 charge disabled.
inline constexpr DWORD kDateWordDisableCharge = 0x8000;
inline constexpr int kDateWordFirstYear = 1980;
inline constexpr int kDateWordLastYear = 2043;

struct StartDate {
    int year;
    int month;
    int day;
    bool disableCharge;
};
[[nodiscard]] StartDate DecodeDateWord(DWORD word) noexcept;
// Month 1..12 and day 1..days of that month.
[[nodiscard]] bool IsValidDateWord(DWORD word) noexcept;
// A date that fits a date word: year 1980..2043 and a real calendar day.
[[nodiscard]] bool IsWritableDate(int year, int month, int day) noexcept;
[[nodiscard]] DWORD EncodeDateWord(int year, int month, int day, bool disableCharge) noexcept;

// --- Charge-mode word (RBCL answer, input of the charge-mode write).
inline constexpr DWORD kChargeModeFull = 0;
inline constexpr DWORD kChargeMode80 = 80;
inline constexpr DWORD kChargeMode50 = 50;
inline constexpr DWORD kChargeModeRefreshRequired = 0x80;
inline constexpr DWORD kChargeModeValueMask = 0x7F;

enum class ChargeModeClass { Full, About80, About50, Error };
// Class of bits 0-6 (bit 7 is reported by IsRefreshRequired).
[[nodiscard]] ChargeModeClass ClassifyChargeMode(DWORD word) noexcept;
[[nodiscard]] bool IsRefreshRequired(DWORD word) noexcept;
// The word to write back: 65..80 -> 80, 50..64 -> 50, anything else 0 (bit 7 dropped).
[[nodiscard]] DWORD NormalizeChargeMode(DWORD word) noexcept;

// --- Identity "%04s-%04d%02d%02d-%04x": model name (left-padded with '0'), start date, serial.
inline constexpr size_t kOwnIDUnits = 260;
[[nodiscard]] HRESULT FormatOwnID(wchar_t* out, size_t outUnits, const wchar_t* battName, DWORD dateWord,
                                  DWORD serial) noexcept;

// Model name: the four bytes of dwBatteryName (first character lowest) as ANSI text, at most 4
// characters; empty when the conversion fails.
inline constexpr size_t kBattNameUnits = 5;
void DecodeBattName(DWORD dwBatteryName, wchar_t (&out)[kBattNameUnits]);

// --- Life rate 0..100 in single precision: FCC against `ratePercent` of DCAP.
inline constexpr DWORD kDefaultBatteryLifeRate = 90;
[[nodiscard]] DWORD ComputeLifeRate(DWORD dcap, DWORD fcc, DWORD ratePercent) noexcept;

// --- Refresh duration estimate in whole hours from minutes (charge twice, or once when the
// battery starts full). E_FAIL for an unknown (negative) charge time or a result above
// 2147483647, E_INVALIDARG for a negative discharge, cool-down or limit.
[[nodiscard]] HRESULT ComputeEstimateRefreshTimes(LONG chargeMinutes, LONG dischargeMinutes, LONG coolDownMinutes,
                                                  LONG limitMinutes, DWORD* maxHours, DWORD* fullChargedHours) noexcept;

}  // namespace pl
