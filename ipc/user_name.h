#pragma once
// User names as the endpoints exchange them: "domain\user", at most 256 units.
#include <windows.h>

#include "ipc/messages.h"

namespace pl {

// The interactive session's user that the engine determined at start-up; pipe 2 answers
// WM_USER_GETUSERNAME with it when set. A null or empty name clears it.
void SetPipeSessionUserName(const wchar_t* name);
// True and the name when one is set.
[[nodiscard]] bool GetPipeSessionUserName(wchar_t (&name)[kUserNameUnits]);

// The name a peer's answer is compared with: for an administrator the terminal-services user and
// domain of the current session when both are known and non-empty, otherwise the process's user.
void GetOwnUserNameForPeerCheck(wchar_t (&name)[kUserNameUnits]);

}  // namespace pl
