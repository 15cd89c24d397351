#pragma once
// The Start-menu folder and shortcut of the main program, in the all-users programs folder.
#include <windows.h>

#include <string>

namespace pl::installer {

// "<all-users programs>\<name>" and "<all-users programs>\<name>\<name>.lnk"; empty when the
// shell does not know the programs folder.
[[nodiscard]] std::wstring ShortcutFolder(const std::wstring& name);
[[nodiscard]] std::wstring ShortcutFile(const std::wstring& name);

// A link to plMain.exe beside the monitor, with the monitor's icon and the given description.
// COM must be initialised. S_OK or the failing call's HRESULT.
[[nodiscard]] HRESULT CreateShortcut(const std::wstring& monitorPath, const std::wstring& name,
                                     const std::wstring& description);
// Deletes the link and then its folder when that is empty.
void RemoveShortcut(const std::wstring& name);

}  // namespace pl::installer
