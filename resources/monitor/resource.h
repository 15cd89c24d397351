// Resource ids of plSched. The numbers are fixed: the error log, the installer and the tests
// refer to them.
#pragma once

// Strings
#define IDS_APP_TITLE                   103
#define IDS_BALLOON_TITLE               104
#define IDS_LONG_TIME                   105
#define IDS_TRAY_TIP                    106
#define IDS_ERR_START_DATE_INIT         108
#define IDS_WINDOW_CLASS                109
#define IDS_ERR_START_DATE_GET          110
#define IDS_ERR_LAUNCH                  111
#define IDS_ERR_TRAY_ADD                112
#define IDS_ERR_BALLOON                 113
#define IDS_MENU_EXIT                   114
#define IDS_MENU_OPEN                   115
#define IDS_MENU_HELP                   116
#define IDS_SHUTDOWN_REASON             117
#define IDS_ERR_POWER_PLAN              118
#define IDS_ERR_USER_PLAN_DELETE        120
#define IDS_CAUTION_TITLE               121
#define IDS_SEVERE_BALLOON              122
#define IDS_SEVERE_TIP                  123
#define IDS_REFRESH_BALLOON             124
#define IDS_REFRESH_TIP                 125
#define IDS_ONE_MONTH                   126
#define IDS_TWO_MONTHS                  127
#define IDS_HALF_BALLOON                128
#define IDS_HALF_TIP                    129
#define IDS_SEVERE_DIALOG               130
#define IDS_HALF_DIALOG                 131
// The legacy-scheme recovery's own texts, and the battery put back after a crashed refresh.
#define IDS_ERR_POWER_SCHEME            132
#define IDS_ERR_USER_SCHEME_DELETE      133
#define IDS_ERR_BATTERY_REPAIR          134

// Dialogs and their controls
#define IDD_ABOUTBOX                    103
#define IDD_BATTERY_WARNING             131
#define IDC_WARNING_TEXT                1000
#define IDC_WARNING_HIDE                1001

// Commands (window menu ids and tray menu items)
#define IDM_ABOUT                       104
#define IDM_EXIT                        105
#define IDM_OPEN_MAIN                   117
#define IDM_HELP                        118

// Menu and accelerator table
#define IDM_PLSCHED                     109

// Icons
#define IDI_PLSCHED                     107
#define IDI_SMALL                       129
#define IDI_WARNING_SEVERE              130
#define IDI_WARNING_HALF                133

#ifndef IDC_STATIC
#define IDC_STATIC                      (-1)
#endif
