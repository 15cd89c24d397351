// plSched's deterioration warnings against plSim: the band edges of the life rate, the warning
// dialog and its do-not-show flags, the charge-disable flag, and the refresh-required balloon.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/settings.h"
#include "resources/monitor/resource.h"
#include "tests/monitor/monitor_harness.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

constexpr wchar_t kUserKey[] = L"SOFTWARE\\Pellor\\PellorBatt";
constexpr DWORD kDesign = 4096;  // with BatteryLifeRate 100 the life rate is fcc * 100 / 4096

DWORD UserFlag(const wchar_t* name) {
    DWORD value = 99;
    ReadUserDword(kUserKey, name, &value);
    return value;
}

class MonitorWarning : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SetMachineDword(kRefreshKey, L"Log", 1);
        SetMachineDword(L"SOFTWARE\\Pellor\\PellorBatt", L"BatteryLifeRate", 100);
        // No reminder is due: the first check point is today.
        SetBatteryDate(kDefaultBatteryId, L"FirstCheckPointRefreshDate", Now());
        ASSERT_TRUE(machine_.Running());
        ASSERT_EQ(0,
                  machine_.Run(L"set rate=0 dcap=" + std::to_wstring(kDesign) + L" fcc=" + std::to_wstring(kDesign)));
    }

    void SetFcc(DWORD fcc) { ASSERT_EQ(0, machine_.Run(L"set fcc=" + std::to_wstring(fcc))); }

    [[nodiscard]] bool ChargeDisabled() {
        return (static_cast<DWORD>(machine_.Number(L"batteries.0.startDate")) & 0x8000) != 0;
    }

    SimMachine machine_;
    MonitorInstall install_;
};

// Life rate 30 or less: the battery cannot be charged (balloon 122, dialog text 130, charging
// disabled); 31 to 50: half the performance (balloon 128, dialog text 131); 51 and more: none, and
// both do-not-show flags are reset.
TEST_F(MonitorWarning, BandEdgesOfTheLifeRate) {
    struct Case {
        DWORD fcc;
        int life;
        UINT balloon;  // 0: none
        UINT dialog;   // 0: none
        bool disablesCharge;
        DWORD hideHalfAfter, hideSevereAfter;  // HideWarningDeterioration, HideWarningCaution after
    };
    const Case cases[] = {
        {1229, 30, IDS_SEVERE_BALLOON, IDS_SEVERE_DIALOG, true, 1, 0},
        {1270, 31, IDS_HALF_BALLOON, IDS_HALF_DIALOG, false, 0, 0},
        {2048, 50, IDS_HALF_BALLOON, IDS_HALF_DIALOG, false, 0, 0},
        {2089, 51, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("life rate " + std::to_string(c.life));
        DeleteLogs();
        ASSERT_EQ(0, machine_.Run(L"set startDate=16495"));  // 2012-03-15, charging allowed
        SetFcc(c.fcc);
        // The flag of the band's own dialog stays clear so that the dialog shows; the other one is
        // set, to see which band resets which flag.
        SetUserDword(kUserKey, L"HideWarningDeterioration", c.life <= 30 ? 1 : 0);
        SetUserDword(kUserKey, L"HideWarningCaution", c.life <= 30 ? 0 : 1);

        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());

        // The check ends with the flags written after the dialog opened (or, with none, with both
        // flags cleared); a busy monitor is still in it when it first waits for input.
        HWND dialog = c.dialog != 0 ? WaitWarningDialog(monitor.ProcessId()) : nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            return UserFlag(L"HideWarningDeterioration") == c.hideHalfAfter &&
                   UserFlag(L"HideWarningCaution") == c.hideSevereAfter;
        }));
        if (c.dialog == 0) {
            dialog = FindWarningDialog(monitor.ProcessId());
            EXPECT_EQ(nullptr, dialog);
            EXPECT_EQ(0u, CountLogLines(L"OpenBalloonCaution", L""));
            EXPECT_FALSE(monitor.IconShown());
        } else {
            ASSERT_NE(nullptr, dialog);
            EXPECT_EQ(MonitorString(c.dialog), ControlText(dialog, IDC_WARNING_TEXT));
            EXPECT_EQ(1u, CountLogLines(L"OpenBalloonCaution", MonitorString(c.balloon)));
            EXPECT_TRUE(monitor.IconShown());
            EXPECT_TRUE(WaitBalloonShown(MonitorString(c.balloon)));
        }
        EXPECT_EQ(c.disablesCharge, ChargeDisabled());
        EXPECT_EQ(c.hideHalfAfter, UserFlag(L"HideWarningDeterioration"));
        EXPECT_EQ(c.hideSevereAfter, UserFlag(L"HideWarningCaution"));
    }
}

