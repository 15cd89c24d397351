#pragma once
// The two back ends of the seam; platform.cpp picks one per process.
#include "platform/platform.h"

namespace pl::platform::real {
#include "platform/backends.inc"
}  // namespace pl::platform::real

namespace pl::platform::sim {
#include "platform/backends.inc"
}  // namespace pl::platform::sim
