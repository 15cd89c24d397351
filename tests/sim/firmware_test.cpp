// The simulated notebook seen through the seam, as the battery code sees it.
#include "platform/platform.h"
#include "tests/support/sim_machine.h"

#include <gtest/gtest.h>
#include <poclass.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace platform = pl::platform;
using pl::test::SimMachine;
using pl::test::WaitUntil;

// The device interface class that battery enumeration passes to SetupDiGetClassDevsW; each path
// found under it is what OpenDevice later opens.
constexpr GUID kBatteryClass = {0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
// Firmware request codes handed straight to DeviceIoControl; in the tests below BBIF, BBST, PSTS
// and RBCL are sent with no input, while WBSD, ADPC, CHGC and SETMODE carry a four-byte word in.
constexpr DWORD kBBIF = 0x296044, kBBST = 0x296048, kWBSD = 0x29A04C, kADPC = 0x29A050, kCHGC = 0x29A054,
                kPSTS = 0x296058, kSetMode = 0x29A064, kRBCL = 0x296068;

// Casts each wide character to char, which keeps ASCII text readable in gtest failure messages and
// nothing more.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Lists present battery interface paths in enumeration order; when lastError is given it receives
// the error that ended the walk, which is ERROR_NO_MORE_ITEMS once the index runs past the last
// battery.
std::vector<std::wstring> EnumBatteryPaths(DWORD* lastError = nullptr) {
    std::vector<std::wstring> paths;
    HDEVINFO set = platform::SetupDiGetClassDevsW(&kBatteryClass, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(INVALID_HANDLE_VALUE, set);
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // Failure here is the normal end of the loop: index i has gone past the last present
        // battery.
        if (!platform::SetupDiEnumDeviceInterfaces(set, nullptr, &kBatteryClass, i, &data)) {
            if (lastError != nullptr) *lastError = GetLastError();
            break;
        }
        DWORD need = 0;
        // Size query: with no buffer the call must fail with ERROR_INSUFFICIENT_BUFFER and still
        // report the needed byte count in need.
        EXPECT_FALSE(platform::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &need, nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
        std::vector<BYTE> buffer(need);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize holds the size of the record's fixed header, not of the whole buffer; the
        // simulation accepts 8 here and refuses 6 in the enumeration test.
        detail->cbSize = 8;
        EXPECT_TRUE(platform::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, need, nullptr, nullptr));
        // DevicePath ends with a terminating NUL inside the need bytes, so it can be copied as a C
        // string.
        paths.push_back(detail->DevicePath);
    }
    EXPECT_TRUE(platform::SetupDiDestroyDeviceInfoList(set));
    return paths;
}

// The outcome of one DeviceIoControl: ok and error as the call left them, and out holding exactly
// the bytes returned, or nothing on failure.
struct Answer {
    BOOL ok = FALSE;
    DWORD error = 0;
    std::vector<BYTE> out;
    template <typename T>
    T Word(size_t offset) const {
        T v{};
        // An offset past the end yields a zero value instead of a read, so reading a field of a
        // failed or short answer gives 0.
        if (offset + sizeof v <= out.size()) memcpy(&v, out.data() + offset, sizeof v);
        return v;
    }
};

HANDLE OpenDevice(const std::wstring& path) {
    return platform::CreateDeviceW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends one request on a handle the caller already holds; the removal test uses it to keep a
// handle open across the battery's removal.
Answer Request(HANDLE device, DWORD code, const void* in, DWORD inSize, DWORD outSize) {
    Answer a;
    a.out.resize(outSize);
    DWORD returned = 0;
    // DeviceIoControl takes a non-const input pointer, so the const is cast away; the request only
    // reads that buffer.
    a.ok = platform::DeviceIoControl(device, code, const_cast<void*>(in), inSize, a.out.data(), outSize, &returned,
                                     nullptr);
    // GetLastError is read only on failure and at once, before anything else can overwrite it.
    a.error = a.ok ? 0 : GetLastError();
    // Trimming to the returned count means a 28-byte buffer that came back with 16 bytes has size
    // 16, and a failed call has size 0.
    a.out.resize(a.ok ? returned : 0);
    return a;
}

// One request on a device opened for it alone, as the battery code does.
Answer Call(DWORD code, const void* in = nullptr, DWORD inSize = 0, DWORD outSize = 4, int battery = 0) {
    // Enumerates afresh on each call, so a removed or inserted battery shows up in the next
    // request, and battery indexes the present list, not the machine's slot number.
    std::vector<std::wstring> paths = EnumBatteryPaths();
    // A battery index past the present list fails as ERROR_FILE_NOT_FOUND without opening
    // anything.
    if (static_cast<size_t>(battery) >= paths.size()) return {FALSE, ERROR_FILE_NOT_FOUND, {}};
    HANDLE device = OpenDevice(paths[battery]);
    if (device == INVALID_HANDLE_VALUE) return {FALSE, GetLastError(), {}};
    Answer a = Request(device, code, in, inSize, outSize);
    // Every Call closes its handle, so no handle survives from one request to the next.
    EXPECT_TRUE(platform::CloseDevice(device));
    return a;
}

// Sends one four-byte input word to the first battery and asks for a four-byte answer, the form
// every firmware write request in these tests takes.
Answer CallWord(DWORD code, DWORD word) { return Call(code, &word, sizeof word, 4); }

// Sends four zero bytes as the ULONG input and reads the tag from the first four bytes of the
// answer, or 0 if the query failed.
ULONG Tag() { return Call(IOCTL_BATTERY_QUERY_TAG, "\0\0\0\0", 4, 4).Word<ULONG>(0); }

SYSTEM_POWER_STATUS PowerStatus() {
    SYSTEM_POWER_STATUS s{};
    // A failure is only recorded; the zeroed status is still returned, so its fields then read as
    // 0.
    EXPECT_TRUE(platform::GetSystemPowerStatus(&s)) << GetLastError();
    return s;
}

// gtest builds a new fixture for each test, so each test starts from a freshly started machine.
class SimFirmware : public ::testing::Test {
protected:
    SimMachine machine_{L"set rate=0\n"};  // the level only moves when a test says so
};

TEST_F(SimFirmware, EnumeratesThePresentBatteries) {
    std::vector<std::wstring> paths = EnumBatteryPaths();
    // A new machine starts with one battery present.
    ASSERT_EQ(1u, paths.size());
    EXPECT_EQ(machine_.Text(L"batteries.0.devicePath"), paths[0]);

    // Insert 1 before removing 0, so the list is never empty; the one path left must now be
    // battery 1's, at list index 0.
    ASSERT_EQ(0, machine_.Run(L"battery insert 1"));
    ASSERT_EQ(0, machine_.Run(L"battery remove 0"));
    paths = EnumBatteryPaths();
    ASSERT_EQ(1u, paths.size());
    EXPECT_EQ(machine_.Text(L"batteries.1.devicePath"), paths[0]);

    ASSERT_EQ(0, machine_.Run(L"battery remove 1"));
    DWORD error = 0;
    // With no battery present the walk stops at index 0, and the error is the one that ended it.
    EXPECT_TRUE(EnumBatteryPaths(&error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), error);

    // A detail record of the wrong size is refused, as SetupAPI does.
    ASSERT_EQ(0, machine_.Run(L"battery insert 0"));
    HDEVINFO set = platform::SetupDiGetClassDevsW(&kBatteryClass, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(platform::SetupDiEnumDeviceInterfaces(set, nullptr, &kBatteryClass, 0, &data));
    std::vector<BYTE> buffer(512);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = 6;
    EXPECT_FALSE(platform::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, 512, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER), GetLastError());
    EXPECT_TRUE(platform::SetupDiDestroyDeviceInfoList(set));
    // The first destroy frees the set, so the second call on the same handle must fail.
    EXPECT_FALSE(platform::SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SimFirmware, ReadRequestsAnswerTheirRecords) {
    // Serial, cycle count, temperature and chemistry are set here; the capacities checked below
    // come from the machine's own state.
    ASSERT_EQ(0, machine_.Run(L"set sn=0x12345678 cycle=9 temp=3050 chemistry=LiP"));
    Answer bbif = Call(kBBIF, nullptr, 0, 28);
    ASSERT_TRUE(bbif.ok) << bbif.error;
    ASSERT_EQ(28u, bbif.out.size());
    EXPECT_EQ(0x12345678u, bbif.Word<uint32_t>(0));
    // The value at offset 8 is only compared, never taken apart.
    EXPECT_EQ(0x406Fu, bbif.Word<uint32_t>(8));
    EXPECT_EQ(0x44434241u, bbif.Word<uint32_t>(12));  // "ABCD", first letter lowest
    EXPECT_EQ(5000u, bbif.Word<uint32_t>(16));
    EXPECT_EQ(4500u, bbif.Word<uint32_t>(20));
    EXPECT_EQ(9u, bbif.Word<uint32_t>(24));

    Answer bbst = Call(kBBST, nullptr, 0, 16);
    ASSERT_EQ(16u, bbst.out.size());
    EXPECT_EQ(3050u, bbst.Word<uint32_t>(12));

    // In a fresh machine both low PSTS bits are set alongside bit 17, and RBCL answers 0.
    EXPECT_EQ((1u << 17) | 3u, Call(kPSTS).Word<uint32_t>(0));
    EXPECT_EQ(0u, Call(kRBCL).Word<uint32_t>(0));

    // Standard battery class: tag, information (chemistry shorter than four), status.
    ULONG tag = Tag();
    EXPECT_NE(0u, tag);
    BATTERY_QUERY_INFORMATION query{tag, BatteryInformation, 0};
    Answer info = Call(IOCTL_BATTERY_QUERY_INFORMATION, &query, sizeof query, sizeof(BATTERY_INFORMATION));
    ASSERT_EQ(sizeof(BATTERY_INFORMATION), info.out.size());
    BATTERY_INFORMATION bi;
    memcpy(&bi, info.out.data(), sizeof bi);
    // A three-letter chemistry is padded with NUL to fill the four-byte field.
    EXPECT_EQ(0, memcmp(bi.Chemistry, "LiP\0", 4));
    EXPECT_EQ(5000u, bi.DesignedCapacity);
    EXPECT_EQ(4500u, bi.FullChargedCapacity);
    BATTERY_WAIT_STATUS wait{tag, 0, 0, 0, 0};
    Answer status = Call(IOCTL_BATTERY_QUERY_STATUS, &wait, sizeof wait, sizeof(BATTERY_STATUS));
    ASSERT_EQ(sizeof(BATTERY_STATUS), status.out.size());
    EXPECT_EQ(2700u, status.Word<ULONG>(4));  // 60 % of 4500

    // A stale tag, a short buffer and an unknown code are refused.
    query.BatteryTag = tag + 100;
    // Moving the tag by 100 makes it stale, and the request is refused.
    EXPECT_FALSE(Call(IOCTL_BATTERY_QUERY_INFORMATION, &query, sizeof query, sizeof(BATTERY_INFORMATION)).ok);
    // 27 is one byte short of the 28-byte BBIF record, and the call fails rather than returning a
    // partial record.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), Call(kBBIF, nullptr, 0, 27).error);
    // Any code the firmware does not know answers ERROR_INVALID_FUNCTION.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), Call(0x29607C).error);
}

TEST_F(SimFirmware, WriteRequestsChangeTheFirmwareAndAreTraced) {
    // The trace is cleared first so each expected line below can only come from this test's
    // writes.
    ASSERT_EQ(0, machine_.Run(L"trace clear"));
    struct Case {
        DWORD code;
        DWORD word;
        const wchar_t* path;
        double expected;
        const wchar_t* traceLine;
    };
    // The four PSTS cases run in order and walk psts from 1 to 0 to 2 to 3: ADPC drives the bit
    // worth 2, CHGC the bit worth 1, and neither touches the other.
    const Case cases[] = {
        {kWBSD, 0xE86F, L"batteries.0.startDate", 0xE86F, L"WBSD battery=0 in=59503 result=ok"},
        {kSetMode, 80, L"batteries.0.chargeMode", 80, L"SETMODE battery=0 in=80 result=ok"},
        {kADPC, 0, L"batteries.0.psts", 1, L"ADPC battery=0 in=0 result=ok"},
        {kCHGC, 0, L"batteries.0.psts", 0, L"CHGC battery=0 in=0 result=ok"},
        {kADPC, 1, L"batteries.0.psts", 2, L"ADPC battery=0 in=1 result=ok"},
        {kCHGC, 1, L"batteries.0.psts", 3, L"CHGC battery=0 in=1 result=ok"},
    };
    for (const Case& c : cases) {
        Answer a = CallWord(c.code, c.word);
        EXPECT_TRUE(a.ok) << Narrow(c.traceLine) << " error " << a.error;
        EXPECT_EQ(c.expected, machine_.Number(c.path)) << Narrow(c.traceLine);
        // The newline is appended so that a longer trace line starting with the same text cannot
        // satisfy the match.
        EXPECT_NE(std::wstring::npos, machine_.Trace().find(std::wstring(c.traceLine) + L"\n")) << Narrow(c.traceLine);
    }
    // While a refresh is required the firmware keeps that bit whatever is written.
    ASSERT_EQ(0, machine_.Run(L"set chargeMode=0x84"));
    EXPECT_TRUE(CallWord(kSetMode, 50).ok);
    // Writing 50 over 0x84 keeps 0x80 and replaces the rest: 0x80 | 50 is 0xB2.
    EXPECT_EQ(0x80 | 50, machine_.Number(L"batteries.0.chargeMode"));
}

TEST_F(SimFirmware, RefreshDischargesOnTheAdapterAndHandsBackAtTheFloor) {
    // The level is set near the floor with the refresh bit on, so a short discharge reaches the
    // end.
    ASSERT_EQ(0, machine_.Run(L"set percent=8 chargeMode=0x84"));
    ASSERT_TRUE(CallWord(kADPC, 0).ok);
    ASSERT_TRUE(CallWord(kCHGC, 0).ok);
    // Clearing both bits over ADPC and CHGC starts the refresh: the adapter stays connected but
    // the battery discharges.
    EXPECT_EQ(0u, Call(kPSTS).Word<uint32_t>(0) & 3);
    EXPECT_TRUE(WaitUntil([&] { return machine_.Flag(L"batteries.0.discharging"); }));
    // While the battery discharges for the refresh, Windows still reports AC online.
    EXPECT_EQ(1, PowerStatus().ACLineStatus);

    // The level stands still until a rate is set; 20 lets it fall from 8 to the floor.
    ASSERT_EQ(0, machine_.Run(L"set rate=20"));
    // At the floor the firmware ends the discharge: ADPC set, CHGC clear, and the refresh counts as done.
    EXPECT_TRUE(WaitUntil([&] { return machine_.Number(L"batteries.0.psts") == 2; }));
    EXPECT_EQ(0, machine_.Number(L"batteries.0.percent"));
    // The refresh bit is dropped at the end, so 0x84 becomes 4.
    EXPECT_EQ(4, machine_.Number(L"batteries.0.chargeMode"));
    EXPECT_FALSE(machine_.Flag(L"batteries.0.charging"));

    ASSERT_TRUE(CallWord(kADPC, 1).ok);
    ASSERT_TRUE(CallWord(kCHGC, 1).ok);
    // Bit 8 of BatteryFlag means charging; setting both bits back makes it charge again.
    EXPECT_TRUE(WaitUntil([&] { return (PowerStatus().BatteryFlag & 8) != 0; }));
    EXPECT_TRUE(WaitUntil([&] { return machine_.Number(L"batteries.0.percent") > 0; }));
}

TEST_F(SimFirmware, ChargeModeAndChargeDisableFlagLimitCharging) {
    struct Case {
        const wchar_t* setup;
        double stopsAt;
    };
    // The mode value is not the limit as given: 70 stops at 80 like 80 does, while 50 stops at 50,
    // and a mode with the 0x80 refresh bit set charges to full.
    const Case cases[] = {
        {L"set chargeMode=0", 100},    {L"set chargeMode=80", 80},    {L"set chargeMode=70", 80},
        {L"set chargeMode=50", 50},    {L"set chargeMode=0xB2", 100},  // refresh required: full
        {L"set startDate=0xC06F", 40},                                 // charge-disable flag: no charging at all
    };
    for (const Case& c : cases) {
        // Each case starts at 40 % with the rate held at 0, so the setup takes effect before the
        // level can move.
        ASSERT_EQ(0, machine_.Run(L"set rate=0 percent=40 chargeMode=0 startDate=0x406F"));
        ASSERT_EQ(0, machine_.Run(c.setup));
        // A rate of 200 lets the level reach its stop quickly; the wait then needs charging off at
        // exactly the expected level.
        ASSERT_EQ(0, machine_.Run(L"set rate=200"));
        EXPECT_TRUE(WaitUntil([&] {
            return !machine_.Flag(L"batteries.0.charging") && machine_.Number(L"batteries.0.percent") == c.stopsAt;
        })) << Narrow(c.setup)
            << " at " << machine_.Number(L"batteries.0.percent");
        // Once charging stops at the limit, the charging flag must be gone from the system power
        // status too.
        EXPECT_EQ(0, PowerStatus().BatteryFlag & 8) << Narrow(c.setup);
    }
}

TEST_F(SimFirmware, TemperatureRisesWhileWorkingAndFallsAtRest) {
    // At 50 % with a nonzero rate the battery is working and warms above 3000; at 100 % it rests
    // and cools below 3100.
    ASSERT_EQ(0, machine_.Run(L"set percent=50 temp=3000 rate=1"));
    EXPECT_TRUE(WaitUntil([&] { return machine_.Number(L"batteries.0.temp") > 3005; }));
    ASSERT_EQ(0, machine_.Run(L"set percent=100 temp=3100"));
    EXPECT_TRUE(WaitUntil([&] { return machine_.Number(L"batteries.0.temp") < 3095; }));
    // BBST carries the temperature at offset 12, so the cooled value must show there as well.
    uint32_t bbstTemp = Call(kBBST, nullptr, 0, 16).Word<uint32_t>(12);
    EXPECT_LT(bbstTemp, 3100u);
}

TEST_F(SimFirmware, RemovedBatteryFailsOpensAndRequests) {
    std::wstring path = EnumBatteryPaths().at(0);
    // The tag is taken before removal so the re-inserted battery can be told apart.
    ULONG oldTag = Tag();
    HANDLE device = OpenDevice(path);
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    ASSERT_EQ(0, machine_.Run(L"battery remove"));
    // The handle opened before removal now fails every request with ERROR_FILE_NOT_FOUND; closing
    // it still succeeds.
    Answer a = Request(device, kPSTS, nullptr, 0, 4);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), a.error);
    EXPECT_TRUE(platform::CloseDevice(device));
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenDevice(path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // BatteryFlag 128 means no system battery.
    EXPECT_EQ(128, PowerStatus().BatteryFlag);

    // Put back, it is a new battery to the class driver: a new tag.
    ASSERT_EQ(0, machine_.Run(L"battery insert"));
    EXPECT_NE(oldTag, Tag());
}

TEST_F(SimFirmware, InjectedFailuresHitTheNextRequestsOfOneMethod) {
    struct Case {
        const wchar_t* method;
        DWORD code;
        DWORD inSize, outSize;
    };
    const Case cases[] = {
        {L"BBIF", kBBIF, 0, 28}, {L"BBST", kBBST, 0, 16},      {L"PSTS", kPSTS, 0, 4},
        {L"ADPC", kADPC, 4, 4},  {L"CHGC", kCHGC, 4, 4},       {L"WBSD", kWBSD, 4, 4},
        {L"RBCL", kRBCL, 0, 4},  {L"SETMODE", kSetMode, 4, 4}, {L"TAG", IOCTL_BATTERY_QUERY_TAG, 4, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, machine_.Run(L"trace clear"));
        // "fail 0 METHOD 2" makes the next two requests of that method on battery 0 fail; the
        // third must succeed.
        ASSERT_EQ(0, machine_.Run(std::wstring(L"fail 0 ") + c.method + L" 2"));
        // Each write method gets an input its firmware accepts (a start date for WBSD, bit value 1
        // for ADPC and CHGC); read methods ignore it because their inSize is 0.
        DWORD in = c.code == kWBSD ? 0x406F : c.code == kADPC || c.code == kCHGC ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            Answer a = Call(c.code, &in, c.inSize, c.outSize);
            EXPECT_EQ(i == 2, a.ok != FALSE) << Narrow(c.method) << " request " << i;
            if (i < 2) {
                // An injected failure answers ERROR_GEN_FAILURE.
                EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), a.error) << Narrow(c.method);
            }
        }
        std::wstring trace = machine_.Trace();
        // Failed requests still reach the trace, tagged result=fail.
        EXPECT_NE(std::wstring::npos, trace.find(std::wstring(c.method) + L" battery=0 in=")) << Narrow(trace);
        EXPECT_NE(std::wstring::npos, trace.find(L"result=fail")) << Narrow(trace);
    }
    // A failed information or status request; then the opens themselves.
    ULONG tag = Tag();
    // Without a count, "fail INFO" hits just the next information request, as does "fail STATUS"
    // below.
    ASSERT_EQ(0, machine_.Run(L"fail INFO"));
    BATTERY_QUERY_INFORMATION query{tag, BatteryInformation, 0};
    EXPECT_FALSE(Call(IOCTL_BATTERY_QUERY_INFORMATION, &query, sizeof query, sizeof(BATTERY_INFORMATION)).ok);
    ASSERT_EQ(0, machine_.Run(L"fail STATUS"));
    BATTERY_WAIT_STATUS wait{tag, 0, 0, 0, 0};
    EXPECT_FALSE(Call(IOCTL_BATTERY_QUERY_STATUS, &wait, sizeof wait, sizeof(BATTERY_STATUS)).ok);
    // Enumeration is not an open, so it does not use up the pending OPEN failure; the first
    // OpenDevice does, and the second succeeds.
    ASSERT_EQ(0, machine_.Run(L"fail OPEN 1"));
    std::wstring path = EnumBatteryPaths().at(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenDevice(path));
    HANDLE device = OpenDevice(path);
    EXPECT_NE(INVALID_HANDLE_VALUE, device);
    platform::CloseDevice(device);
    // "fail clear" takes back what is still pending.
    ASSERT_EQ(0, machine_.Run(L"fail PSTS 50"));
    // Clearing drops the 50 pending PSTS failures, so the very next request succeeds.
    ASSERT_EQ(0, machine_.Run(L"fail clear"));
    EXPECT_TRUE(Call(kPSTS).ok);
}

