// Putting back a battery whose refresh was cut short, against the simulated notebook: what the
// firmware holds afterwards and what is left of the crash record.
#include "battery/refresh_repair.h"
#include "common/settings.h"
#include "tests/battery/battery_sim.h"

namespace {

using pl::CBattery;
using pl::test::BatteryOnSim;

// The identity the simulated battery reports, formatted from the name ABCD, the date word 0x406F
// and the serial 0x1a2b.
constexpr wchar_t kOwnId[] = L"ABCD-20120315-1a2b";
// Marks a case that stores no RefreshChargeMode value.
constexpr DWORD kNoRecord = static_cast<DWORD>(-1);

class RefreshRepair : public BatteryOnSim {
protected:
    // True while a RefreshBattery value can still be read, whichever battery it names.
    bool RecordLeft() {
        wchar_t id[pl::kRefreshBatteryBytes / sizeof(wchar_t)]{};
        return pl::GetRegRefreshBattery(id, sizeof(id)) == S_OK;
    }
};

// Each case starts with no record and charge mode 0, then may enter refresh mode, store a record
// and inject a simulator failure before the repair. S_FALSE means nothing was done. The stored
// mode is written back only when the record names this battery and is a plain 80 or 50; 0x85 is
// not. A record naming another battery is left in place.
TEST_F(RefreshRepair, PutsBackWhatTheRecordAndTheFirmwareSay) {
    struct Case {
        const char* label;
        bool inRefresh;           // the firmware discharges on AC (ADPC 0, CHGC 0)
        const wchar_t* recorded;  // RefreshBattery, or nullptr
        DWORD recordedMode;       // RefreshChargeMode, or kNoRecord
        const wchar_t* sim;       // plSim command before the repair, or nullptr
        HRESULT result;
        double chargeMode;  // afterwards (the battery holds 0 before)
        double psts;        // afterwards
        bool recordLeft;
    };
    const Case cases[] = {
        {"nothing to do", false, nullptr, kNoRecord, nullptr, S_FALSE, 0, 3, false},
        {"refresh mode, no record", true, nullptr, kNoRecord, nullptr, S_OK, 0, 3, false},
        {"refresh mode, the user's 80", true, kOwnId, 80, nullptr, S_OK, 80, 3, false},
        {"released before the discharge", false, kOwnId, 50, nullptr, S_OK, 50, 3, false},
        {"record without a mode", true, kOwnId, kNoRecord, nullptr, S_OK, 0, 3, false},
        {"refresh-required mode is the firmware's", true, kOwnId, 0x85, nullptr, S_OK, 0, 3, false},
        {"another battery's record", true, L"WXYZ-20200101-0001", 80, nullptr, S_OK, 0, 3, true},
        {"another battery's record, nothing to do", false, L"WXYZ-20200101-0001", 80, nullptr, S_FALSE, 0, 3, true},
        {"refresh bits unreadable, record names it", true, kOwnId, 80, L"fail PSTS", S_OK, 80, 3, false},
        {"charge mode cannot be written", true, kOwnId, 80, L"fail SETMODE", E_FAIL, 0, 3, true},
        {"refresh mode cannot be left", true, kOwnId, 80, L"fail ADPC", E_FAIL, 80, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pl::DelRegRefreshRecord();
        Sim(L"set chargeMode=0");
        CBattery b = First();
        ASSERT_STREQ(kOwnId, b.OwnID);
        if (c.inRefresh) {
            ASSERT_EQ(S_OK, b.EnterRefreshMode());
            // Entering refresh mode clears the low two PSTS bits, which are read again after the
            // repair.
            ASSERT_EQ(0, sim_.Number(L"batteries.0.psts"));
        }
        if (c.recorded != nullptr) {
            ASSERT_EQ(S_OK, pl::SetRegRefreshBattery(c.recorded));
        }
        if (c.recordedMode != kNoRecord) {
            ASSERT_EQ(S_OK, pl::SetRegRefreshChargeMode(c.recordedMode));
        }
        if (c.sim != nullptr) Sim(c.sim);

        EXPECT_EQ(c.result, pl::RepairInterruptedRefresh(b));
        EXPECT_EQ(c.chargeMode, sim_.Number(L"batteries.0.chargeMode"));
        // Only the low two bits are compared. They are 3 once refresh mode is left, and 0 when
        // ADPC failed.
        EXPECT_EQ(c.psts, static_cast<int>(sim_.Number(L"batteries.0.psts")) & 3);
        EXPECT_EQ(c.recordLeft, RecordLeft());
        // Injected failures are cleared and refresh mode is left, so the next case starts from the
        // same battery state.
        Sim(L"fail clear");
        ASSERT_EQ(S_OK, b.LeaveRefreshMode(nullptr));
    }
}

// What the engine keeps at start: this battery and the word it read, nothing of an earlier record.
TEST_F(RefreshRepair, KeptRecordReplacesAnEarlierOne) {
    CBattery b = First();
    const DWORD eighty = 80;
    // The stored identity and mode are read back to confirm both were written.
    ASSERT_EQ(S_OK, pl::KeepRefreshRecord(b, &eighty));
    wchar_t id[pl::kRefreshBatteryBytes / sizeof(wchar_t)]{};
    ASSERT_EQ(S_OK, pl::GetRegRefreshBattery(id, sizeof(id)));
    EXPECT_STREQ(kOwnId, id);
    DWORD mode = 0;
    ASSERT_EQ(S_OK, pl::GetRegRefreshChargeMode(&mode));
    EXPECT_EQ(80u, mode);

    // A null mode deletes the stored 80, while the battery's identity stays recorded.
    ASSERT_EQ(S_OK, pl::KeepRefreshRecord(b, nullptr)) << "a charge mode that could not be read";
    EXPECT_EQ(E_FAIL, pl::GetRegRefreshChargeMode(&mode)) << "the earlier 80 would be written back";
    EXPECT_TRUE(RecordLeft());
    // A default CBattery has no identity, so nothing is stored and E_FAIL is returned.
    EXPECT_EQ(E_FAIL, pl::KeepRefreshRecord(CBattery{}, &eighty)) << "no identity, no record";
}

}  // namespace
