#pragma once
// The power-plan and legacy-scheme classes the monitor shares with the engine.
#include "refresh/legacy_scheme.h"
#include "refresh/power_plan.h"
#include "refresh/powrprof_wrapper.h"
#include "refresh/user32_wrapper.h"
