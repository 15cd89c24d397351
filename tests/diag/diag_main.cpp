// plDiag: lists the batteries as CBattery sees them, one block per battery.
#include <windows.h>
#include <strsafe.h>

#include <cstdarg>
#include <vector>

#include "battery/battery.h"

namespace {

// UTF-8 to standard output, so the text survives a pipe as well as a console.
void Print(const wchar_t* format, ...) {
    // Longer output is cut to 1023 characters, and the status of the format call is ignored.
    wchar_t line[1024] = {};
    va_list args;
    va_start(args, format);
    (void)::StringCchVPrintfW(line, ARRAYSIZE(line), format, args);
    va_end(args);
    // 4096 bytes holds any 1023 UTF-16 units. Each unit takes at most three bytes, 3069 in all,
    // plus the terminator.
    char utf8[4096] = {};
    // With length -1 the count includes the terminating NUL, so bytes - 1 is the text alone. 0
    // means the conversion failed and 1 means an empty line, and neither writes anything.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8), nullptr, nullptr);
    if (bytes <= 1) return;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8, static_cast<DWORD>(bytes - 1), &written, nullptr);
}

// Every class not listed falls to "error". The caller reports the refresh bit separately.
const wchar_t* ChargeModeName(DWORD word) {
    switch (pl::ClassifyChargeMode(word)) {
    case pl::ChargeModeClass::Full: return L"full";
    case pl::ChargeModeClass::About80: return L"about 80%";
    case pl::ChargeModeClass::About50: return L"about 50%";
    default: return L"error";
    }
}

void PrintBattery(size_t index, const pl::CBattery& b) {
    const pl::StartDate start = pl::DecodeDateWord(b.BBIF.dwStartDate);
    Print(L"battery %u\n", static_cast<unsigned>(index));
    Print(L"  path:                %s\n", b.devicePath);
    Print(L"  OwnID:               %s\n", b.OwnID);
    Print(L"  name:                %s\n", b.BattName);
    Print(L"  serial:              0x%04x\n", b.BBIF.dwSN);
    Print(L"  product:             %u\n", b.BBIF.dwProduct);
    // The date is printed from the decoded fields even when the word is invalid, so a word that
    // was never set shows 1980-00-00.
    Print(L"  start date:          %04d-%02d-%02d (word 0x%04x, %s, charge %s)\n", start.year, start.month, start.day,
          b.BBIF.dwStartDate, pl::IsValidDateWord(b.BBIF.dwStartDate) ? L"valid" : L"invalid",
          start.disableCharge ? L"disabled" : L"enabled");
    Print(L"  design capacity:     %u\n", b.BBIF.dwDCAP);
    Print(L"  full capacity:       %u\n", b.BBIF.dwFCC);
    Print(L"  cycles:              %u\n", b.BBIF.dwCycle);
    Print(L"  chemistry:           %s\n", b.szChemistry);
    Print(L"  charge mode support: %u\n", b.chargeModeSupported);
    DWORD mode = 0;
    if (SUCCEEDED(b.GetChargeMode(&mode))) {
        Print(L"  charge mode:         %u (%s%s)\n", mode, ChargeModeName(mode),
              pl::IsRefreshRequired(mode) ? L", refresh required" : L"");
    } else {
        Print(L"  charge mode:         unavailable\n");
    }
    const DWORD percent = b.GetCapacityPercent();
    // 255 is treated as no reading.
    if (percent == 255) {
        Print(L"  capacity percent:    unavailable\n");
    } else {
        Print(L"  capacity percent:    %u\n", percent);
    }
    Print(L"  life rate:           %u\n", b.BatteryLifeRate());
}

}  // namespace

// Returns 0 after listing every battery. When enumeration fails it prints the failure code, lists
// the batteries found before it and returns 1.
int wmain() {
    std::vector<pl::CBattery> list;
    const HRESULT hr = pl::CBattery::EnumBattery(list);
    if (FAILED(hr)) {
        Print(L"EnumBattery failed: 0x%08x (found %u before the failure)\n", static_cast<unsigned>(hr),
              static_cast<unsigned>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) PrintBattery(i, list[i]);
        return 1;
    }
    Print(L"batteries: %u\n", static_cast<unsigned>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) PrintBattery(i, list[i]);
    return 0;
}