TEST_F(SimFirmware, PowerStatusFollowsTheAdapterAndTheBatteries) {
    struct Case {
        const wchar_t* setup;
        BYTE ac, flag, percent;
    };
    // BatteryFlag bits: 8 charging, 1 high, 2 low, 4 critical (3 % gives 2 | 4 = 6), 0 between low
    // and high, 128 no system battery, 255 unknown.
    const Case cases[] = {
        {L"set percent=60", 1, 8, 60},         // charging
        {L"set percent=100", 1, 1, 100},       // full, not charging
        {L"ac off", 0, 0, 60},                 // between low and high
        {L"ac off|set percent=80", 0, 1, 80},  // high
        {L"ac off|set percent=20", 0, 2, 20},  // low
        {L"ac off|set percent=3", 0, 6, 3},    // critical
        {L"battery remove", 1, 128, 255},      // no system battery
        {L"powerstatus unknown", 255, 255, 255},
        {L"ac off|battery insert 1|set 1 percent=0 fcc=1500", 0, 0, 45},  // both batteries: 2700 of 6000
    };
    for (const Case& c : cases) {
        // Every case first restores AC on, normal status, battery 0 present at 60 %, so no case
        // depends on the one before.
        ASSERT_EQ(0, machine_.Run(L"ac on"));
        ASSERT_EQ(0, machine_.Run(L"powerstatus normal"));
        ASSERT_EQ(0, machine_.Run(L"battery insert 0"));
        ASSERT_EQ(0, machine_.Run(L"set percent=60"));
        std::wstring setup = c.setup;
        // Runs each '|'-separated command: for "ac off|set percent=80" it runs "ac off" (up to
        // index 6), then from 7 to the end; start then passes the size and the loop ends.
        for (size_t start = 0, bar; start <= setup.size(); start = bar + 1) {
            bar = setup.find(L'|', start);
            if (bar == std::wstring::npos) bar = setup.size();
            ASSERT_EQ(0, machine_.Run(setup.substr(start, bar - start))) << Narrow(setup);
        }
        SYSTEM_POWER_STATUS s = PowerStatus();
        EXPECT_EQ(c.ac, s.ACLineStatus) << Narrow(c.setup);
        EXPECT_EQ(c.flag, s.BatteryFlag) << Narrow(c.setup);
        EXPECT_EQ(c.percent, s.BatteryLifePercent) << Narrow(c.setup);
    }

    // "powerstatus fail" holds until "powerstatus normal", while "fail POWERSTATUS" fails only the
    // next call.
    ASSERT_EQ(0, machine_.Run(L"powerstatus fail"));
    SYSTEM_POWER_STATUS s;
    EXPECT_FALSE(platform::GetSystemPowerStatus(&s));
    ASSERT_EQ(0, machine_.Run(L"powerstatus normal"));
    ASSERT_EQ(0, machine_.Run(L"fail POWERSTATUS"));
    EXPECT_FALSE(platform::GetSystemPowerStatus(&s));
    EXPECT_TRUE(platform::GetSystemPowerStatus(&s));
}

