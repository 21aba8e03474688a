; The Windows installer of Lumvera 3D: per user, no administrator. Built by
; scripts/build-installer.sh, which writes the include named by SETTINGS
; (the version, port, publisher, icon, output file, signing step, and the
; lists of what to install and remove, taken from the folder the zip holds).
Unicode true
; The program is x86-64 only, and so is the installer: it needs no 32-bit
; layer where the program runs.
Target amd64-unicode
!include "${SETTINGS}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Lumvera 3D"
!define PROGRAM "lumvera.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define START_MENU_SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define DESKTOP_SHORTCUT "$DESKTOP\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The user's own programs folder: no elevation, no UAC prompt.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
; Installed files take the time of the install, not that of the packing
; machine's copies, so one commit gives one installer.
SetDateSave off
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"

Var previousFolder  ; the folder of an earlier install, or empty

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "$(welcomeTitle)"
!define MUI_WELCOMEPAGE_TEXT "$(welcomeText)"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_TEXT "$(finishText)"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(finishRun)"
!define MUI_FINISHPAGE_RUN_FUNCTION startProgram
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(uninstallText)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The installer shows the system's language when it has it, English otherwise.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

LangString welcomeTitle ${LANG_ENGLISH} "Install ${PRODUCT} ${VERSION}"
LangString welcomeTitle ${LANG_SIMPCHINESE} "安装 ${PRODUCT} ${VERSION}"
LangString welcomeText ${LANG_ENGLISH} "This installs ${PRODUCT} ${VERSION} for you on this computer. It needs no administrator rights.$\r$\n$\r$\nThe program serves the application on this computer at http://127.0.0.1:${PORT}/ (reachable from this computer only) and opens it in the default browser.$\r$\n$\r$\nKeep the program's window open while you use the application: closing the window ends the program. Closing the browser does not.$\r$\n$\r$\nClick Next to continue."
LangString welcomeText ${LANG_SIMPCHINESE} "本向导将在这台电脑上为你安装 ${PRODUCT} ${VERSION}，不需要管理员权限。$\r$\n$\r$\n程序把应用放在本机地址 http://127.0.0.1:${PORT}/ 上（只有本机能访问），并自动用默认浏览器打开它。$\r$\n$\r$\n使用期间请保留程序的窗口，关闭窗口即退出程序；关闭浏览器不会停止程序。$\r$\n$\r$\n点击“下一步”继续。"
LangString desktopShortcut ${LANG_ENGLISH} "Desktop shortcut"
LangString desktopShortcut ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString programSection ${LANG_ENGLISH} "${PRODUCT} and Start menu shortcut"
LangString programSection ${LANG_SIMPCHINESE} "${PRODUCT} 和开始菜单快捷方式"
LangString finishText ${LANG_ENGLISH} "${PRODUCT} is installed. Start it from the Start menu or with its desktop shortcut.$\r$\n$\r$\nKeep its window open while you use the application: closing the window ends the program."
LangString finishText ${LANG_SIMPCHINESE} "${PRODUCT} 已安装。请从开始菜单或桌面快捷方式启动它。$\r$\n$\r$\n使用期间请保留程序的窗口，关闭窗口即退出程序。"
LangString finishRun ${LANG_ENGLISH} "Start ${PRODUCT} now"
LangString finishRun ${LANG_SIMPCHINESE} "现在启动 ${PRODUCT}"
LangString runningText ${LANG_ENGLISH} "${PRODUCT} is running from $R0.$\r$\n$\r$\nClose its window (or press Ctrl+C in it), then click Retry."
LangString runningText ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行（$R0）。$\r$\n$\r$\n请先关闭它的窗口（或在窗口中按 Ctrl+C），然后点击“重试”。"
LangString previousFailed ${LANG_ENGLISH} "The installed version in $previousFolder could not be removed. Nothing was changed."
LangString previousFailed ${LANG_SIMPCHINESE} "无法删除 $previousFolder 中已安装的版本，没有做任何更改。"
LangString uninstallText ${LANG_ENGLISH} "${PRODUCT} will be removed from the folder below. The projects the application keeps in your browser stay where they are."
LangString uninstallText ${LANG_SIMPCHINESE} "将从下面的文件夹中删除 ${PRODUCT}。应用保存在浏览器中的项目不会被删除。"

