/*
 * Owns one Windows handle or similar value and closes it on destruction, through a traits type
 * that supplies the empty value, the validity test and the close call. Ownership only moves, never
 * copies: a move takes the value with release and leaves the source empty. put resets first and
 * then hands out the slot, so an API that writes a new handle there never overwrites an open one.
 */
#pragma once
// One owner type per kind of Windows handle. Each knows its own empty value, so a handle from
// CreateFileW (INVALID_HANDLE_VALUE on failure) and one from CreateEventW (NULL) are never mixed up.
#include <windows.h>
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
    // The slot takes the new value before the old one is closed, so value_ never holds a handle
    // that has already been closed.
    void reset(T value = Traits::empty()) noexcept {
        T old = std::exchange(value_, value);
        if (Traits::is_valid(old)) Traits::close(old);
    }
    // For out-parameters: releases the current value and hands out its address.
    T* put() noexcept { reset(); return &value_; }

private:
    // A default-constructed or released owner holds the traits' empty value, which is_valid
    // rejects, so destroying it closes nothing.
    T value_ = Traits::empty();
};

struct handle_null_traits {
    static HANDLE empty() noexcept { return nullptr; }
    // Both handle traits reject null and INVALID_HANDLE_VALUE alike, so neither kind ever passes a
    // failure value to CloseHandle. They differ only in which of the two they store when empty.
    static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct handle_invalid_traits {
    static HANDLE empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct hkey_traits {
    static HKEY empty() noexcept { return nullptr; }
    static bool is_valid(HKEY h) noexcept { return h != nullptr; }
    static void close(HKEY h) noexcept { ::RegCloseKey(h); }
};
struct hmodule_traits {
    static HMODULE empty() noexcept { return nullptr; }
    static bool is_valid(HMODULE h) noexcept { return h != nullptr; }
    static void close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
struct local_mem_traits {
    static HLOCAL empty() noexcept { return nullptr; }
    static bool is_valid(HLOCAL h) noexcept { return h != nullptr; }
    static void close(HLOCAL h) noexcept { ::LocalFree(h); }
};

using unique_handle = unique_resource<HANDLE, handle_null_traits>;    // events, threads, mutexes
using unique_hfile = unique_resource<HANDLE, handle_invalid_traits>;  // files, pipes, devices
using unique_hkey = unique_resource<HKEY, hkey_traits>;
using unique_hmodule = unique_resource<HMODULE, hmodule_traits>;
using unique_hlocal = unique_resource<HLOCAL, local_mem_traits>;

}  // namespace pl
