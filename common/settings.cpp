/*
 * Implements the registry settings store declared in common/settings.h on top of a few generic
 * helpers. Every reader opens its key for KEY_READ, queries one value and lets the handle go; a
 * missing key or value, or one of the wrong size, gives back the compiled-in default or an error
 * code. Every writer goes through SetValue, which first makes sure the key exists with
 * CReg::Create and then reopens it with KEY_WRITE. Strings are stored as REG_SZ without a
 * terminator and read back into a zeroed buffer. Dates are stored as zero-padded text and parsed
 * back strictly. Per-battery values live under subkeys built by ComposeKey from kSettingsKey and
 * the battery's identity or name.
 */
#include "common/settings.h"

#include <strsafe.h>

#include "common/log.h"
#include "base/owners.h"
#include "common/system.h"

namespace pl {
namespace {

// Value names, as the programs and the install-time registration file spell them.
constexpr wchar_t kCommercial[] = L"Commercial";
// Each name below must match what the registration file writes, spelling included, or the reader
// silently falls back to its default.
constexpr wchar_t kLimited[] = L"Limited";
constexpr wchar_t kBatteryLifeRate[] = L"BatteryLifeRate";
constexpr wchar_t kQuickAnalyze[] = L"QuickAnalyze";
constexpr wchar_t kRefreshInterval[] = L"RefreshInterval";
constexpr wchar_t kRefreshIntervalFirst[] = L"RefreshIntervalFirst";
constexpr wchar_t kRefreshIntervalSecond[] = L"RefreshIntervalSecond";
constexpr wchar_t kRefreshResevation[] = L"RefreshResevation";
constexpr wchar_t kLog[] = L"Log";
constexpr wchar_t kRefreshCoolDownTime[] = L"RefreshCoolDownTime";
constexpr wchar_t kRefreshCoolDownLimit[] = L"RefreshCoolDownLimit";
constexpr wchar_t kRefreshCoolDownTemp[] = L"RefreshCoolDownTemp";
constexpr wchar_t kBatteryChargeComplete[] = L"BatteryChargeComplete";
constexpr wchar_t kBatteryChargeCompleteMax[] = L"BatteryChargeCompleteMax";
constexpr wchar_t kRefreshLimit[] = L"RefreshLimit";
constexpr wchar_t kSleepDelay[] = L"SleepDelay";
constexpr wchar_t kPCSleep[] = L"PCSleep";
constexpr wchar_t kADCHDelay[] = L"ADCHDelay";
constexpr wchar_t kStateCheckInterval[] = L"StateCheckInterval";
constexpr wchar_t kStateCheckRetry[] = L"StateCheckRetry";
constexpr wchar_t kUserPowerPlan[] = L"UserPowerPlan";
constexpr wchar_t kRefreshBattery[] = L"RefreshBattery";
constexpr wchar_t kRefreshChargeMode[] = L"RefreshChargeMode";
constexpr wchar_t kChargeACMonitor[] = L"ChargeACMonitor";
constexpr wchar_t kChargeDcMonitor[] = L"ChargeDcMonitor";
constexpr wchar_t kChargeAcSuspend[] = L"ChargeAcSuspend";
constexpr wchar_t kChargeDcSuspend[] = L"ChargeDcSuspend";
constexpr wchar_t kChargeAcHddspin[] = L"ChargeAcHddspin";
constexpr wchar_t kChargeDcHdddspin[] = L"ChargeDcHdddspin";
constexpr wchar_t kChargeAcHibernate[] = L"ChargeAcHibernate";
constexpr wchar_t kChargeDcHiberanate[] = L"ChargeDcHiberanate";
constexpr wchar_t kWarrantee[] = L"Warrantee";
constexpr wchar_t kLife[] = L"Life";
constexpr wchar_t kLastRefreshDate[] = L"LastRefreshDate";
constexpr wchar_t kFirstCheckPointRefreshDate[] = L"FirstCheckPointRefreshDate";
constexpr wchar_t kMaxTime[] = L"time";
constexpr wchar_t kChargeTime[] = L"ChargeTime";
constexpr wchar_t kDischargeTime[] = L"DischargeTime";
constexpr wchar_t kLastRefreshStatus[] = L"LastRefreshStatus";
constexpr wchar_t kLastRefreshUser[] = L"LastRefreshUser";
constexpr wchar_t kReadMeCheck[] = L"ReadMeCheck";
constexpr wchar_t kBalloon[] = L"Balloon";
constexpr wchar_t kChargeModeRefBalloon[] = L"ChargeModeRefBalloon";
constexpr wchar_t kHideWarningDeteriorationName[] = L"HideWarningDeterioration";
constexpr wchar_t kHideWarningCautionName[] = L"HideWarningCaution";
constexpr wchar_t kRoutineCheckInterval[] = L"RoutineCheckInterval";
constexpr wchar_t kRoutineCheckIntervalDays[] = L"RoutineCheckIntervalDays";
constexpr wchar_t kLastBatteryStatusCheck[] = L"LastBatteryStatusCheck";
constexpr wchar_t kUserPowerSetting[] = L"UserPowerSetting";
constexpr wchar_t kRefreshPowerSetting[] = L"RefreshPowerSetting";
constexpr wchar_t kRefreshPowerSchemeName[] = L"RefreshPowerSchemeName";
constexpr wchar_t kRefreshPowerSchemeDesc[] = L"RefreshPowerSchemeDesc";
constexpr wchar_t kWaitWatchBatteryStatusTime[] = L"WaitWatchBatteryStatusTime";
constexpr wchar_t kWaitPowerSchemeTime[] = L"WaitPowerSchemeTime";
constexpr wchar_t kPowerSchemeTryCount[] = L"PowerSchemeTryCount";
constexpr wchar_t kStoredBrightnessAC[] = L"StoredBrightnessAC";
constexpr wchar_t kStoredBrightnessDC[] = L"StoredBrightnessDC";

// Fallback for GetRegRefreshPowerSchemeName when the user root holds no usable name;
// ReadSchemeText reports this case as S_FALSE.
constexpr wchar_t kDefaultPowerSchemeName[] = L"バッテリ・リフレッシュ";
// Reported by GetRegUserPowerSetting and GetRegRefreshPowerSetting when the index is missing,
// alongside E_FAIL.
constexpr DWORD kNoIndex = static_cast<DWORD>(-1);
// Default of the charge and discharge estimates. It is all ones, so a stored all-ones value also
// reads as unknown.
constexpr DWORD kUnknownTime = static_cast<DWORD>(-1);
// Returned as a DWORD by the max-time readers for a null battery name. It is a Win32 error code,
// not an hour count, so callers must test for it separately.
constexpr DWORD kNullNameResult = ERROR_INVALID_PARAMETER;

// Subkeys composed from the settings key (it carries its trailing backslash) and a battery's
// identity or name. Room for the longest identity (259 units) and more.
constexpr size_t kComposedKeyUnits = 520;
// The first %s is kSettingsKey, which already ends in a backslash, so these yield
// ...\PellorBatt\BatteryInfo\<leaf> and ...\PellorBatt\RefreshMaxTime\<leaf>.
constexpr wchar_t kBatteryInfoFormat[] = L"%sBatteryInfo\\%s";
constexpr wchar_t kRefreshMaxTimeFormat[] = L"%sRefreshMaxTime\\%s";

// The writer pads with zeros; ParseFields caps each field at these widths, so text the writer
// produces always fits the reader's limits.
constexpr wchar_t kDateFormat[] = L"%04d/%02d/%02d";
constexpr wchar_t kDateTimeFormat[] = L"%04d/%02d/%02d %02d:%02d";

// Returns an empty handle on any failure, so callers can test it with !handle instead of checking
// a status code.
unique_hkey OpenKey(HKEY root, const wchar_t* key, REGSAM access) {
    unique_hkey handle;
    // The reset guarantees the handle tests false whatever the failed call left behind.
    if (RegOpenKeyExW(root, key, 0, access, handle.put()) != ERROR_SUCCESS) handle.reset();
    return handle;
}

// Make sure the key exists, then open it for writing.
unique_hkey OpenKeyForWrite(HKEY root, const wchar_t* key) {
    // A failed create ends the write here; opening a key that was never made would only fail
    // later.
    if (CReg::Create(root, key) != S_OK) return {};
    return OpenKey(root, key, KEY_WRITE);
}

// `bytes` is the exact payload size. String callers pass the length without the terminator, so
// stored strings carry none.
HRESULT SetValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    unique_hkey handle = OpenKeyForWrite(root, key);
    if (!handle) return E_FAIL;
    const LONG rc = RegSetValueExW(handle.get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// A composed subkey; false when it does not fit (a cut name would address another key).
bool ComposeKey(wchar_t (&out)[kComposedKeyUnits], const wchar_t* format, const wchar_t* leaf) {
    // StringCchPrintfW returns a non-S_OK code when the text would be truncated, so an identity
    // too long for 520 units is refused rather than cut.
    return StringCchPrintfW(out, kComposedKeyUnits, format, kSettingsKey, leaf) == S_OK;
}

// Strict number fields: 1..width decimal digits each, separated by exactly the given characters,
// nothing before or after. The stored forms are zero-padded; hand-entered ones may not be.
bool ParseFields(const wchar_t* text, const wchar_t* separators, const int* widths, int count, int* out) {
    // Walks the text once. For each field it takes the digits, checks the count against that
    // field's width, then requires the next character to equal that field's separator. For the
    // last field the separator is the literal's terminator, so the text must end there. A
    // five-digit year fails on its fifth digit, and a month written as one digit passes.
    const wchar_t* p = text;
    for (int i = 0; i < count; ++i) {
        int value = 0;
        int digits = 0;
        while (*p >= L'0' && *p <= L'9') {
            // Counting before adding also keeps `value` small: four digits at most, so the int
            // cannot overflow.
            if (++digits > widths[i]) return false;
            value = value * 10 + (*p - L'0');
            ++p;
        }
        // An empty field, such as two separators in a row, is rejected.
        if (digits == 0) return false;
        out[i] = value;
        if (*p != separators[i]) return false;
        // After the last field the separator is the terminator; stepping past it would read beyond
        // the string.
        if (*p != L'\0') ++p;
    }
    return true;
}

// Years from 1601 keep the value usable by the FILETIME arithmetic of the callers.
bool IsRealDate(int year, int month, int day) {
    // Only digits reach here, so no field is negative. The upper bound on the day comes from
    // DaysInMonth, which covers month lengths and leap years.
    if (year < 1601 || month < 1 || month > 12 || day < 1) return false;
    return day <= DaysInMonth(year, month);
}

// On failure *value is set to `missing`, but the reader's failure code is still returned, so
// callers get both a usable value and the fact that it was absent.
HRESULT ReadOptionalDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD* value, DWORD missing) {
    if (value == nullptr) return E_POINTER;
    const HRESULT hr = ReadRegDwordValue(root, key, name, value);
    if (hr != S_OK) *value = missing;
    return hr;
}

// The three RefreshMaxTime values: a negative number is as good as none.
DWORD ReadMaxTimeValue(const wchar_t* function, const wchar_t* argName, const wchar_t* battName,
                       const wchar_t* valueName, DWORD defaultValue) {
    // A null name is logged and answered with kNullNameResult, never with the per-value default.
    if (battName == nullptr) {
        WriteRefreshLog(function, __LINE__, L"%s is NULL.\n", argName);
        return kNullNameResult;
    }
    wchar_t key[kComposedKeyUnits];
    // A name too long for the composed key counts as "no stored value" and yields the default.
    if (!ComposeKey(key, kRefreshMaxTimeFormat, battName)) return defaultValue;
    const DWORD value = ReadRegDword(HKEY_LOCAL_MACHINE, key, valueName, defaultValue);
    // Reinterpreting the value as signed sends every value with the top bit set to the default.
    // For example, 0x80000000 for "time" reads as 4 hours.
    return static_cast<LONG>(value) < 0 ? defaultValue : value;
}

// `bytes` is the fixed reader size for this value, not the caller's buffer size. ReadRegString
// writes up to `bytes` into `buffer`.
HRESULT ReadSchemeText(const wchar_t* name, wchar_t* buffer, size_t cch, DWORD bytes, const wchar_t* fallback) {
    if (buffer == nullptr) return E_POINTER;
    // The caller's buffer must hold at least bytes/2 units. For the name that is 64 bytes, so at
    // least 32 units; anything smaller is refused before any write.
    if (cch < bytes / sizeof(wchar_t)) return E_INVALIDARG;
    if (ReadRegString(HKEY_CURRENT_USER, kRefreshKey, name, buffer, bytes) == S_OK) return S_OK;
    // S_FALSE tells the caller the text is the default, not a stored value. E_FAIL only if the
    // fallback itself does not fit `cch`.
    return StringCchCopyW(buffer, cch, fallback) == S_OK ? S_FALSE : E_FAIL;
}

// Returns nullptr for any kind other than the two constants, and both accessors turn that into
// E_FAIL.
const wchar_t* HideWarningName(int kind) {
    switch (kind) {
    case kHideWarningDeterioration: return kHideWarningDeteriorationName;
    case kHideWarningCaution: return kHideWarningCautionName;
    default: return nullptr;
    }
}

}  // namespace

// ---- Generic forms ---------------------------------------------------------------------------

HRESULT CReg::Create(HKEY root, const wchar_t* lpSubkey) {
    // A null subkey is logged and refused. Every other argument goes straight to the registry
    // calls.
    if (lpSubkey == nullptr) {
        PL_LOG_NULL(L"CReg::Create", L"lpSubkey");
        return E_POINTER;
    }
    // An existing key is left untouched and reported as S_OK without a create call.
    if (OpenKey(root, lpSubkey, KEY_READ)) return S_OK;
    unique_hkey created;
    // RegCreateKeyExW takes the class as a non-const pointer, hence a writable empty array rather
    // than a string literal.
    wchar_t noClass[] = L"";
    const LONG rc = RegCreateKeyExW(root, lpSubkey, 0, noClass, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                    created.put(), nullptr);
    // The created handle is not returned; callers reopen the key with the access they need.
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Unlike ReadRegDword, this tells the caller whether the value was there. *value is written only
// on success.
HRESULT ReadRegDwordValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD* value) {
    if (value == nullptr) return E_POINTER;
    unique_hkey handle = OpenKey(root, key, KEY_READ);
    if (!handle) return E_FAIL;
    DWORD data = 0;
    // Four bytes of room: a longer value makes RegQueryValueExW fail, and a shorter one is caught
    // by the size check.
    DWORD bytes = sizeof(data);
    // The stored type is not checked (the registration file is the authority), but a value
    // shorter than four bytes is no number.
    if (RegQueryValueExW(handle.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &bytes) !=
            ERROR_SUCCESS ||
        bytes != sizeof(data)) {
        return E_FAIL;
    }
    *value = data;
    return S_OK;
}

// Any failure, including a missing key, short data or a null output, collapses to `defaultValue`;
// no error reaches the caller.
DWORD ReadRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD defaultValue) {
    DWORD value = 0;
    return ReadRegDwordValue(root, key, name, &value) == S_OK ? value : defaultValue;
}

