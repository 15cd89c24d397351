/*
 * Keeps one process-wide session user name, which SetPipeSessionUserName replaces or clears and
 * GetPipeSessionUserName copies out under the same mutex, and picks the local name a peer's answer
 * is checked against.
 */
#include "ipc/user_name.h"

#include <mutex>
#include <shlobj.h>
#include <strsafe.h>

#include "common/system.h"

namespace pl {
namespace {

// Guards sessionName and sessionNameSet together, so a reader never sees the flag set with a
// half-copied name.
std::mutex sessionNameMutex;
wchar_t sessionName[kUserNameUnits] = {};
bool sessionNameSet = false;

}  // namespace

void SetPipeSessionUserName(const wchar_t* name) {
    std::lock_guard<std::mutex> guard(sessionNameMutex);
    sessionNameSet = name != nullptr && name[0] != L'\0';
    sessionName[0] = L'\0';
    // The copy limit leaves sessionName's last unit unwritten; a longer name is cut short.
    if (sessionNameSet) StringCchCopyW(sessionName, kUserNameUnits - 1, name);
}

bool GetPipeSessionUserName(wchar_t (&name)[kUserNameUnits]) {
    std::lock_guard<std::mutex> guard(sessionNameMutex);
    name[0] = L'\0';
    if (!sessionNameSet) return false;
    StringCchCopyW(name, kUserNameUnits, sessionName);
    return true;
}

void GetOwnUserNameForPeerCheck(wchar_t (&name)[kUserNameUnits]) {
    if (::IsUserAnAdmin() && GetSessionUserName(name, kUserNameUnits)) return;
    GetProcessUserName(name, kUserNameUnits);
}

}  // namespace pl
