// The setup package, installed silently into a fresh Wine prefix and removed again: what a user
// gets from one setup file, checked through the registry, the program folder, the Start menu,
// the running processes and the simulated notebook's battery.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "tests/installer/install_support.h"
#include "tests/support/process_start.h"
#include "tests/support/sim_machine.h"

using namespace pl::test;

namespace {

constexpr wchar_t kRefreshKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt\\Refresh";
constexpr wchar_t kJudgeKeyPath[] = L"SOFTWARE\\Pellor\\PellorBatt\\Judge";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PellorBatt";
constexpr ACCESS_MASK kReadWrite = KEY_READ | KEY_WRITE;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring SetupProgram() { return BinFolder() + L"..\\package\\PellorBatt-setup.exe"; }

// Program-folder files the package must hold.
std::vector<std::wstring> ExpectedFiles() {
    return {L"plRefresh.exe", L"plMain.exe",  L"plMainXP.dll",   L"plSched.exe",
            L"instpl.exe",    L"refreshplan", L"PellorBatt.chm", L"uninstall.exe"};
}

std::wstring ImageOfProcess(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD units = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &units)) path[0] = L'\0';
    CloseHandle(process);
    return path;
}

// Processes whose executable lies in the program folder, or that are a running uninstaller.
std::vector<std::wstring> ProductProcesses() {
    std::vector<std::wstring> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    const std::wstring folder = ProgramFolder() + L"\\";
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const std::wstring name = entry.szExeFile;
        const std::wstring image = ImageOfProcess(entry.th32ProcessID);
        const bool inFolder = _wcsnicmp(image.c_str(), folder.c_str(), folder.size()) == 0;
        // The uninstaller goes on from a copy of itself in a "~nsu....tmp" folder of TEMP.
        const bool uninstaller = image.find(L"~nsu") != std::wstring::npos || _wcsnicmp(name.c_str(), L"Un_", 3) == 0;
        for (const wchar_t* program : {L"plSched.exe", L"plMain.exe", L"plRefresh.exe", L"instpl.exe"}) {
            if (_wcsicmp(name.c_str(), program) == 0) found.push_back(name);
        }
        if (inFolder || uninstaller) found.push_back(name);
    }
    CloseHandle(snapshot);
    return found;
}

// Installs the package silently: true when the setup ended with 0.
bool Install() {
    const auto code = RunToEnd(L"\"" + SetupProgram() + L"\" /S", 120000);
    return code.has_value() && *code == 0;
}

// The Add/Remove Programs entry is there.
bool Installed() {
    return ReadMachineString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PellorBatt", L"UninstallString")
        .has_value();
}

// Runs the uninstaller silently and waits until it has finished its work (it continues from a
// copy of itself in the temporary folder and the first process ends at once).
bool Uninstall() {
    const std::wstring folder = ProgramFolder();
    if (!RunToEnd(L"\"" + folder + L"\\uninstall.exe\" /S", 60000).has_value()) return false;
    return WaitUntil([&] { return !Installed() && !FileExists(folder) && ProductProcesses().empty(); }, 120000, 200);
}

// One installation, looked at by every test of the suite and removed after the last.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installed_ = FileExists(SetupProgram()) && Install(); }
    static void TearDownTestSuite() {
        if (Installed()) Uninstall();
    }
    void SetUp() override {
        ASSERT_TRUE(FileExists(SetupProgram())) << "no setup package: build the setup_package target";
        ASSERT_TRUE(installed_) << "the silent setup did not end with 0";
        folder_ = ProgramFolder();
    }
    std::wstring Monitor() const { return folder_ + L"\\plSched.exe"; }

    static inline bool installed_ = false;
    std::wstring folder_;
};

// Installs in each test, which then takes the product away again.
class PackageRemovalTest : public ::testing::Test {
protected:
    SimMachine machine_{L"set chargeMode=80"};
    void SetUp() override {
        ASSERT_TRUE(FileExists(SetupProgram())) << "no setup package: build the setup_package target";
        ASSERT_TRUE(Install()) << "the silent setup did not end with 0";
        folder_ = ProgramFolder();
    }
    void TearDown() override {
        if (Installed()) Uninstall();  // a test that failed half-way leaves nothing behind
    }
    std::wstring folder_;
};

