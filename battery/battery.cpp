// CBattery: the record, the battery list and the firmware and battery-class requests.
#include "battery/battery.h"

#include <setupapi.h>
#include <strsafe.h>

#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/settings.h"
#include "base/owners.h"
#include "platform/seam_owners.h"
#include "platform/platform.h"

namespace pl {

namespace {

// Frees the interface-detail buffer, which EnumBattery takes from the process heap.
struct heap_free {
    void operator()(void* p) const noexcept { ::HeapFree(::GetProcessHeap(), 0, p); }
};

// A null handle counts as a failed open, like INVALID_HANDLE_VALUE.
unique_device OpenDevice(const wchar_t* path) {
    // Read and write access is needed because the firmware methods send input words as well as
    // read answers.
    HANDLE h = platform::CreateDeviceW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    // Setting the last error lets callers that log GetLastError after a failed open, such as
    // AslMethodPSTS, report a code.
    if (h == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return unique_device{};
    }
    return unique_device{h};
}

// One synchronous request. An answer shorter than the record the caller reads counts as a
// failed request: its missing words would otherwise be taken as data.
bool Request(const unique_device& device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD neededOut) {
    DWORD returned = 0;
    // DeviceIoControl takes a non-const input pointer, hence the const_cast. The input is only
    // read.
    if (!platform::DeviceIoControl(device.get(), code, const_cast<void*>(in), inSize, out, outSize, &returned,
                                   nullptr)) {
        return false;
    }
    // When neededOut is 0, any successful answer is accepted, including an empty one.
    return returned >= neededOut;
}

// Vendor method with one input word and a `Data` word that is only logged.
bool WriteMethod(const wchar_t* path, DWORD code, DWORD input, DWORD* data, bool* opened) {
    // *opened lets FirmwareWrite tell a failed open, which it does not log, from a failed request,
    // which it does.
    unique_device device = OpenDevice(path);
    *opened = device.valid();
    if (!*opened) return false;
    // The answer length is not checked (neededOut 0), so data keeps 0 when the firmware returns
    // nothing.
    return Request(device, code, &input, sizeof(input), data, sizeof(*data), 0);
}

// The firmware writes that differ only in their request code and log texts. A failed open is
// not logged; a failed request and a done one are, under the method's own name.
struct FirmwareWriteMethod {
    const wchar_t* function;
    DWORD code;
    const wchar_t* failed;
    const wchar_t* done;  // the input word, then the returned data word
};
// Each entry's done text takes the input word and then the data word, in the order FirmwareWrite
// passes them.
constexpr FirmwareWriteMethod kADPCWrite{L"CBattery::AslMethodADPC", battery_ioctl::kADPC,
                                         L"Fail to DeviceIoControl().", L"dwRefresh: %d, Data: %d\n"};
constexpr FirmwareWriteMethod kCHGCWrite{L"CBattery::AslMethodCHGC", battery_ioctl::kCHGC,
                                         L"Failt to DeviceIoControl()\n", L"dwInhibit: %d, Data: %d\n"};
constexpr FirmwareWriteMethod kWBSDWrite{L"CBattery::AslMethodWBSD", battery_ioctl::kWBSD,
                                         L"Fail to DeviceIoControl()\n", L"dwDate: %d, Data: %d\n"};

HRESULT FirmwareWrite(const wchar_t* path, const FirmwareWriteMethod& method, DWORD input) {
    DWORD data = 0;
    bool opened = false;
    if (!WriteMethod(path, method.code, input, &data, &opened)) {
        if (opened) PL_LOG(method.function, method.failed);
        return E_FAIL;
    }
    PL_LOG(method.function, method.done, input, data);
    return S_OK;
}

// The battery tag is needed by both QueryInformation and QueryStatus. Its input is a single zero
// word.
bool QueryTag(const unique_device& device, ULONG* tag) {
    ULONG wait = 0;
    return Request(device, battery_ioctl::kQueryTag, &wait, sizeof(wait), tag, sizeof(*tag), sizeof(*tag));
}

// The tag must come from QueryTag on the same device. AtRate matters only for other information
// levels.
bool QueryInformation(const unique_device& device, ULONG tag, BATTERY_INFORMATION* info) {
    BATTERY_QUERY_INFORMATION query{};
    query.BatteryTag = tag;
    query.InformationLevel = BatteryInformation;
    query.AtRate = 0;
    return Request(device, battery_ioctl::kQueryInformation, &query, sizeof(query), info, sizeof(*info), sizeof(*info));
}

// Only the tag is set; the other wait fields stay zero.
bool QueryStatus(const unique_device& device, ULONG tag, BATTERY_STATUS* status) {
    BATTERY_WAIT_STATUS wait{};
    wait.BatteryTag = tag;
    return Request(device, battery_ioctl::kQueryStatus, &wait, sizeof(wait), status, sizeof(*status), sizeof(*status));
}

// Pause after ADPC/CHGC. A malformed value must not stall the engine's window thread for good.
constexpr DWORD kMaxADCHDelayMs = 60000;
// Example: a delay of 90000 ms sleeps 60000 ms. A delay of 0 does not call Sleep at all.
void ADCHPause(DWORD delayMs) {
    if (delayMs == 0) return;
    ::Sleep(delayMs < kMaxADCHDelayMs ? delayMs : kMaxADCHDelayMs);
}

constexpr DWORD kCapacityUnknown = 255;
// The fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_W on 64-bit Windows.
constexpr DWORD kDetailFixedSize = 8;
// The build fails if the structure's fixed size differs, for instance in a 32-bit build, where
// cbSize would be wrong.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == kDetailFixedSize);

void CopyString(wchar_t* dst, size_t units, const wchar_t* src) noexcept {
    // A longer source is cut; the destination always ends with a terminator.
    (void)::StringCchCopyW(dst, units, src);
}

}  // namespace

// --- The record ------------------------------------------------------------------------------

CBattery::CBattery() noexcept { Clear(); }

// The strings are emptied by their first unit only. Their remaining contents are left as they
// were.
void CBattery::Clear() noexcept {
    devicePath[0] = L'\0';
    OwnID[0] = L'\0';
    BattName[0] = L'\0';
    BBIF = BBIFRecord{};
    refreshStatus = 0;
    szChemistry[0] = L'\0';
    chargeModeSupported = 0;
}

// The members are uninitialized here, but operator= writes every one of them.
CBattery::CBattery(const CBattery& other) noexcept { *this = other; }

CBattery& CBattery::operator=(const CBattery& other) noexcept {
    if (this == &other) return *this;
    // Each string is copied up to its own array size and always terminated.
    CopyString(devicePath, ARRAYSIZE(devicePath), other.devicePath);
    CopyString(OwnID, ARRAYSIZE(OwnID), other.OwnID);
    CopyString(BattName, ARRAYSIZE(BattName), other.BattName);
    BBIF = other.BBIF;
    refreshStatus = other.refreshStatus;
    CopyString(szChemistry, ARRAYSIZE(szChemistry), other.szChemistry);
    chargeModeSupported = other.chargeModeSupported;
    return *this;
}

// A null path leaves an empty record, for which HasDevice is false.
CBattery::CBattery(const wchar_t* path) {
    Clear();
    if (path == nullptr) {
        PL_LOG_NULL(L"CBattery::CBattery", L"lpszDevicePath");
        return;
    }
    CopyString(devicePath, ARRAYSIZE(devicePath), path);

    BBIFRecord bbif{};
    if (SUCCEEDED(AslMethodBBIF(&bbif))) {
        BBIF = bbif;
        // BattName must be decoded before FormatOwnID, because the identity begins with it.
        DecodeBattName(BBIF.dwBatteryName, BattName);
        // A failed format, for example on truncation, leaves OwnID empty. OwnIDOrNull then yields
        // null.
        if (FAILED(FormatOwnID(OwnID, ARRAYSIZE(OwnID), BattName, BBIF.dwStartDate, BBIF.dwSN))) OwnID[0] = L'\0';
    }

    DWORD mode = 0;
    // Only whether RBCL answers is kept. The mode value itself is discarded.
    chargeModeSupported = SUCCEEDED(AslMethodRBCL(&mode)) ? 1 : 0;

    // The temporary keeps szChemistry empty unless the whole query succeeds.
    wchar_t chemistry[kBattNameUnits] = {};
    if (SUCCEEDED(GetBatteryChemistry(chemistry))) CopyString(szChemistry, ARRAYSIZE(szChemistry), chemistry);
}

// --- The battery list ------------------------------------------------------------------------

HRESULT CBattery::EnumBattery(std::vector<CBattery>& list) {
    SYSTEM_BATTERY_STATE state{};
    // A nonzero status means the system battery state could not be read, so the list is left
    // untouched.
    if (platform::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof(state)) != 0) {
        return E_FAIL;
    }

