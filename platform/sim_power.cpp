// Simulated power plans, legacy schemes, sleep and keep-awake requests.
#include "platform/backends.h"
#include "platform/sim_client.h"

namespace pl::platform::sim {
namespace {
BOOLEAN NotYet() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
}  // namespace

DWORD PowerImportPowerScheme(HKEY, LPCWSTR, GUID**) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerEnumerate(HKEY, const GUID*, const GUID*, POWER_DATA_ACCESSOR, ULONG, UCHAR*, DWORD*) {
    return ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD PowerWriteDescription(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD) {
    return ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD PowerDeleteScheme(HKEY, const GUID*) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerDuplicateScheme(HKEY, const GUID*, GUID**) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerGetActiveScheme(HKEY, GUID**) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerSetActiveScheme(HKEY, const GUID*) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerReadFriendlyName(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD*) {
    return ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD PowerWriteFriendlyName(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD) {
    return ERROR_CALL_NOT_IMPLEMENTED;
}
DWORD PowerReadACValueIndex(HKEY, const GUID*, const GUID*, const GUID*, LPDWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerReadDCValueIndex(HKEY, const GUID*, const GUID*, const GUID*, LPDWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerWriteACValueIndex(HKEY, const GUID*, const GUID*, const GUID*, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD PowerWriteDCValueIndex(HKEY, const GUID*, const GUID*, const GUID*, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
BOOLEAN GetActivePwrScheme(PUINT) { return NotYet(); }
BOOLEAN SetActivePwrScheme(UINT, PGLOBAL_POWER_POLICY, PPOWER_POLICY) { return NotYet(); }
BOOLEAN EnumPwrSchemes(PWRSCHEMESENUMPROC, LPARAM) { return NotYet(); }
BOOLEAN WritePwrScheme(PUINT, LPCWSTR, LPCWSTR, PPOWER_POLICY) { return NotYet(); }
BOOLEAN DeletePwrScheme(UINT) { return NotYet(); }
BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY, PPOWER_POLICY) { return NotYet(); }
BOOLEAN SetSuspendState(BOOLEAN, BOOLEAN, BOOLEAN) { return NotYet(); }
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) { return ::SetThreadExecutionState(flags); }

}  // namespace pl::platform::sim
