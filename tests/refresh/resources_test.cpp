// plRefresh's resources as the program loads them: the texts other programs and the error log
// rely on, the menu and accelerators, the about box, the icons and the common-controls manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/owners.h"
#include "resources/refresh/resource.h"
#include "tests/support/sim_machine.h"

namespace pl::test {
namespace {

// Loads the built plRefresh.exe only as a data file and image resource, so its resources can be
// read without running any of its code; module_ owns the handle.
class EngineResources : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring exe = SimMachine::BinDir() + L"\\plRefresh.exe";
        module_.reset(
            ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        // Asserting here ends the test before any lookup runs against a null module.
        ASSERT_TRUE(module_.valid());
    }
    // LoadStringW copies at most 511 characters and a terminator; a missing id writes nothing, so
    // the zero-filled buffer comes back as an empty string.
    std::wstring String(UINT id) {
        wchar_t text[512]{};
        ::LoadStringW(module_.get(), id, text, 512);
        return text;
    }
    // Only checks that the resource exists; nothing is loaded.
    bool Has(LPCWSTR type, UINT id) { return ::FindResourceW(module_.get(), MAKEINTRESOURCEW(id), type) != nullptr; }
    unique_hmodule module_;
};

TEST_F(EngineResources, TextsMenusIconsAndManifest) {
    EXPECT_EQ(L"PLREFRESH", String(IDS_WINDOW_CLASS));
    EXPECT_EQ(L"dude・davizi＆vazov", String(IDS_APP_TITLE));
    EXPECT_EQ(L"バッテリ・リフレッシュ＆診断中です。", String(IDS_SHUTDOWN_REASON));
    EXPECT_EQ(L"リフレッシュに失敗しました。", String(IDS_ERR_REFRESH));
    EXPECT_EQ(L"充電モードの正常値の再設定に失敗しました。", String(IDS_ERR_CHARGE_MODE_RESTORE));
    // Ids given by number must each load a non-empty text; ids missing from the list, such as 109
    // or 112, are not checked.
    for (UINT id : {104u, 105u, 106u, 107u, 108u, 110u, 111u, 113u, 114u, 116u, 117u,
                    118u, 119u, 120u, 121u, 122u, 123u, 124u, 132u, 133u, 135u, 136u}) {
        EXPECT_FALSE(String(id).empty()) << "string " << id;
    }
    // The menu and the accelerator table share the id IDM_PLREFRESH.
    EXPECT_TRUE(Has(RT_MENU, IDM_PLREFRESH));
    EXPECT_TRUE(Has(RT_ACCELERATOR, IDM_PLREFRESH));
    EXPECT_TRUE(Has(RT_DIALOG, IDD_ABOUTBOX));
    EXPECT_TRUE(Has(RT_GROUP_ICON, IDI_PLREFRESH));
    EXPECT_TRUE(Has(RT_GROUP_ICON, IDI_SMALL));

    HRSRC manifest = ::FindResourceW(module_.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(nullptr, manifest);
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(module_.get(), manifest)));
    // Resource data carries no terminator, so the text is bounded by SizeofResource.
    const std::string xml(text, ::SizeofResource(module_.get(), manifest));
    // The manifest must name the common-controls assembly at version 6.0.0.0.
    EXPECT_NE(std::string::npos, xml.find("Microsoft.Windows.Common-Controls"));
    EXPECT_NE(std::string::npos, xml.find("version=\"6.0.0.0\""));
}

}  // namespace
}  // namespace pl::test
