#pragma once
// The reservation store's answer the main dialog shows: the start time of the own "Battery
// Refresh" task (local time). E_FAIL when there is none.
#include <windows.h>

namespace pl {

[[nodiscard]] HRESULT QueryReservedStart(SYSTEMTIME* start);

}  // namespace pl
