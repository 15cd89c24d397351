#pragma once
// Plain registry calls for setting up and inspecting values behind the store's back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace rawreg {

inline constexpr wchar_t kProduct[] = L"SOFTWARE\\Pellor\\PellorBatt";
inline constexpr wchar_t kRefresh[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
inline constexpr wchar_t kJudge[] = L"SOFTWARE\\Pellor\\PellorBatt\\Judge";

inline void ClearProduct() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const LSTATUS rc = RegDeleteTreeW(root, kProduct);
        ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    }
}

inline void Put(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr));
    const LSTATUS rc = RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(h);
    ASSERT_EQ(ERROR_SUCCESS, rc);
}

inline void PutDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    Put(root, key, name, REG_DWORD, &value, sizeof(value));
}

// Characters exactly as given: no terminator unless the text holds one. The registry adds one
// to a string whose buffer has a null just past the counted length, so the buffer has none there.
inline void PutText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text,
                    DWORD type = REG_SZ) {
    const std::wstring guarded = text + L'#';
    Put(root, key, name, type, guarded.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

struct Value {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // The characters, without the terminator the registry may have added.
    std::wstring text() const {
        std::wstring t(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        if (!t.empty() && t.back() == L'\0') t.pop_back();
        return t;
    }
    DWORD dword() const {
        DWORD v = 0;
        if (data.size() == sizeof(v)) memcpy(&v, data.data(), sizeof(v));
        return v;
    }
};

inline Value Get(HKEY root, const std::wstring& key, const wchar_t* name) {
    Value v;
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return v;
    DWORD bytes = 0;
    if (RegQueryValueExW(h, name, nullptr, &v.type, nullptr, &bytes) == ERROR_SUCCESS) {
        v.data.resize(bytes);
        v.present = RegQueryValueExW(h, name, nullptr, &v.type, v.data.data(), &bytes) == ERROR_SUCCESS;
        v.data.resize(bytes);
    }
    RegCloseKey(h);
    return v;
}

inline bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

}  // namespace rawreg
