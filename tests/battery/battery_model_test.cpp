// What CBattery derives from the firmware's words: dates, identity, charge modes, life rate,
// time estimate, and the BBIF record as it arrives.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "battery/battery.h"

namespace {

// The word keeps the day in bits 0 to 4, the month in bits 5 to 8, the year less 1980 in bits 9 to
// 14 and the charge-disable flag in bit 15, as the shifted row below spells out. So 0x406F holds
// 32, 3 and 15, giving 2012-03-15, and 0xE86F without bit 15 holds 52, 3 and 15, giving
// 2032-03-15. An all-zero word decodes to 1980 with month and day 0 and is not valid.
TEST(DateWord, DecodesValidatesAndEncodes) {
    struct Case {
        DWORD word;
        int year, month, day;
        bool flag;
        bool valid;
    };
    // The 2000 and 2012 rows keep a leap 29 February. 2013 has no such day and April has no 31st,
    // so both are refused. Month 13 is refused even though it fits its four bits.
    const Case cases[] = {
        {0x406F, 2012, 3, 15, false, true},
        {0xE86F, 2032, 3, 15, true, true},   // the flag is not part of the year
        {0x0000, 1980, 0, 0, false, false},  // never set
        {pl::EncodeDateWord(2000, 2, 29, false), 2000, 2, 29, false, true},
        {pl::EncodeDateWord(2012, 2, 29, false), 2012, 2, 29, false, true},
        {pl::EncodeDateWord(2013, 2, 29, false), 2013, 2, 29, false, false},
        {pl::EncodeDateWord(2013, 4, 31, false), 2013, 4, 31, false, false},
        {(33u << 9) | (13u << 5) | 1u, 2013, 13, 1, false, false},
    };
    for (const Case& c : cases) {
        const pl::StartDate d = pl::DecodeDateWord(c.word);
        EXPECT_EQ(c.year, d.year) << std::hex << c.word;
        EXPECT_EQ(c.month, d.month) << std::hex << c.word;
        EXPECT_EQ(c.day, d.day) << std::hex << c.word;
        EXPECT_EQ(c.flag, d.disableCharge) << std::hex << c.word;
        EXPECT_EQ(c.valid, pl::IsValidDateWord(c.word)) << std::hex << c.word;
    }
    // Encoding is the inverse of the first two rows: bit 15 is set only when the flag is passed.
    EXPECT_EQ(0x406Fu, pl::EncodeDateWord(2012, 3, 15, false));
    EXPECT_EQ(0xE86Fu, pl::EncodeDateWord(2032, 3, 15, true));
    // A six-bit year field ends at 1980 + 63 = 2043, so writable dates run from 1980 to the end of
    // 2043, and each must also be a real calendar day.
    EXPECT_TRUE(pl::IsWritableDate(2043, 12, 31));
    EXPECT_FALSE(pl::IsWritableDate(2044, 1, 1));
    EXPECT_FALSE(pl::IsWritableDate(1979, 12, 31));
    EXPECT_FALSE(pl::IsWritableDate(2013, 2, 29));
}

// The identity is built from three parts. The name is padded on the left with '0' to four
// characters. The start date is written as yyyymmdd without its flag. The serial is written as
// four lowercase hex digits, so 6699 is 1a2b.
TEST(Identity, FormatsNameDateAndSerial) {
    struct Case {
        const wchar_t* name;
        DWORD word;
        DWORD serial;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"ABCD", 0x406F, 6699, L"ABCD-20120315-1a2b"},
        {L"ABCD", 0xE86F, 0xBEEF, L"ABCD-20320315-beef"},
        {L"AB", 0x406F, 0x2A, L"00AB-20120315-002a"},  // short names are padded with '0'
        {L"", 0x0000, 0, L"0000-19800000-0000"},
    };
    for (const Case& c : cases) {
        // The buffer is exactly kOwnIDUnits long, so the full 18-character identity and its
        // terminator must fit in it.
        wchar_t id[pl::kOwnIDUnits] = {};
        ASSERT_EQ(S_OK, pl::FormatOwnID(id, pl::kOwnIDUnits, c.name, c.word, c.serial));
        EXPECT_STREQ(c.expected, id);
    }
}

