// Starting programs of the monitor's own directory (plMain) and opening the help file.
#include <windows.h>
#include <htmlhelp.h>
#include <objbase.h>
#include <shellapi.h>
#include <strsafe.h>

#include "common/log.h"
#include "base/owners.h"
#include "ipc/messages.h"
#include "monitor/monitor.h"
#include "resources/monitor/resource.h"

namespace pl {
namespace {

// Lazily started COM and help for one thread. `thread` is set by ComAndHelpScope; the started
// flags make each start happen at most once, and `comReady` records whether COM must be
// uninitialized.
struct ComAndHelpState {
    DWORD thread = 0;  // the window thread; other threads never start them
    bool comStarted = false;
    bool comReady = false;
    bool helpStarted = false;
    DWORD_PTR cookie = 0;
};
// Shared by EnsureCom, EnsureHelp and ComAndHelpScope.
ComAndHelpState g_shell;

// The shell may hand a launch to its extensions, which want COM on the calling thread.
void EnsureCom() {
    // `comStarted` is set before the attempt, so a failed CoInitializeEx is not retried. Calls
    // from any other thread do nothing.
    if (g_shell.comStarted || g_shell.thread != ::GetCurrentThreadId()) return;
    g_shell.comStarted = true;
    g_shell.comReady = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

// COM is started first. Help initialization runs once and only on the scope's thread.
void EnsureHelp() {
    EnsureCom();
    if (g_shell.helpStarted || g_shell.thread != ::GetCurrentThreadId()) return;
    g_shell.helpStarted = true;
    ::HtmlHelpW(nullptr, nullptr, HH_INITIALIZE, reinterpret_cast<DWORD_PTR>(&g_shell.cookie));
}

}  // namespace

ComAndHelpScope::ComAndHelpScope() { g_shell.thread = ::GetCurrentThreadId(); }

// Releases help before COM, each only if it was started. It then resets the shared state, so the
// thread id is cleared.
ComAndHelpScope::~ComAndHelpScope() {
    if (g_shell.helpStarted) ::HtmlHelpW(nullptr, nullptr, HH_UNINITIALIZE, g_shell.cookie);
    if (g_shell.comReady) ::CoUninitialize();
    g_shell = ComAndHelpState{};
}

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
    // Returns GetLastError, or ERROR_PATH_NOT_FOUND when that is 0.
    if (!ModuleDirectory(directory)) return ::GetLastError() != 0 ? ::GetLastError() : ERROR_PATH_NOT_FOUND;
    wchar_t path[MAX_PATH]{};
    // The directory ends with a backslash, so plain concatenation gives the full path. Truncation
    // is reported as ERROR_FILENAME_EXCED_RANGE.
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
    // COM is ensured before the shell call.
    EnsureCom();
    if (!::ShellExecuteExW(&info)) {
        const DWORD error = ::GetLastError();
        PL_LOG(fn, L"Fail to ShellExecuteEx(%s %s). dwErr: %08x.", path, lpstrArg, error);
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    // SEE_MASK_NOCLOSEPROCESS hands back the process handle. It is owned here only so it is closed
    // on return; the process is not waited on.
    unique_handle process(info.hProcess);
    PL_LOG(fn, L"%s %s", path, lpstrArg);
    return ERROR_SUCCESS;
}

void LaunchMainWindow(HINSTANCE instance, DWORD launchFlags) {
    // Flags are appended in this order. kLaunchSleep|kLaunchComp gives "/sleep /comp", while
    // kLaunchIcon alone gives " /icon" with a leading space.
    wchar_t arguments[256]{};
    if ((launchFlags & kLaunchSleep) != 0) ::StringCchCatW(arguments, ARRAYSIZE(arguments), L"/sleep");
    if ((launchFlags & kLaunchIcon) != 0) ::StringCchCatW(arguments, ARRAYSIZE(arguments), L" /icon");
    if ((launchFlags & kLaunchComp) != 0) ::StringCchCatW(arguments, ARRAYSIZE(arguments), L" /comp");
    const DWORD error = CurrentModuleExe(kMainProgramName, arguments);
    if (error != ERROR_SUCCESS) WriteErrorLog(IDS_ERR_LAUNCH, IDS_APP_TITLE, 1, error, instance);
}

void OpenHelp() {
    wchar_t path[MAX_PATH]{};
    // A missing help file or an overlong path opens nothing.
    if (!ModuleDirectory(path) || FAILED(::StringCchCatW(path, MAX_PATH, kHelpFileName))) return;
    if (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return;
    EnsureHelp();
    HWND help = ::HtmlHelpW(::GetDesktopWindow(), path, HH_HELP_CONTEXT, kHelpContext);
    if (help != nullptr) ::SetForegroundWindow(help);
}

}  // namespace pl
