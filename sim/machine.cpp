/*
 * Simulates a notebook's power hardware behind a request interface: batteries that answer
 * firmware-method and battery-class requests, an LCD device with brightness requests, power-status
 * and battery-state queries, power settings, sleep and wake, and text commands that reshape all of
 * it. Open hands out a device number and Ioctl routes each request to LcdIoctl or BatteryIoctl;
 * battery requests are checked against kMethods, may be made to fail a chosen number of times, and
 * are answered from the kBatteryAnswers table. Tick advances charge, flags and temperature by
 * elapsed time, then handles timed wake, due tasks and ended keep-awake processes. TakeEvents
 * compares a fresh Snapshot with the last published one, so state changes reach callers only when
 * it is called. The "set" and "brightness" commands edit copies and store them only after every
 * argument has parsed.
 */
#include "sim/machine.h"

#include "sim/firmware.h"
#include "sim/plan_file.h"
#include "sim/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strsafe.h>
#include <utility>

namespace pl::sim {
namespace {

// Both targets are in tenths of a kelvin, the unit of Battery::temp, BbstRecord::temp and the
// BatteryTemperature answer; Tick moves temp toward one of them.
constexpr double kHotTemp = 3180;      // 45 °C: where a working battery settles
constexpr double kAmbientTemp = 2980;  // 25 °C: where a resting battery settles
// Tick multiplies this by the battery's rate and the elapsed seconds: rate 2 over 3 seconds moves
// temp by 60 units, that is 6 K, and it stops at the target.
constexpr double kTempStep = 10;       // 0.1 K per second at rate 1
// The voltage is not modelled; every BBST and STATUS answer reports this fixed value.
constexpr uint32_t kVoltage = 11100;   // mV
// Trace drops its oldest line once this many are held, so the log keeps only the most recent
// lines.
constexpr size_t kMaxTrace = 10000;

// Setting identifiers answered by SettingValue and reported by TakeEvents as SettingChange events;
// they are compared only with IsEqualGUID.
constexpr GUID kBatteryPercentage = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};
constexpr GUID kAcDcPowerSource = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
constexpr GUID kActivePowerScheme = {0x31f9f286, 0x5084, 0x42fe, {0xb7, 0x20, 0x2b, 0x02, 0x64, 0x99, 0x37, 0x63}};

// These names count down machine-level failures rather than a battery's map; CmdFail uppercases
// its argument before comparing with them and refuses them when a battery number is given.
constexpr const wchar_t* kMachineWideFailures[] = {L"POWERSTATUS", L"BATTERYSTATE"};

// Linear search by control code; a code not in kMethods gives nullptr, which BatteryIoctl answers
// with ERROR_INVALID_FUNCTION.
const MethodInfo* FindMethod(DWORD code) {
    for (const auto& m : kMethods)
        if (m.code == code) return &m;
    return nullptr;
}

// The names "fail" accepts for a battery: OPEN, which only Open consumes, plus every method name
// in kMethods.
bool IsFailableMethod(const std::wstring& name) {
    if (Equal(name, L"OPEN")) return true;
    for (const auto& m : kMethods)
        if (Equal(name, m.name)) return true;
    return false;
}

// Packs up to four characters with the first in the lowest byte: "AB" gives 0x4241. Characters
// past the fourth are ignored, and a shorter string leaves the upper bytes zero.
uint32_t FourChars(const std::string& s) {
    uint32_t v = 0;
    for (size_t i = 0; i < s.size() && i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

// Percent of the charge limit the charge-mode word allows (bit 7: full until refreshed).
double ChargeLimit(uint32_t mode) {
    if (mode & kChargeModeRefreshRequired) return 1.0;
    // Only the low seven bits choose the limit: 72 gives 0.80, 60 gives 0.50, and 0 or 100 give
    // 1.0. Any word with bit 7 set, such as 0xC8, gives 1.0 before this point is reached.
    uint32_t m = mode & 0x7F;
    if (m >= 65 && m <= 80) return 0.80;
    if (m >= 50 && m <= 64) return 0.50;
    return 1.0;
}

int PercentOf(double level) { return static_cast<int>(std::floor(level * 100.0 + 1e-7)); }
// Remaining charge in mWh as level times fcc, rounded: level 0.5 with fcc 50000 gives 25000.
uint32_t CapacityOf(const Battery& b) { return static_cast<uint32_t>(std::llround(b.level * b.fcc)); }
// mW that the level changes by at the battery's rate.
LONG RateOf(const Battery& b) {
    // Tick moves the level by rate/100 of fcc per second, so the power is rate/100 × fcc mWh ×
    // 3600 s/h. For example, rate 0.01 with fcc 50000 gives 18000 mW. The clamp keeps a large rate
    // inside LONG.
    double mw = b.rate / 100.0 * b.fcc * 3600.0;
    return static_cast<LONG>(std::min(mw, 2.0e9));
}

template <typename T>
void PutRecord(const T& record, std::vector<BYTE>* out) {
    // Copies the record's bytes exactly as laid out, replacing anything already in out; the packed
    // records in firmware.h fix that layout.
    auto p = reinterpret_cast<const BYTE*>(&record);
    out->assign(p, p + sizeof record);
}
template <typename T>
T TakeRecord(const std::vector<BYTE>& in) {
    // The record starts zeroed, so an input shorter than T leaves the remaining fields zero and a
    // longer one is cut to sizeof T; this is safe even for an empty input, because memcpy then
    // copies zero bytes.
    T record{};
    memcpy(&record, in.data(), std::min(in.size(), sizeof record));
    return record;
}

// Accepts at most four printable ASCII characters (0x20 to 0x7E). Empty text is accepted and gives
// an empty string, and value is left untouched on refusal.
bool ParseAscii4(const std::wstring& text, std::string* value) {
    if (text.size() > 4) return false;
    std::string s;
    for (wchar_t c : text) {
        if (c < 0x20 || c > 0x7E) return false;
        s.push_back(static_cast<char>(c));
    }
    *value = s;
    return true;
}

// "YYYY-MM-DD" as a start-date word, or a plain 16-bit number.
bool ParseStartDate(const std::wstring& text, uint32_t* word) {
    int y = 0, m = 0, d = 0;
    wchar_t rest = 0;
    // The trailing %c catches anything after the day: text such as "2020-03-15x" scans four items,
    // skips the date branch and falls through to ParseUint, which refuses it unless it is a plain
    // number.
    if (swscanf_s(text.c_str(), L"%d-%d-%d%c", &y, &m, &d, &rest, 1) == 3) {
        // The word holds the year minus 1980 in bits 9 to 14, the month in bits 5 to 8 and the day
        // in bits 0 to 4. For example, 2020-03-15 gives (40<<9)|(3<<5)|15 = 20591. Capping the
        // year at 2043 keeps the offset within six bits, so a date never sets bit 15,
        // kStartDateChargeDisable.
        if (y < 1980 || y > 2043 || m < 1 || m > 12 || d < 1 || d > 31) return false;
        *word = static_cast<uint32_t>(((y - 1980) & 0x3F) << 9 | (m & 0xF) << 5 | (d & 0x1F));
        return true;
    }
    // A plain number may use all 16 bits, including kStartDateChargeDisable, which stops Tick from
    // charging.
    return ParseUint(text, word) && *word <= 0xFFFF;
}

// --- Battery requests: one answer per firmware method or battery-class request ------------------

// What a request brings: its first input word, the whole input, the room for the answer, and
// whether the adapter is plugged in.
struct BatteryRequest {
    // BatteryIoctl fills this from the first four input bytes; it stays 0 when the input is
    // shorter.
    uint32_t word;
    // A reference to the caller's input, valid only for the duration of the Ioctl call that builds
    // the request.
    const std::vector<BYTE>& in;
    // The room the caller offered; BatteryIoctl has already checked it against the method's
    // minimum in kMethods.
    DWORD outSize;
    // The machine's adapter state when the request arrived; STATUS combines it with the battery's
    // adpc flag.
    bool ac;
};

// The fields go out in BbifRecord order, with the name packed by FourChars; the input is not read.
DWORD AnswerBbif(Battery& b, const BatteryRequest&, std::vector<BYTE>* out) {
    PutRecord(BbifRecord{b.sn, b.product, b.startDate, FourChars(b.name), b.dcap, b.fcc, b.cycle}, out);
    return ERROR_SUCCESS;
}

DWORD AnswerBbst(Battery& b, const BatteryRequest&, std::vector<BYTE>* out) {
    // Discharging sets bit 0 and charging sets bit 1. Tick never sets both, and neither is set for
    // a full battery on the adapter or an empty one off it.
    uint32_t state = (b.discharging ? 1u : 0u) | (b.charging ? 2u : 0u);
    PutRecord(BbstRecord{CapacityOf(b), kVoltage, state, static_cast<uint32_t>(std::lround(b.temp))}, out);
    return ERROR_SUCCESS;
}

DWORD AnswerWbsd(Battery& b, const BatteryRequest& r, std::vector<BYTE>* out) {
    // Only the low 16 bits are kept, so a write can set kStartDateChargeDisable and stop further
    // charging in Tick.
    b.startDate = r.word & 0xFFFF;
    PutRecord(uint32_t{0}, out);
    return ERROR_SUCCESS;
}

// ADPC and CHGC switch one firmware flag on a non-zero word.
template <bool Battery::*flag>
DWORD AnswerSwitch(Battery& b, const BatteryRequest& r, std::vector<BYTE>* out) {
    // Any non-zero word sets the flag and zero clears it. Clearing adpc while the adapter is
    // plugged in makes Tick discharge the battery down to its floor.
    b.*flag = r.word != 0;
    PutRecord(uint32_t{0}, out);
    return ERROR_SUCCESS;
}

DWORD AnswerPsts(Battery& b, const BatteryRequest&, std::vector<BYTE>* out) {
    // The answer word carries the chgc, adpc and protect flags in the PSTS bit positions.
    PutRecord((b.chgc ? kPstsChgc : 0) | (b.adpc ? kPstsAdpc : 0) | (b.protect ? kPstsProtect : 0), out);
    return ERROR_SUCCESS;
}

// With the refresh-required bit set, only the low seven bits change: mode 0x80 with word 0x50
// gives 0xD0. Otherwise the low eight bits are taken as they are, so a word of 0x1C8 gives 0xC8
// and sets the bit.
DWORD AnswerSetMode(Battery& b, const BatteryRequest& r, std::vector<BYTE>* out) {
    // Until a refresh has been done the firmware keeps the refresh-required bit.
    b.chargeMode = (b.chargeMode & kChargeModeRefreshRequired) ? (kChargeModeRefreshRequired | (r.word & 0x7F))
                                                               : (r.word & 0xFF);
    // SETMODE's minimum output in kMethods is 0, so the zero answer is written only when the
    // caller offered room for it.
    if (r.outSize >= 4) PutRecord(uint32_t{0}, out);
    return ERROR_SUCCESS;
}

DWORD AnswerRbcl(Battery& b, const BatteryRequest&, std::vector<BYTE>* out) {
    // Returns the whole mode word, including the refresh-required bit.
    PutRecord(b.chargeMode, out);
    return ERROR_SUCCESS;
}

DWORD AnswerTag(Battery& b, const BatteryRequest&, std::vector<BYTE>* out) {
    // The tag changes when "battery insert" brings an absent slot back, so tags read before a
    // removal no longer match in INFO and STATUS.
    PutRecord(b.tag, out);
    return ERROR_SUCCESS;
}

DWORD PutInformation(const Battery& b, DWORD outSize, std::vector<BYTE>* out) {
    // INFO's minimum output in kMethods is 0, so each information level checks its own size; this
    // level checks before building its answer.
    if (outSize < sizeof(BATTERY_INFORMATION)) return ERROR_INSUFFICIENT_BUFFER;
    BATTERY_INFORMATION bi{};
    bi.Capabilities = BATTERY_SYSTEM_BATTERY;
    bi.Technology = 1;  // rechargeable
    uint32_t chemistry = FourChars(b.chemistry);
    // The chemistry text is packed into the four Chemistry bytes, with the first character first.
    memcpy(bi.Chemistry, &chemistry, 4);
    bi.DesignedCapacity = b.dcap;
    bi.FullChargedCapacity = b.fcc;
    // The alerts are 10% and 5% of fcc: fcc 50000 gives 5000 and 2500.
    bi.DefaultAlert1 = b.fcc / 10;
    bi.DefaultAlert2 = b.fcc / 20;
    bi.CycleCount = b.cycle;
    PutRecord(bi, out);
    return ERROR_SUCCESS;
}

void PutText(const std::wstring& text, std::vector<BYTE>* out) {
    auto p = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminator is included: "AB" gives three wchar_t, which is 6 bytes with the two-byte
    // wchar_t of Windows.
    out->assign(p, p + (text.size() + 1) * sizeof(wchar_t));
}

DWORD AnswerInformation(Battery& b, const BatteryRequest& r, std::vector<BYTE>* out) {
    auto query = TakeRecord<BATTERY_QUERY_INFORMATION>(r.in);
    // A tag from before a reinsertion, or any other wrong tag, is refused with
    // ERROR_FILE_NOT_FOUND.
    if (query.BatteryTag != b.tag) return ERROR_FILE_NOT_FOUND;
    switch (query.InformationLevel) {
    // Returns at once because PutInformation has already compared the size.
    case BatteryInformation: return PutInformation(b, r.outSize, out);
    case BatteryTemperature: PutRecord(static_cast<ULONG>(std::lround(b.temp)), out); break;
    // The ASCII name is widened one character at a time.
    case BatteryDeviceName: PutText(std::wstring(b.name.begin(), b.name.end()), out); break;
    case BatterySerialNumber: PutText(std::to_wstring(b.sn), out); break;
    default: return ERROR_INVALID_FUNCTION;
    }
    // The other levels build their answer first and then compare it with the room given; if it
    // does not fit, out is emptied so that a failed request returns no bytes.
    if (out->size() > r.outSize) {
        out->clear();
        return ERROR_INSUFFICIENT_BUFFER;
    }
    return ERROR_SUCCESS;
}

DWORD AnswerStatus(Battery& b, const BatteryRequest& r, std::vector<BYTE>* out) {
    auto wait = TakeRecord<BATTERY_WAIT_STATUS>(r.in);
    if (wait.BatteryTag != b.tag) return ERROR_FILE_NOT_FOUND;
    BATTERY_STATUS status{};
    // Online only when the adapter is plugged in and the battery's adpc flag is on; the critical
    // bit is set below a level of 0.05.
    status.PowerState = (r.ac && b.adpc ? BATTERY_POWER_ON_LINE : 0) | (b.discharging ? BATTERY_DISCHARGING : 0) |
                        (b.charging ? BATTERY_CHARGING : 0) | (b.level < 0.05 ? BATTERY_CRITICAL : 0);
    status.Capacity = CapacityOf(b);
    status.Voltage = kVoltage;
    // Positive while charging, negative while discharging, and 0 when the battery is idle.
    status.Rate = b.charging ? RateOf(b) : b.discharging ? -RateOf(b) : 0;
    PutRecord(status, out);
    return ERROR_SUCCESS;
}

// BatteryIoctl scans this table for the method found in kMethods; each Method except Unknown has
// exactly one entry.
constexpr struct {
    Method method;
    DWORD (*answer)(Battery& b, const BatteryRequest& r, std::vector<BYTE>* out);
} kBatteryAnswers[] = {
    {Method::BBIF, AnswerBbif},
    {Method::BBST, AnswerBbst},
    {Method::WBSD, AnswerWbsd},
    {Method::ADPC, AnswerSwitch<&Battery::adpc>},
    {Method::CHGC, AnswerSwitch<&Battery::chgc>},
    {Method::PSTS, AnswerPsts},
    {Method::SETMODE, AnswerSetMode},
    {Method::RBCL, AnswerRbcl},
    {Method::TAG, AnswerTag},
    {Method::INFO, AnswerInformation},
    {Method::STATUS, AnswerStatus},
};

// --- The keys of "set": each parses its value into a copy of the battery -----------------------

template <uint32_t Battery::*field>
bool SetNumber(Battery& b, const std::wstring& value) {
    // Each of these setters writes straight into the copy held by CmdSet, so a failed parse never
    // reaches the stored battery.
    return ParseUint(value, &(b.*field));
}

template <std::string Battery::*field>
bool SetAscii4(Battery& b, const std::wstring& value) {
    return ParseAscii4(value, &(b.*field));
}

template <bool Battery::*field>
bool SetSwitch(Battery& b, const std::wstring& value) {
    return ParseOnOff(value, &(b.*field));
}

// A double in [low, high] (high < 0: no upper bound), stored as given or scaled to a fraction.
template <double Battery::*field, int low, int high, bool fraction>
bool SetDecimal(Battery& b, const std::wstring& value) {
    // Bounds are inclusive. "percent=40" stores a level of 0.4, while rate (high -1) has no upper
    // bound and is stored as given.
    double d = 0;
    if (!ParseDouble(value, &d) || d < low || (high >= 0 && d > high)) return false;
    b.*field = fraction ? d / 100.0 : d;
    return true;
}

bool SetCapacity(Battery& b, const std::wstring& value) {
    uint32_t u = 0;
    // Checked against fcc in the copy as edited so far, because pairs apply in order: "fcc=40000
    // capacity=20000" gives level 0.5, while the reverse order checks 20000 against the old fcc.
    if (!ParseUint(value, &u) || b.fcc == 0 || u > b.fcc) return false;
    b.level = static_cast<double>(u) / b.fcc;
    return true;
}

bool SetTemp(Battery& b, const std::wstring& value) {
    uint32_t u = 0;
    if (!ParseUint(value, &u)) return false;
    // Taken as tenths of a kelvin, the same unit as kHotTemp; Tick then moves it toward its
    // target.
    b.temp = u;
    return true;
}

struct BatteryKey {
    const wchar_t* name;
    bool (*set)(Battery& b, const std::wstring& value);
    bool givesCharge;  // percent and capacity: refused on a battery without capacity
};

// Looked up by name through FindBatteryKey, so the order of the entries does not matter.
constexpr BatteryKey kBatteryKeys[] = {
    {L"percent", SetDecimal<&Battery::level, 0, 100, true>, true},
    {L"capacity", SetCapacity, true},
    {L"fcc", SetNumber<&Battery::fcc>, false},
    {L"dcap", SetNumber<&Battery::dcap>, false},
    {L"sn", SetNumber<&Battery::sn>, false},
    {L"product", SetNumber<&Battery::product>, false},
    {L"cycle", SetNumber<&Battery::cycle>, false},
    {L"chargeMode", SetNumber<&Battery::chargeMode>, false},
    {L"name", SetAscii4<&Battery::name>, false},
    {L"chemistry", SetAscii4<&Battery::chemistry>, false},
    {L"startDate", [](Battery& b, const std::wstring& value) { return ParseStartDate(value, &b.startDate); }, false},
    {L"temp", SetTemp, false},
    {L"rate", SetDecimal<&Battery::rate, 0, -1, false>, false},
    {L"floor", SetDecimal<&Battery::floor, 0, 100, false>, false},
    {L"protect", SetSwitch<&Battery::protect>, false},
    {L"adpc", SetSwitch<&Battery::adpc>, false},
    {L"chgc", SetSwitch<&Battery::chgc>, false},
};

const BatteryKey* FindBatteryKey(const std::wstring& name) {
    for (const auto& key : kBatteryKeys)
        if (Equal(name, key.name)) return &key;
    return nullptr;
}

// Stores the message and returns 1, the failure status every command handler returns.
int Usage(std::wstring* text, const wchar_t* message) {
    *text = message;
    return 1;
}

}  // namespace

// Starts with one default battery. Seeding published_ means the first TakeEvents reports only
// changes made after construction.
Machine::Machine() : batteries_(1) { published_ = Snapshot(); }

// Slot numbers in the path start at 1 while indexes start at 0, so index 0 gives "#1#".
std::wstring Machine::DevicePath(int index) {
    wchar_t buffer[96];
    StringCchPrintfW(buffer, ARRAYSIZE(buffer), L"\\\\?\\acpi#pnp0c0a#%d#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}",
                     index + 1);
    return buffer;
}

bool Machine::AnyPresent() const {
    return std::any_of(batteries_.begin(), batteries_.end(), [](const Battery& b) { return b.present; });
}

// A combined percent weighted by fcc: 0.5 of 40000 plus 1.0 of 60000 gives 80000 of 100000, that
// is 80. It returns -1 when no battery is present, and 0 when batteries are present but their fcc
// sums to 0.
int Machine::Percent() const {
    double remaining = 0, full = 0;
    for (const auto& b : batteries_) {
        if (!b.present) continue;
        remaining += b.level * b.fcc;
        full += b.fcc;
    }
    // This is checked after the loop, which adds nothing when every battery is absent.
    if (!AnyPresent()) return -1;
    if (full <= 0) return 0;
    return PercentOf(remaining / full);
}

// --- Devices ------------------------------------------------------------------------------------

DWORD Machine::Open(const std::wstring& path, int* device) {
    // The LCD opens only while lcd_ is on; kLcdDevice marks it apart from battery indexes.
    if (Equal(path, L"\\\\.\\LCD")) {
        if (!lcd_) return ERROR_FILE_NOT_FOUND;
        *device = kLcdDevice;
        return ERROR_SUCCESS;
    }
    for (int i = 0; i < static_cast<int>(batteries_.size()); ++i) {
        // Every slot is compared, including absent ones, so an absent battery's path gives
        // ERROR_FILE_NOT_FOUND without using up an OPEN failure.
        if (!Equal(path, DevicePath(i).c_str())) continue;
        Battery& b = batteries_[i];
        if (!b.present) return ERROR_FILE_NOT_FOUND;
        // An injected OPEN failure is used up only when a present battery is opened, and it is not
        // traced.
        if (TakeFailure(b, L"OPEN")) return ERROR_GEN_FAILURE;
        *device = i;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

DWORD Machine::Ioctl(int device, DWORD code, const std::vector<BYTE>& in, DWORD outSize, std::vector<BYTE>* out) {
    // out is cleared first, so every error return leaves no answer bytes.
    out->clear();
    if (device == kLcdDevice) return LcdIoctl(code, in, outSize, out);
    // Removed batteries keep their slot, so an old handle stays in range and BatteryIoctl answers
    // it with ERROR_FILE_NOT_FOUND.
    if (device < 0 || device >= static_cast<int>(batteries_.size())) return ERROR_INVALID_HANDLE;
    return BatteryIoctl(device, code, in, outSize, out);
}

// Returns true and counts down while a count remains, and erases the entry when it reaches zero; a
// missing entry or one holding zero lets the call through.
bool Machine::TakeFailure(Battery& b, const wchar_t* method) {
    auto it = b.failures.find(method);
    if (it == b.failures.end() || it->second == 0) return false;
    if (--it->second == 0) b.failures.erase(it);
    return true;
}

// A line reads, for example, "BBST battery=0 in=- result=ok": the input shows the first input word
// in decimal, or "-" when fewer than four bytes arrive.
void Machine::Trace(int battery, const wchar_t* method, const std::vector<BYTE>& in, bool ok) {
    wchar_t line[128];
    wchar_t input[16] = L"-";
    if (in.size() >= 4) {
        uint32_t v;
        memcpy(&v, in.data(), 4);
        StringCchPrintfW(input, ARRAYSIZE(input), L"%u", v);
    }
    StringCchPrintfW(line, ARRAYSIZE(line), L"%s battery=%d in=%s result=%s", method, battery, input,
                     ok ? L"ok" : L"fail");
    // The oldest line is dropped first, keeping at most kMaxTrace lines.
    if (trace_.size() >= kMaxTrace) trace_.erase(trace_.begin());
    trace_.push_back(line);
}

// Checks run in this order: presence, known code, input size, output room, injected failure, and
// then the answer. Size errors therefore neither use up a failure count nor add a trace line.
DWORD Machine::BatteryIoctl(int index, DWORD code, const std::vector<BYTE>& in, DWORD outSize, std::vector<BYTE>* out) {
    Battery& b = batteries_[index];
    // A handle opened before the battery was pulled reaches nothing.
    if (!b.present) return ERROR_FILE_NOT_FOUND;
    const MethodInfo* info = FindMethod(code);
    if (info == nullptr) return ERROR_INVALID_FUNCTION;
    if (in.size() < info->inSize) return ERROR_INVALID_PARAMETER;
    if (outSize < info->outSize) return ERROR_INSUFFICIENT_BUFFER;
    if (TakeFailure(b, info->name)) {
        Trace(index, info->name, in, false);
        return ERROR_GEN_FAILURE;
    }
    BatteryRequest request{0, in, outSize, ac_};
    // Only the first four bytes are copied into word; longer inputs stay reachable through in.
    if (in.size() >= 4) memcpy(&request.word, in.data(), 4);
    DWORD result = ERROR_INVALID_FUNCTION;
    // There is no break; the table holds one entry per method, so exactly one answer runs.
    for (const auto& answer : kBatteryAnswers) {
        if (answer.method == info->method) result = answer.answer(b, request, out);
    }
    Trace(index, info->name, in, result == ERROR_SUCCESS);
    return result;
}

// The LCD keeps no device state of its own: levels_, the two brightness values and ac_ are shared
// with the brightness command and StatusJson.
DWORD Machine::LcdIoctl(DWORD code, const std::vector<BYTE>& in, DWORD outSize, std::vector<BYTE>* out) {
    switch (code) {
    case kQuerySupportedBrightness:
        if (outSize < levels_.size()) return ERROR_INSUFFICIENT_BUFFER;
        *out = levels_;
        return ERROR_SUCCESS;
    case kQueryDisplayBrightness:
        if (outSize < 3) return ERROR_INSUFFICIENT_BUFFER;
        *out = {static_cast<BYTE>(ac_ ? 1 : 2), brightnessAc_, brightnessDc_};
        return ERROR_SUCCESS;
    case kSetDisplayBrightness: {
        if (in.size() < 3) return ERROR_INVALID_PARAMETER;
        BYTE policy = in[0];
        // Bit 0 of the policy selects the AC level and bit 1 the DC level; a policy with neither
        // is refused, and a level above 100 is refused even for a side that is not selected.
        if ((policy & 3) == 0 || in[1] > 100 || in[2] > 100) return ERROR_INVALID_PARAMETER;
        if (policy & 1) brightnessAc_ = in[1];
        if (policy & 2) brightnessDc_ = in[2];
        return ERROR_SUCCESS;
    }
    default: return ERROR_INVALID_FUNCTION;
    }
}

// Only present batteries are listed, with paths from their slots: with slot 0 removed, the list
// holds just the "#2#" path.
std::vector<std::wstring> Machine::BatteryPaths() const {
    std::vector<std::wstring> paths;
    for (int i = 0; i < static_cast<int>(batteries_.size()); ++i)
        if (batteries_[i].present) paths.push_back(DevicePath(i));
    return paths;
}

// --- Power status -------------------------------------------------------------------------------

LONG Machine::BatteryState(SYSTEM_BATTERY_STATE* state) {
    // An injected failure returns before *state is touched.
    if (batteryStateFailures_ > 0) {
        --batteryStateFailures_;
        return static_cast<LONG>(0xC0000001);  // STATUS_UNSUCCESSFUL
    }
    *state = {};
    state->AcOnLine = ac_;
    LONG rate = 0;
    for (const auto& b : batteries_) {
        if (!b.present) continue;
        state->BatteryPresent = TRUE;
        state->Charging |= b.charging;
        state->Discharging |= b.discharging;
        state->MaxCapacity += b.fcc;
        state->RemainingCapacity += CapacityOf(b);
        state->DefaultAlert1 += b.fcc / 10;
        state->DefaultAlert2 += b.fcc / 20;
        // The net rate across batteries; storing the signed total in the DWORD Rate field leaves a
        // net discharge as its two's-complement bit pattern.
        if (b.charging) rate += RateOf(b);
        if (b.discharging) rate -= RateOf(b);
    }
    state->Rate = static_cast<DWORD>(rate);
    // Seconds from mWh over mW: 25000 mWh at a net rate of -18000 mW gives 5000. All ones is
    // reported when there is no net discharge.
    state->EstimatedTime = rate < 0 ? static_cast<DWORD>(state->RemainingCapacity * 3600.0 / -rate) : 0xFFFFFFFF;
    return 0;
}

DWORD Machine::PowerStatus(SYSTEM_POWER_STATUS* status) {
    // Injected failures are used up before the Fail mode is checked, so they count down even in
    // that mode.
    if (powerStatusFailures_ > 0) {
        --powerStatusFailures_;
        return ERROR_GEN_FAILURE;
    }
    if (powerMode_ == PowerStatusMode::Fail) return ERROR_GEN_FAILURE;
    *status = {};
    status->BatteryLifeTime = status->BatteryFullLifeTime = 0xFFFFFFFF;
    if (powerMode_ == PowerStatusMode::Unknown) {
        // All three fields are 255 in the Unknown mode.
        status->ACLineStatus = status->BatteryFlag = status->BatteryLifePercent = 255;
        return ERROR_SUCCESS;
    }
    status->ACLineStatus = ac_ ? 1 : 0;
    int percent = Percent();
    if (percent < 0) {
        status->BatteryFlag = 128;  // no system battery
        status->BatteryLifePercent = 255;
        return ERROR_SUCCESS;
    }
    // Percent sets the flag: above 66 gives 1, below 5 gives 2|4, below 33 gives 2, and anything
    // else gives 0. So 50 gives 0, 20 gives 2 and 3 gives 6; a charging battery adds 8 in the loop
    // below.
    BYTE flag = percent > 66 ? 1 : percent < 5 ? 2 | 4 : percent < 33 ? 2 : 0;
    double drain = 0;
    for (const auto& b : batteries_) {
        if (!b.present) continue;
        if (b.charging) flag |= 8;
        if (b.discharging) drain += b.rate;
    }
    status->BatteryFlag = flag;
    status->BatteryLifePercent = static_cast<BYTE>(std::min(percent, 100));
    // The percent drops by rate points per second, so percent/drain gives seconds: 50 percent at a
    // drain of 0.01 gives 5000. Only off the adapter is a life time set; otherwise it stays all
    // ones.
    if (!ac_ && drain > 0) status->BatteryLifeTime = static_cast<DWORD>(percent / drain);
    return ERROR_SUCCESS;
}

// data receives a DWORD, or the active plan's GUID bytes. An unknown setting, or a percentage with
// no battery present, returns ERROR_NOT_FOUND with data untouched.
DWORD Machine::SettingValue(const GUID& setting, std::vector<BYTE>* data) const {
    DWORD value = 0;
    if (IsEqualGUID(setting, kBatteryPercentage)) {
        int percent = Percent();
        if (percent < 0) return ERROR_NOT_FOUND;
        value = static_cast<DWORD>(percent);
    } else if (IsEqualGUID(setting, kAcDcPowerSource)) {
        value = ac_ ? 0 : 1;  // PoAc, PoDc
    } else if (IsEqualGUID(setting, kActivePowerScheme)) {
        GUID active = plans_.Active();
        auto p = reinterpret_cast<const BYTE*>(&active);
        data->assign(p, p + sizeof active);
        return ERROR_SUCCESS;
    } else {
        return ERROR_NOT_FOUND;
    }
    auto p = reinterpret_cast<const BYTE*>(&value);
    data->assign(p, p + sizeof value);
    return ERROR_SUCCESS;
}

// --- Physics and events -------------------------------------------------------------------------

void Machine::Tick(double seconds) {
    for (auto& b : batteries_) {
        // An absent battery keeps its level and temperature but reports neither charging nor
        // discharging.
        if (!b.present) {
            b.charging = b.discharging = false;
            continue;
        }
        // The step is a fraction of fcc: rate 0.01 over 10 seconds moves the level by 0.001, that
        // is 0.1%.
        const double step = b.rate / 100.0 * seconds;
        // A battery without a full-charged capacity holds no charge.
        const bool mayCharge = b.fcc > 0 && b.chgc && (b.startDate & kStartDateChargeDisable) == 0;
        const double limit = ChargeLimit(b.chargeMode);
        auto powered = [&] { return ac_ && b.adpc; };
        // Charging stops at the limit rather than passing it. Discharge runs whenever the battery
        // is not powered, either because the adapter is off or because adpc is cleared; a full
        // battery on the adapter does not move.
        if (powered() && mayCharge && b.level < limit) b.level = std::min(limit, b.level + step);
        else if (!powered() && b.level > 0) b.level = std::max(0.0, b.level - step);
        // The firmware ends a discharge on the adapter at its floor; a full refresh also ends the
        // refresh-required state.
        if (ac_ && !b.adpc && b.level * 100.0 <= b.floor + 1e-7) {
            // For example, with floor 20 a discharge on the adapter ends once the level is at or
            // below 0.20, and adpc comes back on. If chgc was also off, the refresh-required bit
            // of the mode word is cleared.
            b.adpc = true;
            if (!b.chgc) b.chargeMode &= ~kChargeModeRefreshRequired;
        }
        // The flags describe the battery as it is now, so a battery that has just become full is
        // no longer charging.
        b.charging = powered() && mayCharge && b.level < limit;
        // Computed after the floor check, so a refresh that ends on this tick already reports no
        // discharge.
        b.discharging = !powered() && b.level > 0;
        double target = (b.charging || b.discharging) ? kHotTemp : kAmbientTemp;
        // The step grows with rate and time and the result never passes the target: from 2980
        // toward 3180 at rate 1 over 5 seconds, temp reaches 3030.
        double move = kTempStep * b.rate * seconds;
        b.temp = b.temp < target ? std::min(target, b.temp + move) : std::max(target, b.temp - move);
    }
    // The timed wake counts down only while suspended and only when a positive time was set.
    if (suspended_ && wakeIn_ > 0) {
        wakeIn_ -= seconds;
        if (wakeIn_ <= 0) Resume();
    }
    // A task that comes due wakes a sleeping machine (when it may) before its program starts.
    for (const auto& task : tasks_.TakeDue(suspended_)) {
        // Resume does nothing on an awake machine, so only a sleeping one gets a Resume event.
        Resume();
        Tasks::Start(task);
    }
    for (auto it = keepAwake_.begin(); it != keepAwake_.end();) {
        // A handle that is already signalled means the process has ended, and its keep-awake
        // request is dropped.
        if (WaitForSingleObject(it->second.process.get(), 0) == WAIT_OBJECT_0) {
            it = keepAwake_.erase(it);
        } else {
            ++it;
        }
    }
}

// The published state that TakeEvents compares; charging and discharging are reported as false for
// absent batteries.
Machine::Published Machine::Snapshot() const {
    Published p;
    p.ac = ac_;
    p.mode = powerMode_;
    for (const auto& b : batteries_) {
        p.present.push_back(b.present);
        p.charging.push_back(b.present && b.charging);
        p.discharging.push_back(b.present && b.discharging);
    }
    p.percent = Percent();
    p.activePlan = plans_.Active();
    return p;
}

std::vector<Event> Machine::TakeEvents() {
    Published now = Snapshot();
    auto dword = [](DWORD v) {
        auto p = reinterpret_cast<const BYTE*>(&v);
        return std::vector<BYTE>(p, p + sizeof v);
    };
    // A discharge that starts or stops (the firmware ending a refresh at its floor, say) changes the
    // battery's rate, which Windows announces as a power-status change too.
    if (now.ac != published_.ac || now.mode != published_.mode || now.present != published_.present ||
        now.charging != published_.charging || now.discharging != published_.discharging)
        events_.push_back({wire::EventKind::PowerStatusChange, {}, {}});
    // The AC/DC setting carries 0 on the adapter and 1 on battery, the same values SettingValue
    // answers.
    if (now.ac != published_.ac)
        events_.push_back({wire::EventKind::SettingChange, kAcDcPowerSource, dword(now.ac ? 0 : 1)});
    // A percent of -1, meaning no battery, is not sent as a setting value.
    if (now.percent != published_.percent && now.percent >= 0)
        events_.push_back({wire::EventKind::SettingChange, kBatteryPercentage, dword(now.percent)});
    if (!IsEqualGUID(now.activePlan, published_.activePlan)) {
        auto p = reinterpret_cast<const BYTE*>(&now.activePlan);
        events_.push_back({wire::EventKind::SettingChange, kActivePowerScheme, {p, p + sizeof(GUID)}});
    }
    // The new state becomes the baseline, and the queued events are handed back with the queue
    // left empty.
    published_ = now;
    return std::exchange(events_, {});
}

// Suspending while already asleep only resets the timer. A time of 0 means no timed wake, because
// Tick counts down only a positive wakeIn_.
void Machine::Suspend(double seconds) {
    if (!suspended_) {
        suspended_ = true;
        ++sleeps_;
        events_.push_back({wire::EventKind::Suspend, {}, {}});
        // The firmware gives up a running refresh when the machine sleeps.
        for (auto& b : batteries_) b.adpc = b.chgc = true;
    }
    wakeIn_ = seconds;
}

void Machine::Resume() {
    if (!suspended_) return;
    suspended_ = false;
    wakeIn_ = 0;
    events_.push_back({wire::EventKind::Resume, {}, {}});
}

// The returned flags always include ES_CONTINUOUS plus whatever this process held before.
// ES_CONTINUOUS with ES_SYSTEM_REQUIRED holds that flag, and ES_CONTINUOUS alone ends the
// process's request.
uint32_t Machine::SetExecutionState(DWORD processId, uint32_t flags) {
    uint32_t previous = ES_CONTINUOUS;
    auto it = keepAwake_.find(processId);
    if (it != keepAwake_.end()) previous |= it->second.flags;
    // Without ES_CONTINUOUS nothing held changes.
    if ((flags & ES_CONTINUOUS) == 0) return previous;  // a one-time reset of the idle timer
    uint32_t held = flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED);
    if (held == 0) {
        if (it != keepAwake_.end()) keepAwake_.erase(it);
    } else if (it != keepAwake_.end()) {
        it->second.flags = held;
    } else {
        // The request ends with the process, so keep a handle to see it go.
        pl::unique_process process(OpenProcess(SYNCHRONIZE, FALSE, processId));
        // If the process cannot be opened, no entry is kept, and the request is not held.
        if (process) keepAwake_[processId] = {std::move(process), held};
    }
    return previous;
}

// --- Commands -----------------------------------------------------------------------------------

int Machine::Command(const std::vector<std::wstring>& args, std::wstring* text) {
    using Handler = int (Machine::*)(const std::vector<std::wstring>&, std::wstring*);
    static constexpr struct {
        const wchar_t* name;
        Handler run;
    } kCommands[] = {
        {L"status", &Machine::CmdStatus},
        {L"ac", &Machine::CmdAc},
        {L"battery", &Machine::CmdBattery},
        {L"set", &Machine::CmdSet},
        {L"fail", &Machine::CmdFail},
        {L"trace", &Machine::CmdTrace},
        {L"stop", &Machine::CmdStop},
        {L"suspend", &Machine::CmdSuspend},
        {L"resume", &Machine::CmdResume},
        {L"wake", &Machine::CmdWake},
        {L"powerstatus", &Machine::CmdPowerStatus},
        {L"groups", &Machine::CmdGroups},
        {L"brightness", &Machine::CmdBrightness},
        {L"plan", &Machine::CmdPlan},
        {L"scheme", &Machine::CmdScheme},
        {L"session", &Machine::CmdSession},
        {L"tasks", &Machine::CmdTasks},
        {L"password", &Machine::CmdPassword},
        {L"process", &Machine::CmdProcess},
    };
    // The output text is cleared before dispatch, so each handler only appends or sets its own
    // message.
    text->clear();
    if (args.empty()) return Usage(text, L"no command given");
    for (const auto& command : kCommands) {
        if (Equal(args[0], command.name)) return (this->*command.run)(args, text);
    }
    *text = L"unknown command: " + args[0];
    return 1;
}

int Machine::CmdStatus(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() != 1) return Usage(text, L"usage: status");
    *text = StatusJson() + L"\n";
    return 0;
}

int Machine::CmdAc(const std::vector<std::wstring>& args, std::wstring* text) {
    bool on;
    if (args.size() != 2 || !ParseOnOff(args[1], &on)) return Usage(text, L"usage: ac on|off");
    // TakeEvents reports the change as a power-status and AC/DC setting change, and the next Tick
    // charges or discharges by it.
    ac_ = on;
    return 0;
}

int Machine::CmdTrace(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() == 2 && Equal(args[1], L"clear")) {
        trace_.clear();
        return 0;
    }
    if (args.size() != 1) return Usage(text, L"usage: trace [clear]");
    for (const auto& line : trace_) *text += line + L"\n";
    return 0;
}

int Machine::CmdStop(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() != 1) return Usage(text, L"usage: stop");
    stop_ = true;
    return 0;
}

