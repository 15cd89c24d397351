/*
 * Sends one request through wire::Call after EnsureEvents, so this process is subscribed to events
 * first; any transport error becomes ERROR_NOT_READY.
 */
#include "platform/sim_client.h"

namespace pl::platform::sim {

DWORD Ask(wire::Op op, uint32_t a, uint32_t b, const void* payload, size_t payloadSize, wire::ReplyHeader* reply,
          std::vector<BYTE>* answer) {
    EnsureEvents();
    wire::RequestHeader request{static_cast<uint32_t>(op), a, b, 0};
    DWORD error = wire::Call(request, payload, payloadSize, reply, answer);
    return error == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_NOT_READY;
}

}  // namespace pl::platform::sim
