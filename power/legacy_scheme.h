#pragma once
// The legacy power-scheme path (IsWindowsXP): a refresh scheme of our own, created from the
// current policy with the Charge* timeouts, is active while a refresh runs. The user's scheme
// index is parked in HKCU ...\Refresh "UserPowerSetting". Shared by the engine and the monitor;
// errors go to the error log with the caller's texts.
// Callers check GetRegLimited() == 0 before apply / restore.
#include <windows.h>

#include <vector>

// powrprof.h has no include guard: take it from the seam header, as every other file does.
#include "platform/platform.h"
#include "power/power_texts.h"

namespace pl {

inline constexpr wchar_t kPowerCfgKey[] = L"Control Panel\\PowerCfg";
inline constexpr DWORD kNoScheme = static_cast<DWORD>(-1);

// One legacy scheme.
class CPowerSchemeXP {
public:
    wchar_t name[256]{};
    wchar_t description[256]{};  // not filled by CPowerSchemeArrayXP
    UINT index = 0;
};

class CPowerSchemeArrayXP {
public:
    // Refills the list, however long, from EnumPwrSchemes: TRUE, or FALSE with GetLastError.
    [[nodiscard]] BOOL Refill();
    [[nodiscard]] const CPowerSchemeXP* FindByIndex(UINT index) const;
    [[nodiscard]] const CPowerSchemeXP* FindByName(const wchar_t* name) const;  // first 256, exact
    [[nodiscard]] size_t Count() const noexcept { return schemes_.size(); }

private:
    static BOOLEAN CALLBACK Collect(UINT index, DWORD nameSize, LPWSTR name, DWORD descSize, LPWSTR description,
                                    PPOWER_POLICY policy, LPARAM context);
    std::vector<CPowerSchemeXP> schemes_;
};

// Refresh start: creates the refresh scheme when missing, activates it and parks the user's
// scheme index. 0, or the code logged with texts.scheme / texts.schemeRecord.
[[nodiscard]] DWORD ApplyRefreshPowerScheme(const PowerErrorTexts& texts);
// Finishing work: activates the parked scheme, deletes UserPowerSetting and the refresh scheme.
[[nodiscard]] DWORD RestoreUserPowerScheme(const PowerErrorTexts& texts);
// Activates the refresh scheme again: 0, or the activation result (logged with texts.powerPlan).
[[nodiscard]] DWORD ActivateRefreshPowerScheme(const PowerErrorTexts& texts);
// True when the refresh scheme (index and name) is the active one.
[[nodiscard]] bool IsRefreshPowerSchemeActive();

}  // namespace pl
