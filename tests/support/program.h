#pragma once
// A program of the bin folder started by a test, and ended with the test if it is still running.
#include <windows.h>

#include <string>

#include "base/owners.h"

namespace pl::test {

class Program {
public:
    // Starts exe (a bare name: of ProgramDir()) with the arguments (a command-line tail, quoted as needed).
    Program(const std::wstring& exe, const std::wstring& arguments);
    ~Program();  // terminates a program the test left running
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] bool Started() const { return process_.valid(); }
    [[nodiscard]] DWORD Pid() const { return pid_; }
    [[nodiscard]] HANDLE Handle() const { return process_.get(); }
    [[nodiscard]] bool Running() const;
    // True when the program ended within the time; its exit code in *code.
    bool WaitExit(DWORD timeoutMs, DWORD* code = nullptr);
    void Kill();

private:
    DWORD pid_ = 0;  // before process_: the start fills it in
    unique_handle process_;
};

// The folder of the running program (with a trailing separator), where the programs are built.
std::wstring ProgramDir();

// Runs exe (a bare name: of ProgramDir()) with the arguments to its end: its exit code (or STILL_ACTIVE after the
// time-out, the program then ended), its standard output as UTF-8 text in *out.
DWORD RunProgram(const std::wstring& exe, const std::wstring& arguments, std::wstring* out = nullptr,
                 DWORD timeoutMs = 30000);

}  // namespace pl::test
