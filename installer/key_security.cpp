// The Users entry of the settings key's access list.
#include "installer/key_security.h"

#include <vector>

#include "common/log.h"
#include "common/settings.h"
#include "base/owners.h"

namespace pl::installer {
namespace {

constexpr DWORD kInitialSecurityBytes = 256;
constexpr DWORD kSubkeyNameUnits = 256;

// Applies kUsersGrantedAccess to one key and only logs a failure, so one key that cannot be
// changed does not stop the rest.
void AdjustAndLog(HKEY key, const wchar_t* name) {
    const DWORD rc = AdjustKeySecurity(key, kUsersGrantedAccess);
    if (rc != ERROR_SUCCESS)
        PL_LOG(L"OpenSettingsKeyToUsers", L"Fail to AdjustKeySecurity(%s). ErrorCode: %08x\n", name, rc);
}

}  // namespace

DWORD AdjustKeySecurity(HKEY key, ACCESS_MASK grant) {
    std::vector<BYTE> buffer(kInitialSecurityBytes);
    DWORD bytes = static_cast<DWORD>(buffer.size());
    LSTATUS rc = ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &bytes);
    // The first call with 256 bytes reports the size it needs, and one retry with that size
    // follows.
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(bytes);
        rc = ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &bytes);
    }
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    const auto descriptor = static_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return ::GetLastError();
    // A key with no DACL, or with a null DACL, has no Users entry to widen, so ERROR_NOT_FOUND is
    // returned.
    if (!present || dacl == nullptr) return ERROR_NOT_FOUND;

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    unique_sid users;
    // The SID of the built-in Users group: NT authority, builtin domain, Users alias.
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                    users.put())) {
        return ::GetLastError();
    }
    bool changed = false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry)) continue;
        // Only what the group is allowed grows: widening a deny entry would lock the users out.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (!::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), users.get())) continue;
        // Rights are added in place inside the descriptor's own buffer, which is then written back
        // whole.
        allowed->Mask |= grant;
        changed = true;
    }
    // When no allow entry for Users exists, nothing is written and ERROR_NOT_FOUND is returned.
    if (!changed) return ERROR_NOT_FOUND;
    return static_cast<DWORD>(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
}

void OpenSettingsKeyToUsers() {
    static constexpr wchar_t fn[] = L"OpenSettingsKeyToUsers";
    unique_hkey settings;
    // Opens the settings key under HKEY_LOCAL_MACHINE, creating it when it does not exist yet.
    const LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, settings.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        PL_LOG(fn, L"Fail to RegCreateKeyEx(). ErrorCode: %08x\n", rc);
        return;
    }
    AdjustAndLog(settings.get(), kSettingsKey);
    // Direct subkeys only; keys created below them take inheritable entries from them.
    for (DWORD index = 0;; ++index) {
        wchar_t name[kSubkeyNameUnits] = {};
        DWORD units = kSubkeyNameUnits;
        // Any result other than success ends the walk: the end of the list, and also a name that
        // does not fit the buffer.
        if (::RegEnumKeyExW(settings.get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        unique_hkey subkey;
        // A subkey that cannot be opened is skipped, and the walk goes on.
        if (::RegOpenKeyExW(settings.get(), name, 0, KEY_ALL_ACCESS, subkey.put()) != ERROR_SUCCESS) continue;
        AdjustAndLog(subkey.get(), name);
    }
}

}  // namespace pl::installer
