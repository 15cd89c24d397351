// The real machine: thin pass-throughs. PowrProf and the newer user32 functions are bound at run
// time, because Wine and older Windows lack several of them; a missing one fails with
// ERROR_CALL_NOT_IMPLEMENTED instead of keeping the program from loading.
#include "platform/backends.h"
#include "base/owners.h"

#include <wtsapi32.h>

#include <cstring>
#include <initializer_list>

namespace pl::platform::real {
namespace {

// Builds the full path inside the system directory, so LoadLibraryW loads exactly that file. n ==
// 0 means GetSystemDirectoryW failed. The length test keeps room for the backslash and the
// terminator: a 19-character directory plus 1 plus the 12 characters of powrprof.dll gives 32,
// well under MAX_PATH, while a total that reaches MAX_PATH returns null.
HMODULE LoadSystemLibrary(const wchar_t* file) {
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + 1 + wcslen(file) >= MAX_PATH) return nullptr;
    wcscat_s(path, L"\\");
    wcscat_s(path, file);
    return LoadLibraryW(path);  // kept for the life of the process
}

// The function-local static loads each DLL at most once, on first use, and C++ makes that first
// initialisation thread-safe. A null result is cached too, so a missing DLL is never retried.
HMODULE PowrProf() {
    static HMODULE module = LoadSystemLibrary(L"powrprof.dll");
    return module;
}
HMODULE User32() {
    static HMODULE module = LoadSystemLibrary(L"user32.dll");
    return module;
}

// Yields null for a null module or a missing export, and every caller treats null as not bound. F
// is the pointer type of the SDK declaration, so a call through the result keeps its signature and
// calling convention.
template <typename F>
F Proc(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Declares a function-local static pfn that is looked up on the first call of the enclosing
// wrapper and reused afterwards. decltype(&::fn) takes its type from the system declaration, so
// the wrapper's call cannot drift from it.
#define PL_BIND(module, fn) static const auto p##fn = Proc<decltype(&::fn)>(module(), #fn)

// Returned by CallNtPowerInformation when it is not bound, because that function reports NTSTATUS
// values rather than Win32 errors.
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);

// Shared by the BOOL window wrappers and the BOOLEAN legacy-scheme wrappers, since FALSE converts
// to either type. Callers read the reason from GetLastError.
BOOLEAN NotBound() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // namespace

// Asks powrprof.dll and then user32.dll on every call, without caching. Returns true as soon as
// either loaded module exports the name, and false when neither does or neither loaded; no other
// DLL is consulted.
bool IsFunctionAvailable(const char* name) {
    for (HMODULE module : {PowrProf(), User32()})
        if (module != nullptr && GetProcAddress(module, name) != nullptr) return true;
    return false;
}

// The SetupAPI, device, power-status, network and session calls are linked directly and passed
// through, keeping the system's results and GetLastError.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    return ::SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
}
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* interfaceGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
    return ::SetupDiEnumDeviceInterfaces(set, devInfo, interfaceGuid, memberIndex, interfaceData);
}
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA devInfo) {
    return ::SetupDiGetDeviceInterfaceDetailW(set, interfaceData, detail, detailSize, requiredSize, devInfo);
}
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) { return ::SetupDiDestroyDeviceInfoList(set); }

LONG CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID in, ULONG inSize, PVOID out, ULONG outSize) {
    PL_BIND(PowrProf, CallNtPowerInformation);
    if (pCallNtPowerInformation == nullptr) return kStatusNotImplemented;
    return pCallNtPowerInformation(level, in, inSize, out, outSize);
}

// CreateDeviceW is plain CreateFileW here, so the handle is an ordinary kernel handle and
// CloseDevice closes it with CloseHandle.
HANDLE CreateDeviceW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                     HANDLE templateFile) {
    return ::CreateFileW(path, access, share, sa, disposition, flags, templateFile);
}
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped) {
    return ::DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}
BOOL CloseDevice(HANDLE device) { return ::CloseHandle(device); }

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) { return ::GetSystemPowerStatus(status); }

