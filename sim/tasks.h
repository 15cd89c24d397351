#pragma once
// The simulated task scheduler: tasks as the programs register them (create or update by folder
// and name), the user's logon password, and a clock that starts each enabled task at its start.
#include <windows.h>

#include "platform/sim_wire.h"

#include <optional>
#include <string>
#include <vector>

namespace pl::sim {

namespace wire = pl::platform::wire;

class Tasks {
public:
    // One wire request; the reply error is an HRESULT (Register, Query) or a Win32 error (Logon).
    DWORD Call(wire::TaskCall call, wire::Reader& in, wire::Writer* out);

    // "tasks next" and "password [TEXT]"; the exit code, with the error line in *text.
    int CmdTasks(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdPassword(const std::vector<std::wstring>& args, std::wstring* text);

    // Enabled tasks whose start has come since they were registered, each once. A task that
    // may not wake the machine is missed while it sleeps (it is not started later).
    std::vector<platform::TaskRecord> TakeDue(bool suspended);
    // Starts a task's program with its arguments in its working directory, on this machine.
    static void Start(const platform::TaskRecord& task);

    void AppendJson(std::wstring* json) const;

private:
    struct Entry {
        platform::TaskRecord task;
        bool done = false;  // started or missed since its last registration
        int runs = 0;
    };
    Entry* Find(const std::wstring& folder, const std::wstring& name);
    bool PasswordMatches(const std::wstring& user, const std::wstring& password) const;
    long long Now() const;  // scheduler clock in 100 ns units of local time

    std::vector<Entry> tasks_;
    long long ahead_ = 0;  // how far "tasks next" has moved the scheduler clock past local time
    std::optional<std::wstring> password_;
};

}  // namespace pl::sim