int Machine::CmdSuspend(const std::vector<std::wstring>& args, std::wstring* text) {
    // The time is optional; without it seconds stays 0 and the machine sleeps until resumed.
    double seconds = 0;
    if (args.size() > 2 || (args.size() == 2 && (!ParseDouble(args[1], &seconds) || seconds <= 0)))
        return Usage(text, L"usage: suspend [SECONDS]");
    Suspend(seconds);
    return 0;
}

int Machine::CmdResume(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() != 1) return Usage(text, L"usage: resume");
    Resume();
    return 0;
}

int Machine::CmdWake(const std::vector<std::wstring>& args, std::wstring* text) {
    double seconds = 0;
    if (args.size() != 2 || !ParseDouble(args[1], &seconds) || seconds < 0) return Usage(text, L"usage: wake SECONDS");
    // Stored only for StatusJson; nothing in Tick reads it.
    wakeSeconds_ = seconds;
    return 0;
}

int Machine::CmdPowerStatus(const std::vector<std::wstring>& args, std::wstring* text) {
    static constexpr struct {
        const wchar_t* name;
        PowerStatusMode mode;
    } kModes[] = {
        {L"normal", PowerStatusMode::Normal},
        {L"unknown", PowerStatusMode::Unknown},
        {L"fail", PowerStatusMode::Fail},
    };
    for (const auto& m : kModes) {
        if (args.size() == 2 && Equal(args[1], m.name)) {
            powerMode_ = m.mode;
            return 0;
        }
    }
    return Usage(text, L"usage: powerstatus normal|unknown|fail");
}

