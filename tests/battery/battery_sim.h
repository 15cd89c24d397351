/*
 * Provides a fixture that gives each test a simulated notebook whose battery does not change
 * between requests, with settings cleared before and after and the refresh log started. Tests
 * drive the simulator through Sim, take a battery from a fresh enumeration through First, and
 * check outcomes in the simulator's trace (Traced) or the refresh log (Logged, LoggedAnything).
 * SameRecord and TodayWord are free helpers for comparing two records field by field and for
 * building the date word of the current local day.
 */
#pragma once
// A fresh simulated notebook per case, empty settings, the refresh log on and empty.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "battery/battery.h"
#include "tests/helpers/scratch.h"
#include "tests/support/sim_machine.h"

namespace pl::test {

class BatteryOnSim : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        StartRefreshLog();
        // A fatal assertion in SetUp skips the test body, so no case runs without a live
        // simulator.
        ASSERT_TRUE(sim_.Running());
        // A still battery: nothing changes between two requests.
        ASSERT_EQ(0, sim_.Run(L"set rate=0"));
    }
    // Clearing the settings again after each test leaves nothing behind for the next one.
    void TearDown() override { ClearSettings(); }

    // The first battery of a fresh enumeration.
    CBattery First() {
        std::vector<CBattery> list;
        // EXPECT is used instead of ASSERT because the function returns a value. An empty list
        // yields a default-constructed CBattery instead.
        EXPECT_EQ(S_OK, CBattery::EnumBattery(list));
        EXPECT_FALSE(list.empty());
        return list.empty() ? CBattery{} : list.front();
    }

    void Sim(const std::wstring& command) {
        std::wstring error;
        // The error text is narrowed unit by unit only for the failure message.
        ASSERT_EQ(0, sim_.Run(command, &error)) << std::string(error.begin(), error.end());
    }

    bool Traced(const std::wstring& line) { return sim_.Trace().find(line) != std::wstring::npos; }

    // A refresh-log line "[function][line] message" (the message exactly, up to the line end).
    static bool Logged(const std::wstring& function, const std::wstring& message) {
        const std::wstring log = ReadRefreshLog();
        const std::wstring head = L"[" + function + L"][";
        // Every occurrence of "[function][" is tried in turn. The digits after it are skipped, and
        // the rest must then be "] ", the message and CRLF. For example, "[Run][120] done\r\n"
        // matches the message "done" but not "don".
        for (size_t at = log.find(head); at != std::wstring::npos; at = log.find(head, at + 1)) {
            size_t p = at + head.size();
            while (p < log.size() && iswdigit(log[p])) ++p;
            if (log.compare(p, 2 + message.size() + 2, L"] " + message + L"\r\n") == 0) return true;
        }
        return false;
    }
    static bool LoggedAnything(const std::wstring& function) {
        return LogHas(ReadRefreshLog(), L"[" + function + L"][");
    }

    SimMachine sim_;
};

inline bool SameRecord(const CBattery& a, const CBattery& b) {
    // BBIF is compared byte for byte, and the other six fields by value or by string content.
    return wcscmp(a.devicePath, b.devicePath) == 0 && wcscmp(a.OwnID, b.OwnID) == 0 &&
           wcscmp(a.BattName, b.BattName) == 0 && memcmp(&a.BBIF, &b.BBIF, sizeof(a.BBIF)) == 0 &&
           a.refreshStatus == b.refreshStatus && wcscmp(a.szChemistry, b.szChemistry) == 0 &&
           a.chargeModeSupported == b.chargeModeSupported;
}

inline DWORD TodayWord() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // The date comes from local time with the flag clear, the same word EncodeDateWord gives for
    // today.
    return EncodeDateWord(now.wYear, now.wMonth, now.wDay, false);
}

}  // namespace pl::test
