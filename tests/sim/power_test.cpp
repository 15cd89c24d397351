// The simulated machine's power side through the seam: notifications to real windows, plans,
// legacy schemes with their registry trace, brightness, sleep and keep-awake requests.
#include "platform/platform.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace platform = pl::platform;
using pl::test::PumpUntil;
using pl::test::SimMachine;
using pl::test::WaitUntil;

constexpr GUID kPercentage = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};
constexpr GUID kAcDc = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
constexpr GUID kActiveScheme = {0x31f9f286, 0x5084, 0x42fe, {0xb7, 0x20, 0x2b, 0x02, 0x64, 0x99, 0x37, 0x63}};
constexpr GUID kNoSubgroup = {0xfea3413e, 0x7e05, 0x4911, {0x9a, 0x71, 0x70, 0x03, 0x31, 0xf1, 0xc2, 0x94}};
constexpr GUID kLockConsole = {0x0e796bdb, 0x100d, 0x47d6, {0xa2, 0xd5, 0xf7, 0xd2, 0xda, 0xa5, 0x1f, 0x51}};
constexpr GUID kBalanced = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
constexpr GUID kHighPerformance = {0x8c5e7fda, 0xe8bf, 0x4a96, {0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c}};
constexpr GUID kPowerSaver = {0xa1841308, 0x3541, 0x4fab, {0xbc, 0x81, 0xf7, 0x15, 0x56, 0xf2, 0x0b, 0x4a}};
constexpr GUID kRefreshPlan = {0xc112aae6, 0x9692, 0x45a9, {0x91, 0x30, 0x0a, 0xbf, 0x58, 0x0f, 0x06, 0xa5}};
// The text form of kHighPerformance, which the machine's "plan activate" command takes.
constexpr wchar_t kHighPerformanceText[] = L"{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// --- Notifications ------------------------------------------------------------------------------

struct Received {
    WPARAM event;
    GUID setting;
    std::vector<BYTE> data;
};
// Shared by RecordingProc and the helpers below; it is filled only while the test's thread pumps
// messages, and each test clears it at the start.
std::vector<Received> g_received;

