#pragma once
// Text conversion: multi-byte text from the firmware (model names, chemistry codes) to UTF-16.
#include <windows.h>
#include <string>

namespace pl {

class CStrConversion {
public:
    // Keeps a copy of `lpstr`; a null pointer leaves it empty (and is logged).
    explicit CStrConversion(const wchar_t* lpstr);

    [[nodiscard]] const wchar_t* GetString() const noexcept { return text_.c_str(); }

    // Converts ANSI-code-page text to a new wide string in *lpstrDst, which the caller frees with
    // delete[]. S_OK, E_POINTER for a null argument, E_FAIL when the conversion or allocation
    // fails (then *lpstrDst is null).
    [[nodiscard]] static HRESULT SjisToUnicode(const char* lpstrSrc, wchar_t** lpstrDst);

private:
    std::wstring text_;
};

}  // namespace pl