TEST_F(PackageTest, SilentSetupInstallsTheProgramsAndRegistersThem) {
    for (const std::wstring& file : ExpectedFiles()) EXPECT_TRUE(FileExists(folder_ + L"\\" + file)) << Narrow(file);
    EXPECT_FALSE(FileExists(folder_ + L"\\plSched.exe.reg")) << "the registration file goes after its import";

    EXPECT_EQ(Monitor(), ReadMachineString(kMonitorAppPathKey, nullptr).value_or(L"(none)"));
    EXPECT_EQ(Monitor(), ReadMachineString(kRunKeyPath, L"PellorBatt").value_or(L"(none)"));

    const auto link = ReadShortcut(ShortcutFile());
    ASSERT_TRUE(link.has_value()) << "no Start-menu shortcut";
    EXPECT_EQ(folder_ + L"\\plMain.exe", link->target);
    EXPECT_EQ(Monitor(), link->icon);
    EXPECT_EQ(0, link->iconIndex);
    EXPECT_EQ(std::wstring(kShortcutDescription), link->description);

    // Imported from the registration file.
    EXPECT_EQ(3131u, ReadMachineDword(kRefreshKeyPath, L"RefreshCoolDownTemp").value_or(0));
    EXPECT_EQ(90u, ReadMachineDword(kSettingsKeyPath, L"BatteryLifeRate").value_or(0));
    EXPECT_EQ(0u, ReadMachineDword(kSettingsKeyPath, L"Limited").value_or(99)) << "not Windows XP";

    for (const wchar_t* key : {kSettingsKeyPath, kRefreshKeyPath, kJudgeKeyPath}) {
        const UsersAccess users = ReadUsersAccess(key);
        EXPECT_TRUE(users.found) << Narrow(key);
        EXPECT_EQ(kReadWrite, users.onKey) << Narrow(key);
    }
    EXPECT_EQ(kReadWrite, ReadUsersAccess(kSettingsKeyPath).inherited);
}

TEST_F(PackageTest, AddRemoveProgramsEntryNamesTheProductAndItsUninstaller) {
    EXPECT_EQ(std::wstring(kShortcutName), ReadMachineString(kUninstallKey, L"DisplayName").value_or(L""));
    EXPECT_EQ(L"1.0.0", ReadMachineString(kUninstallKey, L"DisplayVersion").value_or(L""));
    EXPECT_EQ(L"Pellor", ReadMachineString(kUninstallKey, L"Publisher").value_or(L""));
    EXPECT_EQ(folder_ + L"\\plMain.exe,0", ReadMachineString(kUninstallKey, L"DisplayIcon").value_or(L""));
    EXPECT_EQ(L"\"" + folder_ + L"\\uninstall.exe\"",
              ReadMachineString(kUninstallKey, L"UninstallString").value_or(L""));
    // Kilobytes of the program folder: the executables alone are well over a megabyte.
    EXPECT_GT(ReadMachineDword(kUninstallKey, L"EstimatedSize").value_or(0), 1000u);
}

// The monitor that Windows starts at logon is the one the Run value names.
TEST_F(PackageTest, TheMonitorStartsFromTheRunValuesPath) {
    // The setup starts the monitor; end it to start it the way logon does.
    HWND started = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (started = FindWindowW(L"plSched", nullptr)) != nullptr; }, 15000))
        << "the setup did not start the monitor";
    PostMessageW(started, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return FindWindowW(L"plSched", nullptr) == nullptr; }, 10000));

    const auto run = ReadMachineString(kRunKeyPath, L"PellorBatt");
    ASSERT_TRUE(run.has_value());
    std::wstring line = L"\"" + *run + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(pl::test::CreateProcessRetried(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                               &startup, &info));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    HWND monitor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (monitor = FindWindowW(L"plSched", nullptr)) != nullptr; }, 15000));
    DWORD pid = 0;
    GetWindowThreadProcessId(monitor, &pid);
    EXPECT_EQ(0, _wcsicmp(Monitor().c_str(), ImageOfProcess(pid).c_str())) << Narrow(ImageOfProcess(pid));
}

// The notebook runs before the setup, so the monitor the setup starts works on it.
TEST_F(PackageRemovalTest, UninstallerResetsTheChargeModeAndRemovesEverything) {
    ASSERT_TRUE(machine_.Running());
    ASSERT_TRUE(WaitUntil([] { return FindWindowW(L"plSched", nullptr) != nullptr; }, 15000))
        << "the setup did not start the monitor";
    ASSERT_EQ(80, machine_.Number(L"batteries.0.chargeMode"));

    ASSERT_TRUE(Uninstall()) << "uninstallation did not finish";

    EXPECT_EQ(0, machine_.Number(L"batteries.0.chargeMode")) << "the monitor resets the charge mode";
    EXPECT_FALSE(FileExists(folder_));
    EXPECT_FALSE(FileExists(ShortcutFile()));
    EXPECT_FALSE(FileExists(ShortcutFolder()));
    EXPECT_FALSE(ReadMachineString(kRunKeyPath, L"PellorBatt").has_value());
    EXPECT_FALSE(ReadMachineString(kMonitorAppPathKey, nullptr).has_value());
    EXPECT_FALSE(ReadMachineString(kUninstallKey, L"DisplayName").has_value());
    EXPECT_FALSE(ReadMachineDword(kRefreshKeyPath, L"RefreshCoolDownTemp").has_value());
    for (const std::wstring& left : ProductProcesses()) ADD_FAILURE() << "still running: " << Narrow(left);
    EXPECT_EQ(nullptr, FindWindowW(L"plSched", nullptr));
}

}  // namespace
