// An engine killed in the middle of a refresh (as by a crash): the battery it leaves in refresh
// mode, with the user's charge mode released, is put back by the next engine's start, whose own
// refresh then runs to the end and leaves the user's mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "common/settings.h"
#include "ipc/messages.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

DWORD RecordedChargeMode() {
    DWORD mode = static_cast<DWORD>(-1);
    DWORD size = sizeof(mode);
    ::RegGetValueW(HKEY_LOCAL_MACHINE, kRefreshKey, L"RefreshChargeMode", RRF_RT_REG_DWORD, nullptr, &mode, &size);
    return mode;
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetFastTunables();
    }
    void TearDown() override { ClearSettings(); }
};

TEST_F(RecoveryTest, KilledEngineIsPutBackByTheNextStart) {
    struct Case {
        const wchar_t* name;
        const wchar_t* config;    // plSim commands before the first start
        LONG coolDownTime;        // minutes for the killed run, -1: the fast default 0
        LONG coolDownLimit;       // minutes for the killed run, -1: the fast default 0
        int killPhase;            // kill once this phase is pushed (-1: first progress push)
        const wchar_t* killLine;  // or once this progress-log line is there
        DWORD recordedMode;       // RefreshChargeMode while it ran
        double modeAfterKill;     // what the firmware holds once the engine is gone
        int pstsAfterKill;        // refresh bits then (3: not in refresh mode)
        double modeAfterRefresh;  // the user's mode once the next refresh completed
    };
    // Every percent the battery moves is an event the engine handles, so the discharges are short:
    // steep where only the phase matters, slower where the kill must come within the second charge.
    const Case cases[] = {
        {L"first charge", L"set percent=90 rate=2 chargeMode=80", -1, -1, -1, nullptr, 80, 0, 3, 80},
        {L"discharge", L"set percent=100 rate=2 chargeMode=80", -1, -1, -1, L"INFORMATION Start refreshing.", 80, 0, 0,
         80},
        {L"first cool-down", L"set percent=100 rate=100 floor=90 chargeMode=50", 1, -1, 2, nullptr, 50, 0, 2, 50},
        {L"second cool-down", L"set percent=100 rate=100 floor=90 chargeMode=80", 0, 1, 3, nullptr, 80, 0, 2, 80},
        {L"second charge", L"set percent=100 rate=10 floor=60 chargeMode=80", -1, -1, 4, nullptr, 80, 80, 3, 80},
        // The firmware's refresh-required word is never released: it survives the kill and the next
        // refresh normalises it (5 is no limited mode).
        {L"discharge, refresh-required mode", L"set percent=100 rate=2 chargeMode=133", -1, -1, -1,
         L"INFORMATION Start refreshing.", 133, 133, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        ClearSettings();
        DeleteLogs();
        SetCaseCoolDowns(c.coolDownTime, c.coolDownLimit);
        SimMachine machine(c.config);
        {
            MainWindowListener main;
            EngineProcess engine(L"/nomain");
            ASSERT_TRUE(main.Connect());
            ASSERT_TRUE(WaitForRefreshPoint(main, c.killLine, c.killPhase));
            std::wstring battery;
            EXPECT_TRUE(ReadMachineString(kRefreshKey, L"RefreshBattery", &battery));
            EXPECT_EQ(kDefaultBatteryId, battery);
            EXPECT_EQ(c.recordedMode, RecordedChargeMode());

            ASSERT_TRUE(::TerminateProcess(engine.Handle(), 9));
            ASSERT_TRUE(engine.WaitExit(10000));
        }
        // What the crash left: the record, the firmware as the engine had set it, the refresh plan.
        EXPECT_EQ(c.recordedMode, RecordedChargeMode());
        EXPECT_EQ(c.modeAfterKill, machine.Number(L"batteries.0.chargeMode"));
        EXPECT_EQ(c.pstsAfterKill, static_cast<int>(machine.Number(L"batteries.0.psts")) & 3);
        EXPECT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));

        // The next refresh, with short phases and a quick battery that discharges well below every
        // limited mode's level: the second charge lasts long enough for the engine to see it.
        SetFastTunables();
        SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", 0);
        SetMachineDword(kRefreshKey, L"RefreshCoolDownLimit", 0);
        EXPECT_EQ(0, machine.Run(L"set rate=40 floor=30"));
        DeleteLogs();
        MainWindowListener main;
        EngineProcess engine(L"/nomain");
        ASSERT_TRUE(main.Connect());
        DWORD code = STILL_ACTIVE;
        ASSERT_TRUE(engine.WaitExit(90000, &code));
        EXPECT_EQ(0u, code);
        EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4, 5}), main.States());
        EXPECT_EQ(0u, main.Count(WM_USER_REFERROR));
        // The first charge began on a battery put back: the user's mode read, the firmware charging.
        EXPECT_TRUE(Contains(RefreshLog(), L"充電モード= " + std::to_wstring(c.recordedMode)));

        EXPECT_EQ(c.modeAfterRefresh, machine.Number(L"batteries.0.chargeMode"));
        EXPECT_EQ(3, static_cast<int>(machine.Number(L"batteries.0.psts")) & 3);
        EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
        EXPECT_FALSE(MachineValueExists(kRefreshKey, L"RefreshBattery"));
        EXPECT_FALSE(MachineValueExists(kRefreshKey, L"RefreshChargeMode"));
        EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
        EXPECT_FALSE(machine.Flag(L"keepAwake"));
    }
}

// The user's parked plan spoilt while the refresh plan is active: the end of the refresh cannot put
// it back, so the machine goes to the balanced plan and the refresh plan is removed all the same.
TEST_F(RecoveryTest, SpoiltUserPowerPlanEndsOnTheBalancedPlan) {
    SimMachine machine(L"set percent=90 rate=2 chargeMode=80");
    ASSERT_EQ(0, machine.Run(L"plan activate {8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}"));  // high performance
    MainWindowListener main;
    EngineProcess engine(L"/nomain");
    ASSERT_TRUE(main.Connect());
    ASSERT_TRUE(main.WaitFor(WM_USER_REFPROGRESS, MainWindowListener::kAny, 30000));
    ASSERT_EQ(kRefreshPlan, Lower(machine.Text(L"activePlan")));
    const BYTE spoilt[15] = {0xDA, 0x7F, 0x5E, 0x8C};
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRefreshKey, L"UserPowerPlan", REG_BINARY, spoilt, sizeof(spoilt)));

    EXPECT_EQ(0u, RunEngine(L"/end"));
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(engine.WaitExit(20000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(kBalancedPlan, Lower(machine.Text(L"activePlan")));
    const std::wstring status = machine.Status();
    for (size_t i = 0; i < JsonCount(status, L"plans").value_or(0); ++i) {
        EXPECT_NE(kRefreshPlan, Lower(JsonText(status, L"plans." + std::to_wstring(i) + L".guid").value_or(L"")));
    }
    EXPECT_FALSE(MachineValueExists(kRefreshKey, L"UserPowerPlan"));
    EXPECT_TRUE(Contains(RefreshLog(), L"The user's power plan cannot be restored"));
    EXPECT_EQ(80, machine.Number(L"batteries.0.chargeMode"));
}

}  // namespace
}  // namespace pl::test