// A kind whose do-not-show flag is set shows no dialog, but its balloon still appears; the other
// kind's flag changes nothing.
TEST_F(MonitorWarning, HideFlagStopsOnlyItsOwnDialog) {
    struct Case {
        DWORD fcc;
        const wchar_t* flag;
        bool dialog;
        UINT balloon;
    };
    const Case cases[] = {
        {1229, L"HideWarningCaution", false, IDS_SEVERE_BALLOON},
        {1229, L"HideWarningDeterioration", true, IDS_SEVERE_BALLOON},
        {2048, L"HideWarningDeterioration", false, IDS_HALF_BALLOON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fcc) + " with " + std::string(c.flag, c.flag + wcslen(c.flag)));
        DeleteLogs();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kUserKey);
        SetUserDword(kUserKey, c.flag, 1);
        SetFcc(c.fcc);
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        EXPECT_EQ(c.dialog, (c.dialog ? WaitWarningDialog(monitor.ProcessId())
                                      : FindWarningDialog(monitor.ProcessId())) != nullptr);
        EXPECT_EQ(1u, CountLogLines(L"OpenBalloonCaution", MonitorString(c.balloon)));
        EXPECT_EQ(1u, UserFlag(c.flag));
    }
}

// OK stores the check box as the kind's flag; Cancel stores nothing. Either closes the dialog.
TEST_F(MonitorWarning, DialogStoresTheDoNotShowBox) {
    struct Case {
        bool check;
        int button;
        DWORD stored;  // 99: not written
    };
    const Case cases[] = {{true, IDOK, 1}, {false, IDOK, 0}, {true, IDCANCEL, 99}};
    SetFcc(2048);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.check) + " / " + std::to_string(c.button));
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserKey, L"HideWarningDeterioration");
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        HWND dialog = WaitWarningDialog(monitor.ProcessId());
        ASSERT_NE(nullptr, dialog);
        EXPECT_FALSE(ui::Visible(dialog, IDCANCEL));
        if (c.check) {
            ASSERT_TRUE(ui::BmClick(dialog, IDC_WARNING_HIDE));
        }
        ASSERT_TRUE(ui::Click(dialog, c.button));
        ASSERT_TRUE(ui::WaitGone(dialog, 5000));
        EXPECT_EQ(c.stored, UserFlag(L"HideWarningDeterioration"));
    }
}

// At most one warning dialog: a second finding shows the open one again.
TEST_F(MonitorWarning, SecondFindingReusesTheOpenDialog) {
    SetFcc(2048);
    MonitorProcess monitor(install_);
    ASSERT_TRUE(monitor.WaitReady());
    HWND dialog = WaitWarningDialog(monitor.ProcessId());
    ASSERT_NE(nullptr, dialog);
    ::ShowWindow(dialog, SW_HIDE);
    monitor.Send(::RegisterWindowMessageW(L"TaskbarCreated"));
    EXPECT_EQ(dialog, FindWarningDialog(monitor.ProcessId()));
    EXPECT_EQ(
        1u, ui::FindAll(L"#32770,caption=" + std::wstring(kToolTitle) + L",pid=" + std::to_wstring(monitor.ProcessId()))
                .size());
}

// A healthy battery whose charge-level reading says a refresh is required (128 or more) gets the
// refresh balloon; 127 does not.
TEST_F(MonitorWarning, RefreshRequiredReadingRaisesTheRefreshBalloon) {
    struct Case {
        int chargeMode;
        bool balloon;
    };
    for (const Case& c : {Case{128, true}, Case{127, false}}) {
        SCOPED_TRACE(c.chargeMode);
        DeleteLogs();
        ASSERT_EQ(0, machine_.Run(L"set chargeMode=" + std::to_wstring(c.chargeMode)));
        MonitorInstall install;
        MonitorProcess monitor(install);
        ASSERT_TRUE(monitor.WaitReady());
        EXPECT_EQ(c.balloon ? 1u : 0u, CountLogLines(L"OpenBalloonCaution", MonitorString(IDS_REFRESH_BALLOON)));
        EXPECT_EQ(c.balloon, monitor.IconShown());
        EXPECT_EQ(nullptr, FindWarningDialog(monitor.ProcessId()));
    }
}

}  // namespace
}  // namespace pl::test
