// CBattery: what the programs derive from the firmware's answers and keep in the registry.
#include <algorithm>
#include <climits>

#include "battery/battery.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"

namespace pl {

namespace {

// Interval kind handed to GetRegRefreshInterval for the span, in months, that the first refresh
// checkpoint is measured against from the start day.
constexpr int kRefreshIntervalFirstKind = 2;
constexpr wchar_t kJudgeWarrantee[] = L"Warrantee";
// Fallback ReadJudgeValue returns when the Warrantee judge value is absent.
constexpr DWORD kDefaultWarrantyYears = 3;
// A deciphered period beyond this is garbage; it must not overflow the month arithmetic.
constexpr DWORD kMaxWarrantyYears = 1000;

// Only the calendar date is set; time-of-day and weekday fields stay zero.
SYSTEMTIME DateOnly(int year, int month, int day) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    return t;
}

// Registry months as a signed count the calendar arithmetic accepts.
int IntervalMonths(DWORD months) { return months > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(months); }

}  // namespace

// Returns 1 only when PSTS can be read and carries the protect-supported bit. A failed read counts
// as unsupported (0) and is logged as E_FAIL rather than with the call's own result.
int CBattery::IsBatteryProtectSupported() const {
    DWORD state = 0;
    if (FAILED(AslMethodPSTS(&state))) {
        PL_LOG(L"CBattery::IsBatteryProtectSupported", L"Fail to Get AslMethodPSTS(). hr: %08x.\n", E_FAIL);
        return 0;
    }
    return (state & kPstsProtectSupported) ? 1 : 0;
}

HRESULT CBattery::SetFlagDisableBatteryCharge(BOOL bDisable) {
    static constexpr wchar_t kFn[] = L"CBattery::SetFlagDisableBatteryCharge";
    // S_FALSE, not an error, tells callers the feature is absent and nothing was written.
    if (!IsBatteryProtectSupported()) {
        PL_LOG(kFn, L"Does not support Battery Protect Functions.");
        return S_FALSE;
    }
    // BBIF is reloaded first so the rewritten word starts from the firmware's current date; only
    // the disable-charge bit is set or cleared, and the date bits pass through unchanged.
    HRESULT hr = RefreshBBIF();
    if (FAILED(hr)) {
        PL_LOG(kFn, L"Fail to RefreshBBIF(). hr: %08x", hr);
        return hr;
    }
    const DWORD word = bDisable ? (BBIF.dwStartDate | kDateWordDisableCharge)
                                : (BBIF.dwStartDate & ~kDateWordDisableCharge);
    hr = AslMethodWBSD(word);
    if (FAILED(hr)) PL_LOG(kFn, L"Fail to AslMethodWBSD(). hr: %08x", hr);
    return hr;
}

HRESULT CBattery::GetStartDay(SYSTEMTIME* start) const {
    if (start == nullptr) {
        PL_LOG_NULL(L"CBattery::GetStartDay", L"lpStartDay");
        return E_POINTER;
    }
    // The cached BBIF word is decoded as it was last loaded; no firmware read happens here.
    if (IsValidDateWord(BBIF.dwStartDate)) {
        const StartDate d = DecodeDateWord(BBIF.dwStartDate);
        *start = DateOnly(d.year, d.month, d.day);
        return S_OK;
    }
    // A battery without a start date gets today's, the first time anyone needs it.
    SYSTEMTIME today{};
    ::GetLocalTime(&today);
    // A date the word cannot encode fails before anything is written, and so does a failed write;
    // in both cases the caller gets no date.
    if (!IsWritableDate(today.wYear, today.wMonth, today.wDay)) return E_FAIL;
    if (FAILED(AslMethodWBSD(EncodeDateWord(today.wYear, today.wMonth, today.wDay, false)))) return E_FAIL;
    *start = DateOnly(today.wYear, today.wMonth, today.wDay);
    return S_OK;
}

// Returns 0 without the protect feature. With a valid date word the disable bit decides; otherwise
// GetStartDay stamps today's date with the bit clear, so 0 is the matching answer.
int CBattery::GetFlagDisableBatteryCharge() const {
    if (!IsBatteryProtectSupported()) return 0;
    if (IsValidDateWord(BBIF.dwStartDate)) return (BBIF.dwStartDate & kDateWordDisableCharge) ? 1 : 0;
    SYSTEMTIME ignored{};
    (void)GetStartDay(&ignored);
    return 0;
}

// Only bit 0 of flag is used; it becomes the disable-charge bit of the written word, and invalid
// dates give E_FAIL without a write.
HRESULT CBattery::SetStartDay(int year, int month, int day, int flag) const {
    if (!IsWritableDate(year, month, day)) return E_FAIL;
    return AslMethodWBSD(EncodeDateWord(year, month, day, (flag & 1) != 0));
}

// Design and full-charged capacity come from the BBIF cache as last loaded, combined with the
// registry's life-rate value.
DWORD CBattery::BatteryLifeRate() const { return ComputeLifeRate(BBIF.dwDCAP, BBIF.dwFCC, GetRegBatteryLifeRate()); }

