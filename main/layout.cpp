// Fitting windows around their dialogs, centring dialogs, and string loading.
#include "common/log.h"
#include "main/app.h"

namespace pl {

// Sizes the window so that its client area equals the dialog's outer size. AdjustWindowRectEx adds
// the borders, caption and menu bar of the window's style, so a 400 × 300 dialog gives a window
// 400 × 300 plus that frame.
void FitWindowToDialog(HWND window, HWND dialog, const wchar_t* function) {
    RECT dialogRect{};
    if (!::GetWindowRect(dialog, &dialogRect))
        PL_LOG(function, L"Fail to GetWindowRect(). dwRet: %08x.\n", ::GetLastError());
    RECT frame{0, 0, dialogRect.right - dialogRect.left, dialogRect.bottom - dialogRect.top};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    ::AdjustWindowRectEx(&frame, style, ::GetMenu(window) != nullptr, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    PL_LOG(function, L"SetWindowPos(). hWnd: %08x. width: %d, height: %d \n",
           static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), width, height);
    if (!::SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        PL_LOG(function, L"Fail to SetWindowPos(). dwRet: %08x.\n", ::GetLastError());
    ::SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CenterOverParent(HWND dialog) {
    // The owner is used first, and the parent only when there is no owner.
    HWND parent = ::GetWindow(dialog, GW_OWNER);
    if (parent == nullptr) parent = ::GetParent(dialog);
    RECT parentRect{}, own{};
    if (parent == nullptr || !::GetWindowRect(parent, &parentRect) || !::GetWindowRect(dialog, &own)) return;
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // For example, a parent from x 100 to 700 and a 200-wide dialog give x = 100 + (600 − 200) / 2
    // = 300.
    int x = parentRect.left + ((parentRect.right - parentRect.left) - width) / 2;
    int y = parentRect.top + ((parentRect.bottom - parentRect.top) - height) / 2;
    // Kept off negative coordinates; the right and bottom edges are not clamped.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

HBITMAP LoadFaceBitmap(const MainApp& app, UINT id) {
    HBITMAP bitmap = static_cast<HBITMAP>(
        ::LoadImageW(app.resources, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    DIBSECTION dib{};
    // Only a 24-bit DIB section with reachable bits is recoloured; any other image is returned as
    // loaded.
    if (bitmap == nullptr || ::GetObjectW(bitmap, sizeof(dib), &dib) != sizeof(dib) || dib.dsBm.bmBitsPixel != 24 ||
        dib.dsBm.bmBits == nullptr)
        return bitmap;
    // The pictures are drawn on a face colour; they take the system's own, as the dialog does.
    auto* bits = static_cast<BYTE*>(dib.dsBm.bmBits);
    // The colour of the first pixel in memory is taken as the background to replace.
    const BYTE background[3] = {bits[0], bits[1], bits[2]};
    const COLORREF face = ::GetSysColor(COLOR_3DFACE);
    // DIB pixels are stored as blue, green, red, so the face colour is reordered to match.
    const BYTE wanted[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
    for (int y = 0; y < dib.dsBm.bmHeight; ++y) {
        // Rows are stepped by bmWidthBytes, which includes each row's padding.
        BYTE* row = bits + static_cast<size_t>(y) * dib.dsBm.bmWidthBytes;
        for (int x = 0; x < dib.dsBm.bmWidth; ++x) {
            BYTE* pixel = row + x * 3;
            if (pixel[0] == background[0] && pixel[1] == background[1] && pixel[2] == background[2])
                for (int c = 0; c < 3; ++c) pixel[c] = wanted[c];
        }
    }
    return bitmap;
}

const wchar_t* LoadText(const MainApp& app, UINT id, wchar_t* buffer, int units) {
    // With no room, the buffer is returned untouched.
    if (units <= 0) return buffer;
    buffer[0] = L'\0';
    // A missing string leaves an empty text; a longer one is cut to fit the buffer.
    if (::LoadStringW(app.resources, id, buffer, units) <= 0) buffer[0] = L'\0';
    return buffer;
}

}  // namespace pl
