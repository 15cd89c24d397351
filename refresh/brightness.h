#pragma once
// Display brightness on the legacy path: lowered during a refresh through \\.\LCD, the user's AC
// and DC levels parked in HKCU ...\Refresh (StoredBrightnessAC/DC) so that they survive a crash.
#include <windows.h>

namespace pl {

inline constexpr wchar_t kLcdDevicePath[] = L"\\\\.\\LCD";
inline constexpr DWORD kIoctlQuerySupportedBrightness = 0x230494;
inline constexpr DWORD kIoctlQueryDisplayBrightness = 0x230498;
inline constexpr DWORD kIoctlSetDisplayBrightness = 0x23049C;
inline constexpr BYTE kBrightnessPolicyBoth = 3;  // AC and DC

// The driver's 3-byte brightness record.
struct BrightnessRecord {
    BYTE policy = kBrightnessPolicyBoth;
    BYTE ac = 0;
    BYTE dc = 0;
};
static_assert(sizeof(BrightnessRecord) == 3);

// The refresh level among the driver's levels (in its order): the last level before the first
// one above 50, or the first level when that one is already above 50; -1 when none is above 50.
[[nodiscard]] int SelectRefreshBrightness(const BYTE* levels, DWORD count);

// Device operations, one open/call/close each.
[[nodiscard]] bool QuerySupportedBrightness(BYTE (&levels)[256], DWORD* count);
[[nodiscard]] bool SaveBrightness();  // current AC/DC into StoredBrightnessAC/DC
[[nodiscard]] bool SetBrightness(const BrightnessRecord& record);
// Parked levels back and the values deleted; false when none are parked or the set failed
// (the values then stay for the next refresh's finishing work).
bool RestoreBrightness();

// Refresh start: choose (entry 133 when none), park the user's levels (entry 132 when that
// fails) and set {3, level, level}.
void ApplyRefreshBrightness();
// WM_USER_POWERPLANCHANGED on the legacy path: choose and set again without parking; false
// (entry 133) when there is no level.
[[nodiscard]] bool ReapplyRefreshBrightness();

}  // namespace pl
