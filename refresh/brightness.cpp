/*
 * Dims the panel for a refresh and later puts the user's brightness back, using brightness IOCTLs
 * sent to the LCD device through the platform seam. ApplyRefreshBrightness picks a level from the
 * supported list, parks the current AC and DC levels in the registry through SaveBrightness, and
 * then sets that level for both. RestoreBrightness sets the parked levels again and deletes the
 * record only after the device has accepted them. ReapplyRefreshBrightness sets the chosen level
 * again and leaves the parked values alone.
 */
#include "refresh/brightness.h"

#include "common/log.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "platform/seam_owners.h"
#include "refresh/engine_texts.h"

namespace pl {

namespace {

// SelectRefreshBrightness returns the level just before the first one above this ceiling. With {0,
// 25, 50, 75, 100} it stops at 75 and returns 50. A first level of 60 is returned as is, and a
// list with nothing above 50 gives -1.
constexpr int kRefreshBrightnessCeiling = 50;
// Parked values above this are refused before the BYTE cast, which would otherwise turn a stored
// 300 into 44.
constexpr DWORD kMaxStoredLevel = 100;

unique_device OpenLcd() {
    return unique_device(platform::CreateDeviceW(kLcdDevicePath, GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool QueryBrightness(BrightnessRecord* record) {
    unique_device lcd = OpenLcd();
    if (!lcd) return false;
    DWORD returned = 0;
    // A short answer counts as failure, so SaveBrightness never parks a partly filled record.
    return platform::DeviceIoControl(lcd.get(), kIoctlQueryDisplayBrightness, nullptr, 0, record, sizeof(*record),
                                     &returned, nullptr) &&
           returned >= sizeof(*record);
}

int ChooseRefreshBrightness() {
    BYTE levels[256] = {};
    DWORD count = 0;
    if (!QuerySupportedBrightness(levels, &count)) return -1;
    return SelectRefreshBrightness(levels, count);
}

}  // namespace

int SelectRefreshBrightness(const BYTE* levels, DWORD count) {
    if (!levels) return -1;
    for (DWORD i = 0; i < count; ++i) {
        if (levels[i] > kRefreshBrightnessCeiling) return i == 0 ? levels[0] : levels[i - 1];
    }
    return -1;
}

bool QuerySupportedBrightness(BYTE (&levels)[256], DWORD* count) {
    *count = 0;
    unique_device lcd = OpenLcd();
    if (!lcd) return false;
    DWORD returned = 0;
    if (!platform::DeviceIoControl(lcd.get(), kIoctlQuerySupportedBrightness, nullptr, 0, levels, sizeof(levels),
                                   &returned, nullptr) ||
        returned == 0) {
        return false;
    }
    *count = returned < sizeof(levels) ? returned : static_cast<DWORD>(sizeof(levels));
    return true;
}

bool SaveBrightness() {
    constexpr wchar_t kFn[] = L"SaveBrightness";
    // Levels parked by an interrupted refresh are still the user's; the panel now shows ours.
    DWORD ac = 0;
    DWORD dc = 0;
    // Both parked values must read back for them to be kept. If only AC is stored, the current
    // levels overwrite it.
    if (SUCCEEDED(GetRegStoredBrightnessAC(&ac)) && SUCCEEDED(GetRegStoredBrightnessDC(&dc))) {
        PL_LOG(kFn, L"Stored brightness kept: AC=%u DC=%u\n", ac, dc);
        return true;
    }
    BrightnessRecord current;
    if (!QueryBrightness(&current)) return false;
    // AC is written before DC. If the DC write fails, AC stays parked alone, and the next call
    // overwrites it because both are required.
    return SUCCEEDED(SetRegStoredBrightnessAC(current.ac)) && SUCCEEDED(SetRegStoredBrightnessDC(current.dc));
}

bool SetBrightness(const BrightnessRecord& record) {
    unique_device lcd = OpenLcd();
    if (!lcd) return false;
    BrightnessRecord input = record;
    DWORD returned = 0;
    return platform::DeviceIoControl(lcd.get(), kIoctlSetDisplayBrightness, &input, sizeof(input), nullptr, 0,
                                     &returned, nullptr) != FALSE;
}

bool RestoreBrightness() {
    constexpr wchar_t kFn[] = L"RestoreBrightness";
    DWORD ac = 0;
    DWORD dc = 0;
    // If either value is missing, nothing is set and the record stays.
    if (FAILED(GetRegStoredBrightnessAC(&ac)) || FAILED(GetRegStoredBrightnessDC(&dc))) return false;
    if (ac > kMaxStoredLevel || dc > kMaxStoredLevel) {
        PL_LOG(kFn, L"Invalid stored brightness: AC=%u DC=%u\n", ac, dc);
        return false;
    }
    if (!SetBrightness({kBrightnessPolicyBoth, static_cast<BYTE>(ac), static_cast<BYTE>(dc)})) return false;
    // Deleting only after the device accepted the levels keeps the record for a later attempt when
    // the set fails. The deletion's own result does not affect the return.
    DelRegStoredBrightness();
    return true;
}

void ApplyRefreshBrightness() {
    const int level = ChooseRefreshBrightness();
    if (level < 0) {
        WriteEngineError(IDS_ERR_BRIGHTNESS_GET, 0);
        return;
    }
    // The user's levels are parked before the panel changes. When no level could be chosen,
    // nothing is parked at all.
    if (!SaveBrightness()) {
        WriteEngineError(IDS_ERR_BRIGHTNESS_SET, 0);
        return;
    }
    // The user's levels are parked by now and come back at the end whatever happens here.
    if (!SetBrightness({kBrightnessPolicyBoth, static_cast<BYTE>(level), static_cast<BYTE>(level)})) {
        WriteEngineError(IDS_ERR_BRIGHTNESS_SET, GetLastError());
    }
}

bool ReapplyRefreshBrightness() {
    // Nothing is saved here, so the user's parked levels from the first apply stay untouched.
    const int level = ChooseRefreshBrightness();
    if (level < 0) {
        WriteEngineError(IDS_ERR_BRIGHTNESS_GET, 0);
        return false;
    }
    return SetBrightness({kBrightnessPolicyBoth, static_cast<BYTE>(level), static_cast<BYTE>(level)});
}

}  // namespace pl
