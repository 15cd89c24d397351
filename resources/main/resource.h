// Resource ids of plMain (and of the XP resource module plMainXP.dll, which carries the same ids).
// The numbers are fixed: other programs, the UI tests and the error log refer to them.
#pragma once

// --- Strings --------------------------------------------------------------------------------------
#define IDS_APP_TITLE                   103
#define IDS_ESTIMATE_FALLBACK           104
#define IDS_SLEEP_COUNTDOWN             105
// 109 is also IDA_PLMAIN, but strings and accelerator tables are separate resource types, so the
// shared number does not clash.
#define IDS_WINDOW_CLASS                109
#define IDS_NOT_DONE                    112
#define IDS_PERCENT_PLACEHOLDER         114
#define IDS_UNKNOWN                     115
#define IDS_DATE_PLACEHOLDER            116
#define IDS_WARRANTY_PLACEHOLDER        117
#define IDS_ERR_SUSPEND                 118
#define IDS_ERR_README_WRITE            119
#define IDS_ERR_START_DATE              120
// IDS_ERR_REFRESH is 104 in plRefresh's header, so a source file must take its ids from its own
// program's header. Including two of these headers would redefine these names with other values.
#define IDS_ERR_REFRESH                 127
#define IDS_STATE_NORMAL_MESSAGE        132
#define IDS_STATE_DETERIORATED_MESSAGE  134
#define IDS_STATE_NORMAL                136
#define IDS_STATE_DETERIORATED          137
#define IDS_NOT_SET                     138
#define IDS_TRAY_ABORT                  146
#define IDS_TRAY_RESTORE                147
#define IDS_POWER_PLAN_CHANGED          150
#define IDS_STATE_WARNING               151
#define IDS_STATE_WARNING_MESSAGE       152
#define IDS_OTHER_USER                  153
#define IDS_NO_BATTERY                  154
#define IDS_BALLOON_TITLE               157
#define IDS_BALLOON_TEXT                158
#define IDS_PROGRESS_PERCENT            159
#define IDS_AC_OFFLINE                  160
#define IDS_RESERVED_FORMAT             161
#define IDS_START_DATE_FORMAT           162
#define IDS_LAST_REFRESH_FORMAT         164
#define IDS_PERCENT_FORMAT              165
#define IDS_BATTERY_MISSING             168
#define IDS_REASON_AC_REMOVED           169
#define IDS_REASON_BATTERY_REMOVED      170
#define IDS_REASON_ABORTED              171
// The same name is 115 in plRefresh's header and 117 in plSched's.
#define IDS_SHUTDOWN_REASON             173
#define IDS_ABORT_BUTTON                174
#define IDS_REASON_SLEPT                175
#define IDS_REASON_DEVICE               176
#define IDS_ERR_LAST_STATUS_DELETE      177
#define IDS_EXIT_BUTTON                 178
#define IDS_ERR_SESSION                 179
#define IDS_LITHIUM_ION                 183
#define IDS_NICKEL_METAL_HYDRIDE        184
#define IDS_FILE_MISSING                186
#define IDS_STATE_WARNING_MESSAGE_LION  188
#define IDS_REASON_STATE_UNREADABLE     189
// Strings 190 and 191 carry different texts per module: IDS_XP_SLEEP_COUNTDOWN and
// IDS_XP_SLEEP_NOTE1 in plMainXP.dll, IDS_RESERVE_NOTE_PASSWORD and IDS_RESERVE_NOTE_WAKE_TIMERS
// in plMain.exe. Which text a load returns therefore depends on the module handle passed to the
// loader.
#define IDS_XP_SLEEP_COUNTDOWN          190   // plMainXP.dll only
#define IDS_XP_SLEEP_NOTE1              191   // plMainXP.dll only
#define IDS_XP_SLEEP_NOTE2              192   // plMainXP.dll only
#define IDS_XP_SLEEP_NOTE3              193   // plMainXP.dll only
#define IDS_XP_RESTRICTED_START         197   // empty here; worded in plMainXP.dll
#define IDS_XP_RESTRICTED_RESERVE       198   // empty here; worded in plMainXP.dll
// The three charge modes and their error text take 201 to 204 in a row.
#define IDS_CHARGE_MODE_FULL            201
#define IDS_CHARGE_MODE_80              202
#define IDS_CHARGE_MODE_50              203
#define IDS_CHARGE_MODE_ERROR           204
#define IDS_HEADER_CHARGE_MODE          205
#define IDS_REASON_BATTERY_REMOVED2     206
#define IDS_POWER_STATUS_FAILED         208
#define IDS_REFRESH_REQUIRED            209
#define IDS_ADVICE_REGULAR              210
#define IDS_ADVICE_REFRESH_REQUIRED     211
#define IDS_ADVICE_CHECK_CHARGE_MODE    212
#define IDS_HEADER                      213
#define IDS_START_PRECAUTIONS           215
#define IDS_HEADER_QUICK                216
#define IDS_HEADER_QUICK_CHARGE_MODE    217
#define IDS_ESTIMATE                    218

