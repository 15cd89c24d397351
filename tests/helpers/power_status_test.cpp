// Power status, charging-state wait and group membership against the simulated notebook.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/power_status.h"
#include "common/system.h"
#include "tests/helpers/scratch.h"
#include "tests/support/sim_machine.h"

namespace {

constexpr wchar_t kUserRefreshKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";

class OnSim : public ::testing::Test {
protected:
    void SetUp() override {
        pl::test::ClearSettings();
        pl::test::StartRefreshLog();
        ASSERT_TRUE(sim_.Running());
        ASSERT_EQ(0, sim_.Run(L"set rate=0"));
        // Short polls keep the waits of these cases quick.
        pl::test::SetDword(HKEY_CURRENT_USER, kUserRefreshKey, L"WaitPowerSchemeTime", 10);
        pl::test::SetDword(HKEY_CURRENT_USER, kUserRefreshKey, L"PowerSchemeTryCount", 3);
        pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"StateCheckInterval", 10);
        pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"StateCheckRetry", 3);
    }
    void TearDown() override { pl::test::ClearSettings(); }

    void Sim(const std::wstring& command) { ASSERT_EQ(0, sim_.Run(command)); }
    static size_t Count(const std::wstring& text, const std::wstring& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    pl::test::SimMachine sim_;
};

class PowerStatus : public OnSim {};

TEST_F(PowerStatus, ChargingFlagFollowsAdapterBatteryAndStatus) {
    struct Case {
        const wchar_t* sim;
        int flag;
    };
    const Case cases[] = {
        {L"ac on", pl::kChargingFlagCharging},           {L"ac off", pl::kChargingFlagDischarging},
        {L"battery remove", pl::kChargingFlagNoBattery}, {L"powerstatus unknown", pl::kChargingFlagUnknown},
        {L"powerstatus fail", pl::kChargingFlagUnknown},
    };
    for (const Case& c : cases) {
        Sim(c.sim);
        EXPECT_EQ(c.flag, pl::GetChargingFlag()) << std::string(c.sim, c.sim + wcslen(c.sim));
    }
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"] nSysPowFlag = 2\r\n"));
}

TEST_F(PowerStatus, DoubleCheckRetriesWhileThereIsNoBatteryAndStillSucceeds) {
    SYSTEM_POWER_STATUS status{};
    ASSERT_TRUE(pl::GetPowerStatusDoubleCheck(&status));
    EXPECT_EQ(1, status.ACLineStatus);
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"GetSystemPowerStatus() Succeeded.  BatteryFlag: "));

    pl::test::StartRefreshLog();
    Sim(L"battery remove");
    ASSERT_TRUE(pl::GetPowerStatusDoubleCheck(&status));
    EXPECT_EQ(0x80, status.BatteryFlag & 0x80);
    const std::wstring log = pl::test::ReadRefreshLog();
    EXPECT_EQ(3u, Count(log, L"] Invalid BatteryFlag: 80.\n"));
    EXPECT_TRUE(pl::test::LogHas(log, L"] GetSystemPowerStatus()  3 times tried.\n"));
}

TEST_F(PowerStatus, DoubleCheckReadsAtLeastOnceAndFailsOnlyWhenTheReadFails) {
    // A try count of 0 must not hand back an unread, all-zero status that looks valid.
    pl::test::SetDword(HKEY_CURRENT_USER, kUserRefreshKey, L"PowerSchemeTryCount", 0);
    Sim(L"battery remove");
    SYSTEM_POWER_STATUS status{};
    ASSERT_TRUE(pl::GetPowerStatusDoubleCheck(&status));
    EXPECT_EQ(0x80, status.BatteryFlag & 0x80);

    Sim(L"powerstatus fail");
    EXPECT_FALSE(pl::GetPowerStatusDoubleCheck(&status));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"] Fail to GetSystemPowerStatus().\n"));
}

TEST_F(PowerStatus, WaitForChargingStateSeesTheWantedFlagOrGivesUp) {
    EXPECT_EQ(0, pl::WaitForChargingState(3));  // only 1 and 2 can be waited for
    std::wstring log = pl::test::ReadRefreshLog();
    EXPECT_TRUE(pl::test::LogHas(log, L"] nChargingFlag incorrect: 3\n"));
    EXPECT_EQ(0u, Count(log, L"充電フラグ取得リトライ"));

    EXPECT_EQ(1, pl::WaitForChargingState(2));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"] 充電フラグ一致 (Flag 2).\n"));

    pl::test::StartRefreshLog();
    EXPECT_EQ(0, pl::WaitForChargingState(1));  // it keeps charging
    log = pl::test::ReadRefreshLog();
    EXPECT_EQ(3u, Count(log, L"充電フラグ取得リトライ"));
    EXPECT_TRUE(pl::test::LogHas(log, L"] 充電フラグ不一致\r\n"));

    Sim(L"ac off");
    EXPECT_EQ(1, pl::WaitForChargingState(1));
}

// A retry count of 0 still samples once: with no sample the first charge would wait for good.
TEST_F(PowerStatus, WaitForChargingStateSamplesAtLeastOnce) {
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"StateCheckRetry", 0);
    EXPECT_EQ(1, pl::WaitForChargingState(2));
    pl::test::StartRefreshLog();
    EXPECT_EQ(0, pl::WaitForChargingState(1));
    EXPECT_EQ(1u, Count(pl::test::ReadRefreshLog(), L"充電フラグ取得リトライ [0]"));
}

class Groups : public OnSim {};

TEST_F(Groups, OnlyTheExactAdministratorsGroupCounts) {
    struct Case {
        const wchar_t* groups;
        bool member;
    };
    const Case cases[] = {
        {L"groups set Users Administrators", true},
        {L"groups set Administrators", true},
        {L"groups set Users", false},
        {L"groups set Users administrators", false},
        {L"groups set", false},
    };
    for (const Case& c : cases) {
        Sim(c.groups);
        EXPECT_EQ(c.member, pl::IsAdministratorsMember()) << std::string(c.groups, c.groups + wcslen(c.groups));
    }
}

}  // namespace
