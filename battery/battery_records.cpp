/*
 * Turns the driver's fixed-size answer buffers into host values by reading little-endian 32-bit
 * words at 4-byte steps. DecodeBBIF keeps only the low 16 bits of its first three words, and
 * DecodeBBSTTemp reads the single word at its fixed offset.
 */
#include "battery/battery_records.h"

namespace pl {

namespace {
// Byte offset + 0 is the lowest byte; the caller's array size must cover offset + 3.
DWORD WordAt(const BYTE* wire, size_t offset) noexcept {
    return static_cast<DWORD>(wire[offset]) | (static_cast<DWORD>(wire[offset + 1]) << 8) |
           (static_cast<DWORD>(wire[offset + 2]) << 16) | (static_cast<DWORD>(wire[offset + 3]) << 24);
}
}  // namespace

BBIFRecord DecodeBBIF(const BYTE (&wire)[kBBIFWireSize]) noexcept {
    BBIFRecord r{};
    r.dwSN = WordAt(wire, 0) & 0xFFFF;
    r.dwProduct = WordAt(wire, 4) & 0xFFFF;
    r.dwStartDate = WordAt(wire, 8) & 0xFFFF;
    r.dwBatteryName = WordAt(wire, 12);
    r.dwDCAP = WordAt(wire, 16);
    r.dwFCC = WordAt(wire, 20);
    r.dwCycle = WordAt(wire, 24);
    return r;
}

DWORD DecodeBBSTTemp(const BYTE (&wire)[kBBSTWireSize]) noexcept { return WordAt(wire, kBBSTTempOffset); }

}  // namespace pl
