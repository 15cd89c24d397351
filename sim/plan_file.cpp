/*
 * Parses a power-plan export stored as a registry hive file. It checks the base block, then walks
 * key (nk), value (vk) and subkey-list cells down from the root key to the first key named by a
 * GUID, and collects that key's per-setting AC and DC indexes. Hive::Cell bounds every cell lookup
 * and Read bounds every field read inside a cell, so no offset taken from the file is used
 * unchecked. ReadKey, ReadValue and ReadSubkeyList build KeyNode and Value records, which ReadPlan
 * turns into a PlanFile. A bad cell anywhere on that path fails the whole parse and leaves the
 * caller's PlanFile untouched.
 */
#include "sim/plan_file.h"

#include <cstring>

#include "base/owners.h"

namespace pl::sim {

namespace {

// Size of the header block before the hive bins; ParsePlanFile needs at least this many bytes
// before it looks at any cell.
constexpr size_t kBaseBlockSize = 4096;
constexpr size_t kMaxListEntries = 4096;  // more keys or values than any plan has
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegDword = 4;
// Flag bit in an nk cell saying the name is stored one byte per character rather than as UTF-16.
constexpr WORD kKeyCompressedName = 0x0020;
// The same flag for vk cells; it sits at a different bit than the nk flag.
constexpr WORD kValueCompressedName = 0x0001;
// Marks an absent cell offset. Fields default to it so that a failed Read leaves an offset that
// Cell refuses.
constexpr DWORD kNone = 0xFFFFFFFF;

// The hive bins after the base block; offsets are relative to their start.
class Hive {
public:
    // Holds a borrowed pointer, so the byte vector given to ParsePlanFile must outlive every
    // lookup.
    Hive(const BYTE* data, size_t size) : data_(data), size_(size) {}

