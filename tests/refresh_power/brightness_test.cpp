// Display brightness: the choice of the refresh level, and parking and restoring the user's
// levels through \\.\LCD of the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "common/settings.h"
#include "refresh/brightness.h"
#include "tests/refresh_power/power_test_support.h"
#include "tests/support/sim_machine.h"

namespace {

using pl::test::ErrorCount;
using pl::test::GetDword;
using pl::test::HasValue;
using pl::test::kBrightnessLevelFailed;
using pl::test::SimMachine;

// HKCU value names under pl::kRefreshKey that hold the user's parked AC and DC levels; Stored()
// reports whether either is present.
constexpr wchar_t kStoredAC[] = L"StoredBrightnessAC";
constexpr wchar_t kStoredDC[] = L"StoredBrightnessDC";

// The cases show the rule: walk the levels in driver order up to the first one above 50, then take
// the level before it, or that level itself when it comes first. For 10,30,50,70,100 the first
// level above 50 is 70, so the result is 50. For 100,10,20 it is 100. For 10,20,40,50 no level is
// above 50, so the result is -1.
TEST(Brightness, RefreshLevelIsTheLastOneUpToHalf) {
    struct Case {
        std::vector<BYTE> levels;
        int expected;
    } cases[] = {
        {{10, 30, 50, 70, 100}, 50},
        {{60, 80, 100}, 60},     // the very first level is already brighter
        {{10, 20, 40, 50}, -1},  // none above half: no refresh level
        {{}, -1},
        {{100, 10, 20}, 100},  // the driver's order counts, not the values'
        {{20, 40, 51}, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, pl::SelectRefreshBrightness(c.levels.data(), static_cast<DWORD>(c.levels.size())));
    }
}

class BrightnessOnMachine : public ::testing::Test {
protected:
    void SetUp() override { pl::test::FreshMachineState(); }
    bool Stored() const {
        return HasValue(HKEY_CURRENT_USER, pl::kRefreshKey, kStoredAC) ||
               HasValue(HKEY_CURRENT_USER, pl::kRefreshKey, kStoredDC);
    }
    // Every test starts with AC 70 and DC 40; with the machine's default levels, the refresh level
    // comes out as 50.
    SimMachine machine_{L"brightness ac=70 dc=40"};
};

// Apply parks 70 and 40 and sets both to 50; Restore writes them back, deletes both parked values
// and counts no level error.
TEST_F(BrightnessOnMachine, UserLevelsAreParkedAndComeBack) {
    pl::ApplyRefreshBrightness();
    EXPECT_EQ(70u, GetDword(HKEY_CURRENT_USER, pl::kRefreshKey, kStoredAC));
    EXPECT_EQ(40u, GetDword(HKEY_CURRENT_USER, pl::kRefreshKey, kStoredDC));
    EXPECT_EQ(50, machine_.Number(L"brightness.ac"));
    EXPECT_EQ(50, machine_.Number(L"brightness.dc"));

    EXPECT_TRUE(pl::RestoreBrightness());
    EXPECT_EQ(70, machine_.Number(L"brightness.ac"));
    EXPECT_EQ(40, machine_.Number(L"brightness.dc"));
    EXPECT_FALSE(Stored());
    EXPECT_EQ(0, ErrorCount(kBrightnessLevelFailed));
}

// Each case resets the state and the display to levels 10 to 100 with the LCD on, then changes one
// thing. When no level qualifies or there is no LCD, one error is counted, nothing is parked,
// Restore returns false and AC stays at 70.
TEST_F(BrightnessOnMachine, LevelsOfTheDriverDecide) {
    struct Case {
        const wchar_t* command;
        int level;  // -1: no refresh level, brightness untouched
    } cases[] = {
        {L"brightness levels=60,80,100", 60},
        {L"brightness levels=10,30,50", -1},
        {L"brightness lcd=off", -1},  // no \\.\LCD at all
    };
    for (const Case& c : cases) {
        // Narrows each wide character of the ASCII command for the trace text.
        SCOPED_TRACE(testing::Message() << std::string(c.command, c.command + wcslen(c.command)));
        pl::test::FreshMachineState();
        ASSERT_EQ(0, machine_.Run(L"brightness ac=70 dc=40 levels=10,30,50,70,100 lcd=on"));
        ASSERT_EQ(0, machine_.Run(c.command));
        pl::ApplyRefreshBrightness();
        if (c.level < 0) {
            EXPECT_EQ(1, ErrorCount(kBrightnessLevelFailed));
            EXPECT_FALSE(Stored());
            EXPECT_FALSE(pl::RestoreBrightness());
            EXPECT_EQ(70, machine_.Number(L"brightness.ac"));
        } else {
            EXPECT_EQ(0, ErrorCount(kBrightnessLevelFailed));
            EXPECT_EQ(c.level, machine_.Number(L"brightness.ac"));
            EXPECT_EQ(c.level, machine_.Number(L"brightness.dc"));
        }
    }
}

// While the LCD is gone, Restore fails and keeps both parked values; once it returns, Restore
// succeeds and clears them.
TEST_F(BrightnessOnMachine, ParkedLevelsStayUntilTheyCanBeSet) {
    pl::ApplyRefreshBrightness();
    ASSERT_EQ(0, machine_.Run(L"brightness lcd=off"));
    EXPECT_FALSE(pl::RestoreBrightness());
    EXPECT_EQ(70u, GetDword(HKEY_CURRENT_USER, pl::kRefreshKey, kStoredAC));
    EXPECT_EQ(40u, GetDword(HKEY_CURRENT_USER, pl::kRefreshKey, kStoredDC));

    ASSERT_EQ(0, machine_.Run(L"brightness lcd=on"));
    EXPECT_TRUE(pl::RestoreBrightness());
    EXPECT_EQ(70, machine_.Number(L"brightness.ac"));
    EXPECT_FALSE(Stored());
}

// An engine that died left the user's levels parked and the panel at the refresh level: the next
// refresh must not park its own level as the user's.
TEST_F(BrightnessOnMachine, LevelsParkedByAnInterruptedRefreshAreKept) {
    pl::ApplyRefreshBrightness();
    ASSERT_EQ(50, machine_.Number(L"brightness.ac"));
    // The second Apply finds levels already parked and the panel at 50; it must not overwrite 70
    // and 40 with 50.
    pl::ApplyRefreshBrightness();
    EXPECT_TRUE(pl::RestoreBrightness());
    EXPECT_EQ(70, machine_.Number(L"brightness.ac"));
    EXPECT_EQ(40, machine_.Number(L"brightness.dc"));
}

// Reapply sets the refresh level (60 for levels 60,80,100) without parking anything; with levels
// 10,20 nothing qualifies, so it returns false and counts one error.
TEST_F(BrightnessOnMachine, ReapplySetsTheLevelWithoutParking) {
    ASSERT_EQ(0, machine_.Run(L"brightness levels=60,80,100"));
    EXPECT_TRUE(pl::ReapplyRefreshBrightness());
    EXPECT_EQ(60, machine_.Number(L"brightness.ac"));
    EXPECT_FALSE(Stored());
    ASSERT_EQ(0, machine_.Run(L"brightness levels=10,20"));
    EXPECT_FALSE(pl::ReapplyRefreshBrightness());
    EXPECT_EQ(1, ErrorCount(kBrightnessLevelFailed));
}

}  // namespace
