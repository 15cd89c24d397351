#pragma once
// Power plans (what the PowrProf plan functions see) and legacy power schemes of the simulated
// machine. Requests arrive as wire messages (platform/sim_power.cpp builds them); every answer
// value travels in the reply payload.
#include <windows.h>

#include <powrprof.h>

#include "platform/sim_wire.h"

#include <string>
#include <vector>

namespace pl::sim {

namespace wire = pl::platform::wire;

class Plans {
public:
    Plans();
    DWORD Call(wire::PlanCall call, wire::Reader& in, wire::Writer* out);
    GUID Active() const { return active_; }
    DWORD Activate(const GUID& plan);
    void AppendJson(std::wstring* json) const;

private:
    struct Setting {
        GUID subgroup;
        GUID setting;
        DWORD ac;
        DWORD dc;
    };
    struct Plan {
        GUID guid;
        std::wstring name;
        std::wstring description;
        std::vector<Setting> settings;
    };
    enum class TextCall { ReadName, WriteName, WriteDescription };
    struct ValueCall {
        bool write;
        bool ac;
    };
    Plan* Find(const GUID& guid);
    static Setting* FindSetting(Plan& plan, const GUID& subgroup, const GUID& setting);
    // One handler per call.
    DWORD Import(wire::Reader& in, wire::Writer* out);
    DWORD Enumerate(wire::Reader& in, wire::Writer* out);
    DWORD Text(TextCall call, wire::Reader& in, wire::Writer* out);
    DWORD Delete(wire::Reader& in);
    DWORD Duplicate(wire::Reader& in, wire::Writer* out);
    DWORD SetActive(wire::Reader& in);
    DWORD Value(ValueCall call, wire::Reader& in, wire::Writer* out);

    std::vector<Plan> plans_;
    GUID active_{};
};

class Schemes {
public:
    Schemes();
    DWORD Call(wire::SchemeCall call, wire::Reader& in, wire::Writer* out);
    DWORD Activate(UINT index);
    void AppendJson(std::wstring* json) const;

private:
    struct Scheme {
        UINT index;
        std::wstring name;
        std::wstring description;
        POWER_POLICY policy;
    };
    Scheme* Find(UINT index);
    // One handler per call.
    DWORD SetActive(wire::Reader& in);
    DWORD Enumerate(wire::Writer* out) const;
    DWORD Write(wire::Reader& in, wire::Writer* out);
    DWORD Delete(wire::Reader& in);
    // HKCU\Control Panel\PowerCfg "CurrentPowerPolicy", where a registry watch sees a switch.
    void WriteCurrentPolicy() const;

    std::vector<Scheme> schemes_;
    UINT active_ = 1;
    GLOBAL_POWER_POLICY global_{};
};

}  // namespace pl::sim