// With no argument, the names are listed one per line.
int Machine::CmdGroups(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() == 1) {
        for (const auto& g : groups_) *text += g + L"\n";
        return 0;
    }
    // "groups set" with no names empties the list.
    if (!Equal(args[1], L"set")) return Usage(text, L"usage: groups [set [NAME...]]");
    groups_.assign(args.begin() + 2, args.end());
    return 0;
}

int Machine::CmdTasks(const std::vector<std::wstring>& args, std::wstring* text) { return tasks_.CmdTasks(args, text); }

int Machine::CmdPassword(const std::vector<std::wstring>& args, std::wstring* text) {
    return tasks_.CmdPassword(args, text);
}

int Machine::CmdProcess(const std::vector<std::wstring>& args, std::wstring* text) {
    return processUsers_.Command(args, text);
}

// "remove" keeps the slot and clears present. "insert" on an absent slot brings it back with a new
// tag, and "insert" on the next free index appends a new battery. The index defaults to 0.
int Machine::CmdBattery(const std::vector<std::wstring>& args, std::wstring* text) {
    uint32_t index = 0;
    bool remove = args.size() >= 2 && Equal(args[1], L"remove");
    bool insert = args.size() >= 2 && Equal(args[1], L"insert");
    if ((!remove && !insert) || args.size() > 3 || (args.size() == 3 && !ParseUint(args[2], &index))) {
        *text = L"usage: battery remove|insert [N]";
        return 1;
    }
    if (remove) {
        if (index >= batteries_.size()) {
            *text = L"no battery " + std::to_wstring(index);
            return 1;
        }
        // The battery's other state, including its tag, stays until it is inserted again.
        batteries_[index].present = false;
        return 0;
    }
    if (index < batteries_.size()) {
        if (!batteries_[index].present) {
            batteries_[index].present = true;
            // Inserting a battery that is already present changes nothing.
            batteries_[index].tag = nextTag_++;  // a new battery tag, as after a real insertion
        }
        return 0;
    }
    // Slots must be filled in order: with two slots, insert 2 appends a battery and insert 3 is
    // refused; kMaxBatteries caps the count.
    if (index != batteries_.size() || index >= kMaxBatteries) {
        *text = L"battery slots are numbered 0.." +
                std::to_wstring(std::min<size_t>(batteries_.size(), kMaxBatteries - 1));
        return 1;
    }
    Battery b;
    // Each appended battery's serial number is the default plus its slot index, so slots differ.
    b.sn += index;
    b.tag = nextTag_++;
    batteries_.push_back(b);
    return 0;
}