TEST(Identity, ModelNameIsFourAnsiCharactersAtMost) {
    wchar_t name[pl::kBattNameUnits] = {};
    pl::DecodeBattName(0x44434241, name);  // "ABCD", first character in the lowest byte
    EXPECT_STREQ(L"ABCD", name);
    // A zero byte ends the name early, and an all-zero word gives an empty name.
    pl::DecodeBattName(0x00004241, name);
    EXPECT_STREQ(L"AB", name);
    pl::DecodeBattName(0, name);
    EXPECT_STREQ(L"", name);
}

// The value without bit 0x80 picks the class. 0 is full, 65 to 80 write back as 80, and 50 to 64
// write back as 50. Anything else, 49 and 81 included, is an error and writes back as 0. Bit 0x80
// only marks a required refresh and is dropped on normalising, so 0x80 | 70 writes back as 80, and
// 0x84 is an error because 4 is.
TEST(ChargeMode, ClassifiesAndNormalisesForWritingBack) {
    struct Case {
        DWORD word;
        pl::ChargeModeClass cls;
        bool refreshRequired;
        DWORD normalised;
    };
    using C = pl::ChargeModeClass;
    const Case cases[] = {
        {0, C::Full, false, 0},      {80, C::About80, false, 80},       {70, C::About80, false, 80},
        {65, C::About80, false, 80}, {64, C::About50, false, 50},       {50, C::About50, false, 50},
        {49, C::Error, false, 0},    {81, C::Error, false, 0},          {0x84, C::Error, true, 0},
        {0x80, C::Full, true, 0},    {0x80 | 70, C::About80, true, 80},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cls, pl::ClassifyChargeMode(c.word)) << c.word;
        EXPECT_EQ(c.refreshRequired, pl::IsRefreshRequired(c.word)) << c.word;
        EXPECT_EQ(c.normalised, pl::NormalizeChargeMode(c.word)) << c.word;
    }
}

// The rows fit full charge capacity as a percentage of design capacity times rate percent,
// truncated and capped at 100. With 5000 and 90 the reference is 4500: 4049 gives 89.98 and reads
// 89, and 5400 gives 120 and reads 100. At rate 100 a full 4500 is only 90. A zero in any input
// gives 0.
TEST(LifeRate, SinglePrecisionShareOfTheReferenceCapacity) {
    struct Case {
        DWORD dcap, fcc, rate, expected;
    };
    const Case cases[] = {
        {5000, 4500, 90, 100}, {5000, 5400, 90, 100}, {5000, 2250, 90, 50}, {5000, 4049, 90, 89},
        {5000, 4500, 0, 0},    {0, 4500, 90, 0},      {5000, 0, 90, 0},     {5000, 4500, 100, 90},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, pl::ComputeLifeRate(c.dcap, c.fcc, c.rate)) << c.dcap << " " << c.fcc << " " << c.rate;
    }
}

