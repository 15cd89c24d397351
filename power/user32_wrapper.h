#pragma once
// CUser32Wrapper: the user32 functions that older systems lack, through the seam (which binds them
// at run time). In the simulated machine the power-setting notifications come from plSim (Wine never
// delivers them).
#include <windows.h>

namespace pl {

class CUser32Wrapper {
public:
    // Binds only on the power-plan path (not IsWindowsXP); a failure is logged.
    CUser32Wrapper();
    ~CUser32Wrapper();
    CUser32Wrapper(const CUser32Wrapper&) = delete;
    CUser32Wrapper& operator=(const CUser32Wrapper&) = delete;

    // 0, or 120 (ERROR_CALL_NOT_IMPLEMENTED) when the system lacks one of the functions.
    [[nodiscard]] DWORD Initialize();
    [[nodiscard]] DWORD Uninitialize();
    [[nodiscard]] bool IsBound() const noexcept { return bound_; }

    // Same arguments and results as user32; 0 (FALSE / null handle) when unbound.
    BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) const;
    BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) const;
    BOOL ShutdownBlockReasonDestroy(HWND window) const;
    BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) const;
    [[nodiscard]] HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) const;

private:
    bool bound_ = false;
};

// One-call helpers: each builds a wrapper and makes its call.
namespace user32 {
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason);  // reason cut to 256 characters
BOOL ShutdownBlockReasonDestroy(HWND window);
// flags: DEVICE_NOTIFY_WINDOW_HANDLE for the engine window.
[[nodiscard]] HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
}  // namespace user32

}  // namespace pl
