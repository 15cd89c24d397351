// The refresh power plan on the power-plan path, against the plans of the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwctype>
#include <string>
#include <vector>

#include "base/owners.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "power/power_plan.h"
#include "refresh/engine_texts.h"
#include "tests/refresh_power/power_test_support.h"
#include "tests/support/sim_machine.h"

namespace {

using pl::PowerPlanRecord;
using pl::test::ErrorCount;
using pl::test::HasValue;
using pl::test::Lower;
using pl::test::SimMachine;

// The engine's texts: the test program carries the same string table (power_strings.rc).
constexpr const pl::PowerErrorTexts& kTexts = pl::kEnginePowerTexts;

// Kept in lower case because GuidText and ActivePlan lower-case what they read, and every
// comparison here is between strings.
constexpr wchar_t kRefreshPlan[] = L"{c112aae6-9692-45a9-9130-0abf580f06a5}";
constexpr wchar_t kBalancedPlan[] = L"{381b4222-f694-41f0-9685-ff5bb260df2e}";
constexpr wchar_t kHighPerformance[] = L"{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";

// StringFromGUID2 writes the braced form, which needs 39 characters. Lower makes it comparable
// with the constants above.
std::wstring GuidText(const GUID& guid) {
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return Lower(text);
}

// The result of IIDFromString is not checked, so callers pass only well-formed GUID text.
GUID GuidOf(const std::wstring& text) {
    GUID guid{};
    IIDFromString(text.c_str(), &guid);
    return guid;
}

// The refresh plan file beside this program, taken away for the life of the object.
class PlanFileAway {
public:
    // file_ is built before away_ because it is declared first, and away_ is derived from it;
    // swapping the two declarations would build away_ from an empty string.
    PlanFileAway() : file_(SimMachine::BinDir() + pl::kRefreshPlanFileName), away_(file_ + L".away") {
        // MOVEFILE_REPLACE_EXISTING lets a leftover .away copy from an interrupted run be
        // overwritten instead of making the move fail.
        moved_ = MoveFileExW(file_.c_str(), away_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    ~PlanFileAway() {
        // Moves the file back only if this object moved it, so a failed move never overwrites a
        // plan file put there by someone else.
        if (moved_) MoveFileExW(away_.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    bool Moved() const { return moved_; }

private:
    std::wstring file_, away_;
    bool moved_ = false;
};

// HKLM ...\Refresh readable but not writable for the life of the object.
class ReadOnlyRefreshKey {
public:
    // Replaces the DACL with a protected one that grants everyone only key read. The destructor
    // grants everyone full key access rather than restoring the DACL the key had before.
    ReadOnlyRefreshKey() { ok_ = SetDacl(L"D:P(A;;KR;;;WD)"); }
    ~ReadOnlyRefreshKey() { SetDacl(L"D:P(A;;KA;;;WD)"); }
    bool Ok() const { return ok_; }

private:
    static bool SetDacl(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
        HKEY key = nullptr;
        // Opens the key with WRITE_DAC only, which is all RegSetKeySecurity needs here.
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, pl::kRefreshKey, 0, WRITE_DAC, &key);
        if (rc == ERROR_SUCCESS) {
            rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
            RegCloseKey(key);
        }
        // The descriptor is freed whether or not the key could be opened. A failed conversion
        // returns before anything is allocated or opened.
        LocalFree(sd);
        return rc == ERROR_SUCCESS;
    }
    bool ok_ = false;
};

class PowerPlan : public ::testing::Test {
protected:
    // Clearing the settings and the error log first makes every ErrorCount in a test count only
    // that test's entries. The user's plan is recorded as the baseline; it must differ from the
    // refresh plan, or a restore could not be told from doing nothing.
    void SetUp() override {
        pl::test::FreshMachineState();
        ASSERT_TRUE(machine_.Running());
        userPlan_ = ActivePlan();
        ASSERT_FALSE(userPlan_.empty());
        ASSERT_NE(kRefreshPlan, userPlan_);
    }

    std::wstring ActivePlan() { return Lower(machine_.Text(L"activePlan")); }
    // Counts the status listing's plans whose GUID matches. A missing list counts as zero, so 1
    // means exactly one copy of the plan exists.
    int PlansNamed(const std::wstring& guid) {
        const std::wstring status = machine_.Status();
        const size_t count = pl::test::JsonCount(status, L"plans").value_or(0);
        int found = 0;
        for (size_t i = 0; i < count; ++i) {
            if (Lower(pl::test::JsonText(status, L"plans." + std::to_wstring(i) + L".guid").value_or(L"")) == guid) {
                ++found;
            }
        }
        return found;
    }
    // Returns an empty string when the parked plan cannot be read, so comparing it with userPlan_
    // then fails.
    std::wstring StoredUserPlan() {
        GUID guid{};
        return SUCCEEDED(pl::GetRegUserPowerPlan(&guid)) ? GuidText(guid) : std::wstring();
    }

    SimMachine machine_;
    std::wstring userPlan_;
};

TEST_F(PowerPlan, RefreshPlanIsImportedActivatedAndRemovedAgain) {
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan, kTexts));
    EXPECT_EQ(kRefreshPlan, GuidText(plan.guid));
    EXPECT_STREQ(L"バッテリ・リフレッシュ", plan.friendlyName);
    EXPECT_EQ(1u, plan.consoleLockAC);
    EXPECT_EQ(kRefreshPlan, ActivePlan());
    EXPECT_EQ(1, PlansNamed(kRefreshPlan));
    // While the refresh plan is active, the user's previous plan stays parked in the registry.
    EXPECT_EQ(userPlan_, StoredUserPlan());

    EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &plan, kTexts));
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_EQ(0, PlansNamed(kRefreshPlan));
    // A completed restore leaves no parked value behind.
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));
    EXPECT_EQ(0, ErrorCount(pl::test::kPowerPlanFailed));
}