    // The payload of the allocated cell at `offset` (without its size field), or false.
    bool Cell(DWORD offset, const BYTE** payload, size_t* length) const {
        // Checking offset > size_ first keeps size_ - offset from wrapping, and at least 4 bytes
        // must remain for the size field.
        if (offset == kNone || offset > size_ || size_ - offset < 4) return false;
        int32_t raw = 0;
        std::memcpy(&raw, data_ + offset, 4);
        // A negative size field marks an allocated cell. Zero and positive values are free cells,
        // and INT32_MIN is refused as a size no hive can hold.
        if (raw >= 0 || raw == INT32_MIN) return false;  // free cell, or nonsense
        // Example: a raw value of -24 gives a 24-byte cell, whose payload is the 20 bytes after
        // the size field.
        const size_t cellSize = static_cast<size_t>(-static_cast<int64_t>(raw));
        // The whole cell must fit inside the bins, so the payload never reaches past size_.
        if (cellSize < 4 || cellSize > size_ - offset) return false;
        *payload = data_ + offset + 4;
        *length = cellSize - 4;
        return true;
    }

private:
    const BYTE* data_;
    size_t size_;
};

template <typename T>
bool Read(const BYTE* payload, size_t length, size_t at, T* value) {
    // The at > length test comes first, so length - at cannot wrap for an offset past the payload.
    if (at > length || length - at < sizeof(T)) return false;
    std::memcpy(value, payload + at, sizeof(T));
    return true;
}

std::wstring Name(const BYTE* bytes, size_t length, bool compressed) {
    std::wstring name;
    if (compressed) {
        // Compressed names hold one byte per character, and each byte is widened to a wchar_t.
        for (size_t i = 0; i < length; ++i) name.push_back(static_cast<wchar_t>(bytes[i]));
    } else {
        // Otherwise the name is UTF-16LE, built from byte pairs; an odd trailing byte is dropped.
        for (size_t i = 0; i + 1 < length; i += 2) name.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return name;
}

bool SameName(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

struct Value {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct KeyNode {
    std::wstring name;
    std::vector<DWORD> subkeys;
    std::vector<Value> values;
};

bool ReadValue(const Hive& hive, DWORD offset, Value* value) {
    const BYTE* vk;
    size_t length;
    // 0x14 bytes cover the fixed vk fields, so the five Reads that follow cannot fail.
    if (!hive.Cell(offset, &vk, &length) || length < 0x14 || vk[0] != 'v' || vk[1] != 'k') return false;
    WORD nameLength = 0, flags = 0;
    DWORD dataSize = 0, dataOffset = 0, type = 0;
    Read(vk, length, 0x02, &nameLength);
    Read(vk, length, 0x04, &dataSize);
    Read(vk, length, 0x08, &dataOffset);
    Read(vk, length, 0x0C, &type);
    Read(vk, length, 0x10, &flags);
    // The name must fit in the cell after the fixed header.
    if (length - 0x14 < nameLength) return false;
    value->name = Name(vk + 0x14, nameLength, (flags & kValueCompressedName) != 0);
    value->type = type;
    value->data.clear();
    // With the top bit of the size set, the data (at most 4 bytes) sits in the offset field
    // itself. For example, 0x80000004 takes all four bytes of dataOffset in memory order.
    if (dataSize & 0x80000000) {
        const DWORD inline_size = dataSize & 0x7FFFFFFF;
        if (inline_size > 4) return false;
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&dataOffset);
        value->data.assign(bytes, bytes + inline_size);
        return true;
    }
    // Empty data needs no data cell, so none is looked up.
    if (dataSize == 0) return true;
    const BYTE* data;
    size_t dataLength;
    // The data cell may be larger than the value; only dataSize bytes are copied.
    if (!hive.Cell(dataOffset, &data, &dataLength) || dataLength < dataSize) return false;
    value->data.assign(data, data + dataSize);
    return true;
}

// Subkey offsets from an lf/lh/li list, or an ri list of those.
bool ReadSubkeyList(const Hive& hive, DWORD offset, bool allowIndexRoot, std::vector<DWORD>* out) {
    const BYTE* list;
    size_t length;
    // The 4-byte header holds the two-letter signature and the entry count.
    if (!hive.Cell(offset, &list, &length) || length < 4) return false;
    WORD count = 0;
    Read(list, length, 2, &count);
    const bool hashed = (list[0] == 'l' && (list[1] == 'f' || list[1] == 'h'));
    const bool plain = (list[0] == 'l' && list[1] == 'i');
    const bool root = (list[0] == 'r' && list[1] == 'i');
    if (!hashed && !plain && !root) return false;
    // lf and lh entries pair each offset with a 4-byte hash; li and ri entries hold only offsets.
    const size_t stride = hashed ? 8 : 4;
    // Division avoids overflow and checks that all count entries fit in the cell.
    if ((length - 4) / stride < count) return false;
    for (WORD i = 0; i < count; ++i) {
        DWORD entry = kNone;
        Read(list, length, 4 + i * stride, &entry);
        if (root) {
            // An ri list may only point to leaf lists: the recursive call passes false, so an ri
            // inside an ri fails and recursion stops at one level.
            if (!allowIndexRoot || !ReadSubkeyList(hive, entry, false, out)) return false;
        } else {
            // Caps the total across every leaf list of an ri, not only per list.
            if (out->size() >= kMaxListEntries) return false;
            out->push_back(entry);
        }
    }
    return true;
}

bool ReadKey(const Hive& hive, DWORD offset, KeyNode* key) {
    const BYTE* nk;
    size_t length;
    // 0x4C bytes cover the fixed nk header up to the name, which the Reads below depend on.
    if (!hive.Cell(offset, &nk, &length) || length < 0x4C || nk[0] != 'n' || nk[1] != 'k') return false;
    WORD flags = 0, nameLength = 0;
    DWORD subkeyCount = 0, subkeyList = kNone, valueCount = 0, valueList = kNone;
    Read(nk, length, 0x02, &flags);
    Read(nk, length, 0x14, &subkeyCount);
    Read(nk, length, 0x1C, &subkeyList);
    Read(nk, length, 0x24, &valueCount);
    Read(nk, length, 0x28, &valueList);
    Read(nk, length, 0x48, &nameLength);
    if (length - 0x4C < nameLength) return false;
    key->name = Name(nk + 0x4C, nameLength, (flags & kKeyCompressedName) != 0);
    key->subkeys.clear();
    key->values.clear();
    // Counts are capped before any list is read, so a huge count cannot force a large allocation
    // or a long loop.
    if (subkeyCount > kMaxListEntries || valueCount > kMaxListEntries) return false;
    // The subkey list's own header count decides how many subkeys are read; subkeyCount only
    // decides whether the list is read at all.
    if (subkeyCount > 0 && !ReadSubkeyList(hive, subkeyList, true, &key->subkeys)) return false;
    if (valueCount > 0) {
        const BYTE* list;
        size_t listLength;
        // The value list is a bare cell of 4-byte value offsets, one per value.
        if (!hive.Cell(valueList, &list, &listLength) || listLength / 4 < valueCount) return false;
        for (DWORD i = 0; i < valueCount; ++i) {
            DWORD valueOffset = kNone;
            Read(list, listLength, i * 4, &valueOffset);
            Value value;
            // One unreadable value fails the whole key.
            if (!ReadValue(hive, valueOffset, &value)) return false;
            key->values.push_back(std::move(value));
        }
    }
    return true;
}

const Value* FindValue(const KeyNode& key, const wchar_t* name) {
    for (const Value& v : key.values) {
        if (SameName(v.name, name)) return &v;
    }
    return nullptr;
}

std::wstring StringOf(const Value* value) {
    std::wstring text;
    // Anything other than REG_SZ gives an empty string, which is also what a missing value gives.
    if (!value || value->type != kRegSz) return text;
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const wchar_t c = static_cast<wchar_t>(value->data[i] | (value->data[i + 1] << 8));
        // Stops at the first terminating zero; without one, every whole UTF-16 unit is used.
        if (c == L'\0') break;
        text.push_back(c);
    }
    return text;
}

bool DwordOf(const Value* value, DWORD* out) {
    // Only a REG_DWORD of exactly 4 bytes counts, so malformed data leaves *out unchanged.
    if (!value || value->type != kRegDword || value->data.size() != 4) return false;
    std::memcpy(out, value->data.data(), 4);
    return true;
}

// Subkeys of the plan key are subgroups and their subkeys are settings, each named by a GUID. Keys
// with other names are skipped, but an unreadable key fails the plan.
bool ReadPlan(const Hive& hive, const KeyNode& planKey, GUID guid, PlanFile* plan) {
    PlanFile result;
    result.guid = guid;
    result.friendlyName = StringOf(FindValue(planKey, L"FriendlyName"));
    result.description = StringOf(FindValue(planKey, L"Description"));
    for (DWORD groupOffset : planKey.subkeys) {
        KeyNode group;
        GUID subgroup{};
        if (!ReadKey(hive, groupOffset, &group)) return false;
        if (!ParseGuid(group.name, &subgroup)) continue;
        for (DWORD settingOffset : group.subkeys) {
            KeyNode settingKey;
            PlanFileSetting setting;
            if (!ReadKey(hive, settingOffset, &settingKey)) return false;
            if (!ParseGuid(settingKey.name, &setting.setting)) continue;
            setting.subgroup = subgroup;
            // A side without a valid value keeps 0. A setting key that has neither value is
            // dropped.
            const bool hasAc = DwordOf(FindValue(settingKey, L"ACSettingIndex"), &setting.ac);
            const bool hasDc = DwordOf(FindValue(settingKey, L"DCSettingIndex"), &setting.dc);
            if (hasAc || hasDc) result.settings.push_back(setting);
        }
    }
    *plan = std::move(result);
    return true;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

bool ParseGuid(const std::wstring& text, GUID* guid) {
    std::wstring s = text;
    // Braces are stripped only when both are present and the length is exactly 38.
    if (s.size() == 38 && s.front() == L'{' && s.back() == L'}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != L'-' || s[13] != L'-' || s[18] != L'-' || s[23] != L'-') return false;
    BYTE bytes[16];
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // The fixed dash positions mean a dash comes before byte 4, 6, 8 and 10, and is skipped
        // there.
        if (s[pos] == L'-') ++pos;
        const int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<BYTE>(hi * 16 + lo);
        pos += 2;
    }
    // Data1 to Data3 take their bytes in text order, most significant first. For example, text
    // beginning 00112233 gives Data1 = 0x00112233. Data4 keeps its 8 bytes as written.
    guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

bool ParsePlanFile(const std::vector<BYTE>& bytes, PlanFile* plan) {
    // A file must start with "regf" and hold the whole base block.
    if (!plan || bytes.size() < kBaseBlockSize || std::memcmp(bytes.data(), "regf", 4) != 0) return false;
    DWORD rootOffset = kNone, binsSize = 0;
    // The base block gives the root key's cell offset at 0x24 and the length of the bins at 0x28.
    std::memcpy(&rootOffset, bytes.data() + 0x24, 4);
    std::memcpy(&binsSize, bytes.data() + 0x28, 4);
    const size_t available = bytes.size() - kBaseBlockSize;
    // The hive is clamped to the bytes actually present, so a truncated file cannot claim bins
    // past its end.
    const Hive hive(bytes.data() + kBaseBlockSize, binsSize < available ? binsSize : available);

    KeyNode root;
    if (!ReadKey(hive, rootOffset, &root)) return false;
    GUID guid{};
    // The root is the plan key itself when it is named by a GUID; otherwise the first child so
    // named is used. A child that cannot be read ends the search with failure.
    if (ParseGuid(root.name, &guid)) return ReadPlan(hive, root, guid, plan);
    for (DWORD offset : root.subkeys) {
        KeyNode child;
        if (!ReadKey(hive, offset, &child)) return false;
        if (ParseGuid(child.name, &guid)) return ReadPlan(hive, child, guid, plan);
    }
    return false;
}

DWORD ReadPlanFile(const std::wstring& path, PlanFile* plan) {
    if (!plan) return ERROR_INVALID_PARAMETER;
    unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
    // A plan export is a few kilobytes; anything past 16 MB is not one.
    if (size.QuadPart > 16 * 1024 * 1024) return ERROR_BAD_FORMAT;
    std::vector<BYTE> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return GetLastError();
    }
    // A short read counts as a bad file. An empty file gets through here and is refused by
    // ParsePlanFile's size check.
    if (read != bytes.size()) return ERROR_BAD_FORMAT;
    return ParsePlanFile(bytes, plan) ? 0 : ERROR_BAD_FORMAT;
}

}  // namespace pl::sim