int Machine::CmdSet(const std::vector<std::wstring>& args, std::wstring* text) {
    size_t first = 1;
    uint32_t index = 0;
    // A first argument without '=' is read as the battery number; otherwise battery 0 is edited.
    if (args.size() > 1 && args[1].find(L'=') == std::wstring::npos) {
        if (!ParseUint(args[1], &index)) {
            *text = L"not a battery number: " + args[1];
            return 1;
        }
        first = 2;
    }
    if (first >= args.size()) {
        *text = L"usage: set [N] KEY=VALUE...";
        return 1;
    }
    if (index >= batteries_.size()) {
        *text = L"no battery " + std::to_wstring(index);
        return 1;
    }
    // All or nothing: a bad pair leaves the battery as it was.
    Battery b = batteries_[index];
    bool chargeGiven = false;
    for (size_t i = first; i < args.size(); ++i) {
        std::wstring name, value;
        const bool split = SplitKeyValue(args[i], &name, &value);
        const BatteryKey* key = split ? FindBatteryKey(name) : nullptr;
        if (split && key == nullptr) {
            *text = L"unknown key: " + name;
            return 1;
        }
        // A pair without '=' and a value its key refuses both give "bad value", quoting the whole
        // argument.
        if (!split || !key->set(b, value)) {
            *text = L"bad value: " + args[i];
            return 1;
        }
        chargeGiven |= key->givesCharge;
    }
    // A battery without a full-charged capacity holds no charge: its level goes to 0, and a charge
    // given with it in the same command is refused.
    if (b.fcc == 0) {
        if (chargeGiven && b.level > 0) {
            *text = L"inconsistent battery: a full-charged capacity of 0 holds no charge";
            return 1;
        }
        // This also zeroes a level left over from before an fcc=0 given in the same command, as
        // long as no charge key came with it.
        b.level = 0;
    }
    batteries_[index] = b;
    return 0;
}

