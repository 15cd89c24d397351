// plSched's resources as the program loads them: the texts the user sees and the error log
// quotes, the icons of the tray and the dialogs, the dialogs with their controls, the menu and
// accelerators, and the common-controls manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/owners.h"
#include "resources/monitor/resource.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

// Loads plSched.exe only as a data file and image resource, so its entry point never runs; every
// test reads texts, icons, dialogs and the manifest from this one module handle.
class MonitorResources : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring exe = SimMachine::BinDir() + L"\\plSched.exe";
        module_.reset(
            ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        // Every helper below uses the handle, so the test stops here if the executable is not
        // found beside the test binaries.
        ASSERT_TRUE(module_.valid());
    }
    // Reads at most 511 characters into a zeroed buffer; an id with no string leaves it empty, so
    // a missing string shows as a mismatch with an empty text.
    std::wstring String(UINT id) {
        wchar_t text[512]{};
        ::LoadStringW(module_.get(), id, text, 512);
        return text;
    }
    // Only looks the resource up by type and integer id; it does not load or check its contents.
    bool Has(LPCWSTR type, UINT id) { return ::FindResourceW(module_.get(), MAKEINTRESOURCEW(id), type) != nullptr; }
    unique_hmodule module_;
};

TEST_F(MonitorResources, TextsOfTheWindowTrayAndLogs) {
    struct Case {
        UINT id;
        const wchar_t* text;
    };
    // The texts must match exactly, including the full-width and Japanese characters and the
    // carriage returns that break the balloon lines.
    const Case cases[] = {
        {IDS_APP_TITLE, L"dude・davizi＆vazov"},
        {IDS_WINDOW_CLASS, L"plSched"},
        {IDS_ERR_LAUNCH, L"リフレッシュツールの起動に失敗しました。"},
        {IDS_ERR_TRAY_ADD, L"タスクトレイアイコンの追加に失敗しました。"},
        {IDS_ERR_BALLOON, L"バルーンの表示に失敗しました。"},
        {IDS_MENU_EXIT, L"終了"},
        {IDS_MENU_OPEN, L"dude・davizi＆vazovを開く"},
        {IDS_MENU_HELP, L"ヘルプ"},
        {IDS_SHUTDOWN_REASON, L"バッテリのリフレッシュ＆診断中です"},
        {IDS_ERR_POWER_PLAN, L"電源プランの変更に失敗しました。"},
        {IDS_ERR_USER_PLAN_DELETE, L"レジストリからのユーザー電源プラン削除に失敗しました。（plSched）"},
        {IDS_ERR_START_DATE_INIT, L"使用開始日の初期化に失敗しました。"},
        {IDS_ERR_START_DATE_GET, L"使用開始日の取得に失敗しました。"},
        {IDS_LONG_TIME,
         L"バッテリをリフレッシュしていない状態で長期間経過しています。\rバッテリ性能が劣化したままご使用を継続すると、"
         L"安全性に係わる障害が発生することがあります。\rバッテリ性能の回復及び診断のためにdude・davizi＆vazovを実行してください。"},
        {IDS_SEVERE_TIP,
         L"著しい劣化のため、バッテリが充電できない状態となりました。\rバッテリを交換するか、ACアダプタを接続の上、ご使用ください。"},
        {IDS_SEVERE_DIALOG,
         L"著しい劣化のため、バッテリが充電できない状態になりました。バッテリを交換するか、ACアダプタを接続の上、ご使用ください。"},
        {IDS_ONE_MONTH,
         L"バッテリをリフレッシュしていない状態で1ヶ月以上経過しています。\rバッテリ性能の回復のためにバッテリ・リフレッシュ＆診断をおすすめします。"},
        {IDS_TWO_MONTHS,
         L"バッテリをリフレッシュしていない状態で2ヶ月以上経過しています。\rバッテリ性能の回復のためにバッテリ・リフレッシュ＆診断をおすすめします。"},
        {IDS_HALF_TIP,
         L"バッテリ性能が半分以下に低下しています。\rさらに劣化が進むとバッテリが充電できない状態となるため、お早めに交換してください。"},
    };
    // Each mismatch names its string id, so one failing text does not hide the others.
    for (const Case& c : cases) EXPECT_EQ(c.text, String(c.id)) << "string " << c.id;
    // Tips fit the shell's 128 characters, balloon texts its 256.
    for (UINT id : {IDS_TRAY_TIP, IDS_SEVERE_TIP, IDS_REFRESH_TIP, IDS_HALF_TIP})
        EXPECT_LT(String(id).size(), 128u) << id;
    // Balloon texts may be longer than tips, but each must stay below 256 characters.
    for (UINT id :
         {IDS_LONG_TIME, IDS_SEVERE_BALLOON, IDS_REFRESH_BALLOON, IDS_ONE_MONTH, IDS_TWO_MONTHS, IDS_HALF_BALLOON}) {
        EXPECT_LT(String(id).size(), 256u) << id;
    }
}

