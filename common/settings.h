#pragma once
// The settings store: every value the programs keep in the registry, with its compiled-in
// default. Each accessor opens its key, makes one call and closes it again; no handle is kept.
//
// Readers never log a read failure: a missing key is normal on a fresh profile and yields the
// default. Writers make sure the key exists (CReg::Create) and return S_OK or E_FAIL for the
// caller to log in its own words. Strings are stored without a terminating null.
#include <windows.h>

namespace pl {

// Key paths (relative to HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER as each value says).
inline constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\";
inline constexpr wchar_t kRefreshKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
inline constexpr wchar_t kJudgeKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\Judge";

// Reader buffer sizes in bytes. A stored string must leave room for its terminator in them.
inline constexpr DWORD kDateBufferBytes = 260;
inline constexpr DWORD kDateTimeBufferBytes = 256;
inline constexpr DWORD kPowerSchemeNameBytes = 64;
inline constexpr DWORD kPowerSchemeDescBytes = 256;
inline constexpr DWORD kJudgeValueMaxBytes = 255;

class CReg {
public:
    // Makes sure root\subkey exists: S_OK, E_FAIL, or E_POINTER for a null subkey.
    static HRESULT Create(HKEY root, const wchar_t* lpSubkey);
};

// Generic forms the named accessors are built from.
DWORD ReadRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD defaultValue);
[[nodiscard]] HRESULT ReadRegDwordValue(HKEY root, const wchar_t* key, const wchar_t* name,
                                        DWORD* value);  // S_OK / E_FAIL
HRESULT WriteRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value);
HRESULT DeleteRegValue(HKEY root, const wchar_t* key, const wchar_t* name);
// REG_SZ into a zeroed buffer of `bufferBytes`; E_FAIL when missing, of another type, of an odd
// length, or without room for the terminator (longer than the buffer included).
[[nodiscard]] HRESULT ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name, wchar_t* buffer,
                                    DWORD bufferBytes);
HRESULT WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* text);
// "%04d/%02d/%02d" and "%04d/%02d/%02d %02d:%02d" values. A value counts as absent unless it is
// exactly that many numeric fields (leading zeros optional) naming a real date and time.
[[nodiscard]] HRESULT ReadRegDate(HKEY root, const wchar_t* key, const wchar_t* name, int* year, int* month, int* day);
HRESULT WriteRegDate(HKEY root, const wchar_t* key, const wchar_t* name, int year, int month, int day);
// Fills year, month, day, hour and minute; every other field is zero.
[[nodiscard]] HRESULT ReadRegDateTime(HKEY root, const wchar_t* key, const wchar_t* name, SYSTEMTIME* time);
HRESULT WriteRegDateTime(HKEY root, const wchar_t* key, const wchar_t* name, const SYSTEMTIME* time);

// Machine root, product key.
DWORD GetRegCommercial();       // 1 only when the stored value is exactly 1, else 0
DWORD GetRegLimited();          // 0
DWORD GetRegBatteryLifeRate();  // percent, 90
DWORD GetRegQuickAnalyze();     // 0
HRESULT SetRegLimited(DWORD value);