// "fail clear" empties every battery's map and both machine-wide counts.
int Machine::CmdFail(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() == 2 && Equal(args[1], L"clear")) {
        for (auto& b : batteries_) b.failures.clear();
        powerStatusFailures_ = batteryStateFailures_ = 0;
        return 0;
    }
    size_t at = 1;
    uint32_t index = 0, count = 1;
    bool explicitIndex = false;
    if (at < args.size() && ParseUint(args[at], &index)) {
        explicitIndex = true;
        ++at;
    }
    // At most METHOD and COUNT may follow the optional index; COUNT defaults to 1.
    if (at >= args.size() || at + 2 < args.size() || (at + 1 < args.size() && !ParseUint(args[at + 1], &count))) {
        *text = L"usage: fail [N] METHOD [COUNT] | fail clear";
        return 1;
    }
    std::wstring method = args[at];
    // Uppercased in place, so "bbst" and "BBST" name the same failure key and compare equal with
    // the uppercase machine-wide names.
    CharUpperW(method.data());
    for (const wchar_t* wide : kMachineWideFailures) {
        if (method != wide) continue;
        if (explicitIndex) {
            *text = method + L" belongs to the machine, not to a battery";
            return 1;
        }
        (method == L"POWERSTATUS" ? powerStatusFailures_ : batteryStateFailures_) = count;
        return 0;
    }
    if (!IsFailableMethod(method)) {
        *text = L"unknown method: " + args[at];
        return 1;
    }
    if (index >= batteries_.size()) {
        *text = L"no battery " + std::to_wstring(index);
        return 1;
    }
    // A count of 0 removes the failure, matching TakeFailure's treatment of a zero count.
    if (count == 0) batteries_[index].failures.erase(method);
    else batteries_[index].failures[method] = count;
    return 0;
}

