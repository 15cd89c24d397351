// The battery model against the simulated notebook and the real registry: protect flag, start
// date, charge mode, life rate, time estimate, first check point, warranty and the status log.
#include "tests/battery/battery_sim.h"

namespace {

using pl::CBattery;
using pl::test::BatteryOnSim;

// BatteryInfo is keyed by the battery's OwnID, while RefreshMaxTime is keyed by its name.
constexpr wchar_t kBatteryInfoKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\BatteryInfo\\ABCD-20120315-1a2b";
constexpr wchar_t kMaxTimeKey[] = L"SOFTWARE\\Pellor\\PellorBatt\\RefreshMaxTime\\ABCD";
constexpr wchar_t kCheckPoint[] = L"FirstCheckPointRefreshDate";

class ProtectFlag : public BatteryOnSim {};

TEST_F(ProtectFlag, SetWritesTheFlagBesideTheStartDate) {
    CBattery b = First();
    EXPECT_EQ(1, b.IsBatteryProtectSupported());
    EXPECT_EQ(0, b.GetFlagDisableBatteryCharge());
    ASSERT_EQ(S_OK, b.SetFlagDisableBatteryCharge(TRUE));
    // The flag is bit 0x8000 of the start-date word and is written back through WBSD.
    EXPECT_EQ(0x406F | 0x8000, sim_.Number(L"batteries.0.startDate"));
    // A fresh enumeration shows the flag was stored in the firmware, not only in the record.
    EXPECT_EQ(1, First().GetFlagDisableBatteryCharge());
}

TEST_F(ProtectFlag, EachFailingStepIsReportedWithItsCode) {
    struct Case {
        const char* label;
        const wchar_t* sim;
        HRESULT hr;
        const wchar_t* message;
        bool pstsFailed;
    };
    const Case cases[] = {
        {"no protect", L"set protect=off", S_FALSE, L"Does not support Battery Protect Functions.", false},
        {"PSTS", L"fail PSTS", S_FALSE, L"Does not support Battery Protect Functions.", true},
        {"BBIF", L"fail BBIF", E_FAIL, L"Fail to RefreshBBIF(). hr: 80004005", false},
        {"WBSD", L"fail WBSD", E_FAIL, L"Fail to AslMethodWBSD(). hr: 80004005", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CBattery b = First();
        pl::test::StartRefreshLog();
        Sim(c.sim);
        EXPECT_EQ(c.hr, b.SetFlagDisableBatteryCharge(TRUE));
        EXPECT_TRUE(Logged(L"CBattery::SetFlagDisableBatteryCharge", c.message));
        EXPECT_EQ(c.pstsFailed,
                  Logged(L"CBattery::IsBatteryProtectSupported", L"Fail to Get AslMethodPSTS(). hr: 80004005.\n"));
        // In every case the start date in the firmware stays as it was.
        EXPECT_EQ(0x406F, sim_.Number(L"batteries.0.startDate"));
        // Protect is switched back on and the failures are cleared so the next case starts from
        // the defaults.
        Sim(L"set protect=on");
        Sim(L"fail clear");
    }
}

TEST_F(ProtectFlag, ABatteryWithoutStartDateGetsToday) {
    Sim(L"set startDate=0");
    CBattery b = First();
    // A zero start date shows in OwnID as 19800000.
    EXPECT_STREQ(L"ABCD-19800000-1a2b", b.OwnID);
    EXPECT_EQ(0, b.GetFlagDisableBatteryCharge());
    // Reading the flag stores today's date word when none is set.
    EXPECT_EQ(pl::test::TodayWord(), static_cast<DWORD>(sim_.Number(L"batteries.0.startDate")));

    // Without the protect functions nothing is written.
    Sim(L"set startDate=0 protect=off");
    Sim(L"trace clear");
    EXPECT_EQ(0, First().GetFlagDisableBatteryCharge());
    EXPECT_FALSE(Traced(L"WBSD"));
}

TEST_F(ProtectFlag, SetStartDayWritesOnlyRealDatesInRange) {
    CBattery b = First();
    struct Case {
        int y, m, d, flag;
        HRESULT hr;
        DWORD word;
    };
    const Case cases[] = {
        {2013, 2, 29, 0, E_FAIL, 0},
        {2044, 1, 1, 0, E_FAIL, 0},
        {1979, 12, 31, 0, E_FAIL, 0},
        {2020, 0, 1, 0, E_FAIL, 0},
        {2020, 4, 31, 0, E_FAIL, 0},
        {2020, 2, 29, 1, S_OK, pl::EncodeDateWord(2020, 2, 29, true)},
        {2043, 12, 31, 2, S_OK, pl::EncodeDateWord(2043, 12, 31, false)},  // only bit 0 of the flag counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        Sim(L"trace clear");
        EXPECT_EQ(c.hr, b.SetStartDay(c.y, c.m, c.d, c.flag));
        if (c.hr == S_OK) {
            EXPECT_EQ(c.word, static_cast<DWORD>(sim_.Number(L"batteries.0.startDate")));
        } else {
            EXPECT_FALSE(Traced(L"WBSD"));
        }
    }
}

class Derived : public BatteryOnSim {};

TEST_F(Derived, LifeRateFollowsTheRegistryShare) {
    // Life rate is FCC/DCAP relative to the share: 4500/5000 = 90 %, and 90/90 gives 100. fcc=2250
    // is 45 %, which gives 50.
    EXPECT_EQ(100u, First().BatteryLifeRate());  // 4500 of 5000 with the default 90 %
    Sim(L"set fcc=2250");
    EXPECT_EQ(50u, First().BatteryLifeRate());
    pl::test::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pellor\\PellorBatt\\", L"BatteryLifeRate", 0);
    // A zero share gives 0 rather than a division.
    EXPECT_EQ(0u, First().BatteryLifeRate());
    Sim(L"set dcap=0");
    pl::test::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pellor\\PellorBatt\\", L"BatteryLifeRate", 90);
    // A zero DCAP gives 0 as well.
    EXPECT_EQ(0u, First().BatteryLifeRate());
}

TEST_F(Derived, EstimateReadsTheModelTimes) {
    CBattery b = First();
    DWORD max = 0, full = 0;
    // Without ChargeTime under the RefreshMaxTime key, the estimate fails.
    EXPECT_EQ(E_FAIL, b.GetEstimateRefreshTimes(&max, &full));  // no charge time known

    pl::test::SetDword(HKEY_LOCAL_MACHINE, kMaxTimeKey, L"ChargeTime", 150);
    pl::test::SetDword(HKEY_LOCAL_MACHINE, kMaxTimeKey, L"DischargeTime", 120);
    ASSERT_EQ(S_OK, b.GetEstimateRefreshTimes(&max, &full));
    EXPECT_EQ(9u, max);  // with the default cool-down 30 and limit 60 minutes
    // full is the minute total in hours: 150+120+30+60 = 360 min gives 6. Without cool-downs, 270
    // min (4.5 h) gives 5.
    EXPECT_EQ(6u, full);

    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"RefreshCoolDownTime", 0);
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"RefreshCoolDownLimit", 0);
    ASSERT_EQ(S_OK, b.GetEstimateRefreshTimes(&max, &full));
    EXPECT_EQ(7u, max);
    EXPECT_EQ(5u, full);

