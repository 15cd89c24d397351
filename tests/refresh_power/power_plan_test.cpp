// The refresh power plan on the power-plan path, against the plans of the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwctype>
#include <string>
#include <vector>

#include "common/settings.h"
#include "refresh/power_plan.h"
#include "tests/refresh_power/power_test_support.h"
#include "tests/support/sim_machine.h"

namespace {

using pl::PowerPlanRecord;
using pl::test::ErrorCount;
using pl::test::HasValue;
using pl::test::SimMachine;

constexpr wchar_t kRefreshPlan[] = L"{c112aae6-9692-45a9-9130-0abf580f06a5}";

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return Lower(text);
}

GUID GuidOf(const std::wstring& text) {
    GUID guid{};
    IIDFromString(text.c_str(), &guid);
    return guid;
}

// The refresh plan file beside this program, taken away for the life of the object.
class PlanFileAway {
public:
    PlanFileAway() : file_(SimMachine::BinDir() + pl::kRefreshPlanFileName), away_(file_ + L".away") {
        moved_ = MoveFileExW(file_.c_str(), away_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    ~PlanFileAway() {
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
    ReadOnlyRefreshKey() { ok_ = SetDacl(L"D:P(A;;KR;;;WD)"); }
    ~ReadOnlyRefreshKey() { SetDacl(L"D:P(A;;KA;;;WD)"); }
    bool Ok() const { return ok_; }

private:
    static bool SetDacl(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, pl::kRefreshKey, 0, WRITE_DAC, &key);
        if (rc == ERROR_SUCCESS) {
            rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
            RegCloseKey(key);
        }
        LocalFree(sd);
        return rc == ERROR_SUCCESS;
    }
    bool ok_ = false;
};

class PowerPlan : public ::testing::Test {
protected:
    void SetUp() override {
        pl::test::FreshMachineState();
        ASSERT_TRUE(machine_.Running());
        userPlan_ = ActivePlan();
        ASSERT_FALSE(userPlan_.empty());
        ASSERT_NE(kRefreshPlan, userPlan_);
    }

    std::wstring ActivePlan() { return Lower(machine_.Text(L"activePlan")); }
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
    std::wstring StoredUserPlan() {
        GUID guid{};
        return SUCCEEDED(pl::GetRegUserPowerPlan(&guid)) ? GuidText(guid) : std::wstring();
    }

    SimMachine machine_;
    std::wstring userPlan_;
};

TEST_F(PowerPlan, RefreshPlanIsImportedActivatedAndRemovedAgain) {
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan));
    EXPECT_EQ(kRefreshPlan, GuidText(plan.guid));
    EXPECT_STREQ(L"バッテリ・リフレッシュ", plan.friendlyName);
    EXPECT_EQ(1u, plan.consoleLockAC);
    EXPECT_EQ(kRefreshPlan, ActivePlan());
    EXPECT_EQ(1, PlansNamed(kRefreshPlan));
    EXPECT_EQ(userPlan_, StoredUserPlan());

    EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &plan));
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_EQ(0, PlansNamed(kRefreshPlan));
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));
    EXPECT_EQ(0, ErrorCount(pl::test::kPowerPlanFailed));
}

TEST_F(PowerPlan, WithoutThePlanFileTheRefreshRunsOnTheUserPlan) {
    PlanFileAway away;
    ASSERT_TRUE(away.Moved());
    PowerPlanRecord plan;
    EXPECT_EQ(E_FAIL, pl::StorePowerPlan(nullptr, &plan));
    EXPECT_EQ(2, ErrorCount(pl::test::kPowerPlanFailed));  // the import, then the activation
    EXPECT_TRUE(plan.IsEmpty());
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));

    EXPECT_EQ(E_FAIL, pl::RestorePowerPlan(nullptr, &plan));
    EXPECT_EQ(1, ErrorCount(pl::test::kUserPlanReadFailed));
    EXPECT_EQ(userPlan_, ActivePlan());
}

// An engine that died left the refresh plan active; the next refresh keeps what the first one
// parked and removes the plan at its end.
TEST_F(PowerPlan, RefreshPlanLeftActiveByAnInterruptedRefresh) {
    PowerPlanRecord first;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &first));

    PowerPlanRecord second;
    EXPECT_EQ(S_OK, pl::StorePowerPlan(nullptr, &second));
    EXPECT_EQ(kRefreshPlan, GuidText(second.guid));
    EXPECT_EQ(1, PlansNamed(kRefreshPlan));
    EXPECT_EQ(userPlan_, StoredUserPlan());

    EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &second));
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_EQ(0, PlansNamed(kRefreshPlan));
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, pl::kRefreshKey, L"UserPowerPlan"));
}

TEST_F(PowerPlan, RefreshPlanStaysWhileTheParkedUserPlanCannotBeDeleted) {
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan));
    {
        ReadOnlyRefreshKey readOnly;
        ASSERT_TRUE(readOnly.Ok());
        EXPECT_EQ(E_FAIL, pl::RestorePowerPlan(nullptr, &plan));
    }
    EXPECT_EQ(1, ErrorCount(pl::test::kUserPlanDeleteFailed));
    EXPECT_EQ(userPlan_, ActivePlan());
    EXPECT_EQ(1, PlansNamed(kRefreshPlan));
    EXPECT_EQ(userPlan_, StoredUserPlan());
}

TEST_F(PowerPlan, ActivePlanCheckAndReapply) {
    PowerPlanRecord plan;
    ASSERT_EQ(S_OK, pl::StorePowerPlan(nullptr, &plan));

    struct Case {
        const wchar_t* active;  // nullptr: no data in the notification, the machine is asked
        bool foreign;
    } cases[] = {
        {L"{00000000-0000-0000-0000-000000000000}", false},
        {kRefreshPlan, false},
        {nullptr, false},
    };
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
    EXPECT_TRUE(pl::IsForeignPowerPlanActive(setting, plan));
    // Without a refresh plan there is nothing to defend.
    EXPECT_FALSE(pl::IsForeignPowerPlanActive(setting, PowerPlanRecord{}));

    ASSERT_EQ(0, machine_.Run(L"plan activate " + userPlan_));
    EXPECT_TRUE(pl::IsForeignPowerPlanActive(nullptr, plan));
    EXPECT_EQ(0u, pl::ReapplyPowerPlan(plan));
    EXPECT_EQ(kRefreshPlan, ActivePlan());

    EXPECT_NE(0u, pl::ReapplyPowerPlan(PowerPlanRecord{}));
    EXPECT_EQ(1, ErrorCount(pl::test::kPowerPlanFailed));
    EXPECT_EQ(S_OK, pl::RestorePowerPlan(nullptr, &plan));
}

}  // namespace