TEST_F(MonitorResources, IconsDialogsMenuAndManifest) {
    // Each icon must exist as an icon group and also load at 16 by 16, the size the tray uses.
    for (UINT id : {IDI_PLSCHED, IDI_SMALL, IDI_WARNING_SEVERE, IDI_WARNING_HALF}) {
        EXPECT_TRUE(Has(RT_GROUP_ICON, id)) << "icon " << id;
        EXPECT_NE(nullptr, ::LoadImageW(module_.get(), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0)) << "icon " << id;
    }
    EXPECT_TRUE(Has(RT_DIALOG, IDD_ABOUTBOX));
    EXPECT_TRUE(Has(RT_DIALOG, IDD_BATTERY_WARNING));
    EXPECT_TRUE(Has(RT_MENU, IDM_PLSCHED));
    // The menu and the accelerator table share the id IDM_PLSCHED.
    EXPECT_TRUE(Has(RT_ACCELERATOR, IDM_PLSCHED));

    // The warning dialog as created: text, check box, OK, and a Cancel that is neither seen nor used.
    HWND dialog = ::CreateDialogParamW(
        module_.get(), MAKEINTRESOURCEW(IDD_BATTERY_WARNING), nullptr,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    // The dialog procedure returns FALSE for every message, so the dialog is built from the
    // template with default handling and no owner.
    ASSERT_NE(nullptr, dialog);
    wchar_t text[128]{};
    ::GetWindowTextW(dialog, text, 128);
    EXPECT_STREQ(L"dude・davizi＆vazov", text);
    ::GetDlgItemTextW(dialog, IDC_WARNING_HIDE, text, 128);
    EXPECT_STREQ(L"以後、このダイアログを表示しない。", text);
    EXPECT_NE(nullptr, ::GetDlgItem(dialog, IDC_WARNING_TEXT));
    EXPECT_NE(nullptr, ::GetDlgItem(dialog, IDOK));
    HWND cancel = ::GetDlgItem(dialog, IDCANCEL);
    ASSERT_NE(nullptr, cancel);
    EXPECT_FALSE(::IsWindowVisible(cancel));
    EXPECT_FALSE(::IsWindowEnabled(cancel));
    // The template size in dialog units, 166 by 78, is mapped to pixels with the dialog's font;
    // the client area must match it, so resizing the template changes these numbers.
    RECT box{0, 0, 166, 78};
    ::MapDialogRect(dialog, &box);
    RECT client{};
    ::GetClientRect(dialog, &client);
    EXPECT_EQ(box.right, client.right);
    EXPECT_EQ(box.bottom, client.bottom);
    ::DestroyWindow(dialog);

    // Resource id 1 is the manifest that Windows reads when the executable starts.
    HRSRC manifest = ::FindResourceW(module_.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(nullptr, manifest);
    // The locked resource is raw bytes with no terminator, so its length comes from
    // SizeofResource.
    const char* xml = static_cast<const char*>(::LockResource(::LoadResource(module_.get(), manifest)));
    const std::string manifestText(xml, ::SizeofResource(module_.get(), manifest));
    EXPECT_NE(std::string::npos, manifestText.find("Microsoft.Windows.Common-Controls"));
}

}  // namespace
}  // namespace pl::test