TEST_F(SimFirmware, SystemBatteryStateSumsThePresentBatteries) {
    ASSERT_EQ(0, machine_.Run(L"battery insert 1"));
    ASSERT_EQ(0, machine_.Run(L"set 1 percent=50 fcc=2000 rate=0"));
    SYSTEM_BATTERY_STATE state{};
    // CallNtPowerInformation returns an NTSTATUS, where 0 is success.
    ASSERT_EQ(0, platform::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state));
    EXPECT_TRUE(state.AcOnLine);
    EXPECT_TRUE(state.BatteryPresent);
    EXPECT_TRUE(state.Charging);
    // 4500 of battery 0 plus 2000 of battery 1 make 6500; 60 % of 4500 (2700) plus 50 % of 2000
    // (1000) make 3700.
    EXPECT_EQ(6500u, state.MaxCapacity);
    EXPECT_EQ(3700u, state.RemainingCapacity);

    ASSERT_EQ(0, machine_.Run(L"fail BATTERYSTATE"));
    // The injected failure hits one call; the next succeeds.
    EXPECT_NE(0, platform::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state));
    EXPECT_EQ(0, platform::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state));
    // An output buffer one byte short of SYSTEM_BATTERY_STATE is refused.
    EXPECT_NE(0, platform::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state - 1));
}