// --- Dialogs --------------------------------------------------------------------------------------
#define IDD_ABOUTBOX                    103
// Dialog templates are their own resource type, so IDD_ABOUTBOX 103, IDD_DIALOG_UNCOMPLETE 190 and
// IDD_DIALOG_XP_SLEEP 207 share their numbers with strings without conflict.
#define IDD_DIALOG_START                130
#define IDD_DIALOG_PROGRESS             131
#define IDD_DIALOG_ABORT                150
#define IDD_DIALOG_UNCOMPLETE           190
#define IDD_DIALOG_README               193
#define IDD_DIALOG_XP_SLEEP             207   // plMainXP.dll only
#define IDD_DIALOG_COMPLETE             224
#define IDD_DIALOG_MAIN                 225

// --- Frame commands and accelerators --------------------------------------------------------------
#define IDM_ABOUT                       104
#define IDM_EXIT                        105
#define IDA_PLMAIN                      109
// These command ids start at 0x8006 (32774), well above the frame commands 104 and 105. WM_COMMAND
// carries the id in the low word of wParam, so any value up to 0xFFFF fits.
#define IDM_ABORT                       0x8006
#define IDM_RESTORE                     0x8007
#define IDM_SHOWRESULT                  0x8008
#define IDM_SHOWPROGRESS                0x8009
#define IDM_README                      0x800B
#define IDM_START                       0x800C
#define IDM_WARRANTY                    0x800D
#define IDM_RESERVE                     0x800E
#define IDM_CHARGEMODE                  0x800F

// --- Icons ----------------------------------------------------------------------------------------
#define IDI_PLMAIN                      101
#define IDI_TRAY_RECHARGE               137
#define IDI_TRAY_CHARGE                 138
#define IDI_TRAY_DISCHARGE              139
#define IDI_PL_QUESTION                    155
#define IDI_SMALL                       194
#define IDI_PL_WARNING                     203

// --- Bitmaps --------------------------------------------------------------------------------------
#define IDB_STATE_DETERIORATED          147
#define IDB_STATE_NORMAL                148
#define IDB_STATE_WARNING               157
// Each animation has an idle frame and three numbered frames. Charge counts up from 171 to 173,
// and discharge runs backwards with _3 at 175 and _1 at 177. Recharge continues from 179 to 181
// after the discharge idle frame 178, while its own idle frame is 170.
#define IDB_RECHARGE_IDLE               170
#define IDB_CHARGE_1                    171
#define IDB_CHARGE_2                    172
#define IDB_CHARGE_3                    173
#define IDB_CHARGE_IDLE                 174
#define IDB_DISCHARGE_3                 175
#define IDB_DISCHARGE_2                 176
#define IDB_DISCHARGE_1                 177
#define IDB_DISCHARGE_IDLE              178
#define IDB_RECHARGE_1                  179
#define IDB_RECHARGE_2                  180
#define IDB_RECHARGE_3                  181
#define IDB_FLOW                        196

// --- Controls -------------------------------------------------------------------------------------
#define IDC_BUTTON_HELP                 1000
#define IDC_BUTTON_README               1001
#define IDC_START_DATE                  1002
#define IDC_BUTTON_RESERVE              1003
#define IDC_BUTTON_REFRESH              1004
#define IDC_LAST_REFRESH                1005
#define IDC_WARRANTY_DATE               1008
#define IDC_PERFORMANCE                 1010
#define IDC_STATE_WORD                  1011
#define IDC_MESSAGE                     1012
#define IDC_CHEMISTRY                   1013   // main and complete dialogs
#define IDC_CHECK_SLEEP                 1013   // start and progress dialogs
#define IDC_CHECK_README                1019
#define IDC_HEADING                     1021
#define IDC_ADVICE                      1022
// The step images 1023 to 1025 and the step labels 1053 to 1055 each run in order from 1 to 3.
#define IDC_STEP_IMAGE1                 1023
#define IDC_STEP_IMAGE2                 1024
#define IDC_STEP_IMAGE3                 1025
#define IDC_RESERVED                    1027
#define IDC_STATE_IMAGE                 1029
#define IDC_RESULT_HEADING              1030
#define IDC_BUTTON_WARRANTY             1039
#define IDC_BUTTON_PURCHASE             1048
#define IDC_PROGRESS_PERCENT            1052
#define IDC_STEP_LABEL1                 1053
#define IDC_STEP_LABEL2                 1054
#define IDC_STEP_LABEL3                 1055
#define IDC_ESTIMATE_HIDDEN             1056
#define IDC_REASON                      1057
#define IDC_RESERVE_TEXT                1069
#define IDC_START_TEXT                  1072
#define IDC_XP_SLEEP_BUTTON             1075
#define IDC_XP_SLEEP_ICON               1076
#define IDC_XP_SLEEP_TEXT               1077
#define IDC_XP_SLEEP_NOTE1              1078
#define IDC_XP_SLEEP_NOTE2              1079
#define IDC_XP_SLEEP_NOTE3              1080
#define IDC_CHARGE_MODE_GROUP           1081
#define IDC_CHARGE_MODE_TEXT            1082
#define IDC_BUTTON_CHAREGEMODE          1083
#define IDC_CHARGE_MODE                 1092
#define IDC_CHARGE_MODE_LABEL           1093
#define IDC_HEADER                      1094
#define IDC_FLOW_FRAME                  1103
#define IDC_WARNING_ICON                1104

