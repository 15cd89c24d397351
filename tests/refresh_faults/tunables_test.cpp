// Tunables that would keep a phase waiting for good, at and around their bounds: the value the
// engine uses, and the log line that says a stored value was not used as it stands.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/power_status.h"
#include "common/settings.h"
#include "refresh/tunables.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

size_t CountLines(const std::vector<std::wstring>& lines, const std::wstring& text) {
    size_t n = 0;
    for (const std::wstring& line : lines) n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
}

void StartWithLog() {
    ClearSettings();
    DeleteLogs();
    SetMachineDword(kRefreshKey, L"Log", 1);
}

class TunableBounds : public ::testing::Test {
protected:
    void TearDown() override { ClearSettings(); }
};

// The cool-down times and charge levels a phase waits for: up to the maximum as stored, beyond it
// the maximum (a day of cool-down, a full battery), logged; missing, the default.
TEST_F(TunableBounds, PhaseEndsAreCutToTheirMaximum) {
    struct Case {
        const wchar_t* name;
        DWORD (*read)(const wchar_t* function);
        std::optional<DWORD> stored;
        DWORD used;
    };
    const Case cases[] = {
        {L"RefreshCoolDownTime", PhaseCoolDownTime, std::nullopt, 30},
        {L"RefreshCoolDownTime", PhaseCoolDownTime, 0, 0},
        {L"RefreshCoolDownTime", PhaseCoolDownTime, 1439, 1439},
        {L"RefreshCoolDownTime", PhaseCoolDownTime, 1440, 1440},
        {L"RefreshCoolDownTime", PhaseCoolDownTime, 1441, 1440},
        {L"RefreshCoolDownTime", PhaseCoolDownTime, 0x7FFFFFFF, 1440},
        {L"RefreshCoolDownTime", PhaseCoolDownTime, 0xFFFFFFFF, 1440},
        {L"RefreshCoolDownLimit", PhaseCoolDownLimit, std::nullopt, 60},
        {L"RefreshCoolDownLimit", PhaseCoolDownLimit, 1440, 1440},
        {L"RefreshCoolDownLimit", PhaseCoolDownLimit, 1441, 1440},
        {L"RefreshCoolDownLimit", PhaseCoolDownLimit, 0xFFFFFFFF, 1440},
        {L"BatteryChargeComplete", PhaseChargeComplete, std::nullopt, 99},
        {L"BatteryChargeComplete", PhaseChargeComplete, 99, 99},
        {L"BatteryChargeComplete", PhaseChargeComplete, 100, 100},
        {L"BatteryChargeComplete", PhaseChargeComplete, 101, 100},
        {L"BatteryChargeComplete", PhaseChargeComplete, 0xFFFFFFFF, 100},
        {L"BatteryChargeCompleteMax", PhaseChargeCompleteMax, std::nullopt, 100},
        {L"BatteryChargeCompleteMax", PhaseChargeCompleteMax, 0, 0},
        {L"BatteryChargeCompleteMax", PhaseChargeCompleteMax, 100, 100},
        {L"BatteryChargeCompleteMax", PhaseChargeCompleteMax, 101, 100},
        {L"BatteryChargeCompleteMax", PhaseChargeCompleteMax, 0xFFFFFFFF, 100},
    };
    for (const Case& c : cases) {
        const std::wstring stored = c.stored ? std::to_wstring(*c.stored) : L"missing";
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name) + L"=" + stored));
        StartWithLog();
        if (c.stored) SetMachineDword(kRefreshKey, c.name, *c.stored);
        EXPECT_EQ(c.used, c.read(L"ProcTest"));
        const std::wstring bounded = std::wstring(c.name) + L"=" + stored + L" bounded to " + std::to_wstring(c.used);
        const bool cut = c.stored && *c.stored != c.used;
        EXPECT_EQ(cut ? 1u : 0u, CountLines(RefreshLog(), L"[ProcTest]"));
        EXPECT_EQ(cut ? 1u : 0u, CountLines(RefreshLog(), bounded));
    }
}

