// SetDlgInfo: the diagnosis block shared by the main dialog and the complete dialog.
#include <cwchar>
#include <cwctype>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "main/app.h"
#include "main/diagnosis.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag passed to every PL_LOG call in this file.
constexpr wchar_t fn[] = L"SetDlgInfo";
// Size in wchar_t of every loaded string and every formatted result in this file.
constexpr int kTextUnits = 512;

void SetText(HWND dialog, int control, const MainApp& app, UINT stringId) {
    wchar_t text[kTextUnits];
    ::SetDlgItemTextW(dialog, control, LoadText(app, stringId, text, kTextUnits));
}

// Always passes three ints; format strings that use fewer ignore the unused trailing ones, so the
// percent text passes only a.
void SetFormatted(HWND dialog, int control, const MainApp& app, UINT formatId, int a, int b = 0, int c = 0) {
    wchar_t format[kTextUnits];
    wchar_t text[kTextUnits]{};
    LoadText(app, formatId, format, kTextUnits);
    std::swprintf(text, kTextUnits, format, a, b, c);
    ::SetDlgItemTextW(dialog, control, text);
}

void ShowControl(HWND dialog, int control, bool show) {
    if (HWND item = ::GetDlgItem(dialog, control)) ::ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

// A battery without a valid start date is used for the first time: it gets today.
void ShowStartDate(HWND dialog, const MainApp& app, CBattery& battery) {
    // Decoded first; replaced by today's date only when the stored word is invalid.
    StartDate date = DecodeDateWord(battery.BBIF.dwStartDate);
    if (!IsValidDateWord(battery.BBIF.dwStartDate)) {
        SYSTEMTIME today{};
        ::GetLocalTime(&today);
        // Today is written only if IsWritableDate accepts it and the battery takes it; otherwise
        // the error is logged and no date is shown.
        if (!IsWritableDate(today.wYear, today.wMonth, today.wDay) ||
            FAILED(battery.AslMethodWBSD(EncodeDateWord(today.wYear, today.wMonth, today.wDay, false)))) {
            WriteErrorLog(IDS_ERR_START_DATE, IDS_APP_TITLE, MB_ICONWARNING, static_cast<DWORD>(E_FAIL), app.resources);
            return;
        }
        // Keep the record in step with the battery, so no later reader writes the date again.
        (void)battery.RefreshBBIF();
        // The shown date is today's whatever RefreshBBIF returns, since the battery accepted the
        // write.
        date = {today.wYear, today.wMonth, today.wDay, false};
    }
    // Dates whose year is the first year of the date word, or whose fields are zero, leave the
    // control with its template text.
    if (date.year != kDateWordFirstYear && date.year != 0 && date.month != 0 && date.day != 0)
        SetFormatted(dialog, IDC_START_DATE, app, IDS_START_DATE_FORMAT, date.year, date.month, date.day);
}

void ShowLastRefreshDate(HWND dialog, const MainApp& app, const CBattery& battery) {
    int year = 0, month = 0, day = 0;
    // Without an own id there is no registry record to read, so the control keeps its template
    // text.
    if (battery.OwnID[0] == L'\0') return;
    if (SUCCEEDED(GetRegRefreshDay(battery.OwnID, &year, &month, &day, kRefreshDayLast)))
        SetFormatted(dialog, IDC_LAST_REFRESH, app, IDS_LAST_REFRESH_FORMAT, year, month, day);
}

// Chemistry text; true for lithium-ion.
bool ShowChemistry(HWND dialog, const MainApp& app, const CBattery& battery) {
    // Holds up to four upper-cased characters; the fifth element stays zero, so the code is always
    // terminated.
    wchar_t code[5]{};
    for (int i = 0; i < 4 && battery.szChemistry[i] != L'\0'; ++i)
        code[i] = static_cast<wchar_t>(std::towupper(battery.szChemistry[i]));
    // An empty chemistry sets no text and counts as not lithium-ion.
    if (code[0] == L'\0') return false;
    const bool nickel = IsNickelMetalHydride(code);
    SetText(dialog, IDC_CHEMISTRY, app, nickel ? IDS_NICKEL_METAL_HYDRIDE : IDS_LITHIUM_ION);
    // Any code not starting with N counts as lithium-ion: "lion" gives true, while "NiMH" gives
    // false.
    return !nickel;
}

StateClass ShowStateClass(HWND dialog, const MainApp& app, CBattery& battery, DWORD percent, bool lithium,
                          bool disableFlagSet) {
    // For example, 40 % gives Deteriorated; the defaults below cover Normal.
    const StateClass state = ClassifyPerformance(percent);
    UINT word = IDS_STATE_NORMAL, message = IDS_STATE_NORMAL_MESSAGE, image = IDB_STATE_NORMAL;
    if (state == StateClass::Deteriorated) {
        word = IDS_STATE_DETERIORATED;
        message = IDS_STATE_DETERIORATED_MESSAGE;
        image = IDB_STATE_DETERIORATED;
    } else if (state == StateClass::Warning) {
        word = IDS_STATE_WARNING;
        // Only the warning text differs by chemistry; the word and the image do not.
        message = lithium ? IDS_STATE_WARNING_MESSAGE_LION : IDS_STATE_WARNING_MESSAGE;
        image = IDB_STATE_WARNING;
    }
    SetText(dialog, IDC_STATE_WORD, app, word);
    SetText(dialog, IDC_MESSAGE, app, message);
    HBITMAP bitmap = LoadFaceBitmap(app, image);
    // STM_SETIMAGE returns the bitmap it replaced. That one is deleted unless it is the same
    // handle, so repeated calls do not pile up bitmaps; the new bitmap stays with the control.
    HBITMAP previous = reinterpret_cast<HBITMAP>(
        ::SendDlgItemMessageW(dialog, IDC_STATE_IMAGE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    if (previous != nullptr && previous != bitmap) ::DeleteObject(previous);
    ShowControl(dialog, IDC_WARNING_ICON, state == StateClass::Warning);
    // Setting the disable-charge flag is attempted only when it was not already set; a failure is
    // only logged, and the display goes on.
    if (state == StateClass::Warning && !disableFlagSet && FAILED(battery.SetFlagDisableBatteryCharge(TRUE)))
        PL_LOG(fn, L"Fail to SetFlagDisableBatteryCharge(TRUE)");
    ShowControl(dialog, IDC_STATE_IMAGE, true);
    return state;
}

void ShowHeaderAndChargeMode(HWND dialog, const MainApp& app, const CBattery& battery, bool quick) {
    wchar_t header[kTextUnits]{};
    // Without charge-mode support, the charge-mode controls and button are never shown here, and
    // only the plain header is set.
    if (battery.chargeModeSupported) {
        if (quick) {
            wchar_t first[kTextUnits], second[kTextUnits];
            LoadText(app, IDS_HEADER_QUICK, first, kTextUnits);
            LoadText(app, IDS_HEADER_QUICK_CHARGE_MODE, second, kTextUnits);
            // Joins the two lines with a newline; if formatting fails, the first line is shown
            // alone.
            if (std::swprintf(header, kTextUnits, L"%ls\n%ls", first, second) < 0)
                ::lstrcpynW(header, first, kTextUnits);
        } else {
            LoadText(app, IDS_HEADER_CHARGE_MODE, header, kTextUnits);
        }
        for (int control : {IDC_CHARGE_MODE_LABEL, IDC_CHARGE_MODE_TEXT, IDC_CHARGE_MODE_GROUP})
            ShowControl(dialog, control, true);
        if (HWND button = ::GetDlgItem(dialog, IDC_BUTTON_CHAREGEMODE)) {
            ::EnableWindow(button, TRUE);
            ::ShowWindow(button, SW_SHOW);
        }
        DWORD mode = 0;
        // The mode text is set only after a successful read; otherwise the control is neither
        // shown nor changed.
        if (SUCCEEDED(battery.AslMethodRBCL(&mode))) {
            ShowControl(dialog, IDC_CHARGE_MODE, true);
            SetText(dialog, IDC_CHARGE_MODE, app, ChargeModeTextOnFill(mode));
        }
    } else {
        LoadText(app, quick ? IDS_HEADER_QUICK : IDS_HEADER, header, kTextUnits);
    }
    ::SetDlgItemTextW(dialog, IDC_HEADER, header);
}

// Refresh, reservation and charge mode stay unusable while charging is disabled or the battery is
// in the warning state.
void DisableActionButtons(HWND dialog) {
    for (int control : {IDC_BUTTON_REFRESH, IDC_BUTTON_RESERVE, IDC_BUTTON_CHAREGEMODE})
        if (HWND button = ::GetDlgItem(dialog, control)) ::EnableWindow(button, FALSE);
}

}  // namespace

// Order matters: ShowStartDate may write a start date to the battery before anything else is read
// or shown.
void SetDlgInfo(HWND dialog, MainApp& app, CBattery* battery) {
    if (battery == nullptr) {
        PL_LOG_NULL(fn, L"pBattery");
        return;
    }
    ShowStartDate(dialog, app, *battery);
    const DWORD percent = battery->BatteryLifeRate();
    // The purchase button is only ever shown here, never hidden: it appears when the commercial
    // setting is not 1 and the percentage is at or below the judge threshold.
    if (GetRegCommercial() != 1 && percent <= GetRegJudgeLife()) ShowControl(dialog, IDC_BUTTON_PURCHASE, true);
    ShowLastRefreshDate(dialog, app, *battery);
    const bool lithium = ShowChemistry(dialog, app, *battery);
    SetFormatted(dialog, IDC_PERFORMANCE, app, IDS_PERCENT_FORMAT, static_cast<int>(percent));
    // Read before ShowStateClass, which may set the flag; so a flag set during this call disables
    // the buttons through the warning state instead.
    const bool disableFlagSet = battery->GetFlagDisableBatteryCharge() != 0;
    // The quick header applies only to lithium-ion batteries, and only when the quick-analyze
    // setting is 1.
    const bool quick = lithium && GetRegQuickAnalyze() == 1;
    const StateClass state = ShowStateClass(dialog, app, *battery, percent, lithium, disableFlagSet);
    ShowHeaderAndChargeMode(dialog, app, *battery, quick);
    if (disableFlagSet || state == StateClass::Warning) DisableActionButtons(dialog);
}

}  // namespace pl
