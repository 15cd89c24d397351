// plDiag, the console listing the demo shows, against the simulated notebook.
#include <string>

#include "tests/battery/battery_sim.h"
#include "tests/support/process_start.h"

namespace {

// Runs plDiag from the test's folder; its exit code, with its standard output in *out.
DWORD RunDiag(std::string* out) {
    // The handles are inheritable so the child can take the write end as its stdout and stderr.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 0xFFFFFFFF;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    std::wstring cmd = L"\"" + pl::test::SimMachine::BinDir() + L"\\plDiag.exe\"";
    PROCESS_INFORMATION pi{};
    const BOOL started = pl::test::CreateProcessRetried(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                                        nullptr, &si, &pi);
    ::CloseHandle(writeEnd);
    // 0xFFFFFFFF stands for a pipe or process that could not be created.
    DWORD code = 0xFFFFFFFF;
    // Output is drained before the wait, so a child that fills the pipe buffer cannot stall. The
    // wait then gives up after 30 seconds.
    if (started) {
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0) out->append(chunk, got);
        ::WaitForSingleObject(pi.hProcess, 30000);
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(readEnd);
    return code;
}

class Diag : public pl::test::BatteryOnSim {};

// The cases run in order on one simulator, so later cases keep earlier settings. The 0x84 case
// still has the battery, and the failure case runs with it removed. Expected lines are matched as
// substrings, so the count suffix after the failure code does not matter.
TEST_F(Diag, ListsEachBatteryOrSaysWhyNot) {
    struct Case {
        const wchar_t* sim;
        DWORD exitCode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {L"set percent=57",
         0,
         {"batteries: 1", "OwnID:               ABCD-20120315-1a2b", "name:                ABCD",
          "start date:          2012-03-15 (word 0x406f, valid, charge enabled)", "chemistry:           LION",
          "charge mode:         0 (full)", "capacity percent:    57", "life rate:           100"}},
        {L"set chargeMode=0x84", 0, {"charge mode:         132 (error, refresh required)"}},
        {L"battery remove", 0, {"batteries: 0"}},
        {L"fail BATTERYSTATE", 1, {"EnumBattery failed: 0x80004005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sim, c.sim + wcslen(c.sim)));
        Sim(c.sim);
        std::string out;
        EXPECT_EQ(c.exitCode, RunDiag(&out));
        for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    }
}

}  // namespace
