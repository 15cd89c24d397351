#pragma once
// Shared by the files of the simulated back end.
#include "platform/sim_wire.h"

namespace pl::platform::sim {

// One request to the machine on a connection of its own. A machine that cannot be reached gives
// ERROR_NOT_READY; otherwise 0 and the machine's reply (whose error field says how it went).
DWORD Ask(wire::Op op, uint32_t a, uint32_t b, const void* payload, size_t payloadSize, wire::ReplyHeader* reply,
          std::vector<BYTE>* answer);

// Starts, once per process, the threads that bring the machine's power events to this process's
// windows (sim_notify.cpp).
void EnsureEvents();

}  // namespace pl::platform::sim
