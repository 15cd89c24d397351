/*
 * Packs and unpacks the words the battery firmware exchanges: the start-of-use date word, the
 * charge-mode word, the identity string and the four-byte model name. It also derives the life
 * rate and the refresh-duration estimate from those values. No function keeps state, so each
 * result depends only on its arguments.
 */
#include "battery/battery_model.h"

#include <strsafe.h>

#include <memory>

#include "common/str_conversion.h"
#include "common/system.h"

namespace pl {

// Example: word 0x50CF has day 0x0F = 15, month (0x50CF >> 5) & 0xF = 6 and year 40 + 1980 = 2020,
// with bit 15 clear, so charging is not disabled.
StartDate DecodeDateWord(DWORD word) noexcept {
    StartDate d{};
    d.day = static_cast<int>(word & 0x1F);
    d.month = static_cast<int>((word >> 5) & 0xF);
    d.year = static_cast<int>((word >> 9) & 0x3F) + kDateWordFirstYear;
    d.disableCharge = (word & kDateWordDisableCharge) != 0;
    return d;
}

// The year needs no check because six bits always give 1980..2043. Month 0 or 13..15 and day 0 are
// what this rejects, along with a day past the month's end, such as 31 in month 4.
bool IsValidDateWord(DWORD word) noexcept {
    const StartDate d = DecodeDateWord(word);
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month);
}

bool IsWritableDate(int year, int month, int day) noexcept {
    return year >= kDateWordFirstYear && year <= kDateWordLastYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

// The masks cut out-of-range values instead of rejecting them. For example, year 2044 encodes as
// 1980, so run IsWritableDate first.
DWORD EncodeDateWord(int year, int month, int day, bool disableCharge) noexcept {
    DWORD word = (static_cast<DWORD>(year - kDateWordFirstYear) & 0x3F) << 9 | (static_cast<DWORD>(month) & 0xF) << 5 |
                 (static_cast<DWORD>(day) & 0x1F);
    if (disableCharge) word |= kDateWordDisableCharge;
    return word;
}

// Bit 7, the refresh request, is masked off first. Example: 0xD0 gives value 0x50 = 80, so
// About80, and IsRefreshRequired is true. Values 1..49 and 81..127 fall into Error.
ChargeModeClass ClassifyChargeMode(DWORD word) noexcept {
    const DWORD value = word & kChargeModeValueMask;
    if (value == kChargeModeFull) return ChargeModeClass::Full;
    if (value >= 65 && value <= 80) return ChargeModeClass::About80;
    if (value >= 50 && value <= 64) return ChargeModeClass::About50;
    return ChargeModeClass::Error;
}

bool IsRefreshRequired(DWORD word) noexcept { return (word & kChargeModeRefreshRequired) != 0; }

// An Error class is written back as full charge (0), not kept.
DWORD NormalizeChargeMode(DWORD word) noexcept {
    switch (ClassifyChargeMode(word)) {
    case ChargeModeClass::About80: return kChargeMode80;
    case ChargeModeClass::About50: return kChargeMode50;
    default: return kChargeModeFull;
    }
}

HRESULT FormatOwnID(wchar_t* out, size_t outUnits, const wchar_t* battName, DWORD dateWord, DWORD serial) noexcept {
    if (out == nullptr || battName == nullptr) return E_POINTER;
    const StartDate d = DecodeDateWord(dateWord);
    // The Windows printf rules pad "%04s" with '0'.
    return ::StringCchPrintfW(out, outUnits, L"%04s-%04d%02d%02d-%04x", battName, d.year, d.month, d.day, serial);
}

// The lowest byte becomes the first character. The converted text is freed through the unique_ptr
// whether or not the copy succeeds. On a failed conversion, out stays empty.
void DecodeBattName(DWORD dwBatteryName, wchar_t (&out)[kBattNameUnits]) {
    out[0] = L'\0';
    char ansi[5] = {static_cast<char>(dwBatteryName & 0xFF), static_cast<char>((dwBatteryName >> 8) & 0xFF),
                    static_cast<char>((dwBatteryName >> 16) & 0xFF), static_cast<char>((dwBatteryName >> 24) & 0xFF),
                    '\0'};
    wchar_t* wide = nullptr;
    if (FAILED(CStrConversion::SjisToUnicode(ansi, &wide))) return;
    std::unique_ptr<wchar_t[]> owner(wide);
    // Cutting to four units is the point here, so the truncation result is not an error.
    (void)::StringCchCopyNW(out, kBattNameUnits, owner.get(), kBattNameUnits - 1);
}

// Example: dcap 5000, fcc 4000, rate 90 gives reference 4500, so life is about 88.9, truncated to
// 88. An fcc above the reference is capped at 100. A zero dcap or a zero rate gives 0.
DWORD ComputeLifeRate(DWORD dcap, DWORD fcc, DWORD ratePercent) noexcept {
    if (dcap == 0) return 0;
    const float reference = static_cast<float>(ratePercent) / 100.0f * static_cast<float>(dcap);
    if (reference == 0.0f) return 0;
    float life = static_cast<float>(fcc) / reference * 100.0f;
    if (life > 100.0f) life = 100.0f;
    return static_cast<DWORD>(life);
}

// Example: charge 100, discharge 50, cool-down 10, limit 0 gives once = 160, so (160 + 59) / 60 =
// 3 hours. Twice is 260, so 5 hours. The sums are done in 64 bits, so four LONG maxima cannot
// overflow before the range check.
HRESULT ComputeEstimateRefreshTimes(LONG chargeMinutes, LONG dischargeMinutes, LONG coolDownMinutes, LONG limitMinutes,
                                    DWORD* maxHours, DWORD* fullChargedHours) noexcept {
    if (maxHours == nullptr || fullChargedHours == nullptr) return E_INVALIDARG;
    if (chargeMinutes < 0) return E_FAIL;
    if (dischargeMinutes < 0 || coolDownMinutes < 0 || limitMinutes < 0) return E_INVALIDARG;
    // Whole minutes rounded up to hours exactly; summing fractions of an hour in binary floating
    // point can land a hair above a whole hour and add one.
    const long long once = static_cast<long long>(chargeMinutes) + dischargeMinutes + coolDownMinutes + limitMinutes;
    const long long twice = once + chargeMinutes;
    const long long maxH = (twice + 59) / 60;
    const long long fullH = (once + 59) / 60;
    if (maxH > 2147483647LL || fullH > 2147483647LL) return E_FAIL;
    *maxHours = static_cast<DWORD>(maxH);
    *fullChargedHours = static_cast<DWORD>(fullH);
    return S_OK;
}

}  // namespace pl
