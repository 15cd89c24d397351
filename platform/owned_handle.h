#pragma once
// The seam's own handle owner (platform/ sits below common/, so it cannot use common's owners).
// Either empty value, NULL or INVALID_HANDLE_VALUE, counts as empty.
#include <windows.h>

#include <utility>

namespace pl::platform {

class OwnedHandle {
public:
    OwnedHandle() noexcept = default;
    explicit OwnedHandle(HANDLE h) noexcept : h_(h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~OwnedHandle() { reset(); }
    [[nodiscard]] HANDLE get() const noexcept { return h_; }
    [[nodiscard]] bool valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const noexcept { return valid(); }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) noexcept {
        HANDLE old = std::exchange(h_, h);
        if (old != nullptr && old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace pl::platform