TEST_F(PowerPlan, WithoutThePlanFileTheRefreshRunsOnTheUserPlan) {
    PlanFileAway away;
    ASSERT_TRUE(away.Moved());
    PowerPlanRecord plan;
    EXPECT_EQ(E_FAIL, pl::StorePowerPlan(nullptr, &plan, kTexts));
    // The missing file costs two logged failures, and the record stays empty.
    EXPECT_EQ(2, ErrorCount(pl::test::kPowerPlanFailed));  // the import, then the activation
    EXPECT_TRUE(plan.IsEmpty());
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));

    // With nothing parked, the restore fails on reading the user plan, and the active plan stays
    // as it was.
    EXPECT_EQ(E_FAIL, pl::RestorePowerPlan(nullptr, &plan, kTexts));
    EXPECT_EQ(1, ErrorCount(pl::test::kUserPlanReadFailed));
    EXPECT_EQ(userPlan_, ActivePlan());
}

// An engine that died left the refresh plan active; the next refresh keeps what the first one
// parked and removes the plan at its end.
TEST_F(PowerPlan, RefreshPlanLeftActiveByAnInterruptedRefresh) {
    // This record is never restored, which leaves the machine as a refresh that died would.
    PowerPlanRecord first;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &first, kTexts));

    PowerPlanRecord second;
    // The second store must not park the refresh plan, which is now active. The parked value is
    // still the user's plan, and no second copy of the plan is imported.
    EXPECT_EQ(S_OK, pl::StorePowerPlan(nullptr, &second, kTexts));
    EXPECT_EQ(kRefreshPlan, GuidText(second.guid));
    EXPECT_EQ(1, PlansNamed(kRefreshPlan));
    EXPECT_EQ(userPlan_, StoredUserPlan());

    EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &second, kTexts));
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_EQ(0, PlansNamed(kRefreshPlan));
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));
}

TEST_F(PowerPlan, RefreshPlanStaysWhileTheParkedUserPlanCannotBeDeleted) {
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan, kTexts));
    {
        // The key is writable again when this block ends, before the checks that follow.
        ReadOnlyRefreshKey readOnly;
        ASSERT_TRUE(readOnly.Ok());
        // The user's plan is reactivated, but the parked value cannot be deleted. The restore then
        // fails and keeps the refresh plan, so the parked value still names the plan to go back
        // to.
        EXPECT_EQ(E_FAIL, pl::RestorePowerPlan(nullptr, &plan, kTexts));
    }
    EXPECT_EQ(1, ErrorCount(pl::test::kUserPlanDeleteFailed));
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_EQ(1, PlansNamed(kRefreshPlan));
    EXPECT_EQ(userPlan_, StoredUserPlan());
}

