#include "ipc/user_name.h"

#include <mutex>
#include <shlobj.h>
#include <strsafe.h>
#include <wtsapi32.h>
#define SECURITY_WIN32
#include <security.h>

namespace pl {
namespace {

std::mutex sessionNameMutex;
wchar_t sessionName[kUserNameUnits] = {};
bool sessionNameSet = false;

// One terminal-services text of the current session, or empty.
void QuerySessionText(WTS_INFO_CLASS what, wchar_t (&text)[kUserNameUnits]) {
    text[0] = L'\0';
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &bytes)) return;
    if (buffer) {
        StringCchCopyW(text, kUserNameUnits, buffer);
        ::WTSFreeMemory(buffer);
    }
}

}  // namespace

void SetPipeSessionUserName(const wchar_t* name) {
    std::lock_guard<std::mutex> guard(sessionNameMutex);
    sessionNameSet = name != nullptr && name[0] != L'\0';
    sessionName[0] = L'\0';
    if (sessionNameSet) StringCchCopyW(sessionName, kUserNameUnits - 1, name);
}

bool GetPipeSessionUserName(wchar_t (&name)[kUserNameUnits]) {
    std::lock_guard<std::mutex> guard(sessionNameMutex);
    name[0] = L'\0';
    if (!sessionNameSet) return false;
    StringCchCopyW(name, kUserNameUnits, sessionName);
    return true;
}

void GetProcessUserName(wchar_t (&name)[kUserNameUnits]) {
    ULONG units = kUserNameUnits;
    if (::GetUserNameExW(NameSamCompatible, name, &units)) return;
    DWORD plainUnits = kUserNameUnits;
    if (::GetUserNameW(name, &plainUnits)) return;
    name[0] = L'\0';
}

void GetOwnUserNameForPeerCheck(wchar_t (&name)[kUserNameUnits]) {
    if (::IsUserAnAdmin()) {
        wchar_t user[kUserNameUnits];
        wchar_t domain[kUserNameUnits];
        QuerySessionText(WTSUserName, user);
        QuerySessionText(WTSDomainName, domain);
        if (user[0] != L'\0' && domain[0] != L'\0' &&
            SUCCEEDED(StringCchPrintfW(name, kUserNameUnits, L"%s\\%s", domain, user))) {
            return;
        }
    }
    GetProcessUserName(name);
}

}  // namespace pl
