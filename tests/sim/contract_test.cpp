// plSim's command line, run as real processes against a real machine.
#include "platform/sim_wire.h"
#include "tests/support/sim_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pl::test::JsonBool;
using pl::test::JsonNumber;
using pl::test::JsonText;
using pl::test::SimMachine;

// Drives plSim as separate processes through SimMachine, which keeps a simulated machine serving
// while the tests issue commands to it. Commands either exit 0 with an empty error stream or exit
// nonzero with exactly one error line prefixed "plSim: ". Exit code 1 means a command was rejected
// and 2 means no machine is running. Status is read back as JSON through the JsonBool, JsonNumber,
// JsonText and JsonCount helpers. A separate test writes malformed messages straight to the
// machine's pipe to show that it keeps serving.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// True only when the text starts with "plSim: " and its first newline is its last character. For
// "plSim: bad\n" the newline is at size minus 1, so it passes. For "plSim: a\nb\n" the first
// newline is at 8 while the size is 11, so it fails; empty text fails the prefix check.
bool IsOneErrorLine(const std::wstring& err) {
    return err.rfind(L"plSim: ", 0) == 0 && err.find(L'\n') == err.size() - 1;
}

TEST(SimContract, EveryCommandExitsZeroOrFailsWithOneLine) {
    SimMachine machine;
    struct Case {
        const wchar_t* command;
        int exitCode;
    };
    // The commands run in order against one machine, so each sees the state left by those before
    // it. For example, "battery remove 1" follows "battery insert 1".
    const Case cases[] = {
        {L"status", 0},
        {L"ac off", 0},
        {L"ac on", 0},
        {L"ac sideways", 1},
        {L"battery insert 1", 0},
        {L"battery remove 1", 0},
        {L"battery insert", 0},
        {L"battery remove 7", 1},
        {L"battery insert 3", 1},
        {L"battery wobble", 1},
        {L"set 0 percent=50 rate=0", 0},
        {L"set percent=101", 1},
        {L"set colour=red", 1},
        {L"set 5 percent=5", 1},
        {L"set", 1},
        {L"fail BBIF", 0},
        {L"fail 0 OPEN 3", 0},
        {L"fail XYZZ", 1},
        {L"fail 0 BBST many", 1},
        {L"fail clear", 0},
        {L"trace", 0},
        {L"trace clear", 0},
        {L"suspend", 0},
        {L"resume", 0},
        {L"suspend 0", 1},
        {L"powerstatus unknown", 0},
        {L"powerstatus normal", 0},
        {L"groups set Users", 0},
        {L"wake 1", 0},
        {L"brightness ac=40 levels=5,40,90", 0},
        {L"brightness ac=400", 1},
        {L"plan activate not-a-guid", 1},
        {L"plan activate {8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}", 0},
        {L"plan activate {00000000-0000-0000-0000-000000000001}", 1},
        {L"scheme activate 3", 0},
        {L"scheme activate 42", 1},
        {L"wake soon", 1},
        {L"groups", 0},
        {L"password secret", 0},
        {L"password", 0},
        {L"password a b", 1},
        {L"tasks next", 1},  // no task waits
        {L"tasks", 1},
        {L"session disconnect", 0},
        {L"session connect", 0},
        {L"session", 1},
        {L"session away", 1},
        {L"process 1234 guest", 0},
        {L"process 1234 guest admin", 0},
        {L"process", 0},
        {L"process 1234", 0},
        {L"process clear", 0},
        {L"process 1234 guest root", 1},
        {L"process 0 guest", 1},
        {L"process many guest", 1},
        {L"process 1234 guest admin more", 1},
        {L"frobnicate", 1},
    };
    for (const Case& c : cases) {
        std::wstring out, err;
        // Returns the process exit code and captures standard output and standard error
        // separately.
        int code = machine.RunProcess(c.command, &out, &err);
        EXPECT_EQ(c.exitCode, code) << Narrow(c.command) << ": " << Narrow(err);
        // Success must leave standard error empty, while failure must leave exactly one prefixed
        // line there.
        if (c.exitCode == 0) EXPECT_TRUE(err.empty()) << Narrow(c.command) << ": " << Narrow(err);
        else EXPECT_TRUE(IsOneErrorLine(err)) << Narrow(c.command) << ": " << Narrow(err);
    }
}

