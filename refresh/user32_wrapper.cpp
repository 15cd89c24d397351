/*
 * Loads user32.dll at run time and resolves five functions into pointers; each forwarder calls its
 * pointer, or returns FALSE or null when it is unbound. The constructor binds only off XP, and the
 * destructor clears the pointers before freeing the module. In the simulated platform the two
 * power-notification pointers lead to the platform functions instead of user32. The user32 helpers
 * build a temporary wrapper per call, so each call loads and frees the library again.
 */
#include "refresh/user32_wrapper.h"

#include <strsafe.h>

#include "common/log.h"
#include "common/system.h"
#include "platform/platform.h"
#include "refresh/power_plan_internal.h"

namespace pl {

using power_detail::BindProc;

CUser32Wrapper::CUser32Wrapper() {
    // On XP nothing is bound, so every forwarder returns FALSE or null and IsBound is false.
    if (IsWindowsXP()) return;
    const DWORD rc = Initialize();
    if (rc != 0) PL_LOG(L"CUser32Wrapper::CUser32Wrapper", L"Fail to Initialize(): %08x.\n", rc);
}

CUser32Wrapper::~CUser32Wrapper() {
    const DWORD rc = Uninitialize();
    if (rc != 0) PL_LOG(L"CUser32Wrapper::~CUser32Wrapper", L"Fail to Uninitialize(): %08x.\n", rc);
}

DWORD CUser32Wrapper::Initialize() {
    unique_hmodule module;
    const DWORD loaded = power_detail::LoadSystemLibrary(L"user32.dll", L"CUser32Wrapper::Initialize", &module);
    if (loaded != 0) return loaded;
    const HMODULE m = module.get();
    // Bitwise & instead of && makes every lookup run even after one fails; bound stays true only
    // when all of them succeed.
    bool bound = BindProc(m, "ChangeWindowMessageFilter", pChangeWindowMessageFilter_) &
                 BindProc(m, "ShutdownBlockReasonCreate", pShutdownBlockReasonCreate_) &
                 BindProc(m, "ShutdownBlockReasonDestroy", pShutdownBlockReasonDestroy_);
    if (platform::IsSimulated()) {
        // Wine never delivers power-setting notifications; plSim does.
        pUnregisterPowerSettingNotification_ = &platform::UnregisterPowerSettingNotification;
        pRegisterPowerSettingNotification_ = &platform::RegisterPowerSettingNotification;
    } else {
        bound = BindProc(m, "UnregisterPowerSettingNotification", pUnregisterPowerSettingNotification_) &
                BindProc(m, "RegisterPowerSettingNotification", pRegisterPowerSettingNotification_) &
                bound;
    }
    // If any lookup fails, all pointers are cleared so the forwarders and IsBound agree, and the
    // module stays in the local owner instead of moving into module_.
    if (!bound) {
        PL_LOG(L"CUser32Wrapper::Initialize",
               L"Fail to Initialize necessary functions of user32.dll: %08x.\n",
               ERROR_CALL_NOT_IMPLEMENTED);
        Unbind();
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    module_ = std::move(module);
    return 0;
}

DWORD CUser32Wrapper::Uninitialize() {
    // Pointers are cleared before the module is released, so none of them outlives it.
    Unbind();
    return power_detail::FreeSystemLibrary(&module_);
}

void CUser32Wrapper::Unbind() noexcept {
    pChangeWindowMessageFilter_ = nullptr;
    pShutdownBlockReasonCreate_ = nullptr;
    pShutdownBlockReasonDestroy_ = nullptr;
    pUnregisterPowerSettingNotification_ = nullptr;
    pRegisterPowerSettingNotification_ = nullptr;
}

BOOL CUser32Wrapper::ChangeWindowMessageFilter(UINT message, DWORD flag) const {
    return pChangeWindowMessageFilter_ ? pChangeWindowMessageFilter_(message, flag) : FALSE;
}

BOOL CUser32Wrapper::ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) const {
    return pShutdownBlockReasonCreate_ ? pShutdownBlockReasonCreate_(window, reason) : FALSE;
}

BOOL CUser32Wrapper::ShutdownBlockReasonDestroy(HWND window) const {
    return pShutdownBlockReasonDestroy_ ? pShutdownBlockReasonDestroy_(window) : FALSE;
}

BOOL CUser32Wrapper::UnregisterPowerSettingNotification(HPOWERNOTIFY handle) const {
    return pUnregisterPowerSettingNotification_ ? pUnregisterPowerSettingNotification_(handle) : FALSE;
}

HPOWERNOTIFY CUser32Wrapper::RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting,
                                                              DWORD flags) const {
    return pRegisterPowerSettingNotification_
               ? pRegisterPowerSettingNotification_(recipient, setting, flags)
               : nullptr;
}

namespace user32 {

BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) {
    if (!reason) {
        PL_LOG_NULL(L"ShutdownBlockReasonCreate", L"reason");
        return FALSE;
    }
    // 257 units hold 256 characters plus the terminator; StringCchCopyNW copies at most 256 and
    // always terminates.
    wchar_t text[257] = {};
    StringCchCopyNW(text, 257, reason, 256);
    return CUser32Wrapper().ShutdownBlockReasonCreate(window, text);
}

BOOL ShutdownBlockReasonDestroy(HWND window) {
    return CUser32Wrapper().ShutdownBlockReasonDestroy(window);
}

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) {
    // The returned handle outlives the temporary wrapper; UnregisterPowerSettingNotification
    // builds a fresh wrapper to release it.
    return CUser32Wrapper().RegisterPowerSettingNotification(recipient, setting, flags);
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    return CUser32Wrapper().UnregisterPowerSettingNotification(handle);
}

}  // namespace user32

}  // namespace pl
