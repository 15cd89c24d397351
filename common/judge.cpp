// The warranty and life thresholds are kept enciphered so that a registry editor shows nothing
// worth changing. The key is derived from a fixed pass phrase; RC4 is its own inverse, so the
// encrypt operation deciphers.
#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "common/settings.h"
#include "base/owners.h"

namespace pl {
namespace {

constexpr wchar_t kJudgePassPhrase[] = L"Quiet Amber Lantern";
constexpr DWORD kJudgeKeyFlags = 128u << 16;  // key length in bits, in the upper word

HRESULT LastError() { return HRESULT_FROM_WIN32(GetLastError()); }

HRESULT AcquireContext(unique_hcryptprov& prov) {
    if (CryptAcquireContextW(prov.put(), nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0)) return S_OK;
    if (CryptAcquireContextW(prov.put(), nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET)) return S_OK;
    const HRESULT hr = LastError();
    prov.reset();
    return hr;
}

HRESULT DeriveJudgeKey(HCRYPTPROV prov, unique_hcryptkey& key) {
    unique_hcrypthash hash;
    if (!CryptCreateHash(prov, CALG_SHA1, 0, 0, hash.put())) return LastError();
    // The UTF-16LE characters without the terminator.
    if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(kJudgePassPhrase),
                       sizeof(kJudgePassPhrase) - sizeof(wchar_t), 0)) {
        return LastError();
    }
    if (!CryptDeriveKey(prov, CALG_RC4, hash.get(), kJudgeKeyFlags, key.put())) return LastError();
    return S_OK;
}

// Deciphers `data` in place; its size becomes the deciphered length.
HRESULT DecipherJudgeData(std::vector<BYTE>& data) {
    unique_hcryptprov prov;
    HRESULT hr = AcquireContext(prov);
    if (FAILED(hr)) return hr;
    unique_hcryptkey key;
    hr = DeriveJudgeKey(prov.get(), key);
    if (FAILED(hr)) return hr;

    std::vector<BYTE> buffer(data);
    DWORD length = static_cast<DWORD>(data.size());
    if (!CryptEncrypt(key.get(), 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) {
        const HRESULT first = LastError();
        // Once more with the room the provider asked for; a refusal leaves the key untouched.
        if (length <= buffer.size()) return first;
        buffer = data;
        buffer.resize(length);
        length = static_cast<DWORD>(data.size());
        if (!CryptEncrypt(key.get(), 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) {
            return LastError();
        }
    }
    buffer.resize(length);
    data.swap(buffer);
    return S_OK;
}

}  // namespace

DWORD ReadJudgeValue(const wchar_t* name, DWORD defaultValue) {
    if (name == nullptr) return defaultValue;
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJudgeKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return defaultValue;
    std::vector<BYTE> data(kJudgeValueMaxBytes);
    DWORD type = REG_NONE;
    DWORD bytes = kJudgeValueMaxBytes;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS || type != REG_BINARY) {
        return defaultValue;
    }
    data.resize(bytes);
    if (FAILED(DecipherJudgeData(data)) || data.size() != sizeof(DWORD)) return defaultValue;
    return static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
           static_cast<DWORD>(data[3]) << 24;
}

}  // namespace pl