// Returns null with ERROR_CALL_NOT_IMPLEMENTED when unbound, the same null-handle failure shape
// the system function uses.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags) {
    PL_BIND(User32, RegisterPowerSettingNotification);
    if (pRegisterPowerSettingNotification == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    return pRegisterPowerSettingNotification(recipient, setting, flags);
}
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    PL_BIND(User32, UnregisterPowerSettingNotification);
    if (pUnregisterPowerSettingNotification == nullptr) return NotBound();
    return pUnregisterPowerSettingNotification(handle);
}

BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) {
    PL_BIND(User32, ChangeWindowMessageFilter);
    if (pChangeWindowMessageFilter == nullptr) return NotBound();
    return pChangeWindowMessageFilter(message, flag);
}
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) {
    PL_BIND(User32, ShutdownBlockReasonCreate);
    if (pShutdownBlockReasonCreate == nullptr) return NotBound();
    return pShutdownBlockReasonCreate(window, reason);
}
BOOL ShutdownBlockReasonDestroy(HWND window) {
    PL_BIND(User32, ShutdownBlockReasonDestroy);
    if (pShutdownBlockReasonDestroy == nullptr) return NotBound();
    return pShutdownBlockReasonDestroy(window);
}

// Defines a wrapper from a parenthesised parameter list and argument list. When unbound, it
// returns ERROR_CALL_NOT_IMPLEMENTED as the result and leaves GetLastError alone, because these
// PowrProf functions report errors by return value.
#define PL_PASS_DWORD(fn, params, args)                          \
    DWORD fn params {                                            \
        PL_BIND(PowrProf, fn);                                   \
        if (p##fn == nullptr) return ERROR_CALL_NOT_IMPLEMENTED; \
        return p##fn args;                                       \
    }

PL_PASS_DWORD(PowerImportPowerScheme, (HKEY root, LPCWSTR file, GUID** destination), (root, file, destination))
PL_PASS_DWORD(PowerEnumerate,
              (HKEY root, const GUID* scheme, const GUID* subgroup, POWER_DATA_ACCESSOR access, ULONG index,
               UCHAR* buffer, DWORD* size),
              (root, scheme, subgroup, access, index, buffer, size))
PL_PASS_DWORD(PowerWriteDescription,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer, DWORD size),
              (root, scheme, subgroup, setting, buffer, size))
PL_PASS_DWORD(PowerDeleteScheme, (HKEY root, const GUID* scheme), (root, scheme))
PL_PASS_DWORD(PowerDuplicateScheme, (HKEY root, const GUID* source, GUID** destination), (root, source, destination))
PL_PASS_DWORD(PowerGetActiveScheme, (HKEY root, GUID** active), (root, active))
PL_PASS_DWORD(PowerSetActiveScheme, (HKEY root, const GUID* scheme), (root, scheme))
PL_PASS_DWORD(PowerReadFriendlyName,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer, DWORD* size),
              (root, scheme, subgroup, setting, buffer, size))
PL_PASS_DWORD(PowerWriteFriendlyName,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, UCHAR* buffer, DWORD size),
              (root, scheme, subgroup, setting, buffer, size))
PL_PASS_DWORD(PowerReadACValueIndex,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value),
              (root, scheme, subgroup, setting, value))
PL_PASS_DWORD(PowerReadDCValueIndex,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD value),
              (root, scheme, subgroup, setting, value))
PL_PASS_DWORD(PowerWriteACValueIndex,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value),
              (root, scheme, subgroup, setting, value))
PL_PASS_DWORD(PowerWriteDCValueIndex,
              (HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value),
              (root, scheme, subgroup, setting, value))

#define PL_PASS_BOOLEAN(fn, params, args)        \
    BOOLEAN fn params {                          \
        PL_BIND(PowrProf, fn);                   \
        if (p##fn == nullptr) return NotBound(); \
        return p##fn args;                       \
    }

PL_PASS_BOOLEAN(GetActivePwrScheme, (PUINT id), (id))
PL_PASS_BOOLEAN(SetActivePwrScheme, (UINT id, PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy), (id, global, policy))
PL_PASS_BOOLEAN(EnumPwrSchemes, (PWRSCHEMESENUMPROC callback, LPARAM context), (callback, context))
PL_PASS_BOOLEAN(WritePwrScheme, (PUINT id, LPCWSTR name, LPCWSTR description, PPOWER_POLICY policy),
                (id, const_cast<LPWSTR>(name), const_cast<LPWSTR>(description), policy))
PL_PASS_BOOLEAN(DeletePwrScheme, (UINT id), (id))
PL_PASS_BOOLEAN(GetCurrentPowerPolicies, (PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy), (global, policy))
PL_PASS_BOOLEAN(SetSuspendState, (BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled),
                (hibernate, force, wakeupEventsDisabled))

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) { return ::SetThreadExecutionState(flags); }