TEST_F(SimFirmware, LocalGroupsComeFromTheMachine) {
    auto groups = [] {
        std::vector<std::wstring> names;
        LPBYTE buffer = nullptr;
        DWORD read = 0, total = 0;
        EXPECT_EQ(static_cast<NET_API_STATUS>(NERR_Success),
                  platform::NetUserGetLocalGroups(nullptr, L"tester", 0, LG_INCLUDE_INDIRECT, &buffer,
                                                  MAX_PREFERRED_LENGTH, &read, &total));
        auto* entries = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(buffer);
        for (DWORD i = 0; i < read; ++i) names.push_back(entries[i].lgrui0_name);
        // The list buffer is freed with NetApiBufferFree, as NetUserGetLocalGroups requires.
        if (buffer != nullptr) NetApiBufferFree(buffer);
        return names;
    };
    // The machine's group list is returned in order, so the vectors compare element by element.
    EXPECT_EQ((std::vector<std::wstring>{L"Users", L"Administrators"}), groups());
    ASSERT_EQ(0, machine_.Run(L"groups set Users \"Remote Desktop Users\""));
    EXPECT_EQ((std::vector<std::wstring>{L"Users", L"Remote Desktop Users"}), groups());
    // "groups set" with no names leaves the user in no group, and the call still succeeds with an
    // empty list.
    ASSERT_EQ(0, machine_.Run(L"groups set"));
    EXPECT_TRUE(groups().empty());
}

TEST(SimSeam, WithoutAMachineTheSimulatedCallsFail) {
    SimMachine machine;
    // Once the machine is stopped, calls through the seam fail and report ERROR_NOT_READY.
    ASSERT_TRUE(machine.Stop());
    SYSTEM_POWER_STATUS s;
    EXPECT_FALSE(platform::GetSystemPowerStatus(&s));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              platform::SetupDiGetClassDevsW(&kBatteryClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenDevice(L"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"));
    // Opening a battery path with no machine fails like a missing device, with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    SYSTEM_BATTERY_STATE state;
    EXPECT_NE(0, platform::CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state));
}

TEST(SimSeam, TheEnvironmentChoosesTheBackEnd) {
    // The simulated back end is in use only while a SimMachine exists; before and after, the same
    // calls reach the real functions.
    EXPECT_FALSE(platform::IsSimulated());
    {
        SimMachine machine;
        EXPECT_TRUE(platform::IsSimulated());
    }
    EXPECT_FALSE(platform::IsSimulated());
    // The real back end answers from Wine (no battery there, but the call works).
    SYSTEM_POWER_STATUS s;
    EXPECT_TRUE(platform::GetSystemPowerStatus(&s));
}

}  // namespace
