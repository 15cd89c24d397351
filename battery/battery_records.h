#pragma once
// What travels between CBattery and the battery driver: request codes and the fixed answer
// records, each decoded in one place.
#include <windows.h>
#include <poclass.h>

#include <cstddef>

namespace pl {

// Vendor requests (device type FILE_DEVICE_BATTERY, buffered, functions 0x811..0x81A) and the
// three battery-class requests.
namespace battery_ioctl {
inline constexpr DWORD kBBIF = 0x296044;
inline constexpr DWORD kBBST = 0x296048;
inline constexpr DWORD kWBSD = 0x29A04C;
inline constexpr DWORD kADPC = 0x29A050;
inline constexpr DWORD kCHGC = 0x29A054;
inline constexpr DWORD kPSTS = 0x296058;
inline constexpr DWORD kSetChargeMode = 0x29A064;
inline constexpr DWORD kRBCL = 0x296068;
inline constexpr DWORD kQueryTag = 0x294040;
inline constexpr DWORD kQueryInformation = 0x294044;
inline constexpr DWORD kQueryStatus = 0x29404C;
}  // namespace battery_ioctl

static_assert(battery_ioctl::kQueryTag == IOCTL_BATTERY_QUERY_TAG);
static_assert(battery_ioctl::kQueryInformation == IOCTL_BATTERY_QUERY_INFORMATION);
static_assert(battery_ioctl::kQueryStatus == IOCTL_BATTERY_QUERY_STATUS);

// Battery device interface class.
inline constexpr GUID kBatteryInterfaceGuid = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

// BBIF answer: seven little-endian 32-bit words. The first three keep only their low 16 bits.
struct BBIFRecord {
    DWORD dwSN;           // serial number
    DWORD dwProduct;      // product code
    DWORD dwStartDate;    // start-of-use date word, bit 15 = charge disabled
    DWORD dwBatteryName;  // four ASCII characters, first in the lowest byte
    DWORD dwDCAP;         // design capacity
    DWORD dwFCC;          // full-charged capacity
    DWORD dwCycle;        // charge cycles
};
inline constexpr size_t kBBIFWireSize = 28;
static_assert(sizeof(BBIFRecord) == kBBIFWireSize);
[[nodiscard]] BBIFRecord DecodeBBIF(const BYTE (&wire)[kBBIFWireSize]) noexcept;

// BBST answer: four words, the last is the temperature in 0.1 K.
inline constexpr size_t kBBSTWireSize = 16;
inline constexpr size_t kBBSTTempOffset = 12;
[[nodiscard]] DWORD DecodeBBSTTemp(const BYTE (&wire)[kBBSTWireSize]) noexcept;

// PSTS word.
inline constexpr DWORD kPstsCHGC = 1u << 0;
inline constexpr DWORD kPstsADPC = 1u << 1;
inline constexpr DWORD kPstsProtectSupported = 1u << 17;

static_assert(sizeof(BATTERY_QUERY_INFORMATION) == 12);
static_assert(sizeof(BATTERY_INFORMATION) == 36);
static_assert(offsetof(BATTERY_INFORMATION, Chemistry) == 8);
static_assert(sizeof(BATTERY_WAIT_STATUS) == 20);
static_assert(sizeof(BATTERY_STATUS) == 16);

}  // namespace pl
