#include "power/legacy_scheme.h"

#include <strsafe.h>

#include <cwchar>

#include "common/log.h"
#include "common/settings.h"

namespace pl {

namespace {

constexpr size_t kNameChars = 256;

struct SchemeNames {
    wchar_t name[kNameChars] = {};
    wchar_t description[kNameChars] = {};
};

SchemeNames ReadRefreshSchemeNames() {
    SchemeNames names;
    GetRegRefreshPowerSchemeName(names.name, kNameChars);
    GetRegRefreshPowerSchemeDesc(names.description, kNameChars);
    return names;
}

DWORD ReadRefreshSchemeIndex() {
    DWORD index = kNoScheme;
    if (FAILED(GetRegRefreshPowerSetting(&index))) index = kNoScheme;
    return index;
}

// Activates a listed scheme: 0, 13 when the index is not listed, or the Windows error.
DWORD ActivateScheme(const CPowerSchemeArrayXP& schemes, DWORD index) {
    if (index == kNoScheme || !schemes.FindByIndex(index)) return ERROR_INVALID_DATA;
    if (!platform::SetActivePwrScheme(index, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        return error != 0 ? error : static_cast<DWORD>(E_FAIL);
    }
    return 0;
}

DWORD LastErrorOrFail() {
    const DWORD error = GetLastError();
    return error != 0 ? error : static_cast<DWORD>(E_FAIL);
}

// Writes a new refresh scheme from the current policy with the Charge* timeouts. The stored
// index is reused only while no other scheme holds it: WritePwrScheme overwrites whatever
// scheme has that index, and that may by now be one of the user's.
DWORD CreateRefreshScheme(const CPowerSchemeArrayXP& schemes, const SchemeNames& names, UINT* created) {
    GLOBAL_POWER_POLICY global{};
    POWER_POLICY policy{};
    if (!platform::GetCurrentPowerPolicies(&global, &policy)) return LastErrorOrFail();
    policy.user.VideoTimeoutAc = GetRegChargeACMonitor();
    policy.user.VideoTimeoutDc = GetRegChargeDcMonitor();
    policy.user.IdleTimeoutAc = GetRegChargeAcSuspend();
    policy.user.IdleTimeoutDc = GetRegChargeDcSuspend();
    policy.user.SpindownTimeoutAc = GetRegChargeAcHddspin();
    policy.user.SpindownTimeoutDc = GetRegChargeDcHdddspin();
    policy.mach.DozeS4TimeoutAc = GetRegChargeAcHibernate();
    policy.mach.DozeS4TimeoutDc = GetRegChargeDcHiberanate();

    UINT index = ReadRefreshSchemeIndex();
    if (index != kNoScheme && schemes.FindByIndex(index)) index = kNoScheme;
    if (!platform::WritePwrScheme(&index, names.name, names.description, &policy)) return LastErrorOrFail();
    *created = index;
    return 0;
}

}  // namespace

BOOLEAN CALLBACK CPowerSchemeArrayXP::Collect(UINT index, DWORD nameSize, LPWSTR name, DWORD, LPWSTR, PPOWER_POLICY,
                                              LPARAM context) {
    auto* self = reinterpret_cast<CPowerSchemeArrayXP*>(context);
    CPowerSchemeXP& scheme = self->schemes_.emplace_back();
    scheme.index = index;
    if (name) {
        const size_t chars = nameSize / sizeof(wchar_t);
        StringCchCopyNW(scheme.name, kNameChars, name, chars < kNameChars ? chars : kNameChars - 1);
    }
    return TRUE;
}

BOOL CPowerSchemeArrayXP::Refill() {
    schemes_.clear();
    return platform::EnumPwrSchemes(&CPowerSchemeArrayXP::Collect, reinterpret_cast<LPARAM>(this)) ? TRUE : FALSE;
}

const CPowerSchemeXP* CPowerSchemeArrayXP::FindByIndex(UINT index) const {
    for (const CPowerSchemeXP& scheme : schemes_) {
        if (scheme.index == index) return &scheme;
    }
    return nullptr;
}

const CPowerSchemeXP* CPowerSchemeArrayXP::FindByName(const wchar_t* name) const {
    if (!name) return nullptr;
    for (const CPowerSchemeXP& scheme : schemes_) {
        if (wcsncmp(scheme.name, name, kNameChars) == 0) return &scheme;
    }
    return nullptr;
}

namespace {

// The schemes and the active one, which must be listed: 0, or the error (logged).
DWORD ReadActiveScheme(CPowerSchemeArrayXP& schemes, UINT* active, const PowerErrorTexts& texts) {
    if (!schemes.Refill() || !platform::GetActivePwrScheme(active)) {
        const DWORD error = LastErrorOrFail();
        WritePowerError(texts, texts.scheme, error);
        return error;
    }
    if (!schemes.FindByIndex(*active)) {
        WritePowerError(texts, texts.scheme, ERROR_INVALID_DATA);
        return ERROR_INVALID_DATA;
    }
    return 0;
}

// Records the refresh scheme's index in RefreshPowerSetting: 0, or E_FAIL (logged).
DWORD RecordRefreshSchemeIndex(DWORD index, const PowerErrorTexts& texts) {
    if (SUCCEEDED(SetRegRefreshPowerSetting(index))) return 0;
    WritePowerError(texts, texts.schemeRecord, 0);
    return static_cast<DWORD>(E_FAIL);
}

// Finds the refresh scheme by name or creates it, and records its index in *refreshIndex and in
// RefreshPowerSetting; `schemes` then lists it. 0, or the error (logged).
DWORD PrepareRefreshScheme(CPowerSchemeArrayXP& schemes, const SchemeNames& names, DWORD* refreshIndex,
                           const PowerErrorTexts& texts) {
    if (const CPowerSchemeXP* found = schemes.FindByName(names.name)) {
        // Found by name: make the stored index follow it, or the end of the refresh would not
        // find it and the watch would take it for someone else's scheme.
        if (found->index == *refreshIndex) return 0;
        *refreshIndex = found->index;
        return RecordRefreshSchemeIndex(*refreshIndex, texts);
    }
    UINT created = 0;
    const DWORD rc = CreateRefreshScheme(schemes, names, &created);
    if (rc != 0) {
        WritePowerError(texts, texts.scheme, rc);
        return rc;
    }
    PL_LOG(L"ApplyRefreshPowerScheme", L"Refresh scheme created: %u.\n", created);
    *refreshIndex = created;
    if (const DWORD recorded = RecordRefreshSchemeIndex(*refreshIndex, texts); recorded != 0) return recorded;
    if (!schemes.Refill()) {
        const DWORD error = LastErrorOrFail();
        WritePowerError(texts, texts.scheme, error);
        return error;
    }
    return 0;
}

// Activates the refresh scheme and parks the user's index: 0, or the error (logged).
DWORD ActivateAndParkUserScheme(const CPowerSchemeArrayXP& schemes, DWORD refreshIndex, UINT userIndex,
                                const PowerErrorTexts& texts) {
    const DWORD rc = ActivateScheme(schemes, refreshIndex);
    if (rc != 0) {
        WritePowerError(texts, texts.scheme, rc);
        return rc;
    }
    if (FAILED(SetRegUserPowerSetting(userIndex))) {
        WritePowerError(texts, texts.schemeRecord, 0);
        return static_cast<DWORD>(E_FAIL);
    }
    return 0;
}

}  // namespace

DWORD ApplyRefreshPowerScheme(const PowerErrorTexts& texts) {
    CPowerSchemeArrayXP schemes;
    UINT active = 0;
    if (const DWORD rc = ReadActiveScheme(schemes, &active, texts); rc != 0) return rc;
    DWORD refreshIndex = ReadRefreshSchemeIndex();
    const SchemeNames names = ReadRefreshSchemeNames();
    // Left active by an interrupted refresh: UserPowerSetting still names the user's scheme.
    if (active == refreshIndex && wcsncmp(schemes.FindByIndex(active)->name, names.name, kNameChars) == 0) {
        PL_LOG(L"ApplyRefreshPowerScheme", L"Refresh scheme %u is already active.\n", active);
        return 0;
    }
    if (const DWORD rc = PrepareRefreshScheme(schemes, names, &refreshIndex, texts); rc != 0) return rc;
    return ActivateAndParkUserScheme(schemes, refreshIndex, active, texts);
}

DWORD RestoreUserPowerScheme(const PowerErrorTexts& texts) {
    constexpr wchar_t kFn[] = L"RestoreUserPowerScheme";
    DWORD userIndex = kNoScheme;
    if (FAILED(GetRegUserPowerSetting(&userIndex)) || userIndex == kNoScheme) return 0;
    CPowerSchemeArrayXP schemes;
    if (!schemes.Refill()) PL_LOG(kFn, L"Fail to EnumPwrSchemes(): %08x.\n", GetLastError());

    DWORD result = ActivateScheme(schemes, userIndex);
    PL_LOG(kFn, L"SetActivePwrScheme(%u)=%x\n", userIndex, result);
    if (result != 0) WritePowerError(texts, texts.scheme, result);
    if (FAILED(DelRegUserPowerSetting())) {
        WritePowerError(texts, texts.schemeRecord, 0);
        return static_cast<DWORD>(E_FAIL);
    }
    const DWORD refreshIndex = ReadRefreshSchemeIndex();
    if (refreshIndex == kNoScheme || !schemes.FindByIndex(refreshIndex)) return result;
    if (!platform::DeletePwrScheme(refreshIndex)) {
        const DWORD error = GetLastError();
        WritePowerError(texts, texts.scheme, error);
        if (result == 0) result = LastErrorOrFail();
    }
    return result;
}

DWORD ActivateRefreshPowerScheme(const PowerErrorTexts& texts) {
    CPowerSchemeArrayXP schemes;
    if (!schemes.Refill()) PL_LOG(L"ReapplyRefreshPowerScheme", L"Fail to EnumPwrSchemes(): %08x.\n", GetLastError());
    const DWORD rc = ActivateScheme(schemes, ReadRefreshSchemeIndex());
    if (rc != 0) WritePowerError(texts, texts.powerPlan, rc);
    return rc;
}

bool IsRefreshPowerSchemeActive() {
    CPowerSchemeArrayXP schemes;
    if (!schemes.Refill()) return false;
    UINT active = 0;
    if (!platform::GetActivePwrScheme(&active)) return false;
    const CPowerSchemeXP* activeScheme = schemes.FindByIndex(active);
    if (!activeScheme || active != ReadRefreshSchemeIndex()) return false;
    const SchemeNames names = ReadRefreshSchemeNames();
    return wcsncmp(activeScheme->name, names.name, kNameChars) == 0;
}

}  // namespace pl
