// The simulated machine, batteries and power status: every answer comes from plSim over the wire.
// Device handles are the pipe connections themselves, so CloseDevice is a plain CloseHandle.
#include "platform/backends.h"
#include "base/owners.h"
#include "platform/sim_client.h"
#include "platform/sim_wire.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pl::platform::sim {
namespace {

// Serves as both the setup class and the interface class, so every device set lists batteries
// only.
constexpr GUID kBatteryClass = {0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
// These are NTSTATUS results for CallNtPowerInformation, which returns them instead of Win32
// errors.
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusDeviceNotReady = static_cast<LONG>(0xC00000A3);

// A device information set is a snapshot of the battery paths taken when it was created. Live sets
// are remembered so that a stale or foreign handle fails like an invalid one.
struct DeviceSet {
    // A path's index in this vector, plus one, is what SetupDiEnumDeviceInterfaces stores in
    // Reserved. The vector is written only before the set is registered.
    std::vector<std::wstring> paths;
};
struct DeviceSets {
    // Guards the live registry: insertion, lookup and removal all take it.
    std::mutex lock;
    std::set<DeviceSet*> live;
};
DeviceSets& Sets() {
    static DeviceSets* sets = new DeviceSets;  // never destroyed: threads may still use it at exit
    return *sets;
}
// The handle is compared as a pointer and not dereferenced until it is found, so any value,
// including INVALID_HANDLE_VALUE, can be passed and simply yields null.
DeviceSet* FindSet(HDEVINFO set) {
    std::lock_guard<std::mutex> guard(Sets().lock);
    auto it = Sets().live.find(static_cast<DeviceSet*>(set));
    return it == Sets().live.end() ? nullptr : *it;
}

// Sets GetLastError and returns FALSE, the convention of the BOOL calls that use it.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

// The window functions are the system's own; everything else is simulated.
bool IsFunctionAvailable(const char* name) {
    // Only the three window functions are asked of the real system, because this back end forwards
    // them. Every other name answers true, whether or not a function of that name exists.
    for (const char* system : {"ChangeWindowMessageFilter", "ShutdownBlockReasonCreate", "ShutdownBlockReasonDestroy"})
        if (std::strcmp(name, system) == 0) return real::IsFunctionAvailable(name);
    return true;
}
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) { return real::ChangeWindowMessageFilter(message, flag); }
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) { return real::ShutdownBlockReasonCreate(window, reason); }
BOOL ShutdownBlockReasonDestroy(HWND window) { return real::ShutdownBlockReasonDestroy(window); }