HRESULT WriteRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    return SetValue(root, key, name, REG_DWORD, &value, sizeof(value));
}

// Deleting a value that does not exist fails here, because RegDeleteValueW reports it as missing;
// callers that tolerate absence check again themselves.
HRESULT DeleteRegValue(HKEY root, const wchar_t* key, const wchar_t* name) {
    unique_hkey handle = OpenKey(root, key, KEY_WRITE);
    if (!handle) return E_FAIL;
    return RegDeleteValueW(handle.get(), name) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// The buffer is zeroed before anything can fail, so every E_FAIL return leaves an empty string.
HRESULT ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name, wchar_t* buffer, DWORD bufferBytes) {
    if (buffer == nullptr) return E_POINTER;
    if (bufferBytes < sizeof(wchar_t)) return E_INVALIDARG;
    // An odd byte count is rounded down to whole units; the rest of the buffer is never touched.
    const DWORD units = bufferBytes / sizeof(wchar_t);
    ZeroMemory(buffer, units * sizeof(wchar_t));
    unique_hkey handle = OpenKey(root, key, KEY_READ);
    if (!handle) return E_FAIL;
    DWORD type = REG_NONE;
    DWORD bytes = units * sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(handle.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    // The stored text carries no terminator of its own; the zeroed tail is it. A value that
    // fills the whole buffer without one is taken as too long rather than read past the end.
    const bool usable = rc == ERROR_SUCCESS && type == REG_SZ && bytes % sizeof(wchar_t) == 0 &&
                        (bytes < units * sizeof(wchar_t) || buffer[units - 1] == L'\0');
    if (!usable) {
        // Zeroed again so that partial or wrongly typed data never reaches the caller.
        ZeroMemory(buffer, units * sizeof(wchar_t));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* text) {
    if (text == nullptr) return E_POINTER;
    size_t length = 0;
    // A string longer than STRSAFE_MAX_CCH, or with no terminator within it, is rejected before
    // anything is written.
    if (StringCchLengthW(text, STRSAFE_MAX_CCH, &length) != S_OK) return E_INVALIDARG;
    // The byte count leaves out the terminator; ReadRegString relies on its zeroed buffer to
    // supply one.
    return SetValue(root, key, name, REG_SZ, text, static_cast<DWORD>(length * sizeof(wchar_t)));
}

HRESULT ReadRegDate(HKEY root, const wchar_t* key, const wchar_t* name, int* year, int* month, int* day) {
    if (year == nullptr || month == nullptr || day == nullptr) return E_POINTER;
    // 130 units; a stored date must leave room in them for the zeroed terminator.
    wchar_t text[kDateBufferBytes / sizeof(wchar_t)];
    if (ReadRegString(root, key, name, text, sizeof(text)) != S_OK) return E_FAIL;
    static constexpr int kWidths[] = {4, 2, 2};
    int f[3] = {};
    // The separators "//" give three fields; the third separator is the literal's terminator, so
    // nothing may follow the day. The outputs are written only after both checks pass.
    if (!ParseFields(text, L"//", kWidths, 3, f) || !IsRealDate(f[0], f[1], f[2])) return E_FAIL;
    *year = f[0];
    *month = f[1];
    *day = f[2];
    return S_OK;
}

HRESULT WriteRegDate(HKEY root, const wchar_t* key, const wchar_t* name, int year, int month, int day) {
    wchar_t text[kDateBufferBytes / sizeof(wchar_t)];
    // Writes zero-padded text that fits the reader's widths for years up to four digits.
    if (StringCchPrintfW(text, ARRAYSIZE(text), kDateFormat, year, month, day) != S_OK) return E_FAIL;
    return WriteRegString(root, key, name, text);
}

HRESULT ReadRegDateTime(HKEY root, const wchar_t* key, const wchar_t* name, SYSTEMTIME* time) {
    if (time == nullptr) return E_POINTER;
    wchar_t text[kDateTimeBufferBytes / sizeof(wchar_t)];
    if (ReadRegString(root, key, name, text, sizeof(text)) != S_OK) return E_FAIL;
    static constexpr int kWidths[] = {4, 2, 2, 2, 2};
    int f[5] = {};
    // "// :" gives the date separators, a space before the hour and a colon before the minute,
    // with the fifth field ending at the terminator. Lower bounds of hour and minute need no test,
    // since the fields hold only digits.
    if (!ParseFields(text, L"// :", kWidths, 5, f) || !IsRealDate(f[0], f[1], f[2]) || f[3] > 23 || f[4] > 59) {
        return E_FAIL;
    }
    *time = SYSTEMTIME{};
    time->wYear = static_cast<WORD>(f[0]);
    time->wMonth = static_cast<WORD>(f[1]);
    time->wDay = static_cast<WORD>(f[2]);
    time->wHour = static_cast<WORD>(f[3]);
    time->wMinute = static_cast<WORD>(f[4]);
    return S_OK;
}

HRESULT WriteRegDateTime(HKEY root, const wchar_t* key, const wchar_t* name, const SYSTEMTIME* time) {
    if (time == nullptr) return E_POINTER;
    wchar_t text[kDateTimeBufferBytes];
    // Minutes are the finest unit stored; seconds are dropped, so a value read back compares as
    // the start of its minute.
    if (StringCchPrintfW(text, ARRAYSIZE(text), kDateTimeFormat, time->wYear, time->wMonth, time->wDay, time->wHour,
                         time->wMinute) != S_OK) {
        return E_FAIL;
    }
    return WriteRegString(root, key, name, text);
}

// ---- Machine root, product key -----------------------------------------------------------------

DWORD GetRegCommercial() { return ReadRegDword(HKEY_LOCAL_MACHINE, kSettingsKey, kCommercial, 0) == 1 ? 1 : 0; }
// Unlike GetRegCommercial, the raw stored number is passed through.
DWORD GetRegLimited() { return ReadRegDword(HKEY_LOCAL_MACHINE, kSettingsKey, kLimited, 0); }
DWORD GetRegBatteryLifeRate() { return ReadRegDword(HKEY_LOCAL_MACHINE, kSettingsKey, kBatteryLifeRate, 90); }
DWORD GetRegQuickAnalyze() { return ReadRegDword(HKEY_LOCAL_MACHINE, kSettingsKey, kQuickAnalyze, 0); }
HRESULT SetRegLimited(DWORD value) { return WriteRegDword(HKEY_LOCAL_MACHINE, kSettingsKey, kLimited, value); }

// ---- Machine root, Refresh key -----------------------------------------------------------------

DWORD GetRegADCHDelay() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kADCHDelay, 100); }
// Milliseconds between polls of the charging flag, used together with GetRegStateCheckRetry.
DWORD GetRegStateCheckInterval() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kStateCheckInterval, 1000); }
DWORD GetRegStateCheckRetry() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kStateCheckRetry, 10); }
DWORD GetRegRefreshCoolDownTime() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshCoolDownTime, 30); }
DWORD GetRegRefreshCoolDownLimit() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshCoolDownLimit, 60); }
DWORD GetRegRefreshCoolDownTemp() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshCoolDownTemp, 3131); }
DWORD GetRegBatteryChargeComplete() {
    return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kBatteryChargeComplete, 99);
}
DWORD GetRegBatteryChargeCompleteMax() {
    return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kBatteryChargeCompleteMax, 100);
}
DWORD GetRegRefreshLimit() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshLimit, 101); }
DWORD GetRegSleepDelay() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kSleepDelay, 3); }
DWORD GetRegPCSleep() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kPCSleep, 30); }
DWORD GetRegLogSwitch() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kLog, 0); }