    unique_devinfo set{platform::SetupDiGetClassDevsW(&kBatteryInterfaceGuid, nullptr, nullptr,
                                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (!set.valid()) return E_FAIL;

    HRESULT hr = S_OK;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        // ERROR_NO_MORE_ITEMS is the normal end. Any other error ends the loop with E_FAIL,
        // keeping the batteries already added.
        if (!platform::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kBatteryInterfaceGuid, index, &data)) {
            if (::GetLastError() != ERROR_NO_MORE_ITEMS) hr = E_FAIL;
            break;
        }
        DWORD required = 0;
        // The size probe with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER.
        // Success, another error, or a size too small to hold cbSize all count as failure.
        if (platform::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr) ||
            ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < kDetailFixedSize) {
            hr = E_FAIL;
            break;
        }
        HANDLE heap = ::GetProcessHeap();
        if (heap == nullptr) {
            hr = E_FAIL;
            break;
        }
        // One zeroed unit beyond what was asked for, so the path always ends in a terminator.
        std::unique_ptr<void, heap_free> buffer(::HeapAlloc(heap, HEAP_ZERO_MEMORY, required + sizeof(wchar_t)));
        if (!buffer) {
            hr = E_FAIL;
            break;
        }
        auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
        // cbSize takes the fixed part's size, not the whole buffer's, as SetupAPI checks it
        // against the structure.
        detail->cbSize = kDetailFixedSize;
        if (!platform::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr)) {
            hr = E_FAIL;
            break;
        }
        // Each entry is constructed from the device path, which opens the battery several times
        // for BBIF, RBCL and the chemistry.
        list.push_back(CBattery(detail->DevicePath));
    }

    // The set is released before destroying, so the owner does not destroy it a second time. A
    // failed destroy turns an otherwise good result into E_FAIL.
    if (!platform::SetupDiDestroyDeviceInfoList(set.release())) hr = E_FAIL;
    return hr;
}

