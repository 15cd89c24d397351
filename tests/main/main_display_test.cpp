// plMain's main dialog as the user sees it: the diagnosis of the simulated battery, its state
// class on each threshold, chemistry, charge mode, the header text and which buttons work.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

const std::wstring kNormal = L"普通";
const std::wstring kDegraded = L"劣化";
const std::wstring kWarning = L"警告";
const std::wstring kGoodMessage = L"バッテリ性能は良好です。";
const std::wstring kDegradedMessage =
    L"バッテリ性能が半分以下に低下しています。さらに劣化が進むとバッテリが充電できない状態となるため、お早めに交換してください。";
const std::wstring kWarningMessage =
    L"著しい劣化のため、バッテリが充電できない状態になりました。バッテリを交換するか、ACアダプタを接続の上、ご使用ください。";
const std::wstring kLithium = L"リチウムイオン電池";
const std::wstring kNickel = L"ニッケル水素電池";
const std::wstring kFull = L"フル充電モード";
const std::wstring kEighty = L"8割充電モード";
const std::wstring kFifty = L"5割充電モード";
const std::wstring kModeError = L"充電モードエラー";
const std::wstring kHeader205 =
    L"バッテリ性能の低下を抑えるためのリフレッシュと、現状の性能診断をおこないます。また、バッテリの充電モードを設定することができます。";
const std::wstring kHeader213 = L"バッテリ性能の低下を抑えるためのリフレッシュと、現状の性能診断をおこないます。";
const std::wstring kHeader216 =
    L"現在ご使用のバッテリの簡易診断結果を表示しています。\n（バッテリのリフレッシュを実施することで、より正確な診断をおこなえます。）";
const std::wstring kHeader217 = L"また、バッテリの充電モードを設定することができます。";

// The battery at life rate P: with BatteryLifeRate 100 the reference is the design capacity, so
// fcc = 100·P + 1 of 10000 gives P (the extra unit keeps float rounding off the boundary).
std::wstring BatteryAt(int performance) {
    return L"set dcap=10000 fcc=" + std::to_wstring(performance * 100 + 1) + L" percent=80 rate=0";
}

class MainDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        DeleteLogs();
        SkipReadMe();
        SetMachineDword(kSettingsKey, L"BatteryLifeRate", 100);
    }
    void TearDown() override { ClearSettings(); }

    // Starts plMain on the machine and hands back its main dialog.
    HWND Start(MainProgram& main) {
        HWND dialog = main.Screen(ScreenKind::Main);
        EXPECT_NE(nullptr, dialog) << "no main dialog";
        return dialog;
    }
};

