#pragma once
// What the battery driver of the simulated notebook answers: the firmware-method requests and the
// battery-class requests, with their codes and records in one place.
#include <windows.h>

#include <poclass.h>

#include <cstdint>

namespace pl::sim {

enum class Method { BBIF, BBST, WBSD, ADPC, CHGC, PSTS, SETMODE, RBCL, TAG, INFO, STATUS, Unknown };

struct MethodInfo {
    DWORD code;
    Method method;
    const wchar_t* name;  // as in "fail" and "trace"
    DWORD inSize;         // minimum input
    DWORD outSize;        // minimum output
};

inline constexpr MethodInfo kMethods[] = {
    {0x296044, Method::BBIF, L"BBIF", 0, 28},
    {0x296048, Method::BBST, L"BBST", 0, 16},
    {0x29A04C, Method::WBSD, L"WBSD", 4, 4},
    {0x29A050, Method::ADPC, L"ADPC", 4, 4},
    {0x29A054, Method::CHGC, L"CHGC", 4, 4},
    {0x296058, Method::PSTS, L"PSTS", 0, 4},
    {0x29A064, Method::SETMODE, L"SETMODE", 4, 0},
    {0x296068, Method::RBCL, L"RBCL", 0, 4},
    {IOCTL_BATTERY_QUERY_TAG, Method::TAG, L"TAG", 4, 4},
    {IOCTL_BATTERY_QUERY_INFORMATION, Method::INFO, L"INFO", sizeof(BATTERY_QUERY_INFORMATION), 0},
    {IOCTL_BATTERY_QUERY_STATUS, Method::STATUS, L"STATUS", sizeof(BATTERY_WAIT_STATUS), sizeof(BATTERY_STATUS)},
};
static_assert(IOCTL_BATTERY_QUERY_TAG == 0x294040 && IOCTL_BATTERY_QUERY_INFORMATION == 0x294044 &&
              IOCTL_BATTERY_QUERY_STATUS == 0x29404C);

#pragma pack(push, 4)
struct BbifRecord {
    uint32_t sn;
    uint32_t product;
    uint32_t startDate;
    uint32_t name;  // four ASCII characters, the first in the lowest byte
    uint32_t dcap;
    uint32_t fcc;
    uint32_t cycle;
};
struct BbstRecord {
    uint32_t remaining;  // mWh
    uint32_t voltage;    // mV
    uint32_t state;      // 1 discharging, 2 charging
    uint32_t temp;       // 0.1 K
};
#pragma pack(pop)
static_assert(sizeof(BbifRecord) == 28 && sizeof(BbstRecord) == 16);
static_assert(sizeof(BATTERY_INFORMATION) == 36 && sizeof(BATTERY_QUERY_INFORMATION) == 12 &&
              sizeof(BATTERY_WAIT_STATUS) == 20 && sizeof(BATTERY_STATUS) == 16);

// PSTS bits.
inline constexpr uint32_t kPstsChgc = 1u << 0;
inline constexpr uint32_t kPstsAdpc = 1u << 1;
inline constexpr uint32_t kPstsProtect = 1u << 17;
// Charge-mode word.
inline constexpr uint32_t kChargeModeRefreshRequired = 0x80;
// Start-date word: the battery is no longer charged.
inline constexpr uint32_t kStartDateChargeDisable = 0x8000;

// Brightness requests of \\.\LCD.
inline constexpr DWORD kQuerySupportedBrightness = 0x230494;
inline constexpr DWORD kQueryDisplayBrightness = 0x230498;
inline constexpr DWORD kSetDisplayBrightness = 0x23049C;

}  // namespace pl::sim