// A null class is accepted only with DIGCF_ALLCLASSES. The enumerator, the parent window and the
// remaining flags are ignored.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
    if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceSet;
    // A non-battery class gives a valid empty set rather than a failure, so its enumeration ends
    // at once with ERROR_NO_MORE_ITEMS.
    if (classGuid == nullptr || IsEqualGUID(*classGuid, kBatteryClass)) {
        wire::ReplyHeader reply{};
        std::vector<BYTE> answer;
        DWORD error = Ask(wire::Op::Batteries, 0, 0, nullptr, 0, &reply, &answer);
        if (error != ERROR_SUCCESS) {
            delete set;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        // The path list is fetched once here, so a battery added later on plSim's side appears
        // only in a set created afterwards.
        set->paths = wire::SplitStrings(answer.data(), answer.size());
    }
    // The set is registered only after it is filled, so FindSet never returns a half-built set.
    std::lock_guard<std::mutex> guard(Sets().lock);
    Sets().live.insert(set);
    return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* interfaceGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA data) {
    DeviceSet* set = FindSet(handle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (interfaceGuid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (!IsEqualGUID(*interfaceGuid, kBatteryClass) || memberIndex >= set->paths.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = kBatteryClass;
    data->Flags = SPINT_ACTIVE;
    // Reserved holds the index plus one so that zero, the value of a freshly zeroed structure,
    // marks data this function never filled; the detail call rejects it. For example, memberIndex
    // 2 stores 3, and the detail call reads path 2.
    data->Reserved = static_cast<ULONG_PTR>(memberIndex) + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA devInfo) {
    DeviceSet* set = FindSet(handle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_PARAMETER);
    size_t index = data->Reserved - 1;
    if (data->Reserved == 0 || index >= set->paths.size()) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring& path = set->paths[index];
    // need counts the fixed header up to DevicePath plus the path and its terminator: a
    // 40-character path needs offsetof(DevicePath) plus 82 bytes.
    DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                    (path.size() + 1) * sizeof(wchar_t));
    // requiredSize is written before any buffer check, so the sizing call with a null detail still
    // learns the size.
    if (requiredSize != nullptr) *requiredSize = need;
    // A null detail with size 0 is the sizing call and fails with ERROR_INSUFFICIENT_BUFFER. A
    // null detail with a nonzero size is a caller error.
    if (detail == nullptr) return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    // cbSize must be the size of the fixed structure, not the length of the whole buffer.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (detailSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    // The path is already copied when a wrong devInfo cbSize makes the call fail. DevInst is just
    // the index plus one, which keeps it distinct per path.
    if (devInfo != nullptr) {
        if (devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
        devInfo->ClassGuid = kBatteryClass;
        devInfo->DevInst = static_cast<DWORD>(index + 1);
        devInfo->Reserved = 0;
    }
    return TRUE;
}

// The lock is held across find, delete and erase, so two destroys of one handle cannot both delete
// it; the second gets ERROR_INVALID_HANDLE.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    std::lock_guard<std::mutex> guard(Sets().lock);
    auto it = Sets().live.find(static_cast<DeviceSet*>(handle));
    if (it == Sets().live.end()) return Fail(ERROR_INVALID_HANDLE);
    delete *it;
    Sets().live.erase(it);
    return TRUE;
}

LONG CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID in, ULONG inSize, PVOID out, ULONG outSize) {
    if (level != SystemBatteryState) return real::CallNtPowerInformation(level, in, inSize, out, outSize);
    // Argument checks come before plSim is asked: a null out and a short buffer fail without any
    // wire traffic.
    if (out == nullptr) return kStatusInvalidParameter;
    if (outSize < sizeof(SYSTEM_BATTERY_STATE)) return kStatusBufferTooSmall;
    wire::ReplyHeader reply{};
    std::vector<BYTE> answer;
    // Any transport failure becomes kStatusDeviceNotReady, while a nonzero reply.error is returned
    // unchanged as the status.
    if (Ask(wire::Op::BatteryState, 0, 0, nullptr, 0, &reply, &answer) != ERROR_SUCCESS) return kStatusDeviceNotReady;
    if (reply.error != 0) return static_cast<LONG>(reply.error);
    // The answer must be exactly one SYSTEM_BATTERY_STATE, and any other length is rejected before
    // out is touched.
    if (answer.size() != sizeof(SYSTEM_BATTERY_STATE)) return kStatusDeviceNotReady;
    memcpy(out, answer.data(), answer.size());
    return 0;
}

// Each open makes a new pipe connection to plSim, and that connection is the device handle.
// Access, sharing, disposition, flags and the template are ignored.
HANDLE CreateDeviceW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    EnsureEvents();
    DWORD error = ERROR_SUCCESS;
    pl::unique_hfile pipe(wire::Connect(&error));
    // ERROR_FILE_NOT_FOUND from Connect is kept, and any other connection error becomes
    // ERROR_NOT_READY.
    if (!pipe) {
        // Without a machine there is no such device.
        SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_NOT_READY);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring name(path);
    wire::RequestHeader request{static_cast<uint32_t>(wire::Op::Open), 0, 0, 0};
    wire::ReplyHeader reply{};
    // Sends the path with its terminating null as the Open body. A transport failure becomes
    // ERROR_NOT_READY, while plSim's reply.error reaches GetLastError unchanged.
    error = wire::Transact(pipe.get(), request, name.c_str(), (name.size() + 1) * sizeof(wchar_t), &reply, nullptr);
    if (error != ERROR_SUCCESS || reply.error != ERROR_SUCCESS) {
        SetLastError(error != ERROR_SUCCESS ? ERROR_NOT_READY : reply.error);
        return INVALID_HANDLE_VALUE;
    }
    // The connection now belongs to the caller, who must close it with CloseDevice.
    return pipe.release();
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped) {
    // Zeroed first so that *returned reads 0 after every failure.
    if (returned != nullptr) *returned = 0;
    if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (device == nullptr || device == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
    wire::RequestHeader request{static_cast<uint32_t>(wire::Op::Ioctl), code, outSize, 0};
    wire::ReplyHeader reply{};
    std::vector<BYTE> answer;
    DWORD error = wire::Transact(device, request, in, inSize, &reply, &answer);
    // Only ERROR_INVALID_HANDLE survives from the transport; any other transport failure reads as
    // ERROR_NOT_READY.
    if (error != ERROR_SUCCESS) return Fail(error == ERROR_INVALID_HANDLE ? error : ERROR_NOT_READY);
    if (reply.error != ERROR_SUCCESS) return Fail(reply.error);
    // The copy is clamped to outSize whatever plSim sends: a 64-byte answer into a 16-byte buffer
    // copies 16 bytes and reports 16.
    DWORD n = static_cast<DWORD>(answer.size() < outSize ? answer.size() : outSize);
    if (n != 0) memcpy(out, answer.data(), n);
    if (returned != nullptr) *returned = n;
    if (overlapped != nullptr) {  // done synchronously, as a driver may do
        overlapped->Internal = 0;
        overlapped->InternalHigh = n;
        if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
    }
    return TRUE;
}

BOOL CloseDevice(HANDLE device) { return ::CloseHandle(device); }

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    wire::ReplyHeader reply{};
    std::vector<BYTE> answer;
    DWORD error = Ask(wire::Op::PowerStatus, 0, 0, nullptr, 0, &reply, &answer);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (reply.error != ERROR_SUCCESS) return Fail(reply.error);
    // The size check keeps an answer of the wrong shape from being copied into status.
    if (answer.size() != sizeof(SYSTEM_POWER_STATUS)) return Fail(ERROR_INVALID_DATA);
    memcpy(status, answer.data(), answer.size());
    return TRUE;
}

