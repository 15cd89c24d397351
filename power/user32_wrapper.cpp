/*
 * Forwards five user32 calls through the platform seam, using the same all-or-nothing binding as
 * the PowrProf wrapper. The pl::user32 helpers each build a temporary CUser32Wrapper, so the
 * availability check, and any failure log, runs again on every helper call. Unbound calls return
 * FALSE or a null handle.
 */
#include "power/user32_wrapper.h"

#include <strsafe.h>

#include "common/log.h"
#include "common/system.h"
#include "platform/platform.h"

namespace pl {
namespace {

constexpr const char* kFunctions[] = {
    "ChangeWindowMessageFilter",          "ShutdownBlockReasonCreate",        "ShutdownBlockReasonDestroy",
    "UnregisterPowerSettingNotification", "RegisterPowerSettingNotification",
};

}  // namespace

CUser32Wrapper::CUser32Wrapper() {
    // On XP the check is skipped and bound_ stays false, so every call returns FALSE or null
    // without touching the seam.
    if (IsWindowsXP()) return;
    const DWORD rc = Initialize();
    if (rc != 0) PL_LOG(L"CUser32Wrapper::CUser32Wrapper", L"Fail to Initialize(): %08x.\n", rc);
}

CUser32Wrapper::~CUser32Wrapper() {
    const DWORD rc = Uninitialize();
    if (rc != 0) PL_LOG(L"CUser32Wrapper::~CUser32Wrapper", L"Fail to Uninitialize(): %08x.\n", rc);
}

DWORD CUser32Wrapper::Initialize() {
    bound_ = false;
    for (const char* name : kFunctions) {
        // One missing name of the five unbinds all of them. For example, a system without
        // ChangeWindowMessageFilter also gets a null handle from RegisterPowerSettingNotification.
        if (!platform::IsFunctionAvailable(name)) {
            PL_LOG(L"CUser32Wrapper::Initialize", L"Fail to Initialize necessary functions of user32.dll: %08x.\n",
                   ERROR_CALL_NOT_IMPLEMENTED);
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }
    bound_ = true;
    return 0;
}

DWORD CUser32Wrapper::Uninitialize() {
    bound_ = false;
    return 0;
}

BOOL CUser32Wrapper::ChangeWindowMessageFilter(UINT message, DWORD flag) const {
    return bound_ ? platform::ChangeWindowMessageFilter(message, flag) : FALSE;
}

BOOL CUser32Wrapper::ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) const {
    return bound_ ? platform::ShutdownBlockReasonCreate(window, reason) : FALSE;
}

BOOL CUser32Wrapper::ShutdownBlockReasonDestroy(HWND window) const {
    return bound_ ? platform::ShutdownBlockReasonDestroy(window) : FALSE;
}

BOOL CUser32Wrapper::UnregisterPowerSettingNotification(HPOWERNOTIFY handle) const {
    return bound_ ? platform::UnregisterPowerSettingNotification(handle) : FALSE;
}

HPOWERNOTIFY CUser32Wrapper::RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) const {
    // A null handle is also what a failed real registration gives, so callers cannot tell the two
    // cases apart from the result.
    return bound_ ? platform::RegisterPowerSettingNotification(recipient, setting, flags) : nullptr;
}

namespace user32 {

BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) {
    // A null reason is logged and refused before any wrapper is built.
    if (!reason) {
        PL_LOG_NULL(L"ShutdownBlockReasonCreate", L"reason");
        return FALSE;
    }
    // 257 slots hold 256 characters plus the terminator. A 300-character reason arrives cut to its
    // first 256 and always terminated.
    wchar_t text[257] = {};
    StringCchCopyNW(text, 257, reason, 256);
    return CUser32Wrapper().ShutdownBlockReasonCreate(window, text);
}

BOOL ShutdownBlockReasonDestroy(HWND window) { return CUser32Wrapper().ShutdownBlockReasonDestroy(window); }

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) {
    return CUser32Wrapper().RegisterPowerSettingNotification(recipient, setting, flags);
}

// The handle goes to a fresh wrapper, not the one that registered it. This works because the
// wrapper keeps no per-registration state.
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    return CUser32Wrapper().UnregisterPowerSettingNotification(handle);
}

}  // namespace user32

}  // namespace pl
