// Enciphered judge thresholds, deciphered by the platform's crypto provider.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "common/settings.h"
#include "registry_raw.h"

using namespace pl;

namespace {

// Enciphered off Windows, independently of the provider: RC4 keyed with the first 16 bytes of the
// SHA-1 of the UTF-16LE pass phrase, over the little-endian number.
const std::vector<BYTE> kFive = {0xD4, 0xFC, 0xC1, 0x35};
const std::vector<BYTE> kBig = {0xA9, 0xAA, 0xF5, 0x27};  // 0x12345678
const std::vector<BYTE> kFiveInThree = {0xD4, 0xFC, 0xC1};
const std::vector<BYTE> kFiveInFive = {0xD4, 0xFC, 0xC1, 0x35, 0x62};

class JudgeTest : public ::testing::Test {
protected:
    void SetUp() override { rawreg::ClearProduct(); }
    static void Store(const wchar_t* name, const std::vector<BYTE>& bytes, DWORD type = REG_BINARY) {
        rawreg::Put(HKEY_LOCAL_MACHINE, rawreg::kJudge, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
};

TEST_F(JudgeTest, MissingValuesReadAsDefaults) {
    EXPECT_EQ(3u, GetRegJudgeWarrantee());
    EXPECT_EQ(50u, GetRegJudgeLife());
}

TEST_F(JudgeTest, FourDecipheredBytesAreTheNumber) {
    Store(L"Warrantee", kFive);
    Store(L"Life", kBig);
    EXPECT_EQ(5u, GetRegJudgeWarrantee());
    EXPECT_EQ(0x12345678u, GetRegJudgeLife());
    EXPECT_EQ(5u, ReadJudgeValue(L"Warrantee", 77));
}

TEST_F(JudgeTest, AnythingElseLeavesTheDefault) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        DWORD type;
    } cases[] = {
        {"three bytes", kFiveInThree, REG_BINARY},
        {"five bytes", kFiveInFive, REG_BINARY},
        {"empty", {}, REG_BINARY},
        {"not binary", kFive, REG_DWORD},
        {"longer than 255 bytes", std::vector<BYTE>(256, 0xD4), REG_BINARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(L"Life", c.bytes, c.type);
        EXPECT_EQ(50u, GetRegJudgeLife());
    }
}

}  // namespace