NET_API_STATUS NetUserGetLocalGroups(LPCWSTR, LPCWSTR user, DWORD level, DWORD, LPBYTE* buffer, DWORD,
                                     LPDWORD entriesRead, LPDWORD totalEntries) {
    // Only level 0 is served, and the user name is not sent to plSim, so every user gets the same
    // groups; server, flags and maxLength are ignored.
    if (level != 0) return ERROR_INVALID_LEVEL;
    if (user == nullptr || buffer == nullptr || entriesRead == nullptr || totalEntries == nullptr)
        return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    *entriesRead = *totalEntries = 0;
    wire::ReplyHeader reply{};
    std::vector<BYTE> answer;
    DWORD error = Ask(wire::Op::Groups, 0, 0, nullptr, 0, &reply, &answer);
    if (error != ERROR_SUCCESS) return error;
    std::vector<std::wstring> groups = wire::SplitStrings(answer.data(), answer.size());
    // One block, entries first and their names behind them, freed with NetApiBufferFree.
    size_t size = groups.size() * sizeof(LOCALGROUP_USERS_INFO_0);
    // For example, the two groups Users and Administrators need two entries plus 6 and 15 wide
    // characters, that is 2*sizeof(LOCALGROUP_USERS_INFO_0) + 42 bytes.
    for (const auto& g : groups) size += (g.size() + 1) * sizeof(wchar_t);
    LPVOID block = nullptr;
    // An empty group list still allocates one wchar_t, so on success the caller always gets a
    // non-null block to free.
    NET_API_STATUS status = NetApiBufferAllocate(static_cast<DWORD>(size ? size : sizeof(wchar_t)), &block);
    if (status != NERR_Success) return status;
    auto* entries = static_cast<LOCALGROUP_USERS_INFO_0*>(block);
    // The names start right after the last entry, and each entry points at its own copy inside the
    // same block.
    auto* text = reinterpret_cast<wchar_t*>(entries + groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        memcpy(text, groups[i].c_str(), (groups[i].size() + 1) * sizeof(wchar_t));
        entries[i].lgrui0_name = text;
        text += groups[i].size() + 1;
    }
    *buffer = static_cast<LPBYTE>(block);
    *entriesRead = *totalEntries = static_cast<DWORD>(groups.size());
    return NERR_Success;
}

BOOL GetPipeClientUser(HANDLE pipe, BOOL* sameUser, BOOL* administrator) {
    if (sameUser == nullptr || administrator == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Bound at run time: Windows XP lacks it, and this back end is linked into every program.
    using ClientProcessIdFn = BOOL(WINAPI*)(HANDLE, PULONG);
    // Looked up once per process. kernel32.dll is always loaded, so GetModuleHandleW finds it
    // without a LoadLibrary call.
    static const auto clientProcessId = reinterpret_cast<ClientProcessIdFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetNamedPipeClientProcessId")));
    if (clientProcessId == nullptr) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    ULONG client = 0;
    // A failure here leaves GetLastError as GetNamedPipeClientProcessId set it.
    if (!clientProcessId(pipe, &client)) return FALSE;
    wire::ReplyHeader reply{};
    std::vector<BYTE> answer;
    // Sends the client's process id and this process's id as the two request values. Bit 0 of
    // reply.value means same user and bit 1 means administrator, so value 3 sets both to TRUE and
    // value 2 means a different user who is an administrator.
    const DWORD error = Ask(wire::Op::ProcessUser, client, ::GetCurrentProcessId(), nullptr, 0, &reply, &answer);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (reply.error != ERROR_SUCCESS) return Fail(reply.error);
    *sameUser = (reply.value & 1) != 0;
    *administrator = (reply.value & 2) != 0;
    return TRUE;
}

}  // namespace pl::platform::sim