// Records every WM_POWERBROADCAST with its event and, for setting changes, a copy of the setting
// and its data; other messages go to DefWindowProcW.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST) {
        Received r{wParam, {}, {}};
        if (wParam == PBT_POWERSETTINGCHANGE) {
            // Read while the message is handled: the record is only valid now.
            auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
            r.setting = setting->PowerSetting;
            r.data.assign(setting->Data, setting->Data + setting->DataLength);
        }
        // TRUE is returned for every power broadcast, so a suspend request is never refused by
        // this window.
        g_received.push_back(r);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateRecordingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SimPowerRecorder";
    RegisterClassW(&wc);
    // Top-level and hidden, like the engine's window: broadcasts reach it without registration.
    return CreateWindowExW(0, wc.lpszClassName, L"recorder", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

// Counts recorded broadcasts of one event type; the tests compare these counts exactly, so an
// extra broadcast makes a check fail.
int CountEvents(WPARAM event) {
    int n = 0;
    for (const auto& r : g_received) n += r.event == event;
    return n;
}

// The last delivered value of a setting as a DWORD, or -1.
long long LastDword(const GUID& setting) {
    for (auto it = g_received.rbegin(); it != g_received.rend(); ++it) {
        // Records of other events, other settings or shorter than four bytes are skipped, so the
        // newest DWORD value of this setting wins.
        if (it->event != PBT_POWERSETTINGCHANGE || !IsEqualGUID(it->setting, setting) || it->data.size() < 4) continue;
        DWORD v;
        memcpy(&v, it->data.data(), 4);
        return v;
    }
    return -1;
}

// Only the newest active-scheme record counts; an older record that names the plan does not make
// this true.
bool LastSchemeIs(const GUID& plan) {
    for (auto it = g_received.rbegin(); it != g_received.rend(); ++it) {
        if (it->event == PBT_POWERSETTINGCHANGE && IsEqualGUID(it->setting, kActiveScheme))
            return it->data.size() == sizeof(GUID) && memcmp(it->data.data(), &plan, sizeof plan) == 0;
    }
    return false;
}

TEST(SimPowerNotifications, RegisteredWindowsGetValuesAndEveryTopLevelWindowGetsBroadcasts) {
    SimMachine machine(L"set rate=0\n");
    g_received.clear();
    HWND window = CreateRecordingWindow();
    ASSERT_NE(nullptr, window);

    HPOWERNOTIFY percent = platform::RegisterPowerSettingNotification(window, &kPercentage,
                                                                      DEVICE_NOTIFY_WINDOW_HANDLE);
    HPOWERNOTIFY acdc = platform::RegisterPowerSettingNotification(window, &kAcDc, DEVICE_NOTIFY_WINDOW_HANDLE);
    HPOWERNOTIFY scheme = platform::RegisterPowerSettingNotification(window, &kActiveScheme,
                                                                     DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_TRUE(percent && acdc && scheme);
    // The current values come on registration, and only once the registering thread takes messages.
    EXPECT_TRUE(g_received.empty());
    // The three values start arriving only once this thread pumps messages: percentage, AC/DC
    // source and active scheme.
    EXPECT_TRUE(PumpUntil([] { return g_received.size() >= 3; }));
    EXPECT_EQ(60, LastDword(kPercentage));
    // For kAcDc, 0 means AC power; "ac off" below turns it to 1.
    EXPECT_EQ(0, LastDword(kAcDc));
    EXPECT_TRUE(LastSchemeIs(kBalanced));

    struct Case {
        std::wstring command;
        std::function<bool()> arrived;
    };
    // The status-change counts are cumulative over the cases: 42 % alone sends no status
    // broadcast, but reaching 100 % stops charging and does.
    const Case cases[] = {
        {L"set percent=42", [] { return LastDword(kPercentage) == 42; }},
        {L"ac off", [] { return LastDword(kAcDc) == 1 && CountEvents(PBT_APMPOWERSTATUSCHANGE) == 1; }},
        {L"ac on", [] { return LastDword(kAcDc) == 0 && CountEvents(PBT_APMPOWERSTATUSCHANGE) == 2; }},
        {L"battery remove", [] { return CountEvents(PBT_APMPOWERSTATUSCHANGE) == 3; }},
        {L"battery insert", [] { return CountEvents(PBT_APMPOWERSTATUSCHANGE) == 4; }},
        {L"set percent=100", [] { return CountEvents(PBT_APMPOWERSTATUSCHANGE) == 5; }},  // stops charging
        {std::wstring(L"plan activate ") + kHighPerformanceText, [] { return LastSchemeIs(kHighPerformance); }},
        {L"suspend", [] { return CountEvents(PBT_APMSUSPEND) == 1; }},
        {L"resume", [] { return CountEvents(PBT_APMRESUMESUSPEND) == 1; }},
    };
    // Each command must produce its event before the next one runs, so a missing broadcast fails
    // at its own case.
    for (const Case& c : cases) {
        ASSERT_EQ(0, machine.Run(c.command)) << Narrow(c.command);
        EXPECT_TRUE(PumpUntil(c.arrived)) << Narrow(c.command);
    }

    EXPECT_TRUE(platform::UnregisterPowerSettingNotification(percent));
    // A second unregister of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(platform::UnregisterPowerSettingNotification(percent));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    ASSERT_EQ(0, machine.Run(L"set percent=20"));
    ASSERT_EQ(0, machine.Run(L"ac off"));
    EXPECT_TRUE(PumpUntil([] { return LastDword(kAcDc) == 1; }));
    // With percent unregistered, the last value seen stays the 100 from before, though the level
    // is now 20.
    EXPECT_EQ(100, LastDword(kPercentage)) << "an unregistered setting is not delivered";

    // Registration needs a window; a null handle gives no notification handle.
    EXPECT_EQ(nullptr, platform::RegisterPowerSettingNotification(nullptr, &kAcDc, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_TRUE(platform::UnregisterPowerSettingNotification(acdc));
    EXPECT_TRUE(platform::UnregisterPowerSettingNotification(scheme));
    DestroyWindow(window);
}

// --- Power plans --------------------------------------------------------------------------------

std::wstring FriendlyName(const GUID& plan) {
    // Two calls: the first asks for the size, the second fills a buffer of that size; any failure
    // gives "?".
    DWORD size = 0;
    if (platform::PowerReadFriendlyName(nullptr, &plan, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return L"?";
    std::vector<UCHAR> buffer(size);
    if (platform::PowerReadFriendlyName(nullptr, &plan, nullptr, nullptr, buffer.data(), &size) != ERROR_SUCCESS)
        return L"?";
    return reinterpret_cast<const wchar_t*>(buffer.data());
}

// Reads plan GUIDs by index until the machine answers ERROR_NO_MORE_ITEMS; any other error also
// ends the list but is flagged.
std::vector<GUID> Plans() {
    std::vector<GUID> plans;
    for (ULONG i = 0;; ++i) {
        GUID guid;
        DWORD size = sizeof guid;
        DWORD rc = platform::PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, i,
                                            reinterpret_cast<UCHAR*>(&guid), &size);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), rc);
            return plans;
        }
        plans.push_back(guid);
    }
}

GUID ActivePlan() {
    GUID* active = nullptr;
    EXPECT_EQ(0u, platform::PowerGetActiveScheme(nullptr, &active));
    // A null result gives an empty GUID; the returned block is freed with LocalFree whether or not
    // it was set.
    GUID copy = active ? *active : GUID{};
    LocalFree(active);
    return copy;
}

// Builds a Windows path into the source tree, with forward slashes turned into backslashes.
std::wstring SourceFile(const wchar_t* relative) {
    // The source tree as Wine shows it: the root of the file system is drive Z:.
    std::string dir = PL_SOURCE_DIR;
    std::wstring path = L"Z:" + std::wstring(dir.begin(), dir.end()) + L"/" + relative;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

TEST(SimPowerPlans, TheUsualPlansWithNamesAndConsoleLock) {
    SimMachine machine;
    std::vector<GUID> plans = Plans();
    // Exactly three plans, in this order, with Balanced active.
    ASSERT_EQ(3u, plans.size());
    EXPECT_TRUE(IsEqualGUID(kBalanced, plans[0]));
    EXPECT_TRUE(IsEqualGUID(kHighPerformance, plans[1]));
    EXPECT_TRUE(IsEqualGUID(kPowerSaver, plans[2]));
    EXPECT_TRUE(IsEqualGUID(kBalanced, ActivePlan()));
    for (const GUID& plan : plans) {
        EXPECT_NE(L"?", FriendlyName(plan));
        DWORD ac = 9, dc = 9;
        EXPECT_EQ(0u, platform::PowerReadACValueIndex(nullptr, &plan, &kNoSubgroup, &kLockConsole, &ac));
        EXPECT_EQ(0u, platform::PowerReadDCValueIndex(nullptr, &plan, &kNoSubgroup, &kLockConsole, &dc));
        EXPECT_EQ(1u, ac);
        EXPECT_EQ(1u, dc);
    }
    // The name buffer rules of the real function: size query, too small, exact.
    DWORD size = 4;
    UCHAR small[4];
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA),
              platform::PowerReadFriendlyName(nullptr, &kBalanced, nullptr, nullptr, small, &size));
    // Four characters plus the terminator, two bytes each, make 10 bytes.
    EXPECT_EQ((wcslen(L"バランス") + 1) * sizeof(wchar_t), size);
    EXPECT_EQ(L"バランス", FriendlyName(kBalanced));
    // kRefreshPlan is not among the machine's plans until it is imported, so reading its name
    // fails.
    GUID unknown = kRefreshPlan;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              platform::PowerReadFriendlyName(nullptr, &unknown, nullptr, nullptr, nullptr, &size));
}

