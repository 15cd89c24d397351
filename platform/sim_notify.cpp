// Simulated power notifications.
#include "platform/backends.h"
#include "platform/sim_client.h"

namespace pl::platform::sim {

void EnsureEvents() {}

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE, LPCGUID, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // namespace pl::platform::sim
