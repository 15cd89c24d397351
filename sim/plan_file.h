#pragma once
// Reader of a power-plan export file (a registry hive, as written by scripts/make-refreshplan.py
// and laid out in docs/refreshplan.md): what PowerImportPowerScheme needs of it. Self-contained,
// so that plSim and the tests can use it without the rest of the machine.
#include <windows.h>

#include <string>
#include <vector>

namespace pl::sim {

struct PlanFileSetting {
    GUID subgroup{};
    GUID setting{};
    DWORD ac = 0;
    DWORD dc = 0;
};

struct PlanFile {
    GUID guid{};  // the plan's own GUID (the importer may give it another)
    std::wstring friendlyName;
    std::wstring description;
    std::vector<PlanFileSetting> settings;
};

// 0, the error of opening or reading the file (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ...),
// or ERROR_BAD_FORMAT when the file is not a plan export.
DWORD ReadPlanFile(const std::wstring& path, PlanFile* plan);

// The same for bytes already read: false when they are not a plan export. Every offset in the
// file is checked, so truncated or hostile files are refused, never followed.
bool ParsePlanFile(const std::vector<BYTE>& bytes, PlanFile* plan);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional, any case).
bool ParseGuid(const std::wstring& text, GUID* guid);

}  // namespace pl::sim