// The progress dialog's "store in the notification area" button.
#define IDC_BUTTON_TRAY                 3

// --- Reservation (132) and charge-mode (209) dialogs ---------------------------------------------
#define IDD_DIALOG_RESERVE              132
// 209 is also the string IDS_REFRESH_REQUIRED and 132 the string IDS_STATE_NORMAL_MESSAGE; dialogs
// and strings do not collide.
#define IDD_DIALOG_CHARGEMODE           209
// These strings join the string table above. Apart from 190 and 191, which differ per module, none
// repeats an earlier string number, and 207 is shared only with the dialog IDD_DIALOG_XP_SLEEP.
#define IDS_TASK_MAIN_LABEL             106
#define IDS_TASK_AUTHOR                 107
#define IDS_TASK_DESCRIPTION            108
#define IDS_ERR_EXE_PATH                123
#define IDS_TASK_FOLDER                 142
#define IDS_ERR_PICKER_SET              143
#define IDS_ERR_PICKER_GET              144
#define IDS_WRONG_PASSWORD              148
#define IDS_RESERVE_CHANGED             149
#define IDS_PAST_TIME                   167
#define IDS_ERR_RESERVATION             180
#define IDS_TASK_WAKE_LABEL             181
#define IDS_RESERVE_NOTE_PASSWORD       190   // plMain.exe only (plMainXP.dll: the sleep countdown)
#define IDS_RESERVE_NOTE_WAKE_TIMERS    191   // plMain.exe only
#define IDS_NO_BATTERY_CONNECTED        199
#define IDS_CHARGE_MODE_FAILED          200
#define IDS_NO_PASSWORD                 207
// None of the reservation control ids from 1032 to 1109 repeats a control number listed above.
#define IDC_RESERVE_DATE                1032
#define IDC_RESERVE_TIME                1033
#define IDC_RESERVE_PASSWORD            1037
#define IDC_RESERVE_SET                 1040
#define IDC_RESERVE_NOT_SET             1041
#define IDC_RESERVE_DATE_FRAME          1043
#define IDC_RESERVE_PASSWORD_LABEL      1046
#define IDC_RESERVE_NOTE_SAME_USER      1059
#define IDC_RESERVE_NOTE_POWER          1060
#define IDC_RESERVE_CAUTION             1096
#define IDC_RESERVE_NOTE_PASSWORD       1097
#define IDC_RESERVE_NOTE_XP             1098   // plMainXP.dll only
#define IDC_RESERVE_NOTE                1099
#define IDC_RESERVE_CONDITIONS          1108
#define IDC_RESERVE_NOTE_AC             1109
// 1082 is also IDC_CHARGE_MODE_TEXT; the two names stay distinct controls only while they sit in
// different dialogs.
#define IDC_CHARGE_SELECT_TEXT          1082
#define IDC_CHARGE_FULL                 1084
// Each label id is its button's id plus 3: IDC_CHARGE_FULL 1084 pairs with IDC_CHARGE_FULL_LABEL
// 1087, and likewise 1085 with 1088 and 1086 with 1089.
#define IDC_CHARGE_80                   1085
#define IDC_CHARGE_50                   1086
#define IDC_CHARGE_FULL_LABEL           1087
#define IDC_CHARGE_80_LABEL             1088
#define IDC_CHARGE_50_LABEL             1089
#define IDC_CHARGE_REFRESH_TEXT         1091
// 1098 is also IDC_RESERVE_NOTE_XP of the reservation block.
#define IDC_CHARGE_NOTE                 1098
#define IDC_CHARGE_NOTE_50              1101
// 3 is also IDC_BUTTON_TRAY and equals the standard IDABORT value.
#define IDC_CHARGE_REFRESH_OK           3

#ifndef IDC_STATIC
// Guarded because standard resource headers may already define IDC_STATIC; -1 is conventionally
// given to controls that need no unique id.
#define IDC_STATIC                      (-1)
#endif