// At least one key=value pair is required, and pairs apply in order to local copies.
int Machine::CmdBrightness(const std::vector<std::wstring>& args, std::wstring* text) {
    if (args.size() < 2) {
        *text = L"usage: brightness [ac=N] [dc=N] [levels=N,N,...] [lcd=on|off]";
        return 1;
    }
    BYTE ac = brightnessAc_, dc = brightnessDc_;
    std::vector<BYTE> levels = levels_;
    bool lcd = lcd_;
    for (size_t i = 1; i < args.size(); ++i) {
        std::wstring key, value;
        uint32_t u = 0;
        bool ok = SplitKeyValue(args[i], &key, &value);
        // A pair without '=' keeps ok false and falls through to "bad value".
        if (!ok) {
        } else if (Equal(key, L"ac") || Equal(key, L"dc")) {
            ok = ParseUint(value, &u) && u <= 100;
            if (ok) (Equal(key, L"ac") ? ac : dc) = static_cast<BYTE>(u);
        } else if (Equal(key, L"levels")) {
            levels.clear();
            size_t start = 0;
            // The value is split on commas: "10,50,100" gives three levels. Each must be 0 to 100,
            // and at most 256 levels are kept.
            while (ok && start <= value.size()) {
                size_t comma = value.find(L',', start);
                std::wstring item = value.substr(start,
                                                 comma == std::wstring::npos ? std::wstring::npos : comma - start);
                ok = ParseUint(item, &u) && u <= 100 && levels.size() < 256;
                if (ok) levels.push_back(static_cast<BYTE>(u));
                if (comma == std::wstring::npos) break;
                start = comma + 1;
            }
        } else if (Equal(key, L"lcd")) {
            ok = ParseOnOff(value, &lcd);
        } else {
            *text = L"unknown key: " + key;
            return 1;
        }
        if (!ok) {
            *text = L"bad value: " + args[i];
            return 1;
        }
    }
    // Only now are all four values stored, after every pair has passed.
    brightnessAc_ = ac;
    brightnessDc_ = dc;
    levels_ = levels;
    lcd_ = lcd;
    return 0;
}

