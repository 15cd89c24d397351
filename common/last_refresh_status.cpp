// The record the engine leaves for a main window that was not there to see the end of a refresh.
// Kept apart from the other accessors: only plRefresh links it, and the error-log texts come from
// its string table.
#include <windows.h>

#include "common/log.h"
#include "common/settings.h"
#include "common/system.h"
#include "resources/refresh/resource.h"

namespace pl {
namespace {

constexpr ULONG kUserNameUnits = 256;
constexpr UINT kMessageBoxStyle = 1;

void ReportWriteFailure() {
    WriteErrorLog(IDS_ERR_LAST_STATUS, IDS_APP_TITLE, kMessageBoxStyle, static_cast<DWORD>(E_FAIL),
                  GetModuleHandleW(nullptr));
}

}  // namespace

void SetLastRefreshStatus(DWORD status) {
    wchar_t user[kUserNameUnits] = L"";
    const UserNameLookup lookup = GetProcessUserName(user, kUserNameUnits);
    if (lookup.samCompatibleFailed) PL_LOG(L"SetLastRefreshStatus", L"Fail to GetUserNameEx(). Try GetUserName().");
    if (lookup.plainFailed) PL_LOG(L"SetLastRefreshStatus", L"Fail to GetUserName().");
    if (SetRegLastRefreshUser(user) != S_OK) ReportWriteFailure();
    if (SetRegLastRefreshStatus(status) != S_OK) ReportWriteFailure();
    PL_LOG(L"SetLastRefreshStatus", L"最終ステータス ユーザー名=%s / ステータス=%x\n", user, status);
}

}  // namespace pl
