// Resource ids of plRefresh. The numbers are fixed: other programs and the error log refer to them.
#pragma once

// Strings
#define IDS_APP_TITLE                   103
// startup.cpp takes its ids from this header, while plMain's header gives IDS_ERR_REFRESH 127
// instead.
#define IDS_ERR_REFRESH                 104
#define IDS_ERR_REFRESH_STATUS          105
#define IDS_ERR_REFRESH_RELEASE         106
#define IDS_ERR_REFRESH_DATE            107
#define IDS_ERR_RESERVATION_DELETE      108
// RunRefreshProgram loads this into a 100-unit buffer as the engine class name for
// RegisterEngineClass and CreateWindowExW. The accelerator table IDM_PLREFRESH shares 109 as
// another resource type.
#define IDS_WINDOW_CLASS                109
#define IDS_ERR_POWER_PLAN              110
#define IDS_ERR_MODULE_PATH             111
#define IDS_ERR_SUSPEND                 113
// FailStart passes this, with IDS_APP_TITLE, to SetLastRefreshStatus when GetRefBattery refuses
// the start.
#define IDS_ERR_LAST_STATUS             114
#define IDS_SHUTDOWN_REASON             115
#define IDS_ERR_USER_PLAN_WRITE         116
#define IDS_ERR_ADPC                    117
#define IDS_ERR_USER_PLAN_READ          118
#define IDS_ERR_USER_PLAN_DELETE        119
#define IDS_ERR_WATCH_KEY_OPEN          120
#define IDS_ERR_WATCH_EVENT_CREATE      121
#define IDS_ERR_WATCH_KEY_NOTIFY        122
#define IDS_ERR_WATCH_EVENT_WAIT        123
#define IDS_ERR_WATCH_THREAD_CREATE     124
#define IDS_ERR_BRIGHTNESS_SET          132
#define IDS_ERR_BRIGHTNESS_GET          133
#define IDS_ERR_CHARGE_MODE_SET         135
#define IDS_ERR_CHARGE_MODE_RESTORE     136

// Dialogs
#define IDD_ABOUTBOX                    103

// Menu commands
#define IDM_ABOUT                       104
#define IDM_EXIT                        105

// Menu and accelerator table
#define IDM_PLREFRESH                   109

// Icons
#define IDI_PLREFRESH                   107
#define IDI_SMALL                       129

#ifndef IDC_STATIC
#define IDC_STATIC                      (-1)
#endif
