// Starting programs of the monitor's own directory (plMain) and opening the help file.
#include <windows.h>
#include <htmlhelp.h>
#include <shellapi.h>
#include <strsafe.h>

#include "common/log.h"
#include "base/owners.h"
#include "ipc/messages.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {

DWORD CurrentModuleExe(const wchar_t* lpstrFile, const wchar_t* lpstrArg) {
    static constexpr wchar_t fn[] = L"CurrentModuleExe";
    if (lpstrFile == nullptr) {
        PL_LOG_NULL(fn, L"lpstrFile");
        return ERROR_INVALID_PARAMETER;
    }
    if (lpstrArg == nullptr) {
        PL_LOG_NULL(fn, L"lpstrArg");
        return ERROR_INVALID_PARAMETER;
    }
    wchar_t directory[MAX_PATH]{};
    if (!ModuleDirectory(directory)) return ::GetLastError() != 0 ? ::GetLastError() : ERROR_PATH_NOT_FOUND;
    wchar_t path[MAX_PATH]{};
    if (FAILED(::StringCchPrintfW(path, MAX_PATH, L"%s%s", directory, lpstrFile))) return ERROR_FILENAME_EXCED_RANGE;

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Failures go to the error log; the shell must not put up a message box of its own.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = path;
    info.lpParameters = lpstrArg;
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        const DWORD error = ::GetLastError();
        PL_LOG(fn, L"Fail to ShellExecuteEx(%s %s). dwErr: %08x.", path, lpstrArg, error);
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    unique_handle process(info.hProcess);
    PL_LOG(fn, L"%s %s", path, lpstrArg);
    return ERROR_SUCCESS;
}

void LaunchMainWindow(HINSTANCE instance, DWORD launchFlags) {
    wchar_t arguments[256]{};
    if ((launchFlags & kLaunchSleep) != 0) ::StringCchCatW(arguments, ARRAYSIZE(arguments), L"/sleep");
    if ((launchFlags & kLaunchIcon) != 0) ::StringCchCatW(arguments, ARRAYSIZE(arguments), L" /icon");
    if ((launchFlags & kLaunchComp) != 0) ::StringCchCatW(arguments, ARRAYSIZE(arguments), L" /comp");
    const DWORD error = CurrentModuleExe(kMainProgramName, arguments);
    if (error != ERROR_SUCCESS) WriteErrorLog(IDS_ERR_LAUNCH, IDS_APP_TITLE, 1, error, instance);
}

void OpenHelp() {
    wchar_t path[MAX_PATH]{};
    if (!ModuleDirectory(path) || FAILED(::StringCchCatW(path, MAX_PATH, kHelpFileName))) return;
    if (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
    HWND help = ::HtmlHelpW(::GetDesktopWindow(), path, HH_HELP_CONTEXT, kHelpContext);
    if (help != nullptr) ::SetForegroundWindow(help);
}

}  // namespace pl
