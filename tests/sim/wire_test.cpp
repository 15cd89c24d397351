// Messages well above one read buffer on plSim's wire, both ways, and batteries plSim refuses.
#include "tests/support/sim_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pl::test::JsonCount;
using pl::test::JsonNumber;
using pl::test::JsonText;
using pl::test::SimMachine;

// 200 group names of 40 characters: a request of about 16 KB and a status of about as much, read
// in several chunks on either side.
TEST(SimWire, LongRequestsAndRepliesArriveWhole) {
    SimMachine machine;
    std::wstring command = L"groups set";
    for (int i = 0; i < 200; ++i) {
        std::wstring name = L"Group" + std::to_wstring(i) + L"_";
        name.resize(40, L'x');
        command += L" " + name;
    }
    ASSERT_GT(command.size() * sizeof(wchar_t), 3 * 4096u);
    std::wstring text;
    ASSERT_EQ(0, machine.Run(command, &text)) << std::string(text.begin(), text.end());

    for (bool ownProcess : {false, true}) {
        SCOPED_TRACE(ownProcess ? "plSim.exe status" : "status over the wire");
        std::wstring status, err;
        ASSERT_EQ(0, ownProcess ? machine.RunProcess(L"status", &status, &err) : machine.Run(L"status", &status));
        ASSERT_GT(status.size() * sizeof(wchar_t), 4 * 4096u);
        EXPECT_EQ(200u, JsonCount(status, L"groups").value_or(0));
        EXPECT_EQ(L"Group199_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", JsonText(status, L"groups.199").value_or(L""));
        EXPECT_EQ(L"Group0_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", JsonText(status, L"groups.0").value_or(L""));
        EXPECT_TRUE(JsonNumber(status, L"batteries.0.percent").has_value()) << "the head of the reply is there";
    }
}

// A battery whose numbers contradict each other is refused with one clear line and keeps its
// values; a battery without a full-charged capacity (programs must cope with one) is empty and
// never charges.
TEST(SimWire, InconsistentBatteriesAreRefused) {
    SimMachine machine(L"set rate=0 percent=57");
    struct Case {
        const wchar_t* command;
        int exitCode;
        double fcc;      // afterwards
        double percent;  // afterwards
    };
    const Case cases[] = {
        {L"set fcc=0 percent=50", 1, 4500, 57},
        {L"set fcc=0 percent=0.01", 1, 4500, 57},  // the boundary: any charge at all
        {L"set capacity=100 fcc=0", 1, 4500, 57},  // a charge given before the capacity goes
        {L"set fcc=0 percent=0", 0, 0, 0},
        {L"set fcc=4500 percent=57", 0, 4500, 57},
        {L"set fcc=1 percent=50", 0, 1, 50},
        {L"set fcc=0", 0, 0, 0},  // empties the battery
        {L"set percent=20", 1, 0, 0},
        {L"set fcc=4500 percent=20", 0, 4500, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command, c.command + wcslen(c.command)));
        std::wstring out, err;
        EXPECT_EQ(c.exitCode, machine.RunProcess(c.command, &out, &err));
        if (c.exitCode != 0) {
            EXPECT_EQ(0u, err.rfind(L"plSim: ", 0)) << std::string(err.begin(), err.end());
        }
        EXPECT_EQ(c.fcc, machine.Number(L"batteries.0.fcc"));
        EXPECT_EQ(c.percent, machine.Number(L"batteries.0.percent"));
    }

    ASSERT_EQ(0, machine.Run(L"set fcc=0 rate=50"));
    // A second battery charging at the same rate is the clock.
    ASSERT_EQ(0, machine.Run(L"battery insert 1"));
    ASSERT_EQ(0, machine.Run(L"set 1 percent=0 rate=50"));
    ASSERT_TRUE(pl::test::WaitUntil([&] { return machine.Number(L"batteries.1.percent") >= 10; }, 5000));
    EXPECT_EQ(0, machine.Number(L"batteries.0.percent"));
    EXPECT_FALSE(machine.Flag(L"batteries.0.charging"));
}

}  // namespace
