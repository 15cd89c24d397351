#include <gtest/gtest.h>
#include <windows.h>
#include <strsafe.h>

// The toolchain produces a 64-bit Windows program whose wide printf follows the Windows rules
// (%s is a wide string, "%04s" pads with zeros) that the log and identity formats rely on.
TEST(Toolchain, WidePrintfFollowsWindowsRules) {
    wchar_t buf[64];
    ASSERT_EQ(S_OK, StringCchPrintfW(buf, 64, L"%04s-%s", L"AB", L"x"));
    EXPECT_STREQ(L"00AB-x", buf);
    EXPECT_EQ(8u, sizeof(void*));
}