// Kind 2 reads RefreshIntervalFirst (12), kind 3 RefreshIntervalSecond (6); any other kind,
// including an invalid one, reads the plain RefreshInterval (3).
DWORD GetRegRefreshInterval(int kind) {
    switch (kind) {
    case kIntervalFirst: return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshIntervalFirst, 12);
    case kIntervalSecond: return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshIntervalSecond, 6);
    default: return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshInterval, 3);
    }
}

DWORD GetRegChargeACMonitor() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeACMonitor, 1200); }
DWORD GetRegChargeDcMonitor() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeDcMonitor, 300); }
DWORD GetRegChargeAcSuspend() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeAcSuspend, 0); }
DWORD GetRegChargeDcSuspend() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeDcSuspend, 0); }
DWORD GetRegChargeAcHddspin() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeAcHddspin, 1200); }
DWORD GetRegChargeDcHdddspin() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeDcHdddspin, 600); }
DWORD GetRegChargeAcHibernate() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeAcHibernate, 0); }
DWORD GetRegChargeDcHiberanate() { return ReadRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kChargeDcHiberanate, 0); }

// Uses the strict date-time parser, so a malformed reservation counts as none.
HRESULT GetRegRefreshResevation(SYSTEMTIME* time) {
    return ReadRegDateTime(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshResevation, time);
}
HRESULT SetRegRefreshResevation(const SYSTEMTIME* time) {
    return WriteRegDateTime(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshResevation, time);
}
HRESULT DelRegRefreshResevation() { return DeleteRegValue(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshResevation); }

