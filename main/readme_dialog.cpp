// The read-me dialog: what a refresh does, with the flow picture scaled to the screen's DPI.
#include "common/log.h"
#include "common/settings.h"
#include "main/app.h"
#include "resources/main/resource.h"

namespace pl {
namespace {

// Tag that GetScaling and StretchImg pass to PL_LOG, so failures from either are logged under one
// name.
constexpr wchar_t kStretchFn[] = L"StretchImg";

// Reads the MainApp pointer that OnInitDialog stores in DWLP_USER; it is null for messages that
// arrive before WM_INITDIALOG.
[[nodiscard]] MainApp* AppOf(HWND dialog) { return reinterpret_cast<MainApp*>(::GetWindowLongPtrW(dialog, DWLP_USER)); }

// Factors applied to sizes laid out for 96 DPI; 1.0 on an axis leaves that axis unscaled.
struct Scale {
    double x = 1.0;
    double y = 1.0;
};

// Logical pixels per inch against 96; 1 when the screen does not say.
Scale GetScaling(HDC dc) {
    Scale scale;
    const int dpiX = ::GetDeviceCaps(dc, LOGPIXELSX);
    const int dpiY = ::GetDeviceCaps(dc, LOGPIXELSY);
    // Example: 144 logical pixels per inch gives 144 / 96 = 1.5; 96 gives 1.0.
    if (dpiX > 0) scale.x = dpiX / 96.0;
    if (dpiY > 0) scale.y = dpiY / 96.0;
    // When only one axis fails, that axis keeps 1.0 and the other still scales; one log line
    // covers both.
    if (dpiX <= 0 || dpiY <= 0) PL_LOG(kStretchFn, L"Fail to GetScaling(). ErrorCode: %08x.", ::GetLastError());
    return scale;
}

// Draws bitmap 196 into the flow frame: offset 10 x 20 and size 330 x 220, both scaled.
void StretchImg(HWND dialog, HDC dc, const MainApp& app) {
    // Width and height 0 load the bitmap at its own size; it is loaded on every paint and deleted
    // before returning.
    HBITMAP bitmap = static_cast<HBITMAP>(
        ::LoadImageW(app.resources, MAKEINTRESOURCEW(IDB_FLOW), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (bitmap == nullptr) {
        PL_LOG(kStretchFn, L"Fail to LoadImage(). ErrorCode: %08x.", ::GetLastError());
        return;
    }
    // Memory DC that holds the bitmap as the StretchBlt source; it must match the paint DC.
    HDC memory = ::CreateCompatibleDC(dc);
    if (memory == nullptr) {
        PL_LOG(kStretchFn, L"Fail to CreateCompatibleDC(). ErrorCode: %08x.", ::GetLastError());
        ::DeleteObject(bitmap);
        return;
    }
    // The object displaced here is kept so it can be selected back before DeleteDC and
    // DeleteObject run.
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    BITMAP info{};
    // The chain stops at the first failing step, but the cleanup after it runs on every path that
    // got a memory DC.
    if (previous == nullptr) {
        PL_LOG(kStretchFn, L"Fail to SelectObject(). ErrorCode: %08x.", ::GetLastError());
    } else if (::GetObjectW(bitmap, sizeof(info), &info) == 0) {
        PL_LOG(kStretchFn, L"Fail to GetObject(). ErrorCode: %08x.", ::GetLastError());
    } else if (::SetStretchBltMode(dc, HALFTONE) == 0) {
        PL_LOG(kStretchFn, L"Fail to SetStretchBltMode(). ErrorCode: %08x.", ::GetLastError());
    } else {
        ::SetBrushOrgEx(dc, 0, 0, nullptr);
        const Scale scale = GetScaling(dc);
        // The frame control's client origin is mapped into dialog client coordinates, because the
        // paint DC belongs to the dialog and not to the frame.
        POINT origin{0, 0};
        HWND frame = ::GetDlgItem(dialog, IDC_FLOW_FRAME);
        ::ClientToScreen(frame, &origin);
        ::ScreenToClient(dialog, &origin);
        // At a scale of 1.5 the offset becomes 15 x 30; the casts truncate toward zero.
        const int x = origin.x + static_cast<int>(10 * scale.x);
        const int y = origin.y + static_cast<int>(20 * scale.y);
        // At a scale of 1.5 a 330 x 220 bitmap is stretched to 495 x 330, while the source
        // rectangle stays the bitmap's full size.
        const int width = static_cast<int>(info.bmWidth * scale.x);
        const int height = static_cast<int>(info.bmHeight * scale.y);
        if (!::StretchBlt(dc, x, y, width, height, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY))
            PL_LOG(kStretchFn, L"Fail to StretchBlt(). ErrorCode: %08x.", ::GetLastError());
    }
    // The old object is restored only when the earlier select succeeded, since previous is null
    // otherwise.
    if (previous != nullptr) ::SelectObject(memory, previous);
    ::DeleteDC(memory);
    ::DeleteObject(bitmap);
}

// Re-enables the main frame and destroys this modeless dialog; WM_DESTROY then clears
// app.readmeDlg.
void Close(HWND dialog, MainApp& app) {
    ::EnableWindow(app.frame, TRUE);
    ::DestroyWindow(dialog);
}

// The pointer is stored first so that every later message can find the app through AppOf.
BOOL OnInitDialog(HWND dialog, MainApp* app) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(app));
    // A non-null readmeDlg makes CreateReadMeDialog refuse to open a second copy.
    app->readmeDlg = dialog;
    ::SetWindowTextW(dialog, app->title);
    CenterOverParent(dialog);
    ::CheckDlgButton(dialog, IDC_CHECK_README, GetRegReadMeCheck() == 1 ? BST_CHECKED : BST_UNCHECKED);
    // TRUE lets the dialog manager give focus to the first tab-stop control.
    return TRUE;
}

void OnNext(HWND dialog, MainApp& app) {
    // Stores 1 for checked and 0 otherwise, the same values OnInitDialog reads back.
    const DWORD check = ::IsDlgButtonChecked(dialog, IDC_CHECK_README) == BST_CHECKED ? 1 : 0;
    // A failed save only writes a warning to the log; the dialog still closes.
    if (FAILED(SetRegReadMeCheck(check)))
        WriteErrorLog(IDS_ERR_README_WRITE, IDS_APP_TITLE, MB_ICONWARNING, static_cast<DWORD>(E_FAIL), app.resources);
    Close(dialog, app);
}

INT_PTR CALLBACK ReadMeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Handled before the lookup, because the pointer is only stored during this message.
    if (message == WM_INITDIALOG) return OnInitDialog(dialog, reinterpret_cast<MainApp*>(lParam));
    MainApp* app = AppOf(dialog);
    // Messages sent before WM_INITDIALOG get FALSE, so default dialog handling applies.
    if (app == nullptr) return FALSE;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint validates the update region; the picture is redrawn on every WM_PAINT.
        HDC dc = ::BeginPaint(dialog, &paint);
        StretchImg(dialog, dc, *app);
        ::EndPaint(dialog, &paint);
        return TRUE;
    }
    case WM_COMMAND:
        // OK saves the checkbox before closing, while Cancel closes without saving.
        if (LOWORD(wParam) == IDOK) OnNext(dialog, *app);
        if (LOWORD(wParam) == IDCANCEL) Close(dialog, *app);
        return TRUE;
    case WM_CLOSE: Close(dialog, *app); return TRUE;
    case WM_DESTROY:
        // The field is cleared only if it still refers to this dialog.
        if (app->readmeDlg == dialog) app->readmeDlg = nullptr;
        return TRUE;
    default: return FALSE;
    }
}

// Modal About box; EndDialog ends the DialogBoxParamW loop and returns the pressed button's id.
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        ::SetWindowTextW(dialog, reinterpret_cast<const MainApp*>(lParam)->title);
        CenterOverParent(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

HWND CreateReadMeDialog(MainApp& app) {
    // While a read-me dialog is open this returns null and opens nothing; CreateDialogParamW also
    // returns null when it fails.
    if (app.readmeDlg != nullptr) return nullptr;
    return ::CreateDialogParamW(app.resources, MAKEINTRESOURCEW(IDD_DIALOG_README), app.frame, ReadMeDlgProc,
                                reinterpret_cast<LPARAM>(&app));
}

// Blocks until the About box is closed.
void ShowAboutBox(MainApp& app) {
    ::DialogBoxParamW(app.resources, MAKEINTRESOURCEW(IDD_ABOUTBOX), app.frame, AboutDlgProc,
                      reinterpret_cast<LPARAM>(&app));
}

}  // namespace pl
