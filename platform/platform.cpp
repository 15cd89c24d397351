// Picks the back end of each call: the real machine or plSim.
#include "platform/backends.h"
#include "platform/sim_wire.h"

namespace pl::platform {

// Reads the variable named by wire::kMachineEnv into a 32-character buffer on every call and
// compares it case-insensitively with wire::kMachineSimulated, so an environment change made
// before a call takes effect at that call.
bool IsSimulated() {
    wchar_t value[32];
    DWORD n = GetEnvironmentVariableW(wire::kMachineEnv, value, ARRAYSIZE(value));
    // GetEnvironmentVariableW returns 0 for an absent or empty variable. When the value does not
    // fit, it returns the needed size including the terminator, which is 32 or more; a
    // 40-character value returns 41. Both cases choose the real back end, as does any value other
    // than the simulated one.
    return n > 0 && n < ARRAYSIZE(value) && lstrcmpiW(value, wire::kMachineSimulated) == 0;
}

// Each wrapper is a single return that asks IsSimulated when it is called. A handle from one back
// end is meaningful only to that same back end, so the environment variable must not change while
// handles are open. sim:: and real:: must declare each function with matching parameters for both
// branches to compile.
#define PL_DISPATCH(fn, ...) return IsSimulated() ? sim::fn(__VA_ARGS__) : real::fn(__VA_ARGS__)

// The real back end looks in powrprof.dll and user32.dll only. The simulated one answers true for
// every name except the three window functions, which it asks of the real back end.
bool IsFunctionAvailable(const char* name) { PL_DISPATCH(IsFunctionAvailable, name); }

// A simulated HDEVINFO points to the back end's own snapshot object, not a SetupAPI list, so it
// must be enumerated, detailed and destroyed through these same wrappers.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    PL_DISPATCH(SetupDiGetClassDevsW, classGuid, enumerator, parent, flags);
}
// memberIndex counts from 0, and the end of the list shows as FALSE with ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* interfaceGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
    PL_DISPATCH(SetupDiEnumDeviceInterfaces, set, devInfo, interfaceGuid, memberIndex, interfaceData);
}
// Supports the two-call pattern: a first call with a null detail and size 0 reports the byte count
// through requiredSize and fails with ERROR_INSUFFICIENT_BUFFER, then a second call passes a
// buffer of that size.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA devInfo) {
    PL_DISPATCH(SetupDiGetDeviceInterfaceDetailW, set, interfaceData, detail, detailSize, requiredSize, devInfo);
}
// The simulated back end fails with ERROR_INVALID_HANDLE for a set it does not hold live, so
// destroying the same set twice fails the second time.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) { PL_DISPATCH(SetupDiDestroyDeviceInfoList, set); }
// Returns an NTSTATUS, not a Win32 error, with 0 meaning success. The simulated back end answers
// SystemBatteryState itself and hands every other level to the real call.
LONG CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID in, ULONG inSize, PVOID out, ULONG outSize) {
    PL_DISPATCH(CallNtPowerInformation, level, in, inSize, out, outSize);
}
// A simulated handle is a pipe connection to plSim, so its I/O must go through DeviceIoControl and
// its close through CloseDevice of this seam.
HANDLE CreateDeviceW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                     HANDLE templateFile) {
    PL_DISPATCH(CreateDeviceW, path, access, share, sa, disposition, flags, templateFile);
}
// Simulated calls finish before returning even when overlapped is given: they fill Internal and
// InternalHigh and signal hEvent.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped) {
    PL_DISPATCH(DeviceIoControl, device, code, in, inSize, out, outSize, returned, overlapped);
}
BOOL CloseDevice(HANDLE device) { PL_DISPATCH(CloseDevice, device); }
// The simulated answer must be exactly sizeof(SYSTEM_POWER_STATUS) bytes, else the call fails with
// ERROR_INVALID_DATA.
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) { PL_DISPATCH(GetSystemPowerStatus, status); }
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) {
    PL_DISPATCH(RegisterPowerSettingNotification, recipient, setting, flags);
}
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    PL_DISPATCH(UnregisterPowerSettingNotification, handle);
}
// The simulated back end forwards these three window functions to the real ones, so they behave
// alike in both modes.
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) { PL_DISPATCH(ChangeWindowMessageFilter, message, flag); }
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) { PL_DISPATCH(ShutdownBlockReasonCreate, window, reason); }
BOOL ShutdownBlockReasonDestroy(HWND window) { PL_DISPATCH(ShutdownBlockReasonDestroy, window); }
// The plan functions return their Win32 error code as the result instead of through GetLastError.
// When powrprof.dll lacks the export, the real back end returns ERROR_CALL_NOT_IMPLEMENTED.
DWORD PowerImportPowerScheme(HKEY root, LPCWSTR file, GUID** destination) {
    PL_DISPATCH(PowerImportPowerScheme, root, file, destination);
}
DWORD PowerEnumerate(HKEY root, const GUID* scheme, const GUID* subgroup, POWER_DATA_ACCESSOR access, ULONG index,
                     UCHAR* buffer, DWORD* size) {
    PL_DISPATCH(PowerEnumerate, root, scheme, subgroup, access, index, buffer, size);
}
DWORD PowerWriteDescription(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                            DWORD size) {
    PL_DISPATCH(PowerWriteDescription, root, scheme, subgroup, setting, buffer, size);
}
DWORD PowerDeleteScheme(HKEY root, const GUID* scheme) { PL_DISPATCH(PowerDeleteScheme, root, scheme); }
DWORD PowerDuplicateScheme(HKEY root, const GUID* source, GUID** destination) {
    PL_DISPATCH(PowerDuplicateScheme, root, source, destination);
}
DWORD PowerGetActiveScheme(HKEY root, GUID** active) { PL_DISPATCH(PowerGetActiveScheme, root, active); }
DWORD PowerSetActiveScheme(HKEY root, const GUID* scheme) { PL_DISPATCH(PowerSetActiveScheme, root, scheme); }
DWORD PowerReadFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                            DWORD* size) {
    PL_DISPATCH(PowerReadFriendlyName, root, scheme, subgroup, setting, buffer, size);
}
DWORD PowerWriteFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                             DWORD size) {
    PL_DISPATCH(PowerWriteFriendlyName, root, scheme, subgroup, setting, buffer, size);
}
DWORD PowerReadACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value) {
    PL_DISPATCH(PowerReadACValueIndex, root, scheme, subgroup, setting, value);
}
DWORD PowerReadDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value) {
    PL_DISPATCH(PowerReadDCValueIndex, root, scheme, subgroup, setting, value);
}
DWORD PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value) {
    PL_DISPATCH(PowerWriteACValueIndex, root, scheme, subgroup, setting, value);
}
DWORD PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value) {
    PL_DISPATCH(PowerWriteDCValueIndex, root, scheme, subgroup, setting, value);
}
// The legacy scheme functions signal failure with BOOLEAN FALSE and put the reason in
// GetLastError.
BOOLEAN GetActivePwrScheme(PUINT id) { PL_DISPATCH(GetActivePwrScheme, id); }
BOOLEAN SetActivePwrScheme(UINT id, PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
    PL_DISPATCH(SetActivePwrScheme, id, global, policy);
}
BOOLEAN EnumPwrSchemes(PWRSCHEMESENUMPROC callback, LPARAM context) { PL_DISPATCH(EnumPwrSchemes, callback, context); }
BOOLEAN WritePwrScheme(PUINT id, LPCWSTR name, LPCWSTR description, PPOWER_POLICY policy) {
    PL_DISPATCH(WritePwrScheme, id, name, description, policy);
}
BOOLEAN DeletePwrScheme(UINT id) { PL_DISPATCH(DeletePwrScheme, id); }
BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
    PL_DISPATCH(GetCurrentPowerPolicies, global, policy);
}
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled) {
    PL_DISPATCH(SetSuspendState, hibernate, force, wakeupEventsDisabled);
}
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) { PL_DISPATCH(SetThreadExecutionState, flags); }
// The buffer comes back as one NetApiBufferAllocate block, which the caller frees with
// NetApiBufferFree. The simulated back end serves only level 0.
NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags, LPBYTE* buffer,
                                     DWORD maxLength, LPDWORD entriesRead, LPDWORD totalEntries) {
    PL_DISPATCH(NetUserGetLocalGroups, server, user, level, flags, buffer, maxLength, entriesRead, totalEntries);
}
// Both outputs are written only when the call returns TRUE; on FALSE they keep whatever the caller
// stored.
BOOL GetPipeClientUser(HANDLE pipe, BOOL* sameUser, BOOL* administrator) {
    PL_DISPATCH(GetPipeClientUser, pipe, sameUser, administrator);
}
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) {
    PL_DISPATCH(WTSRegisterSessionNotification, window, flags);
}
BOOL WTSUnRegisterSessionNotification(HWND window) { PL_DISPATCH(WTSUnRegisterSessionNotification, window); }
DWORD WTSGetActiveConsoleSessionId() { PL_DISPATCH(WTSGetActiveConsoleSessionId); }

// On success the caller owns *token and must close it with CloseHandle.
BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider, PHANDLE token) {
    PL_DISPATCH(LogonUserW, user, domain, password, logonType, provider, token);
}
// The real back end returns E_NOTIMPL for both task functions, so they are useful only while
// IsSimulated is true.
HRESULT RegisterTask(const TaskRecord& task) { PL_DISPATCH(RegisterTask, task); }
HRESULT QueryTask(LPCWSTR folder, LPCWSTR name, TaskRecord* task) { PL_DISPATCH(QueryTask, folder, name, task); }

}  // namespace pl::platform
