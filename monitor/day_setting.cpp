// StartDaySetting, the monitor's one battery check: start-of-use dates, deterioration warnings and
// the refresh reminders; and the routine check that runs it from the timer.
#include <windows.h>

#include <vector>

#include "battery/battery.h"
#include "battery/battery_model.h"
#include "common/log.h"
#include "common/power_status.h"
#include "common/settings.h"
#include "common/system.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

// The function name this file passes as the log tag to every PL_LOG call.
constexpr wchar_t fn[] = L"StartDaySetting";

// Interval months from the registry, in the range AddMonths handles.
[[nodiscard]] int Months(DWORD value) { return value > 12000 ? 12000 : static_cast<int>(value); }

// Loads string resources into a ring of three 512-unit buffers. The last three strings returned
// stay valid together, so one call can take three loaded texts as arguments; a fourth load reuses
// the first slot.
class Texts {
public:
    explicit Texts(HINSTANCE instance) : instance_(instance) {}
    // Loads `id` into the current slot and moves `next_` on cyclically (0, 1, 2, 0, …).
    // LoadStringW truncates longer strings to 511 units plus the terminator.
    const wchar_t* operator()(UINT id) {
        ::LoadStringW(instance_, id, buffer_[next_], kUnits);
        const wchar_t* text = buffer_[next_];
        next_ = (next_ + 1) % kSlots;
        return text;
    }

private:
    static constexpr int kSlots = 3;
    static constexpr int kUnits = 512;
    HINSTANCE instance_;
    wchar_t buffer_[kSlots][kUnits]{};
    int next_ = 0;
};

// Only the year, month and day are set. The time fields and the day of week stay zero, and the
// values are cast to WORD without any range check.
[[nodiscard]] SYSTEMTIME DateOf(int year, int month, int day) {
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    return date;
}

// Step one: every battery gets a start-of-use date.
void EnsureStartDates(MonitorState& state, std::vector<CBattery>& batteries) {
    // Read once, so every battery stamped in this pass gets the same date.
    SYSTEMTIME today{};
    ::GetLocalTime(&today);
    for (CBattery& battery : batteries) {
        const DWORD word = battery.BBIF.dwStartDate;
        HRESULT hr = S_OK;
        // There are three cases. A word that fails IsValidDateWord gets today with flag 0. A valid
        // word whose year differs from kDateWordFirstYear already holds a real date and is left
        // alone. A valid word in kDateWordFirstYear gets today but keeps its disable-charge flag.
        if (!IsValidDateWord(word)) {
            hr = battery.SetStartDay(today.wYear, today.wMonth, today.wDay, 0);
        } else if (DecodeDateWord(word).year != kDateWordFirstYear) {
            continue;
        } else {
            hr = battery.SetStartDay(today.wYear, today.wMonth, today.wDay, DecodeDateWord(word).disableCharge ? 1 : 0);
        }
        // On failure the error is logged and RefreshBBIF is skipped. Otherwise BBIF is re-read so
        // the later passes see the new dwStartDate, since ReminderStartDate reads
        // BBIF.dwStartDate.
        if (FAILED(hr)) {
            WriteErrorLog(IDS_ERR_START_DATE_INIT, IDS_APP_TITLE, 1, static_cast<DWORD>(hr), state.instance);
            continue;
        }
        (void)battery.RefreshBBIF();
    }
}

