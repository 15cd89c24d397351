#pragma once
// The simulated notebook: batteries with their firmware, the AC adapter, the system power status
// derived from them, and (plans.cpp) power plans, legacy schemes, brightness, sleep and keep-awake.
// Not thread-safe: the server calls it under one lock.
#include <windows.h>

#include "base/owners.h"
#include "platform/sim_wire.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/plans.h"
#include "sim/process_users.h"
#include "sim/tasks.h"

namespace pl::sim {

namespace wire = pl::platform::wire;

inline constexpr int kMaxBatteries = 4;
inline constexpr int kLcdDevice = 100;  // device number of \\.\LCD

struct Battery {
    bool present = true;
    uint32_t tag = 1;
    double level = 0.60;  // remaining capacity as a fraction of fcc
    uint32_t fcc = 4500;
    uint32_t dcap = 5000;
    uint32_t sn = 6699;
    uint32_t product = 1;
    uint32_t startDate = 0x406F;  // 2012-03-15
    std::string name = "ABCD";
    std::string chemistry = "LION";
    uint32_t chargeMode = 0;
    double temp = 3000;  // 0.1 K
    uint32_t cycle = 0;
    double rate = 1.0;    // percent of capacity per second of real time
    double floor = 0.0;   // percent at which the firmware ends a refresh discharge
    bool adpc = true;     // PSTS bit 1: the firmware runs the machine from the adapter
    bool chgc = true;     // PSTS bit 0: the firmware may charge
    bool protect = true;  // PSTS bit 17
    bool charging = false;
    bool discharging = false;
    std::map<std::wstring, uint32_t> failures;  // method -> requests still to fail
};

struct Event {
    wire::EventKind kind;
    GUID setting{};
    std::vector<BYTE> data;
};

enum class PowerStatusMode { Normal, Unknown, Fail };

class Machine {
public:
    Machine();

    // Device requests. Open gives the device number of a path (a battery index or kLcdDevice).
    DWORD Open(const std::wstring& path, int* device);
    DWORD Ioctl(int device, DWORD code, const std::vector<BYTE>& in, DWORD outSize, std::vector<BYTE>* out);

    std::vector<std::wstring> BatteryPaths() const;  // present batteries only
    LONG BatteryState(SYSTEM_BATTERY_STATE* state);  // NTSTATUS
    DWORD PowerStatus(SYSTEM_POWER_STATUS* status);
    std::vector<std::wstring> Groups() const { return groups_; }
    // How process `client` stands to the user of process `self` (ProcessUsers::Relation).
    DWORD ProcessUserRelation(DWORD client, DWORD self) const { return processUsers_.Relation(client, self, groups_); }
    DWORD SettingValue(const GUID& setting, std::vector<BYTE>* data) const;

    // One plSim command; the exit code, with the output or the one-line error in *text.
    int Command(const std::vector<std::wstring>& args, std::wstring* text);
    bool StopRequested() const { return stop_; }

    // Advances the physics by the given real time.
    void Tick(double seconds);
    // The events since the last call, in order.
    std::vector<Event> TakeEvents();

    // Sleep. A program's SetSuspendState sleeps for wakeSeconds_ (0: until "resume").
    void Suspend(double seconds);
    void Resume();
    bool Suspended() const { return suspended_; }
    void SuspendFromProgram() { Suspend(wakeSeconds_); }

    DWORD PlanCall(wire::PlanCall call, wire::Reader& in, wire::Writer* out) { return plans_.Call(call, in, out); }
    DWORD SchemeCall(wire::SchemeCall call, wire::Reader& in, wire::Writer* out) {
        return schemes_.Call(call, in, out);
    }
    uint32_t SetExecutionState(DWORD processId, uint32_t flags);
    // Whether the user's session is attached to the console ("session connect|disconnect").
    bool ConsoleAttached() const { return console_; }
    DWORD TaskCall(wire::TaskCall call, wire::Reader& in, wire::Writer* out) { return tasks_.Call(call, in, out); }

    std::wstring StatusJson() const;
    static std::wstring DevicePath(int index);

private:
    struct Published {
        bool ac = false;
        PowerStatusMode mode = PowerStatusMode::Normal;
        std::vector<bool> present, charging, discharging;
        int percent = -1;
        GUID activePlan{};
    };

    int Percent() const;  // of all present batteries, -1 when none
    bool AnyPresent() const;
    bool TakeFailure(Battery& b, const wchar_t* method);
    void Trace(int battery, const wchar_t* method, const std::vector<BYTE>& in, bool ok);
    DWORD BatteryIoctl(int index, DWORD code, const std::vector<BYTE>& in, DWORD outSize, std::vector<BYTE>* out);
    DWORD LcdIoctl(DWORD code, const std::vector<BYTE>& in, DWORD outSize, std::vector<BYTE>* out);
    Published Snapshot() const;

    // One handler per command.
    int CmdStatus(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdAc(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdTrace(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdStop(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdSuspend(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdResume(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdWake(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdPowerStatus(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdGroups(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdTasks(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdPassword(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdProcess(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdSet(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdFail(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdBattery(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdBrightness(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdPlan(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdScheme(const std::vector<std::wstring>& args, std::wstring* text);
    int CmdSession(const std::vector<std::wstring>& args, std::wstring* text);

    std::vector<Battery> batteries_;
    bool ac_ = true;
    PowerStatusMode powerMode_ = PowerStatusMode::Normal;
    uint32_t powerStatusFailures_ = 0;
    uint32_t batteryStateFailures_ = 0;
    std::vector<std::wstring> groups_{L"Users", L"Administrators"};
    ProcessUsers processUsers_;
    std::vector<std::wstring> trace_;
    bool stop_ = false;
    uint32_t nextTag_ = 2;

    bool suspended_ = false;
    uint32_t sleeps_ = 0;  // how often the machine went to sleep
    double wakeIn_ = 0;    // seconds until an automatic resume; 0 = none
    double wakeSeconds_ = 2;

    bool lcd_ = true;
    std::vector<BYTE> levels_{10, 30, 50, 70, 100};
    BYTE brightnessAc_ = 70, brightnessDc_ = 50;

    struct KeepAwake {
        pl::unique_process process;
        uint32_t flags;
    };
    std::map<DWORD, KeepAwake> keepAwake_;

    bool console_ = true;

    Plans plans_;
    Schemes schemes_;
    Tasks tasks_;
    Published published_;
    std::vector<Event> events_;
};

}  // namespace pl::sim
