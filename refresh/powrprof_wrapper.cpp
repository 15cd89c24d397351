/*
 * Binds the power-plan functions of PowrProf.dll to member pointers and forwards each call through
 * them. The constructor binds, except on Windows XP, and the destructor unbinds and frees the
 * library. Binding is all or nothing: either every pointer is set or none is. A forwarder whose
 * pointer is null returns kPowrProfNotBound instead of calling, so callers can treat a missing
 * library like any other failed call. Under the simulated platform the pointers lead to the
 * platform functions and no library is loaded.
 */
#include "refresh/powrprof_wrapper.h"

#include "common/log.h"
#include "common/system.h"
#include "platform/platform.h"
#include "refresh/power_plan_internal.h"

namespace pl {

using power_detail::BindProc;

CPowrProfWrapper::CPowrProfWrapper() {
    // On Windows XP nothing is bound, so every forwarder returns 1626.
    if (IsWindowsXP()) return;
    const DWORD rc = Initialize();
    if (rc != 0) PL_LOG(L"CPowrProfWrapper::CPowrProfWrapper", L"Fail to Initialize(): %08x.\n", rc);
}

CPowrProfWrapper::~CPowrProfWrapper() {
    const DWORD rc = Uninitialize();
    if (rc != 0) PL_LOG(L"CPowrProfWrapper::~CPowrProfWrapper", L"Fail to Uninitialize(): %08x.\n", rc);
}

DWORD CPowrProfWrapper::Initialize() {
    if (platform::IsSimulated()) {
        // plSim stands in for PowrProf; nothing to load.
        pPowerImportPowerScheme_ = &platform::PowerImportPowerScheme;
        pPowerEnumerate_ = &platform::PowerEnumerate;
        pPowerWriteDescription_ = &platform::PowerWriteDescription;
        pPowerDeleteScheme_ = &platform::PowerDeleteScheme;
        pPowerDuplicateScheme_ = &platform::PowerDuplicateScheme;
        pPowerGetActiveScheme_ = &platform::PowerGetActiveScheme;
        pPowerSetActiveScheme_ = &platform::PowerSetActiveScheme;
        pPowerReadFriendlyName_ = &platform::PowerReadFriendlyName;
        pPowerWriteFriendlyName_ = &platform::PowerWriteFriendlyName;
        pPowerReadACValueIndex_ = &platform::PowerReadACValueIndex;
        pPowerReadDCValueIndex_ = &platform::PowerReadDCValueIndex;
        pPowerWriteACValueIndex_ = &platform::PowerWriteACValueIndex;
        pPowerWriteDCValueIndex_ = &platform::PowerWriteDCValueIndex;
        return 0;
    }

    // The handle stays in this local until every export is found, so module_ takes the library
    // only once all thirteen pointers are bound.
    unique_hmodule module;
    const DWORD loaded = power_detail::LoadSystemLibrary(L"PowrProf.dll", L"CPowrProfWrapper::Initialize", &module);
    if (loaded != 0) return loaded;
    const HMODULE m = module.get();
    // Bitwise & rather than && so that every BindProc runs and assigns its pointer even after a
    // miss. The result is true only when all thirteen exports were found.
    const bool bound = BindProc(m, "PowerImportPowerScheme", pPowerImportPowerScheme_) &
                       BindProc(m, "PowerEnumerate", pPowerEnumerate_) &
                       BindProc(m, "PowerWriteDescription", pPowerWriteDescription_) &
                       BindProc(m, "PowerDeleteScheme", pPowerDeleteScheme_) &
                       BindProc(m, "PowerDuplicateScheme", pPowerDuplicateScheme_) &
                       BindProc(m, "PowerGetActiveScheme", pPowerGetActiveScheme_) &
                       BindProc(m, "PowerSetActiveScheme", pPowerSetActiveScheme_) &
                       BindProc(m, "PowerReadFriendlyName", pPowerReadFriendlyName_) &
                       BindProc(m, "PowerWriteFriendlyName", pPowerWriteFriendlyName_) &
                       BindProc(m, "PowerReadACValueIndex", pPowerReadACValueIndex_) &
                       BindProc(m, "PowerReadDCValueIndex", pPowerReadDCValueIndex_) &
                       BindProc(m, "PowerWriteACValueIndex", pPowerWriteACValueIndex_) &
                       BindProc(m, "PowerWriteDCValueIndex", pPowerWriteDCValueIndex_);
    if (!bound) {
        PL_LOG(L"CPowrProfWrapper::Initialize",
               L"Fail to Initialize necessary functions of PowrProf.dll: %08x.\n",
               ERROR_CALL_NOT_IMPLEMENTED);
        // Clears the pointers that the successful binds already set, so a partial set can never be
        // called.
        Unbind();
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    module_ = std::move(module);
    return 0;
}

DWORD CPowrProfWrapper::Uninitialize() {
    // Pointers are cleared before the library is freed so none can point into an unloaded module.
    // With nothing loaded (XP, simulated, or a failed Initialize), FreeSystemLibrary returns 0.
    Unbind();
    return power_detail::FreeSystemLibrary(&module_);
}

// Resets all thirteen pointers. IsBound checks only pPowerSetActiveScheme_, which holds because
// binding sets all of them or none.
void CPowrProfWrapper::Unbind() noexcept {
    pPowerImportPowerScheme_ = nullptr;
    pPowerEnumerate_ = nullptr;
    pPowerWriteDescription_ = nullptr;
    pPowerDeleteScheme_ = nullptr;
    pPowerDuplicateScheme_ = nullptr;
    pPowerGetActiveScheme_ = nullptr;
    pPowerSetActiveScheme_ = nullptr;
    pPowerReadFriendlyName_ = nullptr;
    pPowerWriteFriendlyName_ = nullptr;
    pPowerReadACValueIndex_ = nullptr;
    pPowerReadDCValueIndex_ = nullptr;
    pPowerWriteACValueIndex_ = nullptr;
    pPowerWriteDCValueIndex_ = nullptr;
}

DWORD CPowrProfWrapper::PowerImportPowerScheme(HKEY root, LPCWSTR file, GUID** destination) const {
    // Each forwarder checks its own pointer on every call and passes its arguments through
    // unchanged. It answers 1626 while unbound, and otherwise whatever PowrProf or the platform
    // function returns.
    return pPowerImportPowerScheme_ ? pPowerImportPowerScheme_(root, file, destination) : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerEnumerate(HKEY root, const GUID* scheme, const GUID* subgroup,
                                       POWER_DATA_ACCESSOR access, ULONG index, UCHAR* buffer,
                                       DWORD* size) const {
    return pPowerEnumerate_ ? pPowerEnumerate_(root, scheme, subgroup, access, index, buffer, size)
                            : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerWriteDescription(HKEY root, const GUID* scheme, const GUID* subgroup,
                                              const GUID* setting, UCHAR* buffer, DWORD size) const {
    return pPowerWriteDescription_
               ? pPowerWriteDescription_(root, scheme, subgroup, setting, buffer, size)
               : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerDeleteScheme(HKEY root, const GUID* scheme) const {
    return pPowerDeleteScheme_ ? pPowerDeleteScheme_(root, scheme) : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerDuplicateScheme(HKEY root, const GUID* source, GUID** destination) const {
    return pPowerDuplicateScheme_ ? pPowerDuplicateScheme_(root, source, destination) : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerGetActiveScheme(HKEY root, GUID** active) const {
    // The guid handed back through `active` is allocated by the callee; the callers in this
    // program release it with LocalFree.
    return pPowerGetActiveScheme_ ? pPowerGetActiveScheme_(root, active) : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerSetActiveScheme(HKEY root, const GUID* scheme) const {
    return pPowerSetActiveScheme_ ? pPowerSetActiveScheme_(root, scheme) : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerReadFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup,
                                              const GUID* setting, UCHAR* buffer, DWORD* size) const {
    return pPowerReadFriendlyName_
               ? pPowerReadFriendlyName_(root, scheme, subgroup, setting, buffer, size)
               : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerWriteFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup,
                                               const GUID* setting, UCHAR* buffer, DWORD size) const {
    return pPowerWriteFriendlyName_
               ? pPowerWriteFriendlyName_(root, scheme, subgroup, setting, buffer, size)
               : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerReadACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                              const GUID* setting, LPDWORD value) const {
    return pPowerReadACValueIndex_ ? pPowerReadACValueIndex_(root, scheme, subgroup, setting, value)
                                   : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerReadDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                              const GUID* setting, LPDWORD value) const {
    return pPowerReadDCValueIndex_ ? pPowerReadDCValueIndex_(root, scheme, subgroup, setting, value)
                                   : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                               const GUID* setting, DWORD value) const {
    return pPowerWriteACValueIndex_ ? pPowerWriteACValueIndex_(root, scheme, subgroup, setting, value)
                                    : kPowrProfNotBound;
}

DWORD CPowrProfWrapper::PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup,
                                               const GUID* setting, DWORD value) const {
    return pPowerWriteDCValueIndex_ ? pPowerWriteDCValueIndex_(root, scheme, subgroup, setting, value)
                                    : kPowrProfNotBound;
}

}  // namespace pl
