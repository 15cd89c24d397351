// A tiny dialog program for the UI driver's own tests: a text that reports what happened, a button,
// a check box, a hidden and a disabled control, a modal question, and a tray icon with a popup menu.
#include <windows.h>
#include <shellapi.h>

#include "sample_dialog.h"

namespace {

// Every event is reported by replacing the text of IDC_SAMPLE_TEXT, which the tests poll.
void Report(HWND dialog, const wchar_t* text) { SetDlgItemTextW(dialog, IDC_SAMPLE_TEXT, text); }

void AddTrayIcon(HWND dialog) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = dialog;
    // The window handle and icon id 0 identify the icon, and DeleteTrayIcon must use the same pair
    // to remove it.
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    // NIF_MESSAGE makes the shell send tray events to the dialog as WM_SAMPLE_TRAY. The tests also
    // post this message themselves.
    data.uCallbackMessage = WM_SAMPLE_TRAY;
    data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpynW(data.szTip, L"uiSample", ARRAYSIZE(data.szTip));
    Report(dialog, Shell_NotifyIconW(NIM_ADD, &data) ? L"tray added" : L"tray failed");
}

void DeleteTrayIcon(HWND dialog) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = dialog;
    data.uID = 0;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void ShowTrayMenu(HWND dialog) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, IDM_SAMPLE_FIRST, L"一つ目");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_SAMPLE_SECOND, L"二つ目");
    POINT at{};
    GetCursorPos(&at);
    // The dialog must be in the foreground before TrackPopupMenu, or the menu may not close when
    // the user clicks elsewhere.
    SetForegroundWindow(dialog);
    // Runs a modal menu loop until an item is picked or the menu is dismissed. Without
    // TPM_RETURNCMD, a picked item arrives as WM_COMMAND with its IDM_ id.
    TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, at.x, at.y, 0, dialog, nullptr);
    DestroyMenu(menu);
}

void OnTray(HWND dialog, LPARAM lparam) {
    // The event is in the low word of lparam. Other events are ignored.
    switch (LOWORD(lparam)) {
    case WM_RBUTTONUP: ShowTrayMenu(dialog); break;
    case NIN_BALLOONTIMEOUT: Report(dialog, L"balloon timeout"); break;
    case NIN_BALLOONUSERCLICK: Report(dialog, L"balloon click"); break;
    default: break;
    }
}

void OnCommand(HWND dialog, int id) {
    switch (id) {
    case IDC_SAMPLE_PRESS: Report(dialog, L"押された"); break;
    case IDC_SAMPLE_ASK: {
        int answer = MessageBoxW(dialog, L"続けますか？", L"uiSample 質問", MB_YESNO | MB_ICONQUESTION);
        Report(dialog, answer == IDYES ? L"はい" : L"いいえ");
        break;
    }
    case IDC_SAMPLE_TRAY: AddTrayIcon(dialog); break;
    case IDM_SAMPLE_FIRST: Report(dialog, L"menu 1"); break;
    case IDM_SAMPLE_SECOND: Report(dialog, L"menu 2"); break;
    // A dialog made by CreateDialogParamW is closed with DestroyWindow, which leads to the
    // WM_DESTROY case below.
    case IDCANCEL: DestroyWindow(dialog); break;
    default: break;
    }
}

INT_PTR CALLBACK SampleProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND: OnCommand(dialog, LOWORD(wparam)); return TRUE;
    case WM_SAMPLE_TRAY: OnTray(dialog, lparam); return TRUE;
    case WM_DESTROY:
        DeleteTrayIcon(dialog);
        // The icon is removed before the loop in wWinMain ends. PostQuitMessage is what ends that
        // loop.
        PostQuitMessage(0);
        return TRUE;
    // FALSE hands every other message to the default dialog handling.
    default: return FALSE;
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The dialog is modeless, so it needs the message loop below.
    HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_SAMPLE), nullptr, SampleProc, 0);
    if (dialog == nullptr) return 1;
    ShowWindow(dialog, SW_SHOW);
    MSG msg;
    // Stops on WM_QUIT (0) and on error (-1).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW gives the dialog keyboard navigation such as Tab and Esc.
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
