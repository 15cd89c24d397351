#pragma once
// Control ids of the small dialog program the UI driver's own tests drive.
#define IDD_SAMPLE 100
#define IDC_SAMPLE_TEXT 1001
#define IDC_SAMPLE_PRESS 1002
#define IDC_SAMPLE_CHECK 1003
#define IDC_SAMPLE_HIDDEN 1004
#define IDC_SAMPLE_DISABLED 1005
#define IDC_SAMPLE_ASK 1006
#define IDC_SAMPLE_TRAY 1007
#define IDM_SAMPLE_FIRST 2001
#define IDM_SAMPLE_SECOND 2002
#define WM_SAMPLE_TRAY 0x402