TEST_F(PowerPlan, ActivePlanCheckAndReapply) {
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan, kTexts));

    // The zero GUID and the refresh plan itself count as not foreign. With no data, the function
    // asks the machine, where the refresh plan is active.
    struct Case {
        const wchar_t* active;  // nullptr: no data in the notification, the machine is asked
        bool foreign;
    } cases[] = {
        {L"{00000000-0000-0000-0000-000000000000}", false},
        {kRefreshPlan, false},
        {nullptr, false},
    };
    // sizeof(POWERBROADCAST_SETTING) already counts one byte of Data, so there is more than enough
    // room for a GUID after the header.
    std::vector<BYTE> buffer(sizeof(POWERBROADCAST_SETTING) + sizeof(GUID));
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(buffer.data());
    setting->PowerSetting = GUID_ACTIVE_POWERSCHEME;
    for (const Case& c : cases) {
        setting->DataLength = c.active ? sizeof(GUID) : 0;
        if (c.active) {
            const GUID guid = GuidOf(c.active);
            CopyMemory(setting->Data, &guid, sizeof(guid));
        }
        EXPECT_EQ(c.foreign, pl::IsForeignPowerPlanActive(setting, plan)) << (c.active ? "data" : "asked");
    }
    const GUID user = GuidOf(userPlan_);
    setting->DataLength = sizeof(GUID);
    CopyMemory(setting->Data, &user, sizeof(user));
    // The user's plan in the notification counts as a foreign plan while the refresh plan is held.
    EXPECT_TRUE(pl::IsForeignPowerPlanActive(setting, plan));
    // Without a refresh plan there is nothing to defend.
    EXPECT_FALSE(pl::IsForeignPowerPlanActive(setting, PowerPlanRecord{}));

    ASSERT_EQ(0, machine_.Run(L"plan activate " + userPlan_));
    // A null notification makes the function ask the machine, which now reports the user's plan.
    EXPECT_TRUE(pl::IsForeignPowerPlanActive(nullptr, plan));
    // Zero means the refresh plan was activated again.
    EXPECT_EQ(0u, pl::ReapplyPowerPlan(plan, kTexts));
    EXPECT_EQ(kRefreshPlan, ActivePlan());

    // Reapplying an empty record fails and logs one kPowerPlanFailed entry. The restore below then
    // cleans up the real plan.
    EXPECT_NE(0u, pl::ReapplyPowerPlan(PowerPlanRecord{}, kTexts));
    EXPECT_EQ(1, ErrorCount(pl::test::kPowerPlanFailed));
    EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &plan, kTexts));
}

// The machine asked through the seam, one plan at a time: a status listing of many plans would be
// longer than one message of the machine's wire.
std::vector<GUID> ListedPlans() {
    std::vector<GUID> plans;
    // Enumerates index by index until any error, including running past the last plan, ends the
    // list.
    for (ULONG index = 0;; ++index) {
        GUID guid{};
        // Reset on every pass because the call may change it.
        DWORD size = sizeof(guid);
        if (pl::platform::PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                         reinterpret_cast<UCHAR*>(&guid), &size) != ERROR_SUCCESS) {
            return plans;
        }
        plans.push_back(guid);
    }
}

std::wstring SeamActivePlan() {
    pl::unique_local<GUID> active;
    // unique_local owns the GUID the call hands back. An error or a null result both give an empty
    // string.
    if (pl::platform::PowerGetActiveScheme(nullptr, active.put()) != ERROR_SUCCESS || !active) return {};
    return GuidText(*active.get());
}

std::wstring PlanName(const GUID& plan) {
    wchar_t name[256] = {};
    // The size leaves out the last wchar_t, so the zero-filled buffer stays terminated even when
    // the name fills the rest.
    DWORD size = sizeof(name) - sizeof(wchar_t);
    if (pl::platform::PowerReadFriendlyName(nullptr, &plan, nullptr, nullptr, reinterpret_cast<UCHAR*>(name), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return name;
}

// Copies of the balanced plan until `count` plans are listed.
void FillPlanList(size_t count) {
    const GUID balanced = GuidOf(kBalancedPlan);
    // Starts from the current count and adds copies until `count` is reached. It does nothing when
    // the list is already that long. A failed ASSERT returns from this function only.
    for (size_t listed = ListedPlans().size(); listed < count; ++listed) {
        pl::unique_local<GUID> copy;
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
                  pl::platform::PowerDuplicateScheme(nullptr, &balanced, copy.put()));
    }
}

// However many plans the machine has, the refresh plan is found where it is listed and is not
// imported over again: a renamed refresh plan keeps its name.
TEST_F(PowerPlan, RefreshPlanIsFoundWhereverItIsListed) {
    const GUID refresh = GuidOf(kRefreshPlan);
    // The second pass starts from what the first left: 63 plans after its restore, topped up to
    // 64.
    for (const size_t position : {size_t{64}, size_t{65}}) {
        SCOPED_TRACE(testing::Message() << "listed as plan " << position);
        FillPlanList(position - 1);
        PowerPlanRecord plan;
        ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan, kTexts));
        const std::vector<GUID> listed = ListedPlans();
        ASSERT_EQ(position, listed.size());
        // The newly imported refresh plan is listed last.
        ASSERT_TRUE(IsEqualGUID(refresh, listed.back()));

        // An earlier refresh left the plan behind, renamed, and the user's plan active.
        wchar_t renamed[] = L"renamed refresh plan";
        // The size is in bytes and includes the terminating zero.
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
                  pl::platform::PowerWriteFriendlyName(nullptr, &refresh, nullptr, nullptr,
                                                       reinterpret_cast<UCHAR*>(renamed), sizeof(renamed)));
        const GUID user = GuidOf(userPlan_);
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), pl::platform::PowerSetActiveScheme(nullptr, &user));

        PowerPlanRecord again;
        ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &again, kTexts));
        // Keeping the renamed name shows the existing plan was found and reused, not imported
        // again. The unchanged count below confirms no copy was added.
        EXPECT_STREQ(renamed, again.friendlyName);
        EXPECT_EQ(renamed, PlanName(refresh));
        EXPECT_EQ(position, ListedPlans().size());
        EXPECT_EQ(kRefreshPlan, SeamActivePlan());

        EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &again, kTexts));
        EXPECT_EQ(userPlan_, SeamActivePlan());
        // The restore deletes the refresh plan, leaving one plan fewer.
        EXPECT_EQ(position - 1, ListedPlans().size());
    }
    EXPECT_EQ(0, ErrorCount(pl::test::kPowerPlanFailed));
}

