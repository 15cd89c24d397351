#pragma once
// Test fixture for the simulated notebook: one plSim machine per SimMachine object.
//
//   pl::test::SimMachine machine;              // PELLORBATT_MACHINE=simulated, plSim serve running
//   machine.Run(L"set percent=99 rate=0");     // a plSim command, its exit code
//   EXPECT_EQ(99, machine.Number(L"batteries.0.percent"));
//
// The machine gets a name of this test process (PELLORBATT_SIM_NAME), so test programs may run in
// parallel, and every program the test starts inherits both variables and talks to the same
// machine. The destructor stops plSim (killing it if it does not end) and restores both variables.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pl::test {

class SimMachine {
public:
    // config: plSim commands, one per line, applied before the machine answers (as "serve --config").
    explicit SimMachine(const std::wstring& config = L"");
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // True when plSim started and answered; otherwise the constructor has reported a test failure.
    bool Running() const { return process_ != nullptr; }

    // One plSim command ("set 0 percent=99", words split at blanks, double quotes group), sent
    // straight to the machine: the exit code, with the output (or the error line) in *text.
    int Run(const std::wstring& command, std::wstring* text = nullptr);
    // The same through a real "plSim.exe COMMAND" process, with its stdout and stderr.
    int RunProcess(const std::wstring& command, std::wstring* out = nullptr, std::wstring* err = nullptr);

    std::wstring Status();  // the status JSON
    std::wstring Trace();   // "METHOD battery=N in=V result=R" lines

    // Values of the current status by path ("ac", "batteries.0.percent", "brightness.levels.0");
    // a missing value reports a test failure and gives 0 / false / "".
    double Number(const std::wstring& path);
    bool Flag(const std::wstring& path);
    std::wstring Text(const std::wstring& path);

    // Stops plSim now (the destructor does it too); true when it ended by itself.
    bool Stop();

    // The folder of the running test program, where plSim.exe and the product programs are.
    static std::wstring BinDir();

private:
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    std::wstring configFile_;
    std::optional<std::wstring> oldMachine_, oldName_;
};

// Values of a JSON text by path: object keys and array indexes separated by dots.
std::optional<double> JsonNumber(const std::wstring& json, const std::wstring& path);
std::optional<bool> JsonBool(const std::wstring& json, const std::wstring& path);
std::optional<std::wstring> JsonText(const std::wstring& json, const std::wstring& path);
// Number of elements of the array (or members of the object) at path.
std::optional<size_t> JsonCount(const std::wstring& json, const std::wstring& path);

// Lower-case copy: plan GUIDs are compared without regard to case.
std::wstring Lower(std::wstring text);
// True when one of the lines (of a log, say) contains text.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& text);
// True when the machine lists the power plan with this lower-case GUID.
bool HasPlan(SimMachine& machine, const wchar_t* guid);

// Polls until the condition holds or the time is up; the last result. For state that changes
// asynchronously (battery physics, delivered window messages).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 5000, DWORD intervalMs = 20);

// Pumps this thread's messages while waiting, so that windows of the test thread get what is sent.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = 5000);

}  // namespace pl::test
