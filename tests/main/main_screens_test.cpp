// plMain's screens around a refresh that need no running engine: the start confirmation with its
// estimate and checks, a stored result shown first, the sleep countdown after a result, the
// read-me, and a second start handing its request to the running instance.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/settings.h"
#include "ipc/messages.h"
#include "tests/main/main_session.h"
#include "tests/refresh/engine_harness.h"
#include "tests/support/sim_machine.h"
#include "tests/support/ui_driver.h"

namespace pl::test {
namespace {

namespace ui = pl::test::ui;

constexpr DWORD kNone = static_cast<DWORD>(-1);
const std::wstring kCompleted = L"バッテリのリフレッシュ＆診断が完了しました。診断結果は以下のとおりです。";
const std::wstring kNotCompleted =
    L"バッテリのリフレッシュ＆診断が完了しませんでした。再度実行する場合は、はじめからやり直してください。";
const std::wstring kAborted = L"・中止ボタンによってリフレッシュが中止されました。";
const std::wstring kBatteryRemoved = L"・実行中にバッテリが外されました。";
const std::wstring kAcRemoved = L"・実行中にACアダプタが外されました。";
const std::wstring kSlept = L"・ユーザー操作等により、スリープ、休止状態となったためリフレッシュが中止されました。";
const std::wstring kDeviceFault = L"・バッテリデバイスが正常に動作していません。";
const std::wstring kStateUnreadable = L"・リフレッシュ状態が正しく取得できませんでした。";
const std::wstring kRegularAdvice = L"定期的なバッテリのリフレッシュ＆診断の実施をおすすめします。";
const std::wstring kCountdown = L"秒でスリープ状態へ移行します。";

// A string of plMain's own string table, for the texts whose wording is the product's choice.
std::wstring ProgramString(UINT stringId) {
    HMODULE module = LoadLibraryExW((ProgramDir() + L"plMain.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return L"<no plMain.exe>";
    const wchar_t* text = nullptr;
    int n = LoadStringW(module, stringId, reinterpret_cast<LPWSTR>(&text), 0);
    std::wstring result = n > 0 ? std::wstring(text, static_cast<size_t>(n)) : L"<no string>";
    FreeLibrary(module);
    return result;
}

DWORD StoredStatus() {
    DWORD status = kNone;
    return ReadUserDword(kSettingsKey, L"LastRefreshStatus", &status) ? status : kNone;
}

// An engine of another user as plMain meets it on pipe 2: a real pipe server that answers the
// user-name question with someone else's name.
class OtherUsersEngine {
public:
    // Like a real engine it holds the engine's instance mutex while it serves.
    OtherUsersEngine()
        : mutex_(CreateMutexW(nullptr, FALSE, L"Global\\pellorbattMUTEX3")), thread_([this] { Serve(); }) {}
    ~OtherUsersEngine() {
        if (mutex_ != nullptr) CloseHandle(mutex_);
        stop_ = true;
        // Wake the waiting connect with a connection of our own.
        HANDLE wake = CreateFileW(kPipeToRefName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
        thread_.join();
    }
    int Questions() const { return questions_; }

private:
    void Serve() {
        while (!stop_) {
            HANDLE pipe = CreateNamedPipeW(kPipeToRefName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) return;
            if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                PipeRecordBytes bytes{};
                DWORD got = 0;
                if (!stop_ && ReadFile(pipe, bytes.data(), kPipeRecordSize, &got, nullptr) && got == kPipeRecordSize &&
                    DecodePipeRecord(bytes).message == WM_USER_GETUSERNAME) {
                    ++questions_;
                    const UserNameReplyBytes reply = EncodeUserNameReply(L"OTHERPC\\someone");
                    DWORD written = 0;
                    WriteFile(pipe, reply.data(), kUserNameReplySize, &written, nullptr);
                    FlushFileBuffers(pipe);
                }
            }
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
    }

    HANDLE mutex_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

class MainScreensTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { ClearSettings(); }
    static void Reset() {
        ClearSettings();
        DeleteLogs();
        SkipReadMe();
    }
};

// The estimate of the start confirmation by the value it shows, and "いいえ" going back.
TEST_F(MainScreensTest, StartConfirmationEstimate) {
    const std::wstring maxTimeKey = std::wstring(kSettingsKey) + L"RefreshMaxTime\\ABCD";
    const std::wstring typed =
        L"バッテリのリフレッシュ＆診断を開始しますか？\n　※充電-放電-充電をおこなうため約%d時間 (最大約%d時間) かかります。";
    auto both = [&](int typical, int maximum) {
        wchar_t text[256];
        swprintf(text, 256, typed.c_str(), typical, maximum);
        return std::wstring(text);
    };
    auto fallback = [](int hours) {
        return L"充電－放電－充電をおこなうため最大約" + std::to_wstring(hours) +
               L"時間かかります。バッテリのリフレッシュ＆診断を開始しますか？";
    };
    struct Case {
        DWORD charge, discharge, time;  // kNone: value missing
        DWORD coolDown, limit;          // kNone: the defaults 30 and 60
        std::wstring shown;
    };
    const Case cases[] = {
        {120, 90, kNone, kNone, kNone, both(5, 7)},  // (120+90+30+60)/60 = 5, (240+90+30+60)/60 = 7
        {120, 90, kNone, 30, 60, both(5, 7)},
        {121, 90, kNone, kNone, kNone, both(6, 8)},  // one minute more rounds both up
        {120, 90, kNone, 0, 0, both(4, 6)},          // 210/60 = 3.5, 330/60 = 5.5
        {kNone, 90, 3, kNone, kNone, fallback(3)},
        {kNone, 90, kNone, kNone, kNone, fallback(4)},
        {kNone, kNone, 0xFFFFFFFF, kNone, kNone, fallback(4)},  // negative
    };
    SimMachine machine(L"set rate=0 percent=80");
    MainProgram main;
    HWND frame = main.Frame();
    HWND dialog = main.Screen(ScreenKind::Main);
    ASSERT_NE(nullptr, dialog);
    for (const Case& c : cases) {
        SCOPED_TRACE(ui::Utf8(c.shown));
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, maxTimeKey.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRefreshKey);
        if (c.charge != kNone) SetMachineDword(maxTimeKey.c_str(), L"ChargeTime", c.charge);
        if (c.discharge != kNone) SetMachineDword(maxTimeKey.c_str(), L"DischargeTime", c.discharge);
        if (c.time != kNone) SetMachineDword(maxTimeKey.c_str(), L"time", c.time);
        if (c.coolDown != kNone) SetMachineDword(kRefreshKey, L"RefreshCoolDownTime", c.coolDown);
        if (c.limit != kNone) SetMachineDword(kRefreshKey, L"RefreshCoolDownLimit", c.limit);

        ASSERT_TRUE(ui::Click(dialog, id::kStart));
        HWND start = main.Screen(ScreenKind::Start);
        ASSERT_NE(nullptr, start);
        EXPECT_EQ(c.shown, ui::Text(start, id::kEstimate));
        EXPECT_FALSE(IsWindowEnabled(frame)) << "the frame waits for the answer";
        ASSERT_TRUE(ui::Click(start, IDCANCEL));
        EXPECT_TRUE(ui::WaitGone(start));
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(frame) != FALSE; }));
    }
    EXPECT_TRUE(main.Exit());
}

// Each check before the start has its message; the confirmation then stays open and nothing runs.
TEST_F(MainScreensTest, StartChecks) {
    struct Case {
        const wchar_t* name;
        const wchar_t* trigger;  // plSim command
        bool withoutEngine;      // plMain started from a folder without plRefresh.exe
        std::wstring message;
    };
    const Case cases[] = {
        {L"AC adapter off", L"ac off", false, L"ACアダプタが接続されていません。接続を確認してから開始してください。"},
        {L"power status unknown", L"powerstatus unknown", false,
         L"バッテリが接続されていません。接続を確認してから開始してください。"},
        {L"power status unreadable", L"powerstatus fail", false, L"電源状態の取得に失敗しました。"},
        {L"engine missing", L"ac on", true, L"ファイルが存在しません。インストールされているか確認してください。"},
    };
    // A program folder with plMain alone.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring lonely = std::wstring(temp) + L"plmain_alone_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(lonely.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((ProgramDir() + L"plMain.exe").c_str(), (lonely + L"plMain.exe").c_str(), FALSE));

    for (const Case& c : cases) {
        SCOPED_TRACE(ui::Utf8(c.name));
        SimMachine machine(L"set rate=0 percent=80");
        MainProgram main(L"", c.withoutEngine ? lonely + L"plMain.exe" : L"plMain.exe");
        HWND dialog = main.Screen(ScreenKind::Main);
        ASSERT_NE(nullptr, dialog);
        ASSERT_EQ(0, machine.Run(c.trigger));
        ASSERT_TRUE(ui::Click(dialog, id::kStart));
        HWND start = main.Screen(ScreenKind::Start);
        ASSERT_NE(nullptr, start);
        ASSERT_TRUE(ui::Click(start, IDOK)) << ui::Utf8(AllTexts(start));
        HWND box = main.MessageBox(c.message);
        ASSERT_NE(nullptr, box) << "no message";
        EXPECT_EQ(kTitle, ui::TextOf(box));
        ASSERT_TRUE(ui::Click(box, IDOK));
        EXPECT_TRUE(ui::WaitGone(box));
        EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Start); })) << "the confirmation comes back";
        EXPECT_EQ(nullptr, main.ProgressWindow());
        EXPECT_EQ(nullptr, FindWindowW(L"RefreshWnd", nullptr));
        machine.Run(L"powerstatus normal");
        EXPECT_TRUE(ui::Click(start, IDCANCEL));
        EXPECT_TRUE(ui::WaitGone(start));
        EXPECT_TRUE(main.Exit());
    }
    DeleteFileW((lonely + L"plMain.exe").c_str());
    RemoveDirectoryW(lonely.c_str());
}