// The path comparison is exact and case-sensitive. Callers test the result with HasDevice.
CBattery CBattery::FindBattery(const std::vector<CBattery>& list, const wchar_t* path) {
    if (path == nullptr) return CBattery{};
    for (const CBattery& battery : list) {
        if (std::wcscmp(battery.devicePath, path) == 0) return battery;
    }
    return CBattery{};
}

// --- Firmware methods ------------------------------------------------------------------------

HRESULT CBattery::AslMethodBBIF(BBIFRecord* lpBBIF) const {
    static constexpr wchar_t kFn[] = L"CBattery::AslMethodBBIF";
    if (lpBBIF == nullptr) {
        PL_LOG_NULL(kFn, L"lpBBIF");
        return E_POINTER;
    }
    unique_device device = OpenDevice(devicePath);
    if (!device) return E_FAIL;
    BYTE wire[kBBIFWireSize] = {};
    // No input is sent. The answer must fill the whole wire record, or the call fails and *lpBBIF
    // is left unchanged.
    if (!Request(device, battery_ioctl::kBBIF, nullptr, 0, wire, sizeof(wire), sizeof(wire))) return E_FAIL;
    const BBIFRecord r = DecodeBBIF(wire);
    PL_LOG(kFn, L"dwSN: %d, dwProduct: %d, dwStartDate: %d, dwBatteryName: %d, dwDCAP: %d, dwFCC: %d, dwCycle: %d.\n",
           r.dwSN, r.dwProduct, r.dwStartDate, r.dwBatteryName, r.dwDCAP, r.dwFCC, r.dwCycle);
    *lpBBIF = r;
    return S_OK;
}