TEST(SimContract, StatusDescribesTheDefaultMachine) {
    // rate=0 stops the level from changing, so the default 60 percent is still there when status
    // is read.
    SimMachine machine(L"set rate=0  # hold the level still\n");
    std::wstring out, err;
    ASSERT_EQ(0, machine.RunProcess(L"status", &out, &err)) << Narrow(err);
    EXPECT_EQ(true, JsonBool(out, L"ac"));
    EXPECT_EQ(false, JsonBool(out, L"suspended"));
    EXPECT_EQ(false, JsonBool(out, L"keepAwake"));
    EXPECT_EQ(L"connected", JsonText(out, L"session"));
    EXPECT_EQ(1u, pl::test::JsonCount(out, L"batteries"));
    EXPECT_EQ(0, JsonNumber(out, L"batteries.0.index"));
    EXPECT_EQ(true, JsonBool(out, L"batteries.0.present"));
    EXPECT_EQ(60, JsonNumber(out, L"batteries.0.percent"));
    EXPECT_EQ(true, JsonBool(out, L"batteries.0.charging"));
    EXPECT_EQ(3, JsonNumber(out, L"batteries.0.psts"));
    EXPECT_EQ(0, JsonNumber(out, L"batteries.0.chargeMode"));
    EXPECT_EQ(16495, JsonNumber(out, L"batteries.0.startDate"));
    EXPECT_EQ(6699, JsonNumber(out, L"batteries.0.sn"));
    EXPECT_EQ(L"ABCD", JsonText(out, L"batteries.0.name"));
    EXPECT_EQ(5000, JsonNumber(out, L"batteries.0.dcap"));
    EXPECT_EQ(4500, JsonNumber(out, L"batteries.0.fcc"));
    EXPECT_EQ(L"LION", JsonText(out, L"batteries.0.chemistry"));
    EXPECT_TRUE(JsonNumber(out, L"batteries.0.temp").has_value());
    EXPECT_EQ(L"{381b4222-f694-41f0-9685-ff5bb260df2e}", JsonText(out, L"activePlan"));
    EXPECT_EQ(3u, pl::test::JsonCount(out, L"plans"));
    EXPECT_EQ(70, JsonNumber(out, L"brightness.ac"));
    EXPECT_EQ(50, JsonNumber(out, L"brightness.dc"));
    EXPECT_NE(std::wstring::npos,
              JsonText(out, L"batteries.0.devicePath").value_or(L"").find(L"{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"));
}

TEST(SimContract, SetWritesEachFieldAndRejectsABadPairWhole) {
    SimMachine machine(L"set rate=0\n");
    struct Case {
        const wchar_t* pair;
        const wchar_t* path;
        double number;
    };
    // Each pair is checked through the status field it changes. capacity=4499 against the default
    // fcc of 4500 is just under full, and the test expects 99 percent.
    const Case numbers[] = {
        {L"capacity=4499", L"batteries.0.percent", 99},
        {L"percent=25", L"batteries.0.percent", 25},
        {L"fcc=4000", L"batteries.0.fcc", 4000},
        {L"dcap=5200", L"batteries.0.dcap", 5200},
        {L"sn=0x12345678", L"batteries.0.sn", 0x12345678},
        {L"product=77", L"batteries.0.product", 77},
        {L"startDate=2032-03-15", L"batteries.0.startDate", 0x686F},
        {L"startDate=0xE86F", L"batteries.0.startDate", 0xE86F},
        {L"chargeMode=0x84", L"batteries.0.chargeMode", 0x84},
        {L"temp=3131", L"batteries.0.temp", 3131},
        {L"cycle=12", L"batteries.0.cycle", 12},
        {L"rate=0.25", L"batteries.0.rate", 0.25},
        {L"floor=5", L"batteries.0.floor", 5},
    };
    for (const Case& c : numbers) {
        // Each pair is addressed to battery 0 explicitly, while the later commands leave out the
        // index.
        EXPECT_EQ(0, machine.Run(std::wstring(L"set 0 ") + c.pair)) << Narrow(c.pair);
        EXPECT_EQ(c.number, machine.Number(c.path)) << Narrow(c.pair);
    }
    EXPECT_EQ(0, machine.Run(L"set name=XY chemistry=NiMH"));
    EXPECT_EQ(L"XY", machine.Text(L"batteries.0.name"));
    EXPECT_EQ(L"NiMH", machine.Text(L"batteries.0.chemistry"));

    // One bad pair leaves every field as it was.
    for (const wchar_t* bad : {L"set percent=10 name=TOOLONG", L"set percent=10 startDate=2044-01-01",
                               L"set percent=10 capacity=9999", L"set percent=10 sn=-1"}) {
        std::wstring text;
        EXPECT_EQ(1, machine.Run(bad, &text)) << Narrow(bad);
        EXPECT_EQ(25, machine.Number(L"batteries.0.percent")) << Narrow(bad);
    }
}

