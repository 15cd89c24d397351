/*
 * Keeps the simulated power plans and the legacy numbered power schemes, and answers the wire
 * requests for them. Plans stores each plan as a GUID, a name, a description and a list of
 * (subgroup, setting, AC, DC) entries, with an active-plan GUID; Schemes stores numbered
 * POWER_POLICY records and one GLOBAL_POWER_POLICY, with an active index. Each Call reads its
 * arguments from a wire::Reader, writes results to a wire::Writer and returns a Win32 error code.
 * The active legacy scheme is mirrored into the current user's CurrentPowerPolicy registry value,
 * and both classes add their state to the status JSON through AppendJson.
 */
#include "sim/plans.h"

#include "base/owners.h"
#include "sim/plan_file.h"
#include "sim/text.h"

#include <algorithm>
#include <objbase.h>

namespace pl::sim {
namespace {

constexpr GUID kNoSubgroup = {0xfea3413e, 0x7e05, 0x4911, {0x9a, 0x71, 0x70, 0x03, 0x31, 0xf1, 0xc2, 0x94}};
constexpr GUID kLockConsoleOnWake = {0x0e796bdb, 0x100d, 0x47d6, {0xa2, 0xd5, 0xf7, 0xd2, 0xda, 0xa5, 0x1f, 0x51}};
constexpr GUID kDisplay = {0x7516b95f, 0xf776, 0x4464, {0x8c, 0x53, 0x06, 0x16, 0x7f, 0x40, 0xcc, 0x99}};
constexpr GUID kDisplayOff = {0x3c0bc021, 0xc8a8, 0x4e07, {0xa9, 0x73, 0x6b, 0x14, 0xcb, 0xcb, 0x2b, 0x7e}};
constexpr GUID kSleep = {0x238c9fa8, 0x0aad, 0x41ed, {0x83, 0xf4, 0x97, 0xbe, 0x24, 0x2c, 0x8f, 0x20}};
constexpr GUID kSleepAfter = {0x29f6c1db, 0x86da, 0x48c5, {0x9f, 0xdb, 0xf2, 0xb6, 0x7b, 0x1f, 0x44, 0xda}};
constexpr GUID kDisk = {0x0012ee47, 0x9041, 0x4b5d, {0x9b, 0x77, 0x53, 0x5f, 0xba, 0x8b, 0x14, 0x42}};
constexpr GUID kDiskOff = {0x6738e2c4, 0xe8a5, 0x4a42, {0xb1, 0x6a, 0xe0, 0x40, 0xe7, 0x69, 0x75, 0x6e}};

constexpr GUID kBalanced = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
constexpr GUID kHighPerformance = {0x8c5e7fda, 0xe8bf, 0x4a96, {0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c}};
constexpr GUID kPowerSaver = {0xa1841308, 0x3541, 0x4fab, {0xbc, 0x81, 0xf7, 0x15, 0x56, 0xf2, 0x0b, 0x4a}};

constexpr UINT kNewScheme = 0xFFFFFFFF;
constexpr wchar_t kPowerCfgKey[] = L"Control Panel\\PowerCfg";

// On the wire, an optional GUID is a uint32 presence flag followed by a GUID that is always there.
// The GUID is read even when the flag is 0, so callers must ignore it in that case.
bool TakeGuid(wire::Reader& in, GUID* guid) {
    bool present = in.Take<uint32_t>() != 0;
    *guid = in.Take<GUID>();
    return present;
}

void PutText(wire::Writer* out, const std::wstring& text) {
    // The terminating zero is sent too, so the receiver gets a complete C string.
    out->Raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t));  // with its terminating zero
}

// All timeouts are in seconds, as in POWER_POLICY. Disk spindown is fixed at 1200 seconds on AC
// and 600 on battery for every built-in scheme.
POWER_POLICY Policy(ULONG videoAc, ULONG videoDc, ULONG standbyAc, ULONG standbyDc, ULONG hibernateAc,
                    ULONG hibernateDc) {
    POWER_POLICY p{};
    p.user.Revision = 1;
    p.mach.Revision = 1;
    p.user.VideoTimeoutAc = videoAc;
    p.user.VideoTimeoutDc = videoDc;
    p.user.IdleTimeoutAc = standbyAc;
    p.user.IdleTimeoutDc = standbyDc;
    p.user.SpindownTimeoutAc = 1200;
    p.user.SpindownTimeoutDc = 600;
    p.mach.DozeS4TimeoutAc = hibernateAc;
    p.mach.DozeS4TimeoutDc = hibernateDc;
    return p;
}

}  // namespace