TEST(SimPowerPlans, ImportActivateEditAndDelete) {
    SimMachine machine;
    GUID wanted = kRefreshPlan;
    GUID* destination = &wanted;
    // A destination that points at a GUID makes the import keep that GUID rather than make a new
    // one.
    ASSERT_EQ(0u, platform::PowerImportPowerScheme(nullptr, SourceFile(L"resources/refresh/refreshplan").c_str(),
                                                   &destination));
    EXPECT_TRUE(IsEqualGUID(kRefreshPlan, wanted));
    EXPECT_EQ(4u, Plans().size());
    EXPECT_EQ(L"バッテリ・リフレッシュ", FriendlyName(kRefreshPlan));
    DWORD lock = 0;
    EXPECT_EQ(0u, platform::PowerReadACValueIndex(nullptr, &kRefreshPlan, &kNoSubgroup, &kLockConsole, &lock));
    EXPECT_EQ(1u, lock);

    // Without a destination GUID the machine makes one and the caller frees it.
    GUID* made = nullptr;
    // Importing the same file again with no destination makes a second plan under a new GUID,
    // allocated for the caller.
    ASSERT_EQ(0u,
              platform::PowerImportPowerScheme(nullptr, SourceFile(L"resources/refresh/refreshplan").c_str(), &made));
    ASSERT_NE(nullptr, made);
    EXPECT_FALSE(IsEqualGUID(kRefreshPlan, *made));
    EXPECT_EQ(0u, platform::PowerDeleteScheme(nullptr, made));
    LocalFree(made);

    GUID* none = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              platform::PowerImportPowerScheme(nullptr, SourceFile(L"resources/refresh/no-such-plan").c_str(), &none));
    // A file that exists but is not a plan is refused with ERROR_BAD_FORMAT.
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT),
              platform::PowerImportPowerScheme(nullptr, SourceFile(L"sim/README.md").c_str(), &none));

    EXPECT_EQ(0u, platform::PowerSetActiveScheme(nullptr, &kRefreshPlan));
    EXPECT_EQ(L"{c112aae6-9692-45a9-9130-0abf580f06a5}", machine.Text(L"activePlan"));
    // The active plan cannot be deleted; it can once another plan is active.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), platform::PowerDeleteScheme(nullptr, &kRefreshPlan));
    GUID empty{};
    EXPECT_NE(0u, platform::PowerSetActiveScheme(nullptr, &empty));

    // The write changes only this plan's AC value, and the read right after sees it.
    EXPECT_EQ(0u, platform::PowerWriteACValueIndex(nullptr, &kRefreshPlan, &kNoSubgroup, &kLockConsole, 0));
    EXPECT_EQ(0u, platform::PowerReadACValueIndex(nullptr, &kRefreshPlan, &kNoSubgroup, &kLockConsole, &lock));
    EXPECT_EQ(0u, lock);
    std::wstring name = L"Copy";
    GUID* copy = nullptr;
    ASSERT_EQ(0u, platform::PowerDuplicateScheme(nullptr, &kRefreshPlan, &copy));
    // The size passed includes the terminating NUL.
    EXPECT_EQ(0u,
              platform::PowerWriteFriendlyName(nullptr, copy, nullptr, nullptr, reinterpret_cast<UCHAR*>(name.data()),
                                               static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))));
    EXPECT_EQ(L"Copy", FriendlyName(*copy));
    EXPECT_EQ(0u, platform::PowerDeleteScheme(nullptr, copy));
    LocalFree(copy);

    ASSERT_EQ(0, machine.Run(L"plan activate {381b4222-f694-41f0-9685-ff5bb260df2e}"));
    EXPECT_TRUE(IsEqualGUID(kBalanced, ActivePlan()));
    EXPECT_EQ(0u, platform::PowerDeleteScheme(nullptr, &kRefreshPlan));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), platform::PowerDeleteScheme(nullptr, &kRefreshPlan));
    EXPECT_EQ(3u, Plans().size());
    // The deleted plan cannot be activated: the command returns 1.
    EXPECT_EQ(1, machine.Run(L"plan activate {c112aae6-9692-45a9-9130-0abf580f06a5}"));
}