// The charging-state wait and the power-status read sample at least once (a count of 0 would make
// the first charge wait for a flag it never looks at), logged; from 1 on they sample as stored.
TEST_F(TunableBounds, SampleCountsOfZeroAreRaisedToOne) {
    struct Case {
        const wchar_t* name;
        DWORD stored;
        size_t samples;
    };
    const Case cases[] = {
        {L"StateCheckRetry", 0, 1},     {L"StateCheckRetry", 1, 1},     {L"StateCheckRetry", 2, 2},
        {L"PowerSchemeTryCount", 0, 1}, {L"PowerSchemeTryCount", 1, 1}, {L"PowerSchemeTryCount", 2, 2},
    };
    SimMachine machine(L"set rate=0 percent=50");
    ASSERT_TRUE(machine.Running());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name) + L"=" + std::to_wstring(c.stored)));
        StartWithLog();
        SetMachineDword(kRefreshKey, L"StateCheckInterval", 0);
        SetUserDword(kRefreshKey, L"WaitPowerSchemeTime", 0);
        const bool stateCheck = std::wstring(c.name) == L"StateCheckRetry";
        if (stateCheck) {
            SetMachineDword(kRefreshKey, c.name, c.stored);
            ASSERT_EQ(0, machine.Run(L"battery insert"));
            // On the adapter the battery charges: a wait for discharging samples every time.
            EXPECT_EQ(0, WaitForChargingState(kChargingFlagDischarging));
        } else {
            SetUserDword(kRefreshKey, c.name, c.stored);
            ASSERT_EQ(0, machine.Run(L"battery remove"));
            // Without a battery every read is invalid and retried.
            SYSTEM_POWER_STATUS status{};
            EXPECT_TRUE(GetPowerStatusDoubleCheck(&status));
        }
        const std::vector<std::wstring> log = RefreshLog();
        EXPECT_EQ(c.samples, CountLines(log, stateCheck ? L"充電フラグ取得リトライ [" : L"Invalid BatteryFlag:"));
        const std::wstring raised = std::wstring(c.name) + L"=0 raised to 1";
        EXPECT_EQ(c.stored == 0 ? 1u : 0u, CountLines(log, raised));
    }
}

// However the interval and the count are set, one wait sleeps a minute at most: the count is cut
// to what fits (the interval itself to a minute), logged. The wanted state is there at once, so
// the cases do not sleep; the log shows the values in force.
TEST_F(TunableBounds, SampleSleepsTogetherStayWithinAMinute) {
    struct Case {
        const wchar_t* interval;  // StateCheckInterval or WaitPowerSchemeTime
        DWORD intervalMs;
        const wchar_t* count;  // StateCheckRetry or PowerSchemeTryCount
        DWORD stored;
        DWORD used;
        DWORD intervalUsed;
    };
    const Case cases[] = {
        {L"StateCheckInterval", 1000, L"StateCheckRetry", 60, 60, 1000},
        {L"StateCheckInterval", 1000, L"StateCheckRetry", 61, 60, 1000},
        {L"StateCheckInterval", 30000, L"StateCheckRetry", 2, 2, 30000},
        {L"StateCheckInterval", 30000, L"StateCheckRetry", 3, 2, 30000},
        {L"StateCheckInterval", 60000, L"StateCheckRetry", 1, 1, 60000},
        {L"StateCheckInterval", 60000, L"StateCheckRetry", 2, 1, 60000},
        {L"StateCheckInterval", 60001, L"StateCheckRetry", 10, 1, 60000},
        {L"StateCheckInterval", 0xFFFFFFFF, L"StateCheckRetry", 0xFFFFFFFF, 1, 60000},
        {L"StateCheckInterval", 0, L"StateCheckRetry", 1000, 1000, 0},
        {L"StateCheckInterval", 0, L"StateCheckRetry", 1001, 1000, 0},
        {L"WaitPowerSchemeTime", 100, L"PowerSchemeTryCount", 600, 600, 100},
        {L"WaitPowerSchemeTime", 100, L"PowerSchemeTryCount", 601, 600, 100},
        {L"WaitPowerSchemeTime", 0xFFFFFFFF, L"PowerSchemeTryCount", 10, 1, 60000},
    };
    SimMachine machine(L"set rate=0 percent=50");
    ASSERT_TRUE(machine.Running());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.interval) + L"=" + std::to_wstring(c.intervalMs) + L" " +
                                            c.count + L"=" + std::to_wstring(c.stored)));
        StartWithLog();
        const bool stateCheck = std::wstring(c.count) == L"StateCheckRetry";
        if (stateCheck) {
            SetMachineDword(kRefreshKey, c.interval, c.intervalMs);
            SetMachineDword(kRefreshKey, c.count, c.stored);
            EXPECT_EQ(1, WaitForChargingState(kChargingFlagCharging));
        } else {
            SetUserDword(kRefreshKey, c.interval, c.intervalMs);
            SetUserDword(kRefreshKey, c.count, c.stored);
            SYSTEM_POWER_STATUS status{};
            EXPECT_TRUE(GetPowerStatusDoubleCheck(&status));
        }
        const std::vector<std::wstring> log = RefreshLog();
        const auto cut = [](const wchar_t* name, DWORD stored, DWORD used) {
            return std::wstring(name) + L"=" + std::to_wstring(stored) + L" bounded to " + std::to_wstring(used);
        };
        EXPECT_EQ(c.used != c.stored ? 1u : 0u, CountLines(log, cut(c.count, c.stored, c.used)));
        EXPECT_EQ(c.intervalUsed != c.intervalMs ? 1u : 0u,
                  CountLines(log, cut(c.interval, c.intervalMs, c.intervalUsed)));
        EXPECT_EQ((c.used != c.stored ? 1u : 0u) + (c.intervalUsed != c.intervalMs ? 1u : 0u),
                  CountLines(log, L" bounded to "));
    }
}

}  // namespace
}  // namespace pl::test