// --- Power plans --------------------------------------------------------------------------------

Plans::Plans() {
    // Every built-in plan gets the same four settings and differs only in its display and sleep
    // timeouts.
    auto plan = [](const GUID& guid, const wchar_t* name, DWORD displayAc, DWORD displayDc, DWORD sleepAc,
                   DWORD sleepDc) {
        return Plan{guid,
                    name,
                    L"",
                    {{kNoSubgroup, kLockConsoleOnWake, 1, 1},
                     {kDisplay, kDisplayOff, displayAc, displayDc},
                     {kSleep, kSleepAfter, sleepAc, sleepDc},
                     {kDisk, kDiskOff, 1200, 600}}};
    };
    plans_.push_back(plan(kBalanced, L"バランス", 600, 300, 1800, 900));
    plans_.push_back(plan(kHighPerformance, L"高パフォーマンス", 900, 600, 0, 1800));
    plans_.push_back(plan(kPowerSaver, L"省電力", 300, 120, 900, 600));
    // The machine starts on kBalanced.
    active_ = kBalanced;
}

// The pointer stays valid only until plans_ grows or shrinks.
Plans::Plan* Plans::Find(const GUID& guid) {
    auto it = std::find_if(plans_.begin(), plans_.end(), [&](const Plan& p) { return IsEqualGUID(p.guid, guid); });
    return it == plans_.end() ? nullptr : &*it;
}

Plans::Setting* Plans::FindSetting(Plan& plan, const GUID& subgroup, const GUID& setting) {
    for (auto& s : plan.settings)
        if (IsEqualGUID(s.subgroup, subgroup) && IsEqualGUID(s.setting, setting)) return &s;
    return nullptr;
}

// An unknown GUID leaves the active plan unchanged.
DWORD Plans::Activate(const GUID& plan) {
    if (Find(plan) == nullptr) return ERROR_FILE_NOT_FOUND;
    active_ = plan;
    return ERROR_SUCCESS;
}

DWORD Plans::Call(wire::PlanCall call, wire::Reader& in, wire::Writer* out) {
    using Call = wire::PlanCall;
    switch (call) {
    case Call::Import: return Import(in, out);
    case Call::Enumerate: return Enumerate(in, out);
    case Call::ReadName: return Text(TextCall::ReadName, in, out);
    case Call::WriteName: return Text(TextCall::WriteName, in, out);
    case Call::WriteDescription: return Text(TextCall::WriteDescription, in, out);
    case Call::Delete: return Delete(in);
    case Call::Duplicate: return Duplicate(in, out);
    case Call::GetActive: out->Put(active_); return ERROR_SUCCESS;
    case Call::SetActive: return SetActive(in);
    // ValueCall holds {write, ac}: whether the call writes, and whether it works on the AC or the
    // DC index.
    case Call::ReadAc: return Value({false, true}, in, out);
    case Call::ReadDc: return Value({false, false}, in, out);
    case Call::WriteAc: return Value({true, true}, in, out);
    case Call::WriteDc: return Value({true, false}, in, out);
    }
    // Reached for a call value outside the enum.
    return ERROR_INVALID_FUNCTION;
}

DWORD Plans::Import(wire::Reader& in, wire::Writer* out) {
    std::wstring path = in.String();
    GUID destination{};
    // The plan's own GUID in the file is never used: the caller's GUID is used when given, and a
    // fresh one is made otherwise.
    bool given = TakeGuid(in, &destination);
    if (!in.ok) return ERROR_INVALID_PARAMETER;
    PlanFile file;
    DWORD error = ReadPlanFile(path, &file);
    if (error != ERROR_SUCCESS) return error;
    if (!given && FAILED(CoCreateGuid(&destination))) return ERROR_NOT_ENOUGH_MEMORY;
    Plan plan{destination, file.friendlyName, file.description, {}};
    for (const auto& s : file.settings) plan.settings.push_back({s.subgroup, s.setting, s.ac, s.dc});
    // An import under a GUID the machine has replaces that plan.
    if (Plan* existing = Find(destination)) *existing = plan;
    else plans_.push_back(plan);
    out->Put(destination);
    return ERROR_SUCCESS;
}

