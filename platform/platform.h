#pragma once
// The seam to what neither Wine nor this machine provides. Every function has the signature and
// the error conventions (return value, GetLastError) of the Windows call it stands for, so the
// code above reads as if it called Windows. The back end is chosen once per process: the real
// Windows calls, or the simulated notebook plSim when PELLORBATT_MACHINE=simulated.
#include <windows.h>
#include <setupapi.h>
#include <powrprof.h>

namespace pl::platform {

// True when this process talks to plSim instead of the real machine.
bool IsSimulated();

// --- Battery devices -------------------------------------------------------------------------
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* interfaceGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA devInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// SystemBatteryState only is simulated; returns an NTSTATUS (0 on success).
LONG CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID in, ULONG inSize, PVOID out, ULONG outSize);

// Devices: battery interface paths and \\.\LCD. Handles from CreateDeviceW go only to
// DeviceIoControl and CloseDevice of this seam.
HANDLE CreateDeviceW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                     DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped);
BOOL CloseDevice(HANDLE device);

// --- Power status ----------------------------------------------------------------------------
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);

}  // namespace pl::platform