// The null output is logged here, unlike most readers, which return E_POINTER silently.
HRESULT GetRegUserPowerPlan(GUID* lpGuid) {
    if (lpGuid == nullptr) {
        PL_LOG_NULL(L"GetRegUserPowerPlan", L"lpGuid");
        return E_POINTER;
    }
    unique_hkey handle = OpenKey(HKEY_LOCAL_MACHINE, kRefreshKey, KEY_READ);
    if (!handle) return E_FAIL;
    GUID data{};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(data);
    // Type and exact length are both checked, so a value written by hand as a string or with extra
    // bytes is treated as missing.
    if (RegQueryValueExW(handle.get(), kUserPowerPlan, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || bytes != sizeof(data)) {
        return E_FAIL;
    }
    *lpGuid = data;
    return S_OK;
}

HRESULT SetRegUserPowerPlan(const GUID* lpGuid) {
    if (lpGuid == nullptr) {
        PL_LOG_NULL(L"SetRegUserPowerPlan", L"lpGuid");
        return E_POINTER;
    }
    // Stored as raw REG_BINARY, which is the form GetRegUserPowerPlan accepts on reading.
    return SetValue(HKEY_LOCAL_MACHINE, kRefreshKey, kUserPowerPlan, REG_BINARY, lpGuid, sizeof(GUID));
}

HRESULT DelRegUserPowerPlan() { return DeleteRegValue(HKEY_LOCAL_MACHINE, kRefreshKey, kUserPowerPlan); }

// The buffer rules are those of ReadRegString; kRefreshBatteryBytes is the size the record is
// meant to be read with.
HRESULT GetRegRefreshBattery(wchar_t* id, DWORD bufferBytes) {
    const HRESULT hr = ReadRegString(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshBattery, id, bufferBytes);
    if (hr != S_OK) return hr;
    // An empty identity names no battery; a repair must not take it for "any battery".
    return id[0] != L'\0' ? S_OK : E_FAIL;
}

HRESULT SetRegRefreshBattery(const wchar_t* id) {
    if (id == nullptr) return E_POINTER;
    // An empty id is refused, matching the reader, which would not accept it back.
    if (id[0] == L'\0') return E_INVALIDARG;
    return WriteRegString(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshBattery, id);
}

// The DWORD is checked by type as well as size, unlike ReadRegDwordValue.
HRESULT GetRegRefreshChargeMode(DWORD* mode) {
    if (mode == nullptr) return E_POINTER;
    unique_hkey handle = OpenKey(HKEY_LOCAL_MACHINE, kRefreshKey, KEY_READ);
    if (!handle) return E_FAIL;
    DWORD data = 0;
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(data);
    // Unlike the tunables, a word of another type is no record: writing it to the firmware as a
    // charge mode would do harm.
    if (RegQueryValueExW(handle.get(), kRefreshChargeMode, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(data)) {
        return E_FAIL;
    }
    *mode = data;
    return S_OK;
}

HRESULT SetRegRefreshChargeMode(DWORD mode) {
    return WriteRegDword(HKEY_LOCAL_MACHINE, kRefreshKey, kRefreshChargeMode, mode);
}

// Tries both deletions. A failed delete counts against the result only if the value can still be
// found afterwards. So S_OK also covers values that were already absent, or a Refresh key that
// cannot be opened.
HRESULT DelRegRefreshRecord() {
    bool gone = true;
    for (const wchar_t* name : {kRefreshBattery, kRefreshChargeMode}) {
        if (DeleteRegValue(HKEY_LOCAL_MACHINE, kRefreshKey, name) == S_OK) continue;
        DWORD type = REG_NONE;
        unique_hkey handle = OpenKey(HKEY_LOCAL_MACHINE, kRefreshKey, KEY_READ);
        // Querying with no data buffer only tests whether the value exists.
        if (handle && RegQueryValueExW(handle.get(), name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS) {
            gone = false;
        }
    }
    return gone ? S_OK : E_FAIL;
}

// Judge values go through ReadJudgeValue, not the plain DWORD reader, because they are stored
// enciphered.
DWORD GetRegJudgeWarrantee() { return ReadJudgeValue(kWarrantee, 3); }
DWORD GetRegJudgeLife() { return ReadJudgeValue(kLife, 50); }

// ---- User root, Refresh key --------------------------------------------------------------------

DWORD GetRegWaitPowerSchemeTime() { return ReadRegDword(HKEY_CURRENT_USER, kRefreshKey, kWaitPowerSchemeTime, 100); }
// Number of status reads GetPowerStatusDoubleCheck makes while the battery flag is unknown.
DWORD GetRegPowerSchemeTryCount() { return ReadRegDword(HKEY_CURRENT_USER, kRefreshKey, kPowerSchemeTryCount, 10); }
DWORD GetRegWaitWatchBatteryStatusTime() {
    return ReadRegDword(HKEY_CURRENT_USER, kRefreshKey, kWaitWatchBatteryStatusTime, 60000);
}

// Per-user values: these read HKEY_CURRENT_USER, unlike the machine-root tunables above.
HRESULT GetRegUserPowerSetting(DWORD* index) {
    return ReadOptionalDword(HKEY_CURRENT_USER, kRefreshKey, kUserPowerSetting, index, kNoIndex);
}
HRESULT SetRegUserPowerSetting(DWORD index) {
    return WriteRegDword(HKEY_CURRENT_USER, kRefreshKey, kUserPowerSetting, index);
}
HRESULT DelRegUserPowerSetting() { return DeleteRegValue(HKEY_CURRENT_USER, kRefreshKey, kUserPowerSetting); }
HRESULT GetRegRefreshPowerSetting(DWORD* index) {
    return ReadOptionalDword(HKEY_CURRENT_USER, kRefreshKey, kRefreshPowerSetting, index, kNoIndex);
}
HRESULT SetRegRefreshPowerSetting(DWORD index) {
    return WriteRegDword(HKEY_CURRENT_USER, kRefreshKey, kRefreshPowerSetting, index);
}

// `cch` is the caller's buffer in units and must be at least 32 here, from kPowerSchemeNameBytes;
// for the description it is 128, from kPowerSchemeDescBytes.
HRESULT GetRegRefreshPowerSchemeName(wchar_t* name, size_t cch) {
    return ReadSchemeText(kRefreshPowerSchemeName, name, cch, kPowerSchemeNameBytes, kDefaultPowerSchemeName);
}
HRESULT GetRegRefreshPowerSchemeDesc(wchar_t* desc, size_t cch) {
    return ReadSchemeText(kRefreshPowerSchemeDesc, desc, cch, kPowerSchemeDescBytes, L"");
}

// A missing level reads as 0 with E_FAIL, so a caller that ignores the code would restore
// brightness 0.
HRESULT GetRegStoredBrightnessAC(DWORD* level) {
    return ReadOptionalDword(HKEY_CURRENT_USER, kRefreshKey, kStoredBrightnessAC, level, 0);
}
HRESULT GetRegStoredBrightnessDC(DWORD* level) {
    return ReadOptionalDword(HKEY_CURRENT_USER, kRefreshKey, kStoredBrightnessDC, level, 0);
}
HRESULT SetRegStoredBrightnessAC(DWORD level) {
    return WriteRegDword(HKEY_CURRENT_USER, kRefreshKey, kStoredBrightnessAC, level);
}
HRESULT SetRegStoredBrightnessDC(DWORD level) {
    return WriteRegDword(HKEY_CURRENT_USER, kRefreshKey, kStoredBrightnessDC, level);
}
// Both deletions always run. Since a missing value fails to delete, E_FAIL also results when
// either was already absent, unlike DelRegRefreshRecord.
HRESULT DelRegStoredBrightness() {
    const HRESULT ac = DeleteRegValue(HKEY_CURRENT_USER, kRefreshKey, kStoredBrightnessAC);
    const HRESULT dc = DeleteRegValue(HKEY_CURRENT_USER, kRefreshKey, kStoredBrightnessDC);
    return ac == S_OK && dc == S_OK ? S_OK : E_FAIL;
}

// ---- User root, product key --------------------------------------------------------------------

HRESULT GetRegLastRefreshStatus(DWORD* status) {
    // A missing status reads as 0 with E_FAIL; the code, not the value, tells absence apart from a
    // stored 0.
    return ReadOptionalDword(HKEY_CURRENT_USER, kSettingsKey, kLastRefreshStatus, status, 0);
}
HRESULT SetRegLastRefreshStatus(DWORD status) {
    return WriteRegDword(HKEY_CURRENT_USER, kSettingsKey, kLastRefreshStatus, status);
}
HRESULT DelRegLastRefreshStatus() { return DeleteRegValue(HKEY_CURRENT_USER, kSettingsKey, kLastRefreshStatus); }
// A null user is refused by WriteRegString with E_POINTER.
HRESULT SetRegLastRefreshUser(const wchar_t* user) {
    return WriteRegString(HKEY_CURRENT_USER, kSettingsKey, kLastRefreshUser, user);
}

// Any stored value other than 1 reads as unchecked.
DWORD GetRegReadMeCheck() { return ReadRegDword(HKEY_CURRENT_USER, kSettingsKey, kReadMeCheck, 0) == 1 ? 1 : 0; }
HRESULT SetRegReadMeCheck(DWORD value) { return WriteRegDword(HKEY_CURRENT_USER, kSettingsKey, kReadMeCheck, value); }

HRESULT GetRegBalloon(SYSTEMTIME* time) { return ReadRegDateTime(HKEY_CURRENT_USER, kSettingsKey, kBalloon, time); }
HRESULT SetRegBalloon(const SYSTEMTIME* time) {
    return WriteRegDateTime(HKEY_CURRENT_USER, kSettingsKey, kBalloon, time);
}
HRESULT GetRegChargeModeRefBalloon(SYSTEMTIME* time) {
    return ReadRegDateTime(HKEY_CURRENT_USER, kSettingsKey, kChargeModeRefBalloon, time);
}
HRESULT SetRegChargeModeRefBalloon(const SYSTEMTIME* time) {
    return WriteRegDateTime(HKEY_CURRENT_USER, kSettingsKey, kChargeModeRefBalloon, time);
}
HRESULT GetRegLastBatteryStatusCheck(SYSTEMTIME* time) {
    return ReadRegDateTime(HKEY_CURRENT_USER, kSettingsKey, kLastBatteryStatusCheck, time);
}
HRESULT SetRegLastBatteryStatusCheckTime(const SYSTEMTIME* time) {
    return WriteRegDateTime(HKEY_CURRENT_USER, kSettingsKey, kLastBatteryStatusCheck, time);
}

// *hide is cleared first, so an unknown kind still leaves the caller a defined 0.
HRESULT GetRegHideWarningDialog(int kind, DWORD* hide) {
    if (hide == nullptr) return E_POINTER;
    *hide = 0;
    const wchar_t* name = HideWarningName(kind);
    if (name == nullptr) return E_FAIL;
    *hide = ReadRegDword(HKEY_CURRENT_USER, kSettingsKey, name, 0);
    return S_OK;
}

HRESULT SetRegHideWarningDialog(int kind, DWORD hide) {
    const wchar_t* name = HideWarningName(kind);
    if (name == nullptr) return E_FAIL;
    return WriteRegDword(HKEY_CURRENT_USER, kSettingsKey, name, hide);
}

DWORD GetRegRoutineCheckInterval() {
    return ReadRegDword(HKEY_CURRENT_USER, kSettingsKey, kRoutineCheckInterval, 60000);
}
HRESULT GetRegRoutineCheckIntervalDays(DWORD* days) {
    // A missing value reads as 1 day with E_FAIL.
    return ReadOptionalDword(HKEY_CURRENT_USER, kSettingsKey, kRoutineCheckIntervalDays, days, 1);
}

// ---- Per-battery values ------------------------------------------------------------------------

HRESULT GetRegRefreshDay(const wchar_t* lpstrOwnID, int* year, int* month, int* day, int kind) {
    if (lpstrOwnID == nullptr) {
        PL_LOG_NULL(L"GetRegRefreshDay", L"lpstrOwnID");
        return E_POINTER;
    }
    // Kind 4 selects LastRefreshDate and kind 2 FirstCheckPointRefreshDate; any other kind is
    // E_INVALIDARG before the registry is touched.
    const wchar_t* name = kind == kRefreshDayLast              ? kLastRefreshDate
                          : kind == kRefreshDayFirstCheckPoint ? kFirstCheckPointRefreshDate
                                                               : nullptr;
    if (name == nullptr) return E_INVALIDARG;
    wchar_t key[kComposedKeyUnits];
    // Per-battery values are machine-wide, under BatteryInfo\<identity>; an identity that does not
    // fit the composed key fails here.
    if (!ComposeKey(key, kBatteryInfoFormat, lpstrOwnID)) return E_FAIL;
    return ReadRegDate(HKEY_LOCAL_MACHINE, key, name, year, month, day);
}

HRESULT SetRegLastRefreshDay(const wchar_t* lpstrOwnID, int year, int month, int day) {
    if (lpstrOwnID == nullptr) {
        PL_LOG_NULL(L"SetRegLastRefreshDay", L"lpstrOwnID");
        return E_POINTER;
    }
    wchar_t key[kComposedKeyUnits];
    if (!ComposeKey(key, kBatteryInfoFormat, lpstrOwnID)) return E_FAIL;
    return WriteRegDate(HKEY_LOCAL_MACHINE, key, kLastRefreshDate, year, month, day);
}

// Despite its name, this writes FirstCheckPointRefreshDate, the value kRefreshDayFirstCheckPoint
// reads.
HRESULT SetRegRefreshDay(const wchar_t* lpstrOwnID, int year, int month, int day) {
    if (lpstrOwnID == nullptr) {
        PL_LOG_NULL(L"SetRegRefreshDay", L"lpstrOwnID");
        return E_POINTER;
    }
    wchar_t key[kComposedKeyUnits];
    if (!ComposeKey(key, kBatteryInfoFormat, lpstrOwnID)) return E_FAIL;
    return WriteRegDate(HKEY_LOCAL_MACHINE, key, kFirstCheckPointRefreshDate, year, month, day);
}

// Removes only the first check-point date; LastRefreshDate stays.
HRESULT DelRegRefreshDay(const wchar_t* lpstrOwnID) {
    if (lpstrOwnID == nullptr) {
        PL_LOG_NULL(L"DelRegRefreshDay", L"lpstrOwnID");
        return E_POINTER;
    }
    wchar_t key[kComposedKeyUnits];
    if (!ComposeKey(key, kBatteryInfoFormat, lpstrOwnID)) return E_FAIL;
    return DeleteRegValue(HKEY_LOCAL_MACHINE, key, kFirstCheckPointRefreshDate);
}

DWORD GetRegRefreshMaxTime(const wchar_t* lpstrBattName) {
    // A missing or negative value gives 4 hours; a null name gives kNullNameResult.
    return ReadMaxTimeValue(L"GetRegRefreshMaxTime", L"lpstrBattName", lpstrBattName, kMaxTime, 4);
}
DWORD GetRegRefreshChargeTime(const wchar_t* lpstrBattName) {
    // A missing or negative value gives kUnknownTime, which callers must treat as "no estimate".
    return ReadMaxTimeValue(L"GetRegRefreshChargeTime", L"lpstrBattName", lpstrBattName, kChargeTime, kUnknownTime);
}
DWORD GetRegRefreshDischargeTime(const wchar_t* lpszBattName) {
    return ReadMaxTimeValue(L"GetRegRefreshDischargeTime", L"lpszBattName", lpszBattName, kDischargeTime, kUnknownTime);
}

}  // namespace pl
