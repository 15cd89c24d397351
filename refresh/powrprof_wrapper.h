#pragma once
// CPowrProfWrapper: the power-plan functions of PowrProf, bound at run time because older systems
// (and Wine) lack several of them. In the simulated machine the same pointers lead to the seam.
#include <windows.h>
// powrprof.h has no include guard: take it from the seam header, as every other file does.
#include "platform/platform.h"

#include "common/unique_handle.h"

namespace pl {

// What a call through an unbound pointer returns.
inline constexpr DWORD kPowrProfNotBound = ERROR_FUNCTION_NOT_CALLED;  // 1626

class CPowrProfWrapper {
public:
    // Binds only on the power-plan path (not IsWindowsXP); a failure is logged and leaves every
    // pointer unbound.
    CPowrProfWrapper();
    ~CPowrProfWrapper();
    CPowrProfWrapper(const CPowrProfWrapper&) = delete;
    CPowrProfWrapper& operator=(const CPowrProfWrapper&) = delete;

    // 0, the error of CombineSystemPath / LoadLibraryW, or 120 when a function is missing.
    [[nodiscard]] DWORD Initialize();
    [[nodiscard]] DWORD Uninitialize();
    [[nodiscard]] bool IsBound() const noexcept { return pPowerSetActiveScheme_ != nullptr; }

    // Same arguments and results as PowrProf; 1626 when unbound.
    DWORD PowerImportPowerScheme(HKEY root, LPCWSTR file, GUID** destination) const;
    DWORD PowerEnumerate(HKEY root, const GUID* scheme, const GUID* subgroup,
                         POWER_DATA_ACCESSOR access, ULONG index, UCHAR* buffer, DWORD* size) const;
    DWORD PowerWriteDescription(HKEY root, const GUID* scheme, const GUID* subgroup,
                                const GUID* setting, UCHAR* buffer, DWORD size) const;
    DWORD PowerDeleteScheme(HKEY root, const GUID* scheme) const;
    DWORD PowerDuplicateScheme(HKEY root, const GUID* source, GUID** destination) const;
    DWORD PowerGetActiveScheme(HKEY root, GUID** active) const;
    DWORD PowerSetActiveScheme(HKEY root, const GUID* scheme) const;
    DWORD PowerReadFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup,
                                const GUID* setting, UCHAR* buffer, DWORD* size) const;
    DWORD PowerWriteFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup,
                                 const GUID* setting, UCHAR* buffer, DWORD size) const;
    DWORD PowerReadACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                const GUID* setting, LPDWORD value) const;
    DWORD PowerReadDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                const GUID* setting, LPDWORD value) const;
    DWORD PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                 const GUID* setting, DWORD value) const;
    DWORD PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                 const GUID* setting, DWORD value) const;

private:
    void Unbind() noexcept;

    unique_hmodule module_;
    DWORD(WINAPI* pPowerImportPowerScheme_)(HKEY, LPCWSTR, GUID**) = nullptr;
    DWORD(WINAPI* pPowerEnumerate_)(HKEY, const GUID*, const GUID*, POWER_DATA_ACCESSOR, ULONG,
                                    UCHAR*, DWORD*) = nullptr;
    DWORD(WINAPI* pPowerWriteDescription_)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*,
                                           DWORD) = nullptr;
    DWORD(WINAPI* pPowerDeleteScheme_)(HKEY, const GUID*) = nullptr;
    DWORD(WINAPI* pPowerDuplicateScheme_)(HKEY, const GUID*, GUID**) = nullptr;
    DWORD(WINAPI* pPowerGetActiveScheme_)(HKEY, GUID**) = nullptr;
    DWORD(WINAPI* pPowerSetActiveScheme_)(HKEY, const GUID*) = nullptr;
    DWORD(WINAPI* pPowerReadFriendlyName_)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*,
                                           DWORD*) = nullptr;
    DWORD(WINAPI* pPowerWriteFriendlyName_)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*,
                                            DWORD) = nullptr;
    DWORD(WINAPI* pPowerReadACValueIndex_)(HKEY, const GUID*, const GUID*, const GUID*,
                                           LPDWORD) = nullptr;
    DWORD(WINAPI* pPowerReadDCValueIndex_)(HKEY, const GUID*, const GUID*, const GUID*,
                                           LPDWORD) = nullptr;
    DWORD(WINAPI* pPowerWriteACValueIndex_)(HKEY, const GUID*, const GUID*, const GUID*,
                                            DWORD) = nullptr;
    DWORD(WINAPI* pPowerWriteDCValueIndex_)(HKEY, const GUID*, const GUID*, const GUID*,
                                            DWORD) = nullptr;
};

}  // namespace pl
