#pragma once
// Power plans (the PowrProf plan functions) and legacy power schemes of the simulated machine.
#include <windows.h>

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
    GUID active_{};
};

class Schemes {
public:
    Schemes();
    DWORD Call(wire::SchemeCall call, wire::Reader& in, wire::Writer* out);
    void AppendJson(std::wstring* json) const;
};

}  // namespace pl::sim
