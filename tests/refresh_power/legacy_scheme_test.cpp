// The legacy power-scheme path (version 5.1), against the schemes of the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cwchar>

#include "common/settings.h"
#include "common/system.h"
#include "platform/platform.h"
#include "power/legacy_scheme.h"
#include "refresh/engine_texts.h"
#include "refresh/scheme_watch.h"
#include "tests/refresh_power/power_test_support.h"
#include "tests/support/sim_machine.h"

namespace {

using pl::CPowerSchemeArrayXP;
using pl::test::GetDword;
using pl::test::HasValue;
using pl::test::SimMachine;

// The refresh scheme is searched for by this name throughout the file.
constexpr wchar_t kRefreshSchemeName[] = L"バッテリ・リフレッシュ";

// A failed read fails the test through the EXPECT and returns the 0xFFFF it started with.
UINT ActiveScheme() {
    UINT index = 0xFFFF;
    EXPECT_TRUE(pl::platform::GetActivePwrScheme(&index));
    return index;
}

// Refill re-reads the machine's list, so the lookup sees schemes created or deleted since the last
// call; null means none carries the name.
const pl::CPowerSchemeXP* RefreshScheme(CPowerSchemeArrayXP& schemes) {
    EXPECT_TRUE(schemes.Refill());
    return schemes.FindByName(kRefreshSchemeName);
}

// Each test needs the legacy path, starts from a reset machine and records the user's active
// scheme first.
class LegacyScheme : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pl::IsWindowsXP());
        pl::test::FreshMachineState();
        ASSERT_TRUE(machine_.Running());
        userScheme_ = ActiveScheme();
    }
    // The refresh scheme's index as the engine stored it in HKCU.
    DWORD RefreshIndex() { return GetDword(HKEY_CURRENT_USER, pl::kRefreshKey, L"RefreshPowerSetting"); }

    SimMachine machine_;
    UINT userScheme_ = 0;
};

// Apply creates and activates the scheme, and stores its index and the user's index under
// UserPowerSetting. The scheme has a 1200 s AC video timeout, no idle action and no hibernate.
// Restore reactivates the user's scheme, deletes the refresh scheme and removes UserPowerSetting.
TEST_F(LegacyScheme, RefreshSchemeIsCreatedActivatedAndRemoved) {
    ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
    CPowerSchemeArrayXP schemes;
    const pl::CPowerSchemeXP* refresh = RefreshScheme(schemes);
    ASSERT_NE(nullptr, refresh);
    EXPECT_EQ(refresh->index, ActiveScheme());
    EXPECT_EQ(refresh->index, RefreshIndex());
    EXPECT_EQ(userScheme_, GetDword(HKEY_CURRENT_USER, pl::kRefreshKey, L"UserPowerSetting"));
    EXPECT_TRUE(pl::IsRefreshPowerSchemeActive());
    GLOBAL_POWER_POLICY global{};
    POWER_POLICY policy{};
    ASSERT_TRUE(pl::platform::GetCurrentPowerPolicies(&global, &policy));
    EXPECT_EQ(1200u, policy.user.VideoTimeoutAc);  // the Charge* defaults
    EXPECT_EQ(0u, policy.user.IdleTimeoutAc);
    EXPECT_EQ(0u, policy.mach.DozeS4TimeoutAc);

    EXPECT_EQ(0u, pl::RestoreUserPowerScheme(pl::kEnginePowerTexts));
    EXPECT_EQ(userScheme_, ActiveScheme());
    EXPECT_EQ(nullptr, RefreshScheme(schemes));
    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, pl::kRefreshKey, L"UserPowerSetting"));
    EXPECT_FALSE(pl::IsRefreshPowerSchemeActive());
}

// Restore keeps RefreshPowerSetting, and the next Apply recreates the deleted scheme under that
// same index.
TEST_F(LegacyScheme, DeletedRefreshSchemeComesBackUnderItsIndex) {
    ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
    const DWORD index = RefreshIndex();
    ASSERT_EQ(0u, pl::RestoreUserPowerScheme(pl::kEnginePowerTexts));
    ASSERT_EQ(index, RefreshIndex());

    ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
    CPowerSchemeArrayXP schemes;
    const pl::CPowerSchemeXP* refresh = RefreshScheme(schemes);
    ASSERT_NE(nullptr, refresh);
    EXPECT_EQ(index, refresh->index);
    EXPECT_EQ(index, ActiveScheme());
    EXPECT_EQ(0u, pl::RestoreUserPowerScheme(pl::kEnginePowerTexts));
}

// A stored index that by now belongs to one of the user's schemes must not be overwritten.
TEST_F(LegacyScheme, StoredIndexOfAUserSchemeIsLeftAlone) {
    CPowerSchemeArrayXP before;
    ASSERT_TRUE(before.Refill());
    const pl::CPowerSchemeXP* user = before.FindByIndex(userScheme_);
    ASSERT_NE(nullptr, user);
    ASSERT_TRUE(pl::test::SetDword(HKEY_CURRENT_USER, pl::kRefreshKey, L"RefreshPowerSetting", userScheme_));

    ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
    CPowerSchemeArrayXP after;
    ASSERT_TRUE(after.Refill());
    ASSERT_NE(nullptr, after.FindByIndex(userScheme_));
    // user points into before, which is still alive here, so the name taken before Apply is
    // compared with the one after it.
    EXPECT_STREQ(user->name, after.FindByIndex(userScheme_)->name);
    const pl::CPowerSchemeXP* refresh = after.FindByName(kRefreshSchemeName);
    ASSERT_NE(nullptr, refresh);
    EXPECT_NE(userScheme_, refresh->index);
    EXPECT_EQ(refresh->index, RefreshIndex());
    EXPECT_EQ(0u, pl::RestoreUserPowerScheme(pl::kEnginePowerTexts));
    EXPECT_EQ(userScheme_, ActiveScheme());
}