// UserPowerPlan spoilt while the refresh plan is active: the end of the refresh falls back to the
// balanced plan, removes the refresh plan and the spoilt value.
TEST_F(PowerPlan, UnrestorableUserPlanFallsBackToBalanced) {
    // A well-formed GUID of a plan that does not exist on the machine.
    const GUID gone = {0x0DDBA11, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> value;
        const wchar_t* error;  // the error-log entry it leaves
    } cases[] = {
        {"fifteen bytes", REG_BINARY, std::vector<BYTE>(15, 0x5A), pl::test::kUserPlanReadFailed},
        {"seventeen bytes", REG_BINARY, std::vector<BYTE>(17, 0x5A), pl::test::kUserPlanReadFailed},
        {"a string", REG_SZ, {'x', 0, 0, 0}, pl::test::kUserPlanReadFailed},
        {"a plan that no longer exists", REG_BINARY,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&gone), reinterpret_cast<const BYTE*>(&gone) + sizeof(gone)),
         pl::test::kPowerPlanFailed},
    };
    // Fifteen and seventeen bytes are one byte either side of a GUID's 16. A REG_SZ value has the
    // wrong type. Only the missing plan gets through reading and fails at activation, which is why
    // it logs a different entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pl::test::FreshMachineState();
        // High performance is made the user's plan so that falling back to balanced can be told
        // apart from restoring it.
        ASSERT_EQ(0, machine_.Run(std::wstring(L"plan activate ") + kHighPerformance));
        PowerPlanRecord plan;
        ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan, kTexts));
        ASSERT_EQ(kRefreshPlan, ActivePlan());
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan", c.type,
                                                 c.value.data(), static_cast<DWORD>(c.value.size())));

        // S_FALSE marks a restore that ended on the fallback plan rather than the user's.
        EXPECT_EQ(S_FALSE, pl::RestorePowerPlan(nullptr, &plan, kTexts));
        EXPECT_EQ(kBalancedPlan, ActivePlan());
        EXPECT_EQ(0, PlansNamed(kRefreshPlan));
        EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));
        EXPECT_EQ(1, ErrorCount(c.error));
        EXPECT_EQ(0, ErrorCount(pl::test::kUserPlanDeleteFailed));
    }
}

// Without a balanced plan the first plan listed takes the refresh plan's place; with the refresh
// plan not active there is nothing to fall back from and the spoilt value is left alone.
TEST_F(PowerPlan, FallbackWithoutBalancedAndOnlyFromTheRefreshPlan) {
    ASSERT_EQ(0, machine_.Run(std::wstring(L"plan activate ") + kHighPerformance));
    const GUID balanced = GuidOf(kBalancedPlan);
    // Deleting balanced leaves the fallback to take the first plan listed.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), pl::platform::PowerDeleteScheme(nullptr, &balanced));
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan, kTexts));
    const BYTE spoilt[15] = {};
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan", REG_BINARY, spoilt,
                                             sizeof(spoilt)));
    EXPECT_EQ(S_FALSE, pl::RestorePowerPlan(nullptr, &plan, kTexts));
    EXPECT_EQ(GuidText(ListedPlans().front()), ActivePlan());
    EXPECT_EQ(kHighPerformance, ActivePlan());  // the machine's first plan once balanced is gone
    EXPECT_EQ(0, PlansNamed(kRefreshPlan));

    // The refresh plan is no longer active after the restore above, so a spoilt value written
    // again gives nothing to fall back from.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan", REG_BINARY, spoilt,
                                             sizeof(spoilt)));
    EXPECT_FALSE(pl::FallBackFromRefreshPlan(plan.guid, L"test"));
    // The restore fails and leaves both the active plan and the spoilt value as they are.
    EXPECT_EQ(E_FAIL, pl::RestorePowerPlan(nullptr, &plan, kTexts));
    EXPECT_EQ(kHighPerformance, ActivePlan());
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));
}

}  // namespace
