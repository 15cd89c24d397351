// The yardstick of the monitor benchmark: the least a resident tray program can be, built the same
// way as plSched (static runtime, Unicode, -O2): one hidden window, one tray icon, a message loop.
#include <windows.h>
#include <shellapi.h>

namespace {

LRESULT CALLBACK TrayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof(nid);
        nid.hWnd = window;
        ::Shell_NotifyIconW(NIM_DELETE, &nid);
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TrayProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"emptyTray";
    ::RegisterClassW(&wc);
    HWND window = ::CreateWindowExW(0, L"emptyTray", L"emptyTray", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                                    0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = window;
    nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    nid.uCallbackMessage = WM_USER + 2;
    nid.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    lstrcpynW(nid.szTip, L"emptyTray", 64);
    ::Shell_NotifyIconW(NIM_ADD, &nid);
    MSG msg{};
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