// Only BBIF is replaced. BattName and OwnID keep the values from construction.
HRESULT CBattery::RefreshBBIF() {
    BBIFRecord fresh{};
    const HRESULT hr = AslMethodBBIF(&fresh);
    if (SUCCEEDED(hr)) BBIF = fresh;
    return hr;
}

DWORD CBattery::AslMethodBBST() const {
    unique_device device = OpenDevice(devicePath);
    // A failed open returns 0 without logging. A failed request returns 0 with a log entry.
    if (!device) return 0;
    BYTE wire[kBBSTWireSize] = {};
    if (!Request(device, battery_ioctl::kBBST, nullptr, 0, wire, sizeof(wire), sizeof(wire))) {
        PL_LOG(L"CBattery::AslMethodBBST", L"Fail to DeviceIoControl().\n");
        return 0;
    }
    return DecodeBBSTTemp(wire);
}

HRESULT CBattery::AslMethodPSTS(DWORD* lpdwPwrState) const {
    static constexpr wchar_t kFn[] = L"CBattery::AslMethodPSTS";
    if (lpdwPwrState == nullptr) {
        PL_LOG_NULL(kFn, L"lpdwPwrState");
        return E_POINTER;
    }
    unique_device device = OpenDevice(devicePath);
    if (!device) {
        // The error code is the one OpenDevice set or CreateDeviceW left.
        PL_LOG(kFn, L"Fail to CreateFile(). dwErr: %08x.", ::GetLastError());
        return E_FAIL;
    }
    DWORD state = 0;
    if (!Request(device, battery_ioctl::kPSTS, nullptr, 0, &state, sizeof(state), sizeof(state))) {
        PL_LOG(kFn, L"Fail to DeviceIoControl().\n");
        return E_FAIL;
    }
    PL_LOG(kFn, L"dwPwrState: %d\n", state);
    *lpdwPwrState = state;
    return S_OK;
}

HRESULT CBattery::AslMethodADPC(DWORD dwRefresh) const { return FirmwareWrite(devicePath, kADPCWrite, dwRefresh); }

HRESULT CBattery::AslMethodCHGC(DWORD dwInhibit) const { return FirmwareWrite(devicePath, kCHGCWrite, dwInhibit); }

HRESULT CBattery::AslMethodWBSD(DWORD dwDate) const { return FirmwareWrite(devicePath, kWBSDWrite, dwDate); }

// A short answer fails here, so *lpdwFull is written only with a full word.
HRESULT CBattery::AslMethodRBCL(DWORD* lpdwFull) const {
    if (lpdwFull == nullptr) {
        PL_LOG_NULL(L"CBattery::AslMethodRBCL", L"lpdwFull");
        return E_POINTER;
    }
    unique_device device = OpenDevice(devicePath);
    if (!device) return E_FAIL;
    DWORD mode = 0;
    if (!Request(device, battery_ioctl::kRBCL, nullptr, 0, &mode, sizeof(mode), sizeof(mode))) return E_FAIL;
    *lpdwFull = mode;
    return S_OK;
}

HRESULT CBattery::SetChargeMode(DWORD dwMode) const {
    DWORD ignored = 0;
    bool opened = false;
    // Unlike FirmwareWrite, nothing is logged and the returned data word is dropped.
    return WriteMethod(devicePath, battery_ioctl::kSetChargeMode, dwMode, &ignored, &opened) ? S_OK : E_FAIL;
}

