; The setup package of PellorBatt (makensis; see scripts/package.sh). Defines from the build:
;   BIN      folder of the built programs and data files
;   OUTFILE  the setup program to write
;   ICON     the icon of the setup and uninstall programs
;   HAVE_HELP  present when the help file was built
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT_NAME "dude・davizi＆vazov"
!define PRODUCT_VERSION "1.0.0"
!define PUBLISHER "Pellor"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\PellorBatt"
!define APP_PATHS_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\plSched.exe"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define SETTINGS_KEY "SOFTWARE\Pellor\PellorBatt"
; Administrators and the system control the settings; users read them until instpl grants them
; writing. Keys created below inherit the entries.
!define SETTINGS_SDDL "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
; The programs look for themselves in this folder (the monitor's fixed path, the program-folder
; test of the registration file), so it is not offered for change.
InstallDir "$PROGRAMFILES64\PellorBatt"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"
VIProductVersion "1.0.0.0"
VIAddVersionKey /LANG=1041 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1041 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1041 "FileDescription" "${PRODUCT_NAME} セットアップ"
VIAddVersionKey /LANG=1041 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

LangString TEXT_STOPPING ${LANG_JAPANESE} "実行中のプログラムを終了しています..."
LangString TEXT_REGISTERING ${LANG_JAPANESE} "プログラムを登録しています..."
LangString TEXT_UNREGISTERING ${LANG_JAPANESE} "充電モードを初期化しています..."

; Gives one settings key (created when missing) the access list above. $0 = key path.
Function SecureSettingsKey
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${SETTINGS_SDDL}", i 1, *p .r1, p 0) i .r2'
  ${If} $2 != 0
    ; HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_64KEY
    System::Call 'advapi32::RegCreateKeyExW(p -2147483646, w "$0", i 0, p 0, i 0, i 0xF013F, p 0, *p .r3, p 0) i .r4'
    ${If} $4 == 0
      System::Call 'advapi32::RegSetKeySecurity(p r3, i 4, p r1) i .r5'
      System::Call 'advapi32::RegCloseKey(p r3)'
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
FunctionEnd

; Ends the monitor of this session (and waits a little for its window to go).
!macro CLOSE_MONITOR
  StrCpy $1 0
  ${Do}
    FindWindow $0 "plSched"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    Sleep 200
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  StrCpy $INSTDIR "$PROGRAMFILES64\PellorBatt"
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  DetailPrint "$(TEXT_STOPPING)"
  !insertmacro CLOSE_MONITOR
  ${If} ${FileExists} "$INSTDIR\plRefresh.exe"
    ExecWait '"$INSTDIR\plRefresh.exe" /end'
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${BIN}\plRefresh.exe"
  File "${BIN}\plMain.exe"
  File "${BIN}\plMainXP.dll"
  File "${BIN}\instpl.exe"
  File "${BIN}\refreshplan"
  File "${BIN}\plSched.exe.reg"
  File "${BIN}\plSched.exe"
!ifdef HAVE_HELP
  File "${BIN}\PellorBatt.chm"
!endif

  WriteRegStr HKLM "${APP_PATHS_KEY}" "" "$INSTDIR\plSched.exe"
  WriteRegStr HKLM "${APP_PATHS_KEY}" "Path" "$INSTDIR"
  StrCpy $0 "${SETTINGS_KEY}"
  Call SecureSettingsKey
  StrCpy $0 "${SETTINGS_KEY}\Refresh"
  Call SecureSettingsKey
  StrCpy $0 "${SETTINGS_KEY}\Judge"
  Call SecureSettingsKey

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plMain.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  DetailPrint "$(TEXT_REGISTERING)"
  ExecWait '"$INSTDIR\instpl.exe" /Commit'
  ReadRegStr $0 HKLM "${RUN_KEY}" "PellorBatt"
  ${If} ${FileExists} "$0"
    Exec '"$0"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  DetailPrint "$(TEXT_STOPPING)"
  ${If} ${FileExists} "$INSTDIR\plRefresh.exe"
    ExecWait '"$INSTDIR\plRefresh.exe" /end'
  ${EndIf}
  DetailPrint "$(TEXT_UNREGISTERING)"
  ExecWait '"$INSTDIR\instpl.exe" /Uninstall'
  !insertmacro CLOSE_MONITOR

  Delete "$INSTDIR\plRefresh.exe"
  Delete "$INSTDIR\plMain.exe"
  Delete "$INSTDIR\plMainXP.dll"
  Delete "$INSTDIR\plSched.exe"
  Delete "$INSTDIR\instpl.exe"
  Delete "$INSTDIR\refreshplan"
  Delete "$INSTDIR\PellorBatt.chm"
  Delete "$INSTDIR\plSched.exe.reg"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; instpl removes the shortcut; this covers an instpl that could not run.
  Delete "$SMPROGRAMS\${PRODUCT_NAME}\${PRODUCT_NAME}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT_NAME}"

  DeleteRegValue HKLM "${RUN_KEY}" "PellorBatt"
  DeleteRegKey HKLM "${APP_PATHS_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Pellor"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
