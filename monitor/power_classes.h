#pragma once
// The power-plan and legacy-scheme classes the monitor shares with the engine (library pl_power).
#include "power/legacy_scheme.h"
#include "power/power_plan.h"
#include "power/powrprof_wrapper.h"
#include "power/user32_wrapper.h"
