// The option parser and the fixed order of the actions.
#include "installer/actions.h"

#include <objbase.h>

#include <cwchar>
#include <string>

#include "common/log.h"
#include "installer/key_security.h"
#include "installer/registration.h"
#include "installer/shortcut.h"
#include "ipc/messages.h"
#include "resources/installer/resource.h"

namespace pl::installer {
namespace {

constexpr int kResetRounds = 30;
constexpr DWORD kRoundPauseMs = 1000;
// The reset writes every battery's charge mode; a monitor that takes longer than this is hung,
// and the uninstallation goes on without it.
constexpr UINT kResetReplyTimeoutMs = 60000;

std::wstring LoadText(HINSTANCE instance, UINT id) {
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

// Has the monitor of this session reset the batteries' charge modes, starting it when it does not
// run. Gives up silently when no monitor window appears.
void ResetChargeModeThroughMonitor() {
    static constexpr wchar_t fn[] = L"ResetChargeModeThroughMonitor";
    char fallback[MAX_PATH] = {};
    ::WideCharToMultiByte(CP_ACP, 0, kMonitorFallbackPath, -1, fallback, MAX_PATH, nullptr, nullptr);
    for (int round = 0; round < kResetRounds; ++round) {
        const HWND monitor = ::FindWindowW(kMonitorWindowClass, nullptr);
        ::Sleep(kRoundPauseMs);
        if (monitor != nullptr) {
            DWORD_PTR answer = 0;
            if (!::SendMessageTimeoutW(monitor, WM_USER_RESETCHARGEMODE, 0, 0, SMTO_NORMAL, kResetReplyTimeoutMs,
                                       &answer)) {
                PL_LOG(fn, L"Fail to SendMessageTimeout(). ErrorCode: %08x\n", ::GetLastError());
            }
            ::Sleep(kRoundPauseMs);
            return;
        }
        ::WinExec(fallback, SW_SHOWNORMAL);
    }
    PL_LOG(fn, L"No monitor window after %d rounds.\n", kResetRounds);
}

}  // namespace

DWORD ParseInstallOption(const wchar_t* commandLine) {
    if (commandLine == nullptr) return 0;
    if (std::wcsstr(commandLine, L"/Commit")) return kCommitActions;
    if (std::wcsstr(commandLine, L"/Uninstall")) return kUninstallActions;
    if (std::wcsstr(commandLine, L"/StandAlone")) return kStandAloneActions;
    return 0;
}

void RunInstallActions(HINSTANCE instance, DWORD actions) {
    // Empty when it cannot be determined: every action that needs it is then skipped.
    std::wstring monitorPath;
    if (actions & kActRunEntry) {
        monitorPath = MonitorPathFromAppPaths();
        if (!monitorPath.empty()) (void)WriteRunEntry(monitorPath);
    }
    if (actions & kActOwnDirectory) monitorPath = MonitorPathBesideModule(instance);
    if (actions & kActResetChargeMode) ResetChargeModeThroughMonitor();
    if ((actions & kActImportRegFile) && !monitorPath.empty()) {
        ImportRegistrationFile(monitorPath, (actions & kActRunEntry) != 0);
    }
    if (actions & kActKeySecurity) OpenSettingsKeyToUsers();

    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring shortcutName = LoadText(instance, IDS_SHORTCUT_NAME);
    if ((actions & kActCreateShortcut) && !monitorPath.empty() && !shortcutName.empty()) {
        const HRESULT hr = CreateShortcut(monitorPath, shortcutName, LoadText(instance, IDS_SHORTCUT_DESCRIPTION));
        if (FAILED(hr)) PL_LOG(L"RunInstallActions", L"Fail to CreateShortcut(). hr: %08x\n", hr);
    }
    if (actions & kActLimited) MarkLimitedOnWindowsXP();
    if ((actions & kActRemoveShortcut) && !shortcutName.empty()) RemoveShortcut(shortcutName);
    if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace pl::installer
