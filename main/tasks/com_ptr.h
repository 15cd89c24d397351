#pragma once
// Owners for the strings and the COM apartment of the scheduler interfaces (COM pointers: base/owners.h).
#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <utility>

#include "base/owners.h"

namespace pl::tasks {

using pl::com_ptr;

// A BSTR, optionally holding a secret that is overwritten before the string is freed.
class unique_bstr {
public:
    unique_bstr() noexcept = default;
    explicit unique_bstr(const wchar_t* text, bool secret = false)
        : s_(SysAllocString(text != nullptr ? text : L"")), secret_(secret) {}
    unique_bstr(const unique_bstr&) = delete;
    unique_bstr& operator=(const unique_bstr&) = delete;
    ~unique_bstr() { reset(); }
    [[nodiscard]] BSTR get() const noexcept { return s_; }
    [[nodiscard]] const wchar_t* c_str() const noexcept { return s_ != nullptr ? s_ : L""; }
    void reset() noexcept {
        if (s_ == nullptr) return;
        if (secret_) SecureZeroMemory(s_, SysStringByteLen(s_));
        SysFreeString(std::exchange(s_, nullptr));
    }
    BSTR* put() noexcept {
        reset();
        return &s_;
    }

private:
    BSTR s_ = nullptr;
    bool secret_ = false;
};

// A VARIANT that holds a string (VT_BSTR) or nothing (VT_EMPTY), as the scheduler's calls take them.
class string_variant {
public:
    string_variant() noexcept { VariantInit(&v_); }
    explicit string_variant(const wchar_t* text, bool secret = false) : text_(text, secret) {
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = text_.get();
    }
    string_variant(const string_variant&) = delete;
    string_variant& operator=(const string_variant&) = delete;
    [[nodiscard]] const VARIANT& get() const noexcept { return v_; }

private:
    unique_bstr text_;  // owns what v_ points to, so the VARIANT is never cleared itself
    VARIANT v_;
};

// CoInitializeEx for the length of one operation, undone only when it was done here.
class com_scope {
public:
    com_scope() noexcept : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    com_scope(const com_scope&) = delete;
    com_scope& operator=(const com_scope&) = delete;
    ~com_scope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

}  // namespace pl::tasks