TEST(SimContract, ServeAppliesItsConfigAndRefusesASecondMachine) {
    // Config lines, including # comments, are applied when serving starts. Hence AC is already off
    // and a second battery is present.
    SimMachine machine(L"# a machine on battery\nac off\nset 0 percent=30 rate=0\nbattery insert 1\n");
    EXPECT_FALSE(machine.Flag(L"ac"));
    EXPECT_EQ(30, machine.Number(L"batteries.0.percent"));
    EXPECT_EQ(1, machine.Number(L"batteries.1.index"));

    std::wstring out, err;
    // With a machine already serving, a second serve exits 1 with one error line.
    EXPECT_EQ(1, machine.RunProcess(L"serve", &out, &err));
    EXPECT_TRUE(IsOneErrorLine(err)) << Narrow(err);
}

// Whatever a client writes, the machine answers or drops that connection and goes on serving.
TEST(SimContract, GarbageOnTheWireLeavesTheMachineServing) {
    SimMachine machine;
    namespace wire = pl::platform::wire;
    // Each message is sent on its own connection, then closed.
    const std::vector<std::vector<BYTE>> messages = {
        {0x01},                                                      // shorter than a request header
        {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},         // unknown request
        {3, 0, 0, 0, 0x44, 0x60, 0x29, 0, 28, 0, 0, 0, 0, 0, 0, 0},  // a device request without an open device
        {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'},       // an open with half a character
        std::vector<BYTE>(wire::kMaxMessage + 100, 0x07),            // too long
    };
    for (const auto& message : messages) {
        DWORD error = 0;
        HANDLE pipe = wire::Connect(&error);
        ASSERT_NE(INVALID_HANDLE_VALUE, pipe) << error;
        DWORD written = 0;
        // The write's outcome is not checked. The test judges only whether the machine still
        // answers afterwards.
        WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        CloseHandle(pipe);
        // A status command succeeding after each message shows the machine survived it.
        EXPECT_EQ(0, machine.Run(L"status")) << message.size() << " bytes";
    }
    // A client that connects and never writes does not hold up the others.
    DWORD error = 0;
    // This connection stays open, unwritten, while another command goes through.
    HANDLE silent = wire::Connect(&error);
    EXPECT_EQ(0, machine.Run(L"ac off"));
    EXPECT_FALSE(machine.Flag(L"ac"));
    CloseHandle(silent);
}

TEST(SimContract, WithoutAMachineCommandsFailWithOneLine) {
    SimMachine machine;
    // With no machine serving, even stop fails, exiting 2.
    ASSERT_TRUE(machine.Stop());
    for (const wchar_t* command : {L"status", L"ac off", L"stop"}) {
        std::wstring out, err;
        EXPECT_EQ(2, machine.RunProcess(command, &out, &err)) << Narrow(command);
        EXPECT_TRUE(IsOneErrorLine(err)) << Narrow(err);
    }
    // A config line that the machine does not understand keeps it from starting.
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // GetTempFileNameW creates an empty file with a unique name, and CREATE_ALWAYS then overwrites
    // it.
    GetTempFileNameW(dir, L"plc", 0, path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // 22 bytes cover both lines. The second line asks for percent=500, beyond the range that
    // status commands accept.
    WriteFile(file, "ac on\nset percent=500\n", 22, &written, nullptr);
    CloseHandle(file);
    std::wstring out, err;
    EXPECT_EQ(1, machine.RunProcess(std::wstring(L"serve --config \"") + path + L"\"", &out, &err));
    EXPECT_NE(std::wstring::npos, err.find(L"config line 2")) << Narrow(err);
    DeleteFileW(path);
}

}  // namespace