// Schemes as the machine lists them: how many carry `name`, and how many there are.
struct SchemeCount {
    const wchar_t* name;
    size_t named = 0;
    size_t all = 0;
};
// Returning TRUE lets the enumeration go on to the next scheme.
BOOLEAN CALLBACK CountScheme(UINT, DWORD, LPWSTR name, DWORD, LPWSTR, PPOWER_POLICY, LPARAM context) {
    auto* count = reinterpret_cast<SchemeCount*>(context);
    ++count->all;
    if (name != nullptr && wcscmp(name, count->name) == 0) ++count->named;
    return TRUE;
}
SchemeCount CountSchemes(const wchar_t* name) {
    SchemeCount count{name};
    EXPECT_TRUE(pl::platform::EnumPwrSchemes(&CountScheme, reinterpret_cast<LPARAM>(&count)));
    return count;
}

// However many schemes the machine has, the refresh scheme is found by its name where it is
// listed, and is not created a second time.
TEST_F(LegacyScheme, RefreshSchemeIsFoundWhereverItIsListed) {
    GLOBAL_POWER_POLICY global{};
    POWER_POLICY policy{};
    ASSERT_TRUE(pl::platform::GetCurrentPowerPolicies(&global, &policy));
    for (const size_t position : {size_t{64}, size_t{65}}) {
        SCOPED_TRACE(testing::Message() << "listed as scheme " << position);
        for (size_t listed = CountSchemes(kRefreshSchemeName).all; listed + 1 < position; ++listed) {
            UINT index = static_cast<UINT>(-1);
            ASSERT_TRUE(pl::platform::WritePwrScheme(&index, L"filler", L"", &policy));
        }
        ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
        ASSERT_EQ(position, CountSchemes(kRefreshSchemeName).all);
        // An earlier refresh left the scheme behind and the user's scheme active.
        ASSERT_TRUE(pl::platform::SetActivePwrScheme(userScheme_, nullptr, nullptr));

        // The second Apply must find the scheme left behind by its name, activate it and not
        // create a copy; Restore then removes the single copy.
        ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
        EXPECT_EQ(1u, CountSchemes(kRefreshSchemeName).named);
        EXPECT_TRUE(pl::IsRefreshPowerSchemeActive());
        EXPECT_EQ(0u, pl::RestoreUserPowerScheme(pl::kEnginePowerTexts));
        EXPECT_EQ(0u, CountSchemes(kRefreshSchemeName).named);
    }
}

// The engine window's side of the watch: counts WM_USER_POWERCFGCHANGE.
int g_cfgChanges = 0;
LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == pl::WM_USER_POWERCFGCHANGE) {
        ++g_cfgChanges;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window receives the watch's messages without being shown; the return value of
// RegisterClassW is not checked.
HWND CreateCountingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CountingWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PowerCfgWatchTest";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// The watch must report a switch to another scheme but not the engine's own re-activation. Stop
// must end the thread promptly, and switches made after Stop must post nothing.
TEST_F(LegacyScheme, WatchThreadReportsAnotherSchemeAndStops) {
    g_cfgChanges = 0;
    const HWND window = CreateCountingWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
    pl::PowerSchemeWatch watch;
    ASSERT_TRUE(watch.Start(window));
    // With a predicate that is always false, PumpUntil just pumps messages for 300 ms.
    pl::test::PumpUntil([] { return false; }, 300);  // the watch is armed

    // Our own re-activation is no news.
    EXPECT_EQ(0u, pl::ReapplyRefreshPowerScheme());
    pl::test::PumpUntil([] { return false; }, 500);
    EXPECT_EQ(0, g_cfgChanges);

    ASSERT_TRUE(pl::platform::SetActivePwrScheme(userScheme_, nullptr, nullptr));
    EXPECT_TRUE(pl::test::PumpUntil([] { return g_cfgChanges > 0; }));

    const auto start = std::chrono::steady_clock::now();
    watch.Stop();
    EXPECT_FALSE(watch.Running());
    // Stopping wakes the thread; it is not left to the 5.5 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Snapshot taken after Stop; any later increase would mean the stopped watch still posts.
    const int seen = g_cfgChanges;
    ASSERT_EQ(0u, pl::ApplyRefreshPowerScheme(pl::kEnginePowerTexts));
    ASSERT_TRUE(pl::platform::SetActivePwrScheme(userScheme_, nullptr, nullptr));
    pl::test::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(seen, g_cfgChanges);
    DestroyWindow(window);
    (void)pl::RestoreUserPowerScheme(pl::kEnginePowerTexts);
}

// With no window to report to, the thread function returns ERROR_INVALID_PARAMETER without
// waiting.
TEST(LegacySchemeThread, NoWindowEndsTheThreadAtOnce) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), pl::PowerSchemeNotifyThread(nullptr));
}

}  // namespace