// Machine root, Refresh key: tunables (defaults in the catalogue).
DWORD GetRegADCHDelay();           // ms, 100
DWORD GetRegStateCheckInterval();  // ms, 1000
DWORD GetRegStateCheckRetry();     // 10
// A cool-down or charge level beyond these has no meaning but a phase that never ends; the engine
// cuts stored values to them (and logs it), and the duration estimate counts with the same values.
inline constexpr DWORD kMaxCoolDownMinutes = 24 * 60;
inline constexpr DWORD kMaxChargePercent = 100;
DWORD GetRegRefreshCoolDownTime();       // minutes, 30
DWORD GetRegRefreshCoolDownLimit();      // minutes, 60
DWORD GetRegRefreshCoolDownTemp();       // 0.1 K, 3131
DWORD GetRegBatteryChargeComplete();     // percent, 99
DWORD GetRegBatteryChargeCompleteMax();  // percent, 100
DWORD GetRegRefreshLimit();              // percent, 101
DWORD GetRegSleepDelay();                // minutes, 3
DWORD GetRegPCSleep();                   // seconds, 30
DWORD GetRegLogSwitch();                 // "Log", 0
// Interval months by kind: 2 RefreshIntervalFirst (12), 3 RefreshIntervalSecond (6), else RefreshInterval (3).
inline constexpr int kIntervalFirst = 2;
inline constexpr int kIntervalSecond = 3;
DWORD GetRegRefreshInterval(int kind);
// Power settings of the refresh plan while charging, in seconds.
DWORD GetRegChargeACMonitor();     // 1200
DWORD GetRegChargeDcMonitor();     // 300
DWORD GetRegChargeAcSuspend();     // 0
DWORD GetRegChargeDcSuspend();     // 0
DWORD GetRegChargeAcHddspin();     // 1200
DWORD GetRegChargeDcHdddspin();    // 600
DWORD GetRegChargeAcHibernate();   // 0
DWORD GetRegChargeDcHiberanate();  // 0

// RefreshResevation: the reserved start (date-time value).
[[nodiscard]] HRESULT GetRegRefreshResevation(SYSTEMTIME* time);
HRESULT SetRegRefreshResevation(const SYSTEMTIME* time);
HRESULT DelRegRefreshResevation();

// UserPowerPlan: exactly 16 bytes of REG_BINARY; any other length counts as missing.
[[nodiscard]] HRESULT GetRegUserPowerPlan(GUID* lpGuid);
HRESULT SetRegUserPowerPlan(const GUID* lpGuid);  // E_POINTER for a null GUID
HRESULT DelRegUserPowerPlan();

// The record a running refresh keeps so that a crashed engine's battery can be put back:
// RefreshBattery (REG_SZ, the battery identity) and RefreshChargeMode (REG_DWORD, the charge-mode
// word read at start). A value of another type or size, or an empty identity, counts as missing.
inline constexpr DWORD kRefreshBatteryBytes = 260 * sizeof(wchar_t);
[[nodiscard]] HRESULT GetRegRefreshBattery(wchar_t* id, DWORD bufferBytes);
HRESULT SetRegRefreshBattery(const wchar_t* id);  // E_POINTER / E_INVALIDARG for a null or empty id
[[nodiscard]] HRESULT GetRegRefreshChargeMode(DWORD* mode);
HRESULT SetRegRefreshChargeMode(DWORD mode);
HRESULT DelRegRefreshRecord();  // both values; S_OK once neither is there

// Machine root, Judge key: the deciphered numbers, or their defaults.
DWORD GetRegJudgeWarrantee();  // years, 3
DWORD GetRegJudgeLife();       // percent, 50

// User root, Refresh key.
DWORD GetRegWaitPowerSchemeTime();         // ms, 100
DWORD GetRegPowerSchemeTryCount();         // 10
DWORD GetRegWaitWatchBatteryStatusTime();  // ms, 60000
// XP scheme indexes: S_OK, or E_FAIL with (DWORD)-1 when missing.
[[nodiscard]] HRESULT GetRegUserPowerSetting(DWORD* index);
HRESULT SetRegUserPowerSetting(DWORD index);
HRESULT DelRegUserPowerSetting();
[[nodiscard]] HRESULT GetRegRefreshPowerSetting(DWORD* index);
HRESULT SetRegRefreshPowerSetting(DWORD index);
// Scheme name (default "バッテリ・リフレッシュ") and description (default empty). `cch` must hold
// the reader's buffer (kPowerSchemeNameBytes / kPowerSchemeDescBytes) or E_INVALIDARG is
// returned; otherwise S_OK with the stored text or S_FALSE with the default.
HRESULT GetRegRefreshPowerSchemeName(wchar_t* name, size_t cch);
HRESULT GetRegRefreshPowerSchemeDesc(wchar_t* desc, size_t cch);
// Brightness levels saved during a refresh: S_OK or E_FAIL when missing.
[[nodiscard]] HRESULT GetRegStoredBrightnessAC(DWORD* level);
[[nodiscard]] HRESULT GetRegStoredBrightnessDC(DWORD* level);
HRESULT SetRegStoredBrightnessAC(DWORD level);
HRESULT SetRegStoredBrightnessDC(DWORD level);
HRESULT DelRegStoredBrightness();  // both values; E_FAIL if either could not be deleted

