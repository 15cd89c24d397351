/*
 * Binds the PowrProf power-plan calls of CPowrProfWrapper through the platform seam and forwards
 * each call only while bound. The constructor checks every name in kFunctions with
 * platform::IsFunctionAvailable, except on IsWindowsXP, where it skips the check and the wrapper
 * stays unbound. A single missing name also leaves the whole wrapper unbound. While unbound, each
 * forwarding method returns kPowrProfNotBound (1626) without reaching the seam. The destructor
 * only clears the flag, and the bound state is re-read on every call.
 */
#include "power/powrprof_wrapper.h"

#include "common/log.h"
#include "common/system.h"

namespace pl {
namespace {

// Every function the wrapper offers: all of them, or the wrapper stays unbound.
constexpr const char* kFunctions[] = {
    "PowerImportPowerScheme", "PowerEnumerate",        "PowerWriteDescription", "PowerDeleteScheme",
    "PowerDuplicateScheme",   "PowerGetActiveScheme",  "PowerSetActiveScheme",  "PowerReadFriendlyName",
    "PowerWriteFriendlyName", "PowerReadACValueIndex", "PowerReadDCValueIndex", "PowerWriteACValueIndex",
    "PowerWriteDCValueIndex",
};

}  // namespace

// On XP this returns before Initialize, so bound_ keeps its default false and every call yields
// 1626. A failed Initialize is only logged, so the object is still built and usable, just unbound.
CPowrProfWrapper::CPowrProfWrapper() {
    if (IsWindowsXP()) return;
    const DWORD rc = Initialize();
    if (rc != 0) PL_LOG(L"CPowrProfWrapper::CPowrProfWrapper", L"Fail to Initialize(): %08x.\n", rc);
}

CPowrProfWrapper::~CPowrProfWrapper() {
    const DWORD rc = Uninitialize();
    if (rc != 0) PL_LOG(L"CPowrProfWrapper::~CPowrProfWrapper", L"Fail to Uninitialize(): %08x.\n", rc);
}

DWORD CPowrProfWrapper::Initialize() {
    // The flag is cleared before the check so that a repeated Initialize that fails partway leaves
    // the wrapper unbound instead of keeping an earlier binding.
    bound_ = false;
    for (const char* name : kFunctions) {
        // Binding is all or nothing. The first missing name ends the check, so a system lacking
        // only PowerWriteDescription leaves all thirteen calls unbound, PowerGetActiveScheme
        // included.
        if (!platform::IsFunctionAvailable(name)) {
            PL_LOG(L"CPowrProfWrapper::Initialize", L"Fail to Initialize necessary functions of PowrProf.dll: %08x.\n",
                   ERROR_CALL_NOT_IMPLEMENTED);
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }
    bound_ = true;
    return 0;
}

// Nothing is unloaded here; clearing the flag is enough because every forwarding method tests it,
// and this always returns 0.
DWORD CPowrProfWrapper::Uninitialize() {
    bound_ = false;
    return 0;
}

// Each method body is this one return. The bound_ test chooses between the seam function of the
// same name, with the arguments passed on unchanged, and kPowrProfNotBound.
#define PL_POWRPROF_CALL(fn, ...) return bound_ ? platform::fn(__VA_ARGS__) : kPowrProfNotBound

// When unbound the seam is not called, so nothing is written through destination. Callers must not
// read it after a 1626.
DWORD CPowrProfWrapper::PowerImportPowerScheme(HKEY root, LPCWSTR file, GUID** destination) const {
    PL_POWRPROF_CALL(PowerImportPowerScheme, root, file, destination);
}
DWORD CPowrProfWrapper::PowerEnumerate(HKEY root, const GUID* scheme, const GUID* subgroup, POWER_DATA_ACCESSOR access,
                                       ULONG index, UCHAR* buffer, DWORD* size) const {
    PL_POWRPROF_CALL(PowerEnumerate, root, scheme, subgroup, access, index, buffer, size);
}
DWORD CPowrProfWrapper::PowerWriteDescription(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              UCHAR* buffer, DWORD size) const {
    PL_POWRPROF_CALL(PowerWriteDescription, root, scheme, subgroup, setting, buffer, size);
}
DWORD CPowrProfWrapper::PowerDeleteScheme(HKEY root, const GUID* scheme) const {
    PL_POWRPROF_CALL(PowerDeleteScheme, root, scheme);
}
DWORD CPowrProfWrapper::PowerDuplicateScheme(HKEY root, const GUID* source, GUID** destination) const {
    PL_POWRPROF_CALL(PowerDuplicateScheme, root, source, destination);
}
// As with the import, active is left untouched on 1626, so a caller that reads it unconditionally
// sees only its own initial value.
DWORD CPowrProfWrapper::PowerGetActiveScheme(HKEY root, GUID** active) const {
    PL_POWRPROF_CALL(PowerGetActiveScheme, root, active);
}
DWORD CPowrProfWrapper::PowerSetActiveScheme(HKEY root, const GUID* scheme) const {
    PL_POWRPROF_CALL(PowerSetActiveScheme, root, scheme);
}
DWORD CPowrProfWrapper::PowerReadFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              UCHAR* buffer, DWORD* size) const {
    PL_POWRPROF_CALL(PowerReadFriendlyName, root, scheme, subgroup, setting, buffer, size);
}
DWORD CPowrProfWrapper::PowerWriteFriendlyName(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                               UCHAR* buffer, DWORD size) const {
    PL_POWRPROF_CALL(PowerWriteFriendlyName, root, scheme, subgroup, setting, buffer, size);
}
DWORD CPowrProfWrapper::PowerReadACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              LPDWORD value) const {
    PL_POWRPROF_CALL(PowerReadACValueIndex, root, scheme, subgroup, setting, value);
}
DWORD CPowrProfWrapper::PowerReadDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                              LPDWORD value) const {
    PL_POWRPROF_CALL(PowerReadDCValueIndex, root, scheme, subgroup, setting, value);
}
DWORD CPowrProfWrapper::PowerWriteACValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                               DWORD value) const {
    PL_POWRPROF_CALL(PowerWriteACValueIndex, root, scheme, subgroup, setting, value);
}
DWORD CPowrProfWrapper::PowerWriteDCValueIndex(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                                               DWORD value) const {
    PL_POWRPROF_CALL(PowerWriteDCValueIndex, root, scheme, subgroup, setting, value);
}

#undef PL_POWRPROF_CALL

}  // namespace pl