// State class on each side of 50 and 30: word, message, image, warning icon, purchase offer and
// which action buttons work; the warning class also stops the battery from charging, once.
TEST_F(MainDisplayTest, StateClassThresholds) {
    struct Case {
        int performance;
        const std::wstring* word;
        const std::wstring* message;
        bool warningIcon, purchase, actions;
    };
    const Case cases[] = {
        {51, &kNormal, &kGoodMessage, false, false, true},
        {50, &kDegraded, &kDegradedMessage, false, true, true},
        {31, &kDegraded, &kDegradedMessage, false, true, true},
        {30, &kWarning, &kWarningMessage, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.performance);
        SimMachine machine(BatteryAt(c.performance));
        MainProgram main;
        HWND dialog = Start(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(*c.word, ui::Text(dialog, id::kStateWord));
        EXPECT_EQ(*c.message, ui::Text(dialog, id::kMessage));
        EXPECT_TRUE(ui::Visible(dialog, id::kStateImage));
        EXPECT_EQ(c.warningIcon, ui::Visible(dialog, id::kWarningIcon));
        EXPECT_EQ(c.purchase, ui::Visible(dialog, id::kPurchase));
        for (int button : {id::kStart, id::kReserve, id::kChargeModeButton}) {
            EXPECT_EQ(c.actions, ui::Enabled(dialog, button)) << "button " << button;
        }
        EXPECT_TRUE(ui::Enabled(dialog, id::kHelp));
        EXPECT_TRUE(ui::Enabled(dialog, id::kReadMe));
        EXPECT_FALSE(ui::Visible(dialog, id::kWarranty));
        const int startDate = static_cast<int>(machine.Number(L"batteries.0.startDate"));
        EXPECT_EQ(!c.actions, (startDate & 0x8000) != 0) << "disable-charge flag, start date " << startDate;
        EXPECT_EQ(0x406F, startDate & 0x7FFF) << "the start date itself is kept";
        EXPECT_TRUE(main.Exit());
    }
}

// A battery that is already kept from charging offers no action even in the good class; the
// purchase offer follows the Life judge default and Commercial.
TEST_F(MainDisplayTest, DisableChargeFlagAndCommercial) {
    {
        SimMachine machine(BatteryAt(90) + L" startDate=0xC06F");
        MainProgram main;
        HWND dialog = Start(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(kNormal, ui::Text(dialog, id::kStateWord));
        EXPECT_EQ(L"2012/03/15", ui::Text(dialog, id::kStartDate));
        for (int button : {id::kStart, id::kReserve, id::kChargeModeButton}) {
            EXPECT_FALSE(ui::Enabled(dialog, button)) << "button " << button;
        }
        EXPECT_TRUE(main.Exit());
    }
    {
        SetMachineDword(kSettingsKey, L"Commercial", 1);
        SimMachine machine(BatteryAt(50));
        MainProgram main;
        HWND dialog = Start(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(kDegraded, ui::Text(dialog, id::kStateWord));
        EXPECT_FALSE(ui::Visible(dialog, id::kPurchase)) << "Commercial hides the purchase offer";
        EXPECT_TRUE(main.Exit());
    }
}

// Without a supported battery every field shows its placeholder and nothing can be started.
TEST_F(MainDisplayTest, PlaceholdersWithoutABattery) {
    for (const wchar_t* config : {L"battery remove", L"set dcap=0 fcc=0"}) {
        SCOPED_TRACE(ui::Utf8(config));
        SimMachine machine(config);
        MainProgram main;
        HWND dialog = Start(main);
        ASSERT_NE(nullptr, dialog);
        struct Field {
            int control;
            const wchar_t* text;
        };
        const Field fields[] = {
            {id::kStartDate, L"----/--/--"},
            {id::kLastDate, L"未実施"},
            {id::kStateWord, L"不明"},
            {id::kMessage, L"バッテリが接続されていないか、未サポートのバッテリです。"},
            {id::kReserved, L"未設定"},
            {id::kChemistry, L"不明"},
        };
        for (const Field& f : fields) EXPECT_EQ(f.text, ui::Text(dialog, f.control)) << "control " << f.control;
        for (int hidden : {id::kStateImage, id::kWarningIcon, id::kChargeModeButton, id::kChargeModeText,
                           id::kChargeModeLabel, id::kChargeModeGroup, id::kChargeModeFrame, id::kPurchase}) {
            EXPECT_FALSE(ui::Visible(dialog, hidden)) << "control " << hidden;
        }
        for (int disabled : {id::kStart, id::kReserve, id::kChargeModeButton}) {
            EXPECT_FALSE(ui::Enabled(dialog, disabled)) << "button " << disabled;
        }
        EXPECT_TRUE(ui::Enabled(dialog, id::kReadMe));
        EXPECT_TRUE(main.Exit());
    }
}

// Chemistry by its first letter, and the header text by chemistry, QuickAnalyze and whether the
// battery has charge modes.
TEST_F(MainDisplayTest, ChemistryAndHeader) {
    struct Case {
        const wchar_t* chemistry;
        DWORD quickAnalyze;
        bool chargeModes;
        const std::wstring* shown;
        std::wstring header;
    };
    const Case cases[] = {
        {L"LION", 0, true, &kLithium, kHeader205}, {L"lion", 1, true, &kLithium, kHeader216 + L"\n" + kHeader217},
        {L"LiP", 1, false, &kLithium, kHeader216}, {L"PBAC", 0, false, &kLithium, kHeader213},
        {L"NIMH", 1, true, &kNickel, kHeader205},  {L"nimh", 0, false, &kNickel, kHeader213},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ui::Utf8(c.chemistry) + " quick " + std::to_string(c.quickAnalyze));
        SetMachineDword(kSettingsKey, L"QuickAnalyze", c.quickAnalyze);
        SimMachine machine(BatteryAt(80) + L" chemistry=" + c.chemistry + (c.chargeModes ? L"" : L"\nfail RBCL 1000"));
        MainProgram main;
        HWND dialog = Start(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(*c.shown, ui::Text(dialog, id::kChemistry));
        EXPECT_EQ(c.header, ui::Text(dialog, id::kHeader));
        EXPECT_EQ(c.chargeModes, ui::Visible(dialog, id::kChargeModeButton));
        EXPECT_EQ(c.chargeModes, ui::Visible(dialog, id::kChargeModeText));
        EXPECT_TRUE(main.Exit());
    }
}

// The charge-mode word as the full display and as the later update show it: the two mappings
// differ above 80.
TEST_F(MainDisplayTest, ChargeModeMappings) {
    struct Case {
        int word;
        const std::wstring* display;  // after SetDlgInfo (start, WM_USER_UPDATEINFO)
        const std::wstring* update;   // after WM_USER_UPDATECHARGEMODE
    };
    const Case cases[] = {
        {0, &kFull, &kFull},
        {49, &kModeError, &kModeError},
        {50, &kFifty, &kFifty},
        {64, &kFifty, &kFifty},
        {65, &kEighty, &kEighty},
        {80, &kEighty, &kEighty},
        {81, &kModeError, &kEighty},
        {85, &kModeError, &kEighty},
        {89, &kModeError, &kEighty},
        {90, &kModeError, &kFull},
        {95, &kModeError, &kFull},
        {100, &kModeError, &kFull},
        {101, &kModeError, &kModeError},
    };
    SimMachine machine(BatteryAt(80));
    MainProgram main;
    HWND frame = main.Frame();
    HWND dialog = Start(main);
    ASSERT_NE(nullptr, dialog);
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(kFull, ui::Text(dialog, id::kChargeModeText));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_EQ(0, machine.Run(L"set chargeMode=" + std::to_wstring(c.word)));
        ASSERT_TRUE(ui::Send(frame, kUpdateInfo, 0, 0));
        EXPECT_EQ(*c.display, ui::Text(dialog, id::kChargeModeText));
        ASSERT_TRUE(ui::Send(frame, kUpdateChargeMode, 0, 0));
        EXPECT_EQ(*c.update, ui::Text(dialog, id::kChargeModeText));
    }
    // A failed read keeps what is shown.
    ASSERT_EQ(0, machine.Run(L"fail RBCL 1"));
    ASSERT_TRUE(ui::Send(frame, kUpdateChargeMode, 0, 0));
    EXPECT_EQ(kModeError, ui::Text(dialog, id::kChargeModeText));
    EXPECT_TRUE(main.Exit());
}

// Dates: a battery used for the first time gets today as its start date (written to the battery),
// the last refresh date comes from the battery's key, a malformed one counts as never.
TEST_F(MainDisplayTest, StartAndLastRefreshDates) {
    const std::wstring batteryKey = std::wstring(kSettingsKey) + L"BatteryInfo\\" + kDefaultBatteryId;
    struct Case {
        const wchar_t* startDate;    // plSim startDate
        const wchar_t* lastRefresh;  // LastRefreshDate, nullptr: none
        std::wstring shownStart, shownLast;
    };
    const Case cases[] = {
        {L"0x406F", L"2026/11/03", L"2012/03/15", L"2026/11/03"},
        {L"0x406F", L"2026/11", L"2012/03/15", L"未実施"},
        {L"0x406F", L"yesterday", L"2012/03/15", L"未実施"},
        {L"0", nullptr, TodayText(), L"未実施"},
        {L"0x4060", nullptr, TodayText(), L"未実施"},    // day 0
        {L"0x425D", nullptr, TodayText(), L"未実施"},    // 2013-02-29 does not exist
        {L"0x405D", nullptr, L"2012/02/29", L"未実施"},  // 2012 is a leap year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ui::Utf8(c.startDate));
        ClearSettings();
        SkipReadMe();
        SetMachineDword(kSettingsKey, L"BatteryLifeRate", 100);
        if (c.lastRefresh != nullptr) SetMachineString(batteryKey.c_str(), L"LastRefreshDate", c.lastRefresh);
        SimMachine machine(BatteryAt(80) + L" startDate=" + c.startDate);
        MainProgram main;
        HWND dialog = Start(main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(c.shownStart, ui::Text(dialog, id::kStartDate));
        EXPECT_EQ(c.shownLast, ui::Text(dialog, id::kLastDate));
        SYSTEMTIME now{};
        GetLocalTime(&now);
        const int today = ((now.wYear - 1980) << 9) | (now.wMonth << 5) | now.wDay;
        const int written = static_cast<int>(machine.Number(L"batteries.0.startDate"));
        if (c.shownStart == TodayText()) {
            EXPECT_EQ(today, written) << "today written to the battery, flag clear";
        }
        EXPECT_TRUE(main.Exit());
    }
}

}  // namespace
}  // namespace pl::test
