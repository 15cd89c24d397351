#pragma once
// The settings store: every value the programs keep in the registry, with its compiled-in
// default. Each accessor opens its key, makes one call and closes it again; no handle is kept.
#include <windows.h>

namespace pl {

// Key paths (relative to HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER as each value says).
inline constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\";
inline constexpr wchar_t kRefreshKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
inline constexpr wchar_t kJudgeKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\Judge";

class CReg {
public:
    // Makes sure root\subkey exists: S_OK, E_FAIL, or E_POINTER for a null subkey.
    static HRESULT Create(HKEY root, const wchar_t* lpSubkey);
};

// Generic forms the named accessors are built from.
DWORD ReadRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD defaultValue);
HRESULT ReadRegDwordValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD* value);  // S_OK / E_FAIL
HRESULT WriteRegDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value);
HRESULT DeleteRegValue(HKEY root, const wchar_t* key, const wchar_t* name);

// Machine root, Refresh key: tunables (defaults in the catalogue).
DWORD GetRegADCHDelay();              // ms, 100
DWORD GetRegStateCheckInterval();     // ms, 1000
DWORD GetRegStateCheckRetry();        // 10
DWORD GetRegRefreshCoolDownTime();    // minutes, 30
DWORD GetRegRefreshCoolDownLimit();   // minutes, 60
DWORD GetRegRefreshCoolDownTemp();    // 0.1 K, 3131
DWORD GetRegBatteryChargeComplete();  // percent, 99
DWORD GetRegBatteryChargeCompleteMax();  // percent, 100
DWORD GetRegRefreshLimit();           // percent, 101
DWORD GetRegSleepDelay();             // minutes, 3
DWORD GetRegLogSwitch();              // "Log", 0
// Interval months by kind: 2 RefreshIntervalFirst (12), 3 RefreshIntervalSecond (6), else RefreshInterval (3).
DWORD GetRegRefreshInterval(int kind);

// Machine root, product key.
DWORD GetRegLimited();          // 0
DWORD GetRegBatteryLifeRate();  // percent, 90

// User root, Refresh key.
DWORD GetRegWaitPowerSchemeTime();   // ms, 100
DWORD GetRegPowerSchemeTryCount();   // 10
DWORD GetRegWaitWatchBatteryStatusTime();  // ms, 60000

// Per-battery refresh dates (machine root, BatteryInfo\<identity>).
inline constexpr int kRefreshDayFirstCheckPoint = 2;  // FirstCheckPointRefreshDate
inline constexpr int kRefreshDayLast = 4;             // LastRefreshDate
HRESULT GetRegRefreshDay(const wchar_t* lpstrOwnID, int* year, int* month, int* day, int kind);
HRESULT SetRegLastRefreshDay(const wchar_t* lpstrOwnID, int year, int month, int day);
HRESULT SetRegRefreshDay(const wchar_t* lpstrOwnID, int year, int month, int day);  // first check point
HRESULT DelRegRefreshDay(const wchar_t* lpstrOwnID);

// Per-battery-model estimates (machine root, RefreshMaxTime\<name>); 87 for a null name.
DWORD GetRegRefreshMaxTime(const wchar_t* lpstrBattName);        // hours, 4
DWORD GetRegRefreshChargeTime(const wchar_t* lpstrBattName);     // (DWORD)-1 when unknown
DWORD GetRegRefreshDischargeTime(const wchar_t* lpszBattName);   // (DWORD)-1 when unknown

// Enciphered Judge values: the deciphered 4-byte number, or the default.
DWORD ReadJudgeValue(const wchar_t* name, DWORD defaultValue);

}  // namespace pl
