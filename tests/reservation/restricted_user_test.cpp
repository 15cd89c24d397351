// Who may start and reserve from plMain's main dialog: on Windows XP an ordinary user only when the
// installation is marked Limited; then the explanations say that an administrator is needed.
#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/reservation/dialog_driver.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

const std::wstring kStartText =
    L"リフレッシュ＆診断を行います。右の“開始”ボタンから注意事項を確認して開始してください。";
const std::wstring kReserveText = L"バッテリのリフレッシュ＆診断の開始日時を設定します。";
const std::wstring kStartRestricted = L"リフレッシュ＆診断の開始には、管理者権限のあるユーザーでのログオンが必要です。";
const std::wstring kReserveRestricted = L"開始日時の設定には、管理者権限のあるユーザーでのログオンが必要です。";
constexpr int kStartTextId = 1072, kReserveTextId = 1069;

class RestrictedUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        WaitForNoPlMain();
        ClearSettings();
        SkipReadMe();
    }
    void TearDown() override {
        ClearSettings();
        ReportXpToPlMain(false);
    }
};

TEST_F(RestrictedUserTest, StartAndReserveFollowSystemGroupAndLimited) {
    struct Case {
        const char* name;
        bool xp;
        const wchar_t* groups;
        DWORD limited;
        bool allowed;
    };
    const Case cases[] = {
        {"Windows 7 ordinary user", false, L"Users", 0, true},
        {"XP administrator", true, L"Users Administrators", 0, true},
        {"XP ordinary user", true, L"Users", 0, false},
        {"XP ordinary user, Limited 1", true, L"Users", 1, true},
        {"XP ordinary user, Limited 2 (any non-zero)", true, L"Users", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportXpToPlMain(c.xp);
        SetMachineDword(kSettingsKey, L"Limited", c.limited);
        WaitForNoPlMain();
        SimMachine machine(std::wstring(L"set percent=80 rate=0\ngroups set ") + c.groups);
        MainProgram main;
        HWND dialog = main.Screen(ScreenKind::Main);
        ASSERT_NE(nullptr, dialog);
        // The buttons are decided in the same step that fills in the diagnosis.
        ASSERT_TRUE(WaitUntil([&] { return ui::Text(dialog, id::kStateWord) == L"普通"; }, 15000, 25));
        EXPECT_EQ(c.allowed, ui::Enabled(dialog, id::kStart));
        EXPECT_EQ(c.allowed, ui::Enabled(dialog, id::kReserve));
        EXPECT_EQ(c.allowed ? kStartText : kStartRestricted, ui::Text(dialog, kStartTextId));
        EXPECT_EQ(c.allowed ? kReserveText : kReserveRestricted, ui::Text(dialog, kReserveTextId));
        // The rest of the dialog works for everyone.
        EXPECT_TRUE(ui::Enabled(dialog, id::kHelp));
        EXPECT_TRUE(ui::Enabled(dialog, id::kChargeModeButton));
        EXPECT_TRUE(main.Exit());
    }
}

}  // namespace
}  // namespace pl::test
