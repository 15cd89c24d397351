#pragma once
// The legacy power-scheme path (IsWindowsXP): a refresh scheme of our own, created from the
// current policy with the Charge* timeouts, is active while a refresh runs. The user's scheme
// index is parked in HKCU ...\Refresh "UserPowerSetting". A registry watch on
// HKCU\Control Panel\PowerCfg notices when someone else switches schemes.
// Callers check GetRegLimited() == 0 before apply / restore / the watch thread.
#include <windows.h>
// powrprof.h has no include guard: take it from the seam header, as every other file does.
#include "platform/platform.h"

namespace pl {

// Sent (SendMessageW) by PowerSchemeNotifyThread to the engine window when the refresh scheme
// is no longer active.
inline constexpr UINT WM_USER_POWERCFGCHANGE = 0x8701;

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
    // Refills the list from EnumPwrSchemes: TRUE, or FALSE with GetLastError.
    BOOL Refill();
    [[nodiscard]] const CPowerSchemeXP* FindByIndex(UINT index) const;
    [[nodiscard]] const CPowerSchemeXP* FindByName(const wchar_t* name) const;  // first 256, exact
    [[nodiscard]] size_t Count() const noexcept { return count_; }

private:
    static BOOLEAN CALLBACK Collect(UINT index, DWORD nameSize, LPWSTR name, DWORD descSize,
                                    LPWSTR description, PPOWER_POLICY policy, LPARAM context);
    static constexpr size_t kMaxSchemes = 64;
    CPowerSchemeXP schemes_[kMaxSchemes];
    size_t count_ = 0;
};

// Refresh start: creates the refresh scheme when missing, activates it and parks the user's
// scheme index. 0, or the code logged with entry 104 / 105.
DWORD ApplyRefreshPowerScheme();
// Finishing work: activates the parked scheme, deletes UserPowerSetting and the refresh scheme.
DWORD RestoreUserPowerScheme();
// The main window's WM_USER_POWERPLANCHANGED answer on the legacy path: the refresh brightness
// and the refresh scheme again (not gated by Limited). 0, or the activation result (entry 110).
DWORD ReapplyRefreshPowerScheme();
// True when the refresh scheme (index and name) is the active one.
[[nodiscard]] bool IsRefreshPowerSchemeActive();

// Starts the watch on HKCU\Control Panel\PowerCfg for `window`. false (entry 124) when the
// thread cannot be created; the refresh start then closes the window.
[[nodiscard]] bool StartPowerSchemeNotifyThread(HWND window);
// Stops the watch and waits for the thread (at most 11 x 500 ms). Harmless when not started.
void EndPowerSchemeNotifyThread();
// The watch thread; lpData is the engine window.
DWORD WINAPI PowerSchemeNotifyThread(LPVOID lpData);

}  // namespace pl