// Nothing is reported without a main program to open, or while its window is open.
[[nodiscard]] bool MayReport() {
    // The length check comes before wcscat_s, so appending the program name can never overrun the
    // MAX_PATH buffer.
    wchar_t path[MAX_PATH]{};
    if (!ModuleDirectory(path) || wcslen(path) + wcslen(kMainProgramName) >= MAX_PATH) return false;
    wcscat_s(path, kMainProgramName);
    // Reporting is allowed only when the main program file exists and no window of its class is
    // open.
    if (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return false;
    return ::FindWindowW(kMainWindowClass, nullptr) == nullptr;
}

// Loads the title, message and tip through three consecutive Texts slots, so all three are valid
// inside the one call. A failure is only logged.
void OpenCaution(MonitorState& state, Texts& text, UINT message, UINT tip, UINT icon) {
    const DWORD error = OpenBalloonCaution(state, text(IDS_CAUTION_TITLE), text(message), text(tip), icon);
    if (error != ERROR_SUCCESS) PL_LOG(fn, L"Fail to OpenBalloonCaution(). dwRet: %08x.", error);
}

// The deterioration pass; true when a warning ended the check.
[[nodiscard]] bool WarnDeterioration(MonitorState& state, std::vector<CBattery>& batteries) {
    Texts text(state.instance);
    for (CBattery& battery : batteries) {
        // The power status is system-wide but is read for each battery. A battery is skipped when
        // the status can't be read, the flag is unknown, or no system battery is reported.
        SYSTEM_POWER_STATUS status{};
        if (!GetPowerStatusDoubleCheck(&status) || status.BatteryFlag == kBatteryFlagUnknown ||
            (status.BatteryFlag & kBatteryFlagNoSystemBattery) != 0) {
            continue;
        }
        // A zero BBIF.dwDCAP or a registry life rate of 0 skips the battery.
        if (battery.BBIF.dwDCAP == 0 || GetRegBatteryLifeRate() == 0) continue;
        DWORD life = battery.BatteryLifeRate();
        // Clamped to 100. A life of 0 skips the battery.
        if (life > 100) life = 100;
        if (life == 0) continue;

        // The bands are: 30 or less is severe, 31 to 50 is half, and above 50 clears both hide
        // flags and may still give the refresh balloon. For example, a life of 42 takes the half
        // branch.
        if (life <= 30) {
            OpenCaution(state, text, IDS_SEVERE_BALLOON, IDS_SEVERE_TIP, IDI_WARNING_SEVERE);
            // The disable-charge flag is set only when not already set. A failure is logged, and
            // the warning dialog opens anyway.
            if (!battery.GetFlagDisableBatteryCharge()) {
                const HRESULT hr = battery.SetFlagDisableBatteryCharge(TRUE);
                if (FAILED(hr)) {
                    PL_LOG(fn, L"Fail to SetFlagDisableBatteryCharge(TRUE). hr: %08x.", static_cast<DWORD>(hr));
                }
            }
            OpenBatteryWarningDialog(state, kHideWarningCaution);
            // Returning true ends StartDaySetting before the refresh reminders, and the remaining
            // batteries are not examined.
            return true;
        }
        if (life <= 50) {
            // The caution balloon is shown only when the icon was added. The warning dialog opens
            // either way, and the caution hide flag is reset to 0.
            const DWORD error = AddNotifyIcon(state, text(IDS_HALF_TIP));
            if (error != ERROR_SUCCESS) {
                PL_LOG(fn, L"Fail to AddNotifyIcon(). dwRet: %08x.", error);
            } else {
                OpenCaution(state, text, IDS_HALF_BALLOON, IDS_HALF_TIP, IDI_WARNING_HALF);
            }
            OpenBatteryWarningDialog(state, kHideWarningDeterioration);
            (void)SetRegHideWarningDialog(kHideWarningCaution, 0);
            return true;
        }
        (void)SetRegHideWarningDialog(kHideWarningDeterioration, 0);
        (void)SetRegHideWarningDialog(kHideWarningCaution, 0);
        DWORD level = 0;
        // The refresh balloon is given only when charge modes are supported and RBCL reads a level
        // of at least 128.
        if (battery.chargeModeSupported != 0 && SUCCEEDED(battery.AslMethodRBCL(&level)) && level >= 128) {
            OpenCaution(state, text, IDS_REFRESH_BALLOON, IDS_REFRESH_TIP, IDI_SMALL);
            return true;
        }
    }
    // False means no battery gave a warning, so the refresh reminder pass follows.
    return false;
}

// The icon with the long-time balloon; the balloon at most every 7 days after it was last
// clicked or timed out.
void GiveLongTimeReminder(MonitorState& state) {
    Texts text(state.instance);
    // The icon is added on every call, even when the balloon is not due. An add failure is written
    // to the error log, and the balloon is still attempted.
    const DWORD added = AddNotifyIcon(state, text(IDS_TRAY_TIP));
    if (added != ERROR_SUCCESS) WriteErrorLog(IDS_ERR_TRAY_ADD, IDS_APP_TITLE, 1, added, state.instance);
    SYSTEMTIME balloon{};
    // The balloon is skipped only when a stamp can be read and 7 days have not passed since it.
    // StampBalloon writes that stamp when a balloon times out or is clicked. With no stamp, the
    // balloon is shown.
    if (SUCCEEDED(GetRegBalloon(&balloon)) && !IsPassedDate(0, 7, &balloon)) return;
    const DWORD shown = OpenBalloonEx(state, text(IDS_BALLOON_TITLE), text(IDS_LONG_TIME), NIIF_WARNING);
    if (shown != ERROR_SUCCESS) WriteErrorLog(IDS_ERR_BALLOON, IDS_APP_TITLE, 1, shown, state.instance);
}

// The one- or two-month balloon, once per refresh period.
void GiveChargeModeReminder(MonitorState& state, const SYSTEMTIME& reference, int months, UINT message,
                            const SYSTEMTIME& now) {
    SYSTEMTIME last{};
    // A missing stamp is passed as null, which makes the balloon due. Example: reference March 10
    // with 1 month gives April 10. A stamp of April 20 means not due; a stamp of April 5 means
    // due.
    const bool stamped = SUCCEEDED(GetRegChargeModeRefBalloon(&last));
    if (ChargeModeBalloonDue(reference, months, stamped ? &last : nullptr)) {
        Texts text(state.instance);
        (void)AddNotifyIcon(state, text(IDS_TRAY_TIP));
        const DWORD shown = OpenBalloonEx(state, text(IDS_BALLOON_TITLE), text(message), NIIF_INFO);
        if (shown != ERROR_SUCCESS) WriteErrorLog(IDS_ERR_BALLOON, IDS_APP_TITLE, 1, shown, state.instance);
    }
    // `now` is stamped whether or not the balloon was due. Once now lies past reference plus
    // `months`, later calls in the same period find the balloon not due.
    if (FAILED(SetRegChargeModeRefBalloon(&now))) PL_LOG(fn, L"Fail to SetRegChargeModeRefBalloon().");
}

// The start date of the reminder pass; false when the battery is to be skipped.
[[nodiscard]] bool ReminderStartDate(MonitorState& state, const CBattery& battery, SYSTEMTIME* start) {
    const DWORD word = battery.BBIF.dwStartDate;
    // A valid word is decoded as the start date. Otherwise today's date is written to the battery
    // through WBSD when it is writable, and that date is used without re-reading BBIF.
    if (IsValidDateWord(word)) {
        const StartDate date = DecodeDateWord(word);
        *start = DateOf(date.year, date.month, date.day);
        return true;
    }
    SYSTEMTIME today{};
    ::GetLocalTime(&today);
    if (IsWritableDate(today.wYear, today.wMonth, today.wDay) &&
        SUCCEEDED(battery.AslMethodWBSD(EncodeDateWord(today.wYear, today.wMonth, today.wDay, false)))) {
        *start = DateOf(today.wYear, today.wMonth, today.wDay);
        return true;
    }
    // When no date could be read or written, the error is logged and the caller skips the battery.
    WriteErrorLog(IDS_ERR_START_DATE_GET, IDS_APP_TITLE, 1, static_cast<DWORD>(E_FAIL), state.instance);
    return false;
}

// `base` plus `months` lies before now; 0 months always counts as passed.
[[nodiscard]] bool CheckPointPassed(const SYSTEMTIME& base, int months, const SYSTEMTIME& now) {
    // Example: base March 15 plus 2 months is May 15, so the check point counts as passed once now
    // is after May 15.
    return months == 0 || IsBefore(AddMonths(base, months), now);
}

// The reminder pass; stops at the first reminder given.
void RemindOfRefresh(MonitorState& state, std::vector<CBattery>& batteries, const SYSTEMTIME& now) {
    // The refresh interval is read once for all batteries and capped at 12000 months by Months.
    const int interval = Months(GetRegRefreshInterval(0));
    for (const CBattery& battery : batteries) {
        SYSTEMTIME start{};
        if (!ReminderStartDate(state, battery, &start)) continue;
        // A start date still in kDateWordFirstYear skips the battery.
        if (start.wYear == kDateWordFirstYear) continue;

        SYSTEMTIME reference = start;
        int year = 0, month = 0, day = 0;
        // An empty OwnID is passed as null to the registry refresh-day functions.
        const wchar_t* identity = battery.OwnID[0] != L'\0' ? battery.OwnID : nullptr;
        // The reference is the start date unless a stored last refresh day replaces it.
        if (SUCCEEDED(GetRegRefreshDay(identity, &year, &month, &day, kRefreshDayLast))) {
            reference = DateOf(year, month, day);
        }

        // Until start plus the first interval has passed, any stored refresh day is deleted and
        // the battery is skipped.
        if (!CheckPointPassed(start, Months(GetRegRefreshInterval(kIntervalFirst)), now)) {
            (void)DelRegRefreshDay(identity);
            continue;
        }
        // When the battery gives no first check-point day, the long-time reminder is given and the
        // whole pass ends.
        if (FAILED(battery.GetFirstCheckPointRefreshDay(&year, &month, &day))) {
            GiveLongTimeReminder(state);
            return;
        }
        if (!CheckPointPassed(DateOf(year, month, day), Months(GetRegRefreshInterval(kIntervalSecond)), now)) {
            continue;
        }

        // The charge-mode rule applies only when charge modes are supported and RBCL reads a
        // nonzero level. An RBCL failure skips the battery.
        bool chargeModeRule = false;
        if (battery.chargeModeSupported != 0) {
            DWORD level = 0;
            if (FAILED(battery.AslMethodRBCL(&level))) continue;
            chargeModeRule = level != 0;
        }
        const Reminder reminder = chargeModeRule ? ChargeModeReminder(now, reference, interval)
                                                 : StandardReminder(now, reference, interval);
        // Any reminder given ends the pass; None moves on to the next battery. Under the
        // charge-mode rule, six weeks after the reference gives OneMonth.
        switch (reminder) {
        case Reminder::None: continue;
        case Reminder::OneMonth: GiveChargeModeReminder(state, reference, 1, IDS_ONE_MONTH, now); return;
        case Reminder::TwoMonths: GiveChargeModeReminder(state, reference, 2, IDS_TWO_MONTHS, now); return;
        case Reminder::LongTime: GiveLongTimeReminder(state); return;
        }
    }
}

}  // namespace