    // Cool-downs beyond a day count as the day the engine cuts them to: 150+120+1440+1440 minutes.
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"RefreshCoolDownTime", 0xFFFFFFFF);
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"RefreshCoolDownLimit", 1441);
    ASSERT_EQ(S_OK, b.GetEstimateRefreshTimes(&max, &full));
    EXPECT_EQ(55u, max);
    // 3150 min is 52.5 h, which gives 53.
    EXPECT_EQ(53u, full);

    pl::test::SetDword(HKEY_LOCAL_MACHINE, kMaxTimeKey, L"DischargeTime", 0xFFFFFFFF);
    // An unusable discharge time and a null out-pointer both give E_INVALIDARG. A record with no
    // device gives E_POINTER.
    EXPECT_EQ(E_INVALIDARG, b.GetEstimateRefreshTimes(&max, &full));
    EXPECT_EQ(E_INVALIDARG, b.GetEstimateRefreshTimes(&max, nullptr));
    EXPECT_TRUE(Logged(L"CBattery::GetEstimateRefreshTimes", L"lpdwFullCharged is NULL.\n"));
    EXPECT_EQ(E_POINTER, CBattery{}.GetEstimateRefreshTimes(&max, &full));
}

TEST_F(Derived, WarrantyEndsYearsAfterTheStartDate) {
    SYSTEMTIME end{};
    BOOL disabled = TRUE;
    ASSERT_EQ(S_OK, First().GetWarrantyEndDay(&end, &disabled));
    // 0x406F is the default start, which OwnID shows as 20120315.
    EXPECT_EQ(2015, end.wYear);  // 2012-03-15 and the default three years
    EXPECT_EQ(3, end.wMonth);
    EXPECT_EQ(15, end.wDay);
    EXPECT_FALSE(disabled);

    Sim(L"set startDate=0xE86F");
    ASSERT_EQ(S_OK, First().GetWarrantyEndDay(&end, &disabled));
    // 0x686F is the 2032 date with the 0x8000 flag added, so the warranty ends in 2035 and is
    // reported as disabled.
    EXPECT_EQ(2035, end.wYear);
    EXPECT_TRUE(disabled);

    Sim(L"set startDate=1980-01-01");
    // Here startDate is given as a date. For that start, the warranty end is reported as S_FALSE.
    EXPECT_EQ(S_FALSE, First().GetWarrantyEndDay(&end, &disabled));
}

