/*
 * Checks the main program's decision rules directly, with no window or device involved. Most tests
 * loop over a table of inputs and expected results and stream the input into each failure message,
 * so a failing row names itself. The last test drives CTrayAddRetry through runs of tray-add
 * results and checks both the returned step and the counter left behind.
 */
#include <gtest/gtest.h>

#include "battery/battery_model.h"
#include "main/diagnosis.h"
#include "main/progress_state.h"
#include "main/tray_icon.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Each cut is tested on both sides. Above 50 is Normal, 31 to 50 is Deteriorated, and 30 or below
// is Warning.
TEST(MainRules, StateClassThresholds) {
    struct Case {
        DWORD percent;
        StateClass expected;
    } cases[] = {
        {100, StateClass::Normal},      {51, StateClass::Normal},  {50, StateClass::Deteriorated},
        {31, StateClass::Deteriorated}, {30, StateClass::Warning}, {0, StateClass::Warning},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyPerformance(c.percent), c.expected) << "P=" << c.percent;
}

// The diagnosis fill and the later redisplay map 81..100 differently.
TEST(MainRules, ChargeModeTextsOfFillAndUpdate) {
    // Both texts agree up to 80: 0 gives FULL, 49 gives ERROR, 50 to 64 give the 50 text and 65 to
    // 80 the 80 text. Above that they part: 81 to 89 give ERROR on fill but the 80 text on update,
    // and 90 to 100 give ERROR on fill but FULL on update.
    struct Case {
        DWORD value;
        UINT onFill;
        UINT onUpdate;
    } cases[] = {
        {0, IDS_CHARGE_MODE_FULL, IDS_CHARGE_MODE_FULL},
        {49, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_ERROR},
        {50, IDS_CHARGE_MODE_50, IDS_CHARGE_MODE_50},
        {64, IDS_CHARGE_MODE_50, IDS_CHARGE_MODE_50},
        {65, IDS_CHARGE_MODE_80, IDS_CHARGE_MODE_80},
        {80, IDS_CHARGE_MODE_80, IDS_CHARGE_MODE_80},
        {81, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_80},
        {85, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_80},
        {89, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_80},
        {90, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_FULL},
        {95, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_FULL},
        {100, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_FULL},
        {101, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_ERROR},
        {0x80, IDS_CHARGE_MODE_ERROR, IDS_CHARGE_MODE_ERROR},  // refresh required
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChargeModeTextOnFill(c.value), c.onFill) << "value " << c.value;
        EXPECT_EQ(ChargeModeTextOnUpdate(c.value), c.onUpdate) << "value " << c.value;
    }
}

// NIMH and nimh both match, so case is ignored, and an empty string or a null pointer gives false.
TEST(MainRules, ChemistryFirstLetterDecides) {
    EXPECT_TRUE(IsNickelMetalHydride(L"NIMH"));
    EXPECT_TRUE(IsNickelMetalHydride(L"nimh"));
    EXPECT_FALSE(IsNickelMetalHydride(L"LION"));
    EXPECT_FALSE(IsNickelMetalHydride(L""));
    EXPECT_FALSE(IsNickelMetalHydride(nullptr));
}

// Statuses 0, 1, 8 and 10 expect 0. Each of 2 to 7 and 9 has its own reason string.
TEST(MainRules, ReasonLinePerStatus) {
    struct Case {
        LONG status;
        UINT text;  // 0: the template's line stays
    } cases[] = {{0, 0},
                 {1, 0},
                 {2, IDS_REASON_ABORTED},
                 {3, IDS_REASON_BATTERY_REMOVED},
                 {4, IDS_REASON_BATTERY_REMOVED2},
                 {5, IDS_REASON_AC_REMOVED},
                 {6, IDS_REASON_SLEPT},
                 {7, IDS_REASON_DEVICE},
                 {8, 0},
                 {9, IDS_REASON_STATE_UNREADABLE},
                 {10, 0}};
    for (const Case& c : cases) EXPECT_EQ(ReasonTextFor(c.status), c.text) << "status " << c.status;
}

