// CBattery against the simulated notebook: enumeration, construction, every request reaching the
// firmware, failures that leave the record alone, refresh mode and a removed battery.
#include <functional>

#include "tests/battery/battery_sim.h"

namespace {

using pl::CBattery;
using pl::test::BatteryOnSim;

class Enumeration : public BatteryOnSim {};

TEST_F(Enumeration, BuildsTheRecordFromBBIFThenRBCLThenChemistry) {
    // Clearing the trace first means it holds only the requests that the enumeration below makes.
    Sim(L"trace clear");
    const CBattery b = First();
    EXPECT_EQ(sim_.Text(L"batteries.0.devicePath"), std::wstring(b.devicePath));
    EXPECT_STREQ(L"ABCD-20120315-1a2b", b.OwnID);
    EXPECT_STREQ(L"ABCD", b.BattName);
    // 6699 is 0x1A2B, which shows in lower case as the last part of OwnID.
    EXPECT_EQ(6699u, b.BBIF.dwSN);
    EXPECT_EQ(0x406Fu, b.BBIF.dwStartDate);
    EXPECT_EQ(5000u, b.BBIF.dwDCAP);
    EXPECT_EQ(4500u, b.BBIF.dwFCC);
    EXPECT_EQ(0, b.refreshStatus);
    EXPECT_STREQ(L"LION", b.szChemistry);
    EXPECT_EQ(1u, b.chargeModeSupported);

    const std::wstring trace = sim_.Trace();
    const size_t bbif = trace.find(L"BBIF battery=0");
    const size_t rbcl = trace.find(L"RBCL battery=0");
    // The chemistry comes from a TAG request followed by INFO. The checks below require the order
    // BBIF, RBCL, TAG, INFO.
    const size_t tag = trace.find(L"TAG battery=0 in=0");
    const size_t info = trace.find(L"INFO battery=0");
    ASSERT_NE(std::wstring::npos, info) << std::string(trace.begin(), trace.end());
    EXPECT_LT(bbif, rbcl);
    EXPECT_LT(rbcl, tag);
    EXPECT_LT(tag, info);
}

TEST_F(Enumeration, KeepsTheLowWordsAndShortCodes) {
    Sim(L"set sn=0x12345678 startDate=0xE86F chemistry=LI name=AB");
    const CBattery b = First();
    // Only the low 16 bits of the serial are kept: 0x12345678 becomes 0x5678.
    EXPECT_EQ(0x5678u, b.BBIF.dwSN);
    EXPECT_EQ(0xE86Fu, b.BBIF.dwStartDate);
    // A two-letter name is padded to four places with zeros. 0xE86F is stored as read, but 0x8000
    // is the charge-disable bit, so the year comes from 0x686F.
    EXPECT_STREQ(L"00AB-20320315-5678", b.OwnID);  // the charge-disable flag is not part of the year
    EXPECT_STREQ(L"AB", b.BattName);
    EXPECT_STREQ(L"LI", b.szChemistry);
}

TEST_F(Enumeration, ABatteryWhoseRequestsFailStillAppears) {
    struct Case {
        const char* label;
        const wchar_t* fail;
        std::function<void(const CBattery&)> check;
    };
    // Each case makes one firmware request fail. Enumeration still returns the battery, and only
    // the fields from that request stay empty.
    const Case cases[] = {
        {"BBIF", L"fail BBIF",
         [](const CBattery& b) {
             EXPECT_STREQ(L"", b.OwnID);
             EXPECT_STREQ(L"", b.BattName);
             EXPECT_EQ(0u, b.BBIF.dwDCAP);
             EXPECT_STREQ(L"LION", b.szChemistry);
             EXPECT_EQ(1u, b.chargeModeSupported);
         }},
        {"RBCL", L"fail RBCL", [](const CBattery& b) { EXPECT_EQ(0u, b.chargeModeSupported); }},
        {"INFO", L"fail INFO",
         [](const CBattery& b) {
             EXPECT_STREQ(L"", b.szChemistry);
             EXPECT_STREQ(L"ABCD-20120315-1a2b", b.OwnID);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sim(c.fail);
        const CBattery b = First();
        EXPECT_TRUE(b.HasDevice());
        c.check(b);
    }
}

TEST_F(Enumeration, ListsEveryBatteryAndFindsOneByPath) {
    Sim(L"battery insert 1");
    std::vector<CBattery> list;
    ASSERT_EQ(S_OK, CBattery::EnumBattery(list));
    ASSERT_EQ(2u, list.size());
    const CBattery second = CBattery::FindBattery(list, list[1].devicePath);
    EXPECT_STREQ(list[1].devicePath, second.devicePath);
    EXPECT_EQ(6700u, second.BBIF.dwSN);
    EXPECT_STRNE(list[0].devicePath, list[1].devicePath);
}

TEST_F(Enumeration, NoBatteryIsAnEmptyListAndNoPowerStateIsAFailure) {
    Sim(L"battery remove");
    std::vector<CBattery> list;
    EXPECT_EQ(S_OK, CBattery::EnumBattery(list));
    EXPECT_TRUE(list.empty());

    Sim(L"battery insert");
    Sim(L"fail BATTERYSTATE");
    // Gives the list one default record so the check below can show that a failed enumeration
    // leaves the list alone.
    list.resize(1);
    EXPECT_EQ(E_FAIL, CBattery::EnumBattery(list));
    EXPECT_EQ(1u, list.size());  // untouched
    EXPECT_FALSE(list[0].HasDevice());
}

class Channel : public BatteryOnSim {};

TEST_F(Channel, EveryRequestReachesTheFirmware) {
    // All cases share this one record, so SETMODE's 50 is still in place for the checks after the
    // loop.
    CBattery b = First();
    struct Case {
        const char* label;
        std::function<HRESULT(CBattery&)> call;
        const wchar_t* traced;
    };
    const Case cases[] = {
        {"BBIF", [](CBattery& x) { return x.RefreshBBIF(); }, L"BBIF battery=0 in=- result=ok"},
        {"BBST", [](CBattery& x) { return x.AslMethodBBST() == 3000 ? S_OK : E_FAIL; },
         L"BBST battery=0 in=- result=ok"},
        {"PSTS",
         [](CBattery& x) {
             DWORD s = 0;
             return x.AslMethodPSTS(&s);
         },
         L"PSTS battery=0 in=- result=ok"},
        {"ADPC", [](CBattery& x) { return x.AslMethodADPC(1); }, L"ADPC battery=0 in=1 result=ok"},
        {"CHGC", [](CBattery& x) { return x.AslMethodCHGC(1); }, L"CHGC battery=0 in=1 result=ok"},
        {"WBSD", [](CBattery& x) { return x.AslMethodWBSD(0x406F); }, L"WBSD battery=0 in=16495 result=ok"},
        {"RBCL",
         [](CBattery& x) {
             DWORD m = 0;
             return x.AslMethodRBCL(&m);
         },
         L"RBCL battery=0 in=- result=ok"},
        {"SETMODE", [](CBattery& x) { return x.SetChargeMode(50); }, L"SETMODE battery=0 in=50 result=ok"},
        {"TAG+INFO",
         [](CBattery& x) {
             wchar_t c[5] = {};
             return x.GetBatteryChemistry(c);
         },
         L"INFO battery=0 in=1 result=ok"},
        {"STATUS", [](CBattery& x) { return x.GetCapacityPercent() == 60 ? S_OK : E_FAIL; },
         L"STATUS battery=0 in=1 result=ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case traces into an emptied log, so Traced sees only its own request.
        Sim(L"trace clear");
        EXPECT_EQ(S_OK, c.call(b));
        EXPECT_TRUE(Traced(c.traced)) << std::string(sim_.Trace().begin(), sim_.Trace().end());
    }
    EXPECT_EQ(50, sim_.Number(L"batteries.0.chargeMode"));
    DWORD mode = 0;
    ASSERT_EQ(S_OK, b.GetChargeMode(&mode));
    EXPECT_EQ(50u, mode);
}

TEST_F(Channel, AFailedRequestLeavesTheRecordAndLogsItsOwnLine) {
    struct Case {
        const char* label;
        const wchar_t* fail;
        std::function<bool(CBattery&)> failedAsExpected;
        // With a null function, the case checks only the return value and the unchanged record,
        // not the log.
        const wchar_t* function;  // null: the failure is silent
        const wchar_t* message;
    };
    const Case cases[] = {
        {"BBIF", L"fail BBIF", [](CBattery& x) { return x.RefreshBBIF() == E_FAIL; }, nullptr, nullptr},
        {"BBST", L"fail BBST", [](CBattery& x) { return x.AslMethodBBST() == 0; }, L"CBattery::AslMethodBBST",
         L"Fail to DeviceIoControl().\n"},
        {"PSTS", L"fail PSTS",
         [](CBattery& x) {
             DWORD s = 0xAB;
             // The out value is preset to 0xAB to show a failed request leaves it unwritten.
             return x.AslMethodPSTS(&s) == E_FAIL && s == 0xAB;
         },
         L"CBattery::AslMethodPSTS", L"Fail to DeviceIoControl().\n"},
        {"ADPC", L"fail ADPC", [](CBattery& x) { return x.AslMethodADPC(0) == E_FAIL; }, L"CBattery::AslMethodADPC",
         L"Fail to DeviceIoControl()."},
        {"CHGC", L"fail CHGC", [](CBattery& x) { return x.AslMethodCHGC(0) == E_FAIL; }, L"CBattery::AslMethodCHGC",
         L"Failt to DeviceIoControl()\n"},
        {"WBSD", L"fail WBSD", [](CBattery& x) { return x.AslMethodWBSD(0x406F) == E_FAIL; },
         L"CBattery::AslMethodWBSD", L"Fail to DeviceIoControl()\n"},
        {"RBCL", L"fail RBCL",
         [](CBattery& x) {
             DWORD m = 0xAB;
             return x.AslMethodRBCL(&m) == E_FAIL && m == 0xAB;
         },
         nullptr, nullptr},
        {"SETMODE", L"fail SETMODE", [](CBattery& x) { return x.SetChargeMode(80) == E_FAIL; }, nullptr, nullptr},
        {"TAG", L"fail TAG",
         [](CBattery& x) {
             wchar_t c[5] = L"xx";
             return x.GetBatteryChemistry(c) == E_FAIL && wcscmp(c, L"xx") == 0;
         },
         nullptr, nullptr},
        {"INFO", L"fail INFO", [](CBattery& x) { return x.GetCapacityPercent() == 255; }, nullptr, nullptr},
        {"STATUS", L"fail STATUS", [](CBattery& x) { return x.GetCapacityPercent() == 255; }, nullptr, nullptr},
        {"open, PSTS", L"fail OPEN",
         [](CBattery& x) {
             DWORD s = 0;
             return x.AslMethodPSTS(&s) == E_FAIL;
         },
         L"CBattery::AslMethodPSTS", L"Fail to CreateFile(). dwErr: 0000001f."},
        {"open, ADPC", L"fail OPEN", [](CBattery& x) { return x.AslMethodADPC(0) == E_FAIL; }, nullptr, nullptr},
        {"open, CHGC", L"fail OPEN", [](CBattery& x) { return x.AslMethodCHGC(0) == E_FAIL; }, nullptr, nullptr},
    };
    // The snapshot lets every case show the record is unchanged by a failure. "fail clear" makes
    // sure a failure does not carry over to the next case.
    CBattery b = First();
    const CBattery before = b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pl::test::StartRefreshLog();
        Sim(c.fail);
        EXPECT_TRUE(c.failedAsExpected(b));
        if (c.function != nullptr) {
            EXPECT_TRUE(Logged(c.function, c.message)) << std::string(c.label);
        }
        EXPECT_TRUE(pl::test::SameRecord(before, b));
        Sim(L"fail clear");
    }
    // Nothing was written by the failed SETMODE.
    EXPECT_EQ(0, sim_.Number(L"batteries.0.chargeMode"));
}

TEST_F(Channel, SilentOpenFailuresLogNothing) {
    CBattery b = First();
    // The three calls below each fail at opening the device, and none of them writes a log line.
    Sim(L"fail OPEN 3");
    EXPECT_EQ(E_FAIL, b.AslMethodADPC(0));
    EXPECT_EQ(E_FAIL, b.AslMethodCHGC(0));
    EXPECT_EQ(E_FAIL, b.AslMethodWBSD(0));
    EXPECT_FALSE(LoggedAnything(L"CBattery::AslMethodADPC"));
    EXPECT_FALSE(LoggedAnything(L"CBattery::AslMethodCHGC"));
    EXPECT_FALSE(LoggedAnything(L"CBattery::AslMethodWBSD"));
}

TEST_F(Channel, CapacityPercentIsTruncatedAndNeverDividesByZero) {
    CBattery b = First();
    struct Case {
        const wchar_t* set;
        DWORD expected;
    };
    const Case cases[] = {
        {L"set fcc=5000 capacity=4999", 99},
        {L"set fcc=5000 capacity=5000", 100},
        {L"set fcc=5000 capacity=0", 0},
        {L"set fcc=0", 255},  // a battery that reports no full-charged capacity has no percentage
    };
    for (const Case& c : cases) {
        Sim(c.set);
        EXPECT_EQ(c.expected, b.GetCapacityPercent()) << std::string(c.set, c.set + wcslen(c.set));
    }
}

TEST_F(Channel, MissingPointersAreRefused) {
    CBattery b = First();
    // Each null out-pointer gives E_POINTER plus a log line naming the parameter.
    EXPECT_EQ(E_POINTER, b.AslMethodBBIF(nullptr));
    EXPECT_EQ(E_POINTER, b.AslMethodPSTS(nullptr));
    EXPECT_EQ(E_POINTER, b.AslMethodRBCL(nullptr));
    EXPECT_EQ(E_POINTER, b.GetBatteryChemistry(nullptr));
    EXPECT_TRUE(Logged(L"CBattery::AslMethodBBIF", L"lpBBIF is NULL.\n"));
    EXPECT_TRUE(Logged(L"CBattery::AslMethodPSTS", L"lpdwPwrState is NULL.\n"));
    EXPECT_TRUE(Logged(L"CBattery::AslMethodRBCL", L"lpdwFull is NULL.\n"));
    EXPECT_TRUE(Logged(L"CBattery::GetBatteryChemistry", L"szChemistry is NULL.\n"));
}

TEST_F(Channel, ARemovedBatteryAnswersNothingAndKeepsItsRecord) {
    CBattery b = First();
    const CBattery before = b;
    Sim(L"battery remove");
    // 0xAB checks that the failed PSTS and RBCL calls leave the value unwritten.
    DWORD value = 0xAB;
    EXPECT_EQ(E_FAIL, b.RefreshBBIF());
    EXPECT_EQ(0u, b.AslMethodBBST());
    EXPECT_EQ(E_FAIL, b.AslMethodPSTS(&value));
    EXPECT_EQ(E_FAIL, b.AslMethodRBCL(&value));
    EXPECT_EQ(0xABu, value);
    EXPECT_EQ(255u, b.GetCapacityPercent());
    EXPECT_EQ(E_FAIL, b.EnterRefreshMode());
    EXPECT_TRUE(pl::test::SameRecord(before, b));
    // A removed battery fails at opening its device, and the logged error code differs from the
    // "fail OPEN" case.
    EXPECT_TRUE(Logged(L"CBattery::AslMethodPSTS", L"Fail to CreateFile(). dwErr: 00000002."));
}

class RefreshMode : public BatteryOnSim {};

TEST_F(RefreshMode, EnterClearsBothBitsLeaveSetsThem) {
    // A zero ADCHDelay removes the pauses between steps so the test runs quickly.
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"ADCHDelay", 0);
    CBattery b = First();
    Sim(L"trace clear");
    ASSERT_EQ(S_OK, b.EnterRefreshMode());
    std::wstring trace = sim_.Trace();
    // Entering sends ADPC 0 before CHGC 0, and the firmware's psts then reads 0.
    EXPECT_LT(trace.find(L"ADPC battery=0 in=0 result=ok"), trace.find(L"CHGC battery=0 in=0 result=ok"));
    EXPECT_NE(std::wstring::npos, trace.find(L"CHGC battery=0 in=0 result=ok"));
    EXPECT_EQ(0, sim_.Number(L"batteries.0.psts"));

    Sim(L"trace clear");
    int step = -1;
    ASSERT_EQ(S_OK, b.LeaveRefreshMode(&step));
    trace = sim_.Trace();
    EXPECT_LT(trace.find(L"ADPC battery=0 in=1 result=ok"), trace.find(L"CHGC battery=0 in=1 result=ok"));
    EXPECT_NE(std::wstring::npos, trace.find(L"CHGC battery=0 in=1 result=ok"));
    EXPECT_EQ(3, sim_.Number(L"batteries.0.psts"));
    // A successful Leave does not write the step, so the -1 preset survives.
    EXPECT_EQ(-1, step);
}

TEST_F(RefreshMode, StopsAtTheFailedStepAndNamesIt) {
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"ADCHDelay", 0);
    struct Case {
        const char* label;
        const wchar_t* fail;
        int step;
        bool chgcSent;
    };
    const Case cases[] = {
        {"open", L"fail OPEN", 2, false},
        {"ADPC", L"fail ADPC", 2, false},
        {"CHGC", L"fail CHGC", 1, true},
    };
    CBattery b = First();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sim(L"trace clear");
        Sim(c.fail);
        int step = 0;
        EXPECT_EQ(E_FAIL, b.LeaveRefreshMode(&step));
        EXPECT_EQ(c.step, step);
        EXPECT_EQ(c.chgcSent, Traced(L"CHGC battery=0"));

        Sim(L"trace clear");
        Sim(c.fail);
        EXPECT_EQ(E_FAIL, b.EnterRefreshMode());
        EXPECT_EQ(c.chgcSent, Traced(L"CHGC battery=0"));
        Sim(L"fail clear");
    }
}

TEST_F(RefreshMode, PausesADCHDelayAfterEachStepUnlessItIsZero) {
    CBattery b = First();
    const auto elapsedEnterMs = [&b]() {
        LARGE_INTEGER frequency{}, start{}, end{};
        ::QueryPerformanceFrequency(&frequency);
        ::QueryPerformanceCounter(&start);
        EXPECT_EQ(S_OK, b.EnterRefreshMode());
        ::QueryPerformanceCounter(&end);
        // Converts counter ticks to milliseconds: ticks * 1000 / frequency.
        return (end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
    };
    // The clock behind Sleep ticks coarsely, so each lower bound allows one tick.
    constexpr LONGLONG kTick = 20;
    // Missing: 100 ms after each of the two steps.
    EXPECT_GE(elapsedEnterMs(), 200 - kTick);
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"ADCHDelay", 300);
    EXPECT_GE(elapsedEnterMs(), 600 - kTick);
    // Zero: no pause at all, so clearly below what a missing value gives.
    pl::test::SetDword(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"ADCHDelay", 0);
    // Zero means no pause, so the time stays below the 180 ms that the missing-value case must
    // reach.
    EXPECT_LT(elapsedEnterMs(), 200 - kTick);
}

}  // namespace
