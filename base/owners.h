#pragma once
// One owner type per kind of Windows handle, declared once here and used by every layer. Each
// kind knows its own empty value, so a handle from CreateFileW (INVALID_HANDLE_VALUE on failure)
// and one from CreateEventW (NULL) are never mixed up. The handles the seam hands out (battery and
// LCD devices, device-information sets, power notifications) go back to the seam: their owners are
// in platform/seam_owners.h, since this header sits below the seam.
#include <windows.h>
#include <wincrypt.h>
#include <wtsapi32.h>
#include <lmcons.h>
#include <lmapibuf.h>
#include <unknwn.h>
#include <objbase.h>
#include <shtypes.h>

#include <utility>

namespace pl {

template <typename T, typename Traits>
class unique_resource {
public:
    unique_resource() noexcept = default;
    explicit unique_resource(T value) noexcept : value_(value) {}
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;
    unique_resource(unique_resource&& other) noexcept : value_(other.release()) {}
    unique_resource& operator=(unique_resource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~unique_resource() { reset(); }

    [[nodiscard]] T get() const noexcept { return value_; }
    [[nodiscard]] bool valid() const noexcept { return Traits::is_valid(value_); }
    explicit operator bool() const noexcept { return valid(); }
    [[nodiscard]] T release() noexcept { return std::exchange(value_, Traits::empty()); }
    void reset(T value = Traits::empty()) noexcept {
        T old = std::exchange(value_, value);
        if (Traits::is_valid(old)) Traits::close(old);
    }
    // For out-parameters: releases the current value and hands out its address.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_ = Traits::empty();
};

// Traits of an owner whose empty value is `Empty` and that is closed by `Close`.
template <typename T, auto Close, T Empty = T{}>
struct owner_traits {
    static T empty() noexcept { return Empty; }
    static bool is_valid(T h) noexcept { return h != Empty; }
    static void close(T h) noexcept { Close(h); }
};

// Handles that are NULL on failure but may also come back as INVALID_HANDLE_VALUE from older calls.
struct handle_null_traits {
    static HANDLE empty() noexcept { return nullptr; }
    static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct handle_invalid_traits {
    static HANDLE empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};

namespace owners_detail {
inline void FreeLocal(HLOCAL p) noexcept { ::LocalFree(p); }
inline void FreeNetApi(LPVOID p) noexcept { ::NetApiBufferFree(p); }
inline void FreeWts(LPWSTR p) noexcept { ::WTSFreeMemory(p); }
inline void ReleaseContext(HCRYPTPROV h) noexcept { ::CryptReleaseContext(h, 0); }
inline void DestroyHash(HCRYPTHASH h) noexcept { ::CryptDestroyHash(h); }
inline void DestroyKey(HCRYPTKEY h) noexcept { ::CryptDestroyKey(h); }
inline void CloseKey(HKEY h) noexcept { ::RegCloseKey(h); }
inline void UnloadModule(HMODULE h) noexcept { ::FreeLibrary(h); }
template <typename T>
void FreeLocalOf(T* p) noexcept {
    ::LocalFree(p);
}
inline void FreeSid(PSID p) noexcept { ::FreeSid(p); }
inline void FreeTaskMem(PIDLIST_ABSOLUTE p) noexcept { ::CoTaskMemFree(p); }
}  // namespace owners_detail

using unique_handle = unique_resource<HANDLE, handle_null_traits>;    // events, mutexes, tokens
using unique_event = unique_handle;                                   // CreateEventW
using unique_process = unique_handle;                                 // OpenProcess, CreateProcessW
using unique_thread = unique_handle;                                  // CreateThread
using unique_hfile = unique_resource<HANDLE, handle_invalid_traits>;  // files, pipes
using unique_hkey = unique_resource<HKEY, owner_traits<HKEY, owners_detail::CloseKey>>;
using unique_hmodule = unique_resource<HMODULE, owner_traits<HMODULE, owners_detail::UnloadModule>>;
using unique_hlocal = unique_resource<HLOCAL, owner_traits<HLOCAL, owners_detail::FreeLocal>>;
// LocalFree memory of a given type (a GUID* from PowerGetActiveScheme, a descriptor…).
template <typename T>
using unique_local = unique_resource<T*, owner_traits<T*, owners_detail::FreeLocalOf<T>>>;
using unique_netapi_buffer = unique_resource<LPVOID, owner_traits<LPVOID, owners_detail::FreeNetApi>>;
using unique_wts_text = unique_resource<LPWSTR, owner_traits<LPWSTR, owners_detail::FreeWts>>;
using unique_sid = unique_resource<PSID, owner_traits<PSID, owners_detail::FreeSid>>;  // AllocateAndInitializeSid
using unique_pidl = unique_resource<PIDLIST_ABSOLUTE, owner_traits<PIDLIST_ABSOLUTE, owners_detail::FreeTaskMem>>;
using unique_hcryptprov = unique_resource<HCRYPTPROV, owner_traits<HCRYPTPROV, owners_detail::ReleaseContext>>;
using unique_hcrypthash = unique_resource<HCRYPTHASH, owner_traits<HCRYPTHASH, owners_detail::DestroyHash>>;
using unique_hcryptkey = unique_resource<HCRYPTKEY, owner_traits<HCRYPTKEY, owners_detail::DestroyKey>>;

// A COM interface pointer, released once.
template <typename T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    com_ptr& operator=(com_ptr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~com_ptr() { reset(); }
    [[nodiscard]] T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }
    // For out-parameters: releases the current pointer and hands out its address.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    template <typename U>
    HRESULT As(REFIID iid, com_ptr<U>* other) const noexcept {
        return p_->QueryInterface(iid, other->put_void());
    }

private:
    T* p_ = nullptr;
};

}  // namespace pl