DWORD Plans::Enumerate(wire::Reader& in, wire::Writer* out) {
    GUID scheme{}, subgroup{};
    bool hasScheme = TakeGuid(in, &scheme);
    bool hasSubgroup = TakeGuid(in, &subgroup);
    // Requests are enumerated by index, one item per call; the caller increases index until
    // ERROR_NO_MORE_ITEMS.
    auto access = static_cast<POWER_DATA_ACCESSOR>(in.Take<uint32_t>());
    uint32_t index = in.Take<uint32_t>();
    if (!in.ok) return ERROR_INVALID_PARAMETER;
    std::vector<GUID> items;
    // Plans come in list order, and the scheme argument is ignored.
    if (access == ACCESS_SCHEME) {
        for (const auto& p : plans_) items.push_back(p.guid);
    } else if (access == ACCESS_SUBGROUP || access == ACCESS_INDIVIDUAL_SETTING) {
        Plan* plan = hasScheme ? Find(scheme) : nullptr;
        if (plan == nullptr) return ERROR_FILE_NOT_FOUND;
        // With no subgroup given, settings are listed from kNoSubgroup.
        if (!hasSubgroup) subgroup = kNoSubgroup;
        for (const auto& s : plan->settings) {
            if (access == ACCESS_INDIVIDUAL_SETTING && !IsEqualGUID(s.subgroup, subgroup)) continue;
            const GUID& item = access == ACCESS_SUBGROUP ? s.subgroup : s.setting;
            // Duplicates are dropped in order of first appearance. On a built-in plan,
            // ACCESS_SUBGROUP gives kNoSubgroup at 0, kDisplay at 1, kSleep at 2, kDisk at 3, and
            // ERROR_NO_MORE_ITEMS at 4.
            if (std::none_of(items.begin(), items.end(), [&](const GUID& g) { return IsEqualGUID(g, item); }))
                items.push_back(item);
        }
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    if (index >= items.size()) return ERROR_NO_MORE_ITEMS;
    out->Put(items[index]);
    return ERROR_SUCCESS;
}

DWORD Plans::Text(TextCall call, wire::Reader& in, wire::Writer* out) {
    GUID scheme{}, subgroup{}, setting{};
    TakeGuid(in, &scheme);
    bool hasSubgroup = TakeGuid(in, &subgroup);
    bool hasSetting = TakeGuid(in, &setting);
    // Only the write calls carry a text argument; ReadName reads none.
    std::wstring text = call == TextCall::ReadName ? L"" : in.String();
    if (!in.ok) return ERROR_INVALID_PARAMETER;
    Plan* plan = Find(scheme);
    if (plan == nullptr) return ERROR_FILE_NOT_FOUND;
    // Names and descriptions are kept for plans only, not for their settings.
    if (hasSubgroup || hasSetting) return ERROR_CALL_NOT_IMPLEMENTED;
    if (call == TextCall::ReadName) PutText(out, plan->name);
    else (call == TextCall::WriteName ? plan->name : plan->description) = text;
    return ERROR_SUCCESS;
}

DWORD Plans::Delete(wire::Reader& in) {
    GUID scheme{};
    TakeGuid(in, &scheme);
    auto it = std::find_if(plans_.begin(), plans_.end(), [&](const Plan& p) { return IsEqualGUID(p.guid, scheme); });
    // An unknown plan is reported before the active-plan check.
    if (it == plans_.end()) return ERROR_FILE_NOT_FOUND;
    if (IsEqualGUID(scheme, active_)) return ERROR_ACCESS_DENIED;  // the active plan stays
    plans_.erase(it);
    return ERROR_SUCCESS;
}

DWORD Plans::Duplicate(wire::Reader& in, wire::Writer* out) {
    GUID source{}, destination{};
    TakeGuid(in, &source);
    bool given = TakeGuid(in, &destination);
    Plan* plan = Find(source);
    if (plan == nullptr) return ERROR_FILE_NOT_FOUND;
    // An explicit destination must be new. Unlike Import, Duplicate never overwrites an existing
    // plan.
    if (given && Find(destination) != nullptr) return ERROR_ALREADY_EXISTS;
    if (!given && FAILED(CoCreateGuid(&destination))) return ERROR_NOT_ENOUGH_MEMORY;
    // The copy keeps the source's name, description and settings; only its GUID differs.
    Plan copy = *plan;
    copy.guid = destination;
    plans_.push_back(copy);
    out->Put(destination);
    return ERROR_SUCCESS;
}

DWORD Plans::SetActive(wire::Reader& in) {
    GUID scheme{};
    TakeGuid(in, &scheme);
    return Activate(scheme);
}

DWORD Plans::Value(ValueCall call, wire::Reader& in, wire::Writer* out) {
    GUID scheme{}, subgroup{}, setting{};
    TakeGuid(in, &scheme);
    // A missing subgroup means kNoSubgroup, as in Enumerate.
    if (!TakeGuid(in, &subgroup)) subgroup = kNoSubgroup;
    TakeGuid(in, &setting);
    DWORD value = call.write ? in.Take<uint32_t>() : 0;
    if (!in.ok) return ERROR_INVALID_PARAMETER;
    Plan* plan = Find(scheme);
    if (plan == nullptr) return ERROR_FILE_NOT_FOUND;
    Setting* s = FindSetting(*plan, subgroup, setting);
    if (!call.write) {
        if (s == nullptr) return ERROR_FILE_NOT_FOUND;
        out->Put<uint32_t>(call.ac ? s->ac : s->dc);
        return ERROR_SUCCESS;
    }
    if (s == nullptr) {
        // Writing a setting that does not exist yet creates it with 0 on the other side. For
        // example, WriteAc 60 gives {subgroup, setting, 60, 0}.
        plan->settings.push_back({subgroup, setting, 0, 0});
        s = &plan->settings.back();
    }
    (call.ac ? s->ac : s->dc) = value;
    return ERROR_SUCCESS;
}

void Plans::AppendJson(std::wstring* json) const {
    *json += L", \"activePlan\": \"" + GuidText(active_) + L"\", \"plans\": [";
    for (size_t i = 0; i < plans_.size(); ++i)
        *json += (i ? L", " : L"") +
                 (L"{\"guid\": \"" + GuidText(plans_[i].guid) + L"\", \"name\": " + JsonString(plans_[i].name) + L"}");
    *json += L"]";
}

// --- Legacy power schemes -----------------------------------------------------------------------

Schemes::Schemes() {
    schemes_ = {
        {0, L"自宅または会社のデスク", L"", Policy(1200, 300, 0, 1200, 0, 0)},
        {1, L"ポータブル/ラップトップ", L"", Policy(900, 300, 1200, 300, 0, 3600)},
        {2, L"プレゼンテーション", L"", Policy(0, 0, 0, 900, 0, 0)},
        {3, L"常にオン", L"", Policy(1200, 1200, 0, 0, 0, 0)},
        {4, L"最小の電源管理", L"", Policy(900, 900, 0, 0, 0, 0)},
        {5, L"バッテリの最大利用", L"", Policy(900, 60, 1200, 120, 0, 0)},
    };
    // Revision 1 marks the all-zero global policy as filled in.
    global_.user.Revision = 1;
    global_.mach.Revision = 1;
    // Mirrors the starting active index into the registry as soon as the object is built.
    WriteCurrentPolicy();
}

Schemes::Scheme* Schemes::Find(UINT index) {
    auto it = std::find_if(schemes_.begin(), schemes_.end(), [&](const Scheme& s) { return s.index == index; });
    return it == schemes_.end() ? nullptr : &*it;
}

void Schemes::WriteCurrentPolicy() const {
    pl::unique_hkey owner;
    // The key is created when missing. A failure here is silent, and the registry is then simply
    // not updated.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPowerCfgKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        owner.put(), nullptr) != ERROR_SUCCESS)
        return;
    const HKEY key = owner.get();
    std::wstring value = std::to_wstring(active_);
    wchar_t stored[16] = L"";
    // The size leaves room for one character, so the zero-filled buffer always ends with a
    // terminator.
    DWORD size = sizeof stored - sizeof(wchar_t), type = 0;
    bool same = RegQueryValueExW(key, L"CurrentPowerPolicy", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ && value == stored;
    // Writes only when the stored value is missing, not a string, or different.
    if (!same)
        RegSetValueExW(key, L"CurrentPowerPolicy", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

DWORD Schemes::Activate(UINT index) {
    if (Find(index) == nullptr) return ERROR_FILE_NOT_FOUND;
    // Reactivating the active scheme does not touch the registry.
    if (index != active_) {
        active_ = index;
        WriteCurrentPolicy();
    }
    return ERROR_SUCCESS;
}

DWORD Schemes::Call(wire::SchemeCall call, wire::Reader& in, wire::Writer* out) {
    switch (call) {
    case wire::SchemeCall::GetActive: out->Put<uint32_t>(active_); return ERROR_SUCCESS;
    case wire::SchemeCall::SetActive: return SetActive(in);
    case wire::SchemeCall::Enumerate: return Enumerate(out);
    case wire::SchemeCall::Write: return Write(in, out);
    case wire::SchemeCall::Delete: return Delete(in);
    case wire::SchemeCall::CurrentPolicies:
        // Writes the global policy first, then the active scheme's policy.
        out->Put(global_);
        out->Put(Find(active_)->policy);
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_FUNCTION;
}

DWORD Schemes::SetActive(wire::Reader& in) {
    UINT index = in.Take<uint32_t>();
    bool hasGlobal = in.Take<uint32_t>() != 0;
    // The global and per-scheme policies each come after their own presence flag and are read only
    // when that flag is set.
    GLOBAL_POWER_POLICY global = hasGlobal ? in.Take<GLOBAL_POWER_POLICY>() : GLOBAL_POWER_POLICY{};
    bool hasPolicy = in.Take<uint32_t>() != 0;
    POWER_POLICY policy = hasPolicy ? in.Take<POWER_POLICY>() : POWER_POLICY{};
    if (!in.ok) return ERROR_INVALID_PARAMETER;
    Scheme* scheme = Find(index);
    if (scheme == nullptr) return ERROR_FILE_NOT_FOUND;
    // Both policies are stored only after the index is known to exist, so a bad index changes
    // nothing.
    if (hasGlobal) global_ = global;
    if (hasPolicy) scheme->policy = policy;
    return Activate(index);
}

DWORD Schemes::Enumerate(wire::Writer* out) const {
    // A sorted copy is sent, so the reply is ordered by index whatever the order in schemes_.
    std::vector<Scheme> sorted = schemes_;
    std::sort(sorted.begin(), sorted.end(), [](const Scheme& a, const Scheme& b) { return a.index < b.index; });
    // The reply is a count followed by one record per scheme: index, name, description and policy.
    out->Put<uint32_t>(static_cast<uint32_t>(sorted.size()));
    for (const auto& s : sorted) {
        out->Put<uint32_t>(s.index);
        out->String(s.name);
        out->String(s.description);
        out->Put(s.policy);
    }
    return ERROR_SUCCESS;
}

DWORD Schemes::Write(wire::Reader& in, wire::Writer* out) {
    UINT index = in.Take<uint32_t>();
    std::wstring name = in.String(), description = in.String();
    POWER_POLICY policy = in.Take<POWER_POLICY>();
    if (!in.ok || name.empty()) return ERROR_INVALID_PARAMETER;
    if (index == kNewScheme) {
        index = 0;
        // kNewScheme gets one more than the highest index. With schemes 0 to 5 this gives 6; with
        // no schemes, 0.
        for (const auto& s : schemes_) index = std::max(index, s.index + 1);
    }
    // Writing to an index that already exists replaces that scheme whole, including the active
    // one.
    if (Scheme* existing = Find(index)) *existing = {index, name, description, policy};
    else schemes_.push_back({index, name, description, policy});
    out->Put<uint32_t>(index);
    return ERROR_SUCCESS;
}

DWORD Schemes::Delete(wire::Reader& in) {
    UINT index = in.Take<uint32_t>();
    auto it = std::find_if(schemes_.begin(), schemes_.end(), [&](const Scheme& s) { return s.index == index; });
    // A short request is reported as ERROR_FILE_NOT_FOUND, not as an invalid parameter.
    if (!in.ok || it == schemes_.end()) return ERROR_FILE_NOT_FOUND;
    if (index == active_) return ERROR_ACCESS_DENIED;  // the active scheme stays
    schemes_.erase(it);
    return ERROR_SUCCESS;
}

void Schemes::AppendJson(std::wstring* json) const {
    *json += L", \"activeScheme\": " + std::to_wstring(active_) + L", \"schemes\": [";
    for (size_t i = 0; i < schemes_.size(); ++i)
        *json += (i ? L", " : L"") + (L"{\"index\": " + std::to_wstring(schemes_[i].index) + L", \"name\": " +
                                      JsonString(schemes_[i].name) + L"}");
    *json += L"]";
}

}  // namespace pl::sim