// A result stored while nobody watched comes first at the next start (no read-me), with the
// reason and the advice the battery calls for, and is consumed.
TEST_F(MainScreensTest, StoredResultFirstWithReasonAndAdvice) {
    const std::wstring chargeAmountError = ProgramString(211);
    const std::wstring checkChargeMode = ProgramString(212);
    struct Case {
        DWORD status;
        const wchar_t* battery;      // plSim config
        const std::wstring* reason;  // nullptr: the complete dialog
        const std::wstring* advice;  // nullptr: the template's text (none of the three advices)
    };
    const Case cases[] = {
        {0, L"set rate=0", nullptr, nullptr},
        {2, L"set rate=0", &kAborted, &kRegularAdvice},
        {3, L"set rate=0", &kBatteryRemoved, &checkChargeMode},
        {4, L"set rate=0 chargeMode=80", &kBatteryRemoved, &checkChargeMode},
        {4, L"set rate=0 chargeMode=0x84", &kBatteryRemoved, &chargeAmountError},
        {5, L"set rate=0", &kAcRemoved, &kRegularAdvice},
        {5, L"set rate=0 chargeMode=0xD0", &kAcRemoved, &chargeAmountError},
        {6, L"set rate=0", &kSlept, &kRegularAdvice},
        {7, L"set rate=0", &kDeviceFault, &kRegularAdvice},
        {8, L"set rate=0", &kAborted, &kRegularAdvice},  // no text of its own: the template's
        {9, L"set rate=0", &kStateUnreadable, &kRegularAdvice},
        {3, L"set rate=0\nfail RBCL 1000", &kBatteryRemoved, nullptr},  // no advice of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + ui::Utf8(c.battery));
        ClearSettings();  // the read-me would come too, were the result not first
        SetUserDword(kSettingsKey, L"LastRefreshStatus", c.status);
        SimMachine machine(c.battery);
        MainProgram main;
        HWND frame = main.Frame();
        HWND result = main.Screen(c.reason ? ScreenKind::Uncomplete : ScreenKind::Complete);
        ASSERT_NE(nullptr, result);
        EXPECT_TRUE(WaitUntil([&] { return main.Shown(c.reason ? ScreenKind::Uncomplete : ScreenKind::Complete); }));
        EXPECT_FALSE(IsWindowVisible(frame)) << "the frame hides behind the result";
        EXPECT_EQ(nullptr, main.ScreenNow(ScreenKind::ReadMe));
        EXPECT_EQ(c.reason ? kNotCompleted : kCompleted, ui::Text(result, id::kHeading));
        if (c.reason) {
            EXPECT_EQ(*c.reason, ui::Text(result, id::kReason));
            const std::wstring advice = ui::Text(result, id::kAdvice);
            if (c.advice) {
                EXPECT_EQ(*c.advice, advice);
            } else {
                // The template's own text, which may read like the regular advice.
                for (const auto* other : {&chargeAmountError, &checkChargeMode}) EXPECT_NE(*other, advice);
            }
        } else {
            EXPECT_EQ(L"普通", ui::Text(result, id::kStateWord)) << "the diagnosis block is filled";
        }
        EXPECT_TRUE(WaitUntil([] { return StoredStatus() == kNone; })) << "the stored result is consumed";
        EXPECT_TRUE(ui::Click(result, IDOK));
        EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Main); })) << "back to the main dialog";
        EXPECT_TRUE(WaitUntil([&] { return main.ResultWindow() == nullptr; }));
        EXPECT_TRUE(main.Exit());
    }
}

