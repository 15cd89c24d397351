// The plan-file reader against the shipped refresh plan and against damaged copies of it.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>

#include "power/power_plan.h"
#include "sim/plan_file.h"

namespace {

using pl::sim::ParsePlanFile;
using pl::sim::PlanFile;

// Reads the whole file at PL_REFRESHPLAN_SOURCE as raw bytes. If the file cannot be opened, the
// iterator range is empty, so every caller asserts a non-empty result before it parses.
std::vector<BYTE> ShippedPlan() {
    std::ifstream in(PL_REFRESHPLAN_SOURCE, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns nullptr both for text that is not a GUID and for a setting the plan lacks. If the plan
// has duplicates, the first matching entry wins.
const pl::sim::PlanFileSetting* Find(const PlanFile& plan, const wchar_t* setting) {
    GUID guid;
    if (!pl::sim::ParseGuid(setting, &guid)) return nullptr;
    for (const auto& s : plan.settings) {
        if (IsEqualGUID(s.setting, guid)) return &s;
    }
    return nullptr;
}

TEST(PlanFile, ShippedPlanKeepsTheMachineAwakeOnAc) {
    const std::vector<BYTE> bytes = ShippedPlan();
    ASSERT_FALSE(bytes.empty());
    PlanFile plan;
    ASSERT_TRUE(ParsePlanFile(bytes, &plan));
    EXPECT_TRUE(IsEqualGUID(plan.guid, pl::kRefreshPlanGuid));
    EXPECT_EQ(L"バッテリ・リフレッシュ", plan.friendlyName);
    struct Case {
        const wchar_t* setting;
        DWORD ac;
    } cases[] = {
        {L"{3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e}", 0},  // display off
        {L"{29f6c1db-86da-48c5-9fdb-f2b67b1f44da}", 0},  // sleep
        {L"{9d7815a6-7ee4-497e-8888-515a05f02364}", 0},  // hibernate
        {L"{5ca83367-6e45-459f-a27b-476b1d01c936}", 0},  // lid: do nothing
    };
    // A missing setting stops the test, because an ASSERT is used before `s` is dereferenced.
    // Streaming the GUID text names the failing case in the output.
    for (const Case& c : cases) {
        const auto* s = Find(plan, c.setting);
        ASSERT_NE(nullptr, s) << c.setting;
        EXPECT_EQ(c.ac, s->ac) << c.setting;
    }
    const auto* lock = Find(plan, L"{0e796bdb-100d-47d6-a2d5-f7d2daa51f51}");
    ASSERT_NE(nullptr, lock);
    // The console-lock setting must sit under the no-subgroup GUID rather than a real subgroup.
    EXPECT_TRUE(IsEqualGUID(lock->subgroup, pl::kNoSubgroupGuid));
}

// Whatever a damaged file holds, the reader answers instead of crashing or reading past the end.
TEST(PlanFile, DamagedFilesAreRefusedOrReadSafely) {
    const std::vector<BYTE> good = ShippedPlan();
    // At least 8192 bytes, so every cut below and every overwritten offset lies inside a complete
    // file.
    ASSERT_GE(good.size(), 8192u);
    PlanFile plan;
    // Each prefix of 0 to 4200 bytes must be refused, including cuts that end exactly on or just
    // past a 4096-byte boundary.
    for (size_t size : {size_t{0}, size_t{4}, size_t{4095}, size_t{4096}, size_t{4200}}) {
        std::vector<BYTE> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(ParsePlanFile(cut, &plan)) << size;
    }
    // Only the trailing free space is missing: the plan is all there.
    EXPECT_TRUE(ParsePlanFile(std::vector<BYTE>(good.begin(), good.end() - 1), &plan));
    // Each offset from 0x20 to the end gets each of three bytes in turn, one change per copy. The
    // result is ignored; the test only needs every call to return.
    for (size_t at = 0x20; at < good.size(); ++at) {
        for (BYTE garbage : {BYTE{0x00}, BYTE{0x7F}, BYTE{0xFF}}) {
            std::vector<BYTE> bad = good;
            bad[at] = garbage;
            (void)ParsePlanFile(bad, &plan);
        }
    }
    std::vector<BYTE> notHive = good;
    // Changing only the first byte must be enough for the reader to refuse the file.
    notHive[0] = 'x';
    EXPECT_FALSE(ParsePlanFile(notHive, &plan));
}

TEST(PlanFile, MissingFileReportsTheOpenError) {
    PlanFile plan;
    // The path runs through a directory that does not exist, so opening fails. ReadPlanFile hands
    // back that Win32 error code, not a bool.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              pl::sim::ReadPlanFile(L"C:\\no-such-dir-h5\\..\\no-such-refreshplan", &plan));
}

}  // namespace
