#pragma once
// The seam to what neither Wine nor this machine provides. Every function has the signature and
// the error conventions (return value, GetLastError) of the Windows call it stands for, so the
// code above reads as if it called Windows. The back end is chosen once per process: the real
// Windows calls, or the simulated notebook plSim when PELLORBATT_MACHINE=simulated.
#include <windows.h>
#include <setupapi.h>
#include <powrprof.h>
#include <lm.h>

#include "platform/task_record.h"

namespace pl::platform {

// True when this process talks to plSim instead of the real machine (PELLORBATT_MACHINE=simulated).
// Read from the environment at each call: a product process never changes it, and a test process
// may set it before it starts its machine.
bool IsSimulated();

// Whether the back end has the named function ("PowerEnumerate", "RegisterPowerSettingNotification",
// "GetActivePwrScheme"…): on Windows, whether powrprof.dll or user32.dll exports it; when simulated,
// true for every simulated function and the system's answer for the window functions below. A call of a missing function fails with ERROR_CALL_NOT_IMPLEMENTED.
bool IsFunctionAvailable(const char* name);

// --- Battery devices -------------------------------------------------------------------------
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* interfaceGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA devInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// SystemBatteryState only is simulated; returns an NTSTATUS (0 on success).
LONG CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID in, ULONG inSize, PVOID out, ULONG outSize);

// Devices: battery interface paths and \\.\LCD. Handles from CreateDeviceW go only to
// DeviceIoControl and CloseDevice of this seam.
HANDLE CreateDeviceW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                     HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped);
BOOL CloseDevice(HANDLE device);

// --- Power status ----------------------------------------------------------------------------
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);

// --- Power notifications ---------------------------------------------------------------------
// Simulated: WM_POWERBROADCAST/PBT_POWERSETTINGCHANGE is sent to the window from a thread of this
// process (so the POWERBROADCAST_SETTING pointer is valid here); the current value is delivered on
// registration, as Windows does. PBT_APMPOWERSTATUSCHANGE, PBT_APMSUSPEND and PBT_APMRESUMESUSPEND
// reach every top-level window without registration.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);

// --- Window functions newer than the oldest supported system (bound at run time on Windows) ---------
// Not simulated: the simulated back end makes the real calls, which Wine has.
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason);
BOOL ShutdownBlockReasonDestroy(HWND window);

// --- Power plans (bound at run time on Windows: several are missing from Wine) -----------------
DWORD PowerImportPowerScheme(HKEY root, LPCWSTR file, GUID** destination);
DWORD PowerEnumerate(HKEY root, const GUID* scheme, const GUID* subgroup, POWER_DATA_ACCESSOR access, ULONG index,
                     UCHAR* buffer, DWORD* size);
DWORD PowerWriteDescription(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                            DWORD size);
DWORD PowerDeleteScheme(HKEY root, const GUID* scheme);
DWORD PowerDuplicateScheme(HKEY root, const GUID* source, GUID** destination);
DWORD PowerGetActiveScheme(HKEY root, GUID** active);
DWORD PowerSetActiveScheme(HKEY root, const GUID* scheme);
DWORD PowerReadFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                            DWORD* size);
DWORD PowerWriteFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer,
                             DWORD size);
DWORD PowerReadACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value);
DWORD PowerReadDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value);
DWORD PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value);
DWORD PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value);

// --- Legacy power schemes (Windows XP) ----------------------------------------------------------
// Simulated: a change of the active scheme is also written under HKCU\Control Panel\PowerCfg
// ("CurrentPowerPolicy"), where a registry watch sees it.
BOOLEAN GetActivePwrScheme(PUINT id);
BOOLEAN SetActivePwrScheme(UINT id, PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy);
BOOLEAN EnumPwrSchemes(PWRSCHEMESENUMPROC callback, LPARAM context);
BOOLEAN WritePwrScheme(PUINT id, LPCWSTR name, LPCWSTR description, PPOWER_POLICY policy);
BOOLEAN DeletePwrScheme(UINT id);
BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy);

// --- Sleep and keep-awake ---------------------------------------------------------------------
BOOLEAN SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled);
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// --- Users (Wine answers every user is an administrator) ----------------------------------------
NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags, LPBYTE* buffer,
                                     DWORD maxLength, LPDWORD entriesRead, LPDWORD totalEntries);

// --- The user of a pipe's client (Wine runs every process as the one user) -----------------------
// After a record was read from server instance `pipe`: *sameUser when the client runs as this
// process's user, *administrator when it is a member of the local Administrators group; FALSE
// (GetLastError) when the client cannot be identified. Real: the client's token, by impersonation.
// Simulated: plSim's users of the client's and this process (plSim "process PID USER [admin]"); a
// process plSim does not list runs as the machine's user, an administrator while plSim's groups
// hold Administrators.
BOOL GetPipeClientUser(HANDLE pipe, BOOL* sameUser, BOOL* administrator);

// --- Console sessions (Wine has only stubs) ------------------------------------------------------
// Simulated: plSim's "session connect|disconnect" reaches every registered window as
// WM_WTSSESSION_CHANGE (WTS_CONSOLE_CONNECT / WTS_CONSOLE_DISCONNECT, lParam this process's session),
// sent from a thread of this process; the active console session is this process's session while
// it is attached, else 0xFFFFFFFF, as Windows answers while no session is attached.
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
BOOL WTSUnRegisterSessionNotification(HWND window);
DWORD WTSGetActiveConsoleSessionId();

// --- Logon verification (Wine cannot check a password) -------------------------------------------
// Simulated: the machine's configured password of the user who runs it (plSim "password"); the
// token is a real handle for CloseHandle.
BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider, PHANDLE token);

// --- Task scheduler (Wine's has no time triggers and runs no task) --------------------------------
// A simulated process keeps its reservation tasks on the machine with these two; on Windows the
// reservation classes call the scheduler's COM interfaces instead, and these fail with E_NOTIMPL.
// RegisterTask creates or updates folder\name. QueryTask gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a task that does not exist.
HRESULT RegisterTask(const TaskRecord& task);
HRESULT QueryTask(LPCWSTR folder, LPCWSTR name, TaskRecord* task);

}  // namespace pl::platform