// Only a failed enumeration returns failure. Start dates are ensured even when nothing may be
// reported, and the check time is stamped only when reporting is allowed.
HRESULT StartDaySetting(MonitorState& state) {
    std::vector<CBattery> batteries;
    const HRESULT hr = CBattery::EnumBattery(batteries);
    if (FAILED(hr)) return hr;

    EnsureStartDates(state, batteries);
    if (!MayReport()) return S_OK;

    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    if (FAILED(SetRegLastBatteryStatusCheckTime(&now))) {
        PL_LOG(fn, L"Fail to SetRegLastBatteryStatusCheckTime(%d/%d/%d %d:%d).", now.wYear, now.wMonth, now.wDay,
               now.wHour, now.wMinute);
    }

    // The deterioration warnings come before the reservation test, so a pending reservation never
    // suppresses them.
    if (WarnDeterioration(state, batteries)) return S_OK;

    SYSTEMTIME reserved{};
    // While now is still before a stored reservation time, the refresh reminders are suppressed.
    if (SUCCEEDED(GetRegRefreshResevation(&reserved)) && IsBefore(now, reserved)) return S_OK;

    RemindOfRefresh(state, batteries, now);
    return S_OK;
}

void RunRoutineCheck(MonitorState& state) {
    // Starts at 1 day. The check is due when no last-check time can be read, when the interval is
    // 0, or when the interval (capped at 36500 days) has passed.
    DWORD days = 1;
    (void)GetRegRoutineCheckIntervalDays(&days);
    SYSTEMTIME last{};
    const bool due = FAILED(GetRegLastBatteryStatusCheck(&last)) || days == 0 ||
                     IsPassedDate(0, static_cast<int>(days > 36500 ? 36500 : days), &last);
    PL_LOG(L"WndProc", L"Routine check: %s (%u days).", due ? L"run" : L"not due", days);
    if (!due) return;
    const HRESULT hr = StartDaySetting(state);
    if (FAILED(hr)) PL_LOG(L"WndProc", L"Fail to StartDaySetting(). hr: %08x.", static_cast<DWORD>(hr));
    // The check time is stamped after every run, including runs where StartDaySetting failed or
    // returned before its own stamp because MayReport was false.
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const HRESULT stored = SetRegLastBatteryStatusCheckTime(&now);
    if (FAILED(stored)) {
        PL_LOG(L"WndProc", L"Fail to SetRegLastBatteryStatusCheckTime(). hr: %08x.", static_cast<DWORD>(stored));
    }
}

}  // namespace pl