; Removes the program's file from the folder in $R0. Windows keeps the file
; of a running program from being deleted, so while the program runs this
; asks the user to close it, until it is closed or the user gives up (a
; silent run gives up at once); then the error flag is set and nothing is
; removed.
!macro REMOVE_PROGRAM un
Function ${un}removeProgram
  retry:
    Delete "$R0\${PROGRAM}"
    IfFileExists "$R0\${PROGRAM}" 0 removed
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(runningText)" /SD IDCANCEL IDRETRY retry
    SetErrors
    Return
  removed:
    ClearErrors
FunctionEnd
!macroend
!insertmacro REMOVE_PROGRAM ""
!insertmacro REMOVE_PROGRAM "un."

; Ends a run that cannot go on: status 2, as for any aborted run.
!macro STOP_RUN
  SetErrorLevel 2
  Quit
!macroend

Function startProgram
  ; The shortcuts' working folder, so the program finds its web folder the
  ; same way whichever way it is started.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\${PROGRAM}"'
FunctionEnd

Section "$(programSection)" programSection
  SectionIn RO
  ${If} $previousFolder != ""
    StrCpy $R0 $previousFolder
    Call removeProgram
    ${If} ${Errors}
      !insertmacro STOP_RUN
    ${EndIf}
  ${EndIf}
  StrCpy $R0 $INSTDIR
  Call removeProgram
  ${If} ${Errors}
    !insertmacro STOP_RUN
  ${EndIf}
  ; The earlier version's own uninstaller removes exactly what it
  ; installed, so no file the new version no longer has stays behind. It
  ; runs from a copy, in place of the folder, so the status is its own.
  ${If} $previousFolder != ""
    InitPluginsDir
    CopyFiles /SILENT "$previousFolder\${UNINSTALLER}" "$PLUGINSDIR\${UNINSTALLER}"
    ClearErrors
    ExecWait '"$PLUGINSDIR\${UNINSTALLER}" /S _?=$previousFolder' $R1
    ${If} ${Errors}
    ${OrIf} $R1 != 0
      MessageBox MB_OK|MB_ICONSTOP "$(previousFailed)" /SD IDOK
      !insertmacro STOP_RUN
    ${EndIf}
  ${EndIf}

  !insertmacro LumveraInstallFiles
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; CreateShortcut takes the output folder as the shortcut's working folder.
  SetOutPath "$INSTDIR"
  CreateShortcut "${START_MENU_SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  ; In place (_?=), so the caller waits for it and gets its status.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R1 $R2 $R3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R1
SectionEnd

Section "$(desktopShortcut)" desktopSection
  SetOutPath "$INSTDIR"
  CreateShortcut "${DESKTOP_SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
SectionEnd

Function .onInit
  ; An earlier install is upgraded where it is, unless /D names a folder.
  ReadRegStr $previousFolder HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $previousFolder != ""
  ${AndIfNot} ${FileExists} "$previousFolder\${UNINSTALLER}"
    StrCpy $previousFolder ""
  ${EndIf}
  ${If} $previousFolder != ""
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
      StrCpy $INSTDIR $previousFolder
    ${EndIf}
    ; A desktop shortcut the user deleted stays deleted.
    ${IfNot} ${FileExists} "${DESKTOP_SHORTCUT}"
      SectionSetFlags ${desktopSection} 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  ; The copy started at the end of an uninstall in place (see below) only
  ; waits for that uninstaller to end, then removes its file and the folder.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/cleanup=" $R1
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p .R2'  ; SYNCHRONIZE
    ${If} $R2 <> 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i 60000)'
      System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    SetErrorLevel 0
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; First, while nothing else is removed yet: the program must not be
  ; running.
  StrCpy $R0 $INSTDIR
  Call un.removeProgram
  ${If} ${Errors}
    !insertmacro STOP_RUN
  ${EndIf}
  !insertmacro LumveraRemoveFiles
  ; The entry and the shortcuts are this folder's only while the entry
  ; names it: a stray copy's uninstaller leaves the real install alone.
  ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R1 == $INSTDIR
    Delete "${START_MENU_SHORTCUT}"
    Delete "${DESKTOP_SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ; Run in place (_?=, the silent form that gives its status), this
    ; uninstaller holds its own file open. A copy of it among the user's
    ; temporary files removes the file and the folder once this one ends.
    GetTempFileName $R1
    CopyFiles /SILENT "$EXEPATH" "$R1"
    System::Call 'kernel32::GetCurrentProcessId() i .R2'
    Exec '"$R1" /S /cleanup=$R2 _?=$INSTDIR'
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