class CheckPoint : public BatteryOnSim {};

TEST_F(CheckPoint, StoredAfterTheFirstDeadlineAndReadBack) {
    CBattery b = First();
    int y = 0, m = 0, d = 0;
    // The read fails while no check point is stored.
    EXPECT_EQ(E_FAIL, b.GetFirstCheckPointRefreshDay(&y, &m, &d));
    // 2012-03-15 + 12 months is long past: the first refresh after it is the check point.
    ASSERT_EQ(S_OK, b.SetFirstCheckPointRefreshDay(2024, 5, 1));
    // The check point is stored as YYYY/MM/DD text under the BatteryInfo key.
    EXPECT_EQ(L"2024/05/01", pl::test::GetString(HKEY_LOCAL_MACHINE, kBatteryInfoKey, kCheckPoint));
    ASSERT_EQ(S_OK, b.GetFirstCheckPointRefreshDay(&y, &m, &d));
    EXPECT_EQ(2024, y);
    EXPECT_EQ(5, m);
    EXPECT_EQ(1, d);
    // A later refresh does not move it.
    ASSERT_EQ(S_OK, b.SetFirstCheckPointRefreshDay(2025, 1, 2));
    EXPECT_EQ(L"2024/05/01", pl::test::GetString(HKEY_LOCAL_MACHINE, kBatteryInfoKey, kCheckPoint));
}

TEST_F(CheckPoint, OneBeforeTheDeadlineIsStaleAndDeleted) {
    CBattery b = First();
    // 2012/06/01 comes before the deadline of start plus 12 months (2013-03-15), so the read
    // deletes it and fails without setting y.
    ASSERT_TRUE(pl::test::SetString(HKEY_LOCAL_MACHINE, kBatteryInfoKey, kCheckPoint, L"2012/06/01"));
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(E_FAIL, b.GetFirstCheckPointRefreshDay(&y, &m, &d));
    EXPECT_EQ(L"", pl::test::GetString(HKEY_LOCAL_MACHINE, kBatteryInfoKey, kCheckPoint));
    EXPECT_EQ(0, y);
}

