#pragma once
// Opening the machine settings key to ordinary users.
#include <windows.h>

namespace pl::installer {

// What the Users group is granted: the programs read and write their settings, and create the
// per-battery subkeys, but have no business changing a key's owner or access list.
inline constexpr ACCESS_MASK kUsersGrantedAccess = KEY_READ | KEY_WRITE;

// Adds `grant` to every access-allowed entry of the built-in Users group in the key's access list
// and writes the list back. No entry is ever added: without a Users entry, or without an access
// list, the answer is ERROR_NOT_FOUND (1168) and the key is left as it was.
[[nodiscard]] DWORD AdjustKeySecurity(HKEY key, ACCESS_MASK grant);

// The settings key (created when missing) and each of its direct subkeys.
void OpenSettingsKeyToUsers();

}  // namespace pl::installer
