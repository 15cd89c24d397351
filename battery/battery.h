#pragma once
// CBattery: one battery of the notebook, reached through its device path. Every request opens
// the device, sends one I/O control request and closes it again; no handle is kept, so the
// programs address the same battery independently. A request that fails leaves the record as
// it was.
#include <windows.h>

#include <vector>

#include "battery/battery_model.h"
#include "battery/battery_records.h"

namespace pl {

class CBattery {
public:
    // The record. Held by value; the battery list holds copies.
    wchar_t devicePath[MAX_PATH];         // device interface path
    wchar_t OwnID[kOwnIDUnits];           // identity; empty when BBIF failed at construction
    wchar_t BattName[kBattNameUnits];     // model name
    BBIFRecord BBIF;                      // last BBIF answer; zero when it failed
    LONG refreshStatus;                   // how plMain last saw a refresh end; 0 after construction
    wchar_t szChemistry[kBattNameUnits];  // chemistry code; empty when the query failed
    DWORD chargeModeSupported;            // 1 when RBCL answered at construction

    // An all-empty record (no battery).
    CBattery() noexcept;
    // Reads identity, charge-mode support and chemistry from the battery at `path`.
    explicit CBattery(const wchar_t* path);
    CBattery(const CBattery& other) noexcept;
    CBattery& operator=(const CBattery& other) noexcept;

    // --- The battery list.
    // Appends every present battery to `list`: S_OK, or E_FAIL (the system battery state cannot
    // be read: list untouched; enumeration failed: the batteries found so far stay).
    [[nodiscard]] static HRESULT EnumBattery(std::vector<CBattery>& list);
    // Copy of the first entry whose devicePath equals `path` exactly; an empty record otherwise.
    [[nodiscard]] static CBattery FindBattery(const std::vector<CBattery>& list, const wchar_t* path);

    // --- Firmware methods.
    [[nodiscard]] HRESULT AslMethodBBIF(BBIFRecord* lpBBIF) const;
    // Re-reads this record's BBIF.
    [[nodiscard]] HRESULT RefreshBBIF();
    // Battery temperature in 0.1 K; 0 when it cannot be read.
    [[nodiscard]] DWORD AslMethodBBST() const;
    [[nodiscard]] HRESULT AslMethodPSTS(DWORD* lpdwPwrState) const;
    [[nodiscard]] HRESULT AslMethodADPC(DWORD dwRefresh) const;
    [[nodiscard]] HRESULT AslMethodCHGC(DWORD dwInhibit) const;
    [[nodiscard]] HRESULT AslMethodWBSD(DWORD dwDate) const;
    [[nodiscard]] HRESULT AslMethodRBCL(DWORD* lpdwFull) const;
    [[nodiscard]] HRESULT GetChargeMode(DWORD* lpdwFull) const { return AslMethodRBCL(lpdwFull); }
    [[nodiscard]] HRESULT SetChargeMode(DWORD dwMode) const;

    // --- Battery-class requests.
    // Four-character chemistry code into szChemistry (kBattNameUnits units).
    [[nodiscard]] HRESULT GetBatteryChemistry(wchar_t* szChemistry) const;
    // Remaining capacity 0..100 of the full-charged capacity; 255 when it cannot be had.
    [[nodiscard]] DWORD GetCapacityPercent() const;

    // --- Refresh mode (the firmware's discharge on AC), with the ADCHDelay pause after each step.
    [[nodiscard]] HRESULT EnterRefreshMode() const;
    // On failure *pnFailedStep (optional) is 2 when ADPC failed, 1 when CHGC failed.
    [[nodiscard]] HRESULT LeaveRefreshMode(int* pnFailedStep) const;

    // --- Battery model.
    [[nodiscard]] int IsBatteryProtectSupported() const;
    // Sets (TRUE) or clears the charge-disable flag of the start date: S_OK, 1 when the battery
    // has no protect functions, or the failing step's code.
    [[nodiscard]] HRESULT SetFlagDisableBatteryCharge(BOOL bDisable);
    [[nodiscard]] int GetFlagDisableBatteryCharge() const;
    [[nodiscard]] HRESULT SetStartDay(int year, int month, int day, int flag) const;
    [[nodiscard]] DWORD BatteryLifeRate() const;
    [[nodiscard]] HRESULT GetEstimateRefreshTimes(DWORD* lpdwMax, DWORD* lpdwFullCharged) const;
    // The battery's start-of-use date; when the battery has none, today is written to it.
    [[nodiscard]] HRESULT GetStartDay(SYSTEMTIME* start) const;
    [[nodiscard]] HRESULT GetFirstCheckPointRefreshDay(int* year, int* month, int* day) const;
    [[nodiscard]] HRESULT SetFirstCheckPointRefreshDay(int year, int month, int day) const;
    // *pbDisabled := charge-disable flag; *endDay := start date + warranty years. S_OK, S_FALSE
    // when the battery has no usable start date (year 1980), E_FAIL, E_POINTER.
    [[nodiscard]] HRESULT GetWarrantyEndDay(SYSTEMTIME* endDay, BOOL* pbDisabled) const;

    // True when this record names a battery (it has a device path).
    [[nodiscard]] bool HasDevice() const noexcept { return devicePath[0] != L'\0'; }

private:
    void Clear() noexcept;
    // The identity for the registry accessors: null when empty, so they refuse it.
    [[nodiscard]] const wchar_t* OwnIDOrNull() const noexcept { return OwnID[0] != L'\0' ? OwnID : nullptr; }
};

// The detailed-status-log flag, read from "Log" once at engine start-up.
void SetDetailedStatusLog(DWORD flag) noexcept;
[[nodiscard]] DWORD GetDetailedStatusLog() noexcept;

// Writes the power status and the firmware refresh bits (PSTS) under the caller's function name
// and line while the detailed-status-log flag is set. TRUE on success or when the flag is clear.
BOOL LogRefreshStatus(const CBattery* pBattery, const wchar_t* lpszFuncName, int nLine);

}  // namespace pl
