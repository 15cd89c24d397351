/*
 * Pure functions that turn battery readings into a state class, string resource ids or a yes/no
 * rule, with no window or device access, so that screens and tests get the same answers. Each one
 * maps value ranges or status codes to ids. A value outside every listed range falls to
 * IDS_CHARGE_MODE_ERROR, to 0 in ReasonTextFor, or to the regular advice.
 */
#include "main/diagnosis.h"

#include "battery/battery_model.h"
#include "resources/main/resource.h"

namespace pl {

StateClass ClassifyPerformance(DWORD percent) noexcept {
    if (percent > 50) return StateClass::Normal;
    if (percent > 30) return StateClass::Deteriorated;
    return StateClass::Warning;
}

UINT ChargeModeTextOnFill(DWORD value) noexcept {
    if (value == 0) return IDS_CHARGE_MODE_FULL;
    if (value >= 65 && value <= 80) return IDS_CHARGE_MODE_80;
    if (value >= 50 && value <= 64) return IDS_CHARGE_MODE_50;
    return IDS_CHARGE_MODE_ERROR;
}

UINT ChargeModeTextOnUpdate(DWORD value) noexcept {
    // Wider than ChargeModeTextOnFill: 85 reads as about 80 % here but as an error there, and 95
    // reads as full here but as an error there.
    if (value == 0 || (value >= 90 && value <= 100)) return IDS_CHARGE_MODE_FULL;
    if (value >= 65 && value <= 89) return IDS_CHARGE_MODE_80;
    if (value >= 50 && value <= 64) return IDS_CHARGE_MODE_50;
    return IDS_CHARGE_MODE_ERROR;
}

bool IsNickelMetalHydride(const wchar_t* chemistry) noexcept {
    return chemistry != nullptr && (chemistry[0] == L'N' || chemistry[0] == L'n');
}

UINT ReasonTextFor(LONG refreshStatus) noexcept {
    switch (refreshStatus) {
    case 2: return IDS_REASON_ABORTED;
    case 3: return IDS_REASON_BATTERY_REMOVED;
    case 4: return IDS_REASON_BATTERY_REMOVED2;
    case 5: return IDS_REASON_AC_REMOVED;
    case 6: return IDS_REASON_SLEPT;
    case 7: return IDS_REASON_DEVICE;
    case 9: return IDS_REASON_STATE_UNREADABLE;
    default: return 0;
    }
}

UINT AdviceTextFor(DWORD chargeMode, LONG refreshStatus) noexcept {
    // Only the low byte is judged, so 0x150 is tested as 0x50; the frame's charge-mode command
    // applies the same mask.
    if (IsRefreshRequired(chargeMode & 0xFF)) return IDS_ADVICE_REFRESH_REQUIRED;
    if (refreshStatus == 3 || refreshStatus == 4) return IDS_ADVICE_CHECK_CHARGE_MODE;
    return IDS_ADVICE_REGULAR;
}

bool SleepCountdownAllowed(bool completeDialog, LONG refreshStatus) noexcept {
    // The complete dialog always allows the countdown; otherwise the statuses that ReasonTextFor
    // reports as aborted (2) and slept (6) block it.
    return completeDialog || (refreshStatus != 2 && refreshStatus != 6);
}

}  // namespace pl