NET_API_STATUS NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level, DWORD flags, LPBYTE* buffer,
                                     DWORD maxLength, LPDWORD entriesRead, LPDWORD totalEntries) {
    return ::NetUserGetLocalGroups(server, user, level, flags, buffer, maxLength, entriesRead, totalEntries);
}
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) {
    return ::WTSRegisterSessionNotification(window, flags);
}
BOOL WTSUnRegisterSessionNotification(HWND window) { return ::WTSUnRegisterSessionNotification(window); }
DWORD WTSGetActiveConsoleSessionId() { return ::WTSGetActiveConsoleSessionId(); }

namespace {

// The user of a token, into `sid` (SECURITY_MAX_SID_SIZE bytes).
bool TokenUserSid(HANDLE token, PSID sid) {
    // The buffer holds the TOKEN_USER header plus the largest possible SID, so one
    // GetTokenInformation call is enough. The SID pointer inside TOKEN_USER points into this stack
    // buffer, which is why the SID is copied out before returning.
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return false;
    return ::CopySid(SECURITY_MAX_SID_SIZE, sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
}

}  // namespace

// Checks the arguments before impersonating, so a bad pointer never changes this thread's
// identity.
BOOL GetPipeClientUser(HANDLE pipe, BOOL* sameUser, BOOL* administrator) {
    if (sameUser == nullptr || administrator == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Impersonates the client only long enough to open its token, then reverts before doing
    // anything else, so no further code runs as the client.
    if (!::ImpersonateNamedPipeClient(pipe)) return FALSE;
    HANDLE clientToken = nullptr;
    // OpenAsSelf TRUE checks access to the token against this process's own security context, not
    // the impersonated client's.
    const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &clientToken);
    // The error is saved before RevertToSelf, which may overwrite GetLastError, so a failure
    // reports why the token could not be opened.
    const DWORD openError = ::GetLastError();
    ::RevertToSelf();
    if (!opened) {
        ::SetLastError(openError);
        return FALSE;
    }
    unique_handle client(clientToken);
    HANDLE ownToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &ownToken)) return FALSE;
    unique_handle own(ownToken);
    BYTE clientSid[SECURITY_MAX_SID_SIZE];
    BYTE ownSid[SECURITY_MAX_SID_SIZE];
    // The two SIDs are compared by value below, so the same account counts as the same user even
    // from another logon session.
    if (!TokenUserSid(client.get(), clientSid) || !TokenUserSid(own.get(), ownSid)) return FALSE;
    BYTE adminSid[SECURITY_MAX_SID_SIZE];
    DWORD adminSize = sizeof(adminSid);
    BOOL member = FALSE;
    // CheckTokenMembership needs an impersonation token, and OpenThreadToken on an impersonating
    // thread yields one. Only enabled groups count, so a deny-only Administrators group reads as
    // not a member.
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &adminSize) ||
        !::CheckTokenMembership(client.get(), adminSid, &member)) {
        return FALSE;
    }
    *sameUser = ::EqualSid(clientSid, ownSid);
    *administrator = member;
    return TRUE;
}

BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider, PHANDLE token) {
    return ::LogonUserW(user, domain, password, logonType, provider, token);
}
// The real scheduler is reached through its COM interfaces by the reservation classes.
HRESULT RegisterTask(const TaskRecord&) { return E_NOTIMPL; }
// Returns E_NOTIMPL without touching *task.
HRESULT QueryTask(LPCWSTR, LPCWSTR, TaskRecord*) { return E_NOTIMPL; }

}  // namespace pl::platform::real
