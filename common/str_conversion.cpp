/*
 * Holds a wide-string copy for GetString and converts ANSI-code-page text to a newly allocated
 * wide string. The conversion calls MultiByteToWideChar twice: once to size the buffer, once to
 * fill it.
 */
#include "common/str_conversion.h"

#include <new>

#include "common/log.h"

namespace pl {

CStrConversion::CStrConversion(const wchar_t* lpstr) {
    if (lpstr == nullptr) {
        PL_LOG_NULL(L"CStrConversion::CStrConversion", L"lpstr");
        return;
    }
    text_ = lpstr;
}

HRESULT CStrConversion::SjisToUnicode(const char* lpstrSrc, wchar_t** lpstrDst) {
    static constexpr wchar_t kFn[] = L"CStrConversion::SjisToUnicode";
    if (lpstrSrc == nullptr) {
        PL_LOG_NULL(kFn, L"lpstrSrc");
        return E_POINTER;
    }
    if (lpstrDst == nullptr) {
        PL_LOG_NULL(kFn, L"lpstrDst");
        return E_POINTER;
    }
    *lpstrDst = nullptr;
    // Passing -1 as the length makes the count include the terminating null, so a buffer of
    // `units` elements holds the whole string with its terminator.
    const int units = ::MultiByteToWideChar(CP_ACP, 0, lpstrSrc, -1, nullptr, 0);
    if (units <= 0) return E_FAIL;
    wchar_t* buffer = new (std::nothrow) wchar_t[units];
    if (buffer == nullptr) return E_FAIL;
    if (::MultiByteToWideChar(CP_ACP, 0, lpstrSrc, -1, buffer, units) == 0) {
        delete[] buffer;
        return E_FAIL;
    }
    *lpstrDst = buffer;
    return S_OK;
}

}  // namespace pl
