// The reminder rules as plain functions of the dates, so the month arithmetic at month ends can
// be checked for any "now".
#include "monitor/monitor.h"

#include "common/system.h"

namespace pl {

bool IsBefore(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    FILETIME fa{};
    FILETIME fb{};
    if (!::SystemTimeToFileTime(&a, &fa) || !::SystemTimeToFileTime(&b, &fb)) return false;
    return ::CompareFileTime(&fa, &fb) < 0;
}

Reminder StandardReminder(const SYSTEMTIME& now, const SYSTEMTIME& reference, int intervalMonths) {
    return IsBefore(AddMonths(now, -intervalMonths), reference) ? Reminder::None : Reminder::LongTime;
}

Reminder ChargeModeReminder(const SYSTEMTIME& now, const SYSTEMTIME& reference, int intervalMonths) {
    if (IsBefore(AddMonths(now, -1), reference)) return Reminder::None;
    if (IsBefore(AddMonths(now, -2), reference)) return Reminder::OneMonth;
    if (IsBefore(AddMonths(now, -intervalMonths), reference)) return Reminder::TwoMonths;
    return Reminder::LongTime;
}

bool ChargeModeBalloonDue(const SYSTEMTIME& reference, int months, const SYSTEMTIME* lastBalloon) {
    if (lastBalloon == nullptr) return true;
    return !IsBefore(AddMonths(reference, months), *lastBalloon);
}

}  // namespace pl
