// The record the engine leaves for a main window that was not there to see the end of a refresh.
// Kept apart from the other accessors; the error-log texts come from the caller's string table.
#include <windows.h>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"

namespace pl {
namespace {

constexpr ULONG kUserNameUnits = 256;
constexpr UINT kMessageBoxStyle = 1;

void ReportWriteFailure(UINT failureText, UINT captionText) {
    WriteErrorLog(failureText, captionText, kMessageBoxStyle, static_cast<DWORD>(E_FAIL), GetModuleHandleW(nullptr));
}

}  // namespace

void SetLastRefreshStatus(DWORD status, UINT failureText, UINT captionText) {
    wchar_t user[kUserNameUnits] = L"";
    const UserNameLookup lookup = GetProcessUserName(user, kUserNameUnits);
    if (lookup.samCompatibleFailed) PL_LOG(L"SetLastRefreshStatus", L"Fail to GetUserNameEx(). Try GetUserName().");
    if (lookup.plainFailed) PL_LOG(L"SetLastRefreshStatus", L"Fail to GetUserName().");
    if (SetRegLastRefreshUser(user) != S_OK) ReportWriteFailure(failureText, captionText);
    if (SetRegLastRefreshStatus(status) != S_OK) ReportWriteFailure(failureText, captionText);
    PL_LOG(L"SetLastRefreshStatus", L"最終ステータス ユーザー名=%s / ステータス=%x\n", user, status);
}

}  // namespace pl
