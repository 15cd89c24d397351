#pragma once
// Owners of the handles the seam hands out: they go back to the seam, never to CloseHandle.
#include "base/owners.h"
#include "platform/platform.h"

namespace pl {

namespace owners_detail {
inline void CloseSeamDevice(HANDLE h) noexcept { platform::CloseDevice(h); }
inline void DestroyDeviceInfoList(HDEVINFO h) noexcept { platform::SetupDiDestroyDeviceInfoList(h); }
inline void UnregisterPowerNotification(HPOWERNOTIFY h) noexcept { platform::UnregisterPowerSettingNotification(h); }
// Null and INVALID_HANDLE_VALUE both mean "no handle" for these.
template <typename T, auto Close>
struct seam_handle_traits {
    static T empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool is_valid(T h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(T h) noexcept { Close(h); }
};
}  // namespace owners_detail

// Battery interfaces and \\.\LCD from platform::CreateDeviceW.
using unique_device =
    unique_resource<HANDLE, owners_detail::seam_handle_traits<HANDLE, owners_detail::CloseSeamDevice>>;
using unique_devinfo =
    unique_resource<HDEVINFO, owners_detail::seam_handle_traits<HDEVINFO, owners_detail::DestroyDeviceInfoList>>;
using unique_power_notify =
    unique_resource<HPOWERNOTIFY, owner_traits<HPOWERNOTIFY, owners_detail::UnregisterPowerNotification>>;

}  // namespace pl