// User root, product key.
[[nodiscard]] HRESULT GetRegLastRefreshStatus(DWORD* status);  // E_FAIL when missing
HRESULT SetRegLastRefreshStatus(DWORD status);
HRESULT DelRegLastRefreshStatus();
HRESULT SetRegLastRefreshUser(const wchar_t* user);
// Writes LastRefreshUser (this process's user) and LastRefreshStatus; a failure is an error-log
// entry with the calling program's texts (its string ids), and the outcome a refresh-log line.
void SetLastRefreshStatus(DWORD status, UINT failureText, UINT captionText);
DWORD GetRegReadMeCheck();  // 1 only when the stored value is exactly 1, else 0
HRESULT SetRegReadMeCheck(DWORD value);
[[nodiscard]] HRESULT GetRegBalloon(SYSTEMTIME* time);
HRESULT SetRegBalloon(const SYSTEMTIME* time);
[[nodiscard]] HRESULT GetRegChargeModeRefBalloon(SYSTEMTIME* time);
HRESULT SetRegChargeModeRefBalloon(const SYSTEMTIME* time);
[[nodiscard]] HRESULT GetRegLastBatteryStatusCheck(SYSTEMTIME* time);
HRESULT SetRegLastBatteryStatusCheckTime(const SYSTEMTIME* time);
// Hide flags by kind: 2 HideWarningDeterioration, 3 HideWarningCaution (default 0). Any other
// kind is E_FAIL, and the reader then reports 0.
inline constexpr int kHideWarningDeterioration = 2;
inline constexpr int kHideWarningCaution = 3;
HRESULT GetRegHideWarningDialog(int kind, DWORD* hide);
HRESULT SetRegHideWarningDialog(int kind, DWORD hide);
DWORD GetRegRoutineCheckInterval();  // ms, 60000
// Minimum days between routine checks: S_OK with the value, or E_FAIL with 1 when missing.
HRESULT GetRegRoutineCheckIntervalDays(DWORD* days);

// Per-battery refresh dates (machine root, BatteryInfo\<identity>).
inline constexpr int kRefreshDayFirstCheckPoint = 2;  // FirstCheckPointRefreshDate
inline constexpr int kRefreshDayLast = 4;             // LastRefreshDate
[[nodiscard]] HRESULT GetRegRefreshDay(const wchar_t* lpstrOwnID, int* year, int* month, int* day, int kind);
HRESULT SetRegLastRefreshDay(const wchar_t* lpstrOwnID, int year, int month, int day);
HRESULT SetRegRefreshDay(const wchar_t* lpstrOwnID, int year, int month, int day);  // first check point
HRESULT DelRegRefreshDay(const wchar_t* lpstrOwnID);

// Per-battery-model estimates (machine root, RefreshMaxTime\<name>); 87 for a null name. A
// negative stored value reads as the default.
DWORD GetRegRefreshMaxTime(const wchar_t* lpstrBattName);       // hours, 4
DWORD GetRegRefreshChargeTime(const wchar_t* lpstrBattName);    // (DWORD)-1 when unknown
DWORD GetRegRefreshDischargeTime(const wchar_t* lpszBattName);  // (DWORD)-1 when unknown

// Enciphered Judge values: the deciphered 4-byte number, or the default.
DWORD ReadJudgeValue(const wchar_t* name, DWORD defaultValue);

}  // namespace pl