int Machine::CmdPlan(const std::vector<std::wstring>& args, std::wstring* text) {
    GUID plan{};
    if (args.size() != 3 || !Equal(args[1], L"activate") || !ParseGuid(args[2], &plan)) {
        *text = L"usage: plan activate GUID";
        return 1;
    }
    DWORD error = plans_.Activate(plan);
    if (error != ERROR_SUCCESS) {
        *text = L"no power plan " + args[2];
        return 1;
    }
    return 0;
}

int Machine::CmdScheme(const std::vector<std::wstring>& args, std::wstring* text) {
    uint32_t index = 0;
    if (args.size() != 3 || !Equal(args[1], L"activate") || !ParseUint(args[2], &index)) {
        *text = L"usage: scheme activate N";
        return 1;
    }
    if (schemes_.Activate(index) != ERROR_SUCCESS) {
        *text = L"no power scheme " + args[2];
        return 1;
    }
    return 0;
}

// A console switch: the session is attached (connect) or detached (disconnect); each change reaches
// the registered windows as WM_WTSSESSION_CHANGE. Repeating the current state changes nothing.
int Machine::CmdSession(const std::vector<std::wstring>& args, std::wstring* text) {
    const bool connect = args.size() == 2 && Equal(args[1], L"connect");
    if (!connect && !(args.size() == 2 && Equal(args[1], L"disconnect"))) {
        *text = L"usage: session connect|disconnect";
        return 1;
    }
    // Equal states return early without queuing a SessionChange event.
    if (connect == console_) return 0;
    console_ = connect;
    const DWORD code = connect ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT;
    auto p = reinterpret_cast<const BYTE*>(&code);
    events_.push_back({wire::EventKind::SessionChange, {}, {p, p + sizeof code}});
    return 0;
}

