#pragma once
// Which user runs which process. Wine runs every process as the one user; plSim lets a test say
// that a process runs as another user, or as an administrator, so that a server can tell its
// clients apart.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace pl::sim {

class ProcessUsers {
public:
    // "process", "process PID", "process PID USER [admin]", "process clear"; the exit code, with
    // the listing or the error line in *text.
    int Command(const std::vector<std::wstring>& args, std::wstring* text);

    // Bit 0: `client` runs as the user of `self`; bit 1: `client` is an administrator. A process that
    // is not listed runs as the machine's user, an administrator when `groups` hold Administrators.
    DWORD Relation(DWORD client, DWORD self, const std::vector<std::wstring>& groups) const;

private:
    struct User {
        std::wstring name;
        bool admin = false;
    };
    std::map<DWORD, User> users_;
};

}  // namespace pl::sim