// --- Legacy power schemes -----------------------------------------------------------------------

struct SchemeSeen {
    UINT index;
    std::wstring name;
};

// Appends each scheme's index and name to the vector passed as context; returning TRUE asks for
// the next scheme.
BOOLEAN CALLBACK CollectScheme(UINT index, DWORD, LPWSTR name, DWORD, LPWSTR, PPOWER_POLICY, LPARAM context) {
    reinterpret_cast<std::vector<SchemeSeen>*>(context)->push_back({index, name});
    return TRUE;
}

std::vector<SchemeSeen> Schemes() {
    std::vector<SchemeSeen> seen;
    EXPECT_TRUE(platform::EnumPwrSchemes(CollectScheme, reinterpret_cast<LPARAM>(&seen)));
    return seen;
}

// Reads the active scheme index as the registry text; on any failure the zeroed buffer gives an
// empty string.
std::wstring CurrentPowerPolicyValue() {
    wchar_t value[16] = L"";
    DWORD size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\PowerCfg", L"CurrentPowerPolicy", RRF_RT_REG_SZ, nullptr, value,
                 &size);
    return value;
}

TEST(SimPowerSchemes, WriteActivateAndDeleteWithTheRegistryTrace) {
    SimMachine machine;
    ASSERT_EQ(6u, Schemes().size());
    UINT active = 99;
    ASSERT_TRUE(platform::GetActivePwrScheme(&active));
    EXPECT_EQ(1u, active);
    EXPECT_EQ(L"1", CurrentPowerPolicyValue());

    POWER_POLICY policy{};
    GLOBAL_POWER_POLICY global{};
    ASSERT_TRUE(platform::GetCurrentPowerPolicies(&global, &policy));
    policy.user.VideoTimeoutAc = 4321;
    // 0xFFFFFFFF as the index asks for a new scheme, which gets the next free index, 6; a given
    // index such as 9 is kept.
    UINT index = 0xFFFFFFFF;
    ASSERT_TRUE(platform::WritePwrScheme(&index, L"リフレッシュ", L"", &policy));
    EXPECT_EQ(6u, index);
    UINT chosen = 9;
    ASSERT_TRUE(platform::WritePwrScheme(&chosen, L"nine", nullptr, &policy));
    EXPECT_EQ(9u, chosen);
    std::vector<SchemeSeen> seen = Schemes();
    ASSERT_EQ(8u, seen.size());
    // Enumeration follows the index, so the new scheme 6 is at position 6 and 9 comes after it.
    EXPECT_EQ(L"リフレッシュ", seen[6].name);

    // A switch of the active scheme lands in the registry, where a watch sees it.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\PowerCfg", 0, KEY_NOTIFY, &key));
    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The watch is armed before the switch, so the registry write it causes signals the event.
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE));
    ASSERT_TRUE(platform::SetActivePwrScheme(6, nullptr, nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(changed, 5000));
    EXPECT_EQ(L"6", CurrentPowerPolicyValue());
    ASSERT_TRUE(platform::GetCurrentPowerPolicies(&global, &policy));
    // The active scheme's policy now carries the value written into scheme 6.
    EXPECT_EQ(4321u, policy.user.VideoTimeoutAc);
    EXPECT_EQ(6, machine.Number(L"activeScheme"));

    EXPECT_FALSE(platform::DeletePwrScheme(6));  // the active one stays
    EXPECT_FALSE(platform::SetActivePwrScheme(42, nullptr, nullptr));
    // A switch made by command also reaches the registry value.
    ASSERT_EQ(0, machine.Run(L"scheme activate 1"));
    EXPECT_EQ(L"1", CurrentPowerPolicyValue());
    EXPECT_TRUE(platform::DeletePwrScheme(6));
    EXPECT_FALSE(platform::DeletePwrScheme(6));
    EXPECT_EQ(7u, Schemes().size());
    CloseHandle(changed);
    RegCloseKey(key);
}