// --- Status -------------------------------------------------------------------------------------

std::wstring Machine::StatusJson() const {
    // num rounds to a whole number, while decimal prints with %g, so a rate of 0.01 appears as
    // 0.01.
    auto num = [](double v) { return std::to_wstring(static_cast<long long>(std::llround(v))); };
    auto decimal = [](double v) {
        wchar_t buffer[32];
        StringCchPrintfW(buffer, ARRAYSIZE(buffer), L"%g", v);
        return std::wstring(buffer);
    };
    bool keepAwake = false;
    // Only system or away-mode requests count as keeping awake; a display-only request does not.
    for (const auto& [pid, k] : keepAwake_) keepAwake |= (k.flags & (ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED)) != 0;
    const wchar_t* mode = powerMode_ == PowerStatusMode::Normal    ? L"normal"
                          : powerMode_ == PowerStatusMode::Unknown ? L"unknown"
                                                                   : L"fail";
    std::wstring j = L"{\"ac\": " + JsonBool(ac_) + L", \"suspended\": " + JsonBool(suspended_) + L", \"keepAwake\": " +
                     JsonBool(keepAwake) + L", \"powerStatus\": \"" + mode + L"\"" + L", \"wake\": " +
                     decimal(wakeSeconds_) + L", \"sleeps\": " + std::to_wstring(sleeps_) + L", \"session\": \"" +
                     (console_ ? L"connected" : L"disconnected") + L"\", \"groups\": [";
    for (size_t i = 0; i < groups_.size(); ++i) j += (i ? L", " : L"") + JsonString(groups_[i]);
    j += L"], \"batteries\": [";
    for (size_t i = 0; i < batteries_.size(); ++i) {
        const Battery& b = batteries_[i];
        j += i ? L", " : L"";
        // The "psts" field shows only the chgc and adpc bits; protect is reported as its own
        // field.
        j += L"{\"index\": " + std::to_wstring(i) + L", \"present\": " + JsonBool(b.present) + L", \"devicePath\": " +
             JsonString(DevicePath(static_cast<int>(i))) + L", \"percent\": " + std::to_wstring(PercentOf(b.level)) +
             L", \"capacity\": " + num(CapacityOf(b)) + L", \"charging\": " + JsonBool(b.charging) +
             L", \"discharging\": " + JsonBool(b.discharging) + L", \"psts\": " +
             std::to_wstring((b.chgc ? kPstsChgc : 0) | (b.adpc ? kPstsAdpc : 0)) + L", \"protect\": " +
             JsonBool(b.protect) + L", \"chargeMode\": " + std::to_wstring(b.chargeMode) + L", \"startDate\": " +
             std::to_wstring(b.startDate) + L", \"sn\": " + std::to_wstring(b.sn) + L", \"product\": " +
             std::to_wstring(b.product) + L", \"name\": " + JsonString(b.name) + L", \"dcap\": " +
             std::to_wstring(b.dcap) + L", \"fcc\": " + std::to_wstring(b.fcc) + L", \"temp\": " + num(b.temp) +
             L", \"chemistry\": " + JsonString(b.chemistry) + L", \"cycle\": " + std::to_wstring(b.cycle) +
             L", \"rate\": " + decimal(b.rate) + L", \"floor\": " + decimal(b.floor) + L", \"tag\": " +
             std::to_wstring(b.tag) + L"}";
    }
    j += L"]";
    // The plan, scheme and task objects append their own JSON fields here, and the closing brace
    // is added last.
    plans_.AppendJson(&j);
    schemes_.AppendJson(&j);
    j += L", \"brightness\": {\"ac\": " + std::to_wstring(brightnessAc_) + L", \"dc\": " +
         std::to_wstring(brightnessDc_) + L", \"lcd\": " + JsonBool(lcd_) + L", \"levels\": [";
    for (size_t i = 0; i < levels_.size(); ++i) j += (i ? L", " : L"") + std::to_wstring(levels_[i]);
    j += L"]}";
    tasks_.AppendJson(&j);
    j += L"}";
    return j;
}

}  // namespace pl::sim
