#pragma once
// CUser32Wrapper: the user32 functions that older systems lack, bound at run time. In the
// simulated machine the power-setting notifications lead to the seam (Wine never delivers them).
#include <windows.h>

#include "common/unique_handle.h"

namespace pl {

class CUser32Wrapper {
public:
    // Binds only on the power-plan path (not IsWindowsXP); a failure is logged.
    CUser32Wrapper();
    ~CUser32Wrapper();
    CUser32Wrapper(const CUser32Wrapper&) = delete;
    CUser32Wrapper& operator=(const CUser32Wrapper&) = delete;

    // 0, the error of CombineSystemPath / LoadLibraryW, or 120 when a function is missing.
    [[nodiscard]] DWORD Initialize();
    [[nodiscard]] DWORD Uninitialize();
    [[nodiscard]] bool IsBound() const noexcept { return pShutdownBlockReasonCreate_ != nullptr; }

    // Same arguments and results as user32; 0 (FALSE / null handle) when unbound.
    BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) const;
    BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) const;
    BOOL ShutdownBlockReasonDestroy(HWND window) const;
    BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) const;
    HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting,
                                                  DWORD flags) const;

private:
    void Unbind() noexcept;

    unique_hmodule module_;
    BOOL(WINAPI* pChangeWindowMessageFilter_)(UINT, DWORD) = nullptr;
    BOOL(WINAPI* pShutdownBlockReasonCreate_)(HWND, LPCWSTR) = nullptr;
    BOOL(WINAPI* pShutdownBlockReasonDestroy_)(HWND) = nullptr;
    BOOL(WINAPI* pUnregisterPowerSettingNotification_)(HPOWERNOTIFY) = nullptr;
    HPOWERNOTIFY(WINAPI* pRegisterPowerSettingNotification_)(HANDLE, LPCGUID, DWORD) = nullptr;
};

// One-call helpers: each builds a wrapper, makes its call and lets the module go again.
namespace user32 {
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason);  // reason cut to 256 characters
BOOL ShutdownBlockReasonDestroy(HWND window);
// flags: DEVICE_NOTIFY_WINDOW_HANDLE for the engine window.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
}  // namespace user32

}  // namespace pl