// The uncomplete dialog's "OK" redisplays the charge mode, closing the dialog does not; closing
// the result window itself does.
TEST_F(MainScreensTest, UncompleteOkAndCloseUpdateDifferently) {
    enum class How { Ok, CloseDialog, CloseWindow };
    struct Case {
        How how;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {How::Ok, L"8割充電モード"},
        {How::CloseDialog, L"フル充電モード"},
        {How::CloseWindow, L"8割充電モード"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        Reset();
        SetUserDword(kSettingsKey, L"LastRefreshStatus", 5);
        SimMachine machine(L"set rate=0 chargeMode=0");
        MainProgram main;
        HWND result = main.Screen(ScreenKind::Uncomplete);
        ASSERT_NE(nullptr, result);
        HWND dialog = main.ScreenNow(ScreenKind::Main);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(L"フル充電モード", ui::Text(dialog, id::kChargeModeText));
        ASSERT_EQ(0, machine.Run(L"set chargeMode=80"));
        switch (c.how) {
        case How::Ok: ASSERT_TRUE(ui::Click(result, IDOK)); break;
        case How::CloseDialog: ASSERT_TRUE(ui::Post(result, WM_CLOSE, 0, 0)); break;
        case How::CloseWindow: ASSERT_TRUE(ui::Post(main.ResultWindow(), WM_CLOSE, 0, 0)); break;
        }
        EXPECT_TRUE(WaitUntil([&] { return main.Shown(ScreenKind::Main); }));
        EXPECT_TRUE(WaitUntil([&] { return main.ResultWindow() == nullptr; }));
        EXPECT_EQ(c.shown, ui::Text(dialog, id::kChargeModeText));
        EXPECT_TRUE(main.Exit());
    }
}

// After a result the machine sleeps when asked ("/sleep"), unless the refresh was aborted or the
// machine already slept; the countdown counts down and "中止" stops it.
TEST_F(MainScreensTest, SleepCountdownAfterTheResult) {
    struct Case {
        DWORD status;
        bool countdown;
    };
    const Case cases[] = {{0, true}, {5, true}, {7, true}, {2, false}, {6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Reset();
        SetMachineDword(kRefreshKey, L"PCSleep", 1);
        SetUserDword(kSettingsKey, L"LastRefreshStatus", c.status);
        SimMachine machine(L"set rate=0\nwake 0");
        MainProgram main(L"/sleep");
        ASSERT_NE(nullptr, main.Screen(c.status == 0 ? ScreenKind::Complete : ScreenKind::Uncomplete));
        if (c.countdown) {
            HWND countdown = main.MessageBox(kCountdown, 10000);
            ASSERT_NE(nullptr, countdown);
            EXPECT_TRUE(WaitUntil([&] { return machine.Flag(L"suspended"); }, 15000)) << "no sleep";
            EXPECT_TRUE(ui::WaitGone(countdown));
            machine.Run(L"resume");
        } else {
            EXPECT_EQ(nullptr, main.MessageBox(kCountdown, 1500));
            EXPECT_FALSE(machine.Flag(L"suspended"));
        }
        EXPECT_TRUE(main.Exit());
    }

    // "中止" (the custom button, id 0) stops a long countdown; it shows the seconds left.
    Reset();
    SetMachineDword(kRefreshKey, L"PCSleep", 30);
    SetUserDword(kSettingsKey, L"LastRefreshStatus", 0);
    SimMachine machine(L"set rate=0\nwake 0");
    MainProgram main(L"/sleep");
    HWND countdown = main.MessageBox(kCountdown, 15000);
    ASSERT_NE(nullptr, countdown);
    const std::wstring texts = AllTexts(countdown);
    EXPECT_TRUE(texts.find(L"あと30秒") != std::wstring::npos || texts.find(L"あと29秒") != std::wstring::npos)
        << ui::Utf8(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"スリープ状態にしない場合は「中止」ボタンを押してください。"));
    EXPECT_NE(std::wstring::npos, texts.find(L"中止"));
    ASSERT_TRUE(ui::Click(countdown, 0));
    EXPECT_TRUE(ui::WaitGone(countdown));
    Sleep(500);
    EXPECT_FALSE(machine.Flag(L"suspended"));
    EXPECT_TRUE(main.Exit());
}

// The read-me comes at start unless ReadMeCheck is 1; "次へ" stores the check box, cancelling
// stores nothing.
TEST_F(MainScreensTest, ReadMe) {
    struct Case {
        DWORD stored;  // kNone: missing
        bool shown;
        bool tick;      // tick "起動時にこの画面を表示しない" before leaving
        int leaveWith;  // IDOK ("次へ") or IDCANCEL
        DWORD storedAfter;
    };
    const Case cases[] = {
        {kNone, true, false, IDOK, 0}, {kNone, true, true, IDOK, 1}, {2, true, true, IDCANCEL, 2},
        {0, true, false, IDCANCEL, 0}, {1, false, false, IDOK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.tick ? " tick" : "") + (c.leaveWith == IDOK ? " next" : " cancel"));
        ClearSettings();
        if (c.stored != kNone) SetUserDword(kSettingsKey, L"ReadMeCheck", c.stored);
        SimMachine machine(L"set rate=0");
        MainProgram main;
        HWND dialog = main.Screen(ScreenKind::Main);
        ASSERT_NE(nullptr, dialog);
        HWND frame = main.Frame();
        if (!c.shown) {
            EXPECT_EQ(nullptr, main.Screen(ScreenKind::ReadMe, 2000));
            // The button opens it anyway, ticked.
            ASSERT_TRUE(ui::Click(dialog, id::kReadMe));
        }
        HWND readMe = main.Screen(ScreenKind::ReadMe);
        ASSERT_NE(nullptr, readMe);
        EXPECT_EQ(kTitle, ui::TextOf(readMe));
        EXPECT_EQ(c.stored == 1 ? BST_CHECKED : BST_UNCHECKED,
                  ui::ControlOf(readMe, id::kDontShow).value_or(ui::Control{}).checked);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(frame); }));
        if (c.tick) {
            ASSERT_TRUE(ui::BmClick(readMe, id::kDontShow));
        }
        // "次へ" is a button; cancelling is the escape key or the close box.
        ASSERT_TRUE(c.leaveWith == IDOK ? ui::Click(readMe, IDOK) : ui::Command(readMe, IDCANCEL));
        EXPECT_TRUE(ui::WaitGone(readMe));
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(frame) != FALSE; }));
        DWORD after = kNone;
        ReadUserDword(kSettingsKey, L"ReadMeCheck", &after);
        EXPECT_EQ(c.storedAfter, after);
        EXPECT_TRUE(main.Exit());
    }
}

