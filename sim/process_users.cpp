/*
 * Keeps a map from process id to a user name and an administrator flag, filled by text commands
 * and read by Relation. Command parses a command's words and edits or lists the map. Relation
 * looks both processes up, treats an unlisted one as the machine's nameless user, and packs "same
 * user" and "administrator" into two bits.
 */
#include "sim/process_users.h"

#include <algorithm>

#include "sim/text.h"

namespace pl::sim {

// args[0] is the command word, so n counts it: "process 12 bob admin" gives n == 4.
int ProcessUsers::Command(const std::vector<std::wstring>& args, std::wstring* text) {
    const size_t n = args.size();
    if (n == 1) {
        for (const auto& [pid, user] : users_) {
            *text += std::to_wstring(pid) + L" " + user.name + (user.admin ? L" admin" : L"") + L"\n";
        }
        return 0;
    }
    if (n == 2 && Equal(args[1], L"clear")) {
        users_.clear();
        return 0;
    }
    uint32_t pid = 0;
    const bool admin = n == 4 && Equal(args[3], L"admin");
    // Every check runs before any change. A pid of 0 is rejected, as are more than four words, a
    // fourth word other than admin, or an empty user. For example, "process 7 bob root" fails
    // because args[3] is not admin.
    if (n > 4 || !ParseUint(args[1], &pid) || pid == 0 || (n == 4 && !admin) || (n >= 3 && args[2].empty())) {
        *text = L"usage: process [PID [USER [admin]] | clear]";
        return 1;
    }
    if (n == 2) {
        users_.erase(pid);
        return 0;
    }
    // Replaces any earlier entry for the same pid.
    users_[pid] = User{args[2], admin};
    return 0;
}

DWORD ProcessUsers::Relation(DWORD client, DWORD self, const std::vector<std::wstring>& groups) const {
    // The machine's user has no name here: it is the user of every process that is not listed.
    auto userOf = [&](DWORD pid) {
        const auto it = users_.find(pid);
        return it == users_.end() ? std::wstring() : it->second.name;
    };
    const std::wstring clientUser = userOf(client);
    const std::wstring selfUser = userOf(self);
    // Sizes are compared first. Two empty names, meaning both processes are unlisted, match
    // without a string compare. Otherwise the compare ignores case, so "Bob" and "bob" count as
    // the same user.
    const bool same = clientUser.size() == selfUser.size() &&
                      (clientUser.empty() ||
                       CompareStringOrdinal(clientUser.c_str(), -1, selfUser.c_str(), -1, TRUE) == CSTR_EQUAL);
    const auto it = users_.find(client);
    // A listed client's own flag decides. The groups only decide for an unlisted client.
    const bool admin = it != users_.end() ? it->second.admin
                                          : std::any_of(groups.begin(), groups.end(), [](const std::wstring& g) {
                                                return Equal(g, L"Administrators");
                                            });
    return (same ? 1u : 0u) | (admin ? 2u : 0u);
}

}  // namespace pl::sim