// --- Battery-class requests ------------------------------------------------------------------

HRESULT CBattery::GetBatteryChemistry(wchar_t* szChemistry) const {
    if (szChemistry == nullptr) {
        PL_LOG_NULL(L"CBattery::GetBatteryChemistry", L"szChemistry");
        return E_POINTER;
    }
    unique_device device = OpenDevice(devicePath);
    if (!device) return E_FAIL;
    ULONG tag = 0;
    BATTERY_INFORMATION info{};
    // The tag and the information are read on the same handle.
    if (!QueryTag(device, &tag) || !QueryInformation(device, tag, &info)) return E_FAIL;
    // At most four characters: a code with a zero byte inside ends there.
    char ansi[sizeof(info.Chemistry) + 1] = {};
    std::memcpy(ansi, info.Chemistry, sizeof(info.Chemistry));
    wchar_t wide[kBattNameUnits] = {};
    // A length of -1 converts through the terminator. Four ANSI bytes plus the terminator fit the
    // five units of wide.
    if (::MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, ARRAYSIZE(wide)) == 0) return E_FAIL;
    // The caller's buffer must hold kBattNameUnits units.
    CopyString(szChemistry, kBattNameUnits, wide);
    return S_OK;
}

DWORD CBattery::GetCapacityPercent() const {
    ULONG fullCharged = 0;
    {
        // Each block opens the device and reads a tag of its own. The first handle is closed
        // before the second open.
        unique_device device = OpenDevice(devicePath);
        ULONG tag = 0;
        BATTERY_INFORMATION info{};
        if (!device || !QueryTag(device, &tag) || !QueryInformation(device, tag, &info)) return kCapacityUnknown;
        fullCharged = info.FullChargedCapacity;
    }
    ULONG capacity = 0;
    {
        unique_device device = OpenDevice(devicePath);
        ULONG tag = 0;
        BATTERY_STATUS status{};
        if (!device || !QueryTag(device, &tag) || !QueryStatus(device, tag, &status)) return kCapacityUnknown;
        capacity = status.Capacity;
    }
    // A battery that reports no full-charged capacity (or no capacity) has no percentage.
    if (fullCharged == 0 || fullCharged == BATTERY_UNKNOWN_CAPACITY || capacity == BATTERY_UNKNOWN_CAPACITY) {
        return kCapacityUnknown;
    }
    // Example: capacity 4321 of 5000 gives 86.42, truncated to 86. A capacity above the
    // full-charged one reports 100.
    const float percent = static_cast<float>(capacity) / static_cast<float>(fullCharged) * 100.0f;
    return percent >= 100.0f ? 100 : static_cast<DWORD>(percent);
}

// --- Refresh mode ----------------------------------------------------------------------------

HRESULT CBattery::EnterRefreshMode() const {
    // The delay is read once and used for both pauses.
    const DWORD delay = GetRegADCHDelay();
    // ADPC(0) and then CHGC(0). A failed step stops the sequence, so CHGC is not sent after a
    // failed ADPC.
    if (FAILED(AslMethodADPC(0))) return E_FAIL;
    ADCHPause(delay);
    if (FAILED(AslMethodCHGC(0))) return E_FAIL;
    ADCHPause(delay);
    return S_OK;
}

HRESULT CBattery::LeaveRefreshMode(int* pnFailedStep) const {
    const DWORD delay = GetRegADCHDelay();
    // ADPC(1) runs first, then CHGC(1). The step codes count down, so 2 means nothing was restored
    // and 1 means only ADPC was.
    if (FAILED(AslMethodADPC(1))) {
        if (pnFailedStep != nullptr) *pnFailedStep = 2;
        return E_FAIL;
    }
    ADCHPause(delay);
    if (FAILED(AslMethodCHGC(1))) {
        if (pnFailedStep != nullptr) *pnFailedStep = 1;
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace pl