TEST_F(CheckPoint, DeletedWhileTheDeadlineIsAhead) {
    const DWORD today = pl::test::TodayWord();
    // The start is set to today, which also changes OwnID, so the key below is built from the new
    // OwnID.
    Sim(L"set startDate=" + std::to_wstring(today));
    CBattery b = First();
    const pl::StartDate start = pl::DecodeDateWord(today);
    const std::wstring key = std::wstring(L"SOFTWARE\\Pellor\\PellorBatt\\BatteryInfo\\") + b.OwnID;
    ASSERT_TRUE(pl::test::SetString(HKEY_LOCAL_MACHINE, key.c_str(), kCheckPoint, L"2099/01/01"));
    // While the deadline is still ahead, setting the check point deletes any stored value instead
    // of writing one.
    ASSERT_EQ(S_OK, b.SetFirstCheckPointRefreshDay(start.year, start.month, start.day));
    EXPECT_EQ(L"", pl::test::GetString(HKEY_LOCAL_MACHINE, key.c_str(), kCheckPoint));
}

TEST_F(CheckPoint, ABatteryWithoutIdentityIsRefused) {
    // A failed BBIF leaves OwnID empty, and the check-point calls refuse such a battery.
    Sim(L"fail BBIF");
    CBattery b = First();
    ASSERT_STREQ(L"", b.OwnID);
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(E_POINTER, b.GetFirstCheckPointRefreshDay(&y, &m, &d));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"] lpstrOwnID is NULL.\n\r\n"));
}

class StatusLog : public BatteryOnSim {};

TEST_F(StatusLog, WritesPowerStatusAndRefreshBitsUnderTheCallersName) {
    CBattery b = First();
    // With the detailed log off, the call still returns true but writes nothing.
    pl::SetDetailedStatusLog(0);
    EXPECT_TRUE(pl::LogRefreshStatus(&b, L"ProcRefresh", 77));
    EXPECT_FALSE(LoggedAnything(L"ProcRefresh"));

    pl::SetDetailedStatusLog(1);
    EXPECT_TRUE(pl::LogRefreshStatus(&b, L"ProcRefresh", 77));
    const std::wstring log = pl::test::ReadRefreshLog();
    EXPECT_TRUE(pl::test::LogHas(log, L"[ProcRefresh][77] ACLineStatus = 01, BatteryFlag = "));
    // The second line reports the refresh status with the ADPC and CHGC bits read through PSTS.
    EXPECT_TRUE(pl::test::LogHas(log, L"[ProcRefresh][77] リフレッシュステータス ADPC=1 / CHGC=1\n"));

    Sim(L"fail PSTS");
    // A PSTS failure or a power-status failure returns false and logs a line under the same name
    // and number.
    EXPECT_FALSE(pl::LogRefreshStatus(&b, L"ProcRefresh", 78));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"[ProcRefresh][78] リフレッシュステータス取得失敗\n"));

    Sim(L"fail POWERSTATUS");
    EXPECT_FALSE(pl::LogRefreshStatus(&b, L"ProcRefresh", 79));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"[ProcRefresh][79] Fail to GetSystemPowerStatus(): "));

    // A null battery or a null name is refused and logged. With no name, only the number prefixes
    // the line.
    EXPECT_FALSE(pl::LogRefreshStatus(nullptr, L"ProcRefresh", 80));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"[ProcRefresh][80] pBattery is NULL.\n"));
    EXPECT_FALSE(pl::LogRefreshStatus(&b, nullptr, 81));
    EXPECT_TRUE(pl::test::LogHas(pl::test::ReadRefreshLog(), L"[81] lpszFuncName is NULL.\n"));
    // The detailed log is switched back off at the end, returning to the setting used at the start
    // of this test.
    pl::SetDetailedStatusLog(0);
}

}  // namespace
