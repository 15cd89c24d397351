// Display brightness: the choice of the refresh level.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "refresh/brightness.h"

namespace {

TEST(Brightness, RefreshLevelIsTheLastOneUpToHalf) {
    struct Case {
        std::vector<BYTE> levels;
        int expected;
    } cases[] = {
        {{10, 30, 50, 70, 100}, 50},
        {{60, 80, 100}, 60},        // the very first level is already brighter
        {{10, 20, 40, 50}, -1},     // none above half: no refresh level
        {{}, -1},
        {{100, 10, 20}, 100},       // the driver's order counts, not the values'
        {{20, 40, 51}, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, pl::SelectRefreshBrightness(c.levels.data(), static_cast<DWORD>(c.levels.size())));
    }
}

}  // namespace
