#pragma once
// The program's messages to the user: task dialogs on Vista and later (bound at run time through
// CComCtrl32Wrapper), the classic message box on Windows XP; and the sleep countdown.
#include <windows.h>
#include <commctrl.h>

#include "base/owners.h"

namespace pl {

struct MainApp;

// Message types: buttons in the low four bits, the icon in bits 4-7.
inline constexpr UINT kMessageWarning = 0x30;   // warning, OK
inline constexpr UINT kMessageQuestion = 0x24;  // question (icon 155), Yes and No

class CComCtrl32Wrapper {
public:
    using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

    CComCtrl32Wrapper();  // loads comctl32.dll and binds TaskDialogIndirect; failures are logged
    ~CComCtrl32Wrapper();
    CComCtrl32Wrapper(const CComCtrl32Wrapper&) = delete;
    CComCtrl32Wrapper& operator=(const CComCtrl32Wrapper&) = delete;

    // 0, the LoadLibraryW error, or 120 when the function is missing.
    [[nodiscard]] DWORD Initialize();
    [[nodiscard]] DWORD Uninitialize();
    [[nodiscard]] TaskDialogIndirectFn TaskDialogIndirect() const noexcept { return pTaskDialogIndirect_; }

private:
    unique_hmodule module_;
    TaskDialogIndirectFn pTaskDialogIndirect_ = nullptr;
};

// The pressed button (IDYES 6, IDNO 7, IDOK 1, IDCANCEL 2; the custom button is 0); 0 without caption.
int TaskDlgMessageBox(HWND owner, HINSTANCE instance, const wchar_t* text, const wchar_t* caption, UINT type,
                      const wchar_t* customButton = nullptr);
// String `stringId` of the resource module under the application title.
int ShowMessage(const MainApp& app, HWND owner, UINT stringId, UINT type);
// Message 153 with the single button "終了".
int ShowOtherUserMessage(const MainApp& app, HWND owner);
// Counts PCSleep seconds down over `owner`, then sleeps the machine unless stopped.
int SleepTaskDlg(const MainApp& app, HWND owner);

}  // namespace pl
