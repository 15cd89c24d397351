#include "sim/plans.h"

namespace pl::sim {

Plans::Plans() {}
DWORD Plans::Call(wire::PlanCall, wire::Reader&, wire::Writer*) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD Plans::Activate(const GUID&) { return ERROR_CALL_NOT_IMPLEMENTED; }
void Plans::AppendJson(std::wstring*) const {}
Schemes::Schemes() {}
DWORD Schemes::Call(wire::SchemeCall, wire::Reader&, wire::Writer*) { return ERROR_CALL_NOT_IMPLEMENTED; }
void Schemes::AppendJson(std::wstring*) const {}

}  // namespace pl::sim