// Minutes are totalled before the one conversion to hours, which rounds up. A negative charge time
// gives E_FAIL, while the other negative inputs give E_INVALIDARG.
TEST(EstimateRefreshTimes, RoundsWholeMinutesUpToHours) {
    struct Case {
        LONG charge, discharge, coolDown, limit;
        HRESULT hr;
        DWORD max, full;
    };
    const Case cases[] = {
        {150, 120, 30, 60, S_OK, 9, 6},
        {0, 0, 0, 0, S_OK, 0, 0},
        // 4 + 126 + 30 + 20 minutes is exactly three hours; fractions of an hour summed in binary
        // floating point come out a hair above and would say four.
        {2, 126, 30, 20, S_OK, 3, 3},
        {-1, 120, 30, 60, E_FAIL, 0, 0},
        {150, -1, 30, 60, E_INVALIDARG, 0, 0},
        {150, 120, -1, 60, E_INVALIDARG, 0, 0},
        {150, 120, 30, -1, E_INVALIDARG, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start as marker values, so a failing call that wrote to either one would
        // show.
        DWORD max = 0xDEAD, full = 0xBEEF;
        EXPECT_EQ(c.hr, pl::ComputeEstimateRefreshTimes(c.charge, c.discharge, c.coolDown, c.limit, &max, &full))
            << c.charge << " " << c.discharge;
        if (c.hr == S_OK) {
            EXPECT_EQ(c.max, max);
            EXPECT_EQ(c.full, full);
        } else {
            EXPECT_EQ(0xDEADu, max);  // outputs untouched on failure
            EXPECT_EQ(0xBEEFu, full);
        }
    }
}

// The wire record is seven DWORDs in order: serial, product, start date, name, design capacity,
// full charge capacity and cycles. Only the low 16 bits of the first three are kept, so the 0xFFFF
// and 0x8000 high halves vanish.
TEST(BBIFRecord, KeepsLowWordsOfTheFirstThree) {
    const DWORD words[7] = {0x12345678, 0xFFFF0102, 0x8000406F, 0x44434241, 5000, 4500, 321};
    BYTE wire[pl::kBBIFWireSize] = {};
    // memcpy lays the words into the byte array in host order, which is low byte first on Windows.
    std::memcpy(wire, words, sizeof(wire));
    const pl::BBIFRecord r = pl::DecodeBBIF(wire);
    EXPECT_EQ(0x5678u, r.dwSN);
    EXPECT_EQ(0x0102u, r.dwProduct);
    EXPECT_EQ(0x406Fu, r.dwStartDate);
    EXPECT_EQ(0x44434241u, r.dwBatteryName);
    EXPECT_EQ(5000u, r.dwDCAP);
    EXPECT_EQ(4500u, r.dwFCC);
    EXPECT_EQ(321u, r.dwCycle);
}

// FindBattery matches devicePath with a case-sensitive comparison and returns a copy. On a miss or
// a null path it returns an empty record, whose devicePath is an empty string.
TEST(CBatteryRecord, CopiesAllSevenFieldsAndFindsByExactPath) {
    pl::CBattery a;
    wcscpy(a.devicePath, L"\\\\?\\battery#0");
    wcscpy(a.OwnID, L"ABCD-20120315-1a2b");
    wcscpy(a.BattName, L"ABCD");
    a.BBIF.dwDCAP = 5000;
    a.refreshStatus = -1;
    wcscpy(a.szChemistry, L"LION");
    a.chargeModeSupported = 1;
    pl::CBattery b;
    wcscpy(b.devicePath, L"\\\\?\\battery#1");

    // Copying into the vector and back out exercises the copy constructor on all seven fields.
    const std::vector<pl::CBattery> list = {a, b};
    const pl::CBattery found = pl::CBattery::FindBattery(list, L"\\\\?\\battery#0");
    EXPECT_STREQ(a.devicePath, found.devicePath);
    EXPECT_STREQ(a.OwnID, found.OwnID);
    EXPECT_STREQ(a.BattName, found.BattName);
    EXPECT_EQ(5000u, found.BBIF.dwDCAP);
    EXPECT_EQ(-1, found.refreshStatus);
    EXPECT_STREQ(L"LION", found.szChemistry);
    EXPECT_EQ(1u, found.chargeModeSupported);

    EXPECT_STREQ(L"", pl::CBattery::FindBattery(list, L"\\\\?\\BATTERY#0").devicePath);  // case matters
    EXPECT_STREQ(L"", pl::CBattery::FindBattery(list, nullptr).devicePath);
    EXPECT_FALSE(pl::CBattery::FindBattery(list, L"\\\\?\\battery#2").HasDevice());

    // A field that lost its terminator is cut to its size, never read beyond it.
    std::wmemset(a.BattName, L'X', pl::kBattNameUnits);
    // wmemset fills every unit of BattName, leaving no terminator. The copy keeps one unit fewer,
    // four X's, and terminates it.
    const pl::CBattery copy(a);
    EXPECT_STREQ(L"XXXX", copy.BattName);
}

}  // namespace
