// The registration file the setup package installs: imported the way instpl imports it, it
// holds every machine setting the programs only read, each at the programs' own default.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "common/settings.h"
#include "tests/installer/install_support.h"

using namespace pl;
using namespace pl::test;

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Pellor\\PellorBatt";
constexpr wchar_t kRefreshKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
constexpr wchar_t kJudgeKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt\\Judge";

struct Setting {
    const wchar_t* key;
    const wchar_t* name;
    DWORD (*read)();
};

// Every DWORD setting of the machine root that the programs read but never write.
const Setting kSettings[] = {
    {kProductKey, L"Commercial", GetRegCommercial},
    {kProductKey, L"Limited", GetRegLimited},
    {kProductKey, L"BatteryLifeRate", GetRegBatteryLifeRate},
    {kProductKey, L"QuickAnalyze", GetRegQuickAnalyze},
    {kRefreshKeyPath, L"RefreshInterval", [] { return GetRegRefreshInterval(1); }},
    {kRefreshKeyPath, L"RefreshIntervalFirst", [] { return GetRegRefreshInterval(kIntervalFirst); }},
    {kRefreshKeyPath, L"RefreshIntervalSecond", [] { return GetRegRefreshInterval(kIntervalSecond); }},
    {kRefreshKeyPath, L"Log", GetRegLogSwitch},
    {kRefreshKeyPath, L"RefreshCoolDownTime", GetRegRefreshCoolDownTime},
    {kRefreshKeyPath, L"RefreshCoolDownLimit", GetRegRefreshCoolDownLimit},
    {kRefreshKeyPath, L"RefreshCoolDownTemp", GetRegRefreshCoolDownTemp},
    {kRefreshKeyPath, L"BatteryChargeComplete", GetRegBatteryChargeComplete},
    {kRefreshKeyPath, L"BatteryChargeCompleteMax", GetRegBatteryChargeCompleteMax},
    {kRefreshKeyPath, L"RefreshLimit", GetRegRefreshLimit},
    {kRefreshKeyPath, L"SleepDelay", GetRegSleepDelay},
    {kRefreshKeyPath, L"PCSleep", GetRegPCSleep},
    {kRefreshKeyPath, L"ADCHDelay", GetRegADCHDelay},
    {kRefreshKeyPath, L"StateCheckInterval", GetRegStateCheckInterval},
    {kRefreshKeyPath, L"StateCheckRetry", GetRegStateCheckRetry},
    {kRefreshKeyPath, L"ChargeACMonitor", GetRegChargeACMonitor},
    {kRefreshKeyPath, L"ChargeDcMonitor", GetRegChargeDcMonitor},
    {kRefreshKeyPath, L"ChargeAcSuspend", GetRegChargeAcSuspend},
    {kRefreshKeyPath, L"ChargeDcSuspend", GetRegChargeDcSuspend},
    {kRefreshKeyPath, L"ChargeAcHddspin", GetRegChargeAcHddspin},
    {kRefreshKeyPath, L"ChargeDcHdddspin", GetRegChargeDcHdddspin},
    {kRefreshKeyPath, L"ChargeAcHibernate", GetRegChargeAcHibernate},
    {kRefreshKeyPath, L"ChargeDcHiberanate", GetRegChargeDcHiberanate},
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Names and types of the values of one key.
std::map<std::wstring, DWORD> ValuesOf(const wchar_t* key) {
    std::map<std::wstring, DWORD> values;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        DWORD units = 256, type = 0;
        if (RegEnumValueW(opened, i, name, &units, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
        values[name] = type;
    }
    RegCloseKey(opened);
    return values;
}

class RegistrationFileTest : public ::testing::Test {
protected:
    void SetUp() override { DeleteMachineTree(kProductKey); }
    void TearDown() override { DeleteMachineTree(kProductKey); }
    static void Import() {
        const auto code = RunToEnd(L"regedit /s \"" + BinFolder() + L"plSched.exe.reg\"");
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(ReadMachineDword(kRefreshKeyPath, L"ADCHDelay").has_value()) << "nothing was imported";
    }
};

TEST_F(RegistrationFileTest, EverySettingIsImportedAtTheProgramsDefault) {
    std::map<const Setting*, DWORD> defaults;
    for (const Setting& s : kSettings) defaults[&s] = s.read();  // nothing stored yet
    Import();
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(Narrow(s.name));
        const auto stored = ReadMachineDword(s.key, s.name);
        ASSERT_TRUE(stored.has_value()) << "missing from the file, or not a DWORD";
        EXPECT_EQ(defaults[&s], *stored);
        EXPECT_EQ(defaults[&s], s.read());
    }
}

// A misspelt name in the file would be a value no program reads.
TEST_F(RegistrationFileTest, TheFileHoldsNoValueTheProgramsDoNotRead) {
    Import();
    for (const wchar_t* key : {kProductKey, kRefreshKeyPath}) {
        for (const auto& [name, type] : ValuesOf(key)) {
            bool known = false;
            for (const Setting& s : kSettings) known = known || (name == s.name && std::wstring(key) == s.key);
            EXPECT_TRUE(known) << Narrow(name);
        }
    }
    const auto judge = ValuesOf(kJudgeKeyPath);
    EXPECT_EQ(2u, judge.size());
    for (const auto& [name, type] : judge) EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type) << Narrow(name);
}

// The judge values decipher with the programs' key to their defaults (a wrong cipher would fall
// back to the reader's default, so the reader is given another one here).
TEST_F(RegistrationFileTest, JudgeValuesDecipherToTheirDefaults) {
    Import();
    EXPECT_EQ(3u, ReadJudgeValue(L"Warrantee", 999));
    EXPECT_EQ(50u, ReadJudgeValue(L"Life", 999));
}

}  // namespace