HRESULT CBattery::GetEstimateRefreshTimes(DWORD* lpdwMax, DWORD* lpdwFullCharged) const {
    static constexpr wchar_t kFn[] = L"CBattery::GetEstimateRefreshTimes";
    // Null outputs give E_INVALIDARG, checked before the device: a missing device gives E_POINTER,
    // an empty model name E_FAIL.
    if (lpdwFullCharged == nullptr) {
        PL_LOG_NULL(kFn, L"lpdwFullCharged");
        return E_INVALIDARG;
    }
    if (lpdwMax == nullptr) {
        PL_LOG_NULL(kFn, L"lpdwMax");
        return E_INVALIDARG;
    }
    if (!HasDevice()) return E_POINTER;
    // Without a model name there is no estimate to look up.
    if (BattName[0] == L'\0') return E_FAIL;
    // Charge and discharge times are stored per model name, so BattName selects them.
    const auto charge = static_cast<LONG>(GetRegRefreshChargeTime(BattName));
    const auto discharge = static_cast<LONG>(GetRegRefreshDischargeTime(BattName));
    // The cool-downs as the engine will run them, not as stored.
    const auto coolDown = static_cast<LONG>(std::min(GetRegRefreshCoolDownTime(), kMaxCoolDownMinutes));
    const auto limit = static_cast<LONG>(std::min(GetRegRefreshCoolDownLimit(), kMaxCoolDownMinutes));
    return ComputeEstimateRefreshTimes(charge, discharge, coolDown, limit, lpdwMax, lpdwFullCharged);
}

HRESULT CBattery::GetFirstCheckPointRefreshDay(int* year, int* month, int* day) const {
    static constexpr wchar_t kFn[] = L"CBattery::GetFirstCheckPointRefreshDay";
    if (year == nullptr || month == nullptr || day == nullptr) {
        PL_LOG_NULL(kFn, year == nullptr ? L"lpnYear" : month == nullptr ? L"lpnMonth" : L"lpnDay");
        return E_POINTER;
    }
    int y = 0, m = 0, d = 0;
    // The checkpoint is kept under this battery's own ID.
    HRESULT hr = GetRegRefreshDay(OwnIDOrNull(), &y, &m, &d, kRefreshDayFirstCheckPoint);
    if (FAILED(hr)) return hr;

    SYSTEMTIME start{};
    if (FAILED(GetStartDay(&start))) {
        PL_LOG(kFn, L"Fail to GetStartDay(). hr: %08x.", E_FAIL);
        return E_FAIL;
    }
    const int months = IntervalMonths(GetRegRefreshInterval(kRefreshIntervalFirstKind));
    const SYSTEMTIME checkpoint = DateOnly(y, m, d);
    // The stored date counts only while IsPassedDate accepts it for the first-kind interval from
    // the start day. Otherwise it is deleted and E_FAIL is returned, so later calls report no
    // checkpoint.
    if (IsPassedDate(months, 0, &start, &checkpoint)) {
        *year = y;
        *month = m;
        *day = d;
        return S_OK;
    }
    // Not after the first deadline (any more): the stored checkpoint no longer counts.
    hr = DelRegRefreshDay(OwnIDOrNull());
    if (FAILED(hr)) PL_LOG(kFn, L"Fail to DelFirstCheckPointRefreshDay(). hr: %08x.", hr);
    return E_FAIL;
}

HRESULT CBattery::SetFirstCheckPointRefreshDay(int year, int month, int day) const {
    static constexpr wchar_t kFn[] = L"CBattery::SetFirstCheckPointRefreshDay";
    SYSTEMTIME start{};
    // Without a start day nothing is stored, yet the call reports S_OK.
    if (FAILED(GetStartDay(&start))) return S_OK;

    const int months = IntervalMonths(GetRegRefreshInterval(kRefreshIntervalFirstKind));
    // An interval of 0 months counts as already passed, so a checkpoint may be stored at once.
    const bool deadlinePassed = months == 0 || IsPassedDate(months, 0, &start, nullptr);
    int y = 0, m = 0, d = 0;
    // The getter itself deletes a stored date it rejects, so checkpointExists is then false.
    const bool checkpointExists = SUCCEEDED(GetFirstCheckPointRefreshDay(&y, &m, &d));

    // A date is stored only past the deadline and only when none exists; an existing checkpoint is
    // never overwritten.
    if (deadlinePassed && !checkpointExists) return SetRegRefreshDay(OwnIDOrNull(), year, month, day);
    // Before the deadline a leftover checkpoint is removed, and the call still returns S_OK.
    if (!deadlinePassed && checkpointExists) {
        const HRESULT hr = DelRegRefreshDay(OwnIDOrNull());
        if (FAILED(hr)) PL_LOG(kFn, L"Fail to DelFirstCheckPointRefreshDay(). hr: %08x.", hr);
    }
    return S_OK;
}

HRESULT CBattery::GetWarrantyEndDay(SYSTEMTIME* endDay, BOOL* pbDisabled) const {
    static constexpr wchar_t kFn[] = L"CBattery::GetWarrantyEndDay";
    if (endDay == nullptr) {
        PL_LOG_NULL(kFn, L"lpEndDay");
        return E_POINTER;
    }
    if (pbDisabled == nullptr) {
        PL_LOG_NULL(kFn, L"pbDisabled");
        return E_POINTER;
    }
    *pbDisabled = (BBIF.dwStartDate & kDateWordDisableCharge) ? TRUE : FALSE;
    SYSTEMTIME start{};
    if (FAILED(GetStartDay(&start))) return E_FAIL;
    // S_FALSE leaves endDay untouched when the start day lies in the encoding's first year or has
    // no day.
    if (start.wYear == kDateWordFirstYear || start.wDay == 0) return S_FALSE;
    DWORD years = ReadJudgeValue(kJudgeWarrantee, kDefaultWarrantyYears);
    // Clamping keeps years * 12 within int: 1000 years is 12000 months. The default 3 years adds
    // 36 months to the start day.
    if (years > kMaxWarrantyYears) years = kMaxWarrantyYears;
    *endDay = AddMonths(start, static_cast<int>(years) * 12);
    return S_OK;
}

}  // namespace pl