// --- Brightness ---------------------------------------------------------------------------------

struct Lcd {
    // Opens the LCD device when constructed; the destructor closes it only if the open worked.
    HANDLE handle = platform::CreateDeviceW(L"\\\\.\\LCD", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ~Lcd() {
        if (handle != INVALID_HANDLE_VALUE) platform::CloseDevice(handle);
    }
    // Returns the bytes the request wrote, or an empty vector on failure; a set request that
    // succeeds also returns nothing, so an empty result alone does not show success.
    std::vector<BYTE> Call(DWORD code, std::vector<BYTE> in, DWORD outSize) {
        std::vector<BYTE> out(outSize);
        DWORD returned = 0;
        if (!platform::DeviceIoControl(handle, code, in.data(), static_cast<DWORD>(in.size()), out.data(), outSize,
                                       &returned, nullptr))
            return {};
        out.resize(returned);
        return out;
    }
};

TEST(SimBrightness, LevelsQueryAndSetThroughTheLcdDevice) {
    SimMachine machine;
    {
        Lcd lcd;
        ASSERT_NE(INVALID_HANDLE_VALUE, lcd.handle);
        // The first code returns the list of supported levels, as many bytes as there are levels.
        EXPECT_EQ((std::vector<BYTE>{10, 30, 50, 70, 100}), lcd.Call(0x230494, {}, 256));
        // The current setting comes back as three bytes: byte 1 holds the AC level and byte 2 the
        // DC level.
        std::vector<BYTE> current = lcd.Call(0x230498, {}, 3);
        ASSERT_EQ(3u, current.size());
        EXPECT_EQ(70, current[1]);
        EXPECT_EQ(50, current[2]);
        // The first byte selects which levels to set: 3 sets both, and 2 below sets DC only and
        // leaves AC at 40.
        EXPECT_EQ(0u, lcd.Call(0x23049C, {3, 40, 30}, 0).size());
        EXPECT_EQ(40, machine.Number(L"brightness.ac"));
        EXPECT_EQ(30, machine.Number(L"brightness.dc"));
        lcd.Call(0x23049C, {2, 90, 20}, 0);  // DC only
        EXPECT_EQ(40, machine.Number(L"brightness.ac"));
        EXPECT_EQ(20, machine.Number(L"brightness.dc"));
        ASSERT_EQ(0, machine.Run(L"brightness levels=60,80,100"));
        // A new level list from the machine is seen by the open handle at once.
        EXPECT_EQ((std::vector<BYTE>{60, 80, 100}), lcd.Call(0x230494, {}, 256));
    }
    // With the LCD off the device cannot be opened; the open fails with ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(0, machine.Run(L"brightness lcd=off"));
    Lcd none;
    EXPECT_EQ(INVALID_HANDLE_VALUE, none.handle);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// --- Sleep and keep-awake -----------------------------------------------------------------------

TEST(SimSleep, SetSuspendStateSleepsReleasesARefreshAndComesBackAfterTheWake) {
    // A wake time of 0 keeps the machine asleep until the test resumes it, so the call can be seen
    // to block.
    SimMachine machine(L"set rate=0\nwake 0\n");
    // Both bits cleared starts a refresh; sleep must end it and set both bits again.
    ASSERT_EQ(0, machine.Run(L"set adpc=0 chgc=0"));
    BOOLEAN result = FALSE;
    // SetSuspendState runs on its own thread because it returns only when the machine wakes.
    std::thread sleeper([&] { result = platform::SetSuspendState(FALSE, FALSE, FALSE); });
    EXPECT_TRUE(WaitUntil([&] { return machine.Flag(L"suspended"); }));
    EXPECT_EQ(3, machine.Number(L"batteries.0.psts")) << "sleep ends a running refresh";
    Sleep(200);
    EXPECT_FALSE(result) << "SetSuspendState came back while the machine sleeps";
    ASSERT_EQ(0, machine.Run(L"resume"));
    // The thread is joined only after the resume, or the join would wait for good.
    sleeper.join();
    EXPECT_TRUE(result);
    EXPECT_FALSE(machine.Flag(L"suspended"));

    // With a wake time the machine resumes by itself; so does "suspend SECONDS".
    ASSERT_EQ(0, machine.Run(L"wake 0.2"));
    EXPECT_TRUE(platform::SetSuspendState(FALSE, FALSE, FALSE));
    ASSERT_EQ(0, machine.Run(L"suspend 0.2"));
    EXPECT_TRUE(machine.Flag(L"suspended"));
    EXPECT_TRUE(WaitUntil([&] { return !machine.Flag(L"suspended"); }));
}

TEST(SimKeepAwake, RequestsAreTrackedPerProcessAndEndWithIt) {
    SimMachine machine;
    EXPECT_FALSE(machine.Flag(L"keepAwake"));
    // The call returns the state before it, which here is ES_CONTINUOUS alone.
    EXPECT_EQ(static_cast<EXECUTION_STATE>(ES_CONTINUOUS),
              platform::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    EXPECT_TRUE(machine.Flag(L"keepAwake"));
    // A one-time idle reset changes nothing.
    EXPECT_EQ(static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
              platform::SetThreadExecutionState(ES_SYSTEM_REQUIRED));
    EXPECT_TRUE(machine.Flag(L"keepAwake"));
    // ES_CONTINUOUS without other flags takes the request back.
    platform::SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_FALSE(machine.Flag(L"keepAwake"));

    // A process that asks and ends without taking it back: the request goes with it.
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Runs this same test program again, filtered to the child test below.
    std::wstring commandLine = std::wstring(L"\"") + exe + L"\" --gtest_filter=SimKeepAwakeChild.*";
    // Set only around process creation, so the child inherits it while this process's later tests
    // do not see it.
    SetEnvironmentVariableW(L"PL_SIM_KEEP_AWAKE_CHILD", L"1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(pl::test::CreateProcessRetried(exe, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                               nullptr, nullptr, &si, &pi));
    SetEnvironmentVariableW(L"PL_SIM_KEEP_AWAKE_CHILD", nullptr);
    // The child must be seen holding the request before its exit is checked, or the clearing below
    // would prove nothing.
    EXPECT_TRUE(WaitUntil([&] { return machine.Flag(L"keepAwake"); }, 20000));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 20000));
    EXPECT_TRUE(WaitUntil([&] { return !machine.Flag(L"keepAwake"); }));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// The other process of the test above.
TEST(SimKeepAwakeChild, AsksAndEnds) {
    // Skipped in a normal run; it does work only when started by the keep-awake test with the
    // variable set.
    if (GetEnvironmentVariableW(L"PL_SIM_KEEP_AWAKE_CHILD", nullptr, 0) == 0) GTEST_SKIP();
    platform::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    // Holds the request long enough for the parent to see it, then ends without taking it back.
    Sleep(500);
}

}  // namespace