// Statuses 3 and 4 give the check-charge-mode advice, and 2 and 5 give the regular advice. A set
// refresh-required flag wins over any status, even with 80 OR'ed in and status 7.
TEST(MainRules, AdvicePrefersRefreshRequiredOverRemovedBattery) {
    struct Case {
        DWORD mode;
        LONG status;
        UINT text;
    } cases[] = {
        {0, 2, IDS_ADVICE_REGULAR},
        {0, 3, IDS_ADVICE_CHECK_CHARGE_MODE},
        {80, 4, IDS_ADVICE_CHECK_CHARGE_MODE},
        {0, 5, IDS_ADVICE_REGULAR},
        {kChargeModeRefreshRequired, 3, IDS_ADVICE_REFRESH_REQUIRED},
        {kChargeModeRefreshRequired | 80, 7, IDS_ADVICE_REFRESH_REQUIRED},
        {0x100, 3, IDS_ADVICE_CHECK_CHARGE_MODE},  // only the low byte's bit 7 counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdviceTextFor(c.mode, c.status), c.text) << "mode " << c.mode << " status " << c.status;
}

// With the first argument false, statuses 2 and 6 block the countdown; these are the aborted and
// slept reasons in the table above.
TEST(MainRules, NoSleepCountdownAfterUserAbortOrSleep) {
    EXPECT_TRUE(SleepCountdownAllowed(true, 0));
    EXPECT_FALSE(SleepCountdownAllowed(false, 2));
    EXPECT_FALSE(SleepCountdownAllowed(false, 6));
    for (LONG status : {3, 4, 5, 7, 9}) EXPECT_TRUE(SleepCountdownAllowed(false, status)) << status;
}

// The shell timing out on the progress window's tray icon: retried, but the retries end.
TEST(MainRules, TrayAddRetriesEndAtTheirLimit) {
    using Add = CTrayIcon::AddResult;
    using Next = CTrayAddRetry::Next;
    // The counter rises by one per retried time-out up to the limit. It falls to 0 on success, on
    // any other failure, and on the time-out that passes the limit.
    struct Case {
        const char* name;
        int timeoutsBefore;  // time-outs already retried in a row
        Add result;
        Next expected;
        int countAfter;
    } cases[] = {
        {"first time-out", 0, Add::kRetryLater, Next::kRetry, 1},
        {"last allowed retry", kTrayAddRetryLimit - 1, Add::kRetryLater, Next::kRetry, kTrayAddRetryLimit},
        {"one time-out too many", kTrayAddRetryLimit, Add::kRetryLater, Next::kReport, 0},
        {"added after time-outs", kTrayAddRetryLimit, Add::kAdded, Next::kDone, 0},
        {"other failure is not retried", 0, Add::kFailed, Next::kReport, 0},
        {"other failure after time-outs", 3, Add::kFailed, Next::kReport, 0},
    };
    for (const Case& c : cases) {
        CTrayAddRetry retry(kTrayAddRetryLimit);
        // ASSERT ends the whole test on a lead-up time-out that is not retried, because the row's
        // own checks would start from a wrong count.
        for (int i = 0; i < c.timeoutsBefore; ++i) ASSERT_EQ(retry.After(Add::kRetryLater), Next::kRetry) << c.name;
        EXPECT_EQ(retry.After(c.result), c.expected) << c.name;
        EXPECT_EQ(retry.Count(), c.countAfter) << c.name;
    }
    // After giving up or succeeding, the next time-out starts a fresh run of retries.
    CTrayAddRetry retry(kTrayAddRetryLimit);
    // These time-outs use up every retry. The next one reports and clears the count, so the one
    // after it is retried again.
    for (int i = 0; i < kTrayAddRetryLimit; ++i) (void)retry.After(Add::kRetryLater);
    EXPECT_EQ(retry.After(Add::kRetryLater), Next::kReport);
    EXPECT_EQ(retry.After(Add::kRetryLater), Next::kRetry);
}

}  // namespace
}  // namespace pl