// A second start hands "/comp" to the running instance and otherwise leaves it alone.
TEST_F(MainScreensTest, SecondInstance) {
    SimMachine machine(L"set rate=0");
    MainProgram first;
    HWND dialog = first.Screen(ScreenKind::Main);
    ASSERT_NE(nullptr, dialog);
    auto second = [](const std::wstring& arguments) {
        MainProgram again(arguments);
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(again.Process().WaitExit(20000, &code)) << "a second instance leaves";
        EXPECT_EQ(0u, code);
        EXPECT_EQ(nullptr, ui::Find(L"visible,pid=" + std::to_wstring(again.Pid()))) << "and shows nothing";
    };

    second(L"");
    second(L"/comp");  // nothing stored: nothing to show
    EXPECT_TRUE(first.Shown(ScreenKind::Main));
    EXPECT_EQ(nullptr, first.ResultWindow());

    SetUserDword(kSettingsKey, L"LastRefreshStatus", 5);
    second(L"/comp");
    HWND result = first.Screen(ScreenKind::Uncomplete);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(kAcRemoved, ui::Text(result, id::kReason));
    EXPECT_FALSE(IsWindowVisible(first.Frame()));

    // The result window is open: another "/comp" changes nothing.
    SetUserDword(kSettingsKey, L"LastRefreshStatus", 7);
    second(L"/comp");
    Sleep(500);
    EXPECT_EQ(result, first.ScreenNow(ScreenKind::Uncomplete));
    EXPECT_EQ(kAcRemoved, ui::Text(result, id::kReason));
    ASSERT_TRUE(ui::Click(result, IDOK));
    EXPECT_TRUE(WaitUntil([&] { return first.Shown(ScreenKind::Main); }));
    EXPECT_TRUE(first.Exit());
}

// While another user's refresh runs, plMain says so and ends without showing anything else.
TEST_F(MainScreensTest, AnotherUsersRefreshRefusesTheStart) {
    SimMachine machine(L"set rate=0");
    OtherUsersEngine engine;
    MainProgram main;
    HWND box = main.MessageBox(L"他のユーザーがバッテリ・リフレッシュ＆診断を実行中のため起動できません。");
    ASSERT_NE(nullptr, box);
    EXPECT_GT(engine.Questions(), 0);
    EXPECT_EQ(kTitle, ui::TextOf(box));
    const std::wstring texts = AllTexts(box);
    EXPECT_NE(std::wstring::npos, texts.find(L"リフレッシュ＆診断が完了するまでお待ちください。")) << ui::Utf8(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"終了"));
    EXPECT_EQ(nullptr, main.ScreenNow(ScreenKind::Main));
    ASSERT_TRUE(ui::Click(box, 0));  // "終了", the one custom button
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(main.Process().WaitExit(20000, &code));
    EXPECT_EQ(0u, code);
}

}  // namespace
}  // namespace pl::test
