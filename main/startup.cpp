// plMain start-up: resource module, single instance and hand-over, other-user check, the frame
// and the message loop.
#include <windows.h>
#include <objbase.h>

#include <clocale>

#include "common/log.h"
#include "common/system.h"
#include "base/owners.h"
#include "ipc/client_exchanges.h"
#include "main/app.h"
#include "main/help.h"
#include "main/message_box.h"
#include "refresh/command_line.h"
#include "refresh/startup.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

constexpr wchar_t fn[] = L"InitInstance";
constexpr wchar_t kOptionIcon[] = L"/icon";
constexpr wchar_t kOptionSleepMain[] = L"/sleep";
constexpr wchar_t kOptionComp[] = L"/comp";

// On Windows XP the dialogs and strings come from plMainXP.dll when it is there. Never unloaded.
HINSTANCE SelectResourceModule(HINSTANCE own) {
    if (!IsWindowsXP()) return own;
    wchar_t path[MAX_PATH]{};
    GetProgramDirectory(path);
    if (::lstrlenW(path) + ::lstrlenW(kXPResourceModule) >= MAX_PATH) return own;
    ::lstrcatW(path, kXPResourceModule);
    HMODULE module = ::LoadLibraryExW(path, nullptr, 0);
    return module != nullptr ? module : own;
}

// A second instance hands its request to the first and ends; nothing of its own is shown.
void HandOverToRunningInstance(const MainApp& app) {
    const CommandLineMap options = ProcessCommandLineMap();
    HWND running = ::FindWindowW(app.className, nullptr);
    if (running == nullptr) return;
    if (HasOption(options, kOptionIcon)) {
        ::SendMessageW(running, WM_USER_SHOWREFRESH, HasOption(options, kOptionSleepMain) ? 1 : 0, 0);
    } else if (HasOption(options, kOptionComp)) {
        ::SendMessageW(running, WM_USER_SHOWRESULT, 0, 0);
    }
}

int RunMessageLoop(MainApp& app, HACCEL accelerators) {
    MSG msg{};
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (accelerators != nullptr && ::TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) continue;
        const HWND screens[] = {app.mainDlg,  app.readmeDlg, app.progressDlg, app.resultDlg,
                                app.startDlg, app.unusedDlg, app.reserveDlg,  app.chargeModeDlg};
        bool consumed = false;
        for (HWND screen : screens) {
            if (screen != nullptr && ::IsDialogMessageW(screen, &msg)) {
                consumed = true;
                break;
            }
        }
        if (consumed) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

class ComScope {
public:
    ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

}  // namespace

void GetProgramDirectory(wchar_t (&directory)[MAX_PATH]) {
    wchar_t module[MAX_PATH]{};
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    wchar_t* slash = (length > 0 && length < MAX_PATH) ? ::wcsrchr(module, L'\\') : nullptr;
    if (slash == nullptr) {
        ::lstrcpynW(directory, kFallbackProgramDir, MAX_PATH - 1);
        ::lstrcatW(directory, L"\\");
        return;
    }
    slash[1] = L'\0';
    ::lstrcpynW(directory, module, MAX_PATH);
}

// Every engine holds its instance mutex from its start to its end. When the mutex is missing (not
// merely closed to this user), no refresh runs for anyone, and the user question on pipe 2 with its
// quarter second of open retries would only delay every start of the main window.
bool AnyEngineRuns() {
    unique_handle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, kRefreshMutexName));
    return mutex || ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool IsOtherUsersRefreshRunning() { return AnyEngineRuns() && QueryPipeUser(kPipeToRefName) == kPipeUserOther; }

ATOM RegisterFrameStyleClass(const MainApp& app, const wchar_t* className, WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = app.instance;
    wc.hIcon = ::LoadIconW(app.resources, MAKEINTRESOURCEW(IDI_PLMAIN));
    wc.hIconSm = ::LoadIconW(app.resources, MAKEINTRESOURCEW(IDI_SMALL));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className;
    return ::RegisterClassExW(&wc);
}

int RunMainProgram(HINSTANCE instance) {
    static MainApp app;  // reached by every window of the process through its pointer
    app.instance = instance;
    app.resources = SelectResourceModule(instance);
    LoadText(app, IDS_APP_TITLE, app.title, kTitleUnits);
    LoadText(app, IDS_WINDOW_CLASS, app.className, kTitleUnits);

    unique_handle mutex(::CreateMutexW(nullptr, FALSE, kMainMutexName));
    const DWORD mutexError = ::GetLastError();
    if (mutexError == ERROR_ALREADY_EXISTS || mutexError == ERROR_ACCESS_DENIED) {
        HandOverToRunningInstance(app);
        return 0;
    }
    if (IsOtherUsersRefreshRunning()) {
        ShowOtherUserMessage(app, nullptr);
        return 0;
    }

    if (RegisterFrameStyleClass(app, app.className, FrameWndProc) == 0) {
        PL_LOG(fn, L"Fail to RegisterClassEx(). dwRet: %08x.\n", ::GetLastError());
        return 0;
    }
    _wsetlocale(LC_ALL, L"");
    ComScope com;

    const CommandLineMap options = ProcessCommandLineMap();
    app.iconStart = HasOption(options, kOptionIcon);
    if (HasOption(options, kOptionSleepMain)) app.sleepAfterRefresh = true;

    HWND frame = ::CreateWindowExW(0, app.className, app.title, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0,
                                   CW_USEDEFAULT, 0, nullptr, nullptr, instance, &app);
    if (frame == nullptr) return 0;
    if (app.mainDlg != nullptr) FitWindowToDialog(frame, app.mainDlg, fn);
    // A frame that the result or progress window already replaced stays hidden.
    const bool replaced = app.progressWnd != nullptr || app.resultWnd != nullptr;
    if (!(app.iconStart && !app.frameShown) && !replaced) {
        ::ShowWindow(frame, SW_SHOWNORMAL);
        ::UpdateWindow(frame);
    }

    HACCEL accelerators = ::LoadAcceleratorsW(app.resources, MAKEINTRESOURCEW(IDA_PLMAIN));
    InitializeHelp();
    const int code = RunMessageLoop(app, accelerators);
    UninitializeHelp();
    return code;
}

}  // namespace pl
