#pragma once
// CPowrProfWrapper: the power-plan functions of PowrProf through the seam, which binds them at run
// time because older systems (and Wine) lack several of them; in the simulated machine they lead
// to plSim.
#include <windows.h>
// powrprof.h has no include guard: take it from the seam header, as every other file does.
#include "platform/platform.h"

namespace pl {

// What a call returns while the wrapper is not bound.
inline constexpr DWORD kPowrProfNotBound = ERROR_FUNCTION_NOT_CALLED;  // 1626

class CPowrProfWrapper {
public:
    // Binds only on the power-plan path (not IsWindowsXP); a failure is logged and leaves the
    // wrapper unbound.
    CPowrProfWrapper();
    ~CPowrProfWrapper();
    CPowrProfWrapper(const CPowrProfWrapper&) = delete;
    CPowrProfWrapper& operator=(const CPowrProfWrapper&) = delete;

    // 0, or 120 (ERROR_CALL_NOT_IMPLEMENTED) when the system lacks one of the functions.
    [[nodiscard]] DWORD Initialize();
    [[nodiscard]] DWORD Uninitialize();
    [[nodiscard]] bool IsBound() const noexcept { return bound_; }

    // Same arguments and results as PowrProf; 1626 when unbound.
    [[nodiscard]] DWORD PowerImportPowerScheme(HKEY root, LPCWSTR file, GUID** destination) const;
    [[nodiscard]] DWORD PowerEnumerate(HKEY root, const GUID* scheme, const GUID* subgroup, POWER_DATA_ACCESSOR access,
                                       ULONG index, UCHAR* buffer, DWORD* size) const;
    [[nodiscard]] DWORD PowerWriteDescription(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              UCHAR* buffer, DWORD size) const;
    [[nodiscard]] DWORD PowerDeleteScheme(HKEY root, const GUID* scheme) const;
    [[nodiscard]] DWORD PowerDuplicateScheme(HKEY root, const GUID* source, GUID** destination) const;
    [[nodiscard]] DWORD PowerGetActiveScheme(HKEY root, GUID** active) const;
    [[nodiscard]] DWORD PowerSetActiveScheme(HKEY root, const GUID* scheme) const;
    [[nodiscard]] DWORD PowerReadFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              UCHAR* buffer, DWORD* size) const;
    [[nodiscard]] DWORD PowerWriteFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                               UCHAR* buffer, DWORD size) const;
    [[nodiscard]] DWORD PowerReadACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              LPDWORD value) const;
    [[nodiscard]] DWORD PowerReadDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              LPDWORD value) const;
    [[nodiscard]] DWORD PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                               DWORD value) const;
    [[nodiscard]] DWORD PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                               DWORD value) const;

private:
    bool bound_ = false;
};

}  // namespace pl
